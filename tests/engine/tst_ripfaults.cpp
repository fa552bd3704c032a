// A fault inside the CD reader library during a WAV extraction, with the
// CD reader library of ours that faults on demand (tests/faultyakrip32),
// through the real main window: the run's error box, the file of the track
// with the blocks read before the fault behind a header that says so, and
// the window running on, the library marked failed for the rest of the run;
// the same for a fault while a track is prepared or read ahead of its turn,
// with two workers; and a whole run of the program's start, whose Exit then
// ends with status 0 and leaves no library folder (in a child process).

#include "testfiles.h"
#include "mainwindowfixture.h"
#include "ourthreads.h"
#include "programchild.h"
#include "bindings/modakrip32.h"
#include "bindings/modlame.h"
#include "platform/msgbox.h"
#include "platform/programfolder.h"
#include "shell/application.h"
#include "shell/moderrhandler.h"
#include "shell/outputfolder.h"
#include "shell/qorv_b.h"
#include "ui/lvbuttons_h.h"
#include "rip/ripsession.h"
#include "ui/mainwindow.h"
#include "ui/startup.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QDir>
#include <QLibrary>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

enum Function { List = 1, Handle = 2, Toc = 4, Read = 5, Close = 6 };
enum Where { AtEntry = 0, InLock = 1 };

using ArmFn = void (*)(int function, int callsBefore, int where);
using ArmSparingFn = void (*)(int function, int callsBefore, int where, int sparedHandle);

ArmSparingFn armSparing(const QString &folder)
{
    QLibrary lib(folder + QStringLiteral("/akrip32.so"));
    return lib.load() ? reinterpret_cast<ArmSparingFn>(lib.resolve("FaultyArmSparing")) : nullptr;
}

// The fault a child's run gets: QORV_TEST_FAULT="function calls where".
void armFromEnvironment(ArmSparingFn arm)
{
    const QStringList f = qEnvironmentVariable("QORV_TEST_FAULT").split(QLatin1Char(' '));
    arm(f.value(0).toInt(), f.value(1).toInt(), f.value(2).toInt(), -1);
}

// Every file of the folder but the run's log.
QStringList filesIn(const QString &folder)
{
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    files.removeIf([](const QString &name) { return name.startsWith(QLatin1String("QORV ")) && name.endsWith(QLatin1String(".log")); });
    return files;
}

// The binding loads the library from the same path: one mapping, one state.
ArmFn bindFaulty()
{
    if (!modAKRip32::Bind(QStringLiteral(QORV_FAULTY_AKRIP_DIR)))
        return nullptr;
    QLibrary lib(QStringLiteral(QORV_FAULTY_AKRIP_DIR "/akrip32.so"));
    return lib.load() ? reinterpret_cast<ArmFn>(lib.resolve("FaultyArm")) : nullptr;
}

QString fixture(const char *name) { return qEnvironmentVariable("QORV_FIXTURES") + QLatin1Char('/') + QLatin1String(name); }

QStringList libraryFolders()
{
    return QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).entryList({QStringLiteral("qorv-libs-*")}, QDir::Dirs);
}

// The child's case: the program's start with a package whose CD library
// faults on demand, a WAV conversion of tracks 1 and 2 with the fault in the
// third read, then Exit. Prints what the parent checks, one fact a line.
int runProgramChild(int argc, char **argv, const QString &outFolder, const QString &programFolder)
{
    QApplication app(argc, argv);
    platform::SetProgramFolder(programFolder);
    QORV_B::Application program({});
    std::vector<platform::MsgRequest> messages;
    QTimer::singleShot(0, [&] {
        QORV_M *w = programchild::MainWindow();
        const QStringList folders = libraryFolders();
        QLibrary lib(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/" + folders.value(0) + "/akrip32.so");
        const auto arm = lib.load() ? reinterpret_cast<ArmSparingFn>(lib.resolve("FaultyArmSparing")) : nullptr;
        std::printf("library folders %lld\n", static_cast<long long>(folders.size()));
        if (!w || !arm || w->TrackList->count() != 3) {
            std::printf("no window, library or tracks\n");
            QCoreApplication::exit(5);
            return;
        }
        platform::SetMsgHandler([&messages](const platform::MsgRequest &r) {
            messages.push_back(r);
            return platform::MsgAnswer::Ok;
        });
        QTest::mousePress(w->Img_MP3_WAV[1], Qt::LeftButton);
        w->Rip().SetOutputFolder(outFolder);
        w->TrackList->item(0)->setSelected(true);
        w->TrackList->item(1)->setSelected(true);
        armFromEnvironment(arm);
        QTest::mousePress(w->Cmd_Convert, Qt::LeftButton);
        for (const platform::MsgRequest &m : messages)
            std::printf("box %s: %s\n", qPrintable(m.title), qPrintable(QString(m.text).replace('\n', ' ')));
        std::printf("files %s\n", qPrintable(filesIn(outFolder).join(QLatin1Char('|'))));
        QStringList listed;
        for (int k = 0; k < w->File_List->count(); ++k)
            listed << w->File_List->item(k)->text();
        std::printf("listed %s\n", qPrintable(listed.join(QLatin1Char('|'))));
        std::fflush(stdout);
        QTest::mousePress(w->Cmd_End, Qt::LeftButton);
    });
    const int status = program.Run(ui::ProgramWindows());
    std::printf("status %d\n", status);
    std::printf("library folders left %lld\n", static_cast<long long>(libraryFolders().size()));
    return 0;
}

} // namespace

class TestRipFaults : public QObject {
    Q_OBJECT

    ArmFn m_arm = nullptr;
    std::unique_ptr<QTemporaryDir> m_out;
    std::vector<platform::MsgRequest> m_messages;

private slots:
    void initTestCase()
    {
        qputenv("QORV_DISC_IMAGES", QFile::encodeName(fixture("three.cue")));
        modLAME::SetLibraryFolder(qEnvironmentVariable("QORV_LIB_DIR"));
        m_out = std::make_unique<QTemporaryDir>();
        QVERIFY(m_out->isValid());
        platform::SetMsgHandler([this](const platform::MsgRequest &r) {
            m_messages.push_back(r);
            return platform::MsgAnswer::Ok;
        });
    }

    void init()
    {
        m_messages.clear();
        // A fault marks the library failed for the run; each test binds it afresh.
        m_arm = bindFaulty();
        QVERIFY2(m_arm, "the faulting CD reader library did not load");
        m_arm(-1, 0, AtEntry);
    }

    void cleanup()
    {
        modErrHandler::Remove();
        qunsetenv("QORV_WORKERS");
    }

    // The program as it starts and ends, its package holding the faulting
    // CD library: the box, the files, the tracks after it told the library
    // failed, then Exit ends the run with status 0 and removes the library
    // folder; with one worker and the fault in the third read, and with two
    // and the fault with the library's lock held while the track ahead is
    // prepared (a lock held for good: a process of its own each).
    void faultThenExit_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("workers");
        const auto fault = [](Function f, int calls, Where w) { return QStringLiteral("%1 %2 %3").arg(int(f)).arg(calls).arg(int(w)); };
        QTest::newRow("third read") << fault(Read, 2, AtEntry) << "1";
        QTest::newRow("drive list ahead, lock held") << fault(List, 0, InLock) << "2";
        QTest::newRow("handle ahead, lock held") << fault(Handle, 0, InLock) << "2";
    }

    void faultThenExit()
    {
        QFETCH(QString, fault);
        QFETCH(QString, workers);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        programchild::Folders folders;
        QVERIFY(programchild::MakeFolders(work.path(), folders));
        const QString &program = folders.program, &out = folders.out;
        // The package: the encoder as built, the faulting CD library stripped to fit its region
        // (a plain build of it under a sanitizer, as the package's own library is).
        const QString stripped = work.filePath("akrip32.so");
        QCOMPARE(QProcess::execute("objcopy", {"--strip-all", QStringLiteral(QORV_FAULTY_PACKAGED_AKRIP), stripped}), 0);
        QCOMPARE(QProcess::execute(QStringLiteral(QORV_MKPPD),
                                   {program + "/QORVLL.ppd", QStringLiteral(QORV_PPD_INPUTS "/lame_enc.so"), stripped}),
                 0);
        QProcess child;
        QProcessEnvironment env = programchild::Environment(work.path(), folders);
        env.insert("QORV_WORKERS", workers);
        env.insert("QORV_TEST_FAULT", fault);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--program-child"), out, program});
        QVERIFY(child.waitForFinished(60000));
        const QString said = QString::fromUtf8(child.readAllStandardOutput());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, qPrintable(said));
        const QStringList lines = said.split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.contains("library folders 1"), qPrintable(said));
        QVERIFY2(said.contains("box Critical error...: Access Violation"), qPrintable(said));
        QVERIFY2(said.contains("box QORV: ") && said.contains("再起動"), qPrintable(said));
        QVERIFY2(lines.contains("status 0"), qPrintable(said));
        QVERIFY2(lines.contains("library folders left 0"), qPrintable(said));
        // Nothing in the folder but the files the list shows.
        const QString files = lines.filter(QRegularExpression("^files ")).value(0).mid(6);
        const QString listed = lines.filter(QRegularExpression("^listed ")).value(0).mid(7);
        QCOMPARE(files, listed);
        if (QByteArray(QTest::currentDataTag()) == "third read") {
            const QByteArray pcm = testfiles::ReadFile(fixture("three.bin"));
            QCOMPARE(testfiles::ReadFile(out + "/Track 01.wav"), testfiles::WavHeader(52 * 2352) + pcm.left(52 * 2352));
        }
    }

    // A fault at an operation's entry while the run prepares, reads or lets
    // go of the track after the one it shows (two workers, all three
    // tracks): the run's box names it, the library is failed for the rest
    // of the run, the tracks go on one at a time, every file in the folder
    // is one the list shows, every worker is joined, and the window runs on.
    void faultAheadOfItsTurn_data()
    {
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("mode");
        QTest::newRow("GetCDList, MP3") << int(List) << 0;
        QTest::newRow("GetCDList, WAV") << int(List) << 1;
        QTest::newRow("GetCDHandle") << int(Handle) << 1;
        QTest::newRow("ReadTOC") << int(Toc) << 0;
        QTest::newRow("ReadCDAudioLBA, MP3") << int(Read) << 0;
        QTest::newRow("ReadCDAudioLBA, WAV") << int(Read) << 1;
        // The track ahead gives its handle back once read, or when it is let go of.
        QTest::newRow("CloseCDHandle") << int(Close) << 1;
    }

    void faultAheadOfItsTurn()
    {
        QFETCH(int, function);
        QFETCH(int, mode);
        QTemporaryDir out;
        QVERIFY(out.isValid());
        const auto window = testwindows::OpenMainWindow(static_cast<int16_t>(mode), out.path());
        QORV_M &w = *window;
        modErrHandler::Install();
        QCOMPARE(w.TrackList->count(), 3);
        for (int k = 0; k < 3; ++k)
            w.TrackList->item(k)->setSelected(true);
        qputenv("QORV_WORKERS", "2");
        const ArmSparingFn arm = armSparing(QStringLiteral(QORV_FAULTY_AKRIP_DIR));
        QVERIFY(arm);
        // The first such call on any handle but the run's: the one for the track ahead.
        arm(function, 0, AtEntry, w.Rip().Drive().handle);
        QTest::mousePress(w.Cmd_Convert, Qt::LeftButton);
        QTRY_VERIFY(!w.Rip().Converting());

        QVERIFY(modAKRip32::Failed());
        const auto critical = std::find_if(m_messages.begin(), m_messages.end(), [](const platform::MsgRequest &m) {
            return m.title == QStringLiteral("Critical error...") && m.text.startsWith(QStringLiteral("Access Violation"));
        });
        QVERIFY2(critical != m_messages.end(), qPrintable(QString::number(m_messages.size())));
        QStringList listed;
        for (int k = 0; k < w.File_List->count(); ++k)
            listed << w.File_List->item(k)->text();
        QCOMPARE(filesIn(out.path()), listed);
        QTRY_VERIFY2(ourthreads::Names().isEmpty(), qPrintable(ourthreads::Names().join(QLatin1Char(' '))));

        m_messages.clear();
        w.TrackList->clearSelection();
        QTest::mousePress(w.Cmd_Convert, Qt::LeftButton);
        QCOMPARE(m_messages.size(), size_t{1});
        QCOMPARE(m_messages[0].text, QStringLiteral("ﾄﾗｯｸが選択されていません！"));
    }

    // three.cue: tracks of 75, 60 and 1 sectors. The third read is block 3 of track 1.
    void faultInThirdReadOfWavTrack()
    {
        const auto window = testwindows::OpenMainWindow(1, m_out->path());
        QORV_M &w = *window;
        modErrHandler::Install();
        QCOMPARE(w.TrackList->count(), 3);
        w.TrackList->item(0)->setSelected(true);
        w.TrackList->item(1)->setSelected(true);
        // The library counts its reads, whichever track makes them: one track at a time.
        qputenv("QORV_WORKERS", "1");
        m_arm(Read, 2, AtEntry);
        QTest::mousePress(w.Cmd_Convert, Qt::LeftButton);

        QCOMPARE(m_messages.size(), size_t{3});
        QCOMPARE(m_messages[0].title, QStringLiteral("Critical error..."));
        QCOMPARE(m_messages[0].icon, platform::MsgIcon::Critical);
        QVERIFY2(m_messages[0].text.startsWith(QStringLiteral("Access Violation")), qPrintable(m_messages[0].text));
        const QByteArray pcm = testfiles::ReadFile(fixture("three.bin"));
        QCOMPARE(testfiles::ReadFile(m_out->filePath("Track 01.wav")), testfiles::WavHeader(52 * 2352) + pcm.left(52 * 2352));
        // The library is not called again: the next track is told so, at its first block.
        QVERIFY(modAKRip32::Failed());
        QCOMPARE(m_messages[1].title, QStringLiteral("QORV"));
        QVERIFY2(m_messages[1].text.contains(QStringLiteral("再起動")), qPrintable(m_messages[1].text));
        QCOMPARE(testfiles::ReadFile(m_out->filePath("Track 02.wav")), testfiles::WavHeader(0));
        QCOMPARE(w.File_List->count(), 2);
        // The run's end names both.
        QCOMPARE(m_messages[2].text, QStringLiteral("最後まで読めなかったﾄﾗｯｸがあります。\nﾄﾗｯｸ 1: Track 01.wav\n"
                                                    "ﾄﾗｯｸ 2: Track 02.wav"));

        // The window runs on.
        m_messages.clear();
        w.TrackList->clearSelection();
        QTest::mousePress(w.Cmd_Convert, Qt::LeftButton);
        QCOMPARE(m_messages.size(), size_t{1});
        QCOMPARE(m_messages[0].text, QStringLiteral("ﾄﾗｯｸが選択されていません！"));
    }
};

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--program-child") == 0)
        return runProgramChild(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QApplication app(argc, argv);
    TestRipFaults test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_ripfaults.moc"
