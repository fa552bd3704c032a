#pragma once
// One track's conversion: its reader, encoder and writer (BlockPipeline),
// its sink (tracksink.h: what the format makes of the audio) and its output
// file, which stays unnamed until the track's turn, when it is finished and
// then linked to its name. A job
// is made either ahead of its turn, running to the end of the track at
// once, or at its turn, with the encoder kept one block ahead of the loop
// so that a Cancel ends the track where the loop stands.
//
// Threads: made, driven and destroyed on the user-interface thread; its
// pipeline's workers read, encode and write; the drive handle it is given
// is used by its reader only, until Settled() or the destructor.

#include "bindings/apperror.h"
#include "engine/blockpipeline.h"
#include "engine/canceltoken.h"
#include "bindings/modakrip32.h"
#include "engine/progress.h"
#include "engine/stagedfile.h"
#include "engine/tracksink.h"
#include "engine/trackoutcome.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace engine {

// What the walk of a run decided for one item at its turn.
struct TrackPlan {
    int track = 0; // 1-based: its sectors run from TOC entry track - 1 to entry track
    QString path;  // the output file
    OutputFormat format = OutputFormat::Mp3;
    bool operator==(const TrackPlan &) const = default;
};

// Disc order for the readers of one real drive: the reader of a track
// reads only when every earlier track still to be read is done. Any thread.
class ReadOrder {
public:
    void Enter(int track);
    // Waits for the track's turn; false when it left meanwhile.
    bool WaitTurn(int track);
    void Leave(int track);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<int> m_waiting;
};

// Converted faults of a run that no track's own loop met (a handle opened
// ahead, a job made or let go of, a worker ahead whose turn never came):
// the first is kept for the run's message. User-interface thread.
class RunFaults {
public:
    void Note(int32_t number, const QString &description)
    {
        if (!m_first)
            m_first = std::make_pair(number, description);
    }
    bool Pending() const { return m_first.has_value(); }
    // The fault as an outcome's Fault (number and description), once.
    std::optional<TrackOutcome> Take();

private:
    std::optional<std::pair<int32_t, QString>> m_first;
};

class TrackJob {
public:
    enum class Pace { Ahead, AtTurn };

    // handle: a drive handle for this job's reader; ownsHandle: closed by
    // the job. order: null for a disc image. faults: where the job notes a
    // fault its turn cannot report (may be null). observer: may be null.
    TrackJob(const modAKRip32::DriveSession &drive, uint8_t handle, bool ownsHandle, const TrackPlan &plan,
             const SinkSettings &settings, Pace pace, ReadOrder *order, RunFaults *faults = nullptr,
             std::shared_ptr<PcmObserver> observer = nullptr);
    ~TrackJob();
    TrackJob(const TrackJob &) = delete;
    TrackJob &operator=(const TrackJob &) = delete;

    const TrackPlan &Plan() const { return m_plan; }
    // The set-up failed (encoder refused, no file): what the turn reports.
    bool SetupFailed() const { return m_setup.has_value(); }
    const std::optional<TrackOutcome> &Setup() const { return m_setup; }
    // A job ahead whose file refused a write is done again at its turn.
    bool WriteFailedAhead();
    // Its workers are done; the finished encoder is given back, and an
    // image's handle (a drive's stays for TakeHandle).
    bool Settle();
    // Settled, or after its turn: its own handle of a drive (not an
    // image's), which it no longer closes, for a later job of the run; 0
    // when it has none, or a reader left in its command still holds it.
    uint8_t TakeHandle();
    // A job ahead: a fault its workers met is noted for the run now, for
    // the run may end before its turn.
    void NoteWorkerFault();
    // The bytes the finished file will take, about.
    uint64_t ExpectedBytes() const { return m_expectedBytes; }

    // The track's turn: names the file, steps through the blocks with the
    // progress and the yield of each, and finishes the file. afterYield
    // runs after each yield (the run keeps its workers busy there).
    TrackOutcome RunTurn(ProgressView &view, CancelToken &token, const std::function<void()> &afterYield);

private:
    struct Output;
    class Ending;
    TrackOutcome failed(TrackOutcome::Kind kind, int32_t code, uint32_t block = 0);
    void startPipeline(uint32_t sectors, ReadOrder *order, bool restrained);
    // Block k's result; false, with outcome set, when its read or write failed.
    bool awaitBlock(uint32_t k, TrackOutcome &outcome);
    bool took(const BlockPipeline::Result &r, uint32_t k, TrackOutcome &outcome);
    // The same at the turn, taking events while it waits: GaveUp when a
    // Cancel or a leave ended the track before block k.
    enum class Wait { Got, Failed, GaveUp };
    struct Stop; // when the turn first saw a Cancel or a leave, and the block it ends at
    Wait awaitTurnBlock(uint32_t k, CancelToken &token, Stop &stop, TrackOutcome &outcome);
    // The file made again from its first blocks only (a Cancel behind the encoder).
    void rewritePrefix(uint32_t blocks, TrackOutcome &outcome);
    // The library calls of the user-interface thread outside the loop: a
    // fault there is noted for the run.
    void closeHandle();
    void dropSink();
    void noteFault(const bindings::AppError &e);


    const modAKRip32::DriveSession m_drive;
    uint8_t m_handle;
    bool m_ownsHandle;
    const TrackPlan m_plan;
    const Pace m_pace;
    ReadOrder *m_order;
    RunFaults *m_faults;
    uint32_t m_firstSector = 0;
    uint32_t m_sectors = 0;
    uint64_t m_expectedBytes = 0;
    std::optional<TrackOutcome> m_setup;
    const std::shared_ptr<PcmObserver> m_observer;
    // The library's count of sectors read again on the job's handle: at
    // the start, and what the track took once the handle is given back.
    uint64_t m_reReadsAtStart = 0;
    std::optional<uint64_t> m_reReads;
    uint64_t reReads();
    // ReReadCount of the job's handle; a fault there is noted for the run.
    uint64_t reReadCount();
    std::unique_ptr<Output> m_output; // the file; it closes after the sink lets go
    std::unique_ptr<TrackSink> m_sink;
    std::unique_ptr<BlockPipeline> m_pipeline;
    // Set once the job no longer wants what its pipeline's reader reads.
    std::shared_ptr<std::atomic<bool>> m_readsDropped = std::make_shared<std::atomic<bool>>(false);
    bool m_settled = false;
    bool m_turnTaken = false;
    bool m_faultNoted = false;
};

// Sectors of track `track` in a table of contents; a damaged table (end
// before start) gives an empty track.
void TrackSectors(const ::CdToc &toc, int track, uint32_t &first, uint32_t &count);

// Sectors the CD library has read again on handle since it opened.
uint64_t ReReadCount(uint8_t handle);
// The drive of the handle reported another disc, or none, since the handle
// read its table (false from a library that cannot tell).
bool DiscChanged(uint8_t handle);

} // namespace engine
