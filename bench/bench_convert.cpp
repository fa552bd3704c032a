// bench_convert: the convert command through the real main window and
// progress window, over a disc image written by mkdisc, against the lame
// program and the bare encoder (our lame_enc.so driven by a plain loop) on
// the same PCM (MP3), and a plain block copy (WAV); then the same MP3
// conversion from a simulated drive at 24x and 52x against the drive's read
// time and the bare encoding time. Prints the ratios, the processors the
// process may use and the peak memory; exit status 1 when a limit is exceeded.
//
//   bench_convert [MINUTES [SIMULATED_MINUTES [ROUNDS [mp3|wav|flac|encoder|wavdisc|four|drive|zoom]]]]
//   (defaults 74, 20, 3, all)
//
// Drive (drive, and last of all): the program again with the emulated drive
// (tools/fakedrive) preloaded at 24x, secure reads off: a disc of
// SIMULATED_MINUTES in 6 tracks and in 20, MP3 through a new window with
// all workers, the two discs in turns: the run's time against the drive's
// read time, and the time the drive stood idle between reads against the
// run's; the medians of the rounds count. With QORV_BENCH_GAPS set, each gap
// over 1 ms is listed: when, how long, the read after it, and the library's
// other calls since the read before it started.
//
// Closing zoom (zoom, under X only): 91 tracks of 10 s to WAV with all
// workers, the desktop's animations on against off, each side a process of
// its own, in turns; the median of the rounds' ratios counts.
//
// Four tracks (mp3 and four): the disc's first four tracks to MP3 with all
// workers against four lame processes at once (xargs -P4 on their PCM), in
// turns; the median of the rounds' ratios counts.
//
// WAV, whole disc (wav and wavdisc): the disc with all workers and with one,
// against cp of the tracks' PCM and one sync, in turns.
//
// Encoder thread (mp3 and encoder): the process pinned to one processor, one
// worker, the first track converted through the window against the bare
// library loop on the same PCM in memory on the user-interface thread: the
// processor time of the encoder thread against the loop's, per second of
// audio, five rounds in turn; the median of the rounds' ratios counts.
//
// MP3, whole disc: in each round the three sides convert the whole disc one
// after the other, in an order that turns from round to round; the median of
// the rounds' ratios counts. MP3 and WAV, one track at a time (one worker):
// the sides alternate track by track and the median of the per-track ratios
// counts. Sums of one round are noise on a shared machine; medians of
// interleaved ratios are not. Run it under taskset to choose the processors.
// The cost of the checksums of a run's log: one track at a time through
// the engine, with its checksums taken and without, alternating.
// FLAC (flac): ours at level 5 against the flac program at the same level
// over the same PCM, with its verify mode as ours has it on (-V) and, for
// reference, without: the whole disc with all workers, track after track
// for flac, and one track at a time with one worker, interleaved like MP3,
// beside our stream alone on the same PCM.

#include "benchfiles.h"
#include "mp3check.h"
#include "simdrive.h"
#include "threadcpu.h"

#include "engine/conversionrun.h"
#include "engine/flacstream.h"
#include "engine/runrecord.h"
#include "bindings/modakrip32.h"
#include "bindings/modlame.h"
#include "platform/msgbox.h"
#include "platform/programfolder.h"
#include "shell/qorv_b.h"
#include "ui/fonts.h"
#include "ui/lvbuttons_h.h"
#include "rip/ripsession.h"
#include "ui/mainwindow.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sched.h>
#include <sys/resource.h>

namespace {

constexpr double kMp3WallLimit = 1.0;          // one worker, against lame, per track
constexpr double kDiscLimit8 = 0.25;           // the whole disc on 8 processors, against lame
constexpr double kDiscLimit2 = 0.6;            // on 2 processors
constexpr double kWavLimit = 1.05;
constexpr double kFlacWallLimit = 1.1;  // one worker, against flac -5 -V, per track
constexpr double kFlacDiscLimit8 = 0.25; // the whole disc on 8 processors, against flac -5 -V
constexpr double kSimulatedLimit = 1.1; // at 24x, against max(read, encode)
constexpr double kEncoderCpuLimit = 1.05;   // the encoder thread against the bare loop
constexpr double kDriveLimit6 = 1.05;       // the drive's disc in 6 tracks, against its read time
constexpr double kDriveLimit20 = 1.1;       // in 20 tracks
constexpr double kDriveIdleLimit = 0.01;    // idle between reads, of the run
constexpr double kWavDiscLimitAll = 1.3;    // against cp and one sync
constexpr double kWavDiscLimitOne = 1.6;
constexpr double kFourLimit = 1.1;          // four tracks, all workers, against xargs -P4 lame
constexpr double kDriveSpeed = 24;
constexpr int kZoomTracks = 91;
constexpr int kZoomTrackSectors = 750; // 10 s
constexpr double kZoomLimit = 1.5;     // animations on, against off
constexpr int kEncoderRounds = 5;
constexpr double kChecksumLimit = 1.02;  // a track with its checksums, against without
constexpr long kMemoryLimitKb = 150 * 1024;
constexpr uint32_t kBitrateKbps = 160;
constexpr int32_t kPresetNormal = 0;

// The flac program at level 5 on a track's raw PCM, verifying (-V) or not.
QStringList flacArguments(const QString &raw, const QString &out, bool verify)
{
    QStringList a{QStringLiteral("-5"), QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--force-raw-format"),
                  QStringLiteral("--endian=little"), QStringLiteral("--sign=signed"), QStringLiteral("--channels=2"),
                  QStringLiteral("--bps=16"), QStringLiteral("--sample-rate=44100"), QStringLiteral("-o"), out, raw};
    if (verify)
        a.prepend(QStringLiteral("-V"));
    return a;
}

// libFLAC alone through our stream at level 5, block by block from the track's raw file.
double bareFlacSeconds(const QString &raw)
{
    QFile in(raw);
    if (!in.open(QIODevice::ReadOnly))
        return -1;
    QElapsedTimer t;
    t.start();
    engine::FlacStream stream;
    std::vector<uint8_t> out;
    std::vector<engine::FilePatch> patches;
    if (!stream.Open({}, uint64_t(in.size() / 4), out))
        return -1;
    for (;;) {
        const QByteArray block = in.read(qint64{benchfiles::kBlockBytes});
        if (block.isEmpty())
            break;
        out.clear();
        stream.Encode(reinterpret_cast<const uint8_t *>(block.constData()), size_t(block.size()), out);
    }
    stream.Finish(out, patches);
    return benchfiles::Seconds(t);
}

// The lame program as a user would run it on the same PCM with the same
// settings (its own default ReplayGain analysis included).
QStringList lameArguments(const QString &raw, const QString &mp3)
{
    return {QStringLiteral("--quiet"), QStringLiteral("-r"), QStringLiteral("-s"), QStringLiteral("44.1"),
            QStringLiteral("--bitwidth"), QStringLiteral("16"), QStringLiteral("--signed"),
            QStringLiteral("--little-endian"), QStringLiteral("-b"), QString::number(kBitrateKbps),
            QStringLiteral("--cbr"), QStringLiteral("-q"), QString::number(mp3check::lameQualityOfPreset(kPresetNormal)),
            QStringLiteral("-p"), raw, mp3};
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// The whole disc through the window: every track selected, one press.
void convertDisc(QORV_M &w, int16_t mode)
{
    w.Rip().SetOutputMode(mode);
    for (int k = 0; k < w.TrackList->count(); ++k)
        w.TrackList->item(k)->setSelected(true);
    QTest::mousePress(w.Cmd_Convert, Qt::LeftButton);
}

// One track through the window, as a user converts it: select it alone and press the button.
void convertTrack(QORV_M &w, int track, int16_t mode)
{
    w.Rip().SetOutputMode(mode);
    w.TrackList->clearSelection();
    w.TrackList->item(track)->setSelected(true);
    QTest::mousePress(w.Cmd_Convert, Qt::LeftButton);
}

// The encoder alone on the track's PCM, block by block from its raw file.
class QuietView : public engine::ProgressView {
public:
    void Show() override {}
    void ChangeProgress(const QString &, float, float) override {}
    void Unload() override {}
};

// Track `track` of the open drive through the engine into path, with a
// run record's checksum observers or without.
void engineTrack(const modAKRip32::DriveSession &drive, int track, engine::OutputFormat format, const QString &path,
                 bool checksums)
{
    const engine::TrackPlan plan{track, path, format};
    engine::RunRecord record(drive, QString(), QDateTime::currentDateTime());
    engine::ConversionRun run(drive, modLAME::MakeEncoderConfig(kBitrateKbps, kPresetNormal), {plan}, 1);
    if (checksums)
        run.SetObserverFactory(record.Observers());
    QuietView view;
    record.TrackEnded(plan, run.Convert(plan, view));
}

double bareEncodeSeconds(const QString &raw)
{
    QFile in(raw);
    if (!in.open(QIODevice::ReadOnly))
        return -1;
    const modLAME::EncoderLibrary &lame = modLAME::Library();
    const EncoderConfig config = modLAME::MakeEncoderConfig(kBitrateKbps, kPresetNormal);
    QElapsedTimer t;
    t.start();
    uint32_t samples = 0, outBytes = 0;
    BeStream stream = 0;
    if (lame.beInitStream(&config, &samples, &outBytes, &stream) != 0)
        return -1;
    std::vector<uint8_t> out(outBytes);
    for (;;) {
        const QByteArray block = in.read(qint64{benchfiles::kBlockBytes});
        if (block.isEmpty())
            break;
        for (qsizetype at = 0; at + 2352 <= block.size(); at += 2352) {
            uint32_t n = 0;
            lame.beEncodeChunk(stream, 1176, reinterpret_cast<const int16_t *>(block.constData() + at), out.data(), &n);
        }
    }
    uint32_t n = 0;
    lame.beDeinitStream(stream, out.data(), &n);
    lame.beCloseStream(stream);
    return benchfiles::Seconds(t);
}

// The bare loop on PCM in memory: the calling thread's processor seconds.
double bareEncodeCpu(const QByteArray &pcm)
{
    const modLAME::EncoderLibrary &lame = modLAME::Library();
    const EncoderConfig config = modLAME::MakeEncoderConfig(kBitrateKbps, kPresetNormal);
    uint32_t samples = 0, outBytes = 0;
    BeStream stream = 0;
    if (lame.beInitStream(&config, &samples, &outBytes, &stream) != 0)
        return -1;
    std::vector<uint8_t> out(outBytes);
    const double start = threadcpu::ThisThread();
    for (qsizetype at = 0; at + 2352 <= pcm.size(); at += 2352) {
        uint32_t n = 0;
        lame.beEncodeChunk(stream, 1176, reinterpret_cast<const int16_t *>(pcm.constData() + at), out.data(), &n);
    }
    uint32_t n = 0;
    lame.beDeinitStream(stream, out.data(), &n);
    const double seconds = threadcpu::ThisThread() - start;
    lame.beCloseStream(stream);
    return seconds;
}

void removeFiles(const QString &folder)
{
    for (const QString &f : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(QDir(folder).filePath(f));
}

// One conversion of the whole disc to WAV through a new window, all workers,
// in a process of its own (the desktop's animation setting is read once per
// process): prints its seconds.
int zoomChild(const QString &cue, const QString &out)
{
    const QString libs = QStringLiteral(QORV_BENCH_LIBS);
    platform::SetProgramFolder(QFileInfo(out).path());
    ui::InstallFonts();
    platform::SetMsgHandler([](const platform::MsgRequest &) { return platform::MsgAnswer::Yes; });
    if (!modAKRip32::Bind(libs))
        return 2;
    modLAME::SetLibraryFolder(libs);
    qputenv("QORV_DISC_IMAGES", QFile::encodeName(cue));
    removeFiles(out);
    QORV_B::Settings settings;
    settings.outputFolder = out;
    settings.outputMode = 1;
    QORV_M w(settings);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w) || w.TrackList->count() == 0)
        return 2;
    const double seconds = benchfiles::Timed([&] { convertDisc(w, 1); });
    std::printf("%.3f\n", seconds);
    return 0;
}

// Many short tracks to WAV under X, the desktop's animations on against off,
// each side a process of its own, in turns.
int zoomSide(int rounds)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::printf("closing zoom: needs an X display (DISPLAY), skipped\n");
        return 0;
    }
    QTemporaryDir dir(QDir(QStringLiteral(QORV_BENCH_BUILD_DIR)).filePath(QStringLiteral("bench-XXXXXX")));
    const QString disc = dir.filePath(QStringLiteral("disc"));
    QStringList lengths;
    for (int k = 0; k < kZoomTracks; ++k)
        lengths << QString::number(kZoomTrackSectors);
    if (!dir.isValid() || QProcess::execute(QStringLiteral(QORV_MKDISC), QStringList{disc} + lengths) != 0)
        return 2;
    const QString out = dir.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    const QString offConfig = dir.filePath(QStringLiteral("config-off"));
    const QString onConfig = dir.filePath(QStringLiteral("config-on"));
    QDir().mkpath(offConfig);
    QDir().mkpath(onConfig);
    QFile kde(QDir(offConfig).filePath(QStringLiteral("kdeglobals")));
    if (!kde.open(QIODevice::WriteOnly) || kde.write("[KDE]\nAnimationDurationFactor=0\n") < 0)
        return 2;
    kde.close();
    const auto side = [&](bool animations) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), animations ? onConfig : offConfig);
        env.remove(QStringLiteral("QORV_WORKERS"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("zoomchild"),
                     disc + QStringLiteral(".cue"), out});
        if (!child.waitForFinished(600000) || child.exitCode() != 0)
            return -1.0;
        const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
        return lines.last().toDouble();
    };
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double on = 0, off = 0;
        for (int k = 0; k < 2; ++k) {
            if ((k + round) % 2 == 0)
                on = side(true);
            else
                off = side(false);
        }
        if (on <= 0 || off <= 0) {
            std::fprintf(stderr, "the zoom side's child failed\n");
            return 2;
        }
        ratios.push_back(on / off);
        std::printf("round %d, %d tracks of %d sectors to WAV: animations on %.2f s, off %.2f s: %.3f x\n", round + 1,
                    kZoomTracks, kZoomTrackSectors, on, off, on / off);
        std::fflush(stdout);
    }
    const double m = median(ratios);
    std::printf("closing zoom: median %.3f x the time with animations off (limit %.2f)\n", m, kZoomLimit);
    return m <= kZoomLimit ? 0 : 1;
}

// The emulated drive's side, in a process that has it preloaded.
int driveSide(int minutes, int rounds)
{
    const QString libs = QStringLiteral(QORV_BENCH_LIBS);
    QTemporaryDir dir(QDir(QStringLiteral(QORV_BENCH_BUILD_DIR)).filePath(QStringLiteral("bench-XXXXXX")));
    platform::SetProgramFolder(dir.path());
    ui::InstallFonts();
    QStringList unexpected;
    platform::SetMsgHandler([&unexpected](const platform::MsgRequest &r) {
        if (r.buttons != platform::MsgButtons::Ok)
            return platform::MsgAnswer::Yes;
        unexpected << r.text;
        return platform::MsgAnswer::Ok;
    });
    if (!modAKRip32::Bind(libs)) {
        std::fprintf(stderr, "akrip32.so not bound\n");
        return 2;
    }
    modLAME::SetLibraryFolder(libs);
    qunsetenv("QORV_DISC_IMAGES");
    qunsetenv("QORV_WORKERS");
    qputenv("QORV_SECURE_READS", "0");
    qputenv("FAKEDRIVE_SPEED", QByteArray::number(kDriveSpeed));

    const int sectors = minutes * 60 * 75;
    const int layouts[2] = {6, 20};
    QString cues[2];
    for (int l = 0; l < 2; ++l) {
        QStringList lengths;
        for (int k = 0; k < layouts[l]; ++k)
            lengths << QString::number(sectors / layouts[l] + (k < sectors % layouts[l] ? 1 : 0));
        const QString disc = dir.filePath(QStringLiteral("disc%1").arg(layouts[l]));
        if (!dir.isValid() || QProcess::execute(QStringLiteral(QORV_MKDISC), QStringList{disc} + lengths) != 0) {
            std::fprintf(stderr, "mkdisc failed\n");
            return 2;
        }
        cues[l] = disc + QStringLiteral(".cue");
    }
    const QString out = dir.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    const double readSeconds = sectors / (75.0 * kDriveSpeed);
    std::printf("emulated drive at %.0fx, secure reads off, MP3, %d workers: %d min (drive's read time %.2f s) in 6 and in 20 tracks\n",
                kDriveSpeed, engine::ConversionRun::DefaultWorkers(), minutes, readSeconds);
    std::fflush(stdout);
    const QString readerFile = QDir(libs).filePath(QString::fromLatin1(modAKRip32::kLibraryFile));
    std::vector<double> ratio[2], idle[2];
    for (int round = 0; round < rounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            const int l = (side + round) % 2;
            qputenv("FAKEDRIVE_IMAGE", QFile::encodeName(cues[l]));
            removeFiles(out);
            QORV_B::Settings settings;
            settings.outputFolder = out;
            settings.outputMode = 0;
            auto w = std::make_unique<QORV_M>(settings);
            w->show();
            if (w->TrackList->count() != layouts[l]) {
                std::fprintf(stderr, "the drive lists %d tracks, the disc has %d\n", int(w->TrackList->count()), layouts[l]);
                return 2;
            }
            if (!simdrive::Watch(readerFile)) {
                std::fprintf(stderr, "%s: no CD reader functions\n", qPrintable(readerFile));
                return 2;
            }
            const double wall = benchfiles::Timed([&] { convertDisc(*w, 0); });
            const simdrive::DriveTimes t = simdrive::Watched();
            ratio[l].push_back(wall / readSeconds);
            idle[l].push_back(t.idle / wall);
            std::printf("round %d, %2d tracks: %.2f s, %.3f x the read time; drive idle %.3f s (%.2f %%) in %ld gaps, longest %.0f ms\n",
                        round + 1, layouts[l], wall, wall / readSeconds, t.idle, 100 * t.idle / wall, t.gaps,
                        1000 * t.longest);
            if (qEnvironmentVariableIsSet("QORV_BENCH_GAPS"))
                for (const simdrive::Gap &g : t.log)
                    std::printf("  gap at %7.3f s: %6.2f ms before sector %6u (%s) %s\n", g.at, 1000 * g.seconds, g.sector,
                                g.thread, g.calls);
            std::fflush(stdout);
        }
    }
    bool ok = unexpected.isEmpty();
    for (int l = 0; l < 2; ++l) {
        const double limit = l == 0 ? kDriveLimit6 : kDriveLimit20;
        const double m = median(ratio[l]), i = median(idle[l]);
        std::printf("emulated drive, %d tracks: median %.3f x the drive's read time (limit %.2f), drive idle %.2f %% of the run (limit %.0f %%)\n",
                    layouts[l], m, limit, 100 * i, 100 * kDriveIdleLimit);
        ok = ok && m <= limit && i < kDriveIdleLimit;
    }
    for (const QString &m : unexpected)
        std::printf("unexpected message: %s\n", qPrintable(m));
    std::printf("%s\n", ok ? "within limits" : "LIMIT EXCEEDED");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int simulatedMinutes = argc > 2 ? std::max(0, std::atoi(argv[2])) : 20;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const QString only = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
    if (only == QLatin1String("drive")) {
        const QByteArray drive = QORV_FAKEDRIVE;
        if (!qgetenv("LD_PRELOAD").contains(drive)) {
            qputenv("LD_PRELOAD", drive);
            execv("/proc/self/exe", argv);
            std::perror("bench_convert: exec");
            return 2;
        }
        QApplication app(argc, argv);
        return driveSide(std::max(1, simulatedMinutes), rounds);
    }
    QApplication app(argc, argv);
    if (only == QLatin1String("zoomchild") && argc > 6)
        return zoomChild(QString::fromLocal8Bit(argv[5]), QString::fromLocal8Bit(argv[6]));
    if (only == QLatin1String("zoom"))
        return zoomSide(rounds);
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 74;
    const bool onlyEncoder = only == QLatin1String("encoder");
    const bool onlyFlac = only == QLatin1String("flac");
    const bool onlyWavDisc = only == QLatin1String("wavdisc");
    const bool onlyFour = only == QLatin1String("four");
    const bool doMp3 = only != QLatin1String("wav") && !onlyEncoder && !onlyFlac && !onlyWavDisc && !onlyFour;
    const bool doWav = only != QLatin1String("mp3") && !onlyEncoder && !onlyFlac && !onlyWavDisc && !onlyFour;
    const bool doEncoder = only != QLatin1String("wav") && !onlyFlac && !onlyWavDisc && !onlyFour;
    const bool doFlac = only.isEmpty() || onlyFlac;
    const bool doWavDisc = only.isEmpty() || only == QLatin1String("wav") || onlyWavDisc;
    const bool doFour = only.isEmpty() || only == QLatin1String("mp3") || onlyFour;

    const QStringList lengths = benchfiles::TrackLengths(minutes);
    const int trackCount = int(lengths.size());
    QTemporaryDir dir(QDir(QStringLiteral(QORV_BENCH_BUILD_DIR)).filePath(QStringLiteral("bench-XXXXXX")));
    const QString disc = dir.filePath(QStringLiteral("disc"));
    if (!dir.isValid() || QProcess::execute(QStringLiteral(QORV_MKDISC), QStringList{disc} + lengths) != 0) {
        std::fprintf(stderr, "mkdisc failed\n");
        return 2;
    }
    const QString lame = QStandardPaths::findExecutable(QStringLiteral("lame"));
    const QString flac = QStandardPaths::findExecutable(QStringLiteral("flac"));
    if (lame.isEmpty() || flac.isEmpty()) {
        std::fprintf(stderr, "lame or flac not installed\n");
        return 2;
    }

    platform::SetProgramFolder(dir.path());
    ui::InstallFonts();
    QStringList unexpected;
    platform::SetMsgHandler([&unexpected](const platform::MsgRequest &r) {
        if (r.buttons != platform::MsgButtons::Ok)
            return platform::MsgAnswer::Yes; // overwrite the side's file of the round before
        unexpected << r.text;
        return platform::MsgAnswer::Ok;
    });
    qputenv("QORV_DISC_IMAGES", QFile::encodeName(disc + QStringLiteral(".cue")));
    const QString libs = QStringLiteral(QORV_BENCH_LIBS);
    if (!modAKRip32::Bind(libs)) {
        std::fprintf(stderr, "akrip32.so not bound\n");
        return 2;
    }
    modLAME::SetLibraryFolder(libs);
    const QString outFolder = dir.filePath(QStringLiteral("out"));
    QDir().mkdir(outFolder);
    QORV_B::Settings settings;
    settings.outputFolder = outFolder;
    QORV_M w(settings);
    w.show();
    if (w.TrackList->count() != trackCount) {
        std::fprintf(stderr, "the window lists %d tracks, the image has %d\n", int(w.TrackList->count()), trackCount);
        return 2;
    }

    // Each track's PCM as a raw file of its own, for the lame program, the copy and the bare encoder.
    std::vector<QString> raws;
    for (const benchfiles::TrackRaw &t : benchfiles::SplitTracks(w.Rip().Drive().toc, disc + QStringLiteral(".bin"), trackCount, QDir(dir.path())))
        raws.push_back(t.raw);
    if (raws.size() != size_t(trackCount))
        return 2;
    std::printf("disc: %d min in %d tracks, through the main window (%s)\n", minutes, trackCount,
                qPrintable(QGuiApplication::platformName()));
    std::fflush(stdout);

    const int cpus = processors();
    const int workers = engine::ConversionRun::DefaultWorkers();
    std::printf("processors this process may use: %d, workers: %d\n", cpus, workers);
    bool ok = true;
    const auto runLame = [&](size_t k) {
        ok = QProcess::execute(lame, lameArguments(raws[k], dir.filePath(QStringLiteral("lame.mp3")))) == 0 && ok;
    };

    if (doFour) {
        // The first four tracks with all workers against four lame processes
        // at once (xargs -P4), the order turning from round to round.
        const int four = std::min(trackCount, 4);
        QString list;
        for (int k = 0; k < four; ++k)
            list += raws[size_t(k)] + QLatin1Char('\n');
        const auto fourLames = [&] {
            QProcess xargs;
            xargs.start(QStringLiteral("xargs"), QStringList{QStringLiteral("-P4"), QStringLiteral("-I{}"), lame}
                                                     + lameArguments(QStringLiteral("{}"), QStringLiteral("{}.mp3")));
            xargs.write(list.toLocal8Bit());
            xargs.closeWriteChannel();
            ok = xargs.waitForFinished(600000) && xargs.exitCode() == 0 && ok;
        };
        const auto fourOurs = [&] {
            w.Rip().SetOutputMode(0);
            w.TrackList->clearSelection();
            for (int k = 0; k < four; ++k)
                w.TrackList->item(k)->setSelected(true);
            QTest::mousePress(w.Cmd_Convert, Qt::LeftButton);
        };
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round) {
            double ours = 0, theirs = 0;
            for (int side = 0; side < 2; ++side) {
                if ((side + round) % 2 == 0)
                    ours = benchfiles::Timed(fourOurs);
                else
                    theirs = benchfiles::Timed(fourLames);
            }
            ratios.push_back(ours / theirs);
            std::printf("round %d, %d tracks with all workers: ours %.2f s, xargs -P4 lame %.2f s: %.3f x\n", round + 1,
                        four, ours, theirs, ours / theirs);
            std::fflush(stdout);
        }
        for (int k = 0; k < four; ++k)
            QFile::remove(raws[size_t(k)] + QStringLiteral(".mp3"));
        const double m = median(ratios);
        std::printf("MP3, %d tracks with %d workers: median %.3f x xargs -P4 lame (limit %.2f)\n", four, workers, m,
                    kFourLimit);
        std::fflush(stdout);
        ok = ok && m <= kFourLimit;
    }

    if (doWavDisc) {
        // The whole disc to WAV, all workers and one, against cp and one sync.
        const QString copies = dir.filePath(QStringLiteral("copies"));
        QDir().mkpath(copies);
        std::vector<double> all, one;
        for (int round = 0; round < rounds; ++round) {
            double ours[2] = {0, 0}, copy = 0;
            for (int side = 0; side < 3; ++side) {
                removeFiles(outFolder);
                removeFiles(copies);
                ::sync();
                switch ((side + round) % 3) {
                case 0:
                case 1: {
                    const int k = (side + round) % 3;
                    if (k == 1)
                        qputenv("QORV_WORKERS", "1");
                    ours[k] = benchfiles::Timed([&] { convertDisc(w, 1); });
                    qunsetenv("QORV_WORKERS");
                    break;
                }
                default:
                    copy = benchfiles::Timed([&] {
                        QStringList args;
                        for (const QString &raw : raws)
                            args << raw;
                        ok = QProcess::execute(QStringLiteral("cp"), args << copies) == 0 && ok;
                        ::sync();
                    });
                }
            }
            all.push_back(ours[0] / copy);
            one.push_back(ours[1] / copy);
            std::printf("round %d, WAV whole disc: all workers %.2f s, one worker %.2f s, cp + sync %.2f s: %.3f x, %.3f x\n",
                        round + 1, ours[0], ours[1], copy, ours[0] / copy, ours[1] / copy);
            std::fflush(stdout);
        }
        removeFiles(outFolder);
        removeFiles(copies);
        const double ma = median(all), mo = median(one);
        std::printf("WAV whole disc: all workers median %.3f x cp + sync (limit %.2f), one worker %.3f x (limit %.2f)\n", ma,
                    kWavDiscLimitAll, mo, kWavDiscLimitOne);
        std::fflush(stdout);
        ok = ok && ma <= kWavDiscLimitAll && mo <= kWavDiscLimitOne;
    }

    if (doEncoder) {
        // The encoder thread against the bare loop, one processor for the whole process.
        cpu_set_t saved, one;
        sched_getaffinity(0, sizeof saved, &saved);
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            sched_setaffinity(task.toInt(), sizeof one, &one);
        qputenv("QORV_WORKERS", "1");
        QFile rawFile(raws[0]);
        const QByteArray pcm = rawFile.open(QIODevice::ReadOnly) ? rawFile.readAll() : QByteArray();
        const double audioSeconds = double(pcm.size()) / 176400;
        threadcpu::Sampler sampler("qorv-encode");
        std::vector<double> ratios;
        for (int round = 0; round < kEncoderRounds; ++round) {
            double ours = 0, bare = 0;
            for (int side = 0; side < 2; ++side) {
                if ((side + round) % 2 == 0) {
                    sampler.Reset();
                    convertTrack(w, 0, 0);
                    ours = sampler.Seconds();
                } else {
                    bare = bareEncodeCpu(pcm);
                }
            }
            ratios.push_back(ours / bare);
            std::printf("round %d, encoder thread: %.3f s of processor per minute of audio, bare loop %.3f s: %.3f x\n",
                        round + 1, ours / audioSeconds * 60, bare / audioSeconds * 60, ours / bare);
            std::fflush(stdout);
        }
        qunsetenv("QORV_WORKERS");
        for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            sched_setaffinity(task.toInt(), sizeof saved, &saved);
        const double m = median(ratios);
        std::printf("encoder thread's processor time, one worker on one processor: median %.3f x the bare loop (limit %.2f)\n",
                    m, kEncoderCpuLimit);
        std::fflush(stdout);
        ok = ok && m <= kEncoderCpuLimit && !pcm.isEmpty();
    }

    if (doMp3 && workers > 1) {
        // The whole disc: our run against the lame program and the bare encoder, track after track.
        std::vector<double> vsLame, vsBare;
        for (int round = 0; round < rounds; ++round) {
            double ours = 0, theirs = 0, bare = 0;
            for (int side = 0; side < 3; ++side) {
                switch ((side + round) % 3) {
                case 0:
                    ours = benchfiles::Timed([&] { convertDisc(w, 0); });
                    break;
                case 1:
                    theirs = 0;
                    for (size_t k = 0; k < size_t(trackCount); ++k)
                        theirs += benchfiles::Timed([&] { runLame(k); });
                    break;
                default:
                    bare = 0;
                    for (size_t k = 0; k < size_t(trackCount); ++k)
                        bare += bareEncodeSeconds(raws[k]);
                }
            }
            vsLame.push_back(ours / theirs);
            vsBare.push_back(ours / bare);
            std::printf("round %d, whole disc: ours %.2f s, lame %.2f s, bare encoder %.2f s: %.3f x lame, %.3f x bare\n",
                        round + 1, ours, theirs, bare, ours / theirs, ours / bare);
            std::fflush(stdout);
        }
        const double limit = cpus >= 8 ? kDiscLimit8 : cpus == 2 ? kDiscLimit2 : kMp3WallLimit;
        const double m = median(vsLame);
        std::printf("MP3 %u kbit/s Normal, whole disc on %d processors: median %.3f x lame (limit %.2f), %.3f x the bare encoder\n",
                    kBitrateKbps, cpus, m, limit, median(vsBare));
        std::fflush(stdout);
        ok = ok && m <= limit;
    }

    // One track at a time, the sides alternating track by track.
    qputenv("QORV_WORKERS", "1");
    std::vector<double> mp3VsLame, mp3VsBare, wavVsCopy;
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < size_t(trackCount); ++k) {
            if (doMp3) {
                const double ours = benchfiles::Timed([&] { convertTrack(w, int(k), 0); });
                const double theirs = benchfiles::Timed([&] { runLame(k); });
                const double bare = bareEncodeSeconds(raws[k]);
                mp3VsLame.push_back(ours / theirs);
                mp3VsBare.push_back(ours / bare);
            }
            if (doWav) {
                const double ours = benchfiles::Timed([&] { convertTrack(w, int(k), 1); });
                const double copy = benchfiles::Timed([&] {
                    ok = benchfiles::PlainCopy(raws[k], dir.filePath(QStringLiteral("copy.wav"))) && ok;
                });
                wavVsCopy.push_back(ours / copy);
            }
        }
    }
    qunsetenv("QORV_WORKERS");
    const double mp3Wall = median(mp3VsLame), wavWall = median(wavVsCopy);
    if (doMp3)
        std::printf("MP3 %u kbit/s Normal, one worker, per track (lame -b 160 --cbr -q 5 -p): median %.3f x lame (limit %.2f), %.3f x the bare encoder, %zu tracks\n",
                    kBitrateKbps, mp3Wall, kMp3WallLimit, median(mp3VsBare), mp3VsLame.size());
    if (doWav)
        std::printf("WAV, one worker, per track: median %.3f x a plain copy (limit %.2f)\n", wavWall, kWavLimit);
    std::fflush(stdout);
    ok = ok && (!doMp3 || mp3Wall <= kMp3WallLimit) && (!doWav || wavWall <= kWavLimit);

    if (doFlac) {
        const auto runFlac = [&](size_t k, bool verify) {
            ok = QProcess::execute(flac, flacArguments(raws[k], dir.filePath(QStringLiteral("flac.flac")), verify)) == 0 && ok;
        };
        if (workers > 1) {
            // The whole disc with all workers against flac track after track, the order turning.
            std::vector<double> vsVerify, vsPlain;
            for (int round = 0; round < rounds; ++round) {
                double ours = 0, verifying = 0, plain = 0;
                for (int side = 0; side < 3; ++side) {
                    switch ((side + round) % 3) {
                    case 0:
                        ours = benchfiles::Timed([&] { convertDisc(w, 2); });
                        break;
                    case 1:
                        verifying = 0;
                        for (size_t k = 0; k < size_t(trackCount); ++k)
                            verifying += benchfiles::Timed([&] { runFlac(k, true); });
                        break;
                    default:
                        plain = 0;
                        for (size_t k = 0; k < size_t(trackCount); ++k)
                            plain += benchfiles::Timed([&] { runFlac(k, false); });
                    }
                }
                vsVerify.push_back(ours / verifying);
                vsPlain.push_back(ours / plain);
                std::printf("round %d, FLAC whole disc: ours %.2f s, flac -5 -V %.2f s, flac -5 %.2f s: %.3f x, %.3f x\n",
                            round + 1, ours, verifying, plain, ours / verifying, ours / plain);
                std::fflush(stdout);
            }
            const double m = median(vsVerify);
            std::printf("FLAC level 5, whole disc of %d tracks on %d processors: median %.3f x flac -5 -V%s, %.3f x flac -5\n",
                        trackCount, cpus, m, cpus >= 8 ? qPrintable(QStringLiteral(" (limit %1)").arg(kFlacDiscLimit8)) : "",
                        median(vsPlain));
            std::fflush(stdout);
            ok = ok && (cpus < 8 || m <= kFlacDiscLimit8);
        }
        qputenv("QORV_WORKERS", "1");
        std::vector<double> vsVerify, vsPlain, vsBare;
        for (int round = 0; round < rounds; ++round) {
            for (size_t k = 0; k < size_t(trackCount); ++k) {
                double ours = 0, verifying = 0, plain = 0, bare = 0;
                for (int side = 0; side < 4; ++side) {
                    switch ((side + int(k) + round) % 4) {
                    case 0: ours = benchfiles::Timed([&] { convertTrack(w, int(k), 2); }); break;
                    case 1: verifying = benchfiles::Timed([&] { runFlac(k, true); }); break;
                    case 2: plain = benchfiles::Timed([&] { runFlac(k, false); }); break;
                    default: bare = bareFlacSeconds(raws[k]);
                    }
                }
                vsVerify.push_back(ours / verifying);
                vsPlain.push_back(ours / plain);
                vsBare.push_back(ours / bare);
            }
        }
        qunsetenv("QORV_WORKERS");
        const double m = median(vsVerify);
        std::printf("FLAC level 5, one worker, per track: median %.3f x flac -5 -V (limit %.2f), %.3f x flac -5, %.3f x our bare stream, %zu tracks\n",
                    m, kFlacWallLimit, median(vsPlain), median(vsBare), vsVerify.size());
        std::fflush(stdout);
        ok = ok && m <= kFlacWallLimit;
    }

    // The checksums: the same track with and without, in turn.
    std::vector<double> sumsWav, sumsMp3;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < trackCount; ++k) {
            for (const bool mp3 : {false, true}) {
                if ((mp3 && !doMp3) || (!mp3 && !doWav))
                    continue;
                const auto format = mp3 ? engine::OutputFormat::Mp3 : engine::OutputFormat::Wav;
                const QString path = dir.filePath(mp3 ? QStringLiteral("sums.mp3") : QStringLiteral("sums.wav"));
                double with = 0, without = 0;
                for (int side = 0; side < 2; ++side) {
                    if ((side + k + round) % 2 == 0)
                        with = benchfiles::Timed([&] { engineTrack(w.Rip().Drive(), k + 1, format, path, true); });
                    else
                        without = benchfiles::Timed([&] { engineTrack(w.Rip().Drive(), k + 1, format, path, false); });
                }
                (mp3 ? sumsMp3 : sumsWav).push_back(with / without);
            }
        }
    }
    if (doWav)
        std::printf("checksums, WAV, per track: median %.4f x without (limit %.2f), %zu tracks\n", median(sumsWav),
                    kChecksumLimit, sumsWav.size());
    if (doMp3)
        std::printf("checksums, MP3, per track: median %.4f x without (limit %.2f), %zu tracks\n", median(sumsMp3),
                    kChecksumLimit, sumsMp3.size());
    std::fflush(stdout);
    ok = ok && (!doWav || median(sumsWav) <= kChecksumLimit) && (!doMp3 || median(sumsMp3) <= kChecksumLimit);

    // The simulated drive: as many whole tracks as fit in the minutes asked for.
    const int simulatedTracks = std::min(trackCount, std::max(1, simulatedMinutes * 60 * 75 / lengths.first().toInt()));
    const QString readerFile = QDir(libs).filePath(QString::fromLatin1(modAKRip32::kLibraryFile));
    for (const double speed : {24.0, 52.0}) {
        if (simulatedMinutes == 0 || !doMp3)
            break;
        double conversion = 0, reading = 0, encoding = 0;
        for (int k = 0; k < simulatedTracks; ++k) {
            if (!simdrive::Install(readerFile, speed)) {
                std::fprintf(stderr, "%s: no CD reader functions\n", qPrintable(readerFile));
                return 2;
            }
            conversion += benchfiles::Timed([&] { convertTrack(w, k, 0); });
            reading += simdrive::PacedSeconds();
            encoding += bareEncodeSeconds(raws[size_t(k)]);
        }
        const double ratioMax = conversion / std::max(reading, encoding);
        std::printf("simulated %.0fx, %d tracks: conversion %.2f s, read %.2f s, encode %.2f s: %.3f x max(read, encode), %.3f x their sum\n",
                    speed, simulatedTracks, conversion, reading, encoding, ratioMax, conversion / (reading + encoding));
        std::fflush(stdout);
        if (speed == 24.0)
            ok = ok && ratioMax <= kSimulatedLimit;
    }
    simdrive::Install(readerFile, 0);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %.1f MB (limit 150 MB)\n", double(usage.ru_maxrss) / 1024);
    for (const QString &m : unexpected)
        std::printf("unexpected message: %s\n", qPrintable(m));
    ok = ok && usage.ru_maxrss < kMemoryLimitKb && unexpected.isEmpty();
    if (only.isEmpty() && simulatedMinutes > 0) {
        std::fflush(stdout);
        ok = QProcess::execute(QCoreApplication::applicationFilePath(),
                               {QString::number(minutes), QString::number(simulatedMinutes), QString::number(rounds),
                                QStringLiteral("drive")})
                == 0
            && ok;
    }
    std::printf("%s\n", ok ? "within limits" : "LIMIT EXCEEDED");
    return ok ? 0 : 1;
}
