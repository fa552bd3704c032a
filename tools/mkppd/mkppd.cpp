// mkppd: writes the library package QORVLL.ppd from the two built libraries.
//   mkppd OUTPUT LAME_ENC_SO AKRIP32_SO
// A library larger than its region fails the tool (and so the build) with a
// message naming the library and both sizes; nothing is written then.

#include "shell/packagelayout.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool readWhole(const char *path, std::vector<char> &bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

int main(int argc, char **argv)
{
    using QORV_B::kPackageRegions;
    if (argc != 4) {
        std::fprintf(stderr, "usage: mkppd OUTPUT LAME_ENC_SO AKRIP32_SO\n");
        return 2;
    }
    std::vector<char> package(QORV_B::kPackageBytes, '\0');
    // A few lines for whoever opens the file; the program reads none of them.
    std::string header = "QORV library package\n";
    for (const QORV_B::PackageRegion &r : kPackageRegions)
        header += std::string(r.file) + " at byte " + std::to_string(r.offset) + ", "
            + std::to_string(r.length) + " bytes, padded with zeros\n";
    std::memcpy(package.data(), header.data(),
                std::min(header.size(), static_cast<size_t>(QORV_B::kPackageHeaderBytes)));

    for (int k = 0; k < 2; ++k) {
        const char *path = argv[2 + k];
        const QORV_B::PackageRegion &region = kPackageRegions[k];
        std::vector<char> lib;
        if (!readWhole(path, lib)) {
            std::fprintf(stderr, "mkppd: cannot read %s: %s\n", path, std::strerror(errno));
            return 1;
        }
        if (static_cast<int64_t>(lib.size()) > region.length) {
            std::fprintf(stderr,
                         "mkppd: %s is %zu bytes, larger than its region of %lld bytes in the package\n",
                         region.file, lib.size(), static_cast<long long>(region.length));
            return 1;
        }
        std::memcpy(package.data() + region.offset, lib.data(), lib.size());
    }

    // Written beside the output and renamed, so a failed run leaves no half package.
    const std::string tmp = std::string(argv[1]) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(package.data(), static_cast<std::streamsize>(package.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "mkppd: cannot write %s\n", tmp.c_str());
            std::remove(tmp.c_str());
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "mkppd: cannot write %s: %s\n", argv[1], std::strerror(errno));
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
