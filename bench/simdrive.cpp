#include "simdrive.h"

#include <QFile>

#include <atomic>
#include <chrono>
#include <thread>

#include <dlfcn.h>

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

uint32_t numAdapters() { return g_real.GetNumAdapters(); }
uint32_t cdList(CdList *list) { return g_real.GetCDList(list); }
uint8_t cdHandle(CdHandleRequest *request) { return g_real.GetCDHandle(request); }
uint32_t modify(uint8_t handle, int32_t parameter, uint32_t value) { return g_real.ModifyCDParms(handle, parameter, value); }
uint32_t readToc(uint8_t handle, ::CdToc *toc) { return g_real.ReadTOC(handle, toc); }
int32_t closeHandle(uint8_t handle) { return g_real.CloseCDHandle(handle); }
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

bool Install(const QString &libraryFile, double speed)
{
    void *library = dlopen(QFile::encodeName(libraryFile).constData(), RTLD_NOW);
    modAKRip32::CdLibrary real{};
    if (!library || !resolve(library, "GetNumAdapters", real.GetNumAdapters) || !resolve(library, "GetCDList", real.GetCDList)
        || !resolve(library, "GetCDHandle", real.GetCDHandle) || !resolve(library, "ModifyCDParms", real.ModifyCDParms)
        || !resolve(library, "ReadTOC", real.ReadTOC) || !resolve(library, "ReadCDAudioLBA", real.ReadCDAudioLBA)
        || !resolve(library, "CloseCDHandle", real.CloseCDHandle) || !resolve(library, "GetAspiLibError", real.GetAspiLibError))
        return false;
    g_real = real;
    g_sectorsPerSecond = speed * kSectorsPerSecondAt1x;
    g_pacedNs = 0;
    modAKRip32::InstallTable({numAdapters, cdList, cdHandle, modify, readToc, pacedRead, closeHandle, lastError});
    return true;
}

double PacedSeconds() { return double(g_pacedNs) / 1e9; }

} // namespace simdrive
