// bench_cdread: reading a whole disc image through the CD reader library in
// blocks of 26 sectors (as the extraction loops do) against reading the
// same sectors with libcdio directly, side by side.
//
//   bench_cdread [IMAGE.cue]
//
// Without an image it writes a 74-minute one (333,000 sectors) with mkdisc
// into a temporary folder and removes it afterwards. Both readers run three
// times in turn from a warm page cache; the best time of each counts. Exit
// status 1 when the library takes more than 1.2 times as long or delivers
// other bytes.
#include "akrip32.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kBlock = 26;

uint64_t fold(uint64_t sum, const unsigned char *p, size_t n)
{
    for (size_t i = 0; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        sum = (sum ^ v) * 0x100000001B3ull;
    }
    return sum;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void quiet(cdio_log_level_t, const char *) {}

struct Library {
    decltype(&GetNumAdapters) numAdapters;
    decltype(&GetCDHandle) cdHandle;
    decltype(&ModifyCDParms) modifyParms;
    decltype(&ReadTOC) readToc;
    decltype(&ReadCDAudioLBA) readAudio;
    decltype(&CloseCDHandle) closeHandle;
};

template <typename F> bool resolve(void *so, const char *name, F &fn)
{
    fn = reinterpret_cast<F>(dlsym(so, name));
    return fn != nullptr;
}

// Reads sectors [0, leadOut) through the library; returns the checksum.
bool viaLibrary(const Library &lib, uint8_t handle, uint32_t leadOut, uint64_t &sum, double &time)
{
    std::vector<unsigned char> mem(CD_READ_HEADER_BYTES + kBlock * CD_SECTOR_BYTES);
    auto *buf = reinterpret_cast<CdReadBuffer *>(mem.data());
    sum = 0xCBF29CE484222325ull;
    auto start = std::chrono::steady_clock::now();
    for (uint32_t at = 0; at < leadOut; at += kBlock) {
        uint32_t n = std::min(kBlock, leadOut - at);
        std::memset(mem.data(), 0, CD_READ_HEADER_BYTES);
        buf->startSector = at;
        buf->sectorCount = n;
        buf->capacity = kBlock * CD_SECTOR_BYTES;
        if (lib.readAudio(handle, buf) != 1)
            return false;
        sum = fold(sum, buf->data, size_t(n) * CD_SECTOR_BYTES);
    }
    time = seconds(start);
    return true;
}

bool viaLibcdio(CdIo_t *cdio, uint32_t leadOut, uint64_t &sum, double &time)
{
    std::vector<unsigned char> data(kBlock * CD_SECTOR_BYTES);
    sum = 0xCBF29CE484222325ull;
    auto start = std::chrono::steady_clock::now();
    for (uint32_t at = 0; at < leadOut; at += kBlock) {
        uint32_t n = std::min(kBlock, leadOut - at);
        if (cdio_read_audio_sectors(cdio, data.data(), lsn_t(at), n) != DRIVER_OP_SUCCESS)
            return false;
        sum = fold(sum, data.data(), size_t(n) * CD_SECTOR_BYTES);
    }
    time = seconds(start);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::string cue;
    std::string tempDir;
    if (argc > 1) {
        cue = argv[1];
    } else {
        char pattern[] = "/tmp/bench_cdread-XXXXXX";
        if (!mkdtemp(pattern)) {
            std::perror("mkdtemp");
            return 2;
        }
        tempDir = pattern;
        cue = tempDir + "/disc74.cue";
        std::string command = std::string(QORV_MKDISC) + " " + tempDir + "/disc74 333000";
        std::printf("writing a 74-minute image with mkdisc...\n");
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "mkdisc failed\n");
            return 2;
        }
        std::printf("  %.2f s\n", seconds(start));
        sync(); // writeback of the new image would disturb the timings
    }
    auto cleanUp = [&] {
        if (!tempDir.empty()) {
            unlink((tempDir + "/disc74.cue").c_str());
            unlink((tempDir + "/disc74.bin").c_str());
            rmdir(tempDir.c_str());
        }
    };

    setenv("QORV_DISC_IMAGES", cue.c_str(), 1);
    std::string soPath = std::string(QORV_LIB_DIR) + "/akrip32.so";
    void *so = dlopen(soPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    Library lib{};
    if (!so || !resolve(so, "GetNumAdapters", lib.numAdapters) || !resolve(so, "GetCDHandle", lib.cdHandle) ||
        !resolve(so, "ModifyCDParms", lib.modifyParms) || !resolve(so, "ReadTOC", lib.readToc) ||
        !resolve(so, "ReadCDAudioLBA", lib.readAudio) || !resolve(so, "CloseCDHandle", lib.closeHandle)) {
        std::fprintf(stderr, "cannot load %s\n", soPath.c_str());
        cleanUp();
        return 2;
    }
    uint32_t drives = lib.numAdapters();
    CdHandleRequest req{};
    req.size = CD_HANDLE_REQUEST_SIZE;
    req.version = CD_HANDLE_REQUEST_VERSION;
    req.hostAdapter = uint8_t(drives - 1); // the image comes after the machine's drives
    uint8_t handle = drives ? lib.cdHandle(&req) : 0;
    CdToc toc{};
    uint32_t n = 0;
    if (handle) {
        lib.modifyParms(handle, CDP_MSF, 0);
        if (lib.readToc(handle, &toc) == 1)
            n = toc.header[3];
    }
    if (n == 0) {
        std::fprintf(stderr, "the library cannot read %s\n", cue.c_str());
        cleanUp();
        return 2;
    }
    const CdTocEntry &lo = toc.entry[n];
    uint32_t leadOut = uint32_t(lo.address[0]) << 24 | uint32_t(lo.address[1]) << 16 | uint32_t(lo.address[2]) << 8 | lo.address[3];

    cdio_log_set_handler(quiet);
    CdIo_t *cdio = cdio_open_cue(cue.c_str());
    if (!cdio) {
        std::fprintf(stderr, "libcdio cannot open %s\n", cue.c_str());
        cleanUp();
        return 2;
    }

    double bestLib = 1e9, bestCdio = 1e9;
    uint64_t sumLib = 0, sumCdio = 0;
    bool ok = true;
    for (int round = 0; round < 4 && ok; ++round) {
        double tLib = 0, tCdio = 0;
        ok = viaLibrary(lib, handle, leadOut, sumLib, tLib) && viaLibcdio(cdio, leadOut, sumCdio, tCdio);
        if (round == 0)
            continue; // warms the page cache
        bestLib = std::min(bestLib, tLib);
        bestCdio = std::min(bestCdio, tCdio);
    }
    cdio_destroy(cdio);
    lib.closeHandle(handle);
    cleanUp();
    if (!ok) {
        std::fprintf(stderr, "a read failed\n");
        return 2;
    }

    double mb = double(leadOut) * double(CD_SECTOR_BYTES) / 1e6;
    double ratio = bestLib / bestCdio;
    std::printf("%u sectors (%.0f MB), blocks of %u sectors, best of 3\n", leadOut, mb, kBlock);
    std::printf("  ReadCDAudioLBA           %.3f s  (%.0f MB/s)\n", bestLib, mb / bestLib);
    std::printf("  cdio_read_audio_sectors  %.3f s  (%.0f MB/s)\n", bestCdio, mb / bestCdio);
    std::printf("  ratio %.3f (limit 1.2)  bytes %s\n", ratio, sumLib == sumCdio ? "identical" : "DIFFER");
    return (ratio <= 1.2 && sumLib == sumCdio) ? 0 : 1;
}
