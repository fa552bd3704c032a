// The emulated drive (tools/fakedrive, preloaded by CTest) as libcdio and
// the CD reader library meet it: its answers at the kernel's interface, the
// trays it can show, the faults it can be told to make, and the CD reader
// library's secure reads against them.
#include "testfiles.h"
#include "cdlibrary.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QLibrary>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using testfiles::ReadFile;

namespace {

QString fixture(const QString &name) { return qEnvironmentVariable("QORV_FIXTURES") + "/" + name; }

const char *const kSettings[] = {"FAKEDRIVE_IMAGE",   "FAKEDRIVE_TRAY",        "FAKEDRIVE_SPEED",
                                 "FAKEDRIVE_SCRATCH", "FAKEDRIVE_HOLE",        "FAKEDRIVE_JITTER",
                                 "FAKEDRIVE_CACHE",   "FAKEDRIVE_CONCEAL",     "FAKEDRIVE_BLOCKJITTER",
                                 "FAKEDRIVE_SWAP_AFTER", "FAKEDRIVE_EJECT_AFTER", "FAKEDRIVE_SLOW_MS",
                                 "FAKEDRIVE_C2",      "FAKEDRIVE_DATA_SESSION", "FAKEDRIVE_OFFSET",
                                 "QORV_SECURE_READS"};

// The -1 defaults cannot match a parsed answer, whose fields come from unsigned bytes. A call that
// failed outright is thus distinct from success, which is 0/0/0.
struct Sense {
    int key = -1, asc = -1, ascq = -1;
    bool operator==(const Sense &o) const { return key == o.key && asc == o.asc && ascq == o.ascq; }
};

// QCOMPARE finds this overload by argument-dependent lookup and prints its result on a mismatch.
// Qt frees the string with delete[], so it has to come from qstrdup.
char *toString(const Sense &s) { return qstrdup(qPrintable(QString::asprintf("%02X/%02X/%02X", s.key, s.asc, s.ascq))); }

// One command through SG_IO; key -1 when the call itself failed.
Sense sgCommand(int fd, std::vector<unsigned char> cdb, void *data, unsigned size)
{
    unsigned char sense[32] = {};
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.cmdp = cdb.data();
    h.cmd_len = static_cast<unsigned char>(cdb.size());
    // A command without data, such as the six-byte one in commandsAndSense_data(), passes size 0
    // and must not announce a transfer.
    h.dxfer_direction = size ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
    h.dxferp = data;
    h.dxfer_len = size;
    h.sbp = sense;
    h.mx_sb_len = sizeof sense;
    h.timeout = 10000;
    // A successful ioctl means only that the command was carried out as a request. The drive's own
    // refusal shows in h.status, with the reason in the sense buffer.
    if (ioctl(fd, SG_IO, &h) != 0)
        return {};
    if (h.status == 0)
        return {0, 0, 0};
    // Fixed-format sense data: the key is the low four bits of byte 2, and the two qualifying
    // codes are bytes 12 and 13.
    return {sense[2] & 0x0F, sense[12], sense[13]};
}

// The same through CDROM_SEND_PACKET, as libcdio's Linux driver sends it.
Sense packetCommand(int fd, std::vector<unsigned char> cdb, void *data, unsigned size)
{
    request_sense sense{};
    cdrom_generic_command cgc{};
    // The packet structure has a fixed command array and no length field. A six-byte command
    // leaves zeros behind it, and a longer one than the array is cut off instead of overrunning
    // it.
    std::memcpy(cgc.cmd, cdb.data(), std::min<size_t>(cdb.size(), sizeof cgc.cmd));
    cgc.buffer = static_cast<unsigned char *>(data);
    cgc.buflen = size;
    cgc.sense = &sense;
    cgc.data_direction = size ? CGC_DATA_READ : CGC_DATA_NONE;
    if (ioctl(fd, CDROM_SEND_PACKET, &cgc) == 0)
        return {0, 0, 0};
    // EIO is taken as the drive refusing the command, with sense data filled in. Any other errno
    // counts as the call itself failing and gives the -1 result.
    if (errno != EIO)
        return {};
    // request_sense is declared with bit-fields, so it is read as raw bytes to use the same
    // offsets as sgCommand().
    const auto *raw = reinterpret_cast<const unsigned char *>(&sense);
    return {raw[2] & 0x0F, raw[12], raw[13]};
}

std::vector<unsigned char> readCd(uint32_t lba, uint32_t count, bool c2 = false)
{
    return {0xBE, 0x04, uchar(lba >> 24), uchar(lba >> 16), uchar(lba >> 8), uchar(lba), uchar(count >> 16),
            uchar(count >> 8), uchar(count), uchar(c2 ? 0x12 : 0x10), 0, 0};
}

// READ(12) with Force Unit Access.
std::vector<unsigned char> readFua(uint32_t lba, uint32_t count)
{
    return {0xA8, 0x08, uchar(lba >> 24), uchar(lba >> 16), uchar(lba >> 8), uchar(lba), 0, 0, 0, uchar(count), 0, 0};
}

constexpr Sense kGood{0, 0, 0};

// One READ CD of audio through SG_IO; empty when the drive refused it.
QByteArray sgRead(int fd, uint32_t lba, uint32_t count)
{
    QByteArray data(qsizetype(count) * CD_SECTOR_BYTES, '\0');
    if (!(sgCommand(fd, readCd(lba, count), data.data(), unsigned(data.size())) == kGood))
        return {};
    return data;
}

// A thread's scheduling state as the kernel shows it ('S': asleep), 0 unknown.
char threadState(pid_t tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() ? line[close + 2] : 0;
}

} // namespace

class TestFakeDrive : public QObject {
    Q_OBJECT

    QLibrary m_so;
    testcd::Library m_lib;
    QByteArray m_rip; // rip.bin: tracks of 1, 26, 60 and 1000 sectors
    QByteArray m_demo; // demo.bin: 11,025 sectors, longer than the library's flush distance

    uint8_t openDrive()
    {
        CdHandleRequest req{};
        req.size = CD_HANDLE_REQUEST_SIZE;
        req.version = CD_HANDLE_REQUEST_VERSION;
        const uint8_t h = m_lib.cdHandle(&req);
        // Handle 0 means the open failed, so the mode is changed only on a real handle. Callers
        // check the returned value with QVERIFY.
        if (h)
            m_lib.modifyParms(h, CDP_MSF, 0);
        return h;
    }

    // One read through the library; empty when it failed.
    QByteArray read(uint8_t h, uint32_t start, uint32_t count)
    {
        // Room for the header and 26 sectors, the most a single read may ask for here. The
        // capacity given below leaves out the header.
        std::vector<unsigned char> mem(CD_READ_HEADER_BYTES + 26 * CD_SECTOR_BYTES);
        auto *buf = reinterpret_cast<CdReadBuffer *>(mem.data());
        buf->startSector = start;
        buf->sectorCount = count;
        buf->capacity = 26 * CD_SECTOR_BYTES;
        if (m_lib.readAudio(h, buf) != 1)
            return {};
        // The bytes are copied out because mem is freed on return.
        return QByteArray(reinterpret_cast<const char *>(buf->data), qsizetype(count) * CD_SECTOR_BYTES);
    }

    QByteArray ripSectors(uint32_t start, uint32_t count) const
    {
        // Widening before the multiplication keeps the offset out of 32-bit arithmetic. mid() cuts
        // a range that passes the end of the image, so such a request yields fewer bytes.
        return m_rip.mid(qsizetype(start) * CD_SECTOR_BYTES, qsizetype(count) * CD_SECTOR_BYTES);
    }

    struct WholeDisc {
        int wrong = 0;  // sectors delivered that differ from the disc
        int failed = 0; // blocks the library refused
    };
    // demo.cue read from start to end in blocks of 26, as a rip reads it.
    WholeDisc readDemo(uint8_t h)
    {
        WholeDisc r;
        const uint32_t total = uint32_t(m_demo.size() / CD_SECTOR_BYTES);
        for (uint32_t at = 0; at < total; at += 26) {
            const uint32_t n = std::min<uint32_t>(26, total - at);
            const QByteArray got = read(h, at, n);
            if (got.isEmpty()) {
                ++r.failed;
                continue;
            }
            for (uint32_t i = 0; i < n; ++i) {
                const qsizetype o = qsizetype(i) * CD_SECTOR_BYTES;
                r.wrong += got.mid(o, CD_SECTOR_BYTES) != m_demo.mid(qsizetype(at) * CD_SECTOR_BYTES + o, CD_SECTOR_BYTES);
            }
        }
        return r;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariable("LD_PRELOAD").contains("libfakedrive.so"), "the emulated drive is not loaded");
        qunsetenv("QORV_DISC_IMAGES");
        qunsetenv("QORV_DISC_IMAGE_LIST");
        const QString bound = testcd::Bind(m_so, m_lib);
        QVERIFY2(bound.isEmpty(), qPrintable(bound));
        m_rip = ReadFile(fixture("rip.bin"));
        QCOMPARE(m_rip.size(), 1087 * CD_SECTOR_BYTES);
        m_demo = ReadFile(fixture("demo.bin"));
        QCOMPARE(m_demo.size(), 11025 * CD_SECTOR_BYTES);
    }

    void init()
    {
        for (const char *name : kSettings)
            qunsetenv(name);
        qputenv("FAKEDRIVE_IMAGE", QFile::encodeName(fixture("rip.cue")));
    }

    // A block device that opens without a disc only when asked not to
    // block, as Linux's sr driver does.
    void deviceNode()
    {
        struct stat st {};
        QCOMPARE(stat("/dev/sr0", &st), 0);
        QVERIFY(S_ISBLK(st.st_mode));
        for (const char *tray : {"open", "empty"}) {
            qputenv("FAKEDRIVE_TRAY", tray);
            // Cleared so that a leftover ENOMEDIUM from an earlier call cannot satisfy the check
            // below.
            errno = 0;
            QCOMPARE(::open("/dev/sr0", O_RDONLY), -1);
            QCOMPARE(errno, ENOMEDIUM);
            const int fd = ::open("/dev/sr0", O_RDONLY | O_NONBLOCK);
            QVERIFY(fd >= 0);
            QCOMPARE(ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT), qstrcmp(tray, "open") == 0 ? CDS_TRAY_OPEN : CDS_NO_DISC);
            cdrom_tochdr hdr{};
            // Opening without blocking gives a descriptor but no disc: reading the table of
            // contents must still be refused.
            QCOMPARE(ioctl(fd, CDROMREADTOCHDR, &hdr), -1);
            QCOMPARE(errno, ENOMEDIUM);
            QCOMPARE(::close(fd), 0);
        }
        qunsetenv("FAKEDRIVE_TRAY");
        const int fd = ::open("/dev/sr0", O_RDONLY);
        QVERIFY(fd >= 0);
        QVERIFY(ioctl(fd, CDROM_GET_CAPABILITY, 0) & CDC_PLAY_AUDIO);
        QCOMPARE(ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT), CDS_DISC_OK);
        // The type is checked by descriptor as well as by path, since these are separate calls
        // into the system.
        struct stat fst {};
        QCOMPARE(fstat(fd, &fst), 0);
        QVERIFY(S_ISBLK(fst.st_mode));
        ::close(fd);
    }

    // The sense data a drive returns, through both ways of sending a command.
    void commandsAndSense_data()
    {
        QTest::addColumn<QByteArray>("tray");
        QTest::addColumn<QByteArray>("hole");
        QTest::addColumn<QByteArray>("cdb");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("asc");
        QTest::addColumn<int>("ascq");
        // The length is passed explicitly because commands contain zero bytes. Treated as a C
        // string, the all-zero command would come out empty.
        auto bytes = [](std::vector<unsigned char> v) { return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size())); };
        const QByteArray tur = bytes({0, 0, 0, 0, 0, 0});
        QTest::newRow("ready") << QByteArray() << QByteArray() << tur << 0 << 0 << 0;
        QTest::newRow("tray open") << QByteArray("open") << QByteArray() << tur << 2 << 0x3A << 2;
        QTest::newRow("no disc") << QByteArray("empty") << QByteArray() << tur << 2 << 0x3A << 1;
        QTest::newRow("read, tray open") << QByteArray("open") << QByteArray() << bytes(readCd(0, 1)) << 2 << 0x3A << 2;
        QTest::newRow("read audio") << QByteArray() << QByteArray() << bytes(readCd(1000, 26)) << 0 << 0 << 0;
        // Sectors 1080 to 1105 are asked for, but the last one on the disc is 1086.
        QTest::newRow("read across the lead-out") << QByteArray() << QByteArray() << bytes(readCd(1080, 26)) << 5 << 0x21 << 0;
        // Sectors 490 to 515 take in the whole hole, so the read fails although it starts on
        // readable ones.
        QTest::newRow("read a hole") << QByteArray() << QByteArray("500-510") << bytes(readCd(490, 26)) << 3 << 0x11 << 0;
        QTest::newRow("read a data disc") << QByteArray("data") << QByteArray() << bytes(readCd(16, 1)) << 5 << 0x64 << 0;
        QTest::newRow("unknown command") << QByteArray() << QByteArray() << bytes({0xFF, 0, 0, 0, 0, 0}) << 5 << 0x20 << 0;
    }
    void commandsAndSense()
    {
        QFETCH(QByteArray, tray);
        QFETCH(QByteArray, hole);
        QFETCH(QByteArray, cdb);
        QFETCH(int, key);
        QFETCH(int, asc);
        QFETCH(int, ascq);
        qputenv("FAKEDRIVE_TRAY", tray);
        qputenv("FAKEDRIVE_HOLE", hole);
        // Opening without blocking is needed for the rows with no disc, where a plain open would
        // fail.
        const int fd = ::open("/dev/sr0", O_RDONLY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        std::vector<unsigned char> command(cdb.begin(), cdb.end());
        const bool reads = uchar(cdb[0]) == 0xBE;
        // The low byte of the count is enough while rows read fewer than 256 sectors.
        const uint32_t sectors = reads ? uint32_t(uchar(cdb[8])) : 0;
        QByteArray data(qsizetype(sectors) * CD_SECTOR_BYTES, '\0');
        const Sense expected{key, asc, ascq};
        QCOMPARE(sgCommand(fd, command, data.data(), unsigned(data.size())), expected);
        // Both calls use the same buffer, so the comparison below looks at what it holds after the
        // second.
        QCOMPARE(packetCommand(fd, command, data.data(), unsigned(data.size())), expected);
        // The range is fixed because one read row alone succeeds. Another successful one would
        // need its own expected range.
        if (reads && key == 0)
            QVERIFY(data == ripSectors(1000, 26));
        ::close(fd);
    }

    void inquiryAndToc()
    {
        const int fd = ::open("/dev/sr0", O_RDONLY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        unsigned char inq[36] = {};
        QCOMPARE(sgCommand(fd, {0x12, 0, 0, 0, 36, 0}, inq, sizeof inq), (Sense{0, 0, 0}));
        QCOMPARE(int(inq[0]), 0x05); // CD/DVD device
        // The fields are padded with spaces: 8 characters of vendor, 16 of product and 4 of
        // revision.
        QCOMPARE(QByteArray(reinterpret_cast<char *>(inq + 8), 28), QByteArray("QORV    Emulated CD-ROM 1.00"));
        unsigned char toc[4 + 8 * 5] = {};
        QCOMPARE(sgCommand(fd, {0x43, 0, 0, 0, 0, 0, 1, 0, sizeof toc, 0}, toc, sizeof toc), (Sense{0, 0, 0}));
        // The length field does not count its own two bytes: 44 bytes in all, so 42.
        QCOMPARE(int(toc[1]), 2 + 8 * 5);
        QCOMPARE(int(toc[2]), 1);
        QCOMPARE(int(toc[3]), 4);
        // Running totals of the track lengths, ending with the lead-out.
        const uint32_t starts[] = {0, 1, 27, 87, 1087};
        for (int i = 0; i < 5; ++i) {
            const unsigned char *d = toc + 4 + 8 * i;
            QCOMPARE(int(d[2]), i < 4 ? i + 1 : 0xAA);
            QCOMPARE(uint32_t(d[4] << 24 | d[5] << 16 | d[6] << 8 | d[7]), starts[i]);
        }
        cdrom_tocentry e{};
        e.cdte_track = 3;
        e.cdte_format = CDROM_MSF;
        QCOMPARE(ioctl(fd, CDROMREADTOCENTRY, &e), 0);
        // Minute, second and frame addresses run 150 frames ahead of sector numbers. Track 3
        // starts at sector 27, so 177 frames, or 0:02:27.
        QCOMPARE(int(e.cdte_addr.msf.minute * 60 * 75 + e.cdte_addr.msf.second * 75 + e.cdte_addr.msf.frame), 27 + 150);
        ::close(fd);
    }

    // What the CD reader library makes of each tray: the drive is listed
    // with its identification either way; without an audio disc its table
    // or its reads fail with the library's error.
    void trays_data()
    {
        QTest::addColumn<QByteArray>("tray");
        QTest::addColumn<bool>("toc");
        QTest::addColumn<uint32_t>("media");
        QTest::newRow("open") << QByteArray("open") << false << uint32_t(CD_MEDIA_TRAY_OPEN);
        QTest::newRow("empty") << QByteArray("empty") << false << uint32_t(CD_MEDIA_NONE);
        QTest::newRow("data disc") << QByteArray("data") << true << uint32_t(CD_MEDIA_DISC);
    }
    void trays()
    {
        QFETCH(QByteArray, tray);
        QFETCH(bool, toc);
        QFETCH(uint32_t, media);
        qputenv("FAKEDRIVE_TRAY", tray);
        CdList list{};
        QCOMPARE(m_lib.cdList(&list), 1u);
        QCOMPARE(QByteArray(list.drive[0].identification), QByteArray("QORV Emulated CD-ROM 1.00"));
        const uint8_t h = openDrive();
        QVERIFY(h);
        QCOMPARE(m_lib.modifyParms(h, CDP_MEDIA, 0), media);
        CdToc t{};
        QCOMPARE(m_lib.readToc(h, &t), toc ? 1u : 0u);
        if (toc) {
            QCOMPARE(int(t.entry[0].adrControl), 0x14);
            QCOMPARE(int(t.entry[1].trackNumber), 0xAA);
        } else {
            QCOMPARE(m_lib.lastError(), int32_t(CD_ERR_ASPI));
        }
        QVERIFY(read(h, 0, 1).isEmpty());
        QCOMPARE(m_lib.lastError(), int32_t(CD_ERR_ASPI));
        QCOMPARE(m_lib.closeHandle(h), 1);
    }

    // A hole never reads; a scratch fails its first N reads, then reads true.
    // Plain reads fail once per failing read; secure reads retry within the
    // call, so a scratch reads at the first call and a hole fails every one,
    // each counted.
    void holesAndScratches_data()
    {
        QTest::addColumn<QByteArray>("secure");
        QTest::newRow("secure") << QByteArray("1");
        QTest::newRow("plain") << QByteArray("0");
    }
    void holesAndScratches()
    {
        QFETCH(QByteArray, secure);
        const bool retries = secure == "1";
        qputenv("QORV_SECURE_READS", secure);
        qputenv("FAKEDRIVE_HOLE", "100-101");
        qputenv("FAKEDRIVE_SCRATCH", "300-310:2,600:1");
        const uint8_t h = openDrive();
        QVERIFY(h);
        QCOMPARE(m_lib.modifyParms(h, CDP_READ_MODE, 0), retries ? uint32_t(CD_READ_TWICE) : uint32_t(CD_READ_ONCE));
        for (int attempt = 0; attempt < 3; ++attempt) {
            QVERIFY(read(h, 90, 26).isEmpty());
            QCOMPARE(m_lib.lastError(), int32_t(CD_ERR_ASPI));
        }
        QCOMPARE(read(h, 102, 26), ripSectors(102, 26));
        for (int failing = retries ? 0 : 2; failing > 0; --failing)
            QVERIFY(read(h, 299, 26).isEmpty());
        QCOMPARE(read(h, 299, 26), ripSectors(299, 26));
        if (!retries)
            QVERIFY(read(h, 590, 26).isEmpty());
        QCOMPARE(read(h, 590, 26), ripSectors(590, 26));
        QCOMPARE(m_lib.modifyParms(h, CDP_UNREADABLE, 0), retries ? 3u : 0u);
        QCOMPARE(m_lib.lastError(), int32_t(CD_OK));
        QCOMPARE(m_lib.modifyParms(h, CDP_REREADS, 0) > 0, retries);
        QCOMPARE(m_lib.modifyParms(h, CDP_REREADS, 1), 0u);
        QCOMPARE(m_lib.lastError(), int32_t(CD_ERR_ASPI));
        QCOMPARE(m_lib.closeHandle(h), 1);
    }

    // First reads of 1% of the sectors come back shifted by a few samples:
    // plain reads deliver them, secure reads never do.
    void jitter()
    {
        qputenv("FAKEDRIVE_JITTER", "1");
        for (const char *secure : {"0", "1"}) {
            // With the drive closed in between, every sector is read for the first time again.
            qputenv("QORV_SECURE_READS", secure);
            const uint8_t h = openDrive();
            QVERIFY(h);
            int shifted = 0;
            for (uint32_t at = 0; at < 1087; at += 26) {
                // 41 full reads cover 1066 sectors, which leaves 21 for the last.
                const uint32_t n = std::min<uint32_t>(26, 1087 - at);
                const QByteArray got = read(h, at, n);
                QCOMPARE(got.size(), qsizetype(n) * CD_SECTOR_BYTES);
                for (uint32_t i = 0; i < n; ++i) {
                    const QByteArray sector = got.mid(qsizetype(i) * CD_SECTOR_BYTES, CD_SECTOR_BYTES);
                    if (sector == ripSectors(at + i, 1))
                        continue;
                    ++shifted;
                    // A true sector, moved by 1 to 8 samples of 4 bytes.
                    const qsizetype base = qsizetype(at + i) * CD_SECTOR_BYTES;
                    bool found = false;
                    for (int k = -8; k <= 8 && !found; ++k) {
                        const qsizetype from = base + 4 * k;
                        // Shift 0 is excluded because the sector already differs there, and the
                        // shifted window has to lie inside the image.
                        found = k != 0 && from >= 0 && from + CD_SECTOR_BYTES <= m_rip.size() &&
                                sector == m_rip.mid(from, CD_SECTOR_BYTES);
                    }
                    // The first and last sectors may be shifted past an end of the image, where
                    // there is nothing to compare with, so they pass unmatched.
                    QVERIFY2(found || at + i == 0 || at + i == 1086, qPrintable(QString("sector %1").arg(at + i)));
                }
            }
            // About 11 of 1087 sectors are expected to shift in the plain run, and the bounds are
            // wide around that. Its lower bound proves that jitter was at work, which gives the
            // zero of the secure run its meaning.
            if (qstrcmp(secure, "1") == 0)
                QCOMPARE(shifted, 0);
            else
                QVERIFY2(shifted >= 3 && shifted <= 40, qPrintable(QString::number(shifted)));
            QCOMPARE(m_lib.closeHandle(h), 1);
        }
    }

    // A drive that needs a read offset correction, corrected by the
    // library: the disc as the image holds it, zeros where the correction
    // reaches past either end of the disc.
    void readOffset_data()
    {
        QTest::addColumn<int>("drive");
        QTest::addColumn<int>("correction");
        QTest::addColumn<QByteArray>("secure");
        QTest::newRow("+667 corrected") << 667 << 667 << QByteArray("1");
        QTest::newRow("+667 corrected, plain reads") << 667 << 667 << QByteArray("0");
        QTest::newRow("-1200 corrected") << -1200 << -1200 << QByteArray("1");
        QTest::newRow("+667 not corrected") << 667 << 0 << QByteArray("0");
        QTest::newRow("a whole sector, wrongly corrected") << 0 << -588 << QByteArray("0");
    }
    void readOffset()
    {
        QFETCH(int, drive);
        QFETCH(int, correction);
        QFETCH(QByteArray, secure);
        qputenv("FAKEDRIVE_OFFSET", QByteArray::number(drive));
        qputenv("QORV_SECURE_READS", secure);
        const uint8_t h = openDrive();
        QVERIFY(h);
        QCOMPARE(m_lib.modifyParms(h, CDP_READ_OFFSET, uint32_t(int32_t(correction))), 1u);
        QByteArray got;
        for (uint32_t at = 0; at < 1087; at += 26)
            got += read(h, at, std::min<uint32_t>(26, 1087 - at));
        // What a drive returns for sample s is the disc's s - drive; the
        // library gives the drive's s + correction.
        QByteArray want(m_rip.size(), '\0');
        const qsizetype shift = 4 * qsizetype(correction - drive);
        for (qsizetype to = 0; to < want.size(); to += 4) {
            const qsizetype disc = to + shift, raw = to + 4 * qsizetype(correction);
            if (disc >= 0 && disc < m_rip.size() && raw >= 0 && raw < m_rip.size())
                memcpy(want.data() + to, m_rip.constData() + disc, 4);
        }
        QCOMPARE(got.size(), want.size());
        QVERIFY(got == want);
        QCOMPARE(m_lib.closeHandle(h), 1);
    }

    // Corrections beyond ten sectors are refused and leave the handle's as it was.
    void readOffsetLimits()
    {
        const uint8_t h = openDrive();
        QVERIFY(h);
        QCOMPARE(m_lib.modifyParms(h, CDP_READ_OFFSET, uint32_t(-5880)), 1u);
        QCOMPARE(m_lib.modifyParms(h, CDP_READ_OFFSET, 5880u), 1u);
        for (int32_t bad : {5881, -5881, INT32_MIN}) {
            QCOMPARE(m_lib.modifyParms(h, CDP_READ_OFFSET, uint32_t(bad)), 0u);
            QCOMPARE(m_lib.lastError(), int32_t(CD_ERR_ASPI));
        }
        // Still +5880: the first sector is the drive's tenth and eleventh.
        QCOMPARE(read(h, 0, 1), ripSectors(10, 1));
        // The last sector lies wholly past the disc: zeros.
        QCOMPARE(read(h, 1086, 1), QByteArray(CD_SECTOR_BYTES, '\0'));
        QCOMPARE(m_lib.closeHandle(h), 1);
    }

    // A drive's buffer: a read inside it is answered from there, a read
    // elsewhere or READ(12) with Force Unit Access from the disc. Concealed
    // errors come back GOOD and different on each read from the disc, and
    // flagged when C2 pointers are asked of a drive that has them.
    void cacheAndConcealment()
    {
        qputenv("FAKEDRIVE_CACHE", "100");
        qputenv("FAKEDRIVE_CONCEAL", "1");
        qputenv("FAKEDRIVE_SCRATCH", "500:20");
        const int fd = ::open("/dev/sr0", O_RDONLY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        const QByteArray first = sgRead(fd, 490, 26);
        QCOMPARE(first.size(), 26 * CD_SECTOR_BYTES);
        QVERIFY(first.left(10 * CD_SECTOR_BYTES) == ripSectors(490, 10));
        const QByteArray concealed = first.mid(10 * CD_SECTOR_BYTES, CD_SECTOR_BYTES);
        QVERIFY(concealed != ripSectors(500, 1));
        QCOMPARE(sgRead(fd, 495, 10), first.mid(5 * CD_SECTOR_BYTES, 10 * CD_SECTOR_BYTES)); // the buffer's
        QByteArray fua(CD_SECTOR_BYTES, '\0');
        QCOMPARE(sgCommand(fd, readFua(500, 1), fua.data(), CD_SECTOR_BYTES), kGood);
        QVERIFY(fua != concealed && fua != ripSectors(500, 1));
        QVERIFY(!sgRead(fd, 900, 1).isEmpty()); // far away: the buffer is gone
        const QByteArray again = sgRead(fd, 500, 1);
        QVERIFY(again != concealed && again != fua && again != ripSectors(500, 1));
        // No C2 pointers on this drive.
        QByteArray c2(2646, '\0');
        QCOMPARE(sgCommand(fd, readCd(500, 1, true), c2.data(), unsigned(c2.size())), (Sense{5, 0x24, 0}));
        ::close(fd);

        qputenv("FAKEDRIVE_C2", "1");
        const int c2fd = ::open("/dev/sr0", O_RDONLY | O_NONBLOCK);
        QVERIFY(c2fd >= 0);
        unsigned char page[8 + 28] = {};
        QCOMPARE(sgCommand(c2fd, {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, sizeof page, 0}, page, sizeof page), kGood);
        QCOMPARE(page[8] & 0x3F, 0x2A);
        QCOMPARE(page[8 + 5] & 0x12, 0x12); // C2 pointers, accurate stream
        QByteArray flagged(2 * 2646, '\0');
        QCOMPARE(sgCommand(c2fd, readCd(499, 2, true), flagged.data(), unsigned(flagged.size())), kGood);
        QVERIFY(flagged.left(CD_SECTOR_BYTES) == ripSectors(499, 1));
        QCOMPARE(flagged.mid(CD_SECTOR_BYTES, 294), QByteArray(294, '\0'));
        QVERIFY(flagged.mid(2646, CD_SECTOR_BYTES) != ripSectors(500, 1));
        QCOMPARE(flagged.mid(2646 + CD_SECTOR_BYTES, 294), QByteArray(294, '\xFF'));
        ::close(c2fd);
    }

    // Every command shifted as a whole, by the same few samples throughout.
    void blockJitter()
    {
        qputenv("FAKEDRIVE_BLOCKJITTER", "100");
        const int fd = ::open("/dev/sr0", O_RDONLY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        for (uint32_t at : {200u, 400u, 600u}) {
            const QByteArray got = sgRead(fd, at, 26);
            int shift = 0;
            for (int k = -8; k <= 8 && !shift; ++k) {
                if (k && got == m_rip.mid(qsizetype(at) * CD_SECTOR_BYTES + 4 * k, 26 * CD_SECTOR_BYTES))
                    shift = k;
            }
            QVERIFY2(shift, qPrintable(QString("read at %1").arg(at)));
        }
        ::close(fd);
    }

    // After N read commands the disc is another with the same table (told
    // once by UNIT ATTENTION), or gone.
    void discChanges()
    {
        qputenv("FAKEDRIVE_SWAP_AFTER", "2");
        int fd = ::open("/dev/sr0", O_RDONLY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        QCOMPARE(sgRead(fd, 0, 26), ripSectors(0, 26));
        QCOMPARE(sgRead(fd, 26, 26), ripSectors(26, 26));
        QByteArray data(26 * CD_SECTOR_BYTES, '\0');
        QCOMPARE(sgCommand(fd, readCd(52, 26), data.data(), unsigned(data.size())), (Sense{6, 0x28, 0}));
        const QByteArray other = sgRead(fd, 52, 26);
        QVERIFY(!other.isEmpty() && other != ripSectors(52, 26));
        QCOMPARE(ioctl(fd, CDROM_MEDIA_CHANGED, CDSL_CURRENT), 1);
        QCOMPARE(ioctl(fd, CDROM_MEDIA_CHANGED, CDSL_CURRENT), 0);
        ::close(fd);

        qunsetenv("FAKEDRIVE_SWAP_AFTER");
        qputenv("FAKEDRIVE_EJECT_AFTER", "1");
        fd = ::open("/dev/sr0", O_RDONLY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        QCOMPARE(sgRead(fd, 0, 26), ripSectors(0, 26));
        QCOMPARE(sgCommand(fd, readCd(26, 26), data.data(), unsigned(data.size())), (Sense{2, 0x3A, 2}));
        QCOMPARE(sgCommand(fd, {0, 0, 0, 0, 0, 0}, nullptr, 0), (Sense{2, 0x3A, 2}));
        QCOMPARE(ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT), CDS_TRAY_OPEN);
        ::close(fd);
    }

    void slowCommands()
    {
        qputenv("FAKEDRIVE_SLOW_MS", "300");
        const int fd = ::open("/dev/sr0", O_RDONLY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(sgRead(fd, 0, 1), ripSectors(0, 1));
        QVERIFY2(clock.elapsed() >= 295, qPrintable(QString::number(clock.elapsed())));
        ::close(fd);
    }

    // A call on a handle whose read is still in the drive's command waits
    // for that read rather than racing it: the read delivers the disc's
    // sectors, the table read meanwhile is whole, and after the close the
    // handle reads no more.
    void callsWaitForTheReadInFlight()
    {
        qputenv("FAKEDRIVE_SLOW_MS", "1000");
        qputenv("QORV_SECURE_READS", "0");
        const uint8_t h = openDrive();
        QVERIFY(h);
        std::atomic<pid_t> tid = 0;
        QByteArray got;
        std::thread reader([&] {
            tid = gettid();
            got = read(h, 30, 26);
        });
        // Asleep in the drive's command.
        QTRY_VERIFY_WITH_TIMEOUT(tid != 0 && threadState(tid) == 'S', 5000);
        CdToc toc{};
        const uint32_t tocRead = m_lib.readToc(h, &toc);
        const int32_t closed = m_lib.closeHandle(h);
        reader.join();
        QCOMPARE(tocRead, 1u);
        QCOMPARE(int(toc.header[3]), 4);
        QCOMPARE(closed, 1);
        QVERIFY(got == ripSectors(30, 26));
        QVERIFY(read(h, 30, 1).isEmpty());
    }

    // An enhanced CD: a data track in a second session, 11,400 sectors after
    // the audio. The library ends the audio there and reads nothing past it.
    void enhancedCd()
    {
        qputenv("FAKEDRIVE_DATA_SESSION", "3000");
        const int fd = ::open("/dev/sr0", O_RDONLY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        cdrom_multisession ms{};
        ms.addr_format = CDROM_LBA;
        QCOMPARE(ioctl(fd, CDROMMULTISESSION, &ms), 0);
        QCOMPARE(int(ms.xa_flag), 1);
        QCOMPARE(ms.addr.lba, 1087 + 11400);
        unsigned char sessions[12] = {};
        QCOMPARE(sgCommand(fd, {0x43, 0, 1, 0, 0, 0, 0, 0, sizeof sessions, 0}, sessions, sizeof sessions), kGood);
        QCOMPARE(int(sessions[3]), 2);
        QCOMPARE(int(sessions[4 + 2]), 5);
        QVERIFY(sgRead(fd, 1087, 1).isEmpty());         // the gap between the sessions
        QVERIFY(sgRead(fd, 1087 + 11400, 1).isEmpty()); // data
        ::close(fd);

        const uint8_t h = openDrive();
        QVERIFY(h);
        CdToc toc{};
        QCOMPARE(m_lib.readToc(h, &toc), 1u);
        QCOMPARE(int(toc.header[3]), 5);
        QCOMPARE(int(toc.entry[4].adrControl & 0x4), 0x4);
        QCOMPARE(m_lib.modifyParms(h, CDP_AUDIO_END, 0), 1087u);
        QCOMPARE(read(h, 1061, 26), ripSectors(1061, 26));
        QVERIFY(read(h, 1080, 26).isEmpty());
        QCOMPARE(m_lib.closeHandle(h), 1);
    }

    // Secure reads on drives with real drives' habits: every block exact or
    // refused, never a wrong sector; plain reads show what they keep out.
    void secureOnRealHabits_data()
    {
        QTest::addColumn<QByteArrayList>("settings");
        QTest::addColumn<bool>("mayFail");
        QTest::addColumn<uint32_t>("mode");
        QTest::newRow("buffer, 5% jitter") << QByteArrayList{"FAKEDRIVE_CACHE=2000", "FAKEDRIVE_JITTER=5"} << false
                                           << uint32_t(CD_READ_TWICE);
        QTest::newRow("buffer, concealed scratch")
            << QByteArrayList{"FAKEDRIVE_CACHE=2000", "FAKEDRIVE_CONCEAL=1", "FAKEDRIVE_SCRATCH=3000-3009:4,7000:30"}
            << true << uint32_t(CD_READ_TWICE);
        QTest::newRow("whole commands shifted") << QByteArrayList{"FAKEDRIVE_BLOCKJITTER=20"} << false
                                                << uint32_t(CD_READ_TWICE);
        QTest::newRow("C2, buffer, concealed scratch")
            << QByteArrayList{"FAKEDRIVE_C2=1", "FAKEDRIVE_CACHE=2000", "FAKEDRIVE_CONCEAL=1",
                              "FAKEDRIVE_SCRATCH=3000-3009:4,7000:30"}
            << true << uint32_t(CD_READ_C2);
    }
    void secureOnRealHabits()
    {
        QFETCH(QByteArrayList, settings);
        QFETCH(bool, mayFail);
        QFETCH(uint32_t, mode);
        qputenv("FAKEDRIVE_IMAGE", QFile::encodeName(fixture("demo.cue")));
        for (const QByteArray &s : settings)
            qputenv(s.left(s.indexOf('=')).constData(), s.mid(s.indexOf('=') + 1));
        for (const char *secure : {"0", "1"}) {
            qputenv("QORV_SECURE_READS", secure);
            const uint8_t h = openDrive();
            QVERIFY(h);
            const WholeDisc r = readDemo(h);
            if (qstrcmp(secure, "0") == 0) {
                QVERIFY2(r.wrong > 0, "plain reads met no fault");
            } else {
                QCOMPARE(m_lib.modifyParms(h, CDP_READ_MODE, 0), mode);
                QCOMPARE(r.wrong, 0);
                // The scratch of 30 failing reads cannot be read; the other one can.
                QCOMPARE(r.failed, mayFail ? 1 : 0);
                QCOMPARE(m_lib.modifyParms(h, CDP_UNREADABLE, 0), uint32_t(r.failed));
            }
            QCOMPARE(m_lib.closeHandle(h), 1);
        }
    }

    // A disc changed or taken out mid-read: the read that meets it fails,
    // every handle of the drive says so and reads nothing more of it, until
    // its table is read again.
    void discChangedUnderTheLibrary_data()
    {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<QByteArray>("secure");
        QTest::newRow("swapped, secure") << QByteArray("FAKEDRIVE_SWAP_AFTER") << QByteArray("1");
        QTest::newRow("swapped, plain") << QByteArray("FAKEDRIVE_SWAP_AFTER") << QByteArray("0");
        QTest::newRow("ejected, secure") << QByteArray("FAKEDRIVE_EJECT_AFTER") << QByteArray("1");
    }
    void discChangedUnderTheLibrary()
    {
        QFETCH(QByteArray, setting);
        QFETCH(QByteArray, secure);
        qputenv("QORV_SECURE_READS", secure);
        qputenv(setting.constData(), "20");
        const uint8_t a = openDrive(), b = openDrive();
        QVERIFY(a && b);
        QCOMPARE(m_lib.modifyParms(a, CDP_DISC_CHANGED, 0), 0u);
        uint32_t at = 0;
        QByteArray got;
        while (at < 1061 && !(got = read(a, at, 26)).isEmpty()) {
            QCOMPARE(got, ripSectors(at, 26));
            at += 26;
        }
        QVERIFY(at > 0 && at < 1061);
        QCOMPARE(m_lib.modifyParms(a, CDP_DISC_CHANGED, 0), 1u);
        QCOMPARE(m_lib.modifyParms(b, CDP_DISC_CHANGED, 0), 1u);
        QVERIFY(read(a, at, 26).isEmpty());
        QVERIFY(read(b, at, 26).isEmpty());
        QCOMPARE(m_lib.modifyParms(a, CDP_UNREADABLE, 0), 0u);
        const bool swapped = setting == "FAKEDRIVE_SWAP_AFTER";
        QCOMPARE(m_lib.modifyParms(a, CDP_MEDIA, 0), swapped ? uint32_t(CD_MEDIA_DISC) : uint32_t(CD_MEDIA_TRAY_OPEN));
        CdToc toc{};
        QCOMPARE(m_lib.readToc(b, &toc), swapped ? 1u : 0u);
        if (swapped) {
            QCOMPARE(m_lib.modifyParms(b, CDP_DISC_CHANGED, 0), 0u);
            const QByteArray other = read(b, at, 26);
            QVERIFY(!other.isEmpty() && other != ripSectors(at, 26));
        }
        m_lib.closeHandle(a);
        m_lib.closeHandle(b);
    }

    // At 20x, 300 sectors take at least 0.2 s, whichever handles read them.
    void speed()
    {
        qputenv("FAKEDRIVE_SPEED", "20");
        qputenv("QORV_SECURE_READS", "0");
        const uint8_t a = openDrive(), b = openDrive();
        QVERIFY(a && b);
        QElapsedTimer clock;
        clock.start();
        // The handles take turns, 150 sectors each. Pacing kept separately for each handle could
        // let the whole finish too early.
        for (uint32_t at = 0; at < 300; at += 25)
            QVERIFY(!read(at % 50 ? a : b, at, 25).isEmpty());
        // Audio plays at 75 sectors a second, so 20x is 1500 and 300 sectors take 200 ms. The
        // limit allows 5 ms of timing slack.
        QVERIFY2(clock.elapsed() >= 195, qPrintable(QString::number(clock.elapsed())));
        m_lib.closeHandle(a);
        m_lib.closeHandle(b);
    }
};

// Supplies main() without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestFakeDrive)
#include "tst_fakedrive.moc"
