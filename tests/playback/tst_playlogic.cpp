// Playback's decisions without sound: the command strings the interpreter
// takes and its reply texts, the remaining-time arithmetic of CD playback,
// the file kind, and the exact command strings QORV_CD and QORV_File send
// (the interpreter behind a recorder).

#include "platform/mci.h"
#include "platform/mciparse.h"
#include "playback/qorv_cd.h"
#include "playback/qorv_file.h"
#include "shell/qorv_b.h"

#include <QTest>
#include <QTimer>

using platform::MciCommand;

Q_DECLARE_METATYPE(std::optional<int>)

namespace {

struct Recorder {
    QList<QByteArray> commands;
    QList<int> replySizes;
    std::function<uint32_t(const QByteArray &, QByteArray &)> answer; // reply text and result

    platform::MciHandler handler()
    {
        return [this](QByteArrayView command, char *reply, int replySize) -> uint32_t {
            commands << command.toByteArray();
            replySizes << replySize;
            QByteArray text;
            const uint32_t rc = answer ? answer(command.toByteArray(), text) : 0;
            platform::CopyReply(text, reply, replySize);
            return rc;
        };
    }
};

} // namespace

class TestPlayLogic : public QObject {
    Q_OBJECT

    Recorder m_rec;

private slots:
    void init()
    {
        m_rec = {};
        platform::SetMciHandler(m_rec.handler());
    }
    void cleanup() { platform::SetMciHandler({}); }

    void parses_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("verb");
        QTest::addColumn<QByteArray>("device");
        QTest::addColumn<QByteArray>("alias");
        QTest::addColumn<int>("item");
        QTest::addColumn<int>("number"); // from, or the track of a length query; -1 none
        QTest::addColumn<bool>("wait");
        using V = MciCommand::Verb;
        using I = MciCommand::Item;
        auto row = [](const char *name, QByteArray text, bool ok, V verb = V::Stop, QByteArray device = {},
                      QByteArray alias = {}, I item = I::None, int number = -1, bool wait = false) {
            QTest::newRow(name) << text << ok << int(verb) << device << alias << int(item) << number << wait;
        };
        row("open cdaudio", "open cdaudio wait", true, V::Open, "cdaudio", {}, I::None, -1, true);
        row("set tmsf", "set cdaudio time format tmsf wait", true, V::Set, "cdaudio", {}, I::None, -1, true);
        row("play from", "play cdaudio from 3", true, V::Play, "cdaudio", {}, I::None, 3);
        row("play", "play MP3Play", true, V::Play, "MP3Play");
        row("play from 0", "play MP3Play from 0", true, V::Play, "MP3Play", {}, I::None, 0);
        row("stop", "stop cdaudio", true, V::Stop, "cdaudio");
        row("close", "close MP3Play", true, V::Close, "MP3Play");
        row("mode", "status MP3Play mode", true, V::Status, "MP3Play", {}, I::Mode);
        row("position", "status cdaudio position", true, V::Status, "cdaudio", {}, I::Position);
        row("current track", "status cdaudio current track", true, V::Status, "cdaudio", {}, I::CurrentTrack);
        row("length track", "status cdaudio length track 12", true, V::Status, "cdaudio", {}, I::LengthTrack, 12);
        row("open file", "open \"/out/a b.mp3\" type MPEGVideo Alias MP3Play", true, V::Open, "/out/a b.mp3", "MP3Play");
        row("any case", "OPEN \"/x.mp3\" TYPE mpegvideo ALIAS m", true, V::Open, "/x.mp3", "m");
        row("blanks around", "  stop   cdaudio  ", true, V::Stop, "cdaudio");
        row("unclosed quote", "open \"/out/a b.mp3 type MPEGVideo Alias MP3Play", false);
        row("quote inside the path", "open \"/out/a\"b.mp3\" type MPEGVideo Alias MP3Play", false);
        row("quote inside a word", "open /out/a\"b.mp3 type MPEGVideo Alias MP3Play", false);
        row("unknown verb", "pause cdaudio", false);
        row("no device", "stop", false);
        row("empty", "", false);
        row("file without alias", "open \"/x.mp3\" type MPEGVideo", false);
        row("other type", "open \"/x.avi\" type AVIVideo Alias v", false);
        row("other format", "set cdaudio time format msf", false);
        row("length without track", "status cdaudio length track", false);
        row("length track not a number", "status cdaudio length track x", false);
        row("play from not a number", "play cdaudio from -1", false);
        row("unknown status", "status cdaudio volume", false);
        row("quoted alias", "play \"MP3Play\"", false);
        row("extra word", "stop cdaudio now", false);
    }
    void parses()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        const auto c = platform::ParseMci(text);
        QCOMPARE(c.has_value(), ok);
        if (!ok)
            return;
        QFETCH(int, verb);
        QFETCH(QByteArray, device);
        QFETCH(QByteArray, alias);
        QFETCH(int, item);
        QFETCH(int, number);
        QFETCH(bool, wait);
        QCOMPARE(int(c->verb), verb);
        QCOMPARE(c->device, device);
        QCOMPARE(c->alias, alias);
        QCOMPARE(int(c->item), item);
        const int got = c->item == MciCommand::Item::LengthTrack ? int(c->track) : c->from ? int(*c->from) : -1;
        QCOMPARE(got, number);
        QCOMPARE(c->wait, wait);
    }

    void replies()
    {
        QCOMPARE(platform::FormatTmsf(3, 2 * 75 * 60 + 5 * 75 + 74), QByteArray("03:02:05:74"));
        QCOMPARE(platform::FormatTmsf(1, 0), QByteArray("01:00:00:00"));
        QCOMPARE(platform::FormatMsf(4 * 75 * 60 + 30 * 75 + 1), QByteArray("04:30:01"));
        char buf[8];
        memset(buf, 'x', sizeof buf);
        platform::CopyReply("playing", buf, 5);
        QCOMPARE(QByteArray(buf), QByteArray("play"));
        platform::CopyReply("playing", buf, 1);
        QCOMPARE(buf[0], '\0');
        platform::CopyReply("abc", nullptr, 0); // no buffer: nothing written
        // The interpreter answers every failure with a code and an empty reply.
        platform::SetMciHandler({});
        memset(buf, 'x', sizeof buf);
        QVERIFY(platform::mciSendString("status nosuch mode", buf, sizeof buf) != 0);
        QCOMPARE(buf[0], '\0');
        QCOMPARE(platform::mciSendString("open \"/no/such.mp3\" type MPEGVideo Alias m", nullptr, 0),
                 uint32_t(platform::kMciCannotOpen));
        QCOMPARE(platform::mciSendString("play m", nullptr, 0), uint32_t(platform::kMciUnknownDevice));
        QCOMPARE(platform::mciSendString("open \"/x", nullptr, 0), uint32_t(platform::kMciBadCommand));
        // No CD drive given to the interpreter: the device does not open.
        platform::SetCdAudioDriveOpener({});
        QCOMPARE(platform::mciSendString("open cdaudio wait", nullptr, 0), uint32_t(platform::kMciCannotOpen));
        QVERIFY(platform::mciSendString("stop cdaudio", nullptr, 0) != 0);
    }

    void remainingTime_data()
    {
        QTest::addColumn<QByteArray>("length");
        QTest::addColumn<QByteArray>("position");
        QTest::addColumn<std::optional<int>>("minutes");
        QTest::addColumn<QString>("seconds"); // empty: no value
        QTest::addColumn<bool>("end");
        QTest::newRow("04:30 - 01:45") << QByteArray("04:30:10") << QByteArray("01:01:45:20") << std::optional(2) << "45" << false;
        QTest::newRow("03:10 - 03:05") << QByteArray("03:10:00") << QByteArray("01:03:05:00") << std::optional(0) << "05" << false;
        QTest::newRow("borrow") << QByteArray("05:00:00") << QByteArray("02:01:30:74") << std::optional(3) << "30" << false;
        QTest::newRow("3 s left") << QByteArray("00:06:00") << QByteArray("01:00:03:00") << std::optional(0) << "03" << false;
        QTest::newRow("2 s left") << QByteArray("00:06:00") << QByteArray("01:00:04:00") << std::optional(0) << "02" << true;
        QTest::newRow("at the end") << QByteArray("00:06:00") << QByteArray("01:00:06:00") << std::optional(0) << "00" << true;
        QTest::newRow("1:02 left") << QByteArray("01:05:00") << QByteArray("01:00:03:00") << std::optional(1) << "02" << false;
        QTest::newRow("empty position") << QByteArray("00:06:00") << QByteArray() << std::optional<int>() << "" << true;
        QTest::newRow("empty length") << QByteArray() << QByteArray("01:00:03:00") << std::optional<int>() << "" << true;
        // Seconds alone still have a value; the minutes have none.
        QTest::newRow("not a number") << QByteArray("0x:06:00") << QByteArray("01:00:03:00") << std::optional<int>() << "03" << true;
        QTest::newRow("short reply") << QByteArray("00:06:00") << QByteArray("01:00:0") << std::optional<int>() << "" << true;
    }
    void remainingTime()
    {
        QFETCH(QByteArray, length);
        QFETCH(QByteArray, position);
        QFETCH(std::optional<int>, minutes);
        QFETCH(QString, seconds);
        QFETCH(bool, end);
        const auto m = QORV_CD::RemainMin(length, position);
        const auto s = QORV_CD::RemainSec(length, position);
        QCOMPARE(m, minutes);
        QCOMPARE(s.value_or(QString()), seconds);
        QCOMPARE(QORV_CD::IsTrackEnd(m, s), end);
    }

    void fileKind_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("kind");
        using K = QORV_File::FileKind;
        QTest::newRow("mp3") << QByteArray("/out/a b.mp3") << int(K::Mp3);
        QTest::newRow("Mp3") << QByteArray("/out/x.Mp3") << int(K::Mp3);
        QTest::newRow("WAV") << QByteArray("/out/x.WAV") << int(K::Wav);
        QTest::newRow("no dot") << QByteArray("/out/xwav") << int(K::Wav);
        QTest::newRow("flac") << QByteArray("/out/x.flac") << int(K::Other);
        QTest::newRow("short") << QByteArray("av") << int(K::Other);
        QTest::newRow("empty") << QByteArray() << int(K::Other);
    }
    void fileKind()
    {
        QFETCH(QByteArray, path);
        QFETCH(int, kind);
        QCOMPARE(int(QORV_File::KindOf(path)), kind);
    }

    void cdCommands()
    {
        QORV_CD::CdPlay(3);
        QCOMPARE(m_rec.commands, QList<QByteArray>({"open cdaudio wait", "set cdaudio time format tmsf wait",
                                                    "play cdaudio from 3"}));
        QCOMPARE(m_rec.replySizes, QList<int>({0, 0, 0}));
        m_rec.commands.clear();
        QORV_CD::CdStop();
        QCOMPARE(m_rec.commands, QList<QByteArray>({"stop cdaudio", "close cdaudio"}));

        // One tick: the label's query, then three for each of the two operations.
        m_rec.commands.clear();
        m_rec.replySizes.clear();
        m_rec.answer = [](const QByteArray &c, QByteArray &reply) -> uint32_t {
            if (c == "status cdaudio current track")
                reply = "2";
            else if (c == "status cdaudio length track 2")
                reply = "04:30:10";
            else if (c == "status cdaudio position")
                reply = "02:01:45:20";
            else
                return 1;
            return 0;
        };
        const QORV_CD::Tick tick = QORV_CD::CdTick();
        QCOMPARE(tick.trackText, QStringLiteral("ﾄﾗｯｸ : 2"));
        QCOMPARE(tick.timeText, QStringLiteral("2:45"));
        QVERIFY(!tick.end);
        const QList<QByteArray> three = {"status cdaudio current track", "status cdaudio length track 2",
                                         "status cdaudio position"};
        QCOMPARE(m_rec.commands, QList<QByteArray>() << three.first() << three << three);
        QCOMPARE(m_rec.replySizes, QList<int>(7, QORV_CD::kCdReplySize));

        // Every query failing: no track number, and the end of the track.
        m_rec.answer = [](const QByteArray &, QByteArray &) -> uint32_t { return 4; };
        const QORV_CD::Tick failed = QORV_CD::CdTick();
        QCOMPARE(failed.trackText, QStringLiteral("ﾄﾗｯｸ : "));
        QVERIFY(failed.end);
        QCOMPARE(failed.timeText, QStringLiteral("00:00"));
    }

    void fileCommands()
    {
        QORV_File::PlayFilePath = QORV_File::PlayPath(QStringLiteral("/out"), QByteArray("a b.mp3"));
        QCOMPARE(QORV_File::PlayFilePath, QByteArray("/out/a b.mp3"));
        QORV_File::Mp3Play();
        QCOMPARE(m_rec.commands, QList<QByteArray>({"open \"/out/a b.mp3\" type MPEGVideo Alias MP3Play", "play MP3Play"}));

        // A failed open sends no play.
        m_rec.commands.clear();
        m_rec.answer = [](const QByteArray &c, QByteArray &) -> uint32_t { return c.startsWith("open") ? 3 : 0; };
        QORV_File::Mp3Play();
        QCOMPARE(m_rec.commands.size(), 1);

        // The repeat: the mode query with its 30-character buffer; only a
        // mode other than "playing" restarts.
        for (const char *mode : {"playing", "stopped", ""}) {
            m_rec.commands.clear();
            m_rec.replySizes.clear();
            m_rec.answer = [mode](const QByteArray &c, QByteArray &reply) -> uint32_t {
                if (c == "status MP3Play mode")
                    reply = mode;
                return 0;
            };
            QORV_File::Mp3Repeat();
            QCOMPARE(m_rec.commands.first(), QByteArray("status MP3Play mode"));
            QCOMPARE(m_rec.replySizes.first(), QORV_File::kMp3ModeSize);
            if (QByteArray(mode) == "playing")
                QCOMPARE(m_rec.commands.size(), 1);
            else
                QCOMPARE(m_rec.commands.mid(1), QList<QByteArray>({"stop MP3Play", "play MP3Play from 0"}));
        }
        m_rec.commands.clear();
        QORV_File::Mp3Stop();
        QCOMPARE(m_rec.commands, QList<QByteArray>({"stop MP3Play", "close MP3Play"}));
    }

    void stopAll()
    {
        QTimer timer1, timer2;
        timer1.start(100000);
        timer2.start(100000);
        QORV_File::PlayFilePath = "/out/x.wav";
        QORV_B::WavPlaying = true;
        QORV_File::StopAllPlayback(timer1, timer2);
        QCOMPARE(m_rec.commands, QList<QByteArray>({"stop cdaudio", "close cdaudio", "stop MP3Play", "close MP3Play"}));
        QVERIFY(!timer1.isActive() && !timer2.isActive());
        QVERIFY(!QORV_B::WavPlaying);
        // Nothing active: nothing sent.
        m_rec.commands.clear();
        QORV_B::WavPlaying = true;
        QORV_File::PlayFilePath = "/out/x.mp3";
        QORV_File::StopAllPlayback(timer1, timer2);
        QVERIFY(m_rec.commands.isEmpty());
        QVERIFY(QORV_B::WavPlaying);
        QORV_B::WavPlaying = false;
    }
};

QTEST_GUILESS_MAIN(TestPlayLogic)
#include "tst_playlogic.moc"
