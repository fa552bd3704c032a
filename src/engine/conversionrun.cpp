#include "engine/conversionrun.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <vector>

#include <sched.h>
#include <sys/statvfs.h>

#include "bindings/modlame.h"
#include "platform/descriptors.h"
#include "platform/pathnames.h"

namespace engine {

namespace {

// Room left free on the output file system, whatever the tracks ahead take.
constexpr uint64_t kSpareBytes = 64ull << 20;
// Descriptors left to the rest of the program, whatever the tracks ahead
// take: Qt and GLib end the process when a thread they start cannot get
// one (an event dispatcher's wake-up pipe), and the track at its turn needs
// its own.
constexpr int kSpareDescriptors = 16;

} // namespace

int ConversionRun::DefaultWorkers()
{
    bool ok = false;
    const int forced = qEnvironmentVariableIntValue("QORV_WORKERS", &ok);
    if (ok && forced > 0)
        return forced;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

ConversionRun::ConversionRun(const modAKRip32::DriveSession &drive, const SinkSettings &settings,
                             std::vector<TrackPlan> expected, int workers)
    : m_drive(drive), m_settings(settings), m_expected(std::move(expected)),
      m_workers(workers > 0 ? workers : DefaultWorkers()), m_cdLibraryFailed(modAKRip32::Failed()),
      m_encoderFailed(modLAME::Failed())
{
    if (!drive.image)
        m_order = std::make_unique<ReadOrder>();
    // A track read alone may take the processors workers would have taken:
    // an image's decoder runs on threads of its own, through the run's
    // handle only (the one the track at its turn reads).
    if (drive.image && (m_workers == 1 || m_expected.size() == 1))
        m_decodeThreads = decodeThreads(1);
}

ConversionRun::~ConversionRun()
{
    dropAll();
    closeSpares();
    if (m_decodeThreads)
        decodeThreads(0); // joins them
}

void ConversionRun::closeSpares()
{
    for (const uint8_t handle : m_spareHandles) {
        try {
            modAKRip32::Library().CloseCDHandle(handle);
        } catch (const bindings::AppError &e) {
            m_faults.Note(e.Number(), e.Description());
        }
    }
    m_spareHandles.clear();
}

bool ConversionRun::decodeThreads(uint32_t on)
{
    try {
        return m_drive.handle != 0 && modAKRip32::Library().ModifyCDParms(m_drive.handle, CDP_DECODE_THREADS, on) == 1;
    } catch (const bindings::AppError &e) {
        m_faults.Note(e.Number(), e.Description());
        return false;
    }
}

void ConversionRun::dropAll()
{
    // Jobs are joined one by one; each drop closes its unnamed file, which vanishes.
    m_ahead.clear();
}

bool ConversionRun::roomFor(uint64_t bytes, const QString &path)
{
    // Tracks ahead must never take the room a track at its turn would have had:
    // with little room left, the run goes one track at a time.
    const QByteArray file = platform::PathBytes(path);
    const qsizetype slash = file.lastIndexOf('/');
    const QByteArray folder = slash <= 0 ? QByteArrayLiteral("/") : file.left(slash);
    struct statvfs st {};
    if (::statvfs(folder.constData(), &st) != 0)
        return false;
    uint64_t pending = bytes;
    for (const auto &[track, job] : m_ahead)
        pending += job->ExpectedBytes();
    return uint64_t{st.f_bavail} * st.f_frsize >= 2 * pending + kSpareBytes;
}

std::unique_ptr<TrackJob> ConversionRun::makeJob(const TrackPlan &plan, uint8_t handle, bool ownsHandle,
                                                 TrackJob::Pace pace)
{
    return std::make_unique<TrackJob>(m_drive, handle, ownsHandle, plan, m_settings, pace, m_order.get(), &m_faults,
                                      m_observe ? m_observe(plan) : nullptr);
}

void ConversionRun::oneAtATime()
{
    // A library that faulted is suspect: what was made ahead with it is made
    // again at each turn, one track at a time.
    dropAll();
    closeSpares();
    m_workers = 1;
}

void ConversionRun::keepWorkersBusy()
{
    try {
        prepareAhead();
    } catch (const bindings::AppError &e) {
        m_faults.Note(e.Number(), e.Description());
    }
    if (m_faults.Pending() && m_workers > 1)
        oneAtATime();
}

void ConversionRun::prepareAhead()
{
    int busy = 1; // the track at its turn
    for (auto &[track, job] : m_ahead) {
        if (!job->Settle())
            ++busy;
        else if (const uint8_t handle = job->TakeHandle())
            m_spareHandles.push_back(handle);
    }
    while (busy < m_workers && m_nextExpected < m_expected.size()) {
        const TrackPlan &plan = m_expected[m_nextExpected];
        if (plan.track <= m_current || m_ahead.count(plan.track)) {
            ++m_nextExpected;
            continue;
        }
        uint32_t first = 0, sectors = 0;
        TrackSectors(m_drive.toc, plan.track, first, sectors);
        const auto sink = MakeTrackSink(plan.format, m_settings, plan.track);
        // What cannot be done ahead is done at its turn, where it says why.
        if (!sink->Holds(sectors)) {
            ++m_nextExpected;
            continue;
        }
        if (!roomFor(sink->ExpectedBytes(sectors), plan.path))
            return;
        const int left = platform::DescriptorsLeft();
        if (left < kSpareDescriptors + std::max(1, m_jobDescriptors))
            return;
        const uint8_t handle = handleAhead();
        if (handle == 0)
            return;
        auto job = makeJob(plan, handle, true, TrackJob::Pace::Ahead);
        ++m_nextExpected;
        if (job->SetupFailed()) {
            // A fault cannot be made again at its turn: the library is failed by then.
            const TrackOutcome &refused = *job->Setup();
            if (refused.kind == TrackOutcome::Kind::Fault && refused.code == bindings::AppError::kProcessorFault)
                m_faults.Note(refused.code, refused.text);
            continue; // its turn makes it again and reports it there
        }
        // A handle opens every file of an image: what a job takes is known
        // only once one is made.
        const int after = platform::DescriptorsLeft();
        m_jobDescriptors = std::max(m_jobDescriptors, left - after);
        if (after < kSpareDescriptors) {
            --m_nextExpected; // made at its turn, or ahead once descriptors are back
            return;
        }
        m_ahead.emplace(plan.track, std::move(job));
        ++busy;
    }
}

uint8_t ConversionRun::handleAhead()
{
    if (!m_drive.image && !m_spareHandles.empty()) {
        const uint8_t handle = m_spareHandles.back();
        m_spareHandles.pop_back();
        // Its table was the run's when it opened; a change any handle of the
        // drive met since shows on it too.
        if (DiscChanged(handle)) {
            modAKRip32::Library().CloseCDHandle(handle);
            m_workers = 1;
            return 0;
        }
        return handle;
    }
    const uint8_t handle = modAKRip32::OpenDriveHandle(m_drive.index);
    if (handle == 0)
        return 0; // every handle of the library is taken: later
    // A handle of its own sees the disc afresh: a disc changed since the
    // drive was chosen is read at each turn through the run's handle only.
    ::CdToc toc{};
    // Nor is another disc read ahead, though its table be the same: the
    // run's handle tells of a change any handle of the drive met.
    if (modAKRip32::Library().ReadTOC(handle, &toc) != 1 || std::memcmp(&toc, &m_drive.toc, sizeof toc) != 0 ||
        (!m_drive.image && DiscChanged(m_drive.handle))) {
        modAKRip32::Library().CloseCDHandle(handle);
        m_workers = 1;
        return 0;
    }
    return handle;
}

void ConversionRun::keepSpareHandle()
{
    // Only while tracks after those ahead are still to come.
    if (m_workers < 2 || !m_spareHandles.empty() || m_nextExpected >= m_expected.size())
        return;
    try {
        if (const uint8_t handle = handleAhead())
            m_spareHandles.push_back(handle);
    } catch (const bindings::AppError &e) {
        m_faults.Note(e.Number(), e.Description());
    }
}

bool ConversionRun::libraryFailedDuringRun() const
{
    return (modAKRip32::Failed() && !m_cdLibraryFailed) || (modLAME::Failed() && !m_encoderFailed);
}

bool ConversionRun::lastSectorReads()
{
    // An image whose file was cut short since it was opened has lost its end:
    // damage inside a file leaves the end readable.
    int last = m_drive.toc.header[3] - m_drive.toc.header[2]; // entry of the last audio track
    if (last < 0 || last + 1 >= CD_TOC_ENTRIES)
        return true;
    while (last >= 0 && (m_drive.toc.entry[last].adrControl & 0x4))
        --last;
    if (last < 0)
        return true;
    const uint32_t leadOut = uint32_t(modAKRip32::TocAddress(m_drive.toc.entry[last + 1].address));
    if (leadOut == 0)
        return true;
    std::vector<uint8_t> memory(CD_READ_HEADER_BYTES + CD_SECTOR_BYTES);
    auto *buffer = reinterpret_cast<CdReadBuffer *>(memory.data());
    buffer->startSector = leadOut - 1;
    buffer->sectorCount = 1;
    buffer->capacity = CD_SECTOR_BYTES;
    try {
        return modAKRip32::Library().ReadCDAudioLBA(m_drive.handle, buffer) == 1;
    } catch (const bindings::AppError &e) {
        m_faults.Note(e.Number(), e.Description());
        return true;
    }
}

TrackOutcome ConversionRun::Convert(const TrackPlan &plan, ProgressView &view)
{
    m_token.ClearCancel();
    m_current = plan.track;
    // Everything before this track had its turn or lost it.
    std::unique_ptr<TrackJob> job;
    for (auto it = m_ahead.begin(); it != m_ahead.end();) {
        if (it->first < plan.track) {
            it = m_ahead.erase(it);
        } else if (it->first == plan.track) {
            job = std::move(it->second);
            it = m_ahead.erase(it);
        } else {
            ++it;
        }
    }
    // Prepared for another mode or folder, or refused by its file ahead: made again now.
    if (job && (!(job->Plan() == plan) || job->WriteFailedAhead()))
        job.reset();
    if (!job && m_order) {
        // A drive's tracks ahead get their handles before this track's reader
        // starts: opening one waits for a command in flight, and a drive may
        // take seconds over one. The track is first in the disc order meanwhile.
        m_order->Enter(plan.track);
        keepWorkersBusy();
        keepSpareHandle();
        job = makeJob(plan, m_drive.handle, false, TrackJob::Pace::AtTurn);
        if (job->SetupFailed())
            m_order->Leave(plan.track);
    } else {
        if (!job)
            job = makeJob(plan, m_drive.handle, false, TrackJob::Pace::AtTurn);
        keepWorkersBusy();
    }
    TrackOutcome outcome = job->RunTurn(view, m_token, [this] { keepWorkersBusy(); });
    outcome.track = plan.track;
    if (const uint8_t handle = job->TakeHandle())
        m_spareHandles.push_back(handle);
    job.reset();
    // Only a walk with tracks still to come has boxes to spare. A failed
    // library reads nothing, which says nothing of the image's end.
    const bool more = std::any_of(m_expected.begin(), m_expected.end(),
                                  [&](const TrackPlan &later) { return later.track > plan.track; });
    if (outcome.kind == TrackOutcome::Kind::ReadFailed && m_drive.image && more && !modAKRip32::Failed())
        outcome.discGone = !lastSectorReads();
    // A library marked failed by a worker ahead is seen by the others before
    // that worker has handed its fault on. So when the walk stops here, or a
    // library failed during the run, the work ahead is let go of now: each
    // job joined notes its workers' fault, told at this turn whatever the timing.
    if (!outcome.RunGoesOn() || outcome.kind == TrackOutcome::Kind::Fault || m_faults.Pending() ||
        libraryFailedDuringRun())
        oneAtATime();
    else
        for (auto &[track, ahead] : m_ahead)
            ahead->NoteWorkerFault();
    return outcome;
}

TrackOutcome ConversionRun::ConvertShown(const TrackPlan &plan, ProgressView &view)
{
    view.Show();
    const TrackOutcome outcome = Convert(plan, view);
    if (const auto fault = m_faults.Take())
        view.Report(*OutcomeMessage(*fault));
    if (const auto message = OutcomeMessage(outcome))
        view.Report(*message);
    view.Unload();
    return outcome;
}

} // namespace engine
