#pragma once
// The layout of the library package QORVLL.ppd: a header the program never
// reads, then each library at a fixed offset, padded with zeros to its
// region's length. Shared by the program and the tool that writes the package.

#include <cstdint>

namespace QORV_B {

struct PackageRegion {
    const char *file; // the library's file name in the library folder
    int64_t offset;
    int64_t length;
};

inline constexpr int64_t kPackageHeaderBytes = 766;
// The order of the regions in the package is the order of extraction.
inline constexpr PackageRegion kPackageRegions[] = {
    {"lame_enc.so", 766, 188416},
    {"akrip32.so", 189182, 69632},
};
inline constexpr int64_t kPackageBytes = 258814;

static_assert(kPackageRegions[0].offset == kPackageHeaderBytes);
static_assert(kPackageRegions[1].offset == kPackageRegions[0].offset + kPackageRegions[0].length);
static_assert(kPackageBytes == kPackageRegions[1].offset + kPackageRegions[1].length);

} // namespace QORV_B
