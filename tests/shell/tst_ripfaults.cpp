// A fault inside the CD reader library during a WAV extraction, with the
// CD reader library of ours that faults on demand (tests/faultyakrip32),
// through the real main window: the run's error box, the file of the track
// with the blocks read before the fault behind a header that says so, and
// the window running on, the library marked failed for the rest of the run.

#include "testfiles.h"
#include "engine/modakrip32.h"
#include "platform/msgbox.h"
#include "shell/moderrhandler.h"
#include "shell/outputfolder.h"
#include "shell/qorv_b.h"
#include "ui/lvbuttons_h.h"
#include "ui/mainwindow.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QDir>
#include <QLibrary>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>
#include <vector>

namespace {

enum Function { Read = 5 };
enum Where { AtEntry = 0 };

using ArmFn = void (*)(int function, int callsBefore, int where);

// The binding loads the library from the same path: one mapping, one state.
ArmFn bindFaulty()
{
    if (!modAKRip32::Bind(QStringLiteral(QORV_FAULTY_AKRIP_DIR)))
        return nullptr;
    QLibrary lib(QStringLiteral(QORV_FAULTY_AKRIP_DIR "/akrip32.so"));
    return lib.load() ? reinterpret_cast<ArmFn>(lib.resolve("FaultyArm")) : nullptr;
}

QString fixture(const char *name) { return qEnvironmentVariable("QORV_FIXTURES") + QLatin1Char('/') + QLatin1String(name); }

QByteArray wavHeader(uint32_t length)
{
    QByteArray h;
    auto put = [&h](auto v) {
        v = qToLittleEndian(v);
        h.append(reinterpret_cast<const char *>(&v), sizeof v);
    };
    h.append("RIFF");
    put(uint32_t{length + 36});
    h.append("WAVEfmt ");
    put(uint32_t{16});
    put(uint16_t{1});
    put(uint16_t{2});
    put(uint32_t{44100});
    put(uint32_t{176400});
    put(uint16_t{4});
    put(uint16_t{16});
    h.append("data");
    put(length);
    return h;
}

} // namespace

class TestRipFaults : public QObject {
    Q_OBJECT

    ArmFn m_arm = nullptr;
    std::unique_ptr<QTemporaryDir> m_out;
    std::vector<platform::MsgRequest> m_messages;

private slots:
    void initTestCase()
    {
        qputenv("QORV_DISC_IMAGES", QFile::encodeName(fixture("three.cue")));
        m_out = std::make_unique<QTemporaryDir>();
        QVERIFY(m_out->isValid());
        platform::SetMsgHandler([this](const platform::MsgRequest &r) {
            m_messages.push_back(r);
            return platform::MsgAnswer::Ok;
        });
    }

    void init()
    {
        m_messages.clear();
        // A fault marks the library failed for the run; each test binds it afresh.
        m_arm = bindFaulty();
        QVERIFY2(m_arm, "the faulting CD reader library did not load");
        m_arm(-1, 0, AtEntry);
    }

    void cleanup()
    {
        modErrHandler::Remove();
        qunsetenv("QORV_WORKERS");
    }

    // three.cue: tracks of 75, 60 and 1 sectors. The third read is block 3 of track 1.
    void faultInThirdReadOfWavTrack()
    {
        QORV_B::OutputMode = 1;
        QORV_B::OutputFolder = m_out->path();
        QORV_B::OutputFiles.clear();
        QORV_M w;
        w.show();
        modErrHandler::Install();
        QCOMPARE(w.TrackList->count(), 3);
        w.TrackList->item(0)->setSelected(true);
        w.TrackList->item(1)->setSelected(true);
        // The library counts its reads, whichever track makes them: one track at a time.
        qputenv("QORV_WORKERS", "1");
        m_arm(Read, 2, AtEntry);
        QTest::mousePress(w.Cmd_Convert, Qt::LeftButton);

        QCOMPARE(m_messages.size(), size_t{2});
        QCOMPARE(m_messages[0].title, QStringLiteral("Critical error..."));
        QCOMPARE(m_messages[0].icon, platform::MsgIcon::Critical);
        QVERIFY2(m_messages[0].text.startsWith(QStringLiteral("Access Violation")), qPrintable(m_messages[0].text));
        const QByteArray pcm = testfiles::ReadFile(fixture("three.bin"));
        QCOMPARE(testfiles::ReadFile(m_out->filePath("Track 01.wav")), wavHeader(52 * 2352) + pcm.left(52 * 2352));
        // The library is not called again: the next track is told so, at its first block.
        QVERIFY(modAKRip32::Failed());
        QCOMPARE(m_messages[1].title, QStringLiteral("QORV"));
        QVERIFY2(m_messages[1].text.contains(QStringLiteral("再起動")), qPrintable(m_messages[1].text));
        QCOMPARE(testfiles::ReadFile(m_out->filePath("Track 02.wav")), wavHeader(0));
        QCOMPARE(w.File_List->count(), 2);

        // The window runs on.
        m_messages.clear();
        w.TrackList->clearSelection();
        QTest::mousePress(w.Cmd_Convert, Qt::LeftButton);
        QCOMPARE(m_messages.size(), size_t{1});
        QCOMPARE(m_messages[0].text, QStringLiteral("ﾄﾗｯｸが選択されていません！"));
    }
};

QTEST_MAIN(TestRipFaults)
#include "tst_ripfaults.moc"
