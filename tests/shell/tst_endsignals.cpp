// SIGTERM and SIGHUP end the program through its normal unload: the run
// stops and the track at its turn leaves no file, the libraries and their
// folder go, the lock and the socket are released, the settings are not
// saved, and the exit status is 0. The program's whole start and end run
// in a child process, which sends itself the signal.

#include "testfiles.h"
#include "programchild.h"
#include "platform/programfolder.h"
#include "rip/ripsession.h"
#include "shell/application.h"
#include "ui/lvbuttons_h.h"
#include "ui/mainwindow.h"
#include "ui/progresswindow.h"
#include "ui/startup.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

QString fixture(const char *name) { return qEnvironmentVariable("QORV_FIXTURES") + QLatin1Char('/') + QLatin1String(name); }

QStringList libraryFolders(const QString &runtime)
{
    return QDir(runtime).entryList({QStringLiteral("qorv-libs-*")}, QDir::Dirs);
}

// The child: the program's start; once its window is up, tracks 3 and 4
// to WAV into outFolder, and the signal when the first progress window
// shows (when: "rip"), or at once with nothing running ("idle").
int runChild(int argc, char **argv, int sig, const QString &when, const QString &outFolder, const QString &programFolder)
{
    QApplication app(argc, argv);
    platform::SetProgramFolder(programFolder);
    QORV_B::Application program({});
    QTimer::singleShot(0, [&] {
        QORV_M *w = programchild::MainWindow();
        if (!w || w->TrackList->count() != 4) {
            std::printf("no window or tracks\n");
            QCoreApplication::exit(5);
            return;
        }
        if (when == "idle") {
            ::raise(sig);
            return;
        }
        QTest::mousePress(w->Img_MP3_WAV[1], Qt::LeftButton);
        w->Rip().SetOutputFolder(outFolder);
        w->TrackList->item(2)->setSelected(true);
        w->TrackList->item(3)->setSelected(true);
        auto *poll = new QTimer(&app);
        poll->setInterval(1);
        QObject::connect(poll, &QTimer::timeout, [poll, sig] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (qobject_cast<ui::QORV_P *>(top) && top->isVisible()) {
                    poll->stop();
                    ::raise(sig);
                    return;
                }
            }
        });
        poll->start();
        QTest::mousePress(w->Cmd_Convert, Qt::LeftButton);
        std::printf("convert returned\n");
    });
    const int status = program.Run(ui::ProgramWindows());
    std::printf("status %d\n", status);
    std::fflush(stdout);
    return status;
}

} // namespace

class TestEndSignals : public QObject {
    Q_OBJECT

private slots:
    void endsThroughTheUnload_data()
    {
        QTest::addColumn<int>("sig");
        QTest::addColumn<QString>("when");
        QTest::newRow("SIGTERM during a rip") << int(SIGTERM) << "rip";
        QTest::newRow("SIGHUP during a rip") << int(SIGHUP) << "rip";
        QTest::newRow("SIGTERM, idle") << int(SIGTERM) << "idle";
    }

    void endsThroughTheUnload()
    {
        QFETCH(int, sig);
        QFETCH(QString, when);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        programchild::Folders folders;
        QVERIFY(programchild::MakeFolders(work.path(), folders));
        const QString &program = folders.program, &runtime = folders.runtime, &out = folders.out;
        QCOMPARE(QProcess::execute(QStringLiteral(QORV_MKPPD), {program + "/QORVLL.ppd", QStringLiteral(QORV_PPD_INPUTS "/lame_enc.so"),
                                                                QStringLiteral(QORV_PPD_INPUTS "/akrip32.so")}),
                 0);
        QProcess child;
        QProcessEnvironment env = programchild::Environment(work.path(), folders);
        env.insert("QORV_DISC_IMAGES", fixture("rip.cue"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child"), QString::number(sig), when, out, program});
        QVERIFY(child.waitForFinished(60000));
        const QString said = QString::fromUtf8(child.readAllStandardOutput());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, qPrintable(said));
        QVERIFY2(said.contains("status 0"), qPrintable(said));
        if (when == "rip")
            QVERIFY2(said.contains("convert returned"), qPrintable(said));
        // The run's log may be there; no track's file is.
        QStringList files = QDir(out).entryList(QDir::Files | QDir::Hidden);
        files.removeIf(testfiles::IsRunLog);
        QCOMPARE(files, QStringList());
        QCOMPARE(libraryFolders(runtime), QStringList());
        // The lock and the socket are gone with their owner, and nothing was saved.
        QCOMPARE(QDir(runtime).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
        QVERIFY(!QFile::exists(program + "/QORV.ini"));
    }
};

int main(int argc, char **argv)
{
    if (argc == 6 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv, QByteArray(argv[2]).toInt(), QString::fromLocal8Bit(argv[3]),
                        QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[5]));
    QCoreApplication app(argc, argv);
    TestEndSignals test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_endsignals.moc"
