// The extraction engine: clsFileIo, RipToWav and RipToMp3, and runs of
// several tracks with workers ahead, over the real akrip32.so / lame_enc.so and disc images made by
// mkdisc, with fakes only for read failures and encoder refusals.

#include "testfiles.h"
#include "fakes.h"
#include "filesizelimit.h"
#include "imagedrive.h"
#include "mp3check.h"
#include "ourthreads.h"

#include "bindings/apperror.h"
#include "engine/clsfileio.h"
#include "engine/blockpipeline.h"
#include "engine/conversionrun.h"
#include "engine/leftreaders.h"
#include "bindings/modakrip32.h"
#include "engine/modgeneral.h"
#include "bindings/modlame.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <cstring>

#include <atomic>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <map>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

using testfiles::ReadFile;
using testfiles::WriteFile;

using namespace fakes;

namespace {

// How a track ended, as far as the file list cares.
enum class RipResult { Written, FileNotCreated, SetupFailed, WriteFailed, TooLong };

// Folds the engine's detailed outcome into what the tests below compare. Three kinds map directly;
// for the rest only fileKept decides. A read failure, a fault or a cancel that leaves a shorter
// file is therefore Written, so a test that cares about completeness must compare the file's bytes
// too.
RipResult resultOf(const engine::TrackOutcome &o)
{
    using Kind = engine::TrackOutcome::Kind;
    switch (o.kind) {
    case Kind::NotCreated: return RipResult::FileNotCreated;
    case Kind::WriteFailed: return RipResult::WriteFailed;
    case Kind::TooLong: return RipResult::TooLong;
    default: return o.fileKept ? RipResult::Written : RipResult::SetupFailed;
    }
}

RipResult ripWav(const QString &file, int32_t start, int32_t end, const engine::ProgressFactory &progress)
{
    return resultOf(modGeneral::RipToWav(openDrive(), file, start, end, progress));
}

RipResult ripMp3(const QString &file, int32_t start, int32_t end, const EncoderConfig &config,
                 const engine::ProgressFactory &progress)
{
    return resultOf(modGeneral::RipToMp3(openDrive(), file, start, end, config, progress));
}

QString libDir() { return qEnvironmentVariable("QORV_LIB_DIR"); }
QString fixture(const QString &name)
{
    return qEnvironmentVariable("QORV_FIXTURES") + QLatin1Char('/') + name;
}

// Reads four bytes without a length check, so the callers verify the file's size before they look
// into its header.
uint32_t le32(const QByteArray &b, int at) { return qFromLittleEndian<uint32_t>(b.constData() + at); }

using testfiles::WavHeader;

// Builds the expected audio from the same formula fakeRead uses, keyed by the byte's offset on the
// whole disc and not within the track. A block read from the wrong sector or written out of order
// then shows up as a content mismatch.
QByteArray fakeDiscBytes(uint32_t startSector, uint32_t sectors)
{
    QByteArray b(qsizetype{sectors} * CD_SECTOR_BYTES, '\0');
    const uint64_t base = uint64_t{startSector} * CD_SECTOR_BYTES;
    for (qsizetype i = 0; i < b.size(); ++i)
        b[i] = static_cast<char>(discByte(base + static_cast<uint64_t>(i)));
    return b;
}

// Two bytes make one sample, copied in the host's byte order; an odd last byte would be dropped.
mp3check::Pcm toPcm(const QByteArray &bytes)
{
    mp3check::Pcm pcm(static_cast<size_t>(bytes.size() / 2));
    std::memcpy(pcm.data(), bytes.constData(), pcm.size() * 2);
    return pcm;
}

using imagedrive::TrackRange;

// fsync as the engine sees it in this program: counted while watched, and
// failing with EIO on demand; whether the file's name existed at each call.
struct FsyncWatch {
    std::atomic<bool> on = false;
    std::atomic<bool> fail = false;
    std::atomic<int> calls = 0;
    std::atomic<int> callsWithName = 0;
    QByteArray name;
};
FsyncWatch g_fsync;

} // namespace

extern "C" int fsync(int fd)
{
    if (g_fsync.on) {
        ++g_fsync.calls;
        if (::access(g_fsync.name.constData(), F_OK) == 0)
            ++g_fsync.callsWithName;
        if (g_fsync.fail) {
            errno = EIO;
            return -1;
        }
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

class TestEngine : public QObject {
    Q_OBJECT

private:
    // Made in initTestCase: a listing of the functions never builds one to leave behind.
    std::optional<QTemporaryDir> m_dir;
    // Handle from the last real open, or 0. It is kept apart from modAKRip32::CdHandle because
    // installing the fake drive overwrites that one.
    uint8_t m_realHandle = 0;
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // Binds the real akrip32.so and opens the drive of the disc image `name`.
    bool openImage(const QString &name);
    QByteArray imagePcm(const QString &name, int32_t start, int32_t end);

private slots:
    void initTestCase();
    void init();

    // clsFileIo
    void wavHeaderBytes_data();
    void wavHeaderBytes();
    void rewriteOfLongerFileLeavesOnlyNewContent();
    void openInMissingFolderFailsAndCreatesNothing();
    void fileLockedElsewhereIsRefusedAndUntouched();

    // RipToWav
    void wavTracksAreExactCopies_data();
    void wavTracksAreExactCopies();
    void wavProgressPerBlock();
    void wavEmptyTrackIsHeaderOnly();
    void wavReadRetriedThenWritten();
    void fileFlushedOnceBeforeItsName_data();
    void fileFlushedOnceBeforeItsName();
    void imageReadFailureIsPlaced();
    void wavReadFailureLeavesTruthfulShorterFile();
    void wavCancelFinishesTrackAbortStopsIt();
    void uncreatableOutputIsReportedAndNothingRead();

    // RipToMp3
    void mp3DecodesToTrackWithLameQuality();
    void mp3BytesAreThoseOfOneSectorAtATime();
    void mp3FakeEncoderCallsPerSector();
    void mp3SetupRefusedShowsCriticalAndNoFile();
    void mp3MissingEncoderLibraryIsCritical();
    void mp3CancelStopsAfterNextBlock();
    void mp3RunTimeErrorClosesEverything();
    void mp3ReadFailureKeepsDecodableFile();

    // Both, with the reader ahead and the writer behind
    void workersAreNamedAndJoined();
    void driveReaderInItsCommandIsLeftThenJoined();
    void readFailureAheadIsReportedAtItsBlock();
    void faultOnWorkerIsCriticalAtItsBlock();
    void fileSizeLimitEndsTrackWithWholeData_data();
    void fileSizeLimitEndsTrackWithWholeData();

    // A run of several tracks, with workers ahead
    void wavFaultAtThirdReadKeepsTwoBlocksAndFailsLibrary();
    void tooLongForWavIsRefusedBeforeAnything();
    void tracksAheadAreInvisibleAndVanish();
    void readFailureAheadIsShownAtItsTurn_data();
    void readFailureAheadIsShownAtItsTurn();
    void planChangedBeforeTurnIsMadeAgain();
    void killedRunLeavesOnlyFinishedTracks_data();
    void killedRunLeavesOnlyFinishedTracks();
    void observerSeesEachTrackInOrder_data();
    void observerSeesEachTrackInOrder();
    void fewDescriptorsNeverEndTheProgram_data();
    void fewDescriptorsNeverEndTheProgram();
    void imageCutShortGivesOneMessage_data();
    void imageCutShortGivesOneMessage();
    void trackReadAloneDecodesOnThreads_data();
    void trackReadAloneDecodesOnThreads();
};

void TestEngine::initTestCase()
{
    // Has to come before the first use of path(), which dereferences the optional without checking
    // it.
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    QVERIFY2(!libDir().isEmpty(), "QORV_LIB_DIR not set");
    // Offers both cue sheets, separated by a colon. openImage() later tells them apart by the
    // identification text of their drives.
    qputenv("QORV_DISC_IMAGES",
            QFile::encodeName(fixture("rip.cue") + QLatin1Char(':') + fixture("three.cue")));
    modLAME::SetLibraryFolder(libDir());
}

void TestEngine::init()
{
    // Qt Test runs this before each test function and each data row, so a value inherited from the
    // calling environment cannot change how the tests run.
    qunsetenv("QORV_WORKERS");
}

bool TestEngine::openImage(const QString &name)
{
    return imagedrive::OpenImage(libDir(), name, m_realHandle);
}

// The expected audio comes straight from the .bin beside the cue sheet, bypassing the reader
// library. Sector numbers are used as plain offsets into that file. mid() clips at the end of the
// file, so a range past the image gives a shorter array and not an error; callers that depend on
// the length check it.
QByteArray TestEngine::imagePcm(const QString &name, int32_t start, int32_t end)
{
    QString bin = fixture(name);
    bin.replace(QLatin1String(".cue"), QLatin1String(".bin"));
    return ReadFile(bin).mid(qsizetype{start} * CD_SECTOR_BYTES,
                            qsizetype{end - start} * CD_SECTOR_BYTES);
}

// ---- clsFileIo ----

void TestEngine::wavHeaderBytes_data()
{
    QTest::addColumn<uint32_t>("length");
    QTest::newRow("empty") << 0u;
    QTest::newRow("one sector") << 2352u;
    // 74 minutes of 60 seconds at 75 sectors a second are 333000 sectors, or 783216000 bytes,
    // which still fits the 32-bit length field.
    QTest::newRow("74 minutes") << 333000u * 2352u;
}

void TestEngine::wavHeaderBytes()
{
    QFETCH(uint32_t, length);
    const QString p = path(QStringLiteral("h%1.wav").arg(length));
    {
        clsFileIo f;
        QVERIFY(f.OpenFile(p));
        QVERIFY(f.writeWavHeader(length));
        QVERIFY(f.CloseFile());
    }
    const QByteArray got = ReadFile(p);
    QCOMPARE(got.size(), 44);
    QCOMPARE(got, WavHeader(length));
    // The size at offset 4 leaves out the first 8 of the 44 header bytes, hence the 36. For one
    // sector the two fields hold 2388 and 2352.
    QCOMPARE(le32(got, 4), length + 36);
    QCOMPARE(le32(got, 40), length);
}

void TestEngine::rewriteOfLongerFileLeavesOnlyNewContent()
{
    const QString p = path(QStringLiteral("shorter.wav"));
    // Much longer than the 44 + 2352 = 2396 bytes written next, so if opening did not truncate,
    // old bytes would remain behind the new ones.
    QVERIFY(WriteFile(p, QByteArray(100000, 'x')));
    const QByteArray data = fakeDiscBytes(0, 1);
    clsFileIo f;
    QVERIFY(f.OpenFile(p));
    QCOMPARE(f.OpenName(), p);
    QVERIFY(f.writeWavHeader(2352));
    QVERIFY(f.WriteBytes(data.constData(), 2352));
    QCOMPARE(f.BytesMoved(), 2352u);
    QVERIFY(f.FlushBuffers());
    QVERIFY(f.CloseFile());
    // A closed descriptor number may already belong to someone else.
    QVERIFY(!f.CloseFile());
    QVERIFY(!f.WriteBytes(data.constData(), 4));
    QCOMPARE(ReadFile(p), WavHeader(2352) + data);
}

void TestEngine::openInMissingFolderFailsAndCreatesNothing()
{
    const QString p = path(QStringLiteral("no/such/folder/x.wav"));
    clsFileIo f;
    QVERIFY(!f.OpenFile(p));
    // After a failed open the object must be inert. The calls below check that each operation
    // refuses on its own instead of reaching the system with a descriptor of -1, and that the
    // error of the open is kept for the message.
    QCOMPARE(f.FileHandle(), -1);
    QVERIFY(f.OpenName().isEmpty());
    QCOMPARE(f.LastError(), ENOENT);
    QVERIFY(!f.writeWavHeader(0));
    QVERIFY(!f.WriteBytes("abcd", 4));
    QVERIFY(!f.FlushBuffers());
    QCOMPARE(f.ReadBytes(nullptr, 0), 0);
    QVERIFY(!f.CloseFile());
    QVERIFY(!QFile::exists(p));
    // Checks the topmost missing folder as well: the open must not create parent folders on the
    // way to failing.
    QVERIFY(!QFile::exists(path(QStringLiteral("no"))));
}

void TestEngine::fileLockedElsewhereIsRefusedAndUntouched()
{
    const QString p = path(QStringLiteral("locked.wav"));
    const QByteArray old(5000, 'o');
    QVERIFY(WriteFile(p, old));
    // Another program holding the file with an exclusive lock.
    int pipeFds[2];
    // The pipe orders the two processes: the child writes one byte after taking the lock, and the
    // parent waits for it. Without that wait the parent could open the file before it is locked.
    QCOMPARE(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Opens the file itself instead of inheriting a descriptor, because flock locks belong to
        // the open file description. Read access is enough for an exclusive flock.
        const int fd = ::open(QFile::encodeName(p).constData(), O_RDONLY);
        ::flock(fd, LOCK_EX);
        char c = 'L';
        (void)!::write(pipeFds[1], &c, 1);
        ::sleep(30); // killed by the parent
        ::_exit(0);
    }
    QVERIFY(child > 0);
    char c = 0;
    QCOMPARE(::read(pipeFds[0], &c, 1), ssize_t{1});
    clsFileIo f;
    // The results are stored and checked only after the child has been killed and reaped. A
    // failing check returns from the test at once and would leave the child sleeping with its
    // lock.
    const bool opened = f.OpenFile(p);
    const int error = f.LastError();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    QVERIFY(!opened);
    // The error flock gives when it is asked not to wait. The open has to fail at once and not
    // block until the other program lets go.
    QCOMPARE(error, EWOULDBLOCK);
    QVERIFY(!f.WriteBytes("abcd", 4));
    // The old 5000 bytes prove that nothing is truncated before the lock is held.
    QCOMPARE(ReadFile(p), old);
    // Once the other program is gone, the file opens and is emptied.
    clsFileIo again;
    // The lock went away with the killed process, which waitpid has already confirmed is gone.
    QVERIFY(again.OpenFile(p));
    QVERIFY(again.CloseFile());
    QCOMPARE(QFileInfo(p).size(), 0);
}

// ---- RipToWav ----

void TestEngine::wavTracksAreExactCopies_data()
{
    // The lengths sit around the block size of 26 sectors: a single short block, exactly one
    // block, two blocks and 8 sectors, and 38 blocks and 12 sectors.
    QTest::addColumn<int>("track");
    QTest::addColumn<int>("sectors");
    QTest::newRow("1 sector") << 1 << 1;
    QTest::newRow("26 sectors") << 2 << 26;
    QTest::newRow("60 sectors") << 3 << 60;
    QTest::newRow("1000 sectors") << 4 << 1000;
}

void TestEngine::wavTracksAreExactCopies()
{
    QFETCH(int, track);
    QFETCH(int, sectors);
    QVERIFY(openImage(QStringLiteral("rip.cue")));
    const auto [start, end] = TrackRange(track);
    QCOMPARE(end - start, sectors);
    const QByteArray pcm = imagePcm(QStringLiteral("rip.cue"), start, end);
    QCOMPARE(pcm.size(), qsizetype{sectors} * 2352);

    MsgRecorder msgs;
    ProgressLog log;
    const QString out = path(QStringLiteral("Track %1.wav").arg(track, 2, 10, QLatin1Char('0')));
    QCOMPARE(ripWav(out, start, end, recordingFactory(log)), RipResult::Written);
    QVERIFY(msgs.messages.empty());
    QCOMPARE(ReadFile(out), WavHeader(uint32_t(sectors) * 2352) + pcm);
    QCOMPARE(log.created, 1);
    QCOMPARE(log.shows, 1);
    QCOMPARE(log.unloads, 1);
}

void TestEngine::wavProgressPerBlock()
{
    FakeDrive &d = installFakeDrive();
    ProgressLog log;
    const QString out = path(QStringLiteral("progress.wav"));
    QCOMPARE(ripWav(out, 100, 160, recordingFactory(log)), RipResult::Written);
    QCOMPARE(log.calls.size(), size_t{3});
    // 60 sectors go in blocks of 26, 26 and 8. Progress counts sectors finished relative to the
    // track, so it ends at 60 although the track starts at sector 100 of the disc.
    const float done[] = {26, 52, 60};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(log.calls[size_t(i)].done, done[i]);
        QCOMPARE(log.calls[size_t(i)].total, 60.0f);
        QCOMPARE(log.calls[size_t(i)].file, out);
    }
    QCOMPARE(d.requests.size(), size_t{3});
    const uint32_t starts[] = {100, 126, 152}, counts[] = {26, 26, 8};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(d.requests[size_t(i)].startSector, starts[i]);
        QCOMPARE(d.requests[size_t(i)].sectorCount, counts[i]);
        // 26 * 2352 bytes. The capacity describes the buffer and stays the same for the last
        // block, which asks for just 8 sectors.
        QCOMPARE(d.requests[size_t(i)].capacity, 61152u);
        // fakeRead overwrites the length and the status after recording the request. A buffer sent
        // again without a cleared header would show those values here.
        QCOMPARE(d.requests[size_t(i)].returnedLength, 0u);
        QCOMPARE(d.requests[size_t(i)].status, 0u);
        QCOMPARE(d.requests[size_t(i)].startOffset, 0u);
    }
    QCOMPARE(ReadFile(out), WavHeader(60 * 2352) + fakeDiscBytes(100, 60));
}

void TestEngine::wavEmptyTrackIsHeaderOnly()
{
    FakeDrive &d = installFakeDrive();
    ProgressLog log;
    const QString out = path(QStringLiteral("empty.wav"));
    QCOMPARE(ripWav(out, 500, 500, recordingFactory(log)), RipResult::Written);
    QCOMPARE(ReadFile(out), WavHeader(0));
    // No read at all, not even one of zero sectors. The window is still shown and unloaded once,
    // but gets no progress call.
    QCOMPARE(d.reads, 0);
    QCOMPARE(log.shows, 1);
    QCOMPARE(log.unloads, 1);
    QVERIFY(log.calls.empty());
    // A damaged table of contents (end before start) is read as an empty track.
    QCOMPARE(ripWav(out, 500, 400, recordingFactory(log)), RipResult::Written);
    QCOMPARE(ReadFile(out), WavHeader(0));
    QCOMPARE(d.reads, 0);
}

void TestEngine::wavReadRetriedThenWritten()
{
    FakeDrive &d = installFakeDrive();
    // The second block fails twice and succeeds on the third try. Three blocks and two failed
    // attempts make the 5 reads checked below.
    d.failures[26] = 2;
    MsgRecorder msgs;
    ProgressLog log;
    const QString out = path(QStringLiteral("retried.wav"));
    ripWav(out, 0, 60, recordingFactory(log));
    QVERIFY(msgs.messages.empty());
    QCOMPARE(d.reads, 5);
    QCOMPARE(ReadFile(out), WavHeader(60 * 2352) + fakeDiscBytes(0, 60));
}

void TestEngine::fileFlushedOnceBeforeItsName_data()
{
    QTest::addColumn<bool>("mp3");
    QTest::addColumn<bool>("refused");
    QTest::newRow("wav") << false << false;
    QTest::newRow("mp3") << true << false;
    QTest::newRow("wav, flush refused") << false << true;
    QTest::newRow("mp3, flush refused") << true << true;
}

// Blocks are not forced to disk one by one; the finished file is, before
// its name appears, and a refused flush is a refused write.
void TestEngine::fileFlushedOnceBeforeItsName()
{
    QFETCH(bool, mp3);
    QFETCH(bool, refused);
    installFakeDrive();
    modLAME::InstallTable({});
    MsgRecorder msgs;
    const QString out = path(mp3 ? QStringLiteral("flushed.mp3") : QStringLiteral("flushed.wav"));
    QFile::remove(out);
    constexpr int32_t kSectors = 26 * 40;
    g_fsync.name = QFile::encodeName(out);
    g_fsync.calls = 0;
    g_fsync.callsWithName = 0;
    g_fsync.fail = refused;
    g_fsync.on = true;
    const engine::TrackOutcome o = mp3
        ? modGeneral::RipToMp3(openDrive(), out, 0, kSectors, modLAME::MakeEncoderConfig(128, 0), {})
        : modGeneral::RipToWav(openDrive(), out, 0, kSectors, {});
    g_fsync.on = false;
    g_fsync.fail = false;
    QVERIFY(g_fsync.calls >= 1 && g_fsync.calls <= 2);
    QCOMPARE(g_fsync.callsWithName.load(), 0);
    if (!refused) {
        QCOMPARE(o.kind, engine::TrackOutcome::Kind::Done);
        QVERIFY(msgs.messages.empty());
        QVERIFY(QFile::exists(out));
        return;
    }
    QCOMPARE(o.kind, engine::TrackOutcome::Kind::WriteFailed);
    QCOMPARE(o.code, EIO);
    QVERIFY(!o.fileKept);
    QCOMPARE(msgs.messages.size(), size_t{1});
    QCOMPARE(msgs.messages[0].text,
             QStringLiteral("出力ﾌｧｲﾙに書き込めません。\n%1\n%2").arg(out, QString::fromLocal8Bit(std::strerror(EIO))));
}

// A disc image's read failure says which image, which track and where.
void TestEngine::imageReadFailureIsPlaced()
{
    FakeDrive &d = installFakeDrive();
    d.identification = "Disc image album.cue";
    d.failures[26 * 50] = 3;
    QVERIFY(modAKRip32::OpenCdDrive(0, openDrive()));
    MsgRecorder msgs;
    ProgressLog log;
    const QString out = path(QStringLiteral("Track 01.wav"));
    QCOMPARE(ripWav(out, 0, 1400, recordingFactory(log)), RipResult::Written);
    // The drive of the tests after this one is no image again.
    d.identification = "FAKE DRIVE";
    QVERIFY(modAKRip32::OpenCdDrive(0, openDrive()));
    QCOMPARE(msgs.messages.size(), size_t{1});
    QCOMPARE(msgs.messages[0].text,
             QStringLiteral("ﾃﾞｨｽｸｲﾒｰｼﾞの音声を読めません。\nDisc image album.cue\nTrack 01.wav の 00:17"));
    QCOMPARE(msgs.messages[0].title, QStringLiteral("QORV"));
}

void TestEngine::wavReadFailureLeavesTruthfulShorterFile()
{
    FakeDrive &d = installFakeDrive();
    d.failures[26] = 3;
    MsgRecorder msgs;
    ProgressLog log;
    const QString out = path(QStringLiteral("short.wav"));
    QCOMPARE(ripWav(out, 0, 60, recordingFactory(log)), RipResult::Written);
    QCOMPARE(d.reads, 4);
    QCOMPARE(msgs.messages.size(), size_t{1});
    // Our own words for where it stopped and what is kept; the library's below.
    QCOMPARE(msgs.messages[0].text,
             QStringLiteral("ﾄﾗｯｸ 1 の 00:00 から先を読めませんでした。読めた所までを short.wav に残しました。\n") +
                 modAKRip32::CdErrorText(CD_ERR_ASPI));
    QCOMPARE(msgs.messages[0].title, QStringLiteral("QORV"));
    QCOMPARE(msgs.messages[0].buttons, platform::MsgButtons::Ok);
    QCOMPARE(log.calls.size(), size_t{1});
    QCOMPARE(log.unloads, 1);
    // The header announces the 26 sectors that are there, not the 60 planned.
    QCOMPARE(ReadFile(out), WavHeader(26 * 2352) + fakeDiscBytes(0, 26));
}

void TestEngine::wavCancelFinishesTrackAbortStopsIt()
{
    FakeDrive &d = installFakeDrive();
    ProgressLog log;
    log.onProgress = [&log](const ProgressCall &) { log.cancel->Cancel(); };
    const QString out = path(QStringLiteral("cancel.wav"));
    QCOMPARE(modGeneral::RipToWav(openDrive(), out, 0, 100, recordingFactory(log)).kind, engine::TrackOutcome::Kind::Done);
    QCOMPARE(log.calls.size(), size_t{4});
    QCOMPARE(ReadFile(out), WavHeader(100 * 2352) + fakeDiscBytes(0, 100));

    // Leaving the program stops the track after its block and drops its
    // file: the one already there is left as it was.
    d.reads = 0;
    log = ProgressLog{};
    log.onProgress = [&log](const ProgressCall &) { log.cancel->Abort(); };
    const engine::TrackOutcome left = modGeneral::RipToWav(openDrive(), out, 0, 100, recordingFactory(log));
    QCOMPARE(left.kind, engine::TrackOutcome::Kind::Cancelled);
    QVERIFY(!left.fileKept);
    QVERIFY(d.reads >= 1 && d.reads <= 4);
    QCOMPARE(log.calls.size(), size_t{1});
    QCOMPARE(log.unloads, 1);
    QCOMPARE(ReadFile(out), WavHeader(100 * 2352) + fakeDiscBytes(0, 100));
}

void TestEngine::uncreatableOutputIsReportedAndNothingRead()
{
    FakeDrive &d = installFakeDrive();
    FakeEncoder &e = installFakeEncoder();
    // The parent folder does not exist, so creating the output fails with ENOENT, whose system
    // text must appear in the message beside the path.
    const QString out = path(QStringLiteral("missing/Track 01.wav"));
    for (const bool mp3 : {false, true}) {
        MsgRecorder msgs;
        ProgressLog log;
        const RipResult r = mp3 ? ripMp3(out, 0, 60, modLAME::MakeEncoderConfig(128, 0), recordingFactory(log))
                                : ripWav(out, 0, 60, recordingFactory(log));
        QCOMPARE(r, RipResult::FileNotCreated);
        QCOMPARE(msgs.messages.size(), size_t{1});
        QVERIFY(msgs.messages[0].text.contains(out));
        QVERIFY(msgs.messages[0].text.contains(QString::fromLocal8Bit(std::strerror(ENOENT))));
        QCOMPARE(log.unloads, 1);
    }
    QCOMPARE(d.reads, 0);
    QCOMPARE(e.encodeCalls, 0);
    // The MP3 round had a stream open by the time the file could not be created. It must be given
    // back although nothing was encoded.
    QCOMPARE(e.closeCalls, 1);
    QVERIFY(!QFile::exists(out));
}

// ---- RipToMp3 ----

void TestEngine::mp3DecodesToTrackWithLameQuality()
{
    QVERIFY(openImage(QStringLiteral("rip.cue")));
    modLAME::InstallTable({});
    const auto [start, end] = TrackRange(4);
    QCOMPARE(end - start, 1000);
    const mp3check::Pcm source = toPcm(imagePcm(QStringLiteral("rip.cue"), start, end));

    MsgRecorder msgs;
    ProgressLog log;
    const QString out = path(QStringLiteral("Track 04.mp3"));
    const EncoderConfig config = modLAME::MakeEncoderConfig(160, 0);
    const EncoderConfig before = config;
    QCOMPARE(ripMp3(out, start, end, config, recordingFactory(log)), RipResult::Written);
    QVERIFY(msgs.messages.empty());
    QCOMPARE(std::memcmp(&before, &config, sizeof config), 0);
    QCOMPARE(log.calls.size(), size_t{39});
    QCOMPARE(log.calls.back().done, 1000.0f);
    QCOMPARE(log.unloads, 1);

    const QByteArray mp3 = ReadFile(out);
    const mp3check::FrameChain chain = mp3check::walkFrames(mp3);
    QVERIFY2(chain.wholeFrames, qPrintable(chain.problem));
    QVERIFY(chain.firstIsInfoFrame);
    const mp3check::FrameHeader &h = chain.first;
    QCOMPARE(h.mpegVersion, 1);
    QCOMPARE(h.layer, 3);
    QCOMPARE(h.bitrateKbps, 160);
    QCOMPARE(h.sampleRateHz, 44100);
    QCOMPARE(h.channelMode, mp3check::ChannelMode::JointStereo);
    QVERIFY(h.crcProtected && h.privateBit && h.copyright && h.original);

    // Players cut the delay and the padding the Info frame gives: the track, exactly as long.
    const qsizetype frames = qsizetype{1000} * 588;
    const mp3check::Decoded decoded = mp3check::decode(mp3, mp3check::Gapless::On);
    QVERIFY2(decoded.ok, qPrintable(decoded.error));
    QCOMPARE(decoded.frames(), frames);
    const mp3check::Decoded byFfmpeg = mp3check::decodeWithFfmpeg(mp3);
    QVERIFY2(byFfmpeg.ok, qPrintable(byFfmpeg.error));
    QCOMPARE(byFfmpeg.frames(), frames);
    const mp3check::Comparison ours = mp3check::compare(source, decoded.pcm, 0, 0);
    QCOMPARE(ours.delayFrames, 0);

    const mp3check::Reference ref =
        mp3check::encodeWithLameCli(source, 160, mp3check::lameQualityOfPreset(0), {QStringLiteral("-T")});
    QVERIFY2(ref.ok, qPrintable(ref.error));
    const mp3check::Comparison theirs =
        mp3check::compare(source, mp3check::decode(ref.mp3, mp3check::Gapless::On).pcm, 0, 0);
    qInfo("SNR %.2f dB, lame CLI %.2f dB", ours.snrDb, theirs.snrDb);
    QVERIFY2(ours.snrDb >= theirs.snrDb - 0.5,
             qPrintable(QStringLiteral("SNR %1 dB, lame %2 dB").arg(ours.snrDb).arg(theirs.snrDb)));
}

// The overlapped loop must give the bytes of the plain one: every sector
// fed in order, every output appended, the final flush last, and the Info
// frame over the first frame.
void TestEngine::mp3BytesAreThoseOfOneSectorAtATime()
{
    QVERIFY(openImage(QStringLiteral("rip.cue")));
    modLAME::InstallTable({});
    const modLAME::EncoderLibrary &lame = modLAME::Library();
    for (const auto &[bitrate, preset] : {std::pair{160u, 0}, std::pair{320u, 2}}) {
        const EncoderConfig config = modLAME::MakeEncoderConfig(bitrate, preset);
        for (int track = 1; track <= 4; ++track) {
            const auto [start, end] = TrackRange(track);
            const QByteArray pcm = imagePcm(QStringLiteral("rip.cue"), start, end);
            uint32_t samples = 0, outBytes = 0;
            BeStream stream = 0;
            QCOMPARE(lame.beInitStream(&config, &samples, &outBytes, &stream), 0);
            std::vector<uint8_t> buffer(outBytes);
            QByteArray expected;
            for (qsizetype at = 0; at < pcm.size(); at += CD_SECTOR_BYTES) {
                uint32_t n = 0;
                lame.beEncodeChunk(stream, CD_SECTOR_BYTES / 2, reinterpret_cast<const int16_t *>(pcm.constData() + at),
                                   buffer.data(), &n);
                expected.append(reinterpret_cast<const char *>(buffer.data()), n);
            }
            uint32_t n = 0;
            lame.beDeinitStream(stream, buffer.data(), &n);
            expected.append(reinterpret_cast<const char *>(buffer.data()), n);
            QCOMPARE(lame.beGetInfoFrame(stream, buffer.data(), &n), 0);
            QCOMPARE(int(n), mp3check::parseFrameHeader(expected).frameBytes);
            expected.replace(0, n, QByteArray(reinterpret_cast<const char *>(buffer.data()), n));
            lame.beCloseStream(stream);

            const QString out = path(QStringLiteral("same %1.mp3").arg(track));
            QCOMPARE(ripMp3(out, start, end, config, {}), RipResult::Written);
            QVERIFY(!expected.isEmpty());
            QVERIFY2(ReadFile(out) == expected, qPrintable(QStringLiteral("track %1 at %2 kbit/s").arg(track).arg(bitrate)));
        }
    }
}

void TestEngine::mp3FakeEncoderCallsPerSector()
{
    FakeDrive &d = installFakeDrive();
    FakeEncoder &e = installFakeEncoder();
    ProgressLog log;
    const QString out = path(QStringLiteral("calls.mp3"));
    QCOMPARE(ripMp3(out, 0, 60, modLAME::MakeEncoderConfig(128, 0), recordingFactory(log)), RipResult::Written);
    QCOMPARE(d.reads, 3);
    // One call per sector, not per block of 26. The fake returns one byte each time, so the file
    // has 60 bytes; its flush adds none.
    QCOMPARE(e.encodeCalls, 60);
    QCOMPARE(e.deinitCalls, 1);
    QCOMPARE(e.closeCalls, 1);
    QCOMPARE(log.calls.size(), size_t{3});
    QCOMPARE(log.calls[1].done, 52.0f);
    QCOMPARE(ReadFile(out), QByteArray(60, '\xAB'));
}

void TestEngine::mp3SetupRefusedShowsCriticalAndNoFile()
{
    FakeDrive &d = installFakeDrive();
    const std::pair<int32_t, const char *> codes[] = {{1, "Invalid format"}, {2, "Invalid format parameters"}};
    for (const auto &[code, text] : codes) {
        // Installed again for each code, so that the counters start at zero. The result is set
        // afterwards, as the install resets it.
        FakeEncoder &e = installFakeEncoder();
        e.initResult = code;
        MsgRecorder msgs;
        ProgressLog log;
        const QString out = path(QStringLiteral("refused.mp3"));
        QCOMPARE(ripMp3(out, 0, 60, modLAME::MakeEncoderConfig(128, 0), recordingFactory(log)),
                 RipResult::SetupFailed);
        QCOMPARE(msgs.messages.size(), size_t{1});
        QCOMPARE(msgs.messages[0].text, QString::fromLatin1(text));
        QCOMPARE(msgs.messages[0].title, QStringLiteral("Critical error..."));
        QCOMPARE(msgs.messages[0].icon, platform::MsgIcon::Critical);
        QCOMPARE(msgs.messages[0].buttons, platform::MsgButtons::Ok);
        QVERIFY(!QFile::exists(out));
        QCOMPARE(e.closeCalls, 0); // no stream was opened
        QCOMPARE(log.unloads, 1);
    }
    // Covers both codes together: the encoder is set up before the first read, so a refusal costs
    // no disc access.
    QCOMPARE(d.reads, 0);
    // The real library refuses a record of another kind the same way.
    modLAME::InstallTable({});
    EncoderConfig bad = modLAME::MakeEncoderConfig(128, 0);
    bad.kind = 0;
    MsgRecorder msgs;
    const QString out = path(QStringLiteral("realrefused.mp3"));
    QCOMPARE(ripMp3(out, 0, 60, bad, {}), RipResult::SetupFailed);
    QCOMPARE(msgs.messages.size(), size_t{1});
    QCOMPARE(msgs.messages[0].text, QStringLiteral("Invalid format"));
    QVERIFY(!QFile::exists(out));
}

void TestEngine::mp3MissingEncoderLibraryIsCritical()
{
    installFakeDrive();
    modLAME::InstallTable({});
    modLAME::SetLibraryFolder(path(QStringLiteral("nowhere")));
    MsgRecorder msgs;
    const QString out = path(QStringLiteral("nolib.mp3"));
    const RipResult r = ripMp3(out, 0, 60, modLAME::MakeEncoderConfig(128, 0), {});
    // Restored before the first check. A failing check returns at once and would leave the later
    // tests without an encoder library.
    modLAME::SetLibraryFolder(libDir());
    QCOMPARE(r, RipResult::SetupFailed);
    QCOMPARE(msgs.messages.size(), size_t{1});
    QCOMPARE(msgs.messages[0].title, QStringLiteral("Critical error..."));
    QVERIFY(msgs.messages[0].text.contains(QLatin1String("lame_enc.so")));
    QVERIFY(!QFile::exists(out));
}

void TestEngine::mp3CancelStopsAfterNextBlock()
{
    QVERIFY(openImage(QStringLiteral("rip.cue")));
    modLAME::InstallTable({});
    const auto [start, end] = TrackRange(4);
    ProgressLog log;
    // The click arrives through the event loop, which runs once after each block.
    QTimer::singleShot(0, [&log] { log.cancel->Cancel(); });
    const QString out = path(QStringLiteral("cancel.mp3"));
    QCOMPARE(ripMp3(out, start, end, modLAME::MakeEncoderConfig(128, 2), recordingFactory(log)),
             RipResult::Written);
    // The block after the click is still encoded, but gets no progress update.
    QCOMPARE(log.calls.size(), size_t{1});
    QCOMPARE(log.unloads, 1);
    // A shorter file, its Info frame telling its own length.
    const QByteArray mp3 = ReadFile(out);
    const mp3check::FrameChain chain = mp3check::walkFrames(mp3);
    QVERIFY2(chain.wholeFrames, qPrintable(chain.problem));
    QVERIFY(chain.firstIsInfoFrame);
    const mp3check::Decoded decoded = mp3check::decode(mp3, mp3check::Gapless::On);
    QVERIFY2(decoded.ok, qPrintable(decoded.error));
    QCOMPARE(decoded.frames(), qsizetype{52} * 588);
    const mp3check::Pcm source = toPcm(imagePcm(QStringLiteral("rip.cue"), start, start + 52));
    QVERIFY(mp3check::compare(source, decoded.pcm, 0, 0).snrDb > 10);
}

void TestEngine::mp3RunTimeErrorClosesEverything()
{
    FakeDrive &d = installFakeDrive();
    FakeEncoder &e = installFakeEncoder();
    MsgRecorder msgs;
    ProgressLog log;
    // A run-time error raised inside the loop, as the fault filter raises one.
    log.onProgress = [](const ProgressCall &) {
        throw bindings::AppError(10000, QStringLiteral("MyExceptionFilter"), QStringLiteral("Access Violation"));
    };
    const QString out = path(QStringLiteral("fault.mp3"));
    QCOMPARE(ripMp3(out, 0, 100, modLAME::MakeEncoderConfig(128, 0), recordingFactory(log)), RipResult::Written);
    QCOMPARE(msgs.messages.size(), size_t{1});
    QCOMPARE(msgs.messages[0].text, QStringLiteral("Access Violation"));
    QCOMPARE(msgs.messages[0].title, QStringLiteral("Critical error..."));
    QCOMPARE(msgs.messages[0].icon, platform::MsgIcon::Critical);
    QVERIFY(d.reads >= 1 && d.reads <= 4);
    QCOMPARE(e.closeCalls, 1);
    QCOMPARE(log.unloads, 1);
    QCOMPARE(ReadFile(out), QByteArray(26, '\xAB'));
    QVERIFY(!modGeneral::ExtractionRunning());
}

void TestEngine::mp3ReadFailureKeepsDecodableFile()
{
    QVERIFY(openImage(QStringLiteral("rip.cue")));
    modLAME::InstallTable({});
    const auto [start, end] = TrackRange(4);
    MsgRecorder msgs;
    // The real drive reads to the lead-out; a range past it fails there.
    const QString out = path(QStringLiteral("past.mp3"));
    QCOMPARE(ripMp3(out, end - 26, end + 60, modLAME::MakeEncoderConfig(192, 1), {}), RipResult::Written);
    QCOMPARE(msgs.messages.size(), size_t{1});
    QCOMPARE(msgs.messages[0].title, QStringLiteral("QORV"));
    QVERIFY(!msgs.messages[0].text.isEmpty());
    const mp3check::Decoded decoded = mp3check::decode(ReadFile(out));
    QVERIFY2(decoded.ok, qPrintable(decoded.error));
    QVERIFY(decoded.frames() >= 26 * 588);
    QVERIFY(decoded.frames() <= 26 * 588 + mp3check::kNoInfoDelayFrames + 1152);
}

// ---- Both loops ----

// Each stage runs on a thread of ours, by its name, and every one of them is
// joined when the rip returns.
// A drive's reader still in its command when its pipeline stops: the stop
// does not wait for it, nothing after the read sees the block, the handle
// stays busy until the command ends, a close waiting for it runs then, and
// the thread is joined.
void TestEngine::driveReaderInItsCommandIsLeftThenJoined()
{
    struct Command {
        std::mutex mutex;
        std::condition_variable changed;
        bool running = false;
        bool over = false;
    };
    const auto command = std::make_shared<Command>();
    std::atomic<int> took = 0, written = 0;
    engine::PipelineStages stages;
    stages.read = [command](engine::Block &, int32_t &) {
        std::unique_lock lock(command->mutex);
        command->running = true;
        command->changed.notify_all();
        command->changed.wait(lock, [&] { return command->over; });
        return true;
    };
    stages.took = [&took](const engine::Block &, bool) { ++took; };
    stages.write = [&written](const engine::Block *const *, uint32_t count, int &) { return (written += int(count)) > 0; };
    constexpr uint8_t kHandle = 250; // none of the library's
    stages.driveHandle = kHandle;
    auto pipeline = std::make_unique<engine::BlockPipeline>(0, 4 * engine::kBlockSectors, stages);
    pipeline->Allow(4, 4);
    const auto end = [command] {
        const std::lock_guard lock(command->mutex);
        command->over = true;
        command->changed.notify_all();
    };
    // Ends the command after a while whatever happens, so a stop that joins fails rather than hangs.
    std::thread watchdog([command, end] {
        std::unique_lock lock(command->mutex);
        if (!command->changed.wait_for(lock, std::chrono::seconds(10), [&] { return command->over; })) {
            lock.unlock();
            end();
        }
    });
    const auto guard = qScopeGuard([&] {
        end();
        watchdog.join();
        engine::LeftReaders::Instance().Join(kHandle);
    });
    {
        std::unique_lock lock(command->mutex);
        QVERIFY(command->changed.wait_for(lock, std::chrono::seconds(10), [&] { return command->running; }));
    }
    pipeline->Stop();
    {
        const std::lock_guard lock(command->mutex);
        QVERIFY2(!command->over, "the stop waited for the command");
    }
    QVERIFY(engine::LeftReaders::Instance().Busy(kHandle));
    std::atomic<bool> closed = false;
    engine::LeftReaders::Instance().WhenIdle(kHandle, [&closed] { closed = true; });
    pipeline.reset();
    QVERIFY(!closed);
    QCOMPARE(ourthreads::Names(), QStringList{QStringLiteral("qorv-read")});
    end();
    engine::LeftReaders::Instance().Join(kHandle);
    QVERIFY(closed);
    QVERIFY(!engine::LeftReaders::Instance().Busy(kHandle));
    QCOMPARE(took.load(), 0);
    QCOMPARE(written.load(), 0);
    QTRY_VERIFY2(ourthreads::Names().isEmpty(), qPrintable(ourthreads::Names().join(' ')));
}

void TestEngine::workersAreNamedAndJoined()
{
    for (const bool mp3 : {false, true}) {
        FakeDrive &d = installFakeDrive();
        installFakeEncoder();
        // Reads after the first wait for the first progress call, so no stage can be done by then.
        std::mutex gate;
        std::condition_variable opened;
        bool open = false;
        d.beforeRead = [&](uint32_t sector) {
            std::unique_lock lock(gate);
            if (sector >= 26)
                opened.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
        };
        ProgressLog log;
        QStringList during;
        log.onProgress = [&](const ProgressCall &) {
            if (during.isEmpty())
                during = ourthreads::Names();
            {
                const std::lock_guard lock(gate);
                open = true;
            }
            opened.notify_all();
        };
        const QString out = path(mp3 ? QStringLiteral("named.mp3") : QStringLiteral("named.wav"));
        const RipResult r = mp3 ? ripMp3(out, 0, 400, modLAME::MakeEncoderConfig(128, 0), recordingFactory(log))
                                : ripWav(out, 0, 400, recordingFactory(log));
        d.beforeRead = nullptr;
        QCOMPARE(r, RipResult::Written);
        const QStringList stages = mp3 ? QStringList{"qorv-encode", "qorv-read", "qorv-write"}
                                       : QStringList{"qorv-read", "qorv-write"};
        QCOMPARE(during, stages);
        QTRY_VERIFY2(ourthreads::Names().isEmpty(), qPrintable(ourthreads::Names().join(QLatin1Char(' '))));
    }
}

void TestEngine::readFailureAheadIsReportedAtItsBlock()
{
    for (const bool mp3 : {false, true}) {
        FakeDrive &d = installFakeDrive();
        installFakeEncoder();
        d.failures[3 * 26] = 3;
        MsgRecorder msgs;
        ProgressLog log;
        const QString out = path(mp3 ? QStringLiteral("ahead.mp3") : QStringLiteral("ahead.wav"));
        const RipResult r = mp3 ? ripMp3(out, 0, 400, modLAME::MakeEncoderConfig(128, 0), recordingFactory(log))
                                : ripWav(out, 0, 400, recordingFactory(log));
        QCOMPARE(r, RipResult::Written);
        QCOMPARE(msgs.messages.size(), size_t{1});
        QVERIFY(msgs.messages[0].text.startsWith(QStringLiteral("ﾄﾗｯｸ 1 の 00:01 から先を読めませんでした。")));
        QVERIFY(msgs.messages[0].text.endsWith(QLatin1Char('\n') + modAKRip32::CdErrorText(CD_ERR_ASPI)));
        // The message comes where the loop reaches the block, after the three before it.
        QCOMPARE(log.messageAfterCalls, std::vector<size_t>{3});
        QCOMPARE(log.calls.size(), size_t{3});
        QCOMPARE(log.unloads, 1);
        // Three blocks, then three attempts at the fourth, then nothing.
        QCOMPARE(d.reads, 6);
        for (const CdReadBuffer &request : d.requests)
            QVERIFY(request.startSector <= 3 * 26);
        QCOMPARE(ReadFile(out), mp3 ? QByteArray(3 * 26, '\xAB') : WavHeader(3 * 26 * 2352) + fakeDiscBytes(0, 3 * 26));
        QTRY_VERIFY2(ourthreads::Names().isEmpty(), qPrintable(ourthreads::Names().join(QLatin1Char(' '))));
    }
}

// A fault inside a library call on a worker thread reaches the loop as the
// run-time error it is, when the loop gets to that block.
void TestEngine::faultOnWorkerIsCriticalAtItsBlock()
{
    FakeDrive &d = installFakeDrive();
    FakeEncoder &e = installFakeEncoder();
    // Call 57 is the fifth sector of the third block. The first 52 calls cover two whole blocks,
    // so 52 bytes are expected in the file, and the four sectors encoded just before the fault are
    // dropped with their block.
    e.faultAtCall = 2 * 26 + 5;
    const EncoderConfig config = modLAME::MakeEncoderConfig(128, 0);
    {
        MsgRecorder msgs;
        ProgressLog log;
        const QString out = path(QStringLiteral("encoderfault.mp3"));
        QCOMPARE(ripMp3(out, 0, 400, config, recordingFactory(log)), RipResult::Written);
        QCOMPARE(msgs.messages.size(), size_t{1});
        QCOMPARE(msgs.messages[0].text, QStringLiteral("Access Violation"));
        QCOMPARE(msgs.messages[0].title, QStringLiteral("Critical error..."));
        QCOMPARE(msgs.messages[0].icon, platform::MsgIcon::Critical);
        QCOMPARE(log.messageAfterCalls, std::vector<size_t>{2});
        QCOMPARE(log.unloads, 1);
        QCOMPARE(ReadFile(out), QByteArray(2 * 26, '\xAB'));
        // The stream the fault hit is given up, not flushed or closed.
        QCOMPARE(e.deinitCalls, 0);
        QCOMPARE(e.closeCalls, 0);
        QVERIFY(!modGeneral::ExtractionRunning());
        QTRY_VERIFY2(ourthreads::Names().isEmpty(), qPrintable(ourthreads::Names().join(QLatin1Char(' '))));
    }
    {
        // The encoder is not called again in this run: the next track is
        // refused before any file is made, with the message saying why.
        e.faultAtCall = 0;
        MsgRecorder msgs;
        const QString out = path(QStringLiteral("afterfault.mp3"));
        QVERIFY(modLAME::Failed());
        // A fault marks just the library it happened in.
        QVERIFY(!modAKRip32::Failed());
        QCOMPARE(ripMp3(out, 0, 60, config, {}), RipResult::SetupFailed);
        QCOMPARE(e.initCalls, 1);
        QCOMPARE(e.closeCalls, 0);
        QVERIFY(!QFile::exists(out));
        QCOMPARE(msgs.messages.size(), size_t{1});
        QCOMPARE(msgs.messages[0].title, QStringLiteral("Critical error..."));
        QVERIFY2(msgs.messages[0].text.contains(QStringLiteral("lame_enc.so")), qPrintable(msgs.messages[0].text));
        // The word means "restart": the message tells the user how to get the encoder back.
        QVERIFY(msgs.messages[0].text.contains(QStringLiteral("再起動")));
    }
    {
        // A fault in the reader: the same report; the encoder was not at fault and is closed.
        FakeEncoder &fresh = installFakeEncoder();
        d.reads = 0;
        // Set to the third block. The reads stop at 3 because a fault, unlike a failed read, is
        // not tried again.
        d.faultAt = 2 * 26;
        MsgRecorder msgs;
        ProgressLog log;
        const QString out = path(QStringLiteral("readerfault.mp3"));
        QCOMPARE(ripMp3(out, 0, 400, config, recordingFactory(log)), RipResult::Written);
        QCOMPARE(msgs.messages.size(), size_t{1});
        QCOMPARE(msgs.messages[0].title, QStringLiteral("Critical error..."));
        QCOMPARE(log.messageAfterCalls, std::vector<size_t>{2});
        QCOMPARE(d.reads, 3);
        // After a fault the stream is closed without a flush, so the file holds the two finished
        // blocks and nothing more.
        QCOMPARE(fresh.deinitCalls, 0);
        QCOMPARE(fresh.closeCalls, 1);
        QCOMPARE(ReadFile(out), QByteArray(2 * 26, '\xAB'));
    }
}

void TestEngine::fileSizeLimitEndsTrackWithWholeData_data()
{
    QTest::addColumn<bool>("mp3");
    QTest::newRow("WAV") << false;
    QTest::newRow("MP3") << true;
}

// A write refused halfway (here by a file size limit, as a full disk would):
// the loop stops, says so, and the file ends at whole samples or frames.
void TestEngine::fileSizeLimitEndsTrackWithWholeData()
{
    SKIP_FORKED_WORKERS_UNDER_TSAN();
    QFETCH(bool, mp3);
    installFakeDrive();
    modLAME::InstallTable({});
    const EncoderConfig config = modLAME::MakeEncoderConfig(320, 0);
    const QString out = path(mp3 ? QStringLiteral("limit.mp3") : QStringLiteral("limit.wav"));
    constexpr rlim_t kLimit = 100000;
    constexpr int32_t kSectors = 400;

    QCOMPARE(filesizelimit::RunLimited(kLimit, [&] {
                 MsgRecorder msgs;
                 const RipResult r = mp3 ? ripMp3(out, 0, kSectors, config, {}) : ripWav(out, 0, kSectors, {});
                 const QString text = QStringLiteral("出力ﾌｧｲﾙに書き込めません。\n%1\n%2")
                                          .arg(out, QString::fromLocal8Bit(std::strerror(EFBIG)));
                 if (r != RipResult::WriteFailed)
                     return 11;
                 if (msgs.messages.size() != 1 || msgs.messages[0].text != text)
                     return 12;
                 return 0;
             }),
             0);

    const QByteArray file = ReadFile(out);
    QVERIFY(file.size() > 44 && file.size() <= qsizetype{kLimit});
    if (!mp3) {
        QCOMPARE(qsizetype{le32(file, 40)}, file.size() - 44);
        QCOMPARE(qsizetype{le32(file, 4)}, file.size() - 8);
        QCOMPARE(file.size() % 4, 0);
        QVERIFY(file.mid(44) == fakeDiscBytes(0, kSectors).left(file.size() - 44));
        return;
    }
    const mp3check::FrameChain chain = mp3check::walkFrames(file);
    QVERIFY2(chain.wholeFrames, qPrintable(chain.problem));
    const QString whole = path(QStringLiteral("whole.mp3"));
    QCOMPARE(ripMp3(whole, 0, kSectors, config, {}), RipResult::Written);
    const QByteArray full = ReadFile(whole);
    QVERIFY(full.size() > qsizetype{kLimit});
    // The same frames, but for the first, still blank in the file cut short.
    const int first = chain.first.frameBytes;
    QVERIFY(full.mid(first).startsWith(file.mid(first)));
}

// ---- Runs ----

namespace {

// A drive of the fake library whose table of contents holds the given track starts and lead-out.
modAKRip32::DriveSession fakeSession(std::initializer_list<uint32_t> starts)
{
    // Must run after installFakeDrive(), which would reset these values. The list ends with the
    // lead-out, so {0, 100, 200} means two tracks of 100 sectors; it must not be empty. The
    // session's table is then read through the installed fake.
    drive().starts = starts;
    drive().leadOut = *(starts.end() - 1);
    modAKRip32::DriveSession s;
    s.index = 0;
    s.handle = 1;
    s.image = true;
    modAKRip32::Library().ReadTOC(s.handle, &s.toc);
    return s;
}

struct Turn {
    engine::TrackOutcome outcome;
    ProgressLog log;
};

// One item's turn as the window takes it: a view, the conversion, its message, the unload.
engine::TrackOutcome takeTurn(engine::ConversionRun &run, const engine::TrackPlan &plan, ProgressLog &log)
{
    // The view lives for this one turn. Its factory stores the run's token in the log, so a
    // progress callback can cancel the run; the pointer is good as long as the run exists.
    auto view = recordingFactory(log)(run.Token());
    return run.ConvertShown(plan, *view);
}

QStringList filesIn(const QString &folder)
{
    // Hidden and system files are listed as well, so a temporary file with a leading dot would be
    // noticed.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

// A CD library that faults inside its third read, WAV: the run's error box,
// the two blocks before it behind a header that says so; the library is
// suspect from then on, so the next track is told it failed, not read.
void TestEngine::wavFaultAtThirdReadKeepsTwoBlocksAndFailsLibrary()
{
    QTemporaryDir out;
    const engine::TrackPlan first{1, out.filePath(QStringLiteral("Track 01.wav")), engine::OutputFormat::Wav};
    const engine::TrackPlan second{2, out.filePath(QStringLiteral("Track 02.wav")), engine::OutputFormat::Wav};
    // One worker and four must give the same visible result. Installing the fake in each round
    // also clears the failed mark that the round before left on the library.
    for (const int workers : {1, 4}) {
        installFakeDrive().faultAt = 2 * 26;
        const auto drive = fakeSession({0, 100, 200});
        engine::ConversionRun run(drive, {}, {first, second}, workers);
        MsgRecorder msgs;
        ProgressLog log;
        const engine::TrackOutcome o = takeTurn(run, first, log);
        QCOMPARE(o.kind, engine::TrackOutcome::Kind::Fault);
        // Blocks count from 0, so the faulting third read is block 2 and blocks 0 and 1 are in the
        // file.
        QCOMPARE(o.block, 2u);
        QVERIFY(o.fileKept);
        QCOMPARE(msgs.messages.size(), size_t{1});
        QCOMPARE(msgs.messages[0].title, QStringLiteral("Critical error..."));
        QCOMPARE(msgs.messages[0].text, QStringLiteral("Access Violation"));
        QCOMPARE(msgs.messages[0].icon, platform::MsgIcon::Critical);
        QCOMPARE(log.messageAfterCalls, std::vector<size_t>{2});
        QCOMPARE(ReadFile(first.path), WavHeader(2 * 26 * 2352) + fakeDiscBytes(0, 2 * 26));
        QVERIFY(modAKRip32::Failed());
        // A fault ends its track but not the run; the following track still gets its turn and its
        // own message.
        QVERIFY(o.RunGoesOn());

        ProgressLog next;
        const engine::TrackOutcome o2 = takeTurn(run, second, next);
        QCOMPARE(o2.kind, engine::TrackOutcome::Kind::ReadFailed);
        QCOMPARE(msgs.messages.size(), size_t{2});
        QVERIFY2(msgs.messages[1].text.contains(QStringLiteral("再起動")), qPrintable(msgs.messages[1].text));
        // The second track leaves a valid WAV file without audio, whatever the number of workers.
        QCOMPARE(ReadFile(second.path), WavHeader(0));
    }
}

// Longer than a WAV file can say (7 hours): refused with a message, no file;
// the same track to MP3 runs and ends on Cancel.
void TestEngine::tooLongForWavIsRefusedBeforeAnything()
{
    // 1890000 sectors at 75 a second, or 4445280000 bytes. A 32-bit length field ends at
    // 4294967295.
    constexpr uint32_t kSevenHours = 7 * 3600 * 75;
    FakeDrive &d = installFakeDrive();
    installFakeEncoder();
    QTemporaryDir out;
    const auto drive = fakeSession({0, kSevenHours});
    const engine::TrackPlan wav{1, out.filePath(QStringLiteral("Track 01.wav")), engine::OutputFormat::Wav};
    {
        engine::ConversionRun run(drive, {}, {wav});
        MsgRecorder msgs;
        ProgressLog log;
        const engine::TrackOutcome o = takeTurn(run, wav, log);
        QCOMPARE(o.kind, engine::TrackOutcome::Kind::TooLong);
        QVERIFY(!o.fileKept);
        QCOMPARE(msgs.messages.size(), size_t{1});
        QVERIFY(msgs.messages[0].text.contains(wav.path));
        // The length is known from the table of contents, so the refusal needs no read and leaves
        // no file, hidden ones included.
        QCOMPARE(d.reads, 0);
        QVERIFY(filesIn(out.path()).isEmpty());
    }
    const engine::TrackPlan mp3{1, out.filePath(QStringLiteral("Track 01.mp3")), engine::OutputFormat::Mp3};
    engine::ConversionRun run(drive, modLAME::MakeEncoderConfig(128, 0), {mp3});
    MsgRecorder msgs;
    ProgressLog log;
    log.onProgress = [&log](const ProgressCall &c) {
        QCOMPARE(c.total, float(kSevenHours));
        // Cancelled during the third progress call. The block after it is still encoded, which
        // gives 4 * 26 = 104 bytes. MP3 stops early and reports Cancelled, where WAV would finish
        // and report Done.
        if (log.calls.size() == 3)
            log.cancel->Cancel();
    };
    const engine::TrackOutcome o = takeTurn(run, mp3, log);
    QCOMPARE(o.kind, engine::TrackOutcome::Kind::Cancelled);
    QVERIFY(msgs.messages.empty());
    QCOMPARE(ReadFile(mp3.path), QByteArray(4 * 26, '\xAB'));
}

// While track 1 has its turn, tracks 2 and 3 are being made, and the folder
// shows none of them, nor track 1 until it is finished; a Cancel leaves
// none of the tracks ahead behind.
void TestEngine::tracksAheadAreInvisibleAndVanish()
{
    FakeDrive &d = installFakeDrive();
    QTemporaryDir out;
    const auto drive = fakeSession({0, 1000, 2000, 3000});
    std::vector<engine::TrackPlan> plans;
    for (int t = 1; t <= 3; ++t)
        plans.push_back({t, out.filePath(QStringLiteral("Track 0%1.wav").arg(t)), engine::OutputFormat::Wav});
    // The Cancel waits until the last track ahead is being read, so that a
    // slow or loaded machine still shows files being made meanwhile.
    std::mutex gate;
    std::condition_variable reached;
    bool lastTrackRead = false;
    d.beforeRead = [&](uint32_t sector) {
        if (sector < 2000)
            return;
        const std::lock_guard lock(gate);
        lastTrackRead = true;
        reached.notify_all();
    };
    {
        engine::ConversionRun run(drive, {}, plans, 3);
        ProgressLog log;
        QStringList seen;
        log.onProgress = [&](const ProgressCall &) {
            seen = filesIn(out.path());
            if (log.calls.size() == 20) {
                std::unique_lock lock(gate);
                reached.wait_for(lock, std::chrono::seconds(20), [&] { return lastTrackRead; });
                log.cancel->Cancel();
            }
        };
        const engine::TrackOutcome o = takeTurn(run, plans[0], log);
        // WAV finishes its track on Cancel; the walk then starts no other.
        QCOMPARE(o.kind, engine::TrackOutcome::Kind::Done);
        QVERIFY(run.Token().Cancelled());
        QCOMPARE(seen, QStringList());
    }
    d.beforeRead = nullptr;
    // The tracks after it were being read meanwhile.
    QVERIFY(std::any_of(d.requests.begin(), d.requests.end(), [](const CdReadBuffer &r) { return r.startSector >= 2000; }));
    QCOMPARE(filesIn(out.path()), QStringList{QStringLiteral("Track 01.wav")});
    QCOMPARE(ReadFile(plans[0].path), WavHeader(1000 * 2352) + fakeDiscBytes(0, 1000));
    QVERIFY2(ourthreads::Names().isEmpty(), qPrintable(ourthreads::Names().join(QLatin1Char(' '))));
}

void TestEngine::readFailureAheadIsShownAtItsTurn_data()
{
    QTest::addColumn<bool>("mp3");
    QTest::newRow("WAV") << false;
    QTest::newRow("MP3") << true;
}

// A block of track 2 that cannot be read, found while track 1 had its
// turn: the message comes at track 2's turn after its three blocks, as one
// track at a time shows it, and the files are the same.
void TestEngine::readFailureAheadIsShownAtItsTurn()
{
    QFETCH(bool, mp3);
    modLAME::InstallTable({});
    const EncoderConfig config = modLAME::MakeEncoderConfig(160, 0);
    QByteArray files[2][2];
    std::vector<size_t> after[2];
    for (const int workers : {1, 3}) {
        FakeDrive &d = installFakeDrive();
        const auto drive = fakeSession({0, 300, 600});
        d.failures[300 + 3 * 26] = 3;
        QTemporaryDir out;
        const auto ext = mp3 ? QStringLiteral(".mp3") : QStringLiteral(".wav");
        const engine::TrackPlan one{1, out.filePath("Track 01" + ext), mp3 ? engine::OutputFormat::Mp3 : engine::OutputFormat::Wav};
        const engine::TrackPlan two{2, out.filePath("Track 02" + ext), one.format};
        engine::ConversionRun run(drive, config, {one, two}, workers);
        MsgRecorder msgs;
        ProgressLog first, second;
        QCOMPARE(takeTurn(run, one, first).kind, engine::TrackOutcome::Kind::Done);
        QVERIFY(msgs.messages.empty());
        const engine::TrackOutcome o = takeTurn(run, two, second);
        QCOMPARE(o.kind, engine::TrackOutcome::Kind::ReadFailed);
        QCOMPARE(o.block, 3u);
        QCOMPARE(msgs.messages.size(), size_t{1});
        QCOMPARE(msgs.messages[0].text, QStringLiteral("ﾄﾗｯｸ 2 の 00:01 から先を読めませんでした。読めた所までを Track 02") +
                                            ext + QStringLiteral(" に残しました。\n") + modAKRip32::CdErrorText(CD_ERR_ASPI));
        after[workers == 1 ? 0 : 1] = second.messageAfterCalls;
        files[workers == 1 ? 0 : 1][0] = ReadFile(one.path);
        files[workers == 1 ? 0 : 1][1] = ReadFile(two.path);
    }
    QCOMPARE(after[1], after[0]);
    QCOMPARE(after[0], std::vector<size_t>{3});
    QVERIFY(files[0][0] == files[1][0]);
    QVERIFY(files[0][1] == files[1][1]);
    QVERIFY(!files[0][1].isEmpty());
}

// A mode or folder changed before a track's turn: what was made ahead for
// it is dropped and the track made as it stands then.
void TestEngine::planChangedBeforeTurnIsMadeAgain()
{
    installFakeDrive();
    installFakeEncoder();
    QTemporaryDir out;
    const auto drive = fakeSession({0, 200, 400});
    const engine::TrackPlan one{1, out.filePath(QStringLiteral("Track 01.wav")), engine::OutputFormat::Wav};
    const engine::TrackPlan expectedTwo{2, out.filePath(QStringLiteral("Track 02.wav")), engine::OutputFormat::Wav};
    const engine::TrackPlan two{2, out.filePath(QStringLiteral("Track 02.mp3")), engine::OutputFormat::Mp3};
    // The run is told to expect track 2 as WAV, while its turn below asks for MP3. The plan given
    // at the turn wins.
    engine::ConversionRun run(drive, modLAME::MakeEncoderConfig(128, 0), {one, expectedTwo}, 2);
    ProgressLog a, b;
    QCOMPARE(takeTurn(run, one, a).kind, engine::TrackOutcome::Kind::Done);
    QCOMPARE(takeTurn(run, two, b).kind, engine::TrackOutcome::Kind::Done);
    // No Track 02.wav may be left from the work done ahead.
    QCOMPARE(filesIn(out.path()), QStringList({QStringLiteral("Track 01.wav"), QStringLiteral("Track 02.mp3")}));
    QCOMPARE(ReadFile(two.path), QByteArray(200, '\xAB'));
    // 200 sectors are seven blocks of 26 and one of 18. The full set of progress calls shows that
    // the track was made from its beginning.
    QCOMPARE(b.calls.size(), size_t{8});
}

// Killed during track 2's turn (kill -9): track 1 is there, nothing of
// track 2, half made, nor of the tracks after it.
void TestEngine::killedRunLeavesOnlyFinishedTracks_data()
{
    // With one worker the killed track's job is made at its turn.
    QTest::addColumn<int>("workers");
    QTest::newRow("made ahead") << 4;
    QTest::newRow("made at its turn") << 1;
}

void TestEngine::killedRunLeavesOnlyFinishedTracks()
{
    SKIP_FORKED_WORKERS_UNDER_TSAN();
    QFETCH(int, workers);
    installFakeDrive();
    QTemporaryDir out;
    const auto drive = fakeSession({0, 1000, 2000, 3000, 4000, 5000});
    std::vector<engine::TrackPlan> plans;
    for (int t = 1; t <= 5; ++t)
        plans.push_back({t, out.filePath(QStringLiteral("Track 0%1.wav").arg(t)), engine::OutputFormat::Wav});
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        engine::ConversionRun run(drive, {}, plans, workers);
        ProgressLog log;
        takeTurn(run, plans[0], log);
        ProgressLog second;
        second.onProgress = [](const ProgressCall &) { raise(SIGKILL); };
        takeTurn(run, plans[1], second);
        _exit(3);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    QCOMPARE(filesIn(out.path()), QStringList{QStringLiteral("Track 01.wav")});
}

namespace {

// Records the audio a track's observer was shown.
class RecordingObserver : public engine::PcmObserver {
public:
    void Pcm(uint32_t blockIndex, const uint8_t *pcm, size_t bytes) override
    {
        const std::lock_guard lock(m_mutex);
        m_order.push_back(blockIndex);
        m_pcm.append(reinterpret_cast<const char *>(pcm), static_cast<qsizetype>(bytes));
    }
    void Restart() override
    {
        const std::lock_guard lock(m_mutex);
        ++m_restarts;
        m_order.clear();
        m_pcm.clear();
    }
    QByteArray Seen()
    {
        const std::lock_guard lock(m_mutex);
        return m_pcm;
    }
    std::vector<uint32_t> Order()
    {
        const std::lock_guard lock(m_mutex);
        return m_order;
    }
    int Restarts()
    {
        const std::lock_guard lock(m_mutex);
        return m_restarts;
    }

private:
    std::mutex m_mutex;
    std::vector<uint32_t> m_order;
    QByteArray m_pcm;
    int m_restarts = 0;
};

} // namespace

void TestEngine::observerSeesEachTrackInOrder_data()
{
    QTest::addColumn<bool>("mp3");
    QTest::newRow("WAV") << false;
    QTest::newRow("MP3") << true;
}

// Each track's audio passes its observer once, block by block in order, made
// at its turn or ahead of it; an MP3 track made ahead and cut short by a
// Cancel is made again from its first blocks, and its observer starts over.
void TestEngine::observerSeesEachTrackInOrder()
{
    QFETCH(bool, mp3);
    installFakeDrive();
    installFakeEncoder();
    QTemporaryDir out;
    const auto drive = fakeSession({0, 100, 360, 361});
    const auto format = mp3 ? engine::OutputFormat::Mp3 : engine::OutputFormat::Wav;
    const QString ext = mp3 ? QStringLiteral(".mp3") : QStringLiteral(".wav");
    std::vector<engine::TrackPlan> plans;
    for (int t = 1; t <= 3; ++t)
        plans.push_back({t, out.filePath(QStringLiteral("Track 0%1").arg(t) + ext), format});
    std::map<int, std::shared_ptr<RecordingObserver>> observers;
    engine::ConversionRun run(drive, modLAME::MakeEncoderConfig(128, 0), plans, 3);
    run.SetObserverFactory([&](const engine::TrackPlan &plan) {
        auto o = std::make_shared<RecordingObserver>();
        observers[plan.track] = o;
        return o;
    });
    const std::vector<uint32_t> tenBlocks = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

    ProgressLog first;
    QCOMPARE(takeTurn(run, plans[0], first).kind, engine::TrackOutcome::Kind::Done);
    QCOMPARE(observers[1]->Seen(), fakeDiscBytes(0, 100));
    QCOMPARE(observers[1]->Order(), std::vector<uint32_t>({0, 1, 2, 3}));
    // Track 2 (10 blocks) was made ahead meanwhile, all of it.
    QVERIFY(observers.count(2));
    QTRY_COMPARE_WITH_TIMEOUT(observers[2]->Order().size(), size_t{10}, 10000);

    ProgressLog second;
    second.onProgress = [&](const ProgressCall &) { second.cancel->Cancel(); };
    const engine::TrackOutcome o = takeTurn(run, plans[1], second);
    if (mp3) {
        // Ended after block 1: made again from blocks 0 and 1.
        QCOMPARE(o.kind, engine::TrackOutcome::Kind::Cancelled);
        QCOMPARE(observers[2]->Restarts(), 1);
        QCOMPARE(observers[2]->Order(), std::vector<uint32_t>({0, 1}));
        QCOMPARE(observers[2]->Seen(), fakeDiscBytes(100, 52));
    } else {
        // WAV finishes its track on Cancel.
        QCOMPARE(o.kind, engine::TrackOutcome::Kind::Done);
        QCOMPARE(observers[2]->Restarts(), 0);
        QCOMPARE(observers[2]->Order(), tenBlocks);
        QCOMPARE(observers[2]->Seen(), fakeDiscBytes(100, 260));
    }
    // Track 3's workers end on their own once its file is on disk.
    QTRY_VERIFY2(ourthreads::Names().isEmpty(), qPrintable(ourthreads::Names().join(QLatin1Char(' '))));
}

// Near the process's descriptor limit, eight workers on a disc of twenty
// tracks while the rest of the program starts a thread of its own at each
// turn (as Qt's pools and the look-ups do, each thread with an event
// dispatcher that needs a descriptor): nothing ends the process, tracks
// ahead never take what the track at its turn needs, and every track is
// made whole.
void TestEngine::fewDescriptorsNeverEndTheProgram_data()
{
    QTest::addColumn<int>("limit");
    QTest::newRow("24") << 24;
    QTest::newRow("30") << 30;
    QTest::newRow("40") << 40;
}

void TestEngine::fewDescriptorsNeverEndTheProgram()
{
    SKIP_FORKED_WORKERS_UNDER_TSAN();
    QFETCH(int, limit);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    constexpr int kTracks = 20;
    int pipeFds[2];
    QCOMPARE(::pipe(pipeFds), 0);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        qputenv("QORV_DISC_IMAGES", QFile::encodeName(fixture("twenty.cue")));
        if (!openImage(QStringLiteral("twenty.cue")))
            _exit(2);
        std::vector<engine::TrackPlan> plans;
        for (int t = 1; t <= kTracks; ++t)
            plans.push_back({t, out.filePath(QStringLiteral("Track %1.wav").arg(t, 2, 10, QLatin1Char('0'))),
                             engine::OutputFormat::Wav});
        rlimit low{};
        getrlimit(RLIMIT_NOFILE, &low);
        low.rlim_cur = rlim_t(limit);
        if (setrlimit(RLIMIT_NOFILE, &low) != 0)
            _exit(3);
        QByteArray report; // per track: D done, M refused with a message
        {
            engine::ConversionRun run(openDrive(), {}, plans, 8);
            for (const engine::TrackPlan &plan : plans) {
                QThread *other = QThread::create([] {});
                other->start();
                other->wait();
                delete other;
                ProgressLog log;
                const engine::TrackOutcome o = takeTurn(run, plan, log);
                report += o.kind == engine::TrackOutcome::Kind::Done ? 'D'
                          : engine::OutcomeMessage(o) && !log.messageAfterCalls.empty() ? 'M'
                                                                                : '?';
            }
        }
        const bool sent = ::write(pipeFds[1], report.constData(), size_t(report.size())) == report.size();
        _exit(sent ? 0 : 4);
    }
    ::close(pipeFds[1]);
    QByteArray report(kTracks + 1, '\0');
    const ssize_t got = ::read(pipeFds[0], report.data(), size_t(report.size()));
    ::close(pipeFds[0]);
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY2(WIFEXITED(status), qPrintable(QStringLiteral("ended by signal %1").arg(WTERMSIG(status))));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(got, ssize_t(kTracks));
    report.truncate(kTracks);
    qInfo("limit %d: %s", limit, report.constData());
    QVERIFY2(!report.contains('?'), report.constData());
    // What is there is whole; what is not was said.
    const QStringList files = filesIn(out.path());
    for (int t = 1; t <= kTracks; ++t) {
        const QString name = QStringLiteral("Track %1.wav").arg(t, 2, 10, QLatin1Char('0'));
        QCOMPARE(files.contains(name), report[t - 1] == 'D');
    }
    QCOMPARE(files.size(), int(report.count('D')));
    // Tracks ahead leave the track at its turn what it needs.
    QCOMPARE(report, QByteArray(kTracks, 'D'));
}

// A disc image whose file is cut short during the run: the first track that
// cannot be read says so, and the walk ends there rather than giving one box
// to every track after it.
void TestEngine::imageCutShortGivesOneMessage_data()
{
    QTest::addColumn<int>("workers");
    QTest::newRow("one worker") << 1;
    QTest::newRow("four workers") << 4;
}

void TestEngine::imageCutShortGivesOneMessage()
{
    QFETCH(int, workers);
    QTemporaryDir images, out;
    QVERIFY(images.isValid() && out.isValid());
    QVERIFY(QFile::copy(fixture("twenty.cue"), images.filePath("cut.cue")));
    QVERIFY(QFile::copy(fixture("twenty.bin"), images.filePath("twenty.bin")));
    const QByteArray before = qgetenv("QORV_DISC_IMAGES");
    const auto restore = qScopeGuard([&] { qputenv("QORV_DISC_IMAGES", before); });
    qputenv("QORV_DISC_IMAGES", QFile::encodeName(images.filePath("cut.cue")));
    QVERIFY(openImage(QStringLiteral("cut.cue")));
    const qint64 bytes = QFileInfo(images.filePath("twenty.bin")).size();
    std::vector<engine::TrackPlan> plans;
    for (int t = 1; t <= 20; ++t)
        plans.push_back({t, out.filePath(QStringLiteral("Track %1.wav").arg(t, 2, 10, QLatin1Char('0'))),
                         engine::OutputFormat::Wav});
    size_t messages = 0;
    int turns = 0;
    {
        engine::ConversionRun run(openDrive(), {}, plans, workers);
        for (const engine::TrackPlan &plan : plans) {
            ProgressLog log;
            if (plan.track == 1)
                log.onProgress = [&](const ProgressCall &) {
                    if (QFileInfo(images.filePath("twenty.bin")).size() == bytes)
                        QFile::resize(images.filePath("twenty.bin"), bytes / 3);
                };
            const engine::TrackOutcome o = takeTurn(run, plan, log);
            ++turns;
            messages += log.messageAfterCalls.size();
            if (!o.RunGoesOn())
                break;
        }
    }
    QCOMPARE(QFileInfo(images.filePath("twenty.bin")).size(), bytes / 3);
    QCOMPARE(messages, size_t{1});
    QVERIFY2(turns < 20, qPrintable(QString::number(turns)));
    QVERIFY2(ourthreads::Names().isEmpty(), qPrintable(ourthreads::Names().join(QLatin1Char(' '))));
}

// A TTA image read one track at a time decodes on the library's threads
// (ours by name), gone when the run is; with workers, each track on one
// thread. The files are the disc's audio either way.
void TestEngine::trackReadAloneDecodesOnThreads_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<bool>("threads");
    QTest::newRow("one worker") << 1 << true;
    QTest::newRow("four workers") << 4 << false;
}

void TestEngine::trackReadAloneDecodesOnThreads()
{
    QFETCH(int, workers);
    QFETCH(bool, threads);
    QTemporaryDir images, out;
    QVERIFY(images.isValid() && out.isValid());
    QByteArray sheet;
    for (int k = 1; k <= 2; ++k)
        sheet += "FILE \"" + QFile::encodeName(fixture(QStringLiteral("codecs-0%1.tta").arg(k))) + "\" WAVE\n TRACK 0" +
                 QByteArray::number(k) + " AUDIO\n  INDEX 01 00:00:00\n";
    QVERIFY(WriteFile(images.filePath("tta.cue"), sheet));
    const QByteArray before = qgetenv("QORV_DISC_IMAGES");
    const auto restore = qScopeGuard([&] { qputenv("QORV_DISC_IMAGES", before); });
    qputenv("QORV_DISC_IMAGES", QFile::encodeName(images.filePath("tta.cue")));
    QVERIFY(openImage(QStringLiteral("tta.cue")));
    const std::vector<engine::TrackPlan> plans = {{1, out.filePath("Track 01.wav"), engine::OutputFormat::Wav},
                                                  {2, out.filePath("Track 02.wav"), engine::OutputFormat::Wav}};
    // Our threads' names seen at any progress call, and the most readers seen
    // at once (one, or two while a joined one is still listed).
    QSet<QString> during;
    qsizetype readers = 0;
    {
        engine::ConversionRun run(openDrive(), {}, plans, workers);
        for (const engine::TrackPlan &plan : plans) {
            ProgressLog log;
            log.onProgress = [&](const ProgressCall &) {
                const QStringList names = ourthreads::Names();
                during.unite(QSet<QString>(names.begin(), names.end()));
                readers = std::max(readers, names.count(QStringLiteral("qorv-read")));
            };
            QCOMPARE(takeTurn(run, plan, log).kind, engine::TrackOutcome::Kind::Done);
        }
    }
    const QString seen = QStringList(during.values()).join(QLatin1Char(' '));
    if (QThread::idealThreadCount() > 1)
        QVERIFY2(during.contains(QStringLiteral("qorv-decode")) == threads, qPrintable(seen));
    if (threads) { // the reader that started them has its own name back, and they have theirs
        during.remove(QStringLiteral("qorv-decode"));
        QCOMPARE(during, QSet<QString>({QStringLiteral("qorv-read"), QStringLiteral("qorv-write")}));
        QVERIFY2(readers <= 2, qPrintable(QString::number(readers)));
    }
    QVERIFY2(ourthreads::Names().isEmpty(), qPrintable(ourthreads::Names().join(QLatin1Char(' '))));
    const QByteArray disc = ReadFile(fixture(QStringLiteral("codecs.bin")));
    QVERIFY(ReadFile(plans[0].path) == WavHeader(1500 * 2352) + disc.left(1500 * 2352));
    QVERIFY(ReadFile(plans[1].path) == WavHeader(1100 * 2352) + disc.mid(1500 * 2352));
}

// Runs without a graphical application but with a core application, whose event loop the
// single-shot timer in the cancel test needs.
QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
