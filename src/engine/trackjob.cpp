#include "engine/trackjob.h"

#include "bindings/apperror.h"
#include "bindings/cdlib.h"
#include "engine/leftreaders.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

namespace engine {

namespace {

constexpr uint32_t kBlockBytes = kBlockSectors * CD_SECTOR_BYTES; // 61,152
constexpr int kReadAttempts = 3;
// Written bytes after which the writer starts the disk on them.
constexpr uint64_t kWriteBackBytes = 2u << 20;
// A read error of ours beside the library's codes (which are 0 or less):
// the drive holds another disc, or none.
constexpr int32_t kDiscChangedError = 1;
// The turn waits for a block in slices, each a yield as the one after a
// block, so the windows repaint and a Cancel lands while a drive's command
// runs.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);
// After a Cancel a drive's next block is still taken when it comes within
// this; a drive that takes longer (retrying a bad spot) is not waited for.
constexpr auto kCancelGrace = std::chrono::milliseconds(500);
constexpr uint32_t kNoStop = std::numeric_limits<uint32_t>::max();

// The reader thread's side of the drive: the handle and the library table
// taken by value, so it shares nothing with the user-interface thread.
class DriveReader {
public:
    // dropped: the job no longer wants what it reads (a reader left in its
    // command tries no further attempt).
    DriveReader(uint8_t handle, std::shared_ptr<const std::atomic<bool>> dropped)
        : m_library(modAKRip32::Library()), m_handle(handle), m_dropped(std::move(dropped))
    {
        m_request.resize(CD_READ_HEADER_BYTES + kBlockBytes);
    }

    // Three attempts, the header written afresh before each, so nothing the
    // library left in it carries over.
    bool Read(Block &block, int32_t &error)
    {
        auto *request = reinterpret_cast<CdReadBuffer *>(m_request.data());
        for (int attempt = 0; attempt < kReadAttempts && !*m_dropped; ++attempt) {
            CdReadBuffer header{};
            header.startSector = block.firstSector;
            header.sectorCount = block.sectorCount;
            header.capacity = kBlockBytes;
            std::memcpy(m_request.data(), &header, CD_READ_HEADER_BYTES);
            if (m_library.ReadCDAudioLBA(m_handle, request) == 1) {
                std::memcpy(block.pcm.data(), m_request.data() + CD_READ_HEADER_BYTES, block.pcm.size());
                return true;
            }
            error = m_library.GetAspiLibError();
            // Another disc is not read again and again.
            if (m_library.ModifyCDParms(m_handle, CDP_DISC_CHANGED, 0) == 1) {
                error = kDiscChangedError;
                return false;
            }
        }
        return false;
    }

private:
    const modAKRip32::CdLibrary m_library;
    const uint8_t m_handle;
    const std::shared_ptr<const std::atomic<bool>> m_dropped;
    std::vector<uint8_t> m_request;
};

} // namespace

void TrackSectors(const ::CdToc &toc, int track, uint32_t &first, uint32_t &count)
{
    const int32_t start = modAKRip32::TocAddress(toc.entry[track - 1].address);
    int32_t end = modAKRip32::TocAddress(toc.entry[track].address);
    // An enhanced CD: the audio session's last track ends at that session's
    // lead-out, 11,400 sectors before the data session (as the CD library
    // reads it), not at the data track.
    constexpr int32_t kSessionGap = 11400;
    bool dataOnlyAfter = !(toc.entry[track - 1].adrControl & 0x4) && toc.entry[track].trackNumber != 0xAA;
    for (int k = track; k < CD_TOC_ENTRIES && dataOnlyAfter && toc.entry[k].trackNumber != 0xAA; ++k)
        dataOnlyAfter = (toc.entry[k].adrControl & 0x4) != 0;
    if (dataOnlyAfter && end - start > kSessionGap)
        end -= kSessionGap;
    first = static_cast<uint32_t>(start);
    count = end > start ? static_cast<uint32_t>(int64_t{end} - start) : 0;
}

void ReadOrder::Enter(int track)
{
    const std::lock_guard lock(m_mutex);
    m_waiting.insert(track);
}

bool ReadOrder::WaitTurn(int track)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_waiting.count(track) || *m_waiting.begin() == track; });
    return m_waiting.count(track) != 0;
}

void ReadOrder::Leave(int track)
{
    {
        const std::lock_guard lock(m_mutex);
        m_waiting.erase(track);
    }
    m_changed.notify_all();
}

// The track's file and what reached it. The writer thread owns the counts
// while the pipeline runs.
struct TrackJob::Output {
    StagedFile file;
    uint64_t written = 0; // bytes after what the sink's Begin wrote
    uint64_t writeBackAt = kWriteBackBytes; // written count that starts the next write-back
    std::atomic<bool> writeFailed = false;

    // Every write is looked at: the first refusal ends the track. Blocks are
    // not forced to disk one by one: nobody sees the file before its turn,
    // and it is forced to disk once, before it gets its name (Flush). The
    // disk gets the data meanwhile, so that flush does not wait for all of it.
    bool Write(TrackSink &sink, const std::vector<uint8_t> &bytes, int &error)
    {
        const std::vector<uint8_t> *one = &bytes;
        return WriteAll(sink, &one, 1, error);
    }
    // Pieces that follow each other, in as few calls as the system takes;
    // the sink sees what reached the file piece by piece, as if each had
    // been written alone.
    bool WriteAll(TrackSink &sink, const std::vector<uint8_t> *const *pieces, uint32_t count, int &error)
    {
        clsFileIo &f = file.File();
        std::vector<clsFileIo::Piece> parts(count);
        uint64_t total = 0;
        for (uint32_t k = 0; k < count; ++k) {
            parts[k] = {pieces[k]->data(), static_cast<uint32_t>(pieces[k]->size())};
            total += parts[k].size;
        }
        const bool ok = f.WritePieces(parts.data(), count);
        uint64_t moved = ok ? total : f.BytesMoved();
        for (uint32_t k = 0; k < count; ++k) {
            const auto part = static_cast<uint32_t>(std::min<uint64_t>(parts[k].size, moved));
            written += part;
            moved -= part;
            sink.Wrote(pieces[k]->data(), part);
            if (part < parts[k].size)
                break; // nothing after the piece the file refused reached it
        }
        if (written >= writeBackAt) {
            f.StartWriteBack();
            writeBackAt = written + kWriteBackBytes;
        }
        if (!ok) {
            error = f.LastError();
            writeFailed = true;
            return false;
        }
        return true;
    }
    // Everything written so far on disk; false with errno.
    bool Flush(int &error)
    {
        if (file.File().FlushBuffers())
            return true;
        error = file.File().LastError();
        writeFailed = true;
        return false;
    }
};

class TrackJob::Ending final : public TrackEnding {
public:
    Ending(TrackJob &job, TrackOutcome &outcome, uint32_t sectorsPassed, uint32_t blockCount)
        : m_job(job), m_outcome(outcome), m_sectorsPassed(sectorsPassed), m_blockCount(blockCount)
    {
    }
    clsFileIo &File() override { return m_job.m_output->file.File(); }
    const TrackOutcome &Outcome() const override { return m_outcome; }
    uint64_t Written() const override { return m_job.m_output->written; }
    uint32_t SectorsPassed() const override { return m_sectorsPassed; }
    uint32_t Sectors() const override { return m_job.m_sectors; }
    uint32_t BlockCount() const override { return m_blockCount; }
    bool Write(const std::vector<uint8_t> &bytes, int &error) override
    {
        return m_job.m_output->Write(*m_job.m_sink, bytes, error);
    }
    void Fail(TrackOutcome::Kind kind, int32_t code, uint32_t block, const QString &text) override
    {
        m_outcome = m_job.failed(kind, code, block);
        m_outcome.text = text;
    }

private:
    TrackJob &m_job;
    TrackOutcome &m_outcome;
    const uint32_t m_sectorsPassed;
    const uint32_t m_blockCount;
};

bool DiscChanged(uint8_t handle)
{
    return handle != 0 && modAKRip32::Library().ModifyCDParms(handle, CDP_DISC_CHANGED, 0) == 1;
}

uint64_t ReReadCount(uint8_t handle)
{
    // The library's count per handle; 0 from a library that keeps none.
    return handle != 0 ? modAKRip32::Library().ModifyCDParms(handle, CDP_REREADS, 0) : 0;
}

std::optional<TrackOutcome> RunFaults::Take()
{
    if (!m_first)
        return std::nullopt;
    TrackOutcome o;
    o.kind = TrackOutcome::Kind::Fault;
    o.code = m_first->first;
    o.text = m_first->second;
    m_first.reset();
    return o;
}

TrackJob::TrackJob(const modAKRip32::DriveSession &drive, uint8_t handle, bool ownsHandle, const TrackPlan &plan,
                   const SinkSettings &settings, Pace pace, ReadOrder *order, RunFaults *faults,
                   std::shared_ptr<PcmObserver> observer)
    : m_drive(drive), m_handle(handle), m_ownsHandle(ownsHandle), m_plan(plan), m_pace(pace), m_order(order),
      m_faults(faults), m_observer(std::move(observer)), m_output(std::make_unique<Output>()),
      m_sink(MakeTrackSink(plan.format, settings, plan.track))
{
    TrackSectors(drive.toc, plan.track, m_firstSector, m_sectors);
    m_expectedBytes = m_sink->ExpectedBytes(m_sectors);

    TrackOutcome refused;
    refused.path = plan.path;
    if (!m_sink->Holds(m_sectors)) {
        refused.kind = TrackOutcome::Kind::TooLong;
        m_setup = refused;
        return;
    }
    // The encoder first: a refused set-up leaves no file.
    if (!m_sink->Open(m_sectors, refused)) {
        m_setup = refused;
        return;
    }
    int error = 0;
    if (!m_output->file.Create(plan.path, error)) {
        dropSink();
        refused.kind = TrackOutcome::Kind::NotCreated;
        refused.code = error;
        m_setup = refused;
        return;
    }
    if (!m_sink->Begin(m_output->file.File(), m_sectors, error)) {
        m_output->writeFailed = true;
        refused.kind = TrackOutcome::Kind::WriteFailed;
        refused.code = error;
        m_setup = refused;
        return;
    }
    if (m_order)
        m_order->Enter(plan.track);
    m_reReadsAtStart = reReadCount();
    startPipeline(m_sectors, m_order, m_sink->Encodes() && m_sink->StopsOnCancel() && pace == Pace::AtTurn);
}

TrackJob::~TrackJob()
{
    if (m_order)
        m_order->Leave(m_plan.track);
    // A worker's fault reaches the loop at the turn; one whose turn never came is the run's.
    *m_readsDropped = true;
    if (m_pipeline)
        m_pipeline->Stop();
    NoteWorkerFault();
    m_pipeline.reset();
    closeHandle();
    // The file closes (and vanishes when its turn never came) after the encoder.
    dropSink();
}

uint64_t TrackJob::reReadCount()
{
    try {
        return ReReadCount(m_handle);
    } catch (const bindings::AppError &e) {
        noteFault(e);
        return 0;
    }
}

void TrackJob::noteFault(const bindings::AppError &e)
{
    if (m_faults)
        m_faults->Note(e.Number(), e.Description());
}

void TrackJob::NoteWorkerFault()
{
    if (m_turnTaken || m_faultNoted || !m_pipeline)
        return;
    if (const std::exception_ptr fault = m_pipeline->Fault()) {
        m_faultNoted = true;
        try {
            std::rethrow_exception(fault);
        } catch (const bindings::AppError &e) {
            noteFault(e);
        } catch (...) {
        }
    }
}

void TrackJob::closeHandle()
{
    const uint8_t handle = m_handle;
    const bool owned = m_ownsHandle;
    m_handle = 0;
    m_ownsHandle = false;
    if (!owned || handle == 0)
        return;
    // A reader left in its command closes it once that is over.
    if (LeftReaders::Instance().Busy(handle)) {
        LeftReaders::Instance().WhenIdle(handle, [handle] {
            try {
                modAKRip32::Library().CloseCDHandle(handle);
            } catch (const bindings::AppError &) {
                // The library is marked failed; the run that could tell of it may be gone.
            }
        });
        return;
    }
    try {
        modAKRip32::Library().CloseCDHandle(handle);
    } catch (const bindings::AppError &e) {
        noteFault(e);
    }
}

void TrackJob::dropSink()
{
    try {
        m_sink->Drop();
    } catch (const bindings::AppError &e) {
        noteFault(e);
    }
}

void TrackJob::startPipeline(uint32_t sectors, ReadOrder *order, bool restrained)
{
    TrackSink *sink = m_sink.get();
    Output *output = m_output.get();
    PcmObserver *observer = m_observer.get();
    const uint32_t blocks = (sectors + kBlockSectors - 1) / kBlockSectors;
    m_readsDropped = std::make_shared<std::atomic<bool>>(false);
    auto reader = std::make_shared<DriveReader>(m_handle, m_readsDropped);
    const int track = m_plan.track;
    PipelineStages stages;
    if (order)
        stages.prepare = [order, track](const Block &b, int32_t &error) {
            if (b.index == 0 && !order->WaitTurn(track)) {
                error = CD_ERR_ASPI;
                return false;
            }
            return true;
        };
    // Only the reader's own: a drive's command may outlast the job.
    stages.read = [reader](Block &b, int32_t &error) { return reader->Read(b, error); };
    stages.took = [order, track, blocks, observer](const Block &b, bool ok) {
        if (order && (!ok || b.index + 1 == blocks))
            order->Leave(track);
        // On the reader, which waits on the drive or runs ahead of the
        // writer: the work is not added to the writer's.
        if (ok && observer)
            observer->Pcm(b.index, b.pcm.data(), b.pcm.size());
    };
    stages.driveHandle = m_drive.image ? 0 : m_handle;
    if (sink->Encodes())
        stages.encode = [sink, blocks](Block &b) { sink->Encode(b, b.index + 1 == blocks); };
    stages.write = [sink, output, blocks](const Block *const *run, uint32_t count, int &error) {
        std::vector<const std::vector<uint8_t> *> bytes(count);
        for (uint32_t k = 0; k < count; ++k)
            bytes[k] = &sink->BytesOf(*run[k]);
        // The audio is forced to disk by the writer once it is all there, so
        // the flush before the link at the turn has only the last touches left.
        return output->WriteAll(*sink, bytes.data(), count, error)
            && (run[count - 1]->index + 1 < blocks || output->Flush(error));
    };
    m_pipeline = std::make_unique<BlockPipeline>(
        m_firstSector, sectors, std::move(stages),
        m_drive.image ? BlockPipeline::kRingBlocks : BlockPipeline::kDriveRingBlocks);
    if (!restrained)
        m_pipeline->Allow(m_pipeline->BlockCount(), m_pipeline->BlockCount());
    else
        // Before the first yield no Cancel can have come, so the second block is certain too.
        m_pipeline->Allow(1, 2);
}

uint8_t TrackJob::TakeHandle()
{
    if (m_drive.image || !m_ownsHandle || m_handle == 0 || (m_pipeline && !m_settled && !m_turnTaken) ||
        LeftReaders::Instance().Busy(m_handle))
        return 0;
    // The count this job's track took is kept before the handle moves on.
    if (!m_reReads)
        m_reReads = reReads();
    const uint8_t handle = m_handle;
    m_handle = 0;
    m_ownsHandle = false;
    return handle;
}

bool TrackJob::WriteFailedAhead() { return m_output->writeFailed; }

bool TrackJob::Settle()
{
    if (m_settled || !m_pipeline)
        return true;
    if (!m_pipeline->Settled())
        return false;
    m_pipeline->Stop();
    m_settled = true;
    m_reReads = reReads();
    // A drive's handle may serve the run's next track ahead: opening one
    // waits for the drive's command in flight.
    if (m_drive.image)
        closeHandle();
    try {
        m_sink->Settled();
    } catch (const bindings::AppError &e) {
        noteFault(e);
    }
    return true;
}

TrackOutcome TrackJob::failed(TrackOutcome::Kind kind, int32_t code, uint32_t block)
{
    TrackOutcome o;
    o.kind = kind;
    o.code = code;
    o.block = block;
    o.path = m_plan.path;
    if (kind == TrackOutcome::Kind::ReadFailed && m_drive.image)
        o.image = m_drive.name;
    o.fileKept = true;
    return o;
}

bool TrackJob::awaitBlock(uint32_t k, TrackOutcome &outcome) { return took(m_pipeline->Await(k), k, outcome); }

bool TrackJob::took(const BlockPipeline::Result &r, uint32_t k, TrackOutcome &outcome)
{
    if (r.outcome == BlockPipeline::Outcome::ReadFailed) {
        outcome = r.error == kDiscChangedError ? failed(TrackOutcome::Kind::DiscChanged, 0, k)
                                               : failed(TrackOutcome::Kind::ReadFailed, r.error, k);
        return false;
    }
    if (r.outcome == BlockPipeline::Outcome::WriteFailed) {
        outcome = failed(TrackOutcome::Kind::WriteFailed, r.error, k);
        return false;
    }
    return true;
}

struct TrackJob::Stop {
    uint32_t fromBlock = kNoStop; // the first block a Cancel ends the track at (it is still taken)
    std::optional<std::chrono::steady_clock::time_point> seen;
    void See(uint32_t block)
    {
        if (fromBlock == kNoStop) {
            fromBlock = block;
            seen = std::chrono::steady_clock::now();
        }
    }
};

TrackJob::Wait TrackJob::awaitTurnBlock(uint32_t k, CancelToken &token, Stop &stop, TrackOutcome &outcome)
{
    const bool stopsOnCancel = m_sink->StopsOnCancel();
    std::optional<BlockPipeline::Result> r = m_pipeline->AwaitFor(k, kWaitSlice);
    while (!r) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        const bool stopping = token.Aborted() || (stopsOnCancel && token.Cancelled());
        if (stopping) {
            // Landed while block k is read: it counts as a click after it.
            stop.See(k + 1);
            // A disc image answers at once; a drive's command that nobody
            // needs any more finishes on its own, its result dropped.
            const bool giveUp = token.Aborted() ||
                (!m_drive.image && std::chrono::steady_clock::now() - *stop.seen >= kCancelGrace);
            if (giveUp && m_pipeline->Abandon(k)) {
                *m_readsDropped = true;
                return Wait::GaveUp;
            }
        }
        r = m_pipeline->AwaitFor(k, kWaitSlice);
    }
    return took(*r, k, outcome) ? Wait::Got : Wait::Failed;
}

TrackOutcome TrackJob::RunTurn(ProgressView &view, CancelToken &token, const std::function<void()> &afterYield)
{
    m_turnTaken = true;
    if (m_setup)
        return *m_setup;
    TrackOutcome outcome;
    outcome.path = m_plan.path;
    int error = 0;
    // A name that cannot be taken is known before the track is stepped through.
    if (!m_output->file.CanPublish(error)) {
        outcome.kind = TrackOutcome::Kind::NotCreated;
        outcome.code = error;
        return outcome;
    }
    outcome.fileKept = true;
    const bool stopsOnCancel = m_sink->StopsOnCancel();
    const bool restrained = m_sink->Encodes() && stopsOnCancel && m_pace == Pace::AtTurn;
    const uint32_t total = m_sectors;
    uint32_t done = 0;
    uint32_t blocksKept = 0; // the blocks the loop passed (for a track cut short)
    const uint32_t blockCount = m_pipeline ? m_pipeline->BlockCount() : 0;
    // The click lands in a yield after a block or while one is read.
    Stop stop;

    for (uint32_t k = 0; k < blockCount; ++k) {
        try {
            const Wait got = awaitTurnBlock(k, token, stop, outcome);
            if (got == Wait::GaveUp) {
                outcome = failed(TrackOutcome::Kind::Cancelled, 0, k);
                break;
            }
            if (got == Wait::Failed)
                break;
            done += m_pipeline->SectorsOf(k);
            blocksKept = k + 1;
            if (stopsOnCancel && k >= stop.fromBlock) {
                outcome = failed(TrackOutcome::Kind::Cancelled, 0, k);
                break;
            }
            view.ChangeProgress(m_plan.path, static_cast<float>(done), static_cast<float>(total));
            if (QCoreApplication::instance())
                QCoreApplication::processEvents();
            if (afterYield)
                afterYield();
            if (!stopsOnCancel && token.Aborted()) {
                outcome = failed(TrackOutcome::Kind::Cancelled, 0, k);
                break;
            }
            const bool stopping = token.Cancelled() || token.Aborted();
            if (stopsOnCancel && stopping)
                stop.See(k + 1);
            if (restrained) {
                // A flag raised in this yield still lets the next block through; only
                // without one is the block after that certain as well.
                m_pipeline->Allow(k + 2, stopping ? k + 2 : k + 3);
            }
        } catch (const bindings::AppError &e) {
            outcome = failed(TrackOutcome::Kind::Fault, e.Number(), k);
            outcome.text = e.Description();
            break;
        } catch (const std::exception &e) {
            outcome = failed(TrackOutcome::Kind::Fault, 0, k);
            outcome.text = QString::fromLocal8Bit(e.what());
            break;
        }
    }

    // The writer follows behind: what it still had to do may fail too.
    if (m_pipeline) {
        *m_readsDropped = true;
        m_pipeline->Stop();
        if (const int werr = m_pipeline->WriteError(); werr != 0 && outcome.kind != TrackOutcome::Kind::WriteFailed)
            outcome = failed(TrackOutcome::Kind::WriteFailed, werr);
    }
    using Kind = TrackOutcome::Kind;
    // Behind the encoder the track went on past the block where the loop
    // stopped: the file is made again from the blocks the loop kept.
    if (m_sink->Encodes() && outcome.kind == Kind::Cancelled && !token.Aborted() && m_pipeline
        && m_pipeline->EncodedCount() > blocksKept)
        rewritePrefix(blocksKept, outcome);
    Ending ending(*this, outcome, done, blockCount);
    m_sink->End(ending);

    clsFileIo &file = m_output->file.File();
    if (!m_sink->FinishBeforeLink(file, error) && outcome.kind != Kind::WriteFailed)
        outcome = failed(Kind::WriteFailed, error);
    // A finished file is on disk before it gets its name, so what appears
    // survives a crash; a refused flush is a refused write.
    if (outcome.kind != Kind::WriteFailed && m_sink->KeepsFile(outcome) && !m_output->Flush(error))
        outcome = failed(Kind::WriteFailed, error);
    // A file its sink will not keep is never linked and vanishes when closed;
    // nor is one of which nothing was read before the disc changed, nor the
    // track at its turn when the program is left during it.
    if (!m_sink->KeepsFile(outcome) || ((outcome.kind == Kind::DiscChanged || outcome.kind == Kind::Cancelled) && blocksKept == 0) ||
        token.Aborted()) {
        outcome.fileKept = false;
    } else if (!m_output->file.Publish(error)) {
        outcome = failed(Kind::NotCreated, error);
        outcome.fileKept = false;
    }
    file.CloseFile();
    dropSink();
    if (outcome.kind == Kind::WriteFailed)
        outcome.fileKept = false;
    outcome.blockCount = blockCount;
    outcome.reReads = reReads();
    return outcome;
}

uint64_t TrackJob::reReads()
{
    if (m_reReads)
        return *m_reReads;
    // Not asked while a reader left in its command holds the handle.
    if (LeftReaders::Instance().Busy(m_handle))
        return 0;
    const uint64_t now = reReadCount();
    return now > m_reReadsAtStart ? now - m_reReadsAtStart : 0;
}

void TrackJob::rewritePrefix(uint32_t blocks, TrackOutcome &outcome)
{
    *m_readsDropped = true;
    m_pipeline.reset();
    try {
        m_sink->Rewind();
    } catch (const bindings::AppError &e) {
        outcome = failed(TrackOutcome::Kind::Fault, e.Number());
        outcome.text = e.Description();
        return;
    }
    if (m_observer)
        m_observer->Restart();
    clsFileIo &file = m_output->file.File();
    m_output->written = 0;
    m_output->writeBackAt = kWriteBackBytes;
    if (!file.TruncateTo(0)) {
        outcome = failed(TrackOutcome::Kind::WriteFailed, file.LastError());
        return;
    }
    TrackOutcome refused = outcome;
    if (!m_sink->Open(m_sectors, refused)) {
        outcome = refused;
        outcome.fileKept = true;
        return;
    }
    // The drive handle of the run: this job's own may be given back already.
    if (!m_ownsHandle || m_handle == 0)
        m_handle = m_drive.handle;
    // The track's turn has come: its reads wait for nobody.
    startPipeline(std::min(m_sectors, blocks * kBlockSectors), nullptr, false);
    const uint32_t count = m_pipeline->BlockCount();
    try {
        for (uint32_t k = 0; k < count; ++k) {
            // The windows stay painted meanwhile; no input is taken until the file is done.
            while (!m_pipeline->AwaitFor(k, std::chrono::milliseconds(20)))
                if (QCoreApplication::instance())
                    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            if (!awaitBlock(k, outcome))
                break;
        }
    } catch (const bindings::AppError &e) {
        outcome = failed(TrackOutcome::Kind::Fault, e.Number());
        outcome.text = e.Description();
    }
    m_pipeline->Stop();
    if (const int werr = m_pipeline->WriteError(); werr != 0)
        outcome = failed(TrackOutcome::Kind::WriteFailed, werr);
}

} // namespace engine
