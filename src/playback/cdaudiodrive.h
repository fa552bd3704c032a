#pragma once
// The CD audio device's drives: the drives of the CD reader library, each
// on a handle of its own, reached through the program's binding
// (modAKRip32's table).

#include "media/mci.h"

namespace playback {

// Opens drive driveIndex (as DriveList numbers them); null when there is no
// such drive or the library refuses a handle.
std::unique_ptr<media::CdAudioDrive> OpenCdDrive(int driveIndex);

} // namespace playback
