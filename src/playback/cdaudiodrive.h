#pragma once
// The CD audio device's drive: drive 0 of the CD reader library, on a handle
// of its own, reached through the program's binding (modAKRip32's table).

#include "platform/mci.h"

namespace playback {

// Opens drive 0 (the first drive of the machine, else the first disc image);
// null when there is none or the library refuses a handle.
std::unique_ptr<platform::CdAudioDrive> OpenDefaultCdDrive();

} // namespace playback
