#include "simdrive.h"

#include <QFile>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <pthread.h>

namespace simdrive {

namespace {

modAKRip32::CdLibrary g_real{};
std::atomic<double> g_sectorsPerSecond = 0;
std::atomic<int64_t> g_pacedNs = 0;

constexpr double kSectorsPerSecondAt1x = 75;

// A drive delivers sectors at its speed however fast the host asks for them.
uint32_t pacedRead(uint8_t handle, CdReadBuffer *buffer)
{
    const auto begin = std::chrono::steady_clock::now();
    const uint32_t sectors = buffer->sectorCount;
    const uint32_t result = g_real.ReadCDAudioLBA(handle, buffer);
    const double rate = g_sectorsPerSecond;
    if (rate > 0) {
        const auto duration = std::chrono::nanoseconds(static_cast<int64_t>(sectors / rate * 1e9));
        std::this_thread::sleep_until(begin + duration);
        g_pacedNs += duration.count();
    }
    return result;
}

// Reads under way and the gaps between them, under one lock.
struct Watcher {
    std::mutex mutex;
    int busy = 0;
    bool started = false;
    std::chrono::steady_clock::time_point first, idleSince, lastEnd;
    DriveTimes times;
    std::string calls; // the other calls since a read last started
};
Watcher g_watch;

uint32_t watchedRead(uint8_t handle, CdReadBuffer *buffer)
{
    {
        const std::lock_guard lock(g_watch.mutex);
        const auto now = std::chrono::steady_clock::now();
        if (!g_watch.started) {
            g_watch.started = true;
            g_watch.first = now;
        } else if (g_watch.busy == 0) {
            const double gap = std::chrono::duration<double>(now - g_watch.idleSince).count();
            g_watch.times.idle += gap;
            g_watch.times.longest = std::max(g_watch.times.longest, gap);
            if (gap > 1e-3) {
                ++g_watch.times.gaps;
                Gap g;
                g.at = std::chrono::duration<double>(now - g_watch.first).count();
                g.seconds = gap;
                g.sector = buffer->startSector;
                pthread_getname_np(pthread_self(), g.thread, sizeof g.thread);
                std::snprintf(g.calls, sizeof g.calls, "%s", g_watch.calls.c_str());
                g_watch.times.log.push_back(g);
            }
        }
        ++g_watch.busy;
        g_watch.calls.clear();
    }
    const uint32_t result = g_real.ReadCDAudioLBA(handle, buffer);
    const std::lock_guard lock(g_watch.mutex);
    const auto now = std::chrono::steady_clock::now();
    if (--g_watch.busy == 0)
        g_watch.idleSince = now;
    g_watch.lastEnd = now;
    return result;
}

void noteCall(const char *name)
{
    const std::lock_guard lock(g_watch.mutex);
    if (g_watch.calls.size() < 48)
        g_watch.calls += name;
}

uint32_t numAdapters() { return g_real.GetNumAdapters(); }
uint32_t cdList(CdList *list) { return g_real.GetCDList(list); }
uint8_t cdHandle(CdHandleRequest *request)
{
    noteCall("open ");
    return g_real.GetCDHandle(request);
}
uint32_t modify(uint8_t handle, int32_t parameter, uint32_t value)
{
    noteCall(parameter == CDP_REREADS ? "rereads " : parameter == CDP_DISC_CHANGED ? "changed " : "parms ");
    return g_real.ModifyCDParms(handle, parameter, value);
}
uint32_t readToc(uint8_t handle, ::CdToc *toc)
{
    noteCall("toc ");
    return g_real.ReadTOC(handle, toc);
}
int32_t closeHandle(uint8_t handle)
{
    noteCall("close ");
    return g_real.CloseCDHandle(handle);
}
int32_t lastError() { return g_real.GetAspiLibError(); }

// The library's own functions: the binding's table calls whatever is
// installed, which would be the paced table itself.
template <typename F>
bool resolve(void *library, const char *name, F &function)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

} // namespace

static bool resolveAll(const QString &libraryFile, modAKRip32::CdLibrary &real)
{
    void *library = dlopen(QFile::encodeName(libraryFile).constData(), RTLD_NOW);
    if (!library || !resolve(library, "GetNumAdapters", real.GetNumAdapters) || !resolve(library, "GetCDList", real.GetCDList)
        || !resolve(library, "GetCDHandle", real.GetCDHandle) || !resolve(library, "ModifyCDParms", real.ModifyCDParms)
        || !resolve(library, "ReadTOC", real.ReadTOC) || !resolve(library, "ReadCDAudioLBA", real.ReadCDAudioLBA)
        || !resolve(library, "CloseCDHandle", real.CloseCDHandle) || !resolve(library, "GetAspiLibError", real.GetAspiLibError))
        return false;
    return true;
}

bool Install(const QString &libraryFile, double speed)
{
    modAKRip32::CdLibrary real{};
    if (!resolveAll(libraryFile, real))
        return false;
    g_real = real;
    g_sectorsPerSecond = speed * kSectorsPerSecondAt1x;
    g_pacedNs = 0;
    modAKRip32::InstallTable({numAdapters, cdList, cdHandle, modify, readToc, pacedRead, closeHandle, lastError});
    return true;
}

double PacedSeconds() { return double(g_pacedNs) / 1e9; }

bool Watch(const QString &libraryFile)
{
    modAKRip32::CdLibrary real{};
    if (!resolveAll(libraryFile, real))
        return false;
    g_real = real;
    {
        const std::lock_guard lock(g_watch.mutex);
        g_watch.busy = 0;
        g_watch.started = false;
        g_watch.times = {};
    }
    modAKRip32::InstallTable({numAdapters, cdList, cdHandle, modify, readToc, watchedRead, closeHandle, lastError});
    return true;
}

DriveTimes Watched()
{
    const std::lock_guard lock(g_watch.mutex);
    DriveTimes t = g_watch.times;
    if (g_watch.started)
        t.span = std::chrono::duration<double>(g_watch.lastEnd - g_watch.first).count();
    return t;
}

} // namespace simdrive
