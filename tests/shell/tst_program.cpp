// The program as a process under a real X server: one copy at a time, the
// settings file across starts, the library folder of a run, exit codes.
// Each case runs a copy of the program folder of its own.

#include "testfiles.h"
#include "shell/qorv_b.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using testfiles::ReadFile;
using testfiles::WriteFile;

namespace {

QString runTool(const QStringList &args, int timeoutMs = 15000)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(timeoutMs))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A running copy of the program, with its window found on the X server.
struct Running {
    QProcess process;
    QString window;
    int x = 0, y = 0, width = 0, height = 0;
};

} // namespace

class TestProgram : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_folder;   // the program folder copy
    QString m_music;    // an output folder with a file in it
    QString m_runtime;  // the copies' runtime folder, where their libraries go

    bool start(Running &r)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("QORV_DISC_IMAGES"), qEnvironmentVariable("QORV_FIXTURES") + "/three.cue");
        r.process.setProcessEnvironment(env);
        r.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        r.process.start(m_folder + "/qorv", {});
        if (!r.process.waitForStarted())
            return false;
        r.window = runTool({"search", "--sync", "--onlyvisible", "--pid",
                            QString::number(r.process.processId())}).section('\n', 0, 0);
        if (r.window.isEmpty())
            return false;
        const QString geometry = runTool({"getwindowgeometry", "--shell", r.window});
        for (const QString &line : geometry.split('\n')) {
            if (line.startsWith("X="))
                r.x = line.mid(2).toInt();
            else if (line.startsWith("Y="))
                r.y = line.mid(2).toInt();
            else if (line.startsWith("WIDTH="))
                r.width = line.mid(6).toInt();
            else if (line.startsWith("HEIGHT="))
                r.height = line.mid(7).toInt();
        }
        return true;
    }

    QStringList libraryFolders() const
    {
        return QDir(m_runtime).entryList({"qorv-libs-*"}, QDir::Dirs);
    }

    // Presses a point of the window given in its background's coordinates.
    void press(const Running &r, int picX, int picY, int button = 1)
    {
        runTool({"mousemove", "--sync", QString::number(r.x + picX), QString::number(r.y + 20 + picY)});
        runTool({"click", QString::number(button)});
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server (scripts/test starts Xvfb)");
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("needs xdotool");
        QVERIFY(m_dir.isValid());
        m_folder = m_dir.filePath("program");
        m_music = m_dir.filePath("music");
        m_runtime = m_dir.filePath("runtime");
        QVERIFY(QDir().mkpath(m_folder) && QDir().mkpath(m_music) && QDir().mkpath(m_runtime));
        QVERIFY(QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime));
        const QString bin = qEnvironmentVariable("QORV_BIN_DIR");
        for (const char *name : {"qorv", "QORVLL.ppd"})
            QVERIFY(QFile::copy(bin + "/" + name, m_folder + "/" + name));
        QFile::setPermissions(m_folder + "/qorv", QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(WriteFile(m_music + "/song.mp3", "x"));
    }

    // A file another tool wrote: cp932 keys, CRLF, an extra section.
    void settingsAcrossStarts()
    {
        const QString ini = m_folder + "/QORV.ini";
        const QByteArray theirs = QByteArray("; written by hand\r\n[Other]\r\nkeep=this\r\n\r\n[Section]\r\n")
            + QORV_B::kKeyMode + " = 1\r\n" + QORV_B::kKeyFolder + "=" + QFile::encodeName(m_music) + "\r\n";
        QVERIFY(WriteFile(ini, theirs));

        Running first;
        QVERIFY(start(first));

        // A second copy ends at once, silently, and touches nothing.
        QElapsedTimer t;
        t.start();
        QProcess second;
        second.start(m_folder + "/qorv", {});
        QVERIFY(second.waitForFinished(5000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(t.elapsed() < 3000);
        QCOMPARE(ReadFile(ini), theirs);
        QCOMPARE(first.process.state(), QProcess::Running);

        // Cancel leaves the file as it was.
        press(first, 384 + 38, 364 + 14);
        QVERIFY(first.process.waitForFinished(10000));
        QCOMPARE(first.process.exitCode(), 0);
        QCOMPARE(ReadFile(ini), theirs);

        // Switch to MP3 with the right button on its label, leave with Exit.
        Running next;
        QVERIFY(start(next));
        press(next, 20 + 84 + 10, 20 + 204 + 6, 3);
        press(next, 464 + 38, 364 + 14);
        QVERIFY(next.process.waitForFinished(10000));
        QCOMPARE(next.process.exitCode(), 0);
        const QByteArray saved = ReadFile(ini);
        QVERIFY2(saved.startsWith("; written by hand\r\n[Other]\r\nkeep=this\r\n"), saved.constData());
        QVERIFY(!saved.contains("\n\n") && saved.count('\n') == saved.count("\r\n"));
        QCOMPARE(QORV_B::ReadIniString("SECTION", QORV_B::kKeyMode, ini), QByteArray("0"));
        QCOMPARE(QORV_B::ReadIniString("section", QORV_B::kKeyFolder, ini), QFile::encodeName(m_music));
    }

    // The libraries stand in a folder of the run's own while it lives, are
    // the files the program maps, and go with the unload; a killed copy's
    // folder goes at the next start.
    void libraryFolderOfARun()
    {
        Running r;
        QVERIFY(start(r));
        const QStringList dirs = libraryFolders();
        QCOMPARE(dirs.size(), 1);
        const QString dir = m_runtime + "/" + dirs[0];
        QVERIFY2(dirs[0].startsWith(QStringLiteral("qorv-libs-%1-").arg(r.process.processId())), qPrintable(dirs[0]));
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList({"akrip32.so", "lame_enc.so"}));
        const QByteArray maps = ReadFile(QStringLiteral("/proc/%1/maps").arg(r.process.processId()));
        QVERIFY(maps.contains(QFile::encodeName(dir + "/akrip32.so")));
        QVERIFY(!maps.contains(QFile::encodeName(qEnvironmentVariable("QORV_LIB_DIR"))));
        press(r, 384 + 38, 364 + 14);
        QVERIFY(r.process.waitForFinished(10000));
        QCOMPARE(r.process.exitCode(), 0);
        QCOMPARE(libraryFolders(), QStringList());

        Running killed;
        QVERIFY(start(killed));
        kill(static_cast<pid_t>(killed.process.processId()), SIGKILL);
        QVERIFY(killed.process.waitForFinished(10000));
        QCOMPARE(libraryFolders().size(), 1);
        Running next;
        QVERIFY(start(next));
        const QStringList now = libraryFolders();
        QCOMPARE(now.size(), 1);
        QVERIFY(now[0].startsWith(QStringLiteral("qorv-libs-%1-").arg(next.process.processId())));
        press(next, 384 + 38, 364 + 14);
        QVERIFY(next.process.waitForFinished(10000));
        QCOMPARE(libraryFolders(), QStringList());
    }

    // Without a whole package the program says so in a message box, ends
    // with a nonzero status once it is answered, and never shows its window.
    void badPackageEndsBeforeWindow_data()
    {
        QTest::addColumn<int>("bytes"); // -1: no package
        QTest::newRow("missing") << -1;
        QTest::newRow("one byte short") << 258813;
    }

    void badPackageEndsBeforeWindow()
    {
        QFETCH(int, bytes);
        const QString package = m_folder + "/QORVLL.ppd";
        const QByteArray whole = ReadFile(package);
        QVERIFY(QFile::remove(package));
        if (bytes >= 0)
            QVERIFY(WriteFile(package, whole.left(bytes)));
        Running r;
        const bool shown = start(r);
        if (shown) {
            // Keyboard focus follows the pointer on a server without a window manager.
            runTool({"mousemove", "--sync", QString::number(r.x + r.width / 2), QString::number(r.y + r.height / 2)});
            runTool({"key", "Return"});
        }
        const bool ended = r.process.waitForFinished(10000);
        QFile::remove(package);
        QVERIFY(WriteFile(package, whole));
        QVERIFY(shown);
        QVERIFY2(r.width != 571 || r.height != 439, qPrintable(QStringLiteral("the main window was shown: %1x%2").arg(r.width).arg(r.height)));
        QVERIFY(ended);
        QCOMPARE(r.process.exitStatus(), QProcess::NormalExit);
        QVERIFY(r.process.exitCode() != 0);
        QCOMPARE(libraryFolders(), QStringList());
    }

    void noSettingsFile()
    {
        const QString ini = m_folder + "/QORV.ini";
        QFile::remove(ini);
        Running r;
        QVERIFY(start(r));
        press(r, 464 + 38, 364 + 14);
        QVERIFY(r.process.waitForFinished(10000));
        QCOMPARE(r.process.exitCode(), 0);
        QCOMPARE(QORV_B::ReadIniString("Section", QORV_B::kKeyMode, ini), QByteArray("0"));
        QCOMPARE(QORV_B::ReadIniString("Section", QORV_B::kKeyFolder, ini), QFile::encodeName(m_folder));
    }
};

QTEST_MAIN(TestProgram)
#include "tst_program.moc"
