#pragma once
// A simulated CD drive for the benchmarks: a CD reader table that reads
// through the real library but lets every ReadCDAudioLBA take as long as a
// drive spinning at a given speed would (1x = 75 sectors a second), so the
// overlap of reading and encoding can be shown without hardware.

#include "bindings/modakrip32.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace simdrive {

// Installs the paced table over the library file that modAKRip32 has bound
// (the same loaded image, so open handles stay valid); speed 0 reads
// unpaced. False when the file or one of its functions is not there.
bool Install(const QString &libraryFile, double speed);
// Seconds the reads have been made to take since the last Install.
double PacedSeconds();

// Installs a table over the library file that only watches the reads (the
// drive, an emulated one, sets their pace): from the start of the first
// read to the end of the last, the time no read was under way.
bool Watch(const QString &libraryFile);
struct Gap {
    double at = 0;      // seconds after the first read's start
    double seconds = 0;
    uint32_t sector = 0; // the first sector of the read that ended it
    char thread[16] = {}; // the thread that made that read
    char calls[64] = {};  // the library's other calls since the read before it started
};
struct DriveTimes {
    double span = 0;    // first read's start to last read's end
    double idle = 0;    // of span, no read under way
    double longest = 0; // the longest of those gaps
    long gaps = 0;      // gaps over 1 ms
    std::vector<Gap> log; // those gaps, in order
};
// Since the last Watch.
DriveTimes Watched();

} // namespace simdrive
