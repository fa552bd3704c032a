#pragma once
// The wave player: one sound at a time, a WAV file read with libsndfile and
// played through a sound output of its own. Call from one thread (the
// user-interface thread); playing runs on the output's thread.

#include <cstdint>

namespace platform {

enum : uint32_t {
    SND_SYNC = 0x0,
    SND_ASYNC = 0x1, // return at once
    SND_LOOP = 0x8,  // over and over until stopped (with SND_ASYNC)
};

// Stops the sound that plays, then plays the WAV file soundName (its path as
// bytes). A null soundName only stops. Without SND_ASYNC it returns when
// the sound has ended. False when nothing plays: no such file, not a WAV
// that libsndfile reads, or no audio output.
bool PlaySound(const char *soundName, uint32_t flags);

// The number of wave output devices: the audio outputs Qt sees.
uint32_t waveOutGetNumDevs();

} // namespace platform
