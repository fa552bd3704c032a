// Real sound: the media engine's devices and its wave player play through
// the desktop's sound system into the PulseAudio null sink that scripts/test
// starts, and its monitor is recorded with parec and compared with what
// should have been heard. One test starts a server of its own, after the
// engine.

#include "monitor.h"
#include "mp3check.h"
#include "ourthreads.h"
#include "testfiles.h"
#include "bindings/modakrip32.h"
#include "media/mciparse.h"
#include "media/mediaengine.h"
#include "media/nosound.h"
#include "media/pulseoutput.h"
#include "playback/cdaudiodrive.h"
#include "platform/msgbox.h"
#include "playback/qorv_file.h"
#include "shell/moderrhandler.h"

#include <QElapsedTimer>
#include <QLibrary>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <optional>

using testfiles::Monitor;
using testfiles::ReadFile;
using testfiles::WriteFile;

namespace {

QString fixture(const QString &name) { return qEnvironmentVariable("QORV_FIXTURES") + QLatin1Char('/') + name; }

std::unique_ptr<media::SoundSystem> g_sound;
std::unique_ptr<media::MediaEngine> g_engine;

QByteArray mci(const QByteArray &command, uint32_t *rc = nullptr)
{
    char reply[128];
    const uint32_t r = g_engine->mciSendString(command, reply, sizeof reply);
    if (rc)
        *rc = r;
    return QByteArray(reply);
}

uint32_t send(const QByteArray &command) { return g_engine->mciSendString(command, nullptr, 0); }

bool playSound(const QString &path, uint32_t flags)
{
    return g_engine->PlaySound(QFile::encodeName(path).constData(), flags);
}

QByteArray bytesOf(const mp3check::Pcm &pcm)
{
    return QByteArray(reinterpret_cast<const char *>(pcm.data()), qsizetype(pcm.size() * 2));
}

// A sound server of the test's own, as scripts/pulse starts one (a null sink
// "nullsink"), listening in runtime; a child of the test, ended by Stop.
class OwnServer {
public:
    explicit OwnServer(const QString &runtime) : m_runtime(runtime) {}
    ~OwnServer() { Stop(); }

    QString Address() const { return "unix:" + m_runtime + "/pulse/native"; }

    bool Start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", m_runtime);
        env.remove("PULSE_SERVER");
        m_server.setProcessEnvironment(env);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.setStandardOutputFile(m_runtime + "/pulse.log", QIODevice::Append);
        m_server.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                      "--use-pid-file=no", "--log-target=stderr",
                                      "--load=module-null-sink sink_name=nullsink format=s16le rate=44100 "
                                      "channels=2 norewinds=1",
                                      "--load=module-native-protocol-unix"});
        return m_server.waitForStarted(5000);
    }

    void Stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(10000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

private:
    QString m_runtime;
    QProcess m_server;
};

} // namespace

class TestSound : public QObject {
    Q_OBJECT

    // Made in initTestCase: a listing of the functions never builds one to leave behind.
    std::optional<QTemporaryDir> m_dir;

private slots:
    void initTestCase()
    {
        m_dir.emplace();
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("no PulseAudio server (scripts/test starts one)");
        g_sound = media::NewPulseSoundSystem();
        g_engine = std::make_unique<media::MediaEngine>(*g_sound, &playback::OpenCdDrive);
        QVERIFY(g_engine->waveOutGetNumDevs() > 0);
        QVERIFY(modAKRip32::Bind(qEnvironmentVariable("QORV_LIB_DIR")));
        qunsetenv("QORV_DISC_IMAGES");
        if (modAKRip32::NumAdapters() > 0)
            QSKIP("this machine has a CD drive: drive 0 is not a disc image");
        QVERIFY(m_dir->isValid());
    }

    void cleanupTestCase()
    {
        g_engine.reset();
        g_sound.reset();
    }

    void cleanup()
    {
        if (g_engine)
            g_engine->CloseAll();
        // Closed devices leave none of their threads behind.
        QTRY_VERIFY2(ourthreads::Names().isEmpty(), qPrintable(ourthreads::Names().join(QLatin1Char(' '))));
    }

    // Track 2 of three.cue (60 sectors) and on to the end of the disc (track 3, 1 sector).
    void cdTrackBitExact()
    {
        qputenv("QORV_DISC_IMAGES", fixture("three.cue").toLocal8Bit());
        Monitor monitor;
        QVERIFY(monitor.start());
        QCOMPARE(send("open cdaudio wait"), 0u);
        QCOMPARE(send("set cdaudio time format tmsf wait"), 0u);
        QCOMPARE(mci("status cdaudio mode"), QByteArray("stopped"));
        QCOMPARE(mci("status cdaudio length track 2"), QByteArray("00:00:60"));
        QCOMPARE(mci("status cdaudio position"), QByteArray("01:00:00:00"));
        uint32_t rc = 0;
        mci("status cdaudio length track 4", &rc);
        QCOMPARE(rc, uint32_t(media::kMciBadTrack));
        QCOMPARE(send("play cdaudio from 4"), uint32_t(media::kMciBadTrack));

        QCOMPARE(send("play cdaudio from 2"), 0u);
        QCOMPARE(mci("status cdaudio mode"), QByteArray("playing"));
        QVERIFY(ourthreads::Names().contains(QStringLiteral("qorv-sound")));
        QCOMPARE(mci("status cdaudio current track"), QByteArray("2"));
        // The position is what has been heard, not what has been read ahead.
        const QByteArray early = mci("status cdaudio position");
        QVERIFY2(early.startsWith("02:00:00:") && early.mid(9).toInt() < 20, early);
        QTRY_COMPARE_WITH_TIMEOUT(mci("status cdaudio current track"), QByteArray("3"), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(mci("status cdaudio mode"), QByteArray("stopped"), 3000);
        QCOMPARE(mci("status cdaudio position"), QByteArray("03:00:00:01"));
        QVERIFY(monitor.recordFor(300));
        const QByteArray expected = ReadFile(fixture("three.bin")).mid(75 * 2352);
        QCOMPARE(expected.size(), 61 * 2352);
        QVERIFY2(testfiles::FindWhole(monitor.bytes(), expected) >= 0, "the monitor does not hold the track's samples");
        QCOMPARE(send("close cdaudio"), 0u);
        QCOMPARE(send("status cdaudio mode"), uint32_t(media::kMciUnknownDevice));
    }

    // A processor fault inside the library on the reading thread ends that
    // playback, as a failed read would; the program goes on.
    void faultWhileReading()
    {
        qputenv("QORV_DISC_IMAGES", fixture("three.cue").toLocal8Bit());
        QLibrary so(qEnvironmentVariable("QORV_LIB_DIR") + "/akrip32.so");
        QVERIFY(so.load());
        modAKRip32::CdLibrary t{};
        t.GetNumAdapters = reinterpret_cast<decltype(t.GetNumAdapters)>(so.resolve("GetNumAdapters"));
        t.GetCDList = reinterpret_cast<decltype(t.GetCDList)>(so.resolve("GetCDList"));
        t.GetCDHandle = reinterpret_cast<decltype(t.GetCDHandle)>(so.resolve("GetCDHandle"));
        t.ModifyCDParms = reinterpret_cast<decltype(t.ModifyCDParms)>(so.resolve("ModifyCDParms"));
        t.ReadTOC = reinterpret_cast<decltype(t.ReadTOC)>(so.resolve("ReadTOC"));
        t.CloseCDHandle = reinterpret_cast<decltype(t.CloseCDHandle)>(so.resolve("CloseCDHandle"));
        t.GetAspiLibError = reinterpret_cast<decltype(t.GetAspiLibError)>(so.resolve("GetAspiLibError"));
        t.ReadCDAudioLBA = [](uint8_t, CdReadBuffer *) -> uint32_t {
            volatile uint32_t *nowhere = nullptr;
            return *nowhere;
        };
        modErrHandler::Install();
        modAKRip32::InstallTable(t);
        QCOMPARE(send("open cdaudio wait"), 0u);
        QCOMPARE(send("play cdaudio from 1"), 0u);
        QTRY_COMPARE_WITH_TIMEOUT(mci("status cdaudio mode"), QByteArray("stopped"), 3000);
        QCOMPARE(send("close cdaudio"), 0u);
        modErrHandler::Remove();
        QVERIFY(modAKRip32::Bind(qEnvironmentVariable("QORV_LIB_DIR")));
    }

    // The wave player's two formats: a WAV, and a FLAC (made by the flac
    // tool from that WAV) that the program's own output may be.
    void loopsBitExact_data()
    {
        QTest::addColumn<bool>("flac");
        QTest::newRow("WAV") << false;
        QTest::newRow("FLAC") << true;
    }
    void loopsBitExact()
    {
        QFETCH(bool, flac);
        const QByteArray pcm = bytesOf(mp3check::makeTestSignal(11025, 7)); // 0.25 s
        QString path = m_dir->filePath("loop.wav");
        QVERIFY(WriteFile(path, testfiles::WavFile(pcm)));
        if (flac) {
            const QString wav = path;
            path = m_dir->filePath("loop.flac");
            QProcess tool;
            tool.setProcessChannelMode(QProcess::ForwardedChannels);
            tool.start("flac", {"-s", "-f", "-o", path, wav});
            QVERIFY(tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0);
        }
        Monitor monitor;
        QVERIFY(monitor.start());
        QVERIFY(playSound(path, media::SND_ASYNC | media::SND_LOOP));
        // A seam that loses or repeats samples spoils every one of them; a
        // busy machine may starve a stretch, so two whole loops in a row
        // anywhere will do.
        const QByteArray two = pcm + pcm;
        const bool seamless = monitor.recordUntil([&](const QByteArray &b) { return testfiles::FindWhole(b, two) >= 0; }, 10000);
        QVERIFY(g_engine->PlaySound(nullptr, 0));
        QVERIFY2(seamless, "the loop is not seamless");
    }

    void notAWavPlaysNothing()
    {
        const QString text = m_dir->filePath("text.wav");
        QVERIFY(WriteFile(text, "not a wave"));
        const QString aiff = m_dir->filePath("x.wav");
        QVERIFY(QFile::copy(fixture("one.bin"), aiff)); // raw PCM without a header
        for (const QString &path : {text, aiff, m_dir->filePath("missing.wav")})
            QVERIFY(!playSound(path, media::SND_ASYNC | media::SND_LOOP));
    }

    // QORV_File's MP3 play and its repeat on the timer, as the controller runs them.
    void mp3DecodedAndRepeated()
    {
        const mp3check::Pcm source = mp3check::makeTestSignal(26460, 3); // 0.6 s
        const mp3check::Reference ref = mp3check::encodeWithLameCli(source, 128, 2);
        QVERIFY2(ref.ok, qPrintable(ref.error));
        const mp3check::Decoded decoded = mp3check::decode(ref.mp3);
        QVERIFY(decoded.ok);
        const QByteArray pcm = bytesOf(decoded.pcm);
        const QString path = m_dir->filePath("a b.mp3");
        QVERIFY(WriteFile(path, ref.mp3));

        Monitor monitor;
        QVERIFY(monitor.start());
        QORV_File::Mp3Play(*g_engine, QFile::encodeName(path));
        QVERIFY(QORV_File::Mp3IsPlaying(*g_engine));
        QTimer timer2;
        timer2.setInterval(1000);
        connect(&timer2, &QTimer::timeout, this, [] { QORV_File::Mp3Repeat(*g_engine); });
        timer2.start();
        // Played whole, then again: recorded until both are in, for as long
        // as a busy machine may hold the start back.
        qsizetype first = -1, second = -1;
        monitor.recordUntil([&](const QByteArray &b) {
            first = testfiles::FindWhole(b, pcm);
            second = first < 0 ? -1 : testfiles::FindWhole(b, pcm, first + pcm.size());
            return second >= 0;
        }, 15000);
        timer2.stop();
        QORV_File::Mp3Stop(*g_engine);
        QVERIFY2(first >= 0, "the monitor does not hold libmpg123's samples");
        QVERIFY2(second >= 0, "not played again");
        const qsizetype gapMs = (second - first - pcm.size()) / 4 * 1000 / 44100;
        // Within a tick or so of the end; a busy machine may add a tick.
        QVERIFY2(gapMs <= 3200, qPrintable(QString::number(gapMs)));
    }

    void stopSilencesAtOnce()
    {
        const QByteArray pcm = bytesOf(mp3check::makeTestSignal(44100, 5));
        const QString path = m_dir->filePath("long.wav");
        QVERIFY(WriteFile(path, testfiles::WavFile(pcm)));
        Monitor monitor;
        QVERIFY(monitor.start());
        QVERIFY(playSound(path, media::SND_ASYNC | media::SND_LOOP));
        QVERIFY(monitor.recordUntil([](const QByteArray &b) { return testfiles::LastSound(b) >= 0; }, 5000));
        QVERIFY(monitor.recordFor(300));
        const qsizetype atStop = monitor.size();
        g_engine->PlaySound(nullptr, 0);
        QVERIFY(monitor.recordFor(400));
        const qsizetype after = testfiles::LastSound(monitor.bytes()) - atStop;
        QVERIFY2(after < testfiles::BytesOfMs(100), qPrintable(QString::number(after * 1000 / 4 / 44100) + " ms"));
    }

    // Started before the sound server: a play says once that there is no
    // sound and leaves no thread behind; the server comes and the same
    // engine plays on it; it goes while the CD plays, which stops, and the
    // next one that comes plays the same device's next play.
    void serverThatComesLater()
    {
        qputenv("QORV_DISC_IMAGES", fixture("three.cue").toLocal8Bit());
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        OwnServer server(runtime.path());
        const QByteArray sharedServer = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", server.Address().toLocal8Bit()); // the monitor's parec too
        const auto restore = qScopeGuard([&] { qputenv("PULSE_SERVER", sharedServer); });
        QStringList told;
        const platform::MsgHandler before = platform::SetMsgHandler([&](const platform::MsgRequest &r) {
            told << r.text;
            return platform::MsgAnswer::Ok;
        });
        const auto handler = qScopeGuard([&] { platform::SetMsgHandler(before); });
        media::ForgetNoSoundNotice();

        const QByteArray pcm = bytesOf(mp3check::makeTestSignal(11025, 9)); // 0.25 s
        const QByteArray wav = QFile::encodeName(m_dir->filePath("early.wav"));
        QVERIFY(WriteFile(QFile::decodeName(wav), testfiles::WavFile(pcm)));
        const std::unique_ptr<media::SoundSystem> sound = media::NewPulseSoundSystem();
        media::MediaEngine engine(*sound, &playback::OpenCdDrive);
        char mode[32] = {};
        const auto modeNow = [&] {
            engine.mciSendString("status cdaudio mode", mode, sizeof mode);
            return QByteArray(mode);
        };

        QCOMPARE(engine.waveOutGetNumDevs(), 0u);
        QVERIFY(!engine.PlaySound(wav.constData(), media::SND_ASYNC | media::SND_LOOP));
        QCOMPARE(engine.mciSendString("open cdaudio wait", nullptr, 0), uint32_t(media::kMciNoOutput));
        QVERIFY(!engine.PlaySound(wav.constData(), media::SND_ASYNC));
        QCOMPARE(told, QStringList{QStringLiteral("音声を出力できません")});
        QTRY_VERIFY2(ourthreads::Names().isEmpty(), qPrintable(ourthreads::Names().join(QLatin1Char(' '))));

        QVERIFY(server.Start());
        QTRY_VERIFY_WITH_TIMEOUT(engine.waveOutGetNumDevs() > 0, 10000);
        {
            Monitor monitor;
            QVERIFY(monitor.start());
            QVERIFY(engine.PlaySound(wav.constData(), media::SND_ASYNC | media::SND_LOOP));
            const QByteArray two = pcm + pcm;
            const bool heard = monitor.recordUntil([&](const QByteArray &b) { return testfiles::FindWhole(b, two) >= 0; }, 10000);
            QVERIFY(engine.PlaySound(nullptr, 0));
            QVERIFY2(heard, "the server that came later did not play the WAV");
        }

        QCOMPARE(engine.mciSendString("open cdaudio wait", nullptr, 0), 0u);
        QCOMPARE(engine.mciSendString("play cdaudio from 1", nullptr, 0), 0u);
        QCOMPARE(modeNow(), QByteArray("playing"));
        server.Stop();
        QTRY_COMPARE_WITH_TIMEOUT(modeNow(), QByteArray("stopped"), 5000);

        QVERIFY(server.Start());
        QTRY_VERIFY_WITH_TIMEOUT(engine.waveOutGetNumDevs() > 0, 10000);
        Monitor monitor;
        QVERIFY(monitor.start());
        QCOMPARE(engine.mciSendString("play cdaudio from 1", nullptr, 0), 0u);
        const QByteArray disc = ReadFile(fixture("three.bin"));
        const bool heard = monitor.recordUntil([&](const QByteArray &b) { return testfiles::FindWhole(b, disc) >= 0; }, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(modeNow(), QByteArray("stopped"), 10000);
        QVERIFY2(heard, "the device did not play on the server that came back");
        QCOMPARE(told.size(), 1);
        engine.CloseAll();
    }

    // A WAV of constant samples under a CD track: the monitor holds the track plus the constant.
    void cdAndWavTogether()
    {
        qputenv("QORV_DISC_IMAGES", fixture("three.cue").toLocal8Bit());
        constexpr int16_t left = 7, right = -3;
        QByteArray dc;
        for (int i = 0; i < 44100; ++i) {
            const int16_t frame[2] = {left, right};
            dc.append(reinterpret_cast<const char *>(frame), 4);
        }
        const QString path = m_dir->filePath("dc.wav");
        QVERIFY(WriteFile(path, testfiles::WavFile(dc)));
        Monitor monitor;
        QVERIFY(monitor.start());
        QVERIFY(playSound(path, media::SND_ASYNC | media::SND_LOOP));
        QCOMPARE(send("open cdaudio wait"), 0u);
        const QByteArray disc = ReadFile(fixture("three.bin"));
        const auto summed = [&](QByteArray less) {
            auto *s = reinterpret_cast<int16_t *>(less.data());
            for (qsizetype i = 0; i + 1 < less.size() / 2; i += 2) {
                s[i] = int16_t(s[i] - left);
                s[i + 1] = int16_t(s[i + 1] - right);
            }
            return testfiles::FindWhole(less, disc) >= 0;
        };
        // A mix that is wrong is wrong every time; a busy machine may starve
        // one play of the disc, so it gets a few.
        bool both = false;
        for (int play = 0; play < 4 && !both; ++play) {
            QCOMPARE(send("play cdaudio from 1"), 0u);
            QTRY_COMPARE_WITH_TIMEOUT(mci("status cdaudio mode"), QByteArray("stopped"), 10000);
            QVERIFY(monitor.recordFor(200));
            both = summed(monitor.bytes());
        }
        g_engine->PlaySound(nullptr, 0);
        QVERIFY2(both, "the monitor is not the sum of both");
    }
};

QTEST_GUILESS_MAIN(TestSound)
#include "tst_sound.moc"
