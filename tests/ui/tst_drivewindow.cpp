// The program on a CD drive: the real main window offscreen, the real CD
// reader library over libcdio's Linux driver, and the emulated drive
// (tools/fakedrive, preloaded by CTest) holding a disc made from an image.
// The drive list, the convert command, the read-failure rules on holes and
// scratches, secure reads against jitter, trays without an audio disc, and
// CD playback through the PulseAudio null sink.

#include "monitor.h"
#include "mp3check.h"
#include "ourthreads.h"
#include "testfiles.h"
#include "mainwindowfixture.h"
#include "bindings/modakrip32.h"
#include "engine/modgeneral.h"
#include "bindings/modlame.h"
#include "platform/folderchooser.h"
#include "platform/msgbox.h"
#include "playback/playbackcontroller.h"
#include "platform/programfolder.h"
#include "shell/outputfolder.h"
#include "shell/qorv_b.h"
#include "ui/fonts.h"
#include "ui/lvbuttons_h.h"
#include "rip/ripsession.h"
#include "ui/mainwindow.h"
#include "ui/progresswindow.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QDir>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <optional>

using testfiles::Monitor;
using testfiles::ReadFile;

namespace {

QString fixture(const QString &name) { return qEnvironmentVariable("QORV_FIXTURES") + QLatin1Char('/') + name; }

const char *const kSettings[] = {"FAKEDRIVE_IMAGE", "FAKEDRIVE_TRAY",   "FAKEDRIVE_SPEED", "FAKEDRIVE_SCRATCH",
                                 "FAKEDRIVE_HOLE",  "FAKEDRIVE_JITTER", "QORV_SECURE_READS", "FAKEDRIVE_DATA_SESSION",
                                 "FAKEDRIVE_SWAP_AFTER", "FAKEDRIVE_EJECT_AFTER", "FAKEDRIVE_SLOW_MS"};

// rip.cue: tracks of 1, 26, 60 and 1000 sectors.
const qint64 kRipStarts[] = {0, 1, 27, 87, 1087};

quint32 le32(const QByteArray &b, int at)
{
    return quint32(uchar(b[at])) | quint32(uchar(b[at + 1])) << 8 | quint32(uchar(b[at + 2])) << 16
        | quint32(uchar(b[at + 3])) << 24;
}

QByteArray ripPcm(qint64 start, qint64 end) { return ReadFile(fixture("rip.bin")).mid(start * 2352, (end - start) * 2352); }

} // namespace

class TestDriveWindow : public QObject {
    Q_OBJECT

    // Made in initTestCase: a listing of the functions never builds one to leave behind.
    std::optional<QTemporaryDir> m_programFolder;
    QList<platform::MsgRequest> m_messages;
    platform::MsgAnswer m_answer = platform::MsgAnswer::Ok;

    std::unique_ptr<QORV_M> openWindow(int16_t mode, const QString &outFolder)
    {
        return testwindows::OpenMainWindow(mode, outFolder);
    }

    // Converts the given tracks of the disc in the drive into `out`.
    std::unique_ptr<QORV_M> convert(int16_t mode, const QString &out, std::initializer_list<int> tracks)
    {
        auto w = openWindow(mode, out);
        for (int t : tracks)
            w->TrackList->item(t - 1)->setSelected(true);
        QTest::mousePress(w->Cmd_Convert, Qt::LeftButton);
        return w;
    }

private slots:
    void initTestCase()
    {
        m_programFolder.emplace();
        QVERIFY2(qEnvironmentVariable("LD_PRELOAD").contains("libfakedrive.so"), "the emulated drive is not loaded");
        QVERIFY(m_programFolder->isValid());
        platform::SetProgramFolder(m_programFolder->path());
        ui::InstallFonts();
        QVERIFY(modAKRip32::Bind(qEnvironmentVariable("QORV_LIB_DIR")));
        modLAME::SetLibraryFolder(qEnvironmentVariable("QORV_LIB_DIR"));
        platform::SetMsgHandler([this](const platform::MsgRequest &r) {
            m_messages << r;
            return m_answer;
        });
        qunsetenv("QORV_DISC_IMAGES");
        qunsetenv("QORV_DISC_IMAGE_LIST");
        QCOMPARE(ReadFile(fixture("rip.bin")).size(), 1087 * 2352);
    }

    void init()
    {
        m_messages.clear();
        m_answer = platform::MsgAnswer::Ok;
        for (const char *name : kSettings)
            qunsetenv(name);
        qputenv("FAKEDRIVE_IMAGE", QFile::encodeName(fixture("rip.cue")));
    }

    void driveInTheList()
    {
        auto w = openWindow(1, m_programFolder->path());
        QCOMPARE(w->DriveList->count(), 1);
        QCOMPARE(w->DriveList->currentText(), QStringLiteral("QORV Emulated CD-ROM 1.00"));
        QCOMPARE(w->TrackList->count(), 4);
        QCOMPARE(w->TrackList->item(3)->text(), QStringLiteral("Track 04"));
        QVERIFY(m_messages.isEmpty());
    }

    // The files a drive gives are those of the image, also when 1% of the
    // first reads are shifted, as long as reads are secure; plain reads then
    // deliver the shifted samples, which shows that the jitter is there.
    void convertExact_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("jitter");
        QTest::addColumn<QByteArray>("secure");
        QTest::addColumn<bool>("exact");
        QTest::newRow("WAV") << 1 << QByteArray() << QByteArray() << true;
        QTest::newRow("WAV, jitter, secure") << 1 << QByteArray("1") << QByteArray("1") << true;
        QTest::newRow("WAV, jitter, plain") << 1 << QByteArray("1") << QByteArray("0") << false;
        QTest::newRow("MP3, jitter, secure") << 0 << QByteArray("1") << QByteArray() << true;
    }
    void convertExact()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, jitter);
        QFETCH(QByteArray, secure);
        QFETCH(bool, exact);
        qputenv("FAKEDRIVE_JITTER", jitter);
        if (!secure.isEmpty())
            qputenv("QORV_SECURE_READS", secure);
        // The image itself is the second drive: the same conversion from it
        // is the reference.
        qputenv("QORV_DISC_IMAGES", QFile::encodeName(fixture("rip.cue")));
        QTemporaryDir fromDrive, fromImage;
        QVERIFY(fromDrive.isValid() && fromImage.isValid());
        auto w = convert(int16_t(mode), fromDrive.path(), {2, 4});
        QCOMPARE(w->DriveList->count(), 2);
        w->DriveList->setCurrentIndex(1);
        QCOMPARE(w->TrackList->count(), 4);
        // The folder command: the other folder, whose empty list asks nothing.
        platform::SetFolderHandler([&](const QString &, const QString &) { return fromImage.path(); });
        QTest::mousePress(w->Cmd_Out_Folder, Qt::LeftButton);
        platform::SetFolderHandler({});
        QCOMPARE(w->File_List->count(), 0);
        for (int t : {2, 4})
            w->TrackList->item(t - 1)->setSelected(true);
        QTest::mousePress(w->Cmd_Convert, Qt::LeftButton);
        qunsetenv("QORV_DISC_IMAGES");
        QVERIFY(m_messages.isEmpty());
        for (int track : {2, 4}) {
            const QString name = QStringLiteral("Track %1").arg(track, 2, 10, QLatin1Char('0')) + (mode ? ".wav" : ".mp3");
            const QByteArray drive = ReadFile(fromDrive.filePath(name)), image = ReadFile(fromImage.filePath(name));
            QVERIFY2(image.size() > 1000, qPrintable(name));
            if (mode == 1) {
                const QByteArray pcm = ripPcm(kRipStarts[track - 1], kRipStarts[track]);
                QVERIFY(image.mid(44) == pcm);
                QCOMPARE(drive.size(), image.size());
            }
            // Track 2 is short enough to escape the jitter; track 4 is not.
            if (track == 4 || exact)
                QCOMPARE(drive == image, exact);
        }
    }

    // Three attempts per block: a scratch that reads on the second or third
    // attempt gives an exact file and no message; with plain reads one that
    // needs a fourth (secure reads retry inside the library, up to 16 reads),
    // and a hole, end the track with the library's error sentence, and the
    // file keeps the blocks before.
    void readFailures_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("scratch");
        QTest::addColumn<QByteArray>("hole");
        QTest::addColumn<QByteArray>("secure");
        QTest::addColumn<int>("goodSectors"); // of track 4; -1: all
        // Track 4 starts at 87: its blocks start at 87, 113, 139, ...
        QTest::newRow("scratch, second attempt") << 1 << QByteArray("150-152:1") << QByteArray() << QByteArray() << -1;
        QTest::newRow("scratch, third attempt") << 1 << QByteArray("150-152:2") << QByteArray() << QByteArray() << -1;
        QTest::newRow("scratch, plain reads") << 1 << QByteArray("150-152:2") << QByteArray() << QByteArray("0") << -1;
        QTest::newRow("scratch past three attempts, plain reads")
            << 1 << QByteArray("150-152:3") << QByteArray() << QByteArray("0") << 52;
        QTest::newRow("scratch of ten reads, secure reads") << 1 << QByteArray("150-152:10") << QByteArray() << QByteArray() << -1;
        QTest::newRow("hole") << 1 << QByteArray() << QByteArray("150") << QByteArray() << 52;
        QTest::newRow("hole, plain reads") << 1 << QByteArray() << QByteArray("150") << QByteArray("0") << 52;
        QTest::newRow("hole, MP3") << 0 << QByteArray() << QByteArray("150") << QByteArray() << 52;
    }
    void readFailures()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, scratch);
        QFETCH(QByteArray, hole);
        QFETCH(QByteArray, secure);
        QFETCH(int, goodSectors);
        qputenv("FAKEDRIVE_SCRATCH", scratch);
        qputenv("FAKEDRIVE_HOLE", hole);
        if (!secure.isEmpty())
            qputenv("QORV_SECURE_READS", secure);
        QTemporaryDir out;
        QVERIFY(out.isValid());
        auto w = convert(int16_t(mode), out.path(), {4});
        const QByteArray pcm = ripPcm(87, 1087);
        const QByteArray file = ReadFile(out.filePath(mode ? "Track 04.wav" : "Track 04.mp3"));
        if (goodSectors < 0) {
            QVERIFY(m_messages.isEmpty());
            QVERIFY(file.mid(44) == pcm);
            return;
        }
        QCOMPARE(m_messages.size(), 2);
        QCOMPARE(m_messages[1].text, QStringLiteral("最後まで読めなかったﾄﾗｯｸがあります。\nﾄﾗｯｸ 4: ") +
                                         (mode ? "Track 04.wav" : "Track 04.mp3"));
        QCOMPARE(m_messages[0].text, QStringLiteral("ﾄﾗｯｸ 4 の 00:00 から先を読めませんでした。読めた所までを ") +
                                         (mode ? "Track 04.wav" : "Track 04.mp3") + QStringLiteral(" に残しました。\n") +
                                         modAKRip32::CdErrorText(-4));
        QCOMPARE(m_messages[0].title, QStringLiteral("QORV"));
        QCOMPARE(m_messages[0].buttons, platform::MsgButtons::Ok);
        const QByteArray read = pcm.left(qsizetype(goodSectors) * 2352);
        if (mode == 1) {
            QCOMPARE(le32(file, 40), quint32(read.size())); // the header tells what is there
            QVERIFY(file.mid(44) == read);
        } else {
            // A complete MP3 of the blocks before the hole.
            const auto decoded = mp3check::decode(file);
            QVERIFY2(decoded.ok, qPrintable(decoded.error));
            QVERIFY(decoded.frames() >= goodSectors * 588);
            QVERIFY(decoded.frames() <= goodSectors * 588 + mp3check::kNoInfoDelayFrames + 1152 * 2);
        }
        QCOMPARE(w->File_List->count(), 1);
    }

    // A disc swapped for another with the same table, or taken out, in the
    // middle of a rip: one message, the run stops, and every file holds
    // only what was read from the first disc.
    void discChangedMidRip_data()
    {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QByteArray>("secure");
        QTest::newRow("swapped") << QByteArray("FAKEDRIVE_SWAP_AFTER") << QByteArray("40") << QByteArray("1");
        QTest::newRow("swapped, plain reads") << QByteArray("FAKEDRIVE_SWAP_AFTER") << QByteArray("8") << QByteArray("0");
        QTest::newRow("swapped in the first track") << QByteArray("FAKEDRIVE_SWAP_AFTER") << QByteArray("1") << QByteArray("1");
        QTest::newRow("tray opened") << QByteArray("FAKEDRIVE_EJECT_AFTER") << QByteArray("40") << QByteArray("1");
    }
    void discChangedMidRip()
    {
        QFETCH(QByteArray, setting);
        QFETCH(QByteArray, after);
        QFETCH(QByteArray, secure);
        qputenv(setting.constData(), after);
        qputenv("QORV_SECURE_READS", secure);
        QTemporaryDir out;
        QVERIFY(out.isValid());
        auto w = convert(1, out.path(), {1, 2, 3, 4});
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, QStringLiteral("ディスクが取り出されたか、交換されました。"));
        int files = 0;
        for (int track = 1; track <= 4; ++track) {
            const QString name = QStringLiteral("Track %1.wav").arg(track, 2, 10, QLatin1Char('0'));
            if (!QFileInfo::exists(out.filePath(name)))
                continue;
            ++files;
            const QByteArray pcm = ReadFile(out.filePath(name)).mid(44);
            QVERIFY2(pcm.size() > 0, qPrintable(name));
            QVERIFY2(pcm == ripPcm(kRipStarts[track - 1], kRipStarts[track]).left(pcm.size()), qPrintable(name));
        }
        QVERIFY(files < 4 || QFileInfo(out.filePath("Track 04.wav")).size() < 44 + 1000 * 2352);

        // Idle again, the next look at the drive sees the change and reads the
        // disc anew, once.
        int changes = 0;
        connect(&w->Rip(), &rip::RipSession::DriveChanged, w.get(), [&] { ++changes; });
        w->Rip().CheckMedia();
        QCOMPARE(changes, 1);
        w->Rip().CheckMedia();
        QCOMPARE(changes, 1);
        QCOMPARE(m_messages.size(), 1);
    }

    // A drive that takes seconds over a command, as one retrying a bad spot
    // does: the window answers all along (also when the run gets handles
    // for tracks ahead while the drive reads), a Cancel during the second
    // track ends the MP3 run without waiting for the command in flight
    // (nothing of that track was read, so no file; the tracks made ahead
    // are dropped), and the next rip of the drive waits for the command
    // left running before it reads, then reads exactly.
    void slowDriveCancel()
    {
        constexpr int kCommandMs = 4000;
        qputenv("FAKEDRIVE_SLOW_MS", QByteArray::number(kCommandMs));
        qputenv("QORV_SECURE_READS", "0"); // one command a block
        qputenv("QORV_WORKERS", "2");
        const auto unset = qScopeGuard([] { qunsetenv("QORV_WORKERS"); });
        QTemporaryDir out;
        QVERIFY(out.isValid());
        auto w = openWindow(0, out.path());
        for (int row = 0; row < 4; ++row)
            w->TrackList->item(row)->setSelected(true);
        QElapsedTimer sincePress, shown, sinceTick;
        qint64 clickedAt = -1, longestGap = 0;
        int windows = 0;
        QPointer<ui::QORV_P> progress;
        // Ticks every 10 ms on the window's own loop: the gaps between ticks
        // are how long the window did not answer. Cancel is clicked a moment
        // into the second track's progress window.
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, this, [&] {
            longestGap = std::max(longestGap, sinceTick.restart());
            if (clickedAt >= 0)
                return;
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *p = qobject_cast<ui::QORV_P *>(top); p && p != progress && p->isVisible() && !p->Closing()) {
                    progress = p;
                    ++windows;
                    shown.start();
                }
            if (windows == 2 && progress && shown.elapsed() >= 300) {
                QTest::mouseClick(progress->Cmd_Can(), Qt::LeftButton);
                clickedAt = sincePress.elapsed();
            }
        });
        sincePress.start();
        sinceTick.start();
        poll.start();
        QTest::mousePress(w->Cmd_Convert, Qt::LeftButton);
        const qint64 endedAt = sincePress.elapsed();
        poll.stop();
        qInfo("Cancel clicked %lld ms into the run, took effect %lld ms later; the window's longest silence %lld ms",
              clickedAt, endedAt - clickedAt, longestGap);
        // Held up for a command it would be silent for nearly all of one.
        QVERIFY2(longestGap < kCommandMs * 3 / 4, qPrintable(QString::number(longestGap)));
        QVERIFY2(clickedAt >= 0, "no second progress window to cancel");
        // Track 2's first command began once track 1's had ended; the run ended before it could end.
        QVERIFY2(endedAt < 2 * kCommandMs, qPrintable(QString::number(endedAt)));
        QVERIFY(m_messages.isEmpty());
        QVERIFY(QFileInfo(out.filePath("Track 01.mp3")).size() > 0);
        for (const char *name : {"Track 02.mp3", "Track 03.mp3", "Track 04.mp3"})
            QVERIFY2(!QFileInfo::exists(out.filePath(name)), name);
        QCOMPARE(w->File_List->count(), 1);

        // The next rip (track 2, one block, WAV) waits for the command left running.
        w->Rip().SelectAll(false);
        w->TrackList->item(1)->setSelected(true);
        w->Rip().SetOutputMode(1);
        QTest::mousePress(w->Cmd_Convert, Qt::LeftButton);
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(ReadFile(out.filePath("Track 02.wav")).mid(44), ripPcm(1, 27));
        w.reset();
        QTRY_VERIFY2(ourthreads::Names().isEmpty(), qPrintable(ourthreads::Names().join(' ')));
    }

    // Leaving during a WAV track on such a drive (a Cancel lets a WAV track
    // finish): Yes ends the run without waiting for the command in flight,
    // the window goes, no file is left, and the reader left in the command
    // is joined once it is over.
    void slowDriveLeave()
    {
        constexpr int kCommandMs = 3000;
        qputenv("FAKEDRIVE_SLOW_MS", QByteArray::number(kCommandMs));
        qputenv("QORV_SECURE_READS", "0");
        QTemporaryDir out;
        QVERIFY(out.isValid());
        QPointer<QORV_M> w = openWindow(1, out.path()).release();
        w->TrackList->item(3)->setSelected(true);
        m_answer = platform::MsgAnswer::Yes;
        QElapsedTimer sincePress;
        qint64 leftAt = -1;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, this, [&] {
            if (leftAt >= 0 || sincePress.elapsed() < 300 || !w)
                return;
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *p = qobject_cast<ui::QORV_P *>(top); p && p->isVisible()) {
                    leftAt = sincePress.elapsed();
                    QTest::mousePress(w->Cmd_End, Qt::LeftButton);
                    return;
                }
        });
        sincePress.start();
        poll.start();
        QTest::mousePress(w->Cmd_Convert, Qt::LeftButton);
        const qint64 endedAt = sincePress.elapsed();
        poll.stop();
        QVERIFY2(leftAt >= 0, "no progress window to leave from");
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, QStringLiteral("変換中です。中止して終了しますか？"));
        QVERIFY2(endedAt < kCommandMs, qPrintable(QString::number(endedAt)));
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 2 * kCommandMs);
        // The run's log alone.
        const QStringList left = QDir(out.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        QVERIFY2(left.size() == 1 && left[0].endsWith(".log"), qPrintable(left.join(' ')));
        QTRY_VERIFY2_WITH_TIMEOUT(ourthreads::Names().isEmpty(), qPrintable(ourthreads::Names().join(' ')), 2 * kCommandMs);
    }

    // An enhanced CD: the last audio track ends where the audio session
    // ends, not at the data track 11,400 sectors further on.
    void enhancedCd()
    {
        qputenv("FAKEDRIVE_DATA_SESSION", "3000");
        QTemporaryDir out;
        QVERIFY(out.isValid());
        auto w = convert(1, out.path(), {4});
        QCOMPARE(w->TrackList->count(), 5);
        QVERIFY(m_messages.isEmpty());
        const QByteArray file = ReadFile(out.filePath("Track 04.wav"));
        QCOMPARE(file.size(), 44 + 1000 * 2352);
        QVERIFY(file.mid(44) == ripPcm(87, 1087));
    }

    // No disc, an open tray: an empty track list and, on Convert, only the
    // warning that no track is selected. A data disc: its track is listed,
    // and converting it ends with the library's error sentence.
    // A drive without an audio disc names what it holds in the CD panel,
    // lists no track, and the convert command says it and converts nothing.
    void noAudioDisc_data()
    {
        QTest::addColumn<QByteArray>("tray");
        QTest::addColumn<QString>("state");
        QTest::newRow("open tray") << QByteArray("open") << QStringLiteral("トレイが開いています");
        QTest::newRow("no disc") << QByteArray("empty") << QStringLiteral("ディスクがありません");
        QTest::newRow("data disc") << QByteArray("data") << QStringLiteral("データディスクです");
    }
    void noAudioDisc()
    {
        QFETCH(QByteArray, tray);
        QFETCH(QString, state);
        qputenv("FAKEDRIVE_TRAY", tray);
        QTemporaryDir out;
        QVERIFY(out.isValid());
        auto w = openWindow(1, out.path());
        QCOMPARE(w->DriveList->currentText(), QStringLiteral("QORV Emulated CD-ROM 1.00"));
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(w->TrackList->count(), 0);
        QVERIFY(w->lblDiscState->isVisible());
        QCOMPARE(w->lblDiscState->text(), state);
        QTest::mousePress(w->Cmd_AllSel, Qt::LeftButton);
        QTest::mousePress(w->Cmd_Convert, Qt::LeftButton);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, state);
        QCOMPARE(m_messages[0].icon, platform::MsgIcon::Exclamation);
        QVERIFY(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(!QApplication::overrideCursor());
    }

    // play.cue's track 2 (37 sectors) from the drive, played through the
    // window's CD button into the null sink.
    void playsTheTrack()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("no PulseAudio server (scripts/test starts one)");
        qputenv("FAKEDRIVE_IMAGE", QFile::encodeName(fixture("play.cue")));
        qputenv("FAKEDRIVE_JITTER", "1");
        Monitor monitor;
        QVERIFY(monitor.start());
        auto w = openWindow(1, m_programFolder->path());
        QCOMPARE(w->TrackList->count(), 3);
        w->TrackList->setCurrentRow(1);
        QCOMPARE(w->Playback().SelectedTrack(), int16_t(2));
        QTest::mousePress(w->Cmd_PlayCD, Qt::LeftButton);
        QVERIFY(w->Playback().Timer1().isActive());
        QTRY_VERIFY_WITH_TIMEOUT(!w->Playback().Timer1().isActive(), 10000);
        QVERIFY(monitor.recordFor(300));
        const QByteArray track2 = ReadFile(fixture("play.bin")).mid(440 * 2352, 37 * 2352);
        QCOMPARE(track2.size(), 37 * 2352);
        QVERIFY2(testfiles::FindWhole(monitor.bytes(), track2) >= 0, "the monitor does not hold the track's samples");
    }
};

QTEST_MAIN(TestDriveWindow)
#include "tst_drivewindow.moc"
