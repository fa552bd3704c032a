// Checksums and disc IDs against a second implementation (golden.py, the
// published definitions in Python; libdiscid) and published IDs of real
// discs; the AccurateRip file's parser and what it says of a track.
#include "verify/accuraterip.h"
#include "verify/checksums.h"
#include "verify/discids.h"
#include "verify/offsetfinder.h"
#include "verify/pcmsums.h"
#include "verify/riplog.h"

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <discid/discid.h>
#include <zlib.h>

#include <random>
#include <thread>

using namespace verify;

namespace {

// Audio with what checksums trip on: silence at the start (EAC's null
// samples, AccurateRip's skipped sectors), single zero words, full-scale
// values (the v2 sum's high half).
QByteArray SyntheticAudio(uint32_t sectors, uint32_t seed, int zeroEvery = 97)
{
    QByteArray pcm(int(sectors * kBytesPerSector), '\0');
    std::mt19937 random(seed);
    auto *p = reinterpret_cast<uint8_t *>(pcm.data());
    for (int i = 3000 * 4; i < pcm.size(); ++i)
        p[i] = uint8_t(random());
    for (int i = 3000 * 4; i < pcm.size(); i += 4 * zeroEvery)
        p[i] = p[i + 1] = 0;
    for (int i = 3000 * 4 + 2; i < pcm.size(); i += 4 * 1013)
        p[i] = p[i + 1] = 0xFF;
    return pcm;
}

struct Golden {
    QList<QByteArrayList> tracks;
    QByteArray ctdb;
};

Golden RunGolden(const QByteArray &disc, const QList<uint32_t> &sectors)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("disc.raw"));
    file.open(QIODevice::WriteOnly);
    file.write(disc);
    file.close();
    QStringList args{GOLDEN_SCRIPT, file.fileName()};
    for (uint32_t s : sectors)
        args << QString::number(s);
    QProcess python;
    python.start("python3", args);
    Golden golden;
    if (!python.waitForFinished(120000) || python.exitCode() != 0) {
        qWarning() << python.readAllStandardError();
        return golden;
    }
    for (const QByteArray &line : python.readAllStandardOutput().split('\n')) {
        if (line.startsWith("ctdb "))
            golden.ctdb = line.mid(5);
        else if (!line.isEmpty())
            golden.tracks << line.split(' ');
    }
    return golden;
}

QByteArray Hex(uint32_t v) { return QByteArray::fromStdString(Hex8(v)); }

DiscLayout Layout(std::initializer_list<uint32_t> starts, uint32_t leadOut, int dataTrack = 0)
{
    DiscLayout disc;
    int number = 1;
    for (uint32_t s : starts)
        disc.tracks.push_back({s, number++ != dataTrack});
    disc.leadOut = leadOut;
    return disc;
}

QByteArray Entry(const DiscIds &ids, const std::vector<DbarTrack> &tracks)
{
    QByteArray e;
    auto le = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            e += char(v >> (8 * i));
    };
    e += char(tracks.size());
    le(ids.accurateRip1);
    le(ids.accurateRip2);
    le(ids.freedb);
    for (const DbarTrack &t : tracks) {
        e += char(t.confidence);
        le(t.crc);
        le(t.crc450);
    }
    return e;
}

Dbar Parse(const QByteArray &bytes)
{
    return ParseDbar(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
}

} // namespace

class TestVerify : public QObject {
    Q_OBJECT
private slots:
    void checksumsMatchSecondImplementation_data()
    {
        QTest::addColumn<QList<uint32_t>>("sectors");
        QTest::addColumn<int>("chunk");     // bytes fed at a time
        QTest::addColumn<int>("zeroEvery"); // samples from one zero word to the next
        // A short middle track, the first and last with sector 450; fed in
        // the engine's blocks and in pieces that cut samples' runs apart;
        // zero words close together, and far apart as in music.
        QTest::newRow("three tracks, blocks") << QList<uint32_t>{455, 12, 460} << 26 * 2352 << 97;
        QTest::newRow("three tracks, odd pieces") << QList<uint32_t>{455, 12, 460} << 4 * 333 << 97;
        QTest::newRow("one track: both ends skipped") << QList<uint32_t>{470} << 26 * 2352 << 97;
        QTest::newRow("tracks shorter than the skips") << QList<uint32_t>{3, 4} << 2352 << 97;
        QTest::newRow("sparse zero words, blocks") << QList<uint32_t>{455, 12, 460} << 26 * 2352 << 2999;
    }
    void checksumsMatchSecondImplementation()
    {
        QFETCH(QList<uint32_t>, sectors);
        QFETCH(int, chunk);
        QFETCH(int, zeroEvery);
        uint32_t total = 0;
        for (uint32_t s : sectors)
            total += s;
        const QByteArray disc = SyntheticAudio(total, total, zeroEvery);
        const Golden golden = RunGolden(disc, sectors);
        QCOMPARE(golden.tracks.size(), sectors.size());

        std::vector<TrackSums> sums;
        uint64_t at = 0;
        for (int k = 0; k < sectors.size(); ++k) {
            TrackSpan span{at, uint64_t(sectors[k]) * 588, uint64_t(total) * 588, k == 0, k == sectors.size() - 1};
            TrackChecksums checksums(span);
            const QByteArray track = disc.mid(int(at * 4), int(span.samples * 4));
            for (int i = 0; i < track.size(); i += chunk)
                checksums.Add(reinterpret_cast<const uint8_t *>(track.constData()) + i,
                              size_t(std::min(chunk, int(track.size()) - i)));
            at += span.samples;
            const TrackSums s = checksums.Result();
            QVERIFY(s.complete);
            const QByteArrayList &g = golden.tracks[k];
            QCOMPARE(Hex(s.crc32), g[0]);
            QCOMPARE(Hex(s.crc32NoNulls), g[1]);
            QCOMPARE(Hex(s.arV1), g[2]);
            QCOMPARE(Hex(s.arV2), g[3]);
            QCOMPARE(s.sector450 ? Hex(*s.sector450) : QByteArray("-"), g[4]);
            sums.push_back(s);
        }
        QCOMPARE(Hex(CtdbDiscCrc(sums).value()), golden.ctdb);
        sums.back().complete = false;
        QVERIFY(!CtdbDiscCrc(sums)); // a track not read whole gives no disc CRC
    }

    void nothingPastTheTrackCounts()
    {
        const QByteArray pcm = SyntheticAudio(8, 1);
        TrackChecksums whole({0, 4 * 588, 4 * 588, false, false}), more({0, 4 * 588, 4 * 588, false, false});
        whole.Add(reinterpret_cast<const uint8_t *>(pcm.constData()), 4 * 2352);
        more.Add(reinterpret_cast<const uint8_t *>(pcm.constData()), 8 * 2352);
        QCOMPARE(more.Result().crc32, whole.Result().crc32);
        QCOMPARE(more.Result().arV2, whole.Result().arV2);
        TrackChecksums part({0, 4 * 588, 4 * 588, false, false});
        part.Add(reinterpret_cast<const uint8_t *>(pcm.constData()), 2352);
        QVERIFY(!part.Result().complete);
        // The sums as a thread that has joined no CRC before sees them: a
        // part of no bytes (here the track's tail) joins nothing.
        TrackSums fresh;
        std::thread([&] { fresh = whole.Result(); }).join();
        QCOMPARE(fresh.crc32, whole.Result().crc32);
    }

    // The vector forms of the inner loops against the definitions, on every
    // form this processor runs: lengths around the vector widths, buffers
    // off their alignment, positions that wrap, and zero words alone, in
    // runs and everywhere.
    void kernelsMatchDefinitions_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("misalign");
        QTest::addColumn<uint>("position");
        QTest::addColumn<int>("zeroEvery"); // a run of zero words every so many words; 0: none, 1: all zero
        QTest::addColumn<int>("zeroRun");
        QTest::newRow("empty") << 0 << 0 << 1u << 0 << 0;
        QTest::newRow("under one register") << 28 << 1 << 1u << 0 << 0;
        QTest::newRow("one short of 64") << 60 << 0 << 7u << 0 << 0;
        QTest::newRow("64 and a sample") << 68 << 3 << 2939u << 5 << 1;
        QTest::newRow("one short of 128") << 124 << 2 << 2939u << 0 << 0;
        QTest::newRow("128 and odd words") << 132 + 16 << 1 << 100u << 0 << 0;
        QTest::newRow("one short of 256") << 252 << 2 << 100u << 0 << 0;
        QTest::newRow("256, a zero word") << 256 << 1 << 100u << 77 << 1;
        QTest::newRow("an engine block") << 26 * 2352 << 0 << 1u << 701 << 1;
        QTest::newRow("block, runs of zeros") << 26 * 2352 + 4 * 7 << 3 << 123457u << 97 << 13;
        QTest::newRow("long zero runs") << 9 * 2352 << 2 << 5u << 3000 << 1700;
        QTest::newRow("silence") << 3 * 2352 << 0 << 1u << 1 << 0;
        QTest::newRow("positions wrap") << 4 * 2352 + 4 << 1 << 0xFFFFFF00u << 0 << 0;
    }
    void kernelsMatchDefinitions()
    {
        QFETCH(int, bytes);
        QFETCH(int, misalign);
        QFETCH(uint, position);
        QFETCH(int, zeroEvery);
        QFETCH(int, zeroRun);
        std::vector<uint8_t> buffer(size_t(bytes + misalign + 1));
        std::mt19937 random{uint32_t(bytes)};
        for (uint8_t &b : buffer)
            b = uint8_t(random() | 1); // no zero word but those placed
        uint8_t *pcm = buffer.data() + misalign;
        const size_t words = size_t(bytes) / 2;
        for (size_t w = 0; zeroEvery > 0 && w < words; w += size_t(zeroEvery))
            std::fill(pcm + 2 * w, pcm + 2 * std::min(words, w + size_t(std::max(zeroRun, 1))), uint8_t(0));
        if (zeroEvery == 1)
            std::fill(pcm, pcm + bytes, uint8_t(0));

        const size_t samples = size_t(bytes) / 4;
        uint32_t low = 0x5A5A5A5A, high = 0xA5A5A5A5;
        bool zero = false;
        for (size_t k = 0; k < samples; ++k) {
            const uint32_t sample = uint32_t(pcm[4 * k]) | uint32_t(pcm[4 * k + 1]) << 8 |
                                    uint32_t(pcm[4 * k + 2]) << 16 | uint32_t(pcm[4 * k + 3]) << 24;
            const uint64_t product = uint64_t(sample) * uint32_t(position + k);
            low += uint32_t(product);
            high += uint32_t(product >> 32);
            zero = zero || (sample & 0xFFFF) == 0 || (sample >> 16) == 0;
        }

        using pcmsums::Kernels;
        for (const Kernels kernels : {Kernels::Plain, Kernels::Vector, Kernels::Wide, Kernels::Widest}) {
            if (int(kernels) > int(pcmsums::Best()))
                break;
            const QByteArray form = QByteArray::number(int(kernels));
            for (const uint32_t start : {0u, 0xDEADBEEFu})
                QVERIFY2(pcmsums::Crc32(start, pcm, size_t(bytes), kernels) == uint32_t(crc32(start, pcm, uInt(bytes))),
                         form);
            const size_t cut = size_t(bytes) / 3;
            const uint32_t head = uint32_t(crc32(0, pcm, uInt(cut))), tail = uint32_t(crc32(0, pcm + cut, uInt(bytes - cut)));
            QVERIFY2(pcmsums::CombineOp(head, tail, pcmsums::CombineGen(bytes - cut, kernels), kernels) ==
                         uint32_t(crc32(0, pcm, uInt(bytes))),
                     form);
            uint32_t l = 0x5A5A5A5A, h = 0xA5A5A5A5;
            QVERIFY2(pcmsums::AddArSums(pcm, samples, position, l, h, kernels) == zero, form);
            QVERIFY2(l == low && h == high, form);
            for (size_t from = 0; from <= words; from += std::max<size_t>(1, words / 53)) {
                size_t next = from;
                while (next < words && (pcm[2 * next] != 0 || pcm[2 * next + 1] != 0))
                    ++next;
                QVERIFY2(pcmsums::NextZeroWord(pcm, from, words, kernels) == next, form);
            }
        }
    }

    // The operators that join CRCs on, for lengths no block has.
    void combineOperatorsMatchZlib()
    {
        for (const uint64_t bytes : {uint64_t(0), uint64_t(1), uint64_t(3), uint64_t(1) << 31, (uint64_t(5) << 32) + 7,
                                     ~uint64_t(0) >> 1})
            for (const pcmsums::Kernels kernels : {pcmsums::Kernels::Plain, pcmsums::Best()})
                QCOMPARE(pcmsums::CombineGen(bytes, kernels), uint32_t(crc32_combine_gen64(z_off64_t(bytes))));
    }

    // Published IDs of real discs (an enhanced CD, a mixed-mode CD, a plain
    // one) and libdiscid on each of them.
    void discIds_data()
    {
        QTest::addColumn<DiscLayout>("disc");
        QTest::addColumn<QString>("accurateRip");
        QTest::addColumn<QString>("musicBrainz");
        QTest::newRow("enhanced CD")
            << Layout({0, 12617, 40337, 63075, 93260, 117965, 151715, 184190, 215110, 247305, 281585}, 333651, 11)
            << "dBAR-010-00164419-00b9f6e2-9e11600b.bin"
            << "9AQWqQ0eCCwktwPPrIUIYkUw2Uo-";
        QTest::newRow("mixed mode, data first")
            << Layout({0,      66578,  76352,  85813,  93610,  103898, 115916, 124593, 134056, 142766,
                       151702, 160570, 169275, 178581, 188309, 196561, 206204, 214695, 223536, 225596,
                       226234, 232518, 239297, 239781, 244839, 254114, 259916, 261072, 261524},
                      261826, 1)
            << "dBAR-028-00517a54-05a845d2-af0da31d.bin" << QString();
        QTest::newRow("audio only") << Layout({0, 18640, 34390, 47065}, 63850) << QString() << QString();
    }
    void discIds()
    {
        QFETCH(DiscLayout, disc);
        QFETCH(QString, accurateRip);
        QFETCH(QString, musicBrainz);
        const DiscIds ids = IdsOf(disc);
        if (!accurateRip.isEmpty())
            QCOMPARE(QString::fromStdString(AccurateRipFileName(ids)), accurateRip);
        if (!musicBrainz.isEmpty())
            QCOMPARE(QString::fromStdString(ids.musicBrainz), musicBrainz);

        // libdiscid is given what it reads from a drive: the tracks up to
        // the last audio one, and the end of the audio session.
        const AudioSession audio = AudioTracksOf(disc);
        int offsets[100] = {};
        const int last = audio.tracks.back() + 1;
        offsets[0] = int(audio.end + 150);
        for (int k = 1; k <= last; ++k)
            offsets[k] = int(disc.tracks[k - 1].start + 150);
        DiscId *d = discid_new();
        QVERIFY(discid_put(d, 1, last, offsets));
        QCOMPARE(QString::fromStdString(ids.musicBrainz), QString::fromLatin1(discid_get_id(d)));
        if (audio.end == disc.leadOut) // libdiscid's freedb ID knows no second session
            QCOMPARE(QString::fromStdString(Hex8(ids.freedb)), QString::fromLatin1(discid_get_freedb_id(d)));
        discid_free(d);
    }

    void accurateRipAddress()
    {
        const DiscIds ids = IdsOf(Layout({0, 12617, 40337, 63075, 93260, 117965, 151715, 184190, 215110, 247305,
                                          281585},
                                         333651, 11));
        QCOMPARE(QString::fromStdString(AccurateRipUrl("http://127.0.0.1:8080/accuraterip/", ids)),
                 "http://127.0.0.1:8080/accuraterip/9/1/4/dBAR-010-00164419-00b9f6e2-9e11600b.bin");
    }

    void parser_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("entries");
        DiscIds ids;
        ids.audioTracks = 2;
        const QByteArray one = Entry(ids, {{5, 1, 2}, {6, 3, 4}});
        QTest::newRow("two pressings") << one + Entry(ids, {{1, 7, 8}, {2, 9, 10}}) << int(DbarStatus::Ok) << 2;
        QTest::newRow("empty") << QByteArray() << int(DbarStatus::Empty) << 0;
        QTest::newRow("cut in a header") << one + one.left(7) << int(DbarStatus::Truncated) << 0;
        QTest::newRow("cut in a track") << one + one.left(20) << int(DbarStatus::Truncated) << 0;
        QTest::newRow("no tracks") << QByteArray(13, '\0') << int(DbarStatus::Truncated) << 0;
        QTest::newRow("an error page") << QByteArray("<html><body>404 Not Found</body></html>\n")
                                       << int(DbarStatus::Truncated) << 0;
        QTest::newRow("over 1 MiB") << QByteArray(int(kMaxDbarBytes) + 1, '\x01') << int(DbarStatus::TooLarge) << 0;
    }
    void parser()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(int, entries);
        const Dbar dbar = Parse(bytes);
        QCOMPARE(int(dbar.status), status);
        QCOMPARE(int(dbar.entries.size()), entries);
        if (entries == 2) {
            QCOMPARE(dbar.entries[1].tracks[1].crc, 9u);
            QCOMPARE(dbar.entries[1].tracks[1].crc450, 10u);
            QCOMPARE(int(dbar.entries[0].tracks[0].confidence), 5);
        }
    }

    void verdicts_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("track");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("version");
        QTest::addColumn<uint32_t>("databaseCrc");
        const DiscIds ids = IdsOf(Layout({0, 20000, 40000}, 60000));
        DiscIds other = ids;
        other.accurateRip1 += 1;
        // Our sums: track 1 v1 0x11 v2 0x12, track 2 v1 0x21 v2 0x22, track 3 v1 0x31 v2 0x32.
        const QByteArray v1 = Entry(ids, {{3, 0x11, 0}, {4, 0x99, 0}, {0, 0, 0}});
        const QByteArray v2 = Entry(ids, {{7, 0x12, 0}, {2, 0x98, 0}, {0, 0, 0}});
        const QByteArray v2b = Entry(ids, {{5, 0x12, 0}, {9, 0x97, 0}, {0, 0, 0}});
        const int found = int(LookupState::Found);
        QTest::newRow("v2, confidences of all pressings") << found << v1 + v2 + v2b << 1
                                                          << "Accurately ripped (confidence 12)" << 2 << 0u;
        QTest::newRow("v1 only") << found << v1 << 1 << "Accurately ripped (confidence 3)" << 1 << 0u;
        QTest::newRow("not accurate: the most confident CRC") << found << v1 + v2 + v2b << 2 << "Not accurate" << 0
                                                              << 0x97u;
        QTest::newRow("no checksum for the track") << found << v1 + v2 << 3 << "Not in database" << 0 << 0u;
        QTest::newRow("another disc's file") << found << Entry(other, {{3, 0x11, 0}, {1, 1, 0}, {1, 1, 0}}) << 1
                                             << "Not compared" << 0 << 0u;
        QTest::newRow("more tracks than the disc")
            << found << Entry(ids, {{3, 0x11, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}}) << 1 << "Not compared" << 0 << 0u;
        QTest::newRow("damaged file") << found << v1.left(20) << 1 << "Not compared" << 0 << 0u;
        QTest::newRow("database has no such disc")
            << int(LookupState::NotFound) << QByteArray() << 1 << "Not in database" << 0 << 0u;
        QTest::newRow("offline") << int(LookupState::NotTried) << QByteArray() << 1 << "Not compared" << 0 << 0u;
        QTest::newRow("failed look-up") << int(LookupState::Failed) << v1 << 1 << "Not compared" << 0 << 0u;
    }
    void verdicts()
    {
        QFETCH(int, state);
        QFETCH(QByteArray, file);
        QFETCH(int, track);
        QFETCH(QString, text);
        QFETCH(int, version);
        QFETCH(uint32_t, databaseCrc);
        const DiscIds ids = IdsOf(Layout({0, 20000, 40000}, 60000));
        const uint32_t sums[3][2] = {{0x11, 0x12}, {0x21, 0x22}, {0x31, 0x32}};
        const TrackVerdict verdict =
            VerdictFor(LookupState(state), Parse(file), ids, track, sums[track - 1][0], sums[track - 1][1]);
        QCOMPARE(QString::fromStdString(VerdictText(verdict)), text);
        QCOMPARE(verdict.version, version);
        QCOMPARE(verdict.databaseCrc, databaseCrc);
    }

    void offsetFromSector450()
    {
        // Two tracks read by a drive whose reads need +667: the drive's
        // sample s is the disc's s - 667.
        const int offset = 667;
        std::vector<std::vector<int>> perTrack;
        for (uint32_t seed : {7u, 8u}) {
            const QByteArray track = SyntheticAudio(460, seed);
            const auto *pcm = reinterpret_cast<const uint8_t *>(track.constData());
            const uint32_t truth = Sector450Checksum(pcm + 450 * 2352);
            QByteArray window(int(kOffsetWindowSamples * 4), '\0');
            for (int i = 0; i < int(kOffsetWindowSamples); ++i) {
                const int64_t disc = kOffsetWindowStart + i - offset;
                memcpy(window.data() + 4 * i, track.constData() + 4 * disc, 4);
            }
            const std::vector<int> found =
                Sector450Offsets(reinterpret_cast<const uint8_t *>(window.constData()), {truth, 0});
            QCOMPARE(found, std::vector<int>{offset});
            perTrack.push_back(found);
        }
        QCOMPARE(AgreedOffset(perTrack), std::optional<int>(offset));
        QCOMPARE(AgreedOffset({perTrack[0]}), std::nullopt);           // one track is not enough
        QCOMPARE(AgreedOffset({{667}, {12}, {667, 12}, {}}), std::nullopt); // a tie
        QCOMPARE(AgreedOffset({{667, 6}, {6}, {6, 667}, {6}}), std::optional<int>(6));
    }

    // Whole tracks as a drive needing +667 returns them, against a file
    // with two pressings: the sector-450 checksums of the disc's entry find it.
    void readOffsetFromDatabase()
    {
        const int drive = 667;
        DiscLayout disc = Layout({0, 500, 1000}, 1500);
        const DiscIds ids = IdsOf(disc);
        const QByteArray audio = SyntheticAudio(1500, 3);
        std::vector<std::vector<uint8_t>> windows;
        std::vector<DbarTrack> pressing, other;
        for (uint32_t start : {0u, 500u, 1000u}) {
            const auto *pcm = reinterpret_cast<const uint8_t *>(audio.constData()) + size_t(start) * 2352;
            pressing.push_back({2, 0x1234, Sector450Checksum(pcm + 450 * 2352)});
            other.push_back({9, 0x5678, Sector450Checksum(pcm + 440 * 2352)}); // another pressing, 10 sectors off
            std::vector<uint8_t> window(kOffsetWindowSectors * 2352);
            for (size_t i = 0; i < window.size() / 4; ++i) {
                const int64_t at = int64_t(start + kOffsetWindowFirstSector) * 588 + int64_t(i) - drive;
                memcpy(window.data() + 4 * i, audio.constData() + 4 * at, 4);
            }
            windows.push_back(start == 500 ? std::vector<uint8_t>() : window); // one read failed
        }
        const QByteArray file = Entry(ids, pressing) + Entry(ids, other);
        OffsetSearch found = FindReadOffset(windows, Parse(file), ids);
        QCOMPARE(found.offset, std::optional<int>(drive));
        QCOMPARE(found.tracksCompared, 2);
        QCOMPARE(found.tracksAgreeing, 2);

        DiscIds wrong = ids;
        wrong.freedb ^= 1;
        found = FindReadOffset(windows, Parse(file), wrong); // the file of another disc
        QCOMPARE(found.offset, std::nullopt);
        QCOMPARE(found.tracksCompared, 0);
        windows[2].clear();
        QCOMPARE(FindReadOffset(windows, Parse(file), ids).offset, std::nullopt); // one track is not enough
    }

    // The log names what a checker needs in English keys, and its last line
    // proves the rest unchanged.
    void ripLog()
    {
        RipLog log;
        log.started = QDateTime(QDate(2027, 1, 3), QTime(16, 5, 9));
        log.vendor = "QORV";
        log.product = "Emulated CD-ROM";
        log.revision = "1.00";
        log.secureReads = true;
        log.readOffset = 667;
        log.readOffsetSource = "QORV.ini";
        log.format = "WAV";
        log.disc = Layout({0, 1, 27}, 1087);
        log.ids = IdsOf(log.disc);
        log.ctdbCrc = 0xABCDEF01u;
        log.lookup = LookupState::Found;
        log.lookupFrom = "http://127.0.0.1:1/ar/x.bin";
        RipLogTrack good;
        good.number = 2;
        good.fileName = "Track 02.wav";
        good.reReads = 8;
        TrackSums sums;
        sums.crc32 = 0x0A0B0C0D;
        sums.crc32NoNulls = 0x01020304;
        sums.arV1 = 0xDEADBEEF;
        sums.arV2 = 0x00C0FFEE;
        good.sums = sums;
        good.verdict.kind = TrackVerdict::Kind::Accurate;
        good.verdict.confidence = 7;
        good.verdict.version = 2;
        good.status = "Copy OK";
        RipLogTrack bad;
        bad.number = 3;
        bad.fileName = "Track 03.wav";
        bad.blocksNotRead = 1;
        bad.verdict.kind = TrackVerdict::Kind::NotAccurate;
        bad.verdict.databaseCrc = 0x12345678;
        bad.status = "Read error at 00:02";
        log.tracks = {good, bad};
        log.ended = "Cancelled";
        const QByteArray text = RipLogText(log);
        for (const char *want :
             {"\nDate: 2027-01-03 16:05:09\n", "\nDrive: QORV Emulated CD-ROM (revision 1.00)\n",
              "\nSecure reads: On\n", "\nRead offset: +667 samples (set in QORV.ini)\n", "\nOutput: WAV\n",
              "\n        2  | 00:00.01 | 00:00.26 |            1 |      26\n", "\nLead-out sector: 1087\n",
              "\nAccurateRip ID: dBAR-003-", "\nMusicBrainz disc ID: ", "\nCTDB CRC: ABCDEF01\n",
              "\nAccurateRip look-up: Found (http://127.0.0.1:1/ar/x.bin)\n", "\nTrack 02\n  File: Track 02.wav\n"
              "  Re-reads: 8\n  Blocks not read: 0\n  CRC32: 0A0B0C0D\n  CRC32 without nulls: 01020304\n"
              "  AccurateRip v1: DEADBEEF\n  AccurateRip v2: 00C0FFEE\n"
              "  AccurateRip: Accurately ripped (confidence 7)\n  AccurateRip match: v2\n  Status: Copy OK\n",
              "\nTrack 03\n  File: Track 03.wav\n  Re-reads: 0\n  Blocks not read: 1\n"
              "  AccurateRip: Not accurate\n  AccurateRip database CRC: 12345678\n  Status: Read error at 00:02\n",
              "\nSummary: 1 of 2 tracks copied OK, 1 accurately ripped, run Cancelled\n"})
            QVERIFY2(text.contains(want), want);
        QVERIFY(text.startsWith("QORV "));
        QVERIFY(text.endsWith("\n"));
        QVERIFY(RipLogIntact(text));
        QByteArray changed = text;
        changed.replace("Copy OK", "Copy ok");
        QVERIFY(!RipLogIntact(changed));
        QVERIFY(!RipLogIntact(text.left(text.size() - 2)));

        log.readOffset = 0;
        log.readOffsetSource.clear();
        log.imagePath = "/discs/ä.cue";
        log.lookup = LookupState::NotTried;
        const QByteArray image = RipLogText(log);
        QVERIFY(image.contains("\nImage: /discs/\xC3\xA4.cue\n"));
        QVERIFY(image.contains("\nRead offset: 0 samples (not set)\n"));
        QVERIFY(image.contains("\nAccurateRip look-up: Not tried\n"));
        QCOMPARE(RipLogFileName(log.started), "QORV 2027-01-03 160509.log");
    }
};

QTEST_GUILESS_MAIN(TestVerify)
#include "tst_verify.moc"
