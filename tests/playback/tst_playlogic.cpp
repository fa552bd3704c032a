// Playback's decisions without sound: the command strings the interpreter
// takes and its reply texts, the remaining-time arithmetic of CD playback,
// the file kind, the exact command strings CD and file playback send (to a
// recorder), and the panels the playback controller shows.

#include "fakesound.h"
#include "media/mci.h"
#include "media/mciparse.h"
#include "media/mediaengine.h"
#include "playback/playbackcontroller.h"
#include "playback/qorv_cd.h"
#include "playback/qorv_file.h"

#include <QTest>

using media::MciCommand;
using playback::PlaybackController;

Q_DECLARE_METATYPE(std::optional<int>)

namespace {

struct Recorder : media::MediaCommands {
    QList<QByteArray> commands;
    QList<int> replySizes;
    QList<int> drives; // SetCdAudioDrive
    std::function<uint32_t(const QByteArray &, QByteArray &)> answer; // reply text and result

    uint32_t mciSendString(QByteArrayView command, char *reply, int replySize) override
    {
        commands << command.toByteArray();
        replySizes << replySize;
        QByteArray text;
        const uint32_t rc = answer ? answer(command.toByteArray(), text) : 0;
        media::CopyReply(rc == 0 ? text : QByteArray(), reply, replySize);
        return rc;
    }
    bool PlaySound(const char *soundName, uint32_t flags) override
    {
        commands << (soundName ? "PlaySound " + QByteArray(soundName) + " " + QByteArray::number(flags)
                               : "PlaySound null " + QByteArray::number(flags));
        return true;
    }
    uint32_t waveOutGetNumDevs() override { return 1; }
    void SetCdAudioDrive(int driveIndex) override { drives << driveIndex; }
};

// A CD device that plays one track of lengthFrames CD frames from the start
// of the track; each position query moves it on by stepFrames, as time
// passes between queries.
struct MovingCd {
    uint32_t lengthFrames = 0;
    uint32_t at = 0;
    uint32_t stepFrames = 0;
    uint32_t answer(const QByteArray &c, QByteArray &reply)
    {
        if (c == "status cdaudio mode")
            reply = "playing";
        else if (c == "status cdaudio position") {
            reply = media::FormatTmsf(1, at);
            at += stepFrames;
        } else if (c == "status cdaudio current track")
            reply = "1";
        else if (c == "status cdaudio length track 1")
            reply = media::FormatMsf(lengthFrames);
        return 0;
    }
};

// m:ss as seconds; -1 when the text is not one.
int shownSeconds(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    bool okM = false, okS = false;
    const int m = parts.value(0).toInt(&okM), s = parts.value(1).toInt(&okS);
    return parts.size() == 2 && okM && okS ? m * 60 + s : -1;
}

} // namespace

class TestPlayLogic : public QObject {
    Q_OBJECT

    Recorder m_rec;

private slots:
    void init() { m_rec = {}; }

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
        const auto c = media::ParseMci(text);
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
        QCOMPARE(media::FormatTmsf(3, 2 * 75 * 60 + 5 * 75 + 74), QByteArray("03:02:05:74"));
        QCOMPARE(media::FormatTmsf(1, 0), QByteArray("01:00:00:00"));
        QCOMPARE(media::FormatMsf(4 * 75 * 60 + 30 * 75 + 1), QByteArray("04:30:01"));
        char buf[8];
        memset(buf, 'x', sizeof buf);
        media::CopyReply("playing", buf, 5);
        QCOMPARE(QByteArray(buf), QByteArray("play"));
        media::CopyReply("playing", buf, 1);
        QCOMPARE(buf[0], '\0');
        media::CopyReply("abc", nullptr, 0); // no buffer: nothing written
        // The interpreter answers every failure with a code and an empty reply.
        testfiles::FakeSound sound;
        int opened = 0;
        media::MciInterpreter mci(sound, [&opened](int) {
            ++opened;
            return std::unique_ptr<media::CdAudioDrive>();
        });
        memset(buf, 'x', sizeof buf);
        QVERIFY(mci.Send("status nosuch mode", buf, sizeof buf) != 0);
        QCOMPARE(buf[0], '\0');
        QCOMPARE(mci.Send("open \"/no/such.mp3\" type MPEGVideo Alias m", nullptr, 0), uint32_t(media::kMciCannotOpen));
        QCOMPARE(mci.Send("play m", nullptr, 0), uint32_t(media::kMciUnknownDevice));
        QCOMPARE(mci.Send("open \"/x", nullptr, 0), uint32_t(media::kMciBadCommand));
        // No drive to open: no CD device.
        QCOMPARE(mci.Send("open cdaudio wait", nullptr, 0), uint32_t(media::kMciCannotOpen));
        QCOMPARE(opened, 1);
        QVERIFY(mci.Send("stop cdaudio", nullptr, 0) != 0);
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
        QTest::newRow("flac") << QByteArray("/out/x.flac") << int(K::Flac);
        QTest::newRow("FLAC") << QByteArray("/out/x.FLAC") << int(K::Flac);
        QTest::newRow("lac") << QByteArray("/out/x.lac") << int(K::Other);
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
        QORV_CD::CdPlay(m_rec, 3);
        QCOMPARE(m_rec.commands, QList<QByteArray>({"open cdaudio wait", "set cdaudio time format tmsf wait",
                                                    "play cdaudio from 3"}));
        QCOMPARE(m_rec.replySizes, QList<int>({0, 0, 0}));
        m_rec.commands.clear();
        QORV_CD::CdStop(m_rec);
        QCOMPARE(m_rec.commands, QList<QByteArray>({"stop cdaudio", "close cdaudio"}));

        // One tick: whether it plays, one position, the length of the
        // position's own track.
        m_rec.commands.clear();
        m_rec.replySizes.clear();
        m_rec.answer = [](const QByteArray &c, QByteArray &reply) -> uint32_t {
            if (c == "status cdaudio mode")
                reply = "playing";
            else if (c == "status cdaudio length track 2")
                reply = "04:30:10";
            else if (c == "status cdaudio position")
                reply = "02:01:45:20";
            else
                return 1;
            return 0;
        };
        const QORV_CD::Tick tick = QORV_CD::CdTick(m_rec);
        QCOMPARE(tick.trackText.value_or("none"), QStringLiteral("ﾄﾗｯｸ : 2"));
        QCOMPARE(tick.timeText, QStringLiteral("2:45"));
        QVERIFY(!tick.end);
        QCOMPARE(m_rec.commands, QList<QByteArray>({"status cdaudio mode", "status cdaudio position",
                                                    "status cdaudio length track 2"}));
        QCOMPARE(m_rec.replySizes, QList<int>(3, QORV_CD::kCdReplySize));

        // A device that does not play (a play that never started, a failed
        // read, the end of the disc) ends at once; the track label names the
        // track where the device stands, or none when it does not answer.
        for (const char *mode : {"stopped", "not ready", ""}) {
            m_rec.answer = [mode](const QByteArray &c, QByteArray &reply) -> uint32_t {
                reply = c == "status cdaudio mode" ? QByteArray(mode) : QByteArray("01:00:03:00");
                return *mode ? 0 : 2;
            };
            const QORV_CD::Tick ended = QORV_CD::CdTick(m_rec);
            QVERIFY(ended.end);
            QCOMPARE(ended.trackText.value_or("none"), *mode ? QStringLiteral("ﾄﾗｯｸ : 1") : QStringLiteral("ﾄﾗｯｸ : "));
            QCOMPARE(ended.timeText, QStringLiteral("00:00"));
        }
        // Playing, but the position query fails: no track number, the end.
        m_rec.answer = [](const QByteArray &c, QByteArray &reply) -> uint32_t {
            reply = "playing";
            return c == "status cdaudio mode" ? 0 : 4;
        };
        const QORV_CD::Tick failed = QORV_CD::CdTick(m_rec);
        QCOMPARE(failed.trackText.value_or("none"), QStringLiteral("ﾄﾗｯｸ : "));
        QVERIFY(failed.end);
        QCOMPARE(failed.timeText, QStringLiteral("00:00"));
    }

    // Time passes between the queries of a tick. Whatever the moment, the
    // remaining time shown is within a second of the truth: minutes and
    // seconds come from the same position.
    void remainingAcrossSecondBoundaries_data()
    {
        QTest::addColumn<uint32_t>("lengthFrames");
        QTest::addColumn<uint32_t>("positionFrames");
        QTest::addColumn<uint32_t>("step"); // frames between two queries
        constexpr uint32_t s = 75, m = 60 * 75;
        for (uint32_t step : {1u, 5u, 37u}) {
            const QByteArray by = " +" + QByteArray::number(step);
            QTest::newRow("4:30 at 2:30 - 1 frame" + by) << 4 * m + 30 * s << 2 * m + 30 * s - 1 << step;
            QTest::newRow("4:30 at 2:30" + by) << 4 * m + 30 * s << 2 * m + 30 * s << step;
            QTest::newRow("4:30 at 2:29 + 74 frames" + by) << 4 * m + 30 * s << 2 * m + 29 * s + 74 << step;
            QTest::newRow("3:00:74 at 1:59:74" + by) << 3 * m + 74 << 1 * m + 59 * s + 74 << step;
            QTest::newRow("4:30 at 2:30 + 74 frames" + by) << 4 * m + 30 * s << 2 * m + 30 * s + 74 << step;
            QTest::newRow("2:00 at 0:59:74" + by) << 2 * m << 59 * s + 74 << step;
            QTest::newRow("5:07:40 at 0:06:39" + by) << 5 * m + 7 * s + 40 << 6 * s + 39 << step;
        }
    }
    void remainingAcrossSecondBoundaries()
    {
        QFETCH(uint32_t, lengthFrames);
        QFETCH(uint32_t, positionFrames);
        QFETCH(uint32_t, step);
        MovingCd cd{lengthFrames, positionFrames, step};
        m_rec.answer = [&cd](const QByteArray &c, QByteArray &reply) { return cd.answer(c, reply); };
        const QORV_CD::Tick tick = QORV_CD::CdTick(m_rec);
        QVERIFY(!tick.end);
        const int shown = shownSeconds(tick.timeText);
        QVERIFY2(shown >= 0, qPrintable(tick.timeText));
        // The truth at any moment of the tick: from the first position to the last.
        const double latest = (double(lengthFrames) - positionFrames) / 75;
        const double earliest = (double(lengthFrames) - cd.at) / 75;
        QVERIFY2(shown <= latest + 1 && shown >= earliest - 1,
                 qPrintable(QStringLiteral("%1 shown, %2 to %3 true").arg(tick.timeText).arg(earliest).arg(latest)));
    }

    void fileCommands()
    {
        const QByteArray path = QORV_File::PlayPath(QStringLiteral("/out"), QByteArray("a b.mp3"));
        QCOMPARE(path, QByteArray("/out/a b.mp3"));
        QORV_File::Mp3Play(m_rec, path);
        QCOMPARE(m_rec.commands, QList<QByteArray>({"open \"/out/a b.mp3\" type MPEGVideo Alias MP3Play", "play MP3Play"}));

        // A failed open sends no play.
        m_rec.commands.clear();
        m_rec.answer = [](const QByteArray &c, QByteArray &) -> uint32_t { return c.startsWith("open") ? 3 : 0; };
        QORV_File::Mp3Play(m_rec, path);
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
            QORV_File::Mp3Repeat(m_rec);
            QCOMPARE(m_rec.commands.first(), QByteArray("status MP3Play mode"));
            QCOMPARE(m_rec.replySizes.first(), QORV_File::kMp3ModeSize);
            if (QByteArray(mode) == "playing")
                QCOMPARE(m_rec.commands.size(), 1);
            else
                QCOMPARE(m_rec.commands.mid(1), QList<QByteArray>({"stop MP3Play", "play MP3Play from 0"}));
        }
        m_rec.commands.clear();
        QORV_File::Mp3Stop(m_rec);
        QCOMPARE(m_rec.commands, QList<QByteArray>({"stop MP3Play", "close MP3Play"}));
        m_rec.commands.clear();
        QORV_File::WavPlay(m_rec, "/out/x.wav");
        QORV_File::WavStop(m_rec);
        QCOMPARE(m_rec.commands, QList<QByteArray>({"PlaySound /out/x.wav 9", "PlaySound null 0"}));
    }

    // A FLAC plays as a WAV: the wave player, looping; Stop silences it.
    void flacPlaysAsWav()
    {
        PlaybackController c(m_rec);
        c.FileClick(QStringLiteral("/out"), "Track 01.flac", QStringLiteral("Track 01.flac"));
        m_rec.commands.clear();
        c.PlayFile();
        QVERIFY(c.WavPlaying() && !c.Timer2().isActive());
        c.StopFile();
        QCOMPARE(m_rec.commands, QList<QByteArray>({"PlaySound /out/Track 01.flac 9", "PlaySound null 0"}));
        QVERIFY(!c.WavPlaying());
    }

    // What the panels show after each step, and what each step sends.
    void panels()
    {
        using State = PlaybackController::State;
        m_rec.answer = [](const QByteArray &c, QByteArray &reply) -> uint32_t {
            if (c == "status cdaudio mode")
                reply = "playing";
            else if (c == "status cdaudio position")
                reply = "03:00:10:00";
            else if (c == "status cdaudio length track 3")
                reply = "00:40:00";
            return 0;
        };
        PlaybackController c(m_rec);
        int shown = 0;
        connect(&c, &PlaybackController::Changed, this, [&shown] { ++shown; });
        const auto cdIs = [&c](const char *track, const char *time, bool play, bool stop) {
            return c.Cd().trackText == QString::fromUtf8(track) && c.Cd().timeText == QString::fromUtf8(time)
                && c.Cd().playEnabled == play && c.Cd().stopEnabled == stop;
        };
        const auto fileIs = [&c](bool play, bool stop) {
            return c.File().playEnabled == play && c.File().stopEnabled == stop;
        };
        QVERIFY(cdIs("ﾄﾗｯｸNo", "00:00", false, false));
        QVERIFY(fileIs(false, false));

        c.DriveChanged(1, 4);
        QCOMPARE(m_rec.drives, QList<int>{1});
        QVERIFY(cdIs("ﾄﾗｯｸNo", "00:00", false, false)); // no track chosen yet
        c.TrackClick(3);
        QCOMPARE(c.SelectedTrack(), int16_t(3));
        QVERIFY(cdIs("ﾄﾗｯｸNo : 3", "00:00", true, false));
        c.PlayCd();
        QVERIFY(c.Timer1().isActive());
        QCOMPARE(c.Timer1().interval(), 1000);
        QVERIFY(cdIs("ﾄﾗｯｸNo : 3", "00:00", false, true));
        c.CdTick();
        QVERIFY(cdIs("ﾄﾗｯｸ : 3", "0:30", false, true));
        QVERIFY(shown >= 4);

        // A file click ends CD playback: the CD panel shows what Stop shows.
        m_rec.commands.clear();
        c.FileClick(QStringLiteral("/out"), "loop.WAV", QStringLiteral("loop.WAV"));
        QCOMPARE(m_rec.commands, QList<QByteArray>({"stop cdaudio", "close cdaudio"}));
        QVERIFY(!c.Timer1().isActive());
        QCOMPARE(c.Cd().state, State::Idle);
        QVERIFY(cdIs("ﾄﾗｯｸ : 3", "00:00", true, false));
        QCOMPARE(c.PlayFilePath(), QByteArray("/out/loop.WAV"));
        QCOMPARE(c.File().fileText, QStringLiteral("loop.WAV"));
        QVERIFY(fileIs(true, false));

        // A WAV and the CD together; a track click ends both, and the file
        // panel shows what its Stop shows.
        m_rec.commands.clear();
        c.PlayFile();
        QVERIFY(c.WavPlaying());
        QVERIFY(fileIs(false, true));
        c.PlayCd();
        c.TrackClick(2);
        QCOMPARE(m_rec.commands.first(), QByteArray("PlaySound /out/loop.WAV 9"));
        QCOMPARE(m_rec.commands.mid(m_rec.commands.size() - 3),
                 QList<QByteArray>({"stop cdaudio", "close cdaudio", "PlaySound null 0"}));
        QVERIFY(!c.WavPlaying());
        QVERIFY(cdIs("ﾄﾗｯｸNo : 2", "00:00", true, false));
        QVERIFY(fileIs(true, false));

        // An MP3: Timer2 restarts it; a drive change leaves the file alone
        // and ends the CD; a disc without the chosen track disables Play.
        c.FileClick(QStringLiteral("/out"), "a.mp3", QStringLiteral("a.mp3"));
        c.PlayFile();
        QVERIFY(c.Timer2().isActive());
        c.PlayCd();
        m_rec.commands.clear();
        c.DriveChanged(0, 1);
        QCOMPARE(m_rec.drives, QList<int>({1, 0}));
        QCOMPARE(m_rec.commands, QList<QByteArray>({"stop cdaudio", "close cdaudio"}));
        QVERIFY(cdIs("ﾄﾗｯｸNo", "00:00", false, false));
        QVERIFY(c.Timer2().isActive());
        QVERIFY(fileIs(false, true));
        c.DriveChanged(1, 4);
        QVERIFY(cdIs("ﾄﾗｯｸNo : 2", "00:00", true, false));

        // Stop sends its commands also when nothing plays.
        c.StopAllPlayback();
        QVERIFY(!c.Timer2().isActive());
        QVERIFY(fileIs(true, false));
        m_rec.commands.clear();
        c.StopCd();
        c.StopFile();
        QCOMPARE(m_rec.commands, QList<QByteArray>({"stop cdaudio", "close cdaudio", "stop MP3Play", "close MP3Play"}));
        // Nothing plays: StopAllPlayback sends nothing.
        m_rec.commands.clear();
        c.StopAllPlayback();
        QVERIFY(m_rec.commands.isEmpty());
    }

    // The end rule: a tick with at most 2 seconds left stops and shows Stop's
    // panel; a device that stopped by itself ends at the first tick.
    void cdEnds_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QByteArray>("position");
        QTest::addColumn<QString>("trackAfter");
        QTest::newRow("3 s left goes on") << QByteArray("playing") << QByteArray("01:00:07:00") << "ﾄﾗｯｸ : 1";
        QTest::newRow("2 s left") << QByteArray("playing") << QByteArray("01:00:08:00") << "ﾄﾗｯｸ : 1";
        QTest::newRow("stopped by itself") << QByteArray("stopped") << QByteArray("01:00:03:00") << "ﾄﾗｯｸ : 1";
        QTest::newRow("no device") << QByteArray() << QByteArray() << "ﾄﾗｯｸ : ";
    }
    void cdEnds()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QByteArray, position);
        QFETCH(QString, trackAfter);
        m_rec.answer = [mode, position](const QByteArray &c, QByteArray &reply) -> uint32_t {
            if (mode.isEmpty())
                return 2;
            reply = c == "status cdaudio mode" ? mode : c == "status cdaudio position" ? position : "00:10:00";
            return 0;
        };
        PlaybackController c(m_rec);
        c.DriveChanged(0, 1);
        c.TrackClick(1);
        c.PlayCd();
        c.CdTick();
        const bool goesOn = QByteArray(QTest::currentDataTag()).endsWith("goes on");
        QCOMPARE(c.Timer1().isActive(), goesOn);
        QCOMPARE(c.Cd().trackText, trackAfter);
        QCOMPARE(c.Cd().timeText, goesOn ? QStringLiteral("0:03") : QStringLiteral("00:00"));
        QCOMPARE(c.Cd().playEnabled, !goesOn);
        QCOMPARE(c.Cd().stopEnabled, goesOn);
        QCOMPARE(m_rec.commands.mid(m_rec.commands.size() - 2) == QList<QByteArray>({"stop cdaudio", "close cdaudio"}),
                 !goesOn);
    }
};

QTEST_GUILESS_MAIN(TestPlayLogic)
#include "tst_playlogic.moc"
