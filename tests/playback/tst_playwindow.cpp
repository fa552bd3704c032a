// Playback from the real main window offscreen with the program's own media
// engine: file playback and StopAllPlayback as heard, a conversion while
// sound plays, no sound server, and leaving while everything plays. Sound
// goes to the PulseAudio null sink and is recorded from its monitor. The
// panels' arithmetic runs without sound in tst_playpanels.

#include "monitor.h"
#include "mp3check.h"
#include "testfiles.h"
#include "mainwindowfixture.h"
#include "bindings/modakrip32.h"
#include "media/mediaengine.h"
#include "platform/programfolder.h"
#include "playback/playbackcontroller.h"
#include "playback/programmedia.h"
#include "shell/outputfolder.h"
#include "shell/qorv_b.h"
#include "ui/fonts.h"
#include "ui/lvbuttons_h.h"
#include "ui/mainwindow.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <optional>

using testfiles::Monitor;
using testfiles::ReadFile;
using testfiles::WriteFile;

namespace {

// "At once" for a click or for a process to end, on a busy machine too.
constexpr qint64 kAtOnceMs = 3000;

QString fixture(const QString &name) { return qEnvironmentVariable("QORV_FIXTURES") + QLatin1Char('/') + name; }

QByteArray bytesOf(const mp3check::Pcm &pcm)
{
    return QByteArray(reinterpret_cast<const char *>(pcm.data()), qsizetype(pcm.size() * 2));
}

// An output folder with "a b.mp3", "loop.WAV" and "c.flac" (the WAV's
// samples, made by the flac tool) in it.
bool writeMusic(const QString &folder)
{
    const mp3check::Reference mp3 = mp3check::encodeWithLameCli(mp3check::makeTestSignal(22050, 2), 128, 2);
    return mp3.ok && WriteFile(folder + "/a b.mp3", mp3.mp3)
        && WriteFile(folder + "/loop.WAV", testfiles::WavFile(bytesOf(mp3check::makeTestSignal(22050, 4))))
        && QProcess::execute("flac", {"-s", "-f", "-o", folder + "/c.flac", folder + "/loop.WAV"}) == 0;
}

void setUp(const QString &programFolder)
{
    platform::SetProgramFolder(programFolder);
    ui::InstallFonts();
    modAKRip32::Bind(qEnvironmentVariable("QORV_LIB_DIR"));
}

std::unique_ptr<QORV_M> openWindow(const QString &image, const QString &outFolder)
{
    qputenv("QORV_DISC_IMAGES", image.toLocal8Bit());
    return testwindows::OpenMainWindow(1, outFolder, nullptr, QORV_B::ScanOutputFolder(outFolder));
}

int fileRow(const QORV_M &w, const QString &name)
{
    for (int i = 0; i < w.File_List->count(); ++i) {
        if (w.File_List->item(i)->text() == name)
            return i;
    }
    return -1;
}

void clickRow(QListWidget *list, int row)
{
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

bool sounding(Monitor &m)
{
    // Within seconds: a busy machine may be slow to start a sound.
    const qsizetype from = m.size();
    return m.recordUntil([from](const QByteArray &b) { return testfiles::LastSound(b, from) >= 0; }, 5000);
}

// Quiet for 300 ms on end, at least settleMs from now and within seconds: a
// busy machine may be slow to stop, one that never stops stays loud.
bool silentAfter(Monitor &m, int settleMs = 150)
{
    const qsizetype from = m.size() + testfiles::BytesOfMs(settleMs);
    const qsizetype quiet = testfiles::BytesOfMs(300);
    return m.recordUntil([&](const QByteArray &b) {
        const qsizetype tail = b.size() - quiet;
        return tail >= from && testfiles::LastSound(b, tail) < 0;
    }, settleMs + 5000);
}

// The child process of leavingWhilePlaying: CD, MP3 and a WAV sounding, then
// the window closes; the process must end on its own.
int leaveWhilePlayingChild()
{
    QTemporaryDir dir;
    if (!dir.isValid() || !writeMusic(dir.path()))
        return 10;
    setUp(dir.path());
    std::unique_ptr<QORV_M> owned = openWindow(fixture("play.cue"), dir.path());
    QORV_M *w = owned.release(); // the window releases itself on its unload
    w->TrackList->setCurrentRow(2);
    QTest::mousePress(w->Cmd_PlayCD, Qt::LeftButton);
    w->File_List->setCurrentRow(fileRow(*w, "a b.mp3"));
    QTest::mousePress(w->Cmd_PlayFile, Qt::LeftButton);
    // Only one file plays from the window; the wave player sounds besides.
    if (!playback::ProgramMedia().PlaySound(QFile::encodeName(dir.filePath("loop.WAV")).constData(),
                                            media::SND_ASYNC | media::SND_LOOP))
        return 11;
    QTimer::singleShot(500, w, [w] {
        fputs("closing\n", stdout);
        fflush(stdout);
        QTest::mousePress(w->Cmd_Can, Qt::LeftButton);
    });
    return QApplication::exec();
}

} // namespace

class TestPlayWindow : public QObject {
    Q_OBJECT

    // Made in initTestCase: a listing of the functions never builds one to leave behind.
    std::optional<QTemporaryDir> m_programFolder;

private slots:
    void initTestCase()
    {
        m_programFolder.emplace();
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("no PulseAudio server (scripts/test starts one)");
        QVERIFY(m_programFolder->isValid());
        setUp(m_programFolder->path());
        QVERIFY(modAKRip32::IsBound());
        qunsetenv("QORV_DISC_IMAGES");
        if (modAKRip32::NumAdapters() > 0)
            QSKIP("this machine has a CD drive: drive 0 is not a disc image");
    }

    void filePlaybackAndStopAll()
    {
        QTemporaryDir out;
        QVERIFY(writeMusic(out.path()));
        auto w = openWindow(fixture("play.cue"), out.path());
        Monitor monitor;
        QVERIFY(monitor.start());
        const int wav = fileRow(*w, "loop.WAV"), mp3 = fileRow(*w, "a b.mp3");
        QVERIFY(wav >= 0 && mp3 >= 0);

        clickRow(w->TrackList, 0);
        clickRow(w->File_List, wav);
        QCOMPARE(w->lbl_File->text(), QStringLiteral("loop.WAV"));
        QCOMPARE(w->Playback().PlayFilePath(), QFile::encodeName(out.filePath("loop.WAV")));
        QVERIFY(w->Cmd_PlayFile->isEnabled() && !w->Cmd_StopFile->isEnabled());
        QTest::mousePress(w->Cmd_PlayFile, Qt::LeftButton);
        QVERIFY(w->Playback().WavPlaying());
        QVERIFY(!w->Cmd_PlayFile->isEnabled() && w->Cmd_StopFile->isEnabled());
        QVERIFY(sounding(monitor));
        // CD playback starts beside it; a track click then stops both, and
        // the file panel shows what its Stop shows.
        QTest::mousePress(w->Cmd_PlayCD, Qt::LeftButton);
        QVERIFY(w->Playback().WavPlaying());
        QVERIFY(sounding(monitor));
        clickRow(w->TrackList, 2);
        QVERIFY(!w->Playback().Timer1().isActive());
        QVERIFY(!w->Playback().WavPlaying());
        QVERIFY(silentAfter(monitor));
        QVERIFY(w->Cmd_PlayFile->isEnabled() && !w->Cmd_StopFile->isEnabled());

        // MP3: Timer2 watches it; another file click stops it.
        clickRow(w->File_List, mp3);
        QTest::mousePress(w->Cmd_PlayFile, Qt::LeftButton);
        QVERIFY(w->Playback().Timer2().isActive());
        QVERIFY(sounding(monitor));
        clickRow(w->File_List, wav);
        QVERIFY(!w->Playback().Timer2().isActive());
        QVERIFY(silentAfter(monitor));
        QVERIFY(w->Cmd_PlayFile->isEnabled() && !w->Cmd_StopFile->isEnabled());
        QCOMPARE(w->lbl_File->text(), QStringLiteral("loop.WAV"));

        // A file click silences CD playback, and the CD panel shows it.
        QTest::mousePress(w->Cmd_PlayCD, Qt::LeftButton);
        QVERIFY(sounding(monitor));
        clickRow(w->File_List, mp3);
        QVERIFY(!w->Playback().Timer1().isActive());
        QVERIFY(silentAfter(monitor));
        QCOMPARE(w->lblTime->text(), QStringLiteral("00:00"));
        QVERIFY(w->Cmd_PlayCD->isEnabled() && !w->Cmd_StopCD->isEnabled());

        // A FLAC of the folder is listed from the start and plays as a WAV does.
        const int flac = fileRow(*w, "c.flac");
        QVERIFY(flac >= 0);
        clickRow(w->File_List, flac);
        QVERIFY(silentAfter(monitor));
        QTest::mousePress(w->Cmd_PlayFile, Qt::LeftButton);
        QVERIFY(w->Playback().WavPlaying());
        QVERIFY(sounding(monitor));
        QTest::mousePress(w->Cmd_StopFile, Qt::LeftButton);
        QVERIFY(silentAfter(monitor));
    }

    // Two images, the second chosen: what the sink plays is the second
    // image's track 4, a track the first image does not have.
    void playsTheChosenDisc()
    {
        qputenv("QORV_DISC_IMAGES", QFile::encodeName(fixture("one.cue") + ":" + fixture("rip.cue")));
        auto w = testwindows::OpenMainWindow(1, m_programFolder->path());
        w->DriveList->setCurrentIndex(1);
        QCOMPARE(w->TrackList->count(), 4);
        Monitor monitor;
        QVERIFY(monitor.start());
        clickRow(w->TrackList, 3);
        // A quarter of a second from the track's start, whole, within seconds.
        const QByteArray start = ReadFile(fixture("rip.bin")).mid(87 * 2352, 19 * 2352);
        QVERIFY(start != ReadFile(fixture("one.bin")).left(start.size()));
        QTest::mousePress(w->Cmd_PlayCD, Qt::LeftButton);
        const bool heard = monitor.recordUntil([&](const QByteArray &b) { return b.indexOf(start) >= 0; }, 5000);
        QTest::mousePress(w->Cmd_StopCD, Qt::LeftButton);
        QVERIFY2(heard, "the sink did not play the chosen disc's track");
    }

    // The conversion reads the image through the window's handle while the
    // CD device reads it through its own, and a WAV loops besides.
    void convertWhilePlaying()
    {
        QTemporaryDir out;
        QVERIFY(writeMusic(out.path()));
        auto w = openWindow(fixture("play.cue"), out.path());
        Monitor monitor;
        QVERIFY(monitor.start());
        // Both clicks first: each stops what plays.
        clickRow(w->TrackList, 2);
        clickRow(w->File_List, fileRow(*w, "loop.WAV"));
        QTest::mousePress(w->Cmd_PlayCD, Qt::LeftButton);
        QTest::mousePress(w->Cmd_PlayFile, Qt::LeftButton);
        QVERIFY(sounding(monitor));
        w->TrackList->item(0)->setSelected(true);
        w->TrackList->item(2)->setSelected(true);
        QTest::mousePress(w->Cmd_Convert, Qt::LeftButton);
        const QByteArray bin = ReadFile(fixture("play.bin"));
        QVERIFY(ReadFile(out.filePath("Track 01.wav")).mid(44) == bin.left(440 * 2352));
        QVERIFY(ReadFile(out.filePath("Track 03.wav")).mid(44) == bin.mid(477 * 2352));
        QVERIFY(w->Playback().Timer1().isActive());
        char mode[32] = {};
        QCOMPARE(playback::ProgramMedia().mciSendString("status cdaudio mode", mode, sizeof mode), 0u);
        QCOMPARE(QByteArray(mode), QByteArray("playing"));
        QVERIFY(w->Playback().WavPlaying());
        QVERIFY(sounding(monitor));
        QTest::mousePress(w->Cmd_StopCD, Qt::LeftButton);
        QTest::mousePress(w->Cmd_StopFile, Qt::LeftButton);
        QVERIFY(silentAfter(monitor));
    }

    // Run by noSoundServer in a child process whose PULSE_SERVER names no server.
    void noServerScenario()
    {
        if (qgetenv("QORV_PLAY_CHILD") != "noserver")
            QSKIP("run by noSoundServer");
        QCOMPARE(playback::ProgramMedia().waveOutGetNumDevs(), 0u);
        QTemporaryDir out;
        QVERIFY(writeMusic(out.path()));
        auto w = openWindow(fixture("play.cue"), out.path());
        QElapsedTimer clock;
        clickRow(w->TrackList, 0);
        clock.start();
        QTest::mousePress(w->Cmd_PlayCD, Qt::LeftButton);
        QVERIFY(clock.elapsed() < kAtOnceMs);
        QVERIFY(!w->Cmd_PlayCD->isEnabled() && w->Cmd_StopCD->isEnabled());
        // The first tick finds nothing playing and ends it.
        QTRY_VERIFY_WITH_TIMEOUT(!w->Playback().Timer1().isActive(), 10000);
        QCOMPARE(w->lblTime->text(), QStringLiteral("00:00"));
        QVERIFY(w->Cmd_PlayCD->isEnabled());
        for (const char *name : {"loop.WAV", "a b.mp3"}) {
            clickRow(w->File_List, fileRow(*w, name));
            clock.restart();
            QTest::mousePress(w->Cmd_PlayFile, Qt::LeftButton);
            QVERIFY(clock.elapsed() < kAtOnceMs);
            QVERIFY(!w->Cmd_PlayFile->isEnabled() && w->Cmd_StopFile->isEnabled());
        }
        QSignalSpy ticks(&w->Playback().Timer2(), &QTimer::timeout);
        QVERIFY(ticks.wait(2000)); // the repeat fails without effect
        QVERIFY(w->Playback().Timer2().isActive());
        QTest::mousePress(w->Cmd_StopFile, Qt::LeftButton);
        QVERIFY(w->Cmd_PlayFile->isEnabled() && !w->Cmd_StopFile->isEnabled());
    }

    void noSoundServer()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QORV_PLAY_CHILD", "noserver");
        env.insert("PULSE_SERVER", "unix:" + m_programFolder->filePath("no-such-socket"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"noServerScenario"});
        QVERIFY(child.waitForFinished(30000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        QVERIFY2(output.contains("PASS   : TestPlayWindow::noServerScenario()"), output.constData());
    }

    void leavingWhilePlaying()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QORV_PLAY_CHILD", "leave");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer clock;
        qint64 closedAt = -1, endedAt = -1;
        connect(&child, &QProcess::readyReadStandardOutput, this, [&] {
            if (child.readAllStandardOutput().contains("closing"))
                closedAt = clock.elapsed();
        });
        connect(&child, &QProcess::finished, this, [&] { endedAt = clock.elapsed(); });
        clock.start();
        child.start(QCoreApplication::applicationFilePath(), {});
        QTRY_VERIFY_WITH_TIMEOUT(endedAt >= 0, 20000);
        QVERIFY(closedAt >= 0);
        QVERIFY2(endedAt - closedAt < kAtOnceMs, qPrintable(QString::number(endedAt - closedAt)));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (qgetenv("QORV_PLAY_CHILD") == "leave")
        return leaveWhilePlayingChild();
    TestPlayWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_playwindow.moc"
