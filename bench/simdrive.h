#pragma once
// A simulated CD drive for the benchmarks: a CD reader table that reads
// through the real library but lets every ReadCDAudioLBA take as long as a
// drive spinning at a given speed would (1x = 75 sectors a second), so the
// overlap of reading and encoding can be shown without hardware.

#include "engine/modakrip32.h"

namespace simdrive {

// Installs the paced table over real (the bound library's table, kept by
// value). speed 0 reads unpaced.
void Install(const modAKRip32::CdLibrary &real, double speed);
// Seconds the reads have been made to take since the last Install.
double PacedSeconds();

} // namespace simdrive
