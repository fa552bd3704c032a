// The CD reader library as the program loads it: the real akrip32.so over
// libcdio, reading disc images written by mkdisc (QORV_FIXTURES) and edge
// images made here in temporary folders.
//
// With QORV_TEST_ON_DRIVE=1 (and the emulated drive preloaded) the same
// tests run a second time with the disc in a drive: the first image a test
// names goes into the emulated drive, read through libcdio's Linux driver,
// and must give what the image gives.
#include "cdlibrary.h"
#include "cdtextpacks.h"
#include "cp932.h"
#include "ourthreads.h"
#include "testfiles.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <QElapsedTimer>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using testfiles::ReadFile;
using testfiles::WriteFile;

namespace {


QString fixture(const QString &name)
{
    return QString::fromLocal8Bit(qgetenv("QORV_FIXTURES")) + "/" + name;
}

QByteArray swapped(QByteArray bytes)
{
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

uint32_t beAddress(const CdTocEntry &e)
{
    return uint32_t(e.address[0]) << 24 | uint32_t(e.address[1]) << 16 | uint32_t(e.address[2]) << 8 | e.address[3];
}

bool isZero(const void *p, size_t n)
{
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i])
            return false;
    }
    return true;
}

// "mm:ss:ff" of a sheet.
QByteArray msf(uint32_t sectors)
{
    return QString::asprintf("%02u:%02u:%02u", sectors / 4500, sectors / 75 % 60, sectors % 75).toLatin1();
}

QByteArray silence(uint32_t sectors) { return QByteArray(qsizetype(sectors) * CD_SECTOR_BYTES, '\0'); }

QByteArray sectors(const QByteArray &pcm, uint32_t from, uint32_t count)
{
    return pcm.mid(qsizetype(from) * CD_SECTOR_BYTES, qsizetype(count) * CD_SECTOR_BYTES);
}

// A canonical 44-byte WAV header before `data`.
QByteArray wav(uint32_t rate, uint16_t channels, uint16_t bits, const QByteArray &data)
{
    return testfiles::WavHeader(uint32_t(data.size()), rate, channels, bits) + data;
}

// Bytes that look like a raw data track, never like silence.
QByteArray dataSectors(uint32_t count, uint32_t blockBytes)
{
    QByteArray b(qsizetype(count) * blockBytes, '\0');
    for (qsizetype i = 0; i < b.size(); ++i)
        b[i] = char((i * 7 + i / 2352) & 0xFF);
    return b;
}

int openDescriptors() { return int(QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size()); }

// Track lengths of the fixtures, as tools/mkdisc/CMakeLists.txt writes them.
std::vector<uint32_t> ninetynineLengths()
{
    std::vector<uint32_t> v;
    for (uint32_t k = 1; k <= 99; ++k)
        v.push_back(10 + (k * 7) % 13);
    return v;
}

// A disc image laid out in a temporary folder: its files, its sheet, and
// what a CD of it would hold.
struct ImageCase {
    QList<QPair<QString, QByteArray>> files; // path below the folder, bytes
    QString sheetName;
    QByteArray sheet;
    std::vector<uint32_t> starts; // INDEX 01 of each track
    uint32_t leadOut = 0;
    QByteArray disc;              // every sector; cooked data tracks as zeros
    std::vector<int> data;        // tracks (0-based) that are cooked data: their reads fail
    std::vector<int> control;     // control nibble per track; empty: all audio, none set
};

} // namespace

Q_DECLARE_METATYPE(ImageCase)

class TestAkrip32 : public QObject {
    Q_OBJECT

    testcd::Library m_lib;
    QLibrary m_so;
    uint32_t m_hardwareDrives = 0;
    bool m_onDrive = false;

    // Lists exactly these images after the machine's own drives; returns
    // the adapter number of the first image. On the emulated drive, the
    // first image is the drive's disc and the adapter is the drive's.
    uint8_t useImages(const QStringList &paths)
    {
        QStringList images = paths;
        if (m_onDrive && !images.isEmpty())
            qputenv("FAKEDRIVE_IMAGE", QFile::encodeName(images.takeFirst()));
        qputenv("QORV_DISC_IMAGES", images.join(':').toLocal8Bit());
        uint32_t n = m_lib.numAdapters();
        if (n != std::min<uint32_t>(8, m_hardwareDrives + uint32_t(images.size())))
            QTest::qFail("GetNumAdapters does not count the images", __FILE__, __LINE__);
        return uint8_t(m_onDrive ? 0 : m_hardwareDrives);
    }


    uint8_t open(uint8_t adapter)
    {
        CdHandleRequest req{};
        req.size = CD_HANDLE_REQUEST_SIZE;
        req.version = CD_HANDLE_REQUEST_VERSION;
        req.hostAdapter = adapter;
        return m_lib.cdHandle(&req);
    }

    // Opens one image as the program does (LBA addresses, zeroed table).
    uint8_t openImage(const QString &path, CdToc *toc, uint32_t *tocResult)
    {
        uint8_t h = open(useImages({path}));
        if (h) {
            m_lib.modifyParms(h, CDP_MSF, 0);
            std::memset(toc, 0, sizeof *toc);
            *tocResult = m_lib.readToc(h, toc);
        }
        return h;
    }

    // Reads [start, start + count) in blocks of 26 sectors.
    QByteArray readRange(uint8_t h, uint32_t start, uint32_t count, bool *ok)
    {
        QByteArray all;
        std::vector<unsigned char> mem(CD_READ_HEADER_BYTES + 26 * CD_SECTOR_BYTES);
        auto *buf = reinterpret_cast<CdReadBuffer *>(mem.data());
        *ok = true;
        for (uint32_t at = start; at < start + count;) {
            uint32_t n = std::min<uint32_t>(26, start + count - at);
            std::memset(mem.data(), 0, CD_READ_HEADER_BYTES);
            buf->startSector = at;
            buf->sectorCount = n;
            buf->capacity = 26 * CD_SECTOR_BYTES;
            if (m_lib.readAudio(h, buf) != 1 || m_lib.lastError() != 0 || buf->returnedLength != n * CD_SECTOR_BYTES) {
                *ok = false;
                return all;
            }
            all.append(reinterpret_cast<const char *>(buf->data), qsizetype(n) * CD_SECTOR_BYTES);
            at += n;
        }
        return all;
    }

    struct Damaged {
        QString name;     // the copy's name in its folder, x.<suffix>
        QByteArray clean; // its sectors read before the damage
        uint32_t leadOut = 0;
    };
    // `file` copied into `dir` under a one-track x.cue, its sectors read
    // whole, then 64 bytes at the middle of the copy damaged in place.
    void readThenDamage(const QTemporaryDir &dir, const QString &file, Damaged &d)
    {
        QVERIFY(dir.isValid());
        d.name = "x." + QFileInfo(file).suffix();
        QByteArray bytes = ReadFile(fixture(file));
        QVERIFY(bytes.size() > 50000);
        QVERIFY(WriteFile(dir.filePath(d.name), bytes));
        QVERIFY(WriteFile(dir.filePath("x.cue"), "FILE \"" + d.name.toUtf8() + "\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"));
        CdToc toc;
        uint32_t tocResult = 0;
        const uint8_t h = openImage(dir.filePath("x.cue"), &toc, &tocResult);
        QVERIFY(h && tocResult == 1);
        d.leadOut = beAddress(toc.entry[1]);
        bool ok = false;
        d.clean = readRange(h, 0, d.leadOut, &ok);
        QVERIFY(ok);
        QCOMPARE(m_lib.closeHandle(h), 1);
        for (qsizetype i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i)
            bytes[i] = char(bytes[i] ^ 0x5A);
        QVERIFY(WriteFile(dir.filePath(d.name), bytes));
    }

    uint32_t readOnce(uint8_t h, uint32_t start, uint32_t count, uint32_t capacity)
    {
        std::vector<unsigned char> mem(CD_READ_HEADER_BYTES + 26 * CD_SECTOR_BYTES);
        auto *buf = reinterpret_cast<CdReadBuffer *>(mem.data());
        buf->startSector = start;
        buf->sectorCount = count;
        buf->capacity = capacity;
        return m_lib.readAudio(h, buf);
    }

    // A disc whose table and sectors must not be delivered.
    void expectUnreadable(const QString &path)
    {
        CdToc toc;
        uint32_t tocResult = 99;
        uint8_t h = openImage(path, &toc, &tocResult);
        QVERIFY2(h != 0, "an unreadable image is still a drive");
        QCOMPARE(tocResult, 0u);
        QCOMPARE(m_lib.lastError(), int32_t(CD_ERR_ASPI));
        QVERIFY(isZero(&toc, sizeof toc));
        QCOMPARE(readOnce(h, 0, 1, CD_SECTOR_BYTES), 0u);
        QCOMPARE(m_lib.lastError(), int32_t(CD_ERR_ASPI));
        QCOMPARE(m_lib.closeHandle(h), 1);
    }

    // Table of contents and every sector of an image against the PCM the
    // caller expects (the .bin of a mkdisc image).
    void expectDisc(const QString &cue, const std::vector<uint32_t> &lengths, const QByteArray &pcm)
    {
        CdToc toc;
        uint32_t tocResult = 0;
        uint8_t h = openImage(cue, &toc, &tocResult);
        QVERIFY(h != 0);
        QCOMPARE(tocResult, 1u);
        const size_t n = lengths.size();
        QCOMPARE(int(toc.header[2]), 1);
        QCOMPARE(size_t(toc.header[3]), n);
        QCOMPARE(size_t(toc.header[0] << 8 | toc.header[1]), 2 + 8 * (n + 1));
        uint32_t start = 0;
        for (size_t i = 0; i < n; ++i) {
            QCOMPARE(size_t(toc.entry[i].trackNumber), i + 1);
            QCOMPARE(int(toc.entry[i].adrControl), 0x10);
            QCOMPARE(beAddress(toc.entry[i]), start);
            start += lengths[i];
        }
        QCOMPARE(int(toc.entry[n].trackNumber), 0xAA);
        QCOMPARE(beAddress(toc.entry[n]), start);
        QVERIFY(isZero(&toc.entry[n + 1], (CD_TOC_ENTRIES - n - 1) * sizeof(CdTocEntry) + sizeof toc.spare));
        QCOMPARE(qsizetype(start) * CD_SECTOR_BYTES, pcm.size());

        bool ok = false;
        QByteArray got = readRange(h, 0, start, &ok);
        QVERIFY(ok);
        QVERIFY2(got == pcm, "sectors differ from the image's PCM");
        QCOMPARE(m_lib.closeHandle(h), 1);
    }

    // Table, control bits and every sector of an image against what a CD
    // of it would hold.
    void expectImage(const QString &path, const ImageCase &c)
    {
        CdToc toc;
        uint32_t tocResult = 0;
        uint8_t h = openImage(path, &toc, &tocResult);
        QVERIFY(h != 0);
        QCOMPARE(tocResult, 1u);
        const size_t n = c.starts.size();
        QCOMPARE(size_t(toc.header[3] - toc.header[2] + 1), n);
        for (size_t i = 0; i < n; ++i) {
            QCOMPARE(beAddress(toc.entry[i]), c.starts[i]);
            QCOMPARE(int(toc.entry[i].adrControl), 0x10 | (c.control.empty() ? 0 : c.control[i]));
        }
        QCOMPARE(int(toc.entry[n].trackNumber), 0xAA);
        QCOMPARE(beAddress(toc.entry[n]), c.leadOut);
        QCOMPARE(qsizetype(c.leadOut) * CD_SECTOR_BYTES, c.disc.size());
        bool ok = false;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t begin = i == 0 ? 0 : c.starts[i];
            const uint32_t end = i + 1 < n ? c.starts[i + 1] : c.leadOut;
            if (std::find(c.data.begin(), c.data.end(), int(i)) != c.data.end()) {
                QCOMPARE(readOnce(h, c.starts[i], 1, CD_SECTOR_BYTES), 0u);
                QCOMPARE(m_lib.lastError(), int32_t(CD_ERR_ASPI));
                continue;
            }
            const QByteArray got = readRange(h, begin, end - begin, &ok);
            QVERIFY2(ok, qPrintable(QString("track %1").arg(i + 1)));
            QVERIFY2(got == sectors(c.disc, begin, end - begin), qPrintable(QString("sectors of track %1").arg(i + 1)));
        }
        QCOMPARE(m_lib.closeHandle(h), 1);
    }

    static void place(const QTemporaryDir &dir, const ImageCase &c)
    {
        for (const auto &[name, bytes] : c.files) {
            QVERIFY(QDir(dir.path()).mkpath(QFileInfo(dir.filePath(name)).path()));
            QVERIFY2(WriteFile(dir.filePath(name), bytes), qPrintable(name));
        }
        QVERIFY(WriteFile(dir.filePath(c.sheetName), c.sheet));
    }

private slots:
    void initTestCase()
    {
        m_onDrive = qEnvironmentVariableIntValue("QORV_TEST_ON_DRIVE") == 1;
        if (m_onDrive)
            QVERIFY2(qEnvironmentVariable("LD_PRELOAD").contains("libfakedrive.so"), "the emulated drive is not loaded");
        qunsetenv("FAKEDRIVE_IMAGE");
        qunsetenv("QORV_DISC_IMAGES");
        qunsetenv("QORV_DISC_IMAGE_LIST");
        const QString bound = testcd::Bind(m_so, m_lib);
        QVERIFY2(bound.isEmpty(), qPrintable(bound));
        for (const char *name : {"one", "three", "ninetynine", "rip", "demo"}) {
            QVERIFY2(QFile::exists(fixture(QString(name) + ".cue")), name);
            QVERIFY2(QFile::exists(fixture(QString(name) + ".bin")), name);
        }
        for (const char *name : {"three_flac.flac", "three_wav-01.wav", "three_wav-02.wav", "three_wav-03.wav",
                                 "three_aiff.aiff"})
            QVERIFY2(QFileInfo(fixture(name)).size() > 1000, name);
        m_hardwareDrives = m_lib.numAdapters();
        QVERIFY(m_hardwareDrives <= 8);
        if (m_onDrive) {
            CdList list{};
            QCOMPARE(m_lib.cdList(&list), 1u);
            QCOMPARE(QByteArray(list.drive[0].identification), QByteArray("QORV Emulated CD-ROM 1.00"));
            // The INQUIRY fields apart, for whatever is kept per drive model.
            QCOMPARE(QByteArray(list.drive[0].vendor), QByteArray("QORV"));
            QCOMPARE(QByteArray(list.drive[0].product), QByteArray("Emulated CD-ROM"));
            QCOMPARE(QByteArray(list.drive[0].revision), QByteArray("1.00"));
        }
    }

    void exportsTheEightOperationsAndTheText()
    {
        const QString so = m_so.fileName();
        QProcess nm;
        nm.start("nm", {"-D", "--defined-only", so});
        QVERIFY(nm.waitForFinished(30000));
        QCOMPARE(nm.exitCode(), 0);
        QStringList names;
        for (const QString &line : QString::fromLatin1(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
            names << line.section(' ', -1);
        names.sort();
        QCOMPARE(names, QStringList({"CloseCDHandle", "GetAspiLibError", "GetCDHandle", "GetCDList", "GetNumAdapters",
                                     "ModifyCDParms", "ReadCDAudioLBA", "ReadCDText", "ReadTOC"}));

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString stripped = dir.filePath("stripped.so");
        QCOMPARE(QProcess::execute("objcopy", {"--strip-all", so, stripped}), 0);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // Instrumented, the library outgrows its region of the package, which
        // then carries a plain twin instead.
#else
        QVERIFY2(QFileInfo(stripped).size() <= 69632, qPrintable(QString::number(QFileInfo(stripped).size())));
#endif
    }

    void tocAndSectors_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::vector<uint32_t>>("lengths");
        QTest::newRow("one") << "one" << std::vector<uint32_t>{1000};
        QTest::newRow("three") << "three" << std::vector<uint32_t>{75, 60, 1};
        QTest::newRow("rip") << "rip" << std::vector<uint32_t>{1, 26, 60, 1000};
        QTest::newRow("ninetynine") << "ninetynine" << ninetynineLengths();
        QTest::newRow("demo") << "demo" << std::vector<uint32_t>{2100, 2550, 1650, 2850, 1875};
    }
    void tocAndSectors()
    {
        QFETCH(QString, name);
        QFETCH(std::vector<uint32_t>, lengths);
        const QByteArray pcm = ReadFile(fixture(name + ".bin"));
        QVERIFY(!pcm.isEmpty());
        expectDisc(fixture(name + ".cue"), lengths, pcm);
    }

    void msfAddressesOnRequest()
    {
        uint8_t h = open(useImages({fixture("three.cue")}));
        QVERIFY(h);
        QCOMPARE(m_lib.modifyParms(h, CDP_MSF, 1), 1u);
        CdToc toc{};
        QCOMPARE(m_lib.readToc(h, &toc), 1u);
        // Track 2 at 75 = 00:03:00 with the 2-second lead-in, lead-out 136 = 00:03:61.
        const unsigned char track2[4] = {0, 0, 3, 0}, leadOut[4] = {0, 0, 3, 61};
        QVERIFY(std::memcmp(toc.entry[1].address, track2, 4) == 0);
        QVERIFY(std::memcmp(toc.entry[3].address, leadOut, 4) == 0);
        m_lib.closeHandle(h);
    }

    void driveList()
    {
        if (m_onDrive)
            QSKIP("names and lists of disc images");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Non-ASCII names come out in cp932; long ones are cut on a character.
        const QString kana = dir.filePath(QString::fromUtf8("ディスク.cue"));
        const QString longName = dir.filePath(QString(80, 'x') + ".cue");
        for (const QString &image : {kana, longName, dir.filePath("three.bin")})
            QVERIFY(QFile::copy(fixture(image.endsWith(".bin") ? "three.bin" : "three.cue"), image));
        useImages({fixture("one.cue"), kana, longName});
        CdList list{};
        QCOMPARE(m_lib.cdList(&list), m_hardwareDrives + 3);
        QCOMPARE(m_lib.lastError(), 0);
        const CdDrive *d = &list.drive[m_hardwareDrives];
        for (int k = 0; k < 3; ++k) {
            QCOMPARE(int(d[k].hostAdapter), int(m_hardwareDrives) + k);
            QCOMPARE(int(d[k].target), 0);
            QCOMPARE(int(d[k].lun), 0);
        }
        QCOMPARE(QByteArray(d[0].identification), QByteArray("Disc image one.cue"));
        QCOMPARE(QByteArray(d[0].vendor) + d[0].product + d[0].revision, QByteArray());
        QCOMPARE(QByteArray(d[1].identification), QByteArray("Disc image \x83\x66\x83\x42\x83\x58\x83\x4e.cue"));
        QCOMPARE(QByteArray(d[2].identification), QByteArray("Disc image ") + QByteArray(53, 'x'));
        QVERIFY(isZero(&list.drive[m_hardwareDrives + 3], sizeof(CdDrive) * (8 - m_hardwareDrives - 3)));

        // Never more than the eight places of the list; empty entries are skipped.
        QStringList many;
        for (int i = 0; i < 12; ++i)
            many << fixture("one.cue") << "";
        useImages(many);
        CdList full{};
        QCOMPARE(m_lib.cdList(&full), 8u);
        QCOMPARE(m_lib.numAdapters(), 8u);
        qunsetenv("QORV_DISC_IMAGES");
        QCOMPARE(m_lib.numAdapters(), m_hardwareDrives);
    }

    // Images added while the program runs: one path a line of the list
    // file, after those of the environment, read afresh at every listing.
    void imageListFile()
    {
        if (m_onDrive)
            QSKIP("names and lists of disc images");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString list = dir.filePath("images");
        qputenv("QORV_DISC_IMAGE_LIST", QFile::encodeName(list));
        auto identsAfterHardware = [this] {
            CdList l{};
            QStringList names;
            const uint32_t n = m_lib.cdList(&l);
            for (uint32_t k = m_hardwareDrives; k < n; ++k)
                names << QString::fromLatin1(l.drive[k].identification);
            return names;
        };

        useImages({fixture("three.cue")});
        QCOMPARE(identsAfterHardware(), QStringList({"Disc image three.cue"}));
        // A ":" in a name is fine here; empty lines are skipped.
        const QString colon = dir.filePath("a:b.cue");
        QVERIFY(QFile::copy(fixture("one.cue"), colon) && QFile::copy(fixture("one.bin"), dir.filePath("one.bin")));
        QVERIFY(WriteFile(list, QFile::encodeName(colon) + "\n\n" + QFile::encodeName(fixture("rip.cue"))));
        QCOMPARE(identsAfterHardware(),
                 QStringList({"Disc image three.cue", "Disc image a:b.cue", "Disc image rip.cue"}));
        CdToc toc;
        uint32_t tocResult = 0;
        uint8_t h = open(uint8_t(m_hardwareDrives + 1));
        QVERIFY(h);
        m_lib.modifyParms(h, CDP_MSF, 0);
        tocResult = m_lib.readToc(h, &toc);
        QCOMPARE(tocResult, 1u);
        QCOMPARE(int(toc.header[3]), 1);
        QCOMPARE(m_lib.closeHandle(h), 1);

        QByteArray many;
        for (int i = 0; i < 10; ++i)
            many += QFile::encodeName(fixture("one.cue")) + "\n";
        QVERIFY(WriteFile(list, many));
        QCOMPARE(m_lib.numAdapters(), 8u);
        QVERIFY(QFile::remove(list));
        QCOMPARE(m_lib.numAdapters(), m_hardwareDrives + 1);
        qunsetenv("QORV_DISC_IMAGE_LIST");
        qunsetenv("QORV_DISC_IMAGES");
    }

    void handleRules()
    {
        uint8_t first = useImages({fixture("one.cue"), fixture("three.cue")});
        CdHandleRequest req{};
        req.size = CD_HANDLE_REQUEST_SIZE;
        req.version = CD_HANDLE_REQUEST_VERSION;
        req.hostAdapter = first;

        struct Bad {
            const char *what;
            uint8_t size, version, adapter, target, lun;
            int32_t error;
        };
        const Bad bad[] = {
            {"size", 16, 1, first, 0, 0, CD_ERR_BAD_REQUEST_VERSION},
            {"version", 12, 2, first, 0, 0, CD_ERR_BAD_REQUEST_VERSION},
            {"adapter past the list", 12, 1, uint8_t(first + 2), 0, 0, CD_ERR_NOT_A_CDROM},
            {"target", 12, 1, first, 1, 0, CD_ERR_NOT_A_CDROM},
            {"lun", 12, 1, first, 0, 1, CD_ERR_NOT_A_CDROM},
        };
        for (const Bad &b : bad) {
            CdHandleRequest r = req;
            r.size = b.size;
            r.version = b.version;
            r.hostAdapter = b.adapter;
            r.target = b.target;
            r.lun = b.lun;
            QVERIFY2(m_lib.cdHandle(&r) == 0, b.what);
            QVERIFY2(m_lib.lastError() == b.error, b.what);
        }
        QCOMPARE(m_lib.cdHandle(nullptr), uint8_t(0));
        QCOMPARE(m_lib.lastError(), int32_t(CD_ERR_BAD_REQUEST));

        uint8_t h1 = m_lib.cdHandle(&req);
        QCOMPARE(int(h1), 1);
        QCOMPARE(m_lib.lastError(), 0);
        CdHandleRequest second = req;
        second.hostAdapter = uint8_t(first + 1);
        uint8_t h2 = m_lib.cdHandle(&second);
        QCOMPARE(int(h2), 2);

        // A closed handle is refused everywhere and the slot is given again.
        QCOMPARE(m_lib.closeHandle(h1), 1);
        QCOMPARE(m_lib.lastError(), 0);
        CdToc toc{};
        for (uint8_t h : {h1, uint8_t(0), uint8_t(9), uint8_t(255)}) {
            QCOMPARE(m_lib.closeHandle(h), 0);
            QCOMPARE(m_lib.lastError(), int32_t(CD_ERR_INVALID_HANDLE));
            QCOMPARE(m_lib.readToc(h, &toc), 0u);
            QCOMPARE(m_lib.lastError(), int32_t(CD_ERR_INVALID_HANDLE));
            QCOMPARE(readOnce(h, 0, 1, CD_SECTOR_BYTES), 0u);
            QCOMPARE(m_lib.lastError(), int32_t(CD_ERR_INVALID_HANDLE));
            QCOMPARE(m_lib.modifyParms(h, CDP_MSF, 0), 0u);
            QCOMPARE(m_lib.lastError(), int32_t(CD_ERR_INVALID_HANDLE));
        }
        QVERIFY(isZero(&toc, sizeof toc));
        QCOMPARE(int(m_lib.cdHandle(&req)), 1);
        QCOMPARE(m_lib.closeHandle(1), 1);
        QCOMPARE(m_lib.closeHandle(h2), 1);
    }

    // Handles on one drive are independent: addressing, reads, closing; and
    // each thread has its own error code while threads read side by side.
    void severalHandlesOnOneDrive()
    {
        const uint8_t adapter = useImages({fixture("rip.cue")});
        const QByteArray pcm = ReadFile(fixture("rip.bin"));
        const uint32_t sectors = uint32_t(pcm.size() / CD_SECTOR_BYTES);
        uint8_t h[24] = {};
        for (uint8_t &handle : h) {
            handle = open(adapter);
            QVERIFY(handle);
        }
        QCOMPARE(open(adapter), uint8_t(0));
        QCOMPARE(m_lib.lastError(), int32_t(CD_ERR_NO_HANDLE_SLOTS));
        for (int i = 2; i < 24; ++i)
            QCOMPARE(m_lib.closeHandle(h[i]), 1);

        QCOMPARE(m_lib.modifyParms(h[0], CDP_MSF, 1), 1u);
        CdToc msf{}, lba{};
        QCOMPARE(m_lib.readToc(h[0], &msf), 1u);
        QCOMPARE(m_lib.readToc(h[1], &lba), 1u);
        QCOMPARE(beAddress(lba.entry[2]), 27u);
        const unsigned char track3[4] = {0, 0, 2, 27}; // 27 + 150 frames
        QVERIFY(std::memcmp(msf.entry[2].address, track3, 4) == 0);

        bool ok[2] = {false, false};
        QByteArray got[2];
        int32_t errorAfterFailure = 0;
        {
            std::jthread failing([&] {
                // A read past the lead-out, then nothing for a while: the
                // other threads' successes must not clear this thread's code.
                readOnce(h[0], sectors, 1, CD_SECTOR_BYTES);
                for (int i = 0; i < 200; ++i)
                    std::this_thread::yield();
                errorAfterFailure = m_lib.lastError();
            });
            std::jthread a([&] { got[0] = readRange(h[0], 0, sectors, &ok[0]); });
            std::jthread b([&] { got[1] = readRange(h[1], 0, sectors, &ok[1]); });
        }
        QCOMPARE(errorAfterFailure, int32_t(CD_ERR_ASPI));
        QVERIFY(ok[0] && ok[1]);
        QVERIFY(got[0] == pcm && got[1] == pcm);

        QCOMPARE(m_lib.closeHandle(h[0]), 1);
        QCOMPARE(readRange(h[1], 0, sectors, &ok[1]), pcm);
        QVERIFY(ok[1]);
        QCOMPARE(m_lib.closeHandle(h[1]), 1);
    }

    void readLimits()
    {
        uint8_t h = open(useImages({fixture("three.cue")})); // 136 sectors
        QVERIFY(h);
        struct Case {
            const char *what;
            uint32_t start, count, capacity, result;
            int32_t error;
        };
        const uint32_t full = 26 * CD_SECTOR_BYTES;
        const Case cases[] = {
            {"last sector", 135, 1, full, 1, 0},
            {"up to the lead-out", 110, 26, full, 1, 0},
            {"nothing", 10, 0, full, 1, 0},
            {"at the lead-out", 136, 1, full, 0, CD_ERR_ASPI},
            {"across the lead-out", 120, 26, full, 0, CD_ERR_ASPI},
            {"far past the disc", 0xFFFFFFF0u, 20, full, 0, CD_ERR_ASPI},
            {"one byte too small", 0, 2, 2 * CD_SECTOR_BYTES - 1, 0, CD_ERR_BUFFER_TOO_SMALL},
            {"count that overflows 32 bits", 0, 0x80000000u, full, 0, CD_ERR_BUFFER_TOO_SMALL},
        };
        for (const Case &c : cases) {
            QVERIFY2(readOnce(h, c.start, c.count, c.capacity) == c.result, c.what);
            QVERIFY2(m_lib.lastError() == c.error, c.what);
        }
        QCOMPARE(m_lib.readAudio(h, nullptr), 0u);
        QCOMPARE(m_lib.readToc(h, nullptr), 0u);
        m_lib.closeHandle(h);
    }

    // MOTOROLA files and cdrdao raw audio hold big-endian samples; the
    // library delivers little-endian.
    void byteOrder_data()
    {
        QTest::addColumn<QString>("sheetName");
        QTest::addColumn<QByteArray>("sheet");
        QTest::addColumn<bool>("bigEndian");
        QTest::newRow("cue MOTOROLA beside") << "img.cue"
                                             << QByteArray("FILE \"img.bin\" MOTOROLA\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                                                           " TRACK 02 AUDIO\n  INDEX 01 00:01:00\n TRACK 03 AUDIO\n"
                                                           "  INDEX 01 00:01:60\n")
                                             << true;
        QTest::newRow("cue MOTOROLA other name") << "other.cue"
                                                 << QByteArray("FILE img.bin MOTOROLA\r\n TRACK 01 AUDIO\r\n  INDEX 01 00:00:00\r\n"
                                                               " TRACK 02 AUDIO\r\n  INDEX 00 00:00:70\r\n  INDEX 01 00:01:00\r\n"
                                                               " TRACK 03 AUDIO\r\n  INDEX 01 00:01:60\r\n")
                                                 << true;
        const QByteArray toc = "CD_DA\nTRACK AUDIO\nFILE \"img.bin\" 00:00:00 00:01:00\nTRACK AUDIO\n"
                               "FILE \"img.bin\" 00:01:00 00:00:60\nTRACK AUDIO\nFILE \"img.bin\" 00:01:60 00:00:01\n";
        QTest::newRow("toc raw") << "img.toc" << toc << true;
    }
    void byteOrder()
    {
        QFETCH(QString, sheetName);
        QFETCH(QByteArray, sheet);
        QFETCH(bool, bigEndian);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray pcm = ReadFile(fixture("three.bin"));
        QVERIFY(WriteFile(dir.filePath("img.bin"), bigEndian ? swapped(pcm) : pcm));
        QVERIFY(WriteFile(dir.filePath(sheetName), sheet));
        expectDisc(dir.filePath(sheetName), {75, 60, 1}, pcm);
    }

    // libcdio would read "<cue name>.bin"; the cue's FILE line must win.
    void cueFileLinesDecide()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray three = ReadFile(fixture("three.bin"));
        QVERIFY(WriteFile(dir.filePath("disc.bin"), ReadFile(fixture("one.bin")))); // the decoy beside the cue
        QVERIFY(WriteFile(dir.filePath("music.bin"), three));
        QVERIFY(WriteFile(dir.filePath("disc.cue"), "FILE \"music.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                                                    " TRACK 02 AUDIO\n  INDEX 01 00:01:00\n TRACK 03 AUDIO\n"
                                                    "  INDEX 01 00:01:60\n"));
        expectDisc(dir.filePath("disc.cue"), {75, 60, 1}, three);
    }

    // libcdio puts every track of a multi-file cue at address 0.
    void multiFileCue()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray three = ReadFile(fixture("three.bin"));
        QVERIFY(WriteFile(dir.filePath("a.bin"), three.left(70 * CD_SECTOR_BYTES)));
        QVERIFY(WriteFile(dir.filePath("c.bin"), swapped(three.mid(70 * CD_SECTOR_BYTES))));
        // Track 2 begins in the second file (its pregap at the end of the
        // first); the last two tracks share a big-endian file.
        QVERIFY(WriteFile(dir.filePath("multi.cue"),
                          "REM made by hand\nFILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                          "  TRACK 02 AUDIO\n    INDEX 00 00:00:65\nFILE \"c.bin\" MOTOROLA\n    INDEX 01 00:00:05\n"
                          "  TRACK 03 AUDIO\n    FLAGS DCP\n    INDEX 01 00:00:65\n"));
        CdToc toc;
        uint32_t tocResult = 0;
        uint8_t h = openImage(dir.filePath("multi.cue"), &toc, &tocResult);
        QVERIFY(h);
        QCOMPARE(tocResult, 1u);
        QCOMPARE(beAddress(toc.entry[0]), 0u);
        QCOMPARE(beAddress(toc.entry[1]), 75u);
        QCOMPARE(beAddress(toc.entry[2]), 135u);
        QCOMPARE(int(toc.entry[2].adrControl), 0x12);
        QCOMPARE(int(toc.entry[3].trackNumber), 0xAA);
        QCOMPARE(beAddress(toc.entry[3]), 136u);
        bool ok = false;
        QVERIFY(readRange(h, 0, 136, &ok) == three && ok);
        // A block across the join of the two files.
        QVERIFY(readRange(h, 60, 20, &ok) == three.mid(60 * CD_SECTOR_BYTES, 20 * CD_SECTOR_BYTES) && ok);
        m_lib.closeHandle(h);
    }

    // Sheets as other tools write them, each over files made from the PCM
    // of "three" (tracks of 75, 60 and 1 sectors).
    void realWorldImages_data()
    {
        QTest::addColumn<ImageCase>("c");
        const QByteArray T = ReadFile(fixture("three.bin"));
        const QByteArray w1 = ReadFile(fixture("three_wav-01.wav")), w2 = ReadFile(fixture("three_wav-02.wav")),
                         w3 = ReadFile(fixture("three_wav-03.wav"));
        const QByteArray tracks = " TRACK 01 AUDIO\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  INDEX 01 00:01:00\n"
                                  " TRACK 03 AUDIO\n  INDEX 01 00:01:60\n";
        const std::vector<uint32_t> plain = {0, 75, 135};
        auto perTrack = [](const QByteArray &a, const QByteArray &b, const QByteArray &c) {
            return "FILE \"" + a + "\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\nFILE \"" + b +
                   "\" WAVE\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\nFILE \"" + c +
                   "\" WAVE\n TRACK 03 AUDIO\n  INDEX 01 00:00:00\n";
        };

        QTest::newRow("name in other case") << ImageCase{{{"cdda.bin", T}}, "x.cue", "FILE \"CDDA.BIN\" BINARY\n" + tracks,
                                                         plain, 136, T, {}, {}};
        QTest::newRow("renamed, the only image beside")
            << ImageCase{{{"renamed.bin", T}, {"notes.txt", "hello"}}, "x.cue", "FILE \"original.bin\" BINARY\n" + tracks,
                         plain, 136, T, {}, {}};
        QTest::newRow("renamed, named like the sheet")
            << ImageCase{{{"album.bin", T}, {"other.bin", ReadFile(fixture("one.bin"))}}, "album.cue",
                         "FILE \"gone.bin\" BINARY\n" + tracks, plain, 136, T, {}, {}};
        QTest::newRow("backslashes")
            << ImageCase{{{"Artist/t1.wav", w1}, {"Artist/t2.wav", w2}, {"Artist/t3.wav", w3}}, "x.cue",
                         perTrack("Artist\\t1.wav", "Artist\\t2.wav", "Artist\\t3.wav"), plain, 136, T, {}, {}};
        QTest::newRow("drive letter, folders in other case")
            << ImageCase{{{"01.wav", w1}, {"rips/02.wav", w2}, {"03.wav", w3}}, "x.cue",
                         perTrack("D:\\Rips\\Album\\01.wav", "RIPS\\02.WAV", "C:\\03.wav"), plain, 136, T, {}, {}};
        QTest::newRow("unquoted name with blanks")
            << ImageCase{{{"my disc.bin", T}}, "x.cue", "FILE my disc.bin BINARY\n" + tracks, plain, 136, T, {}, {}};
        const QString kana = QString::fromUtf8("ディスク");
        const QByteArray cp932Sheet = "FILE \"\x83\x66\x83\x42\x83\x58\x83\x4e.bin\" BINARY\r\n" + tracks;
        QTest::newRow("cp932 sheet") << ImageCase{{{kana + ".bin", T}}, "x.cue", cp932Sheet, plain, 136, T, {}, {}};
        const QString utf16 = "FILE \"" + kana + ".BIN\" BINARY\n" + QString::fromLatin1(tracks);
        QByteArray utf16Sheet("\xff\xfe", 2);
        utf16Sheet.append(reinterpret_cast<const char *>(utf16.utf16()), utf16.size() * 2);
        QTest::newRow("UTF-16 sheet") << ImageCase{{{kana + ".bin", T}}, "x.cue", utf16Sheet, plain, 136, T, {}, {}};
        QTest::newRow("PREGAP")
            << ImageCase{{{"d.bin", T}}, "x.cue",
                         "FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  PREGAP 00:02:00\n"
                         "  INDEX 01 00:01:00\n TRACK 03 AUDIO\n  INDEX 01 00:01:60\n",
                         {0, 225, 285}, 286, sectors(T, 0, 75) + silence(150) + sectors(T, 75, 61), {}, {}};
        QTest::newRow("POSTGAP")
            << ImageCase{{{"d.bin", T}}, "x.cue",
                         "FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n  POSTGAP 00:01:00\n"
                         " TRACK 02 AUDIO\n  INDEX 01 00:01:00\n TRACK 03 AUDIO\n  INDEX 01 00:01:60\n  POSTGAP 00:00:10\n",
                         {0, 150, 210}, 221, sectors(T, 0, 75) + silence(75) + sectors(T, 75, 61) + silence(10), {}, {}};
        QTest::newRow("WAVE per track")
            << ImageCase{{{"a.wav", w1}, {"b.wav", w2}, {"c.wav", w3}}, "x.cue", perTrack("a.wav", "b.wav", "c.wav"),
                         plain, 136, T, {}, {}};
        QTest::newRow("one FLAC for the disc")
            << ImageCase{{{"disc.flac", ReadFile(fixture("three_flac.flac"))}}, "x.cue", "FILE \"disc.flac\" WAVE\n" + tracks,
                         plain, 136, T, {}, {}};
        QByteArray padded = T;
        padded.replace(padded.size() - 400, 400, QByteArray(400, '\0'));
        QTest::newRow("AIFF ending inside a sector")
            << ImageCase{{{"disc.aiff", ReadFile(fixture("three_aiff.aiff"))}}, "x.cue", "FILE \"disc.aiff\" AIFF\n" + tracks,
                         plain, 136, padded, {}, {}};
        QTest::newRow("data track placeholder")
            << ImageCase{{{"data.bin", dataSectors(100, 2048)}, {"a.wav", w1}, {"b.wav", w2}, {"c.wav", w3}},
                         "x.cue",
                         "FILE \"data.bin\" BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n"
                         "FILE \"a.wav\" WAVE\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\nFILE \"b.wav\" WAVE\n TRACK 03 AUDIO\n"
                         "  INDEX 01 00:00:00\nFILE \"c.wav\" WAVE\n TRACK 04 AUDIO\n  INDEX 01 00:00:00\n",
                         {0, 100, 175, 235}, 236, silence(100) + T, {0}, {4, 0, 0, 0}};
        QTest::newRow("track type unknown here")
            << ImageCase{{{"d.bin", T}}, "x.cue",
                         "FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  INDEX 01 00:01:00\n"
                         " TRACK 03 KARAOKE/2352\n  INDEX 01 00:01:60\n",
                         plain, 136, T, {2}, {0, 0, 4}};

        // Habits of the rippers' sheets.
        QTest::newRow("enhanced CD: the data track not copied")
            << ImageCase{{{"d.bin", T}}, "x.cue", "FILE \"d.bin\" BINARY\n" + tracks + " TRACK 04 MODE1/2352\n  INDEX 00 10:00:00\n",
                         plain, 136, T, {}, {}};
        QTest::newRow("INDEX 00 only, one file per track")
            << ImageCase{{{"a.wav", w1}, {"b.wav", w2}, {"c.wav", w3}}, "x.cue",
                         perTrack("a.wav", "b.wav", "c.wav").replace("INDEX 01", "INDEX 00"), plain, 136, T, {}, {}};
        QTest::newRow("track numbers that skip")
            << ImageCase{{{"d.bin", T}}, "x.cue",
                         "FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  INDEX 01 00:01:00\n"
                         " TRACK 09 AUDIO\n  INDEX 01 00:01:60\n",
                         plain, 136, T, {}, {}};
        // Generated pregap, then the file's pregap (INDEX 00), then INDEX 01.
        const QByteArray withGap = sectors(T, 0, 70) + silence(150) + sectors(T, 70, 66);
        QTest::newRow("PREGAP before INDEX 00")
            << ImageCase{{{"d.bin", T}}, "x.cue",
                         "FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  PREGAP 00:02:00\n"
                         "  INDEX 00 00:00:70\n  INDEX 01 00:01:00\n TRACK 03 AUDIO\n  INDEX 01 00:01:60\n",
                         {0, 225, 285}, 286, withGap, {}, {}};
        QTest::newRow("PREGAP after INDEX 00")
            << ImageCase{{{"d.bin", T}}, "x.cue",
                         "FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n"
                         "  INDEX 00 00:00:70\n  PREGAP 00:02:00\n  INDEX 01 00:01:00\n TRACK 03 AUDIO\n  INDEX 01 00:01:60\n",
                         {0, 225, 285}, 286, withGap, {}, {}};
        QTest::newRow("PREGAP after an INDEX 00 that starts its file")
            << ImageCase{{{"a.wav", w1}, {"b.wav", w2}, {"c.wav", w3}}, "x.cue",
                         "FILE \"a.wav\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\nFILE \"b.wav\" WAVE\n TRACK 02 AUDIO\n"
                         "  INDEX 00 00:00:00\n  PREGAP 00:01:00\n  INDEX 01 00:00:10\nFILE \"c.wav\" WAVE\n TRACK 03 AUDIO\n"
                         "  INDEX 01 00:00:00\n",
                         {0, 160, 210}, 211, sectors(T, 0, 75) + silence(75) + sectors(T, 75, 61), {}, {}};
        // An audio read of a data track fails, as on a drive.
        const QByteArray raw = dataSectors(50, 2352);
        QTest::newRow("mixed-mode cue")
            << ImageCase{{{"d.bin", raw + T}}, "x.cue",
                         "FILE \"d.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n"
                         "  INDEX 01 00:00:50\n",
                         {0, 50}, 186, raw + T, {0}, {4, 0}};
        QByteArray withSub;
        for (uint32_t k = 0; k < 136; ++k)
            withSub += swapped(sectors(T, k, 1)) + QByteArray(96, char(0xA0 + k % 16));
        QTest::newRow("toc audio with raw sub-channel")
            << ImageCase{{{"s.bin", withSub}}, "x.toc",
                         "CD_DA\nTRACK AUDIO RW_RAW\nFILE \"s.bin\" 0 00:01:00\nTRACK AUDIO RW_RAW\nFILE \"s.bin\" 00:01:00\n",
                         {0, 75}, 136, T, {}, {}};
        QTest::newRow("toc data file of 2048-byte sectors")
            << ImageCase{{{"d.iso", dataSectors(100, 2048)}, {"a.bin", swapped(T)}}, "x.toc",
                         "CD_ROM\nTRACK MODE1\nDATAFILE \"d.iso\"\nTRACK AUDIO\nFILE \"a.bin\" 0\n",
                         {0, 100}, 236, silence(100) + T, {0}, {4, 0}};

        // cdrdao's read-cd layout: a raw data track, then audio from the
        // same file at a byte offset; a track of two FILE lines (one in
        // samples); SILENCE and START; ZERO data.
        const QByteArray data = dataSectors(50, 2352);
        QTest::newRow("toc with data, offsets, two files")
            << ImageCase{{{"data.bin", data + swapped(sectors(T, 0, 75))}, {"b.bin", swapped(sectors(T, 75, 61))}},
                         "x.toc",
                         "CD_ROM\n// Track 1\nTRACK MODE1_RAW\nNO COPY\nDATAFILE \"data.bin\" 00:00:50 // 117600 bytes\n"
                         "ZERO MODE1_RAW 00:02:00\n\nTRACK AUDIO\nCD_TEXT { LANGUAGE 0 { TITLE \"a } \\\" b\" } }\n"
                         "SILENCE 00:01:00\nSTART\nFILE \"data.bin\" #117600 0 00:01:00\n\n"
                         "TRACK AUDIO\nCOPY\nPRE_EMPHASIS\nFILE \"b.bin\" 0 00:00:50\nFILE \"b.bin\" 29400\nSTART 00:00:10\n",
                         {0, 275, 360}, 411, data + silence(150) + silence(75) + T, {0}, {4, 0, 3}};
        QTest::newRow("toc with PREGAP, WAVE file, samples")
            << ImageCase{{{"t.wav", wav(44100, 2, 16, T)}},
                         "x.toc",
                         "CD_DA\nTRACK AUDIO\nFILE \"t.wav\" 0 44100\n"
                         "TRACK AUDIO\nPREGAP 0:2:0\nAUDIOFILE \"t.wav\" 44100 00:00:31\n",
                         {0, 225}, 256, sectors(T, 0, 75) + silence(150) + sectors(T, 75, 31), {}, {}};
    }
    void realWorldImages()
    {
        QFETCH(ImageCase, c);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        place(dir, c);
        expectImage(dir.filePath(c.sheetName), c);
    }

    // Index lines as rippers write them: a track's INDEX 00 after its own
    // INDEX 01, sub-indexes past the next track's INDEX 00 or the file's end.
    // Only INDEX 01 places a track, as a drive shows it.
    void sheetsRippersWrite_data()
    {
        QTest::addColumn<ImageCase>("c");
        const QByteArray T = ReadFile(fixture("three.bin"));
        const std::vector<uint32_t> plain = {0, 75, 135};
        QTest::newRow("INDEX 00 after its INDEX 01")
            << ImageCase{{{"d.bin", T}}, "x.cue",
                         "FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  INDEX 01 00:01:00\n"
                         "  INDEX 00 00:00:70\n TRACK 03 AUDIO\n  INDEX 01 00:01:60\n",
                         plain, 136, T, {}, {}};
        QTest::newRow("sub-index past the next track's INDEX 00")
            << ImageCase{{{"d.bin", T}}, "x.cue",
                         "FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n  INDEX 02 00:00:72\n TRACK 02 AUDIO\n"
                         "  INDEX 00 00:00:70\n  INDEX 01 00:01:00\n TRACK 03 AUDIO\n  INDEX 01 00:01:60\n  INDEX 02 00:09:00\n",
                         plain, 136, T, {}, {}};
    }
    void sheetsRippersWrite() { realWorldImages(); }

    // Names as bytes: a cp932 sheet, itself named in cp932, naming two files
    // whose names are the same cp932 bytes (unpacked from a Windows archive).
    void cp932NamesAsBytes()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray T = ReadFile(fixture("three.bin"));
        const QByteArray folder = QFile::encodeName(dir.path()) + "/";
        const QByteArray one = "\x8b\xc8\x88\xea.bin", two = "\x8b\xc8\x93\xf1.bin"; // 曲一 曲二
        auto writeBytes = [](const QByteArray &path, const QByteArray &bytes) {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const bool ok = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
            if (fd >= 0)
                ::close(fd);
            return ok;
        };
        QVERIFY(writeBytes(folder + one, sectors(T, 0, 75)));
        QVERIFY(writeBytes(folder + two, sectors(T, 75, 61)));
        const QByteArray sheetPath = folder + "\x83\x66\x83\x42\x83\x58\x83\x4e.cue"; // ディスク.cue
        // QTemporaryDir removes names by their UTF-8 form: these go by their bytes.
        const auto removeByBytes = qScopeGuard([&] {
            for (const QByteArray &name : {folder + one, folder + two, sheetPath})
                ::unlink(name.constData());
        });
        QVERIFY(writeBytes(sheetPath, "FILE \"" + one + "\" BINARY\r\n TRACK 01 AUDIO\r\n  INDEX 01 00:00:00\r\n"
                                      "FILE \"" + two + "\" BINARY\r\n TRACK 02 AUDIO\r\n  INDEX 01 00:00:00\r\n"));
        qputenv("QORV_DISC_IMAGES", sheetPath);
        QCOMPARE(m_lib.numAdapters(), m_hardwareDrives + 1);
        CdList list{};
        m_lib.cdList(&list);
        QCOMPARE(QByteArray(list.drive[m_hardwareDrives].identification), "Disc image \x83\x66\x83\x42\x83\x58\x83\x4e.cue");
        const uint8_t h = open(uint8_t(m_hardwareDrives));
        QVERIFY(h);
        CdToc toc{};
        QCOMPARE(m_lib.readToc(h, &toc), 1u);
        QCOMPARE(beAddress(toc.entry[1]), 75u);
        bool ok = false;
        QVERIFY(readRange(h, 0, 136, &ok) == T.left(136 * CD_SECTOR_BYTES));
        QVERIFY(ok);
        QCOMPARE(m_lib.closeHandle(h), 1);
    }

    // The disc's own text through ReadCDText: an image's sheet lines and
    // CD-Text file; on the emulated drive the same text as CD-Text packs
    // (which hold no date), or the CD-Text file's packs alone, as a disc's
    // lead-in holds them.
    void discText_data()
    {
        QTest::addColumn<QString>("sheetName");
        QTest::addColumn<QByteArray>("sheet");
        QTest::addColumn<QByteArray>("cdt");
        QTest::addColumn<QStringList>("expected");
        auto sjis = [](const char *utf8) {
            char out[256];
            return QByteArray(out, qsizetype(cp932_from_utf8(utf8, out, sizeof out - 1)));
        };
        const QByteArray bin = QFile::encodeName(fixture("three.bin"));
        QTest::newRow("cp932 cue") << "a.cue"
                                   << "REM GENRE J-Pop\r\nREM DATE 2004\r\nCATALOG 4988001234567\r\nTITLE \"" + sjis("春のアルバム①") +
                                          "\"\r\nPERFORMER \"" + sjis("山田 花子") + "\"\r\nFILE \"" + bin +
                                          "\" BINARY\r\n TRACK 01 AUDIO\r\n  TITLE \"" + sjis("さくら～") +
                                          "\"\r\n  ISRC JPAB01234567\r\n  INDEX 01 00:00:00\r\n TRACK 02 AUDIO\r\n  SONGWRITER \"" +
                                          sjis("作者") + "\"\r\n  INDEX 01 00:01:00\r\n TRACK 03 AUDIO\r\n  TITLE \"" +
                                          sjis("さくら～") + "\"\r\n  INDEX 01 00:01:60\r\n"
                                   << QByteArray()
                                   << QStringList{"0 0 春のアルバム①", "0 1 山田 花子", "0 3 4988001234567", "0 4 J-Pop",
                                                  "0 5 2004", "1 0 さくら～", "1 3 JPAB01234567", "2 2 作者", "3 0 さくら～"};
        cdtextpacks::Stream s;
        s.run(0x80, 1, {"Album", "One", "Two", "\t"});
        s.run(0x81, 1, {"Band"});
        s.sizeInfo(0x00, 1, 3, 0x09);
        QTest::newRow("CD-Text file") << "b.cue"
                                      << "CDTEXTFILE \"b.cdt\"\nTITLE \"Sheet title\"\nFILE \"" + bin +
                                             "\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n"
                                             "TRACK 03 AUDIO\nINDEX 01 00:01:60\n"
                                      << s.bytes
                                      << QStringList{"0 0 Sheet title", "0 1 Band", "1 0 One", "2 0 Two", "3 0 Two"};
        QTest::newRow("cdrdao CD_TEXT") << "c.toc"
                                        << "CD_DA\nCD_TEXT { LANGUAGE_MAP { 0 : JA } LANGUAGE 0 { TITLE \"" + sjis("題名") +
                                               "\" } }\nTRACK AUDIO\nCD_TEXT { LANGUAGE 0 { PERFORMER \"P\" } }\n"
                                               "AUDIOFILE \"" + bin + "\" 0 75\nTRACK AUDIO\nAUDIOFILE \"" + bin + "\" 75 61\n"
                                        << QByteArray() << QStringList{"0 0 題名", "1 1 P"};
        QTest::newRow("no text") << "three.cue" << QByteArray() << QByteArray() << QStringList{};
    }

    void discText()
    {
        QFETCH(QString, sheetName);
        QFETCH(QByteArray, sheet);
        QFETCH(QByteArray, cdt);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString path = fixture(sheetName);
        if (!sheet.isEmpty()) {
            path = dir.filePath(sheetName);
            QVERIFY(WriteFile(path, sheet));
        }
        if (!cdt.isEmpty())
            QVERIFY(WriteFile(dir.filePath(QFileInfo(sheetName).completeBaseName() + ".cdt"), cdt));
        if (m_onDrive) {
            expected.removeIf([](const QString &r) { return r.startsWith("0 5 "); });
            if (!cdt.isEmpty())
                expected[0] = "0 0 Album";
        }
        CdToc toc;
        uint32_t tocResult = 0;
        const uint8_t h = openImage(path, &toc, &tocResult);
        QVERIFY(h);
        auto close = qScopeGuard([&] { m_lib.closeHandle(h); });
        QCOMPARE(tocResult, 1u);
        const uint32_t size = m_lib.readText(h, nullptr, 0);
        QCOMPARE(m_lib.lastError(), 0);
        QByteArray records(qsizetype(size), '\0');
        QCOMPARE(m_lib.readText(h, reinterpret_cast<uint8_t *>(records.data()), size), size);
        QStringList got;
        for (qsizetype at = 0; at + 4 <= records.size();) {
            const int n = uint8_t(records[at + 2]) | uint8_t(records[at + 3]) << 8;
            got << QString("%1 %2 %3").arg(uint8_t(records[at])).arg(uint8_t(records[at + 1])).arg(QString::fromUtf8(records.mid(at + 4, n)));
            at += 4 + n;
        }
        QCOMPARE(got, expected);
        close.dismiss();
        QCOMPARE(m_lib.closeHandle(h), 1);
        QCOMPARE(m_lib.readText(h, nullptr, 0), 0u);
        QCOMPARE(m_lib.lastError(), int32_t(CD_ERR_INVALID_HANDLE));
    }

    // cp932 names whose second byte is that of "\" (ソ is 83 5C): cut into
    // folders on their text, looked for in both spellings, never replaced by
    // another file beside the sheet; and when a file does stand in for a
    // name that is nowhere, the drive list says which.
    void cp932NamesWithBackslashByte_data()
    {
        using Files = QList<QPair<QByteArray, QByteArray>>; // path bytes below the folder, "T" or "O"
        QTest::addColumn<QByteArray>("sheet");
        QTest::addColumn<Files>("files");
        QTest::addColumn<QByteArray>("expected"); // the disc read: "T" or "O"
        QTest::addColumn<QByteArray>("note");
        const QByteArray tracks = " TRACK 01 AUDIO\r\n  INDEX 01 00:00:00\r\n TRACK 02 AUDIO\r\n  INDEX 01 00:01:00\r\n"
                                  " TRACK 03 AUDIO\r\n  INDEX 01 00:01:60\r\n";
        const QByteArray so = "\x83\x5c", soUtf8 = QString::fromUtf8("ソ").toUtf8();
        const QByteArray cp932Sheet = "FILE \"CD1\\" + so + ".bin\" BINARY\r\n" + tracks;
        const QString text = QString::fromUtf8("FILE \"CD1\\ソ.bin\" BINARY\r\n") + QString::fromLatin1(tracks);
        QByteArray utf16Sheet("\xff\xfe", 2);
        utf16Sheet.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        QTest::newRow("cp932 sheet, cp932 names, another image beside")
            << cp932Sheet << Files{{"CD1/" + so + ".bin", "T"}, {"other.bin", "O"}} << QByteArray("T") << QByteArray();
        QTest::newRow("cp932 sheet, UTF-8 names, another image beside")
            << cp932Sheet << Files{{"CD1/" + soUtf8 + ".bin", "T"}, {"other.bin", "O"}} << QByteArray("T") << QByteArray();
        QTest::newRow("cp932 sheet, folder in other case")
            << cp932Sheet << Files{{"cd1/" + so + ".bin", "T"}, {"other.bin", "O"}} << QByteArray("T") << QByteArray();
        QTest::newRow("cp932 sheet, the bare name beside it")
            << QByteArray("FILE \"D:\\" + so + "\\" + so + ".bin\" BINARY\r\n" + tracks) << Files{{so + ".bin", "T"}}
            << QByteArray("T") << QByteArray();
        QTest::newRow("UTF-16 sheet, cp932 names, another image beside")
            << utf16Sheet << Files{{"CD1/" + so + ".bin", "T"}, {"other.bin", "O"}} << QByteArray("T") << QByteArray();
        QTest::newRow("a name found nowhere: the only image beside")
            << QByteArray("FILE \"gone.bin\" BINARY\r\n" + tracks) << Files{{"other.bin", "T"}} << QByteArray("T")
            << QByteArray(" (took other.bin)");
    }
    void cp932NamesWithBackslashByte()
    {
        using Files = QList<QPair<QByteArray, QByteArray>>;
        QFETCH(QByteArray, sheet);
        QFETCH(Files, files);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, note);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray folder = QFile::encodeName(dir.path()) + "/";
        const QByteArray T = ReadFile(fixture("three.bin")), O = ReadFile(fixture("one.bin"));
        QByteArrayList made;
        // QTemporaryDir removes names by their UTF-8 form: these go by their bytes.
        const auto removeByBytes = qScopeGuard([&] {
            for (const QByteArray &path : made)
                ::unlink(path.constData());
        });
        for (const auto &[name, key] : files) {
            const QByteArray path = folder + name;
            if (name.contains('/'))
                QVERIFY(::mkdir((folder + name.left(name.lastIndexOf('/'))).constData(), 0700) == 0 || errno == EEXIST);
            const QByteArray &bytes = key == "T" ? T : O;
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            QVERIFY(fd >= 0);
            made << path;
            QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
            ::close(fd);
        }
        QVERIFY(WriteFile(dir.filePath("x.cue"), sheet));
        const uint8_t adapter = useImages({dir.filePath("x.cue")});
        if (!m_onDrive) {
            CdList list{};
            m_lib.cdList(&list);
            QCOMPARE(QByteArray(list.drive[adapter].identification), "Disc image x.cue" + note);
        }
        CdToc toc;
        uint32_t tocResult = 0;
        const uint8_t h = openImage(dir.filePath("x.cue"), &toc, &tocResult);
        QVERIFY(h && tocResult == 1);
        bool ok = false;
        const QByteArray &want = expected == "T" ? T : O;
        QVERIFY2(readRange(h, 0, 136, &ok) == want.left(136 * CD_SECTOR_BYTES), "another file was read");
        QVERIFY(ok);
        QCOMPARE(m_lib.closeHandle(h), 1);
    }

    // Sectors of a FLAC image read out of order: each read seeks.
    void flacReadsInAnyOrder()
    {
        const QByteArray T = ReadFile(fixture("three.bin"));
        CdToc toc;
        uint32_t tocResult = 0;
        uint8_t h = openImage(fixture("three_flac.cue"), &toc, &tocResult);
        QVERIFY(h && tocResult == 1);
        bool ok = false;
        for (uint32_t at : {130u, 0u, 77u, 76u, 3u, 135u, 74u}) {
            QVERIFY(readRange(h, at, 1, &ok) == sectors(T, at, 1));
            QVERIFY(ok);
        }
        m_lib.closeHandle(h);
    }

    // WavPack, TTA and ALAC images of one disc read as its BIN: whole, from
    // the middle of a file, across the two files, out of order (each a seek),
    // and past DECODE_ON distances; TTA and ALAC also on decoding threads,
    // which are ours by name and gone when turned off.
    void losslessFormats_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("threads");
        QTest::newRow("WavPack") << "wv" << false;
        QTest::newRow("TTA") << "tta" << false;
        QTest::newRow("ALAC") << "m4a" << false;
        QTest::newRow("TTA on threads") << "tta" << true;
        QTest::newRow("ALAC on threads") << "m4a" << true;
        QTest::newRow("FLAC of unknown length") << "flac" << false;
    }
    void losslessFormats()
    {
        QFETCH(QString, extension);
        QFETCH(bool, threads);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        if (extension == "flac") {
            const QByteArray T = ReadFile(fixture("three.bin"));
            QVERIFY(WriteFile(dir.filePath("s.cue"), "FILE \"" + QFile::encodeName(fixture("three_stream.flac")) +
                                                         "\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                                                         " TRACK 02 AUDIO\n  INDEX 01 00:01:00\n"
                                                         " TRACK 03 AUDIO\n  INDEX 01 00:01:60\n"));
            expectDisc(dir.filePath("s.cue"), {75, 60, 1}, T);
            return;
        }
        const QByteArray T = ReadFile(fixture("codecs.bin"));
        QCOMPARE(T.size(), qsizetype(2600) * CD_SECTOR_BYTES);
        QByteArray sheet;
        for (int k = 1; k <= 2; ++k) {
            const QString file = fixture(QString("codecs-0%1.%2").arg(k).arg(extension));
            QVERIFY2(QFileInfo(file).size() > 100000, qPrintable(file));
            sheet += "FILE \"" + QFile::encodeName(file) + "\" WAVE\n TRACK 0" + QByteArray::number(k) +
                     " AUDIO\n  INDEX 01 00:00:00\n";
        }
        QVERIFY(WriteFile(dir.filePath("c.cue"), sheet));
        expectDisc(dir.filePath("c.cue"), {1500, 1100}, T);
        CdToc toc;
        uint32_t tocResult = 0;
        const uint8_t h = openImage(dir.filePath("c.cue"), &toc, &tocResult);
        QVERIFY(h && tocResult == 1);
        bool ok = false;
        if (threads) {
            QCOMPARE(m_lib.modifyParms(h, CDP_DECODE_THREADS, 1), 1u);
            QVERIFY2(readRange(h, 0, 2600, &ok) == T && ok, "the disc read whole");
        }
        const std::pair<uint32_t, uint32_t> reads[] = {{700, 26}, {1490, 20}, {2599, 1}, {3, 5},   {1400, 26},
                                                       {0, 1},    {2000, 26}, {1499, 2}, {1200, 3}, {10, 1}};
        for (const auto &[at, count] : reads) {
            QVERIFY2(readRange(h, at, count, &ok) == sectors(T, at, count), qPrintable(QString::number(at)));
            QVERIFY(ok);
        }
        if (threads && !m_onDrive && QThread::idealThreadCount() > 1) {
            QVERIFY2(ourthreads::Names().contains("qorv-decode"), qPrintable(ourthreads::Names().join(' ')));
            QCOMPARE(m_lib.modifyParms(h, CDP_DECODE_THREADS, 0), 1u);
            QTRY_VERIFY2(ourthreads::Names().isEmpty(), qPrintable(ourthreads::Names().join(' ')));
            QVERIFY(readRange(h, 1450, 100, &ok) == sectors(T, 1450, 100) && ok);
            // Closed while on: joined with the handle.
            QCOMPARE(m_lib.modifyParms(h, CDP_DECODE_THREADS, 1), 1u);
            QVERIFY(readRange(h, 2500, 100, &ok) == sectors(T, 2500, 100) && ok);
            QVERIFY(ourthreads::Names().contains("qorv-decode"));
        }
        QCOMPARE(m_lib.closeHandle(h), 1);
        QTRY_VERIFY2(ourthreads::Names().isEmpty(), qPrintable(ourthreads::Names().join(' ')));
    }

    // A hybrid WavPack reads as the lossless audio with its correction file
    // beside it; without it, or made lossy with none, it is refused, and a
    // correction file cut short fails the reads it no longer covers.
    void hybridWavPack()
    {
        const QByteArray T = sectors(ReadFile(fixture("codecs.bin")), 0, 1500);
        QCOMPARE(T.size(), qsizetype(1500) * CD_SECTOR_BYTES);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray wvc = ReadFile(fixture("hybrid-01.wvc"));
        QVERIFY(wvc.size() > 100000);
        QVERIFY(QFile::copy(fixture("hybrid-01.wv"), dir.filePath("X.wv")));
        QVERIFY(WriteFile(dir.filePath("X.wvc"), wvc));
        QVERIFY(WriteFile(dir.filePath("x.cue"), "FILE \"X.wv\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"));
        expectDisc(dir.filePath("x.cue"), {1500}, T);
        CdToc toc;
        uint32_t tocResult = 0;
        uint8_t h = openImage(dir.filePath("x.cue"), &toc, &tocResult);
        QVERIFY(h && tocResult == 1);
        for (uint32_t at : {1400u, 3u, 700u, 699u, 1499u}) {
            bool ok = false;
            QVERIFY2(readRange(h, at, 1, &ok) == sectors(T, at, 1), qPrintable(QString::number(at)));
            QVERIFY(ok);
        }
        QCOMPARE(m_lib.closeHandle(h), 1);

        QVERIFY(WriteFile(dir.filePath("X.wvc"), wvc.left(wvc.size() / 2)));
        h = openImage(dir.filePath("x.cue"), &toc, &tocResult);
        QVERIFY(h && tocResult == 1);
        int good = 0, bad = 0;
        for (uint32_t at = 0; at < 1500; at += 10) {
            bool ok = false;
            const QByteArray got = readRange(h, at, 1, &ok);
            QVERIFY2(!ok || got == sectors(T, at, 1), qPrintable(QString("sector %1 passed as audio").arg(at)));
            ++(ok ? good : bad);
        }
        QVERIFY2(good > 30 && bad > 30, qPrintable(QString("%1 read, %2 failed").arg(good).arg(bad)));
        QCOMPARE(m_lib.closeHandle(h), 1);

        if (m_onDrive)
            return; // the rest is about the drive list's names
        QVERIFY(QFile::remove(dir.filePath("X.wvc")));
        QVERIFY(QFile::copy(fixture("lossy-01.wv"), dir.filePath("y.wv")));
        QVERIFY(WriteFile(dir.filePath("y.cue"), "FILE \"y.wv\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"));
        useImages({dir.filePath("x.cue"), dir.filePath("y.cue")});
        CdList list{};
        m_lib.cdList(&list);
        QCOMPARE(QByteArray(list.drive[m_hardwareDrives].identification),
                 QByteArray("Disc image x.cue (lossy WavPack: X.wvc missing)"));
        QCOMPARE(QByteArray(list.drive[m_hardwareDrives + 1].identification), QByteArray("Disc image y.cue (lossy WavPack)"));
        expectUnreadable(dir.filePath("x.cue"));
        expectUnreadable(dir.filePath("y.cue"));
    }

    // The Monkey's Audio sample reads as its decoded PCM, padded to a whole
    // sector; twice in one sheet, a read crosses from its end to its start.
    void monkeysAudio()
    {
        const QString ape = fixture("mac-399.ape");
        QCOMPARE(QFileInfo(ape).size(), qint64(85212));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray file = "FILE \"" + QFile::encodeName(ape) + "\" WAVE\n";
        QVERIFY(WriteFile(dir.filePath("a.cue"), file + " TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"));
        CdToc toc;
        uint32_t tocResult = 0;
        uint8_t h = openImage(dir.filePath("a.cue"), &toc, &tocResult);
        QVERIFY(h && tocResult == 1);
        QCOMPARE(beAddress(toc.entry[1]), 267u); // 156,556 frames: 266 sectors and 148 frames
        bool ok = false;
        const QByteArray all = readRange(h, 0, 267, &ok);
        QVERIFY(ok);
        const QByteArray pcm = all.left(626224);
        QCOMPARE(QCryptographicHash::hash(pcm, QCryptographicHash::Md5).toHex(),
                 QByteArray("cfe3d9dabadeab2cbf2ca235274b7f76"));
        QVERIFY(isZero(all.constData() + pcm.size(), size_t(all.size() - pcm.size())));
        for (uint32_t at : {200u, 130u, 0u, 266u, 131u}) {
            QVERIFY(readRange(h, at, 1, &ok) == sectors(all, at, 1));
            QVERIFY(ok);
        }
        QCOMPARE(m_lib.closeHandle(h), 1);

        QVERIFY(WriteFile(dir.filePath("b.cue"), file + " TRACK 01 AUDIO\n  INDEX 01 00:00:00\n" + file +
                                                     " TRACK 02 AUDIO\n  INDEX 01 00:00:00\n"));
        h = openImage(dir.filePath("b.cue"), &toc, &tocResult);
        QVERIFY(h && tocResult == 1);
        QCOMPARE(beAddress(toc.entry[2]), 2 * 267u);
        QVERIFY(readRange(h, 250, 30, &ok) == sectors(all, 250, 17) + sectors(all, 0, 13));
        QVERIFY(ok);
        QCOMPARE(m_lib.closeHandle(h), 1);
    }

    // A file damaged halfway fails the reads that reach the damage; every
    // sector that does read is the file's own audio, never garbage.
    void damagedFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("threads"); // decoding on threads: the damage found in a packet decoded ahead
        QTest::newRow("WavPack") << "codecs-01.wv" << false;
        QTest::newRow("TTA") << "codecs-01.tta" << false;
        QTest::newRow("TTA on threads") << "codecs-01.tta" << true;
        QTest::newRow("Monkey's Audio") << "mac-399.ape" << false;
        QTest::newRow("FLAC") << "three_flac.flac" << false;
    }
    void damagedFile()
    {
        QFETCH(QString, file);
        QFETCH(bool, threads);
        QTemporaryDir dir;
        Damaged d;
        readThenDamage(dir, file, d);
        if (QTest::currentTestFailed())
            return;
        const uint32_t leadOut = d.leadOut;
        CdToc toc;
        uint32_t tocResult = 0;
        bool ok = false;
        uint8_t h = openImage(dir.filePath("x.cue"), &toc, &tocResult);
        QVERIFY(h && tocResult == 1);
        QCOMPARE(m_lib.modifyParms(h, CDP_DECODE_THREADS, threads), 1u);
        int firstBad = -1, bad = 0;
        for (uint32_t at = 0; at < leadOut; ++at) {
            const QByteArray got = readRange(h, at, 1, &ok);
            if (!ok) {
                QCOMPARE(m_lib.lastError(), int32_t(CD_ERR_ASPI));
                firstBad = firstBad < 0 ? int(at) : firstBad;
                ++bad;
                continue;
            }
            QVERIFY2(got == sectors(d.clean, at, 1), qPrintable(QString("sector %1 passed as audio").arg(at)));
        }
        QVERIFY2(firstBad > 0, "the damage went unnoticed");
        QVERIFY2(uint32_t(firstBad) < leadOut * 3 / 4, qPrintable(QString::number(firstBad)));
        QCOMPARE(m_lib.closeHandle(h), 1);
    }

    // One damaged frame fails the reads that reach it, and nothing after:
    // read as an extraction reads, the track after the damage is whole.
    void damageStaysWhereItIs_data() { damagedFile_data(); }
    void damageStaysWhereItIs()
    {
        QFETCH(QString, file);
        QFETCH(bool, threads);
        // A damaged Monkey's Audio file does not yet read the same whatever
        // was read before, and secure reads on a drive read elsewhere
        // between the reads of a block.
        struct PlainReads {
            bool on;
            explicit PlainReads(bool apply) : on(apply) { if (on) qputenv("QORV_SECURE_READS", "0"); }
            ~PlainReads() { if (on) qunsetenv("QORV_SECURE_READS"); }
        } plain(m_onDrive && file.endsWith(".ape"));
        QTemporaryDir dir;
        Damaged d;
        readThenDamage(dir, file, d);
        if (QTest::currentTestFailed())
            return;
        const uint32_t leadOut = d.leadOut;
        CdToc toc;
        uint32_t tocResult = 0;
        bool ok = false;
        const uint32_t second = leadOut * 3 / 4;
        QVERIFY(WriteFile(dir.filePath("x.cue"), "FILE \"" + d.name.toUtf8() + "\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                                                 " TRACK 02 AUDIO\n  INDEX 01 " + msf(second) + "\n"));
        const uint8_t h = openImage(dir.filePath("x.cue"), &toc, &tocResult);
        QVERIFY(h && tocResult == 1);
        QCOMPARE(m_lib.modifyParms(h, CDP_DECODE_THREADS, threads), 1u);
        QCOMPARE(beAddress(toc.entry[1]), second);
        readRange(h, 0, second, &ok);
        QVERIFY2(!ok, "the damage went unnoticed");
        const QByteArray after = readRange(h, second, leadOut - second, &ok);
        QVERIFY2(ok, "the track after the damage failed");
        QVERIFY(after == d.clean.mid(qsizetype(second) * CD_SECTOR_BYTES));
        QCOMPARE(m_lib.closeHandle(h), 1);
    }

    // A file that holds less than its header says, or whose header is
    // broken, is refused with its reason, never read as silence.
    void shortOrBrokenFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("keep");     // bytes kept, or -1 all
        QTest::addColumn<int>("at");       // bytes overwritten there with zeros
        QTest::addColumn<QByteArray>("reason");
        const QByteArray shorter = "file shorter than its header says";
        QTest::newRow("Monkey's Audio, its header only") << "mac-399.ape" << 104 << -1 << shorter;
        QTest::newRow("Monkey's Audio cut in half") << "mac-399.ape" << 42606 << -1 << shorter;
        QTest::newRow("Monkey's Audio cut in its last frame") << "mac-399.ape" << 84000 << -1 << shorter;
        QTest::newRow("Monkey's Audio, no header length") << "mac-399.ape" << -1 << 8 << QByteArray("damaged file x.ape");
        QTest::newRow("Monkey's Audio, no frame length") << "mac-399.ape" << -1 << 56 << QByteArray("damaged file x.ape");
        QTest::newRow("FLAC cut in half") << "three_flac.flac" << 0 << -1 << shorter;
        QTest::newRow("WavPack cut in half") << "codecs-01.wv" << 0 << -1 << shorter;
        QTest::newRow("TTA cut in half") << "codecs-01.tta" << 0 << -1 << shorter;
        // ffmpeg writes the table after the audio: a cut takes it away.
        QTest::newRow("ALAC cut in half") << "codecs-01.m4a" << 0 << -1 << shorter;
        QTest::newRow("ALAC, its boxes' headers only") << "codecs-01.m4a" << 44 << -1 << shorter;
    }
    void shortOrBrokenFiles()
    {
        if (m_onDrive)
            QSKIP("names and lists of disc images");
        QFETCH(QString, file);
        QFETCH(int, keep);
        QFETCH(int, at);
        QFETCH(QByteArray, reason);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QByteArray bytes = ReadFile(fixture(file));
        QVERIFY(bytes.size() > 50000);
        if (keep >= 0)
            bytes.truncate(keep ? keep : bytes.size() / 2);
        if (at >= 0)
            bytes.replace(at, 4, QByteArray(4, '\0'));
        const QString name = "x." + QFileInfo(file).suffix();
        QVERIFY(WriteFile(dir.filePath(name), bytes));
        QVERIFY(WriteFile(dir.filePath("x.cue"), "FILE \"" + name.toUtf8() + "\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"));
        useImages({dir.filePath("x.cue")});
        CdList list{};
        m_lib.cdList(&list);
        QCOMPARE(QByteArray(list.drive[m_hardwareDrives].identification), "Disc image x.cue (" + reason + ")");
        expectUnreadable(dir.filePath("x.cue"));
    }

    // Playback and a conversion on one FLAC image: each handle has its own
    // decoder, so neither moves the other's position.
    void twoReadersOnOneFlacImage()
    {
        const QByteArray T = ReadFile(fixture("three.bin"));
        const uint8_t adapter = useImages({fixture("three_flac.cue")});
        const uint8_t a = open(adapter), b = open(adapter);
        QVERIFY(a && b);
        bool ok[2] = {false, false};
        QByteArray got[2];
        {
            std::jthread conversion([&] { got[0] = readRange(a, 0, 136, &ok[0]); });
            std::jthread playback([&] {
                got[1] = readRange(b, 80, 56, &ok[1]);
                bool again = false;
                got[1] += readRange(b, 0, 80, &again);
                ok[1] = ok[1] && again;
            });
        }
        QVERIFY(ok[0] && ok[1]);
        QVERIFY(got[0] == T);
        QVERIFY(got[1] == T.mid(80 * CD_SECTOR_BYTES) + T.left(80 * CD_SECTOR_BYTES));
        QCOMPARE(m_lib.closeHandle(a), 1);
        QCOMPARE(m_lib.closeHandle(b), 1);
    }

    // The drive list says what keeps an image from being read.
    void driveListNamesTheProblem()
    {
        if (m_onDrive)
            QSKIP("names and lists of disc images");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(WriteFile(dir.filePath("x.cue"), "FILE \"sub\\x.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                                                 "FILE \"y.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n"));
        QVERIFY(WriteFile(dir.filePath("y.bin"), silence(10)));
        QVERIFY(WriteFile(dir.filePath("m.cue"), "FILE \"m.mp3\" MP3\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"));
        QVERIFY(WriteFile(dir.filePath("m.mp3"), silence(10)));
        useImages({dir.filePath("x.cue"), dir.filePath("m.cue"), dir.filePath("none.cue"), fixture("three_flac.cue")});
        CdList list{};
        m_lib.cdList(&list);
        const CdDrive *d = &list.drive[m_hardwareDrives];
        QCOMPARE(QByteArray(d[0].identification), QByteArray("Disc image x.cue (missing x.bin)"));
        QCOMPARE(QByteArray(d[1].identification), QByteArray("Disc image m.cue (unsupported file m.mp3)"));
        QCOMPARE(QByteArray(d[2].identification), QByteArray("Disc image none.cue (missing none.cue)"));
        QCOMPARE(QByteArray(d[3].identification), QByteArray("Disc image three_flac.cue"));
        expectUnreadable(dir.filePath("x.cue"));
    }

    // Images of one name from several folders read differently in the list,
    // with as much of the folder as tells them apart; the reason an image
    // cannot be read stays in the text, whose name is shortened to fit.
    void driveListTellsImagesApart()
    {
        if (m_onDrive)
            QSKIP("names and lists of disc images");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const char *folder : {"A", "B", "x/C", "y/C"}) {
            QVERIFY(QDir(dir.path()).mkpath(folder));
            QVERIFY(QFile::copy(fixture("three.cue"), dir.filePath(QString(folder) + "/album.cue")));
            QVERIFY(QFile::copy(fixture("three.bin"), dir.filePath(QString(folder) + "/three.bin")));
        }
        const QString longName = QString(60, 'n') + ".cue";
        QVERIFY(WriteFile(dir.filePath(longName), "FILE \"gone.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"));
        useImages({dir.filePath("A/album.cue"), dir.filePath("B/album.cue"), dir.filePath("x/C/album.cue"),
                   dir.filePath("y/C/album.cue"), fixture("one.cue"), dir.filePath(longName)});
        CdList list{};
        m_lib.cdList(&list);
        const CdDrive *d = &list.drive[m_hardwareDrives];
        QCOMPARE(QByteArray(d[0].identification), QByteArray("Disc image album.cue (A/)"));
        QCOMPARE(QByteArray(d[1].identification), QByteArray("Disc image album.cue (B/)"));
        QCOMPARE(QByteArray(d[2].identification), QByteArray("Disc image album.cue (x/C/)"));
        QCOMPARE(QByteArray(d[3].identification), QByteArray("Disc image album.cue (y/C/)"));
        QCOMPARE(QByteArray(d[4].identification), QByteArray("Disc image one.cue"));
        const QByteArray cut = d[5].identification;
        QVERIFY2(cut.size() <= 64 && cut.startsWith("Disc image nnnn") && cut.endsWith(".. (missing gone.bin)"),
                 cut.constData());
    }

    // An audio file that is not a CD's audio is refused, never converted,
    // and the drive list says why.
    void driveListGivesTheReason_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("24-bit WAVE") << "notcd-24.wav" << QByteArray("24-bit audio");
        QTest::newRow("24-bit FLAC") << "notcd-24.flac" << QByteArray("24-bit audio");
        QTest::newRow("24-bit TTA") << "notcd-24.tta" << QByteArray("24-bit audio");
        QTest::newRow("24-bit ALAC") << "notcd-24.m4a" << QByteArray("24-bit audio");
        QTest::newRow("48 kHz WavPack") << "notcd-48.wv" << QByteArray("48000 Hz");
        QTest::newRow("48 kHz FLAC") << "notcd-48.flac" << QByteArray("48000 Hz");
        QTest::newRow("mono WavPack") << "notcd-mono.wv" << QByteArray("mono audio");
        QTest::newRow("WAVE shorter than its header") << "short.wav" << QByteArray("file shorter than its header says");
        QTest::newRow("AIFF shorter than its header") << "short.aiff" << QByteArray("file shorter than its header says");
        QTest::newRow("not audio, named .ape") << "text.ape" << QByteArray("unsupported file text.ape");
        QTest::newRow("MP3 as WAVE") << "m.mp3" << QByteArray("unsupported file m.mp3");
    }
    void driveListGivesTheReason()
    {
        if (m_onDrive)
            QSKIP("names and lists of disc images");
        QFETCH(QString, file);
        QFETCH(QByteArray, reason);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray T = ReadFile(fixture("three.bin"));
        QString path = fixture(file);
        if (file.startsWith("short.")) {
            const QByteArray whole = file.endsWith(".wav") ? wav(44100, 2, 16, T) : ReadFile(fixture("three_aiff.aiff"));
            QVERIFY(whole.size() > 100000);
            path = dir.filePath(file);
            QVERIFY(WriteFile(path, whole.left(whole.size() / 2)));
        } else if (file == "text.ape") {
            path = dir.filePath(file);
            QVERIFY(WriteFile(path, QByteArray(5000, 'x')));
        } else if (file == "m.mp3") {
            path = dir.filePath(file);
            QProcess lame;
            lame.start("lame", {"--silent", "-r", "--little-endian", "-", path});
            QVERIFY(lame.waitForStarted());
            lame.write(T);
            lame.closeWriteChannel();
            QVERIFY(lame.waitForFinished(30000));
        }
        QVERIFY2(QFileInfo(path).size() > 1000, qPrintable(path));
        QVERIFY(WriteFile(dir.filePath("x.cue"),
                          "FILE \"" + QFile::encodeName(path) + "\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"));
        useImages({dir.filePath("x.cue")});
        CdList list{};
        m_lib.cdList(&list);
        QCOMPARE(QByteArray(list.drive[m_hardwareDrives].identification), "Disc image x.cue (" + reason + ")");
        expectUnreadable(dir.filePath("x.cue"));
    }

    // Images that must give no table and no sectors, and never crash.
    void unreadableImages_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("sheet");
        const QByteArray track = " TRACK 01 AUDIO\n  INDEX 01 00:00:00\n";
        QTest::newRow("missing image file") << "missing.cue" << QByteArray();
        QTest::newRow("cue naming a missing bin") << "x.cue" << "FILE \"gone.bin\" BINARY\n" + track;
        QTest::newRow("empty cue") << "x.cue" << QByteArray("\n");
        QTest::newRow("not a cue") << "x.cue" << QByteArray("\x7f" "ELF\x01\x02 garbage \xff\xfe", 16);
        QTest::newRow("track before file") << "x.cue" << track + "FILE \"d.bin\" BINARY\n";
        QTest::newRow("no INDEX at all") << "x.cue" << QByteArray("FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n");
        QTest::newRow("track numbers going back")
            << "x.cue" << "FILE \"d.bin\" BINARY\n" + track + " TRACK 01 AUDIO\n  INDEX 01 00:01:00\n";
        QTest::newRow("PREGAP after INDEX 01 of the track before")
            << "x.cue" << QByteArray("FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 00:00:05\n"
                                     "  PREGAP 00:02:00\n");
        QTest::newRow("bad time") << "x.cue" << QByteArray("FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:75\n");
        QTest::newRow("INDEX past the file") << "x.cue" << QByteArray("FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                                                                      " TRACK 02 AUDIO\n  INDEX 01 05:00:00\n");
        QTest::newRow("tracks out of order") << "x.cue" << QByteArray("FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:10\n"
                                                                      " TRACK 02 AUDIO\n  INDEX 01 00:00:05\n");
        QTest::newRow("unterminated name") << "x.cue" << "FILE \"d.bin BINARY\n" + track;
        QTest::newRow("raw file as WAVE") << "x.cue" << "FILE \"d.bin\" WAVE\n" + track;
        QTest::newRow("MP3 file") << "x.cue" << "FILE \"d.mp3\" MP3\n" + track;
        QTest::newRow("48 kHz") << "x.cue" << "FILE \"48k.wav\" WAVE\n" + track;
        QTest::newRow("mono") << "x.cue" << "FILE \"mono.wav\" WAVE\n" + track;
        QTest::newRow("24-bit") << "x.cue" << "FILE \"24.wav\" WAVE\n" + track;
        QTest::newRow("8-bit") << "x.cue" << "FILE \"8.wav\" WAVE\n" + track;
        QTest::newRow("sectors of two sizes in one file")
            << "x.cue" << "FILE \"d.bin\" BINARY\n" + track + " TRACK 02 MODE1/2048\n  INDEX 01 00:01:00\n";
        QTest::newRow("PREGAP after INDEX")
            << "x.cue" << QByteArray("FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n  PREGAP 00:02:00\n");
        QTest::newRow("one of two files missing")
            << "x.toc" << QByteArray("CD_DA\nTRACK AUDIO\nFILE \"d.bin\" 0\nTRACK AUDIO\nFILE \"gone.bin\" 0\n");
        QTest::newRow("toc SWAP in the wrong place")
            << "x.toc" << QByteArray("CD_DA\nTRACK AUDIO\nSWAP\nFILE \"d.bin\" 00:00:00 00:01:00\n");
        QTest::newRow("toc FILE longer than the file")
            << "x.toc" << QByteArray("CD_DA\nTRACK AUDIO\nFILE \"d.bin\" 00:01:00 00:01:00\n");
        QTest::newRow("toc START at the track's end")
            << "x.toc" << QByteArray("CD_DA\nTRACK AUDIO\nFILE \"d.bin\" 0\nSTART\n");
        QTest::newRow("toc unterminated string") << "x.toc" << QByteArray("CD_DA\nTRACK AUDIO\nFILE \"d.bin 0\n");
        QTest::newRow("nrg") << "x.nrg" << QByteArray(4096, 'N');
        QTest::newRow("directory") << "dir.cue" << QByteArray();
    }
    void unreadableImages()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, sheet);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(WriteFile(dir.filePath("d.bin"), ReadFile(fixture("three.bin"))));
        const QByteArray T = ReadFile(fixture("three.bin"));
        QVERIFY(WriteFile(dir.filePath("e.bin"), T));
        QVERIFY(WriteFile(dir.filePath("d.mp3"), T));
        QVERIFY(WriteFile(dir.filePath("48k.wav"), wav(48000, 2, 16, T)));
        QVERIFY(WriteFile(dir.filePath("mono.wav"), wav(44100, 1, 16, T)));
        QVERIFY(WriteFile(dir.filePath("24.wav"), wav(44100, 2, 24, T.left(T.size() / 6 * 6))));
        QVERIFY(WriteFile(dir.filePath("8.wav"), wav(44100, 2, 8, T)));
        if (name == "dir.cue")
            QVERIFY(QDir(dir.path()).mkdir(name));
        else if (!sheet.isEmpty())
            QVERIFY(WriteFile(dir.filePath(name), sheet));
        expectUnreadable(dir.filePath(name));
    }

    // Sheets that crashed or hung readers before: each ends in a refusal or
    // a sane table at once.
    void hostileImages_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("sheet");
        QTest::addColumn<bool>("readable");
        QTest::newRow("toc MODE2 tracks")
            << "x.toc"
            << QByteArray("CD_ROM_XA\nTRACK MODE2\nDATAFILE \"d.bin\" 00:00:10\nTRACK MODE2_FORM1\nDATAFILE \"d.bin\" 00:00:10\n"
                          "TRACK MODE2_FORM2\nDATAFILE \"d.bin\" 00:00:10\nTRACK MODE2_FORM_MIX RW_RAW\nDATAFILE \"d.bin\" 100\n"
                          "TRACK AUDIO\nFILE \"d.bin\" 0\n")
            << true;
        QTest::newRow("toc TRACK without a mode") << "x.toc" << QByteArray("CD_DA\nTRACK\nFILE \"d.bin\" 0\n") << false;
        QByteArray many = "CD_DA\n";
        for (int i = 0; i < 102; ++i)
            many += "TRACK AUDIO\nFILE \"d.bin\" 0 1\n";
        QTest::newRow("toc with 102 tracks") << "x.toc" << many << false;
        QByteArray cueMany = "FILE \"d.bin\" BINARY\n";
        for (int i = 1; i <= 100; ++i)
            cueMany += QByteArray(" TRACK ") + QByteArray::number(i) + " AUDIO\n  INDEX 01 00:00:" + QByteArray::number(i % 75) + "\n";
        QTest::newRow("cue with 100 tracks") << "x.cue" << cueMany << false;
        QTest::newRow("FIFO as the sheet") << "fifo.cue" << QByteArray() << false;
        QTest::newRow("FIFO as its file")
            << "x.cue" << QByteArray("FILE \"fifo.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n") << false;
        QTest::newRow("FIFO as a toc's file") << "x.toc" << QByteArray("CD_DA\nTRACK AUDIO\nFILE \"fifo.bin\" 0\n") << false;
        QTest::newRow("huge sparse file")
            << "x.cue" << QByteArray("FILE \"huge.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n") << false;
        QTest::newRow("toc nested blocks unclosed") << "x.toc" << QByteArray("CD_DA CD_TEXT { { { \"}\" ") << false;
    }
    void hostileImages()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, sheet);
        QFETCH(bool, readable);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(WriteFile(dir.filePath("d.bin"), ReadFile(fixture("three.bin"))));
        QCOMPARE(mkfifo(QFile::encodeName(dir.filePath("fifo.cue")).constData(), 0600), 0);
        QCOMPARE(mkfifo(QFile::encodeName(dir.filePath("fifo.bin")).constData(), 0600), 0);
        if (sheet.contains("huge.bin")) {
            QFile huge(dir.filePath("huge.bin"));
            if (!huge.open(QIODevice::WriteOnly) || !huge.resize((qint64(1) << 32) * CD_SECTOR_BYTES + 10 * CD_SECTOR_BYTES))
                QSKIP("this file system holds no file of 10 TB, not even a sparse one");
        }
        if (!sheet.isEmpty())
            QVERIFY(WriteFile(dir.filePath(name), sheet));
        QElapsedTimer clock;
        clock.start();
        CdToc toc;
        uint32_t tocResult = 99;
        uint8_t h = openImage(dir.filePath(name), &toc, &tocResult);
        QVERIFY(h != 0);
        QCOMPARE(tocResult, readable ? 1u : 0u);
        if (readable) {
            const int last = toc.header[3] - toc.header[2] + 1;
            uint32_t previous = 0;
            for (int i = 0; i <= last; ++i) {
                QVERIFY(i == 0 || beAddress(toc.entry[i]) > previous);
                previous = beAddress(toc.entry[i]);
            }
        }
        m_lib.closeHandle(h);
        // Reading a huge image through would take minutes, a FIFO forever:
        // seconds leave room for a busy machine.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    }

    // Opening and closing an image leaves no descriptor behind.
    void noDescriptorLeaks()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray T = ReadFile(fixture("three.bin"));
        QVERIFY(WriteFile(dir.filePath("a.bin"), swapped(T)));
        QVERIFY(WriteFile(dir.filePath("b.bin"), swapped(T)));
        QVERIFY(WriteFile(dir.filePath("x.toc"), "CD_DA\nTRACK AUDIO\nFILE \"a.bin\" 0 00:01:00\nFILE \"b.bin\" 00:01:00\n"));
        const uint8_t adapter = useImages({dir.filePath("x.toc"), fixture("three_flac.cue")});
        const int before = openDescriptors();
        for (int i = 0; i < 300; ++i) {
            CdHandleRequest req{};
            req.size = CD_HANDLE_REQUEST_SIZE;
            req.version = CD_HANDLE_REQUEST_VERSION;
            req.hostAdapter = uint8_t(adapter + i % 2);
            uint8_t h = m_lib.cdHandle(&req);
            QVERIFY(h);
            CdToc toc{};
            QCOMPARE(m_lib.readToc(h, &toc), 1u);
            QCOMPARE(readOnce(h, 70, 10, 26 * CD_SECTOR_BYTES), 1u);
            QCOMPARE(m_lib.closeHandle(h), 1);
        }
        QCOMPARE(openDescriptors(), before);
    }

    // A disc that vanishes under an open handle fails its reads, nothing more.
    void imageShrinksWhileOpen()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QFile::copy(fixture("three.cue"), dir.filePath("three.cue")));
        QVERIFY(QFile::copy(fixture("three.bin"), dir.filePath("three.bin")));
        CdToc toc;
        uint32_t tocResult = 0;
        uint8_t h = openImage(dir.filePath("three.cue"), &toc, &tocResult);
        QVERIFY(h && tocResult == 1);
        QVERIFY(QFile::resize(dir.filePath("three.bin"), 10 * CD_SECTOR_BYTES));
        QCOMPARE(readOnce(h, 0, 10, 26 * CD_SECTOR_BYTES), 1u);
        for (uint32_t start : {100u, 5u}) {
            QCOMPARE(readOnce(h, start, 10, 26 * CD_SECTOR_BYTES), 0u);
            QCOMPARE(m_lib.lastError(), int32_t(CD_ERR_ASPI));
        }
        m_lib.closeHandle(h);
    }
};

QTEST_GUILESS_MAIN(TestAkrip32)
#include "tst_akrip32.moc"
