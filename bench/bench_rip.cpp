// bench_rip: a 74-minute disc image converted through RipToMp3 and RipToWav
// against the lame command-line encoder and a plain block copy of the same
// bytes. Prints the two ratios and the peak memory; exit status 1 when a
// limit is exceeded.
//
//   bench_rip [MINUTES [ROUNDS [wav|mp3]]]      (defaults 74, 3, both)

#include "mp3check.h"

#include "engine/modakrip32.h"
#include "engine/modgeneral.h"
#include "engine/modlame.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr double kMp3Limit = 1.10;
constexpr double kWavLimit = 1.2;
constexpr long kMemoryLimitKb = 80 * 1024;
constexpr size_t kBlockBytes = 26 * 2352;

EncoderConfig config160Normal()
{
    EncoderConfig c;
    std::memset(&c, 0, sizeof c);
    c.kind = BE_CONFIG_LAME;
    c.version = BE_CONFIG_VERSION;
    c.size = BE_CONFIG_SIZE;
    c.sampleRate = 44100;
    c.mode = 1;
    c.bitrateKbps = 160;
    c.preset = 0;
    c.mpegVersion = 1;
    c.privateBit = 1;
    c.crc = 1;
    c.copyright = 1;
    c.original = 1;
    c.vbrMethod = -1;
    return c;
}

// The same bytes, the same block size, the same fsync per block.
bool plainCopy(const QString &from, const QString &to)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(QFile::encodeName(to).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (in < 0 || out < 0)
        return false;
    std::vector<char> block(kBlockBytes);
    bool ok = ::write(out, block.data(), 44) == 44 && ::fsync(out) == 0;
    for (;;) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n <= 0) {
            ok = ok && n == 0;
            break;
        }
        ok = ok && ::write(out, block.data(), size_t(n)) == n;
        ::fsync(out);
    }
    ::close(in);
    ::close(out);
    return ok;
}

double seconds(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e9; }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 74;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const QString only = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    const bool doMp3 = only != QLatin1String("wav");
    const bool doWav = only != QLatin1String("mp3");
    const int sectors = minutes * 60 * 75;
    QTemporaryDir dir(QDir(QStringLiteral(QORV_BENCH_BUILD_DIR)).filePath(QStringLiteral("bench-XXXXXX")));
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 2;
    }
    const QString disc = dir.filePath(QStringLiteral("disc"));
    const QString bin = disc + QStringLiteral(".bin");
    if (QProcess::execute(QStringLiteral(QORV_MKDISC), {disc, QString::number(sectors)}) != 0) {
        std::fprintf(stderr, "mkdisc failed\n");
        return 2;
    }
    qputenv("QORV_DISC_IMAGES", QFile::encodeName(disc + QStringLiteral(".cue")));
    const QString libs = QStringLiteral(QORV_BENCH_LIBS);
    if (!modAKRip32::Bind(libs) || modAKRip32::NumAdapters() < 1) {
        std::fprintf(stderr, "akrip32.so not bound or no drive\n");
        return 2;
    }
    modLAME::SetLibraryFolder(libs);
    int drive = -1;
    for (int k = 0; k < modAKRip32::NumAdapters() && drive < 0; ++k) {
        const CdDrive d = modAKRip32::GetCdDrive(k);
        if (modGeneral::BytesToText(QByteArrayView(d.identification, sizeof d.identification)).contains(QLatin1String("disc")))
            drive = k;
    }
    if (drive < 0 || !modAKRip32::OpenCdDrive(drive)) {
        std::fprintf(stderr, "the image's drive did not open\n");
        return 2;
    }
    const int32_t start = modAKRip32::TocAddress(modAKRip32::CdToc.entry[0].address);
    const int32_t end = modAKRip32::TocAddress(modAKRip32::CdToc.entry[1].address);
    std::printf("disc: %d sectors (%d min), %.1f MB of PCM\n", end - start, minutes,
                double(end - start) * 2352 / 1e6);

    const QString lame = QStandardPaths::findExecutable(QStringLiteral("lame"));
    if (lame.isEmpty()) {
        std::fprintf(stderr, "lame not installed\n");
        return 2;
    }
    QElapsedTimer t;
    // Warm the page cache once so neither side pays for the first read.
    plainCopy(bin, dir.filePath(QStringLiteral("warm.raw")));
    QFile::remove(dir.filePath(QStringLiteral("warm.raw")));

    // Rounds alternate between the two sides and keep each side's best time,
    // so a busy machine does not decide the ratio.
    double oursMp3 = 1e300, lameMp3 = 1e300, oursWav = 1e300, copyWav = 1e300;
    // Each side starts with no dirty pages of the step before it: the block
    // fsyncs would otherwise pay for writing back someone else's data.
    for (int round = 0; round < rounds; ++round) {
      if (doMp3) {
        ::sync();
        t.start();
        modGeneral::RipToMp3(dir.filePath(QStringLiteral("ours.mp3")), start, end, config160Normal(), {});
        oursMp3 = std::min(oursMp3, seconds(t));
        t.start();
        const int rc = QProcess::execute(lame, mp3check::lameArguments(160, mp3check::lameQualityOfPreset(0),
                                                                        bin, dir.filePath(QStringLiteral("lame.mp3"))));
        lameMp3 = std::min(lameMp3, seconds(t));
        ::sync();
        if (rc != 0) {
            std::fprintf(stderr, "lame failed\n");
            return 2;
        }
      }
      if (doWav) {
        ::sync();
        t.start();
        modGeneral::RipToWav(dir.filePath(QStringLiteral("ours.wav")), start, end, {});
        oursWav = std::min(oursWav, seconds(t));
        ::sync();
        t.start();
        plainCopy(bin, dir.filePath(QStringLiteral("copy.wav")));
        copyWav = std::min(copyWav, seconds(t));
      }
        std::printf("round %d:", round + 1);
        if (doMp3)
            std::printf(" RipToMp3 %.2f s, lame %.2f s", oursMp3, lameMp3);
        if (doWav)
            std::printf(" RipToWav %.2f s, copy %.2f s", oursWav, copyWav);
        std::printf("\n");
        std::fflush(stdout);
    }

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double mp3Ratio = oursMp3 / lameMp3;
    const double wavRatio = oursWav / copyWav;
    const bool ok = (!doMp3 || mp3Ratio <= kMp3Limit) && (!doWav || wavRatio <= kWavLimit)
        && usage.ru_maxrss < kMemoryLimitKb;
    if (doMp3)
        std::printf("MP3 160 kbit/s Normal: RipToMp3 %.2f s, lame CLI %.2f s, ratio %.3f (limit %.2f)\n",
                    oursMp3, lameMp3, mp3Ratio, kMp3Limit);
    if (doWav)
        std::printf("WAV: RipToWav %.2f s, plain copy %.2f s, ratio %.3f (limit %.2f)\n", oursWav,
                    copyWav, wavRatio, kWavLimit);
    std::printf("peak memory: %.1f MB (limit 80 MB)\n", double(usage.ru_maxrss) / 1024);
    std::printf("%s\n", ok ? "within limits" : "LIMIT EXCEEDED");
    return ok ? 0 : 1;
}
