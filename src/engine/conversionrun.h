#pragma once
// One press of the convert command as the engine sees it: the plan of the
// run (the tracks the walk is expected to convert, the encoder record of
// the run, the open drive as one DriveSession), its cancel token, and the
// workers that read and encode the tracks ahead of the one the window
// shows, each into a file nobody sees until its turn.
//
// The window keeps the walk: at each item's turn it asks its questions
// (the overwrite question among them), then calls ConvertShown with the
// item's plan as it stands then (mode, folder, selection read afresh). A track prepared
// ahead whose plan no longer matches, or whose turn never comes, is
// dropped and leaves nothing behind.
//
// Threads: made, driven and destroyed on the user-interface thread; the
// destructor joins every worker. Nothing here throws: a fault converted
// inside a library call becomes the outcome of the track where it struck,
// or, where it struck while the run prepared or let go of work ahead, the
// run's own "Critical error..." at the turn then being taken; either way
// the run goes on one track at a time.

#include "bindings/modakrip32.h"
#include "engine/progress.h"
#include "engine/trackjob.h"
#include "engine/tracksink.h"
#include "engine/trackoutcome.h"
#include "lame_enc.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace engine {

class ConversionRun {
public:
    // expected: the tracks the walk is expected to reach, in walk order;
    // workers: tracks converted at once (0: one per processor the process
    // may use, or QORV_WORKERS).
    ConversionRun(const modAKRip32::DriveSession &drive, const SinkSettings &settings,
                  std::vector<TrackPlan> expected, int workers = 0);
    ~ConversionRun();
    ConversionRun(const ConversionRun &) = delete;
    ConversionRun &operator=(const ConversionRun &) = delete;

    CancelToken &Token() { return m_token; }
    const EncoderConfig &Config() const { return m_settings.mp3; }

    // An observer of each track's audio (tracksink.h), made for a plan
    // when its job is made; set before the first Convert.
    using ObserverFactory = std::function<std::shared_ptr<PcmObserver>(const TrackPlan &plan)>;
    void SetObserverFactory(ObserverFactory factory) { m_observe = std::move(factory); }

    // The track's turn: converts it into plan.path, with progress on view
    // (shown by the caller, unloaded by the caller after any message).
    TrackOutcome Convert(const TrackPlan &plan, ProgressView &view);
    // The turn as the window takes it: view shown, the track converted, the
    // outcome's message reported while view is still there, view unloaded.
    TrackOutcome ConvertShown(const TrackPlan &plan, ProgressView &view);

    // Processors this process may run on (its affinity mask), or
    // QORV_WORKERS when set; at least 1.
    static int DefaultWorkers();

private:
    void keepWorkersBusy();
    // A drive's handle for a track ahead: a spare one, checked for another
    // disc, else a new one whose table is the run's; 0 when there is none
    // (then m_workers may be 1).
    uint8_t handleAhead();
    // A drive's spare handle kept for the next track ahead, before reads begin.
    void keepSpareHandle();
    void closeSpares();
    void prepareAhead();
    void dropAll();
    void oneAtATime();
    bool roomFor(uint64_t bytes, const QString &path);
    bool lastSectorReads();
    // The run's handle lets its image's decoder run on threads; true when taken.
    bool decodeThreads(uint32_t on);
    // A library this run found working has faulted since.
    bool libraryFailedDuringRun() const;
    std::unique_ptr<TrackJob> makeJob(const TrackPlan &plan, uint8_t handle, bool ownsHandle, TrackJob::Pace pace);

    const modAKRip32::DriveSession m_drive;
    const SinkSettings m_settings;
    const std::vector<TrackPlan> m_expected;
    ObserverFactory m_observe;
    int m_workers;
    const bool m_cdLibraryFailed; // when the run began
    const bool m_encoderFailed;
    size_t m_nextExpected = 0; // the first expected track not yet started
    int m_jobDescriptors = 0;  // what one track ahead took, once one was made
    int m_current = 0;         // the track whose turn it is (0 before the first)
    CancelToken m_token;
    RunFaults m_faults;
    std::unique_ptr<ReadOrder> m_order; // a real drive: disc order
    std::map<int, std::unique_ptr<TrackJob>> m_ahead;
    // A drive's handles go round its tracks: opening one waits for the
    // drive's command in flight, and a drive may take seconds over one.
    std::vector<uint8_t> m_spareHandles;
    bool m_decodeThreads = false;
};

} // namespace engine
