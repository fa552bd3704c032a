// The rip session without a window: the drive and its tracks, the naming
// rule, the folder command and the convert walk's questions, order and
// outcomes, against a view that records what a user would meet. The real
// CD reader and encoder libraries read disc images written by mkdisc.

#include "asnobody.h"
#include "ourthreads.h"
#include "testfiles.h"
#include "verify/riplog.h"
#include "bindings/discimages.h"
#include "bindings/modakrip32.h"
#include "bindings/modlame.h"
#include "platform/folderchooser.h"
#include "platform/msgbox.h"
#include "platform/pathnames.h"
#include "rip/ripsession.h"
#include "shell/outputfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using testfiles::ReadFile;
using testfiles::WriteFile;

namespace {

QString fixture(const QString &name)
{
    return qEnvironmentVariable("QORV_FIXTURES") + QLatin1Char('/') + name;
}

// What a user meets during a walk, in order: the boxes, the busy pointer,
// each progress window (its file, and where its last step stood when it
// went), and the names the file list gets.
class FakeView : public rip::RipView {
public:
    QStringList events;
    platform::MsgAnswer answer = platform::MsgAnswer::No;
    // Answers to give first, in order, before `answer`.
    QList<platform::MsgAnswer> answers;
    // At every step of a track: the window's number in the run (1-based) and the step's.
    std::function<void(int window, int step)> onStep;
    // The window whose Cancel is pressed at its first step (0: none).
    int cancelWindow = 0;

    platform::MsgAnswer Ask(const platform::MsgRequest &r) override
    {
        events << "ask " + r.text;
        requests << r;
        if (r.buttons == platform::MsgButtons::Ok)
            return platform::MsgAnswer::Ok;
        return answers.isEmpty() ? answer : answers.takeFirst();
    }
    void SetPointer(Pointer pointer) override { events << (pointer == Pointer::Busy ? "busy" : "normal"); }
    std::unique_ptr<engine::ProgressView> MakeProgress(engine::CancelToken &cancel) override
    {
        token = &cancel;
        return std::make_unique<Progress>(*this, ++m_windows);
    }

    QList<platform::MsgRequest> requests;
    QStringList places; // each progress window's place in the run
    engine::CancelToken *token = nullptr; // what the progress window's Cancel sets

private:
    class Progress : public engine::ProgressView {
    public:
        Progress(FakeView &view, int window) : m_view(view), m_window(window) {}
        void Show() override { m_view.events << "show"; }
        void ChangeProgress(const QString &file, float done, float total) override
        {
            m_file = QFileInfo(file).fileName();
            m_last = QStringLiteral("%1/%2").arg(done).arg(total);
            if (m_window == m_view.cancelWindow && m_step == 0)
                m_view.token->Cancel();
            if (m_view.onStep)
                m_view.onStep(m_window, ++m_step);
        }
        void Unload() override { m_view.events << "unload " + m_file + " " + m_last; }
        void SetPlace(int number, int count) override { m_view.places << QStringLiteral("%1/%2").arg(number).arg(count); }
        void Report(const platform::MsgRequest &message) override { m_view.events << "report " + message.text; }

    private:
        FakeView &m_view;
        int m_window;
        int m_step = 0;
        QString m_file, m_last;
    };
    int m_windows = 0;
};

QStringList names(const QList<QByteArray> &raw)
{
    QStringList out;
    for (const QByteArray &n : raw)
        out << QString::fromUtf8(n);
    return out;
}

// The tracks' files; the run's log is looked at on its own.
QStringList filesIn(const QString &folder)
{
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    files.removeIf(testfiles::IsRunLog);
    return files;
}

} // namespace

class TestRipSession : public QObject {
    Q_OBJECT

    QList<platform::MsgRequest> m_boxes; // boxes outside the walk (drive faults)

    // A session on image with its drive chosen, writing into folder.
    std::unique_ptr<rip::RipSession> open(const QString &image, int16_t mode, const QString &folder,
                                          QList<QByteArray> files = {})
    {
        qputenv("QORV_DISC_IMAGES", image.toUtf8());
        QORV_B::Settings settings;
        settings.outputMode = mode;
        settings.outputFolder = folder;
        auto s = std::make_unique<rip::RipSession>(settings, std::move(files));
        s->FillDriveList();
        s->ChooseDrive(s->Drives().size() - 1);
        return s;
    }

    static void select(rip::RipSession &s, std::initializer_list<int> tracks)
    {
        for (int t : tracks)
            s.SetSelected(t, true);
    }

    // The walk, with the names the list gets in the view's log.
    static void convert(rip::RipSession &s, FakeView &view)
    {
        const auto c = QObject::connect(&s, &rip::RipSession::FolderFileAdded, &s,
                                        [&view](const QByteArray &name) { view.events << "list " + QString::fromUtf8(name); });
        s.Convert(view);
        QObject::disconnect(c);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(fixture("rip.cue")), "fixtures missing");
        QVERIFY(modAKRip32::Bind(qEnvironmentVariable("QORV_LIB_DIR")));
        modLAME::SetLibraryFolder(qEnvironmentVariable("QORV_LIB_DIR"));
        platform::SetMsgHandler([this](const platform::MsgRequest &r) {
            m_boxes << r;
            return platform::MsgAnswer::Ok;
        });
    }

    void init()
    {
        m_boxes.clear();
        qputenv("QORV_WORKERS", "3");
        platform::SetFolderHandler({});
    }

    void cleanupTestCase() { qunsetenv("QORV_WORKERS"); }

    // rip.cue: tracks of 1, 26, 60 and 1000 sectors from sector 0.
    void tracksOfTheChosenDrive()
    {
        if (QFile::exists("/dev/sr0") || QFile::exists("/dev/cdrom"))
            QSKIP("this machine has a CD drive ahead of the images");
        QTemporaryDir out;
        auto s = open(fixture("rip.cue"), 0, out.path());
        QCOMPARE(s->Drives(), QStringList{"Disc image rip.cue"});
        QCOMPARE(s->DriveIndex(), 0);
        QVERIFY(s->Drive().handle != 0);
        QCOMPARE(s->Tracks().size(), size_t(4));
        const uint32_t starts[] = {0, 1, 27, 87, 1087};
        for (int k = 0; k < 4; ++k) {
            QCOMPARE(s->Tracks()[k].number, k + 1);
            QCOMPARE(s->Tracks()[k].firstSector, starts[k]);
            QCOMPARE(s->Tracks()[k].sectorCount, starts[k + 1] - starts[k]);
            QVERIFY(!s->Tracks()[k].selected);
        }
        s->SelectAll(true);
        QCOMPARE(s->SelectedCount(), 4);
        // 1087 sectors in all: 14 seconds and a half, whole seconds shown.
        QCOMPARE(rip::DiscSummary(s->Tracks()), QStringLiteral("4 曲  0:14"));
        QCOMPARE(rip::DiscSummary({}), QString());

        // A drive that cannot be read: no tracks, and the change still ends.
        qputenv("QORV_DISC_IMAGES", (fixture("rip.cue") + ":" + fixture("missing.cue")).toUtf8());
        s->FillDriveList();
        QCOMPARE(s->DriveIndex(), -1);
        int changes = 0;
        connect(s.get(), &rip::RipSession::DriveChanged, s.get(), [&] { ++changes; });
        s->ChooseDrive(1);
        QCOMPARE(changes, 1);
        QVERIFY(s->Tracks().empty());
        s->ChooseDrive(7); // not in the list
        QCOMPARE(changes, 1);
        QVERIFY(m_boxes.isEmpty());
    }

    // The library's notes on images, as the drive list shows them.
    void driveListTexts_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("readable");
        QTest::newRow("missing") << "Disc image x.cue (missing x.bin)" << "Disc image x.cue (x.bin がありません)" << false;
        QTest::newRow("bits") << "Disc image a.cue (24-bit audio)" << "Disc image a.cue (24ビットの音声)" << false;
        QTest::newRow("rate") << "Disc image a.cue (48000 Hz)" << "Disc image a.cue (48000 Hz の音声)" << false;
        QTest::newRow("mono") << "Disc image a.cue (mono audio)" << "Disc image a.cue (モノラルの音声)" << false;
        QTest::newRow("channels") << "Disc image a.cue (6 channels)" << "Disc image a.cue (6 チャンネルの音声)" << false;
        QTest::newRow("short") << "Disc image a.cue (file shorter than its header says)"
                               << "Disc image a.cue (ヘッダーより短いファイル)" << false;
        QTest::newRow("unsupported") << "Disc image a.cue (unsupported file x.mp3)"
                                     << "Disc image a.cue (対応していないファイル x.mp3)" << false;
        QTest::newRow("lossy WavPack") << "Disc image a.cue (lossy WavPack: a.wvc missing)"
                                       << "Disc image a.cue (非可逆の WavPack (a.wvc がありません))" << false;
        QTest::newRow("stand-in") << "Disc image a.cue (took a.flac)" << "Disc image a.cue (a.flac を使用)" << true;
        QTest::newRow("folder hint, then the note") << "Disc image a.cue (B/) (cannot read a.bin)"
                                                    << "Disc image a.cue (B/) (a.bin を読めません)" << false;
        QTest::newRow("a name with a bracket") << "Disc image a.cue (missing a (1).bin)"
                                               << "Disc image a.cue (a (1).bin がありません)" << false;
        QTest::newRow("folder hint alone") << "Disc image a.cue (B/)" << "Disc image a.cue (B/)" << true;
        QTest::newRow("a drive") << "QORV Emulated CD-ROM 1.00 (missing)" << "QORV Emulated CD-ROM 1.00 (missing)" << true;
    }

    void driveListTexts()
    {
        QFETCH(QString, library);
        QFETCH(QString, shown);
        QFETCH(bool, readable);
        QCOMPARE(rip::DriveListText(library), shown);
        const rip::ImageNote note = rip::ImageNoteOf(library);
        QCOMPARE(note.at < 0 || note.readable, readable);
    }

    // What the CD panel names, from images the library cannot read or
    // that hold no audio; the convert command then says it and converts
    // nothing.
    void discStates_data()
    {
        QTest::addColumn<QString>("sheet"); // a cue in a folder of the test's own; empty: a fixture
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("audio") << "" << "three.cue" << int(rip::DiscState::Audio) << "";
        QTest::newRow("missing sheet") << "" << "missing.cue" << int(rip::DiscState::UnreadableImage)
                                       << "読めないディスクイメージ: missing.cue がありません";
        QTest::newRow("24-bit FLAC") << "FILE \"" + fixture("notcd-24.flac") + "\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                                     << "" << int(rip::DiscState::UnreadableImage)
                                     << "読めないディスクイメージ: 24ビットの音声";
        QTest::newRow("data disc") << "FILE \"" + fixture("one.bin") + "\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"
                                   << "" << int(rip::DiscState::DataDisc) << "データディスクです";
    }

    void discStates()
    {
        QFETCH(QString, sheet);
        QFETCH(QString, fixture);
        QFETCH(int, state);
        QFETCH(QString, text);
        QTemporaryDir images, out;
        QString image = ::fixture(fixture);
        if (!sheet.isEmpty()) {
            image = images.filePath("disc.cue");
            QVERIFY(WriteFile(image, sheet.toUtf8()));
        }
        auto s = open(image, 0, out.path());
        QCOMPARE(int(s->State()), state);
        QCOMPARE(s->StateText(), text);
        if (text.isEmpty())
            return;
        QVERIFY(s->Tracks().empty());
        s->SelectAll(true);
        FakeView view;
        convert(*s, view);
        QCOMPARE(view.events, QStringList{"ask " + text});
        QVERIFY(filesIn(out.path()).isEmpty());
    }

    void namingRule_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("track");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("path");
        QTest::newRow("MP3") << "/music" << 3 << 0 << "/music/Track 03.mp3";
        QTest::newRow("WAV") << "/music" << 12 << 1 << "/music/Track 12.wav";
        QTest::newRow("any other mode is WAV") << "/music" << 1 << -3 << "/music/Track 01.wav";
        QTest::newRow("root folder") << "/" << 99 << 0 << "/Track 99.mp3";
    }

    void namingRule()
    {
        QFETCH(QString, folder);
        QFETCH(int, track);
        QFETCH(int, mode);
        QFETCH(QString, path);
        QORV_B::Settings settings;
        settings.outputFolder = folder;
        const rip::RipSession s(settings);
        QCOMPARE(s.OutputPath(track, int16_t(mode)), path);
        QCOMPARE(s.OutputName(track, int16_t(mode)), QFileInfo(path).fileName());
    }

    void nothingSelected()
    {
        QTemporaryDir out;
        // An audio disc with nothing selected, and no drive at all.
        for (const QString &image : {fixture("rip.cue"), QString()}) {
            auto s = open(image, 0, out.path());
            int converting = 0;
            connect(s.get(), &rip::RipSession::ConvertingChanged, s.get(), [&] { ++converting; });
            FakeView view;
            convert(*s, view);
            QCOMPARE(view.events, QStringList{"ask ﾄﾗｯｸが選択されていません！"});
            QCOMPARE(view.requests[0].icon, platform::MsgIcon::Exclamation);
            QCOMPARE(view.requests[0].title, QStringLiteral("QORV"));
            QCOMPARE(view.requests[0].buttons, platform::MsgButtons::Ok);
            QCOMPARE(converting, 0);
            QVERIFY(filesIn(out.path()).isEmpty());
        }
    }

    // Tracks 2 and 4: one progress window each, the name listed after its
    // window went, the pointer busy around it all.
    void walkInOrder_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("MP3") << 0;
        QTest::newRow("WAV") << 1;
    }

    void walkInOrder()
    {
        QFETCH(int, mode);
        QTemporaryDir out;
        auto s = open(fixture("rip.cue"), int16_t(mode), out.path());
        select(*s, {2, 4});
        QList<bool> converting;
        connect(s.get(), &rip::RipSession::ConvertingChanged, s.get(), [&](bool on) { converting << on; });
        FakeView view;
        convert(*s, view);
        const QString ext = mode == 0 ? ".mp3" : ".wav";
        QCOMPARE(view.events, QStringList({"busy", "show", "unload Track 02" + ext + " 26/26", "list Track 02" + ext,
                                           "show", "unload Track 04" + ext + " 1000/1000", "list Track 04" + ext,
                                           "normal"}));
        QCOMPARE(converting, QList<bool>({true, false}));
        QVERIFY(!s->Converting());
        QCOMPARE(names(s->FolderFiles()), QStringList({"Track 02" + ext, "Track 04" + ext}));
        QCOMPARE(filesIn(out.path()), QStringList({"Track 02" + ext, "Track 04" + ext}));
        if (mode == 1)
            QVERIFY(ReadFile(out.filePath("Track 04.wav")).mid(44) == ReadFile(fixture("rip.bin")).mid(87 * 2352, 1000 * 2352));
    }

    // A name the list shows or the folder holds (put there by hand) brings
    // the question; the comparison is exact, byte for byte.
    void overwriteQuestion_data()
    {
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("onDisk");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QStringList>("listAfter");
        QTest::addColumn<bool>("written");
        const int yes = int(platform::MsgAnswer::Yes), no = int(platform::MsgAnswer::No);
        QTest::newRow("listed, No") << "Track 02.mp3" << "" << 0 << no << true << QStringList{"Track 02.mp3"} << false;
        QTest::newRow("listed, Yes") << "Track 02.mp3" << "" << 0 << yes << true << QStringList{"Track 02.mp3"} << true;
        QTest::newRow("listed mp3, WAV mode") << "Track 02.mp3" << "" << 1 << no << false
                                              << QStringList{"Track 02.mp3", "Track 02.wav"} << true;
        QTest::newRow("other case listed") << "TRACK 02.MP3" << "" << 0 << no << false
                                           << QStringList{"TRACK 02.MP3", "Track 02.mp3"} << true;
        QTest::newRow("on disk, No") << "" << "Track 02.mp3" << 0 << no << true << QStringList{} << false;
        QTest::newRow("on disk, Yes") << "" << "Track 02.wav" << 1 << yes << true << QStringList{"Track 02.wav"} << true;
        QTest::newRow("other case on disk") << "" << "TRACK 02.MP3" << 0 << no << false << QStringList{"Track 02.mp3"} << true;
        QTest::newRow("listed and on disk, Yes") << "Track 02.mp3" << "Track 02.mp3" << 0 << yes << true
                                                 << QStringList{"Track 02.mp3"} << true;
    }

    void overwriteQuestion()
    {
        QFETCH(QString, listed);
        QFETCH(QString, onDisk);
        QFETCH(int, mode);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(QStringList, listAfter);
        QFETCH(bool, written);
        QTemporaryDir out;
        const QByteArray handMade("made by hand");
        if (!onDisk.isEmpty())
            QVERIFY(WriteFile(out.filePath(onDisk), handMade));
        QList<QByteArray> files;
        if (!listed.isEmpty())
            files << listed.toUtf8();
        auto s = open(fixture("rip.cue"), int16_t(mode), out.path(), files);
        select(*s, {2});
        FakeView view;
        view.answer = platform::MsgAnswer(answer);
        convert(*s, view);
        QCOMPARE(view.requests.size(), asked ? 1 : 0);
        if (asked) {
            QCOMPARE(view.requests[0].text, QStringLiteral("同じﾌｧｲﾙ名があります。上書きしますか？\n")
                                                + (mode == 0 ? "Track 02.mp3" : "Track 02.wav"));
            QCOMPARE(view.requests[0].buttons, platform::MsgButtons::YesNoAll);
            QCOMPARE(view.requests[0].defaultButton, platform::MsgDefault::Second);
            QCOMPARE(view.requests[0].icon, platform::MsgIcon::Question);
            QCOMPARE(view.requests[0].title, QStringLiteral("QORV"));
            // Asked before the track's window, under the busy pointer.
            QCOMPARE(view.events.mid(0, 2), QStringList({"busy", "ask " + view.requests[0].text}));
        }
        QCOMPARE(names(s->FolderFiles()), listAfter);
        const QString target = out.filePath(mode == 0 ? "Track 02.mp3" : "Track 02.wav");
        QCOMPARE(QFile::exists(target) && ReadFile(target) != handMade, written);
        if (!onDisk.isEmpty())
            QVERIFY(QFile::exists(out.filePath(onDisk)));
    }

    // "すべて上書き" and "すべてスキップ" answer the rest of the run's
    // questions; Yes and No answer one. Tracks 1 to 4 are all listed.
    void overwriteForAll_data()
    {
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QStringList>("asked"); // the files named, in order
        QTest::addColumn<QList<int>>("written");
        const int yes = int(platform::MsgAnswer::Yes), no = int(platform::MsgAnswer::No);
        const int all = int(platform::MsgAnswer::YesToAll), none = int(platform::MsgAnswer::NoToAll);
        QTest::newRow("overwrite all at once") << QList<int>{all} << QStringList{"Track 01.wav"} << QList<int>{1, 2, 3, 4};
        QTest::newRow("skip all at once") << QList<int>{none} << QStringList{"Track 01.wav"} << QList<int>{};
        QTest::newRow("no, then overwrite all") << QList<int>{no, all} << QStringList{"Track 01.wav", "Track 02.wav"}
                                                << QList<int>{2, 3, 4};
        QTest::newRow("yes, then skip all") << QList<int>{yes, none} << QStringList{"Track 01.wav", "Track 02.wav"}
                                            << QList<int>{1};
    }

    void overwriteForAll()
    {
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, asked);
        QFETCH(QList<int>, written);
        QTemporaryDir out;
        const QByteArray handMade("made by hand");
        QList<QByteArray> files;
        for (int t = 1; t <= 4; ++t) {
            const QString name = QStringLiteral("Track %1.wav").arg(t, 2, 10, QLatin1Char('0'));
            QVERIFY(WriteFile(out.filePath(name), handMade));
            files << name.toUtf8();
        }
        auto s = open(fixture("rip.cue"), 1, out.path(), files);
        s->SelectAll(true);
        FakeView view;
        for (int a : answers)
            view.answers << platform::MsgAnswer(a);
        view.answer = platform::MsgAnswer::Ok; // a further question would take this, and fail below
        convert(*s, view);
        QStringList named;
        for (const platform::MsgRequest &r : view.requests)
            named << r.text.section(QLatin1Char('\n'), 1);
        QCOMPARE(named, asked);
        // Each window tells its item's place among the four, skipped ones counted.
        QStringList places;
        for (int t : written)
            places << QStringLiteral("%1/4").arg(t);
        QCOMPARE(view.places, places);
        for (int t = 1; t <= 4; ++t) {
            const QString name = QStringLiteral("Track %1.wav").arg(t, 2, 10, QLatin1Char('0'));
            QVERIFY2((ReadFile(out.filePath(name)) != handMade) == written.contains(t), qPrintable(name));
        }
    }

    // What the events of a run change counts from the next item: the mode,
    // the folder and the selection are read at each item's turn, with
    // workers ahead making the old plan meanwhile.
    void changesDuringTheRun_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("first");  // files in the first folder
        QTest::addColumn<QStringList>("second"); // files in the second folder
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("places"); // the windows' places in the run
        const QStringList three{"1/3", "2/3", "3/3"};
        QTest::newRow("mode") << "mode" << QStringList{"Track 01.mp3", "Track 02.wav", "Track 03.wav"} << QStringList{}
                              << QStringList{"Track 01.mp3", "Track 02.wav", "Track 03.wav"} << three;
        QTest::newRow("folder") << "folder" << QStringList{"Track 01.mp3"} << QStringList{"Track 02.mp3", "Track 03.mp3"}
                                << QStringList{"Track 01.mp3", "Track 02.mp3", "Track 03.mp3"} << three;
        QTest::newRow("track 3 unselected") << "unselect 3" << QStringList{"Track 01.mp3", "Track 02.mp3"} << QStringList{}
                                            << QStringList{"Track 01.mp3", "Track 02.mp3"} << QStringList{"1/3", "2/2"};
        QTest::newRow("track 4 selected") << "select 4"
                                          << QStringList{"Track 01.mp3", "Track 02.mp3", "Track 03.mp3", "Track 04.mp3"}
                                          << QStringList{} << QStringList{"Track 01.mp3", "Track 02.mp3", "Track 03.mp3", "Track 04.mp3"}
                                          << QStringList{"1/3", "2/4", "3/4", "4/4"};
        QTest::newRow("track 1 unselected at its own turn") << "unselect 1"
                                                            << QStringList{"Track 01.mp3", "Track 02.mp3", "Track 03.mp3"}
                                                            << QStringList{} << QStringList{"Track 01.mp3", "Track 02.mp3", "Track 03.mp3"}
                                                            << three;
    }

    void changesDuringTheRun()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, places);
        QTemporaryDir a, b;
        auto s = open(fixture("rip.cue"), 0, a.path());
        select(*s, {1, 2, 3});
        FakeView view;
        view.onStep = [&](int window, int step) {
            if (window != 1 || step != 1)
                return;
            if (change == "mode")
                s->SetOutputMode(1);
            else if (change == "folder")
                s->SetOutputFolder(b.path());
            else
                s->SetSelected(change.back().digitValue(), change.startsWith("select"));
        };
        convert(*s, view);
        QCOMPARE(filesIn(a.path()), first);
        QCOMPARE(filesIn(b.path()), second);
        QCOMPARE(names(s->FolderFiles()), listed);
        QCOMPARE(view.places, places);
        QVERIFY(!view.events.join('\n').contains("report"));
    }

    // Cancel ends the run before the next item, the track at its turn kept
    // shorter; a new walk starts again from the first selected track. A
    // second walk asked for during a run does nothing.
    void cancelAndAgain()
    {
        QTemporaryDir out;
        auto s = open(fixture("three.cue"), 0, out.path());
        select(*s, {1, 2, 3});
        FakeView view;
        FakeView inner;
        view.onStep = [&](int window, int step) {
            if (window == 1 && step == 1) {
                QVERIFY(s->Converting());
                s->Convert(inner);
                view.token->Cancel();
            }
        };
        convert(*s, view);
        QVERIFY(inner.events.isEmpty());
        QCOMPARE(filesIn(out.path()), QStringList{"Track 01.mp3"});
        QCOMPARE(view.events.filter("list "), QStringList{"list Track 01.mp3"});
        QCOMPARE(view.events.last(), QStringLiteral("normal"));
        // Not a full track of 75 sectors: its window went at the first step.
        QVERIFY(view.events.contains("unload Track 01.mp3 26/75"));

        FakeView again;
        again.answer = platform::MsgAnswer::Yes;
        convert(*s, again);
        QCOMPARE(again.requests.size(), 1); // Track 01.mp3 is listed now
        QCOMPARE(filesIn(out.path()), QStringList({"Track 01.mp3", "Track 02.mp3", "Track 03.mp3"}));
        QCOMPARE(names(s->FolderFiles()), QStringList({"Track 01.mp3", "Track 02.mp3", "Track 03.mp3"}));
    }

    // Every run leaves its log in the output folder, also one cut short by
    // a Cancel: the image it read, what each track became, the summary.
    void logOfTheRun()
    {
        for (const bool cancel : {false, true}) {
            QTemporaryDir out;
            auto s = open(fixture("three.cue"), 0, out.path());
            select(*s, {1, 2, 3});
            FakeView view;
            view.cancelWindow = cancel ? 2 : 0;
            convert(*s, view);
            QStringList logs = QDir(out.path()).entryList(QDir::Files);
            logs.removeIf([](const QString &name) { return !testfiles::IsRunLog(name); });
            QCOMPARE(logs.size(), 1);
            const QByteArray log = ReadFile(out.filePath(logs[0]));
            QVERIFY(verify::RipLogIntact(log));
            QVERIFY(log.contains("\nImage: " + QFile::encodeName(fixture("three.cue")) + "\n"));
            QVERIFY(log.contains("\nSecure reads: Off\n"));
            QVERIFY(log.contains("\nOutput: MP3 CBR 160 kbps, preset normal\n"));
            QVERIFY(log.contains("\nTrack 01\n  File: Track 01.mp3\n"));
            QVERIFY(log.contains("  AccurateRip: Not compared\n"));
            if (cancel) {
                QVERIFY(log.contains("  Status: Cancelled at 00:00\n"));
                QVERIFY(!log.contains("\nTrack 03\n"));
                QVERIFY(log.contains("\nSummary: 1 of 2 tracks copied OK, 0 accurately ripped, run Cancelled\n"));
            } else {
                QVERIFY(log.contains("\nSummary: 3 of 3 tracks copied OK, 0 accurately ripped, run Completed\n"));
            }
            // The log is no track: the file list does not show it.
            QVERIFY(!names(s->FolderFiles()).contains(logs[0]));
        }
    }

    // Leaving the program during a run: the track at its turn stops and
    // leaves no file, the tracks made ahead none either, in both formats.
    void abortLeavesNothing_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("window"); // the track's turn at which the program is left
        QTest::newRow("MP3, first track") << 0 << 1;
        QTest::newRow("WAV, first track") << 1 << 1;
        QTest::newRow("WAV, second track") << 1 << 2;
    }

    void abortLeavesNothing()
    {
        QFETCH(int, mode);
        QFETCH(int, window);
        QTemporaryDir out;
        auto s = open(fixture("rip.cue"), int16_t(mode), out.path());
        select(*s, {3, 4, 2});
        FakeView view;
        view.onStep = [&](int w, int step) {
            if (w == window && step == 1)
                s->AbortRun();
        };
        convert(*s, view);
        QStringList kept;
        if (window == 2)
            kept << "Track 02.wav";
        QCOMPARE(filesIn(out.path()), kept);
        QCOMPARE(names(s->FolderFiles()), kept);
        QVERIFY(!view.events.join('\n').contains("report"));
        QCOMPARE(view.events.last(), QStringLiteral("normal"));
    }

    // A file refused for a reason of its own costs its track only: its
    // message, then the tracks after it; the file there is left as it was.
    void oneFileCostsOneTrack_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("a folder has its name") << "folder";
        QTest::newRow("another program holds it") << "locked";
        QTest::newRow("read-only") << "read-only";
    }

    // The causes that belong to the folder stop the walk, whatever the file.
    void walkGoesOn_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("folderThere");
        QTest::addColumn<bool>("goesOn");
        const int notCreated = int(engine::TrackOutcome::Kind::NotCreated);
        const int writeFailed = int(engine::TrackOutcome::Kind::WriteFailed);
        QTest::newRow("locked") << notCreated << EWOULDBLOCK << true << true;
        QTest::newRow("a folder of its name") << notCreated << EISDIR << true << true;
        QTest::newRow("read-only file") << notCreated << EACCES << true << true;
        QTest::newRow("not writable, folder gone") << notCreated << EACCES << false << false;
        QTest::newRow("no space") << writeFailed << ENOSPC << true << false;
        QTest::newRow("quota") << writeFailed << EDQUOT << true << false;
        QTest::newRow("read-only file system") << notCreated << EROFS << true << false;
        QTest::newRow("folder gone") << notCreated << ENOENT << true << false;
        QTest::newRow("file size limit") << writeFailed << EFBIG << true << false;
        QTest::newRow("done") << int(engine::TrackOutcome::Kind::Done) << 0 << true << true;
        QTest::newRow("cancelled") << int(engine::TrackOutcome::Kind::Cancelled) << 0 << true << false;
    }

    void walkGoesOn()
    {
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(bool, folderThere);
        QFETCH(bool, goesOn);
        QTemporaryDir out;
        engine::TrackOutcome outcome;
        outcome.kind = engine::TrackOutcome::Kind(kind);
        outcome.code = code;
        QCOMPARE(rip::WalkGoesOn(outcome, folderThere ? out.path() : out.filePath("gone")), goesOn);
    }

    void oneFileCostsOneTrack()
    {
        QFETCH(QString, what);
        QTemporaryDir out;
        const QString first = out.filePath("Track 01.wav");
        // Root may write any file: as root, the read-only row runs as nobody,
        // in a folder of nobody's.
        const bool asNobody = what == "read-only" && testfiles::IsRoot();
        int lockFd = -1;
        const auto unlock = qScopeGuard([&] {
            if (lockFd >= 0)
                ::close(lockFd);
        });
        if (what == "folder") {
            QVERIFY(QDir().mkdir(first));
        } else {
            QVERIFY(WriteFile(first, "kept"));
            if (what == "locked") {
                lockFd = ::open(QFile::encodeName(first).constData(), O_RDONLY);
                QVERIFY(lockFd >= 0 && ::flock(lockFd, LOCK_EX | LOCK_NB) == 0);
            } else {
                QVERIFY(QFile::setPermissions(first, QFile::ReadOwner));
            }
        }
        if (asNobody) {
            for (const QString &path : {out.path(), first})
                QVERIFY(::chown(QFile::encodeName(path).constData(), testfiles::kNobody, testfiles::kNobody) == 0);
        }
        auto s = open(fixture("rip.cue"), 1, out.path());
        select(*s, {1, 2, 3});
        FakeView view;
        view.answer = platform::MsgAnswer::Yes;
        {
            std::optional<testfiles::AsNobody> as;
            if (asNobody) {
                as.emplace();
                QVERIFY(as->ok());
            }
            convert(*s, view);
        }
        const QStringList reports = view.events.filter("report ");
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].contains(first), qPrintable(reports[0]));
        QCOMPARE(names(s->FolderFiles()), QStringList({"Track 02.wav", "Track 03.wav"}));
        QCOMPARE(ReadFile(out.filePath("Track 03.wav")).size(), 44 + 60 * 2352);
        if (what != "folder")
            QCOMPARE(ReadFile(first), QByteArray("kept"));
    }

    // A folder that takes no file stops the run after its one message,
    // reported in the track's window; nothing is listed.
    void unwritableFolder()
    {
        for (int mode : {0, 1}) {
            auto s = open(fixture("rip.cue"), int16_t(mode), "/nonexistent-qorv-folder");
            select(*s, {1, 2});
            FakeView view;
            convert(*s, view);
            const QStringList reports = view.events.filter("report ");
            QCOMPARE(reports.size(), 1);
            QVERIFY(reports[0].contains("/nonexistent-qorv-folder/Track 01"));
            QCOMPARE(view.events.last(), QStringLiteral("normal"));
            QVERIFY(s->FolderFiles().isEmpty());
        }
    }

    // The folder command: Cancel changes nothing; a folder replaces the
    // list with its MP3 files, then its WAV files.
    void folderCommand()
    {
        QTemporaryDir out, chosen;
        for (const char *name : {"b.mp3", "A.WAV", "a.Mp3", "notes.txt", ".hidden.mp3"})
            QVERIFY(WriteFile(chosen.filePath(name), "x"));
        QString start, answer;
        platform::SetFolderHandler([&](const QString &, const QString &s) {
            start = s;
            return answer;
        });
        QORV_B::Settings settings;
        settings.outputMode = 1;
        settings.outputFolder = out.path();
        rip::RipSession s(settings, {"old.mp3"});
        int replaced = 0;
        connect(&s, &rip::RipSession::FolderFilesReplaced, &s, [&] { ++replaced; });
        s.ChooseOutputFolder();
        QCOMPARE(start, out.path());
        QCOMPARE(s.Settings().outputFolder, out.path());
        QCOMPARE(names(s.FolderFiles()), QStringList{"old.mp3"});
        QCOMPARE(replaced, 0);

        answer = chosen.path();
        s.ChooseOutputFolder();
        QCOMPARE(s.Settings().outputFolder, chosen.path());
        QCOMPARE(names(s.FolderFiles()), QStringList({"a.Mp3", "b.mp3", "A.WAV"}));
        QCOMPARE(replaced, 1);
        QCOMPARE(s.FolderFilePath("b.mp3"), QFile::encodeName(chosen.filePath("b.mp3")));
        platform::SetFolderHandler({});
    }

    // The start-up scan behind the window: the files a scan finds, then a
    // name added meanwhile; a scan of a folder left meanwhile changes nothing.
    void folderScannedAfterStart()
    {
        QTemporaryDir out, other;
        for (const char *name : {"b.mp3", "A.WAV", "a.Mp3", "notes.txt", ".hidden.mp3"})
            QVERIFY(WriteFile(out.filePath(name), "x"));
        QORV_B::Settings settings;
        settings.outputFolder = out.path();
        rip::RipSession s(settings);
        int replaced = 0;
        connect(&s, &rip::RipSession::FolderFilesReplaced, &s, [&] { ++replaced; });
        s.ScanFolderFiles();
        s.AddFolderFile("Track 01.mp3");
        QTRY_COMPARE(replaced, 1);
        QCOMPARE(names(s.FolderFiles()), QStringList({"a.Mp3", "b.mp3", "A.WAV", "Track 01.mp3"}));
        QStringList scanned;
        for (const QByteArray &path : QORV_B::ScanOutputFolder(out.path()))
            scanned << QString::fromUtf8(platform::NameOfPath(path));
        QCOMPARE(names(s.FolderFiles()).mid(0, 3), scanned);

        s.ScanFolderFiles();
        s.SetOutputFolder(other.path());
        // The scan's result is queued to this thread: it comes, and goes unused.
        QTRY_VERIFY(ourthreads::Names().isEmpty());
        QCoreApplication::processEvents();
        QCOMPARE(replaced, 1);
    }
};

QTEST_GUILESS_MAIN(TestRipSession)
#include "tst_ripsession.moc"
