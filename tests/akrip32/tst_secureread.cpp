// Secure reads against a scripted drive: which sectors are read again, how
// often, and what is delivered when reads disagree or fail.
#include "secureread.h"

#include <QByteArray>
#include <QTest>

#include <functional>
#include <vector>

namespace {

constexpr int kSector = 2352;

// A drive whose answer for (read number, sector) the test decides: 0 the
// true bytes, any other value a variant of them, -1 a failed read.
struct ScriptedDrive {
    std::function<int(int read, uint32_t lba)> variant;
    std::vector<std::pair<uint32_t, uint32_t>> reads; // (lba, count) of each read

    static QByteArray sector(uint32_t lba, int variant)
    {
        QByteArray s(kSector, char(lba));
        s[0] = char(variant);
        return s;
    }

    static int read(void *context, uint32_t lba, uint32_t count, uint8_t *out)
    {
        auto *d = static_cast<ScriptedDrive *>(context);
        const int n = int(d->reads.size());
        d->reads.emplace_back(lba, count);
        for (uint32_t i = 0; i < count; ++i) {
            const int v = d->variant(n, lba + i);
            if (v < 0)
                return -1;
            memcpy(out + size_t(i) * kSector, sector(lba + i, v).constData(), kSector);
        }
        return 0;
    }
};

QByteArray truth(uint32_t lba, uint32_t count)
{
    QByteArray all;
    for (uint32_t i = 0; i < count; ++i)
        all += ScriptedDrive::sector(lba + i, 0);
    return all;
}

using Reads = std::vector<std::pair<uint32_t, uint32_t>>;
using Script = std::function<int(int read, uint32_t lba)>;

Reads refusedAfterRereads()
{
    Reads r{{100, 10}, {100, 10}};
    r.insert(r.end(), SECURE_MAX_REREADS, {105, 1});
    return r;
}

} // namespace

Q_DECLARE_METATYPE(Reads)
Q_DECLARE_METATYPE(Script)

class TestSecureRead : public QObject {
    Q_OBJECT

private slots:
    void cases_data()
    {
        QTest::addColumn<Script>("variant");
        QTest::addColumn<int>("result");
        QTest::addColumn<Reads>("reads");
        using F = Script;
        QTest::newRow("clean: two reads") << F([](int, uint32_t) { return 0; }) << 0 << Reads{{100, 10}, {100, 10}};
        QTest::newRow("one sector off on the first read")
            << F([](int r, uint32_t lba) { return r == 0 && lba == 103 ? 7 : 0; }) << 0
            << Reads{{100, 10}, {100, 10}, {103, 1}};
        QTest::newRow("two sectors off: one run over both")
            << F([](int r, uint32_t lba) { return r == 0 && (lba == 102 || lba == 108) ? 7 : 0; }) << 0
            << Reads{{100, 10}, {100, 10}, {102, 7}};
        QTest::newRow("off on the second read")
            << F([](int r, uint32_t lba) { return r == 1 && lba == 109 ? 7 : 0; }) << 0
            << Reads{{100, 10}, {100, 10}, {109, 1}};
        QTest::newRow("different every time: refused after eight more")
            << F([](int r, uint32_t lba) { return lba == 105 ? r + 1 : 0; }) << -1
            << refusedAfterRereads();
        QTest::newRow("first read fails") << F([](int r, uint32_t) { return r == 0 ? -1 : 0; }) << -1
                                          << Reads{{100, 10}};
        QTest::newRow("second read fails") << F([](int r, uint32_t) { return r == 1 ? -1 : 0; }) << -1
                                           << Reads{{100, 10}, {100, 10}};
        QTest::newRow("a read again fails")
            << F([](int r, uint32_t lba) { return r == 0 && lba == 101 ? 7 : r == 2 ? -1 : 0; }) << -1
            << Reads{{100, 10}, {100, 10}, {101, 1}};
    }
    void cases()
    {
        QFETCH(Script, variant);
        QFETCH(int, result);
        QFETCH(Reads, reads);
        ScriptedDrive drive{variant, {}};
        QByteArray out(10 * kSector, '\xAA');
        QCOMPARE(secure_read(&ScriptedDrive::read, &drive, 100, 10, reinterpret_cast<uint8_t *>(out.data())), result);
        QCOMPARE(drive.reads, reads);
        if (result == 0)
            QVERIFY(out == truth(100, 10));
    }

    // Reads that flip between two answers settle on the one seen twice; a
    // wrong first read is replaced by the two that agree.
    void settlesOnTheAnswerSeenTwice()
    {
        ScriptedDrive drive{[](int r, uint32_t lba) { return lba == 0 ? (r % 2 ? 9 : 0) : 0; }, {}};
        QByteArray out(3 * kSector, '\0');
        QCOMPARE(secure_read(&ScriptedDrive::read, &drive, 0, 3, reinterpret_cast<uint8_t *>(out.data())), 0);
        QVERIFY(out == truth(0, 3));
        QCOMPARE(drive.reads.size(), size_t(3));

        ScriptedDrive wrongFirst{[](int r, uint32_t lba) { return lba == 2 && r == 0 ? 5 : lba == 2 ? 6 : 0; }, {}};
        QCOMPARE(secure_read(&ScriptedDrive::read, &wrongFirst, 0, 3, reinterpret_cast<uint8_t *>(out.data())), 0);
        QCOMPARE(out.mid(2 * kSector), ScriptedDrive::sector(2, 6));
    }
};

QTEST_GUILESS_MAIN(TestSecureRead)
#include "tst_secureread.moc"
