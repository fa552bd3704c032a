#pragma once
// The wave player: one sound at a time, a WAV (or FLAC) file read with
// libsndfile and played through a sound output of the sound system it is
// given. Made,
// called and destroyed on one thread (the user-interface thread); playing
// runs on the output's thread.

#include <cstdint>
#include <memory>

namespace media {

class SoundSystem;

enum : uint32_t {
    SND_SYNC = 0x0,
    SND_ASYNC = 0x1, // return at once
    SND_LOOP = 0x8,  // over and over until stopped (with SND_ASYNC)
};

class WavePlayer {
public:
    // sound is the caller's and outlives the player.
    explicit WavePlayer(SoundSystem &sound);
    ~WavePlayer();
    WavePlayer(const WavePlayer &) = delete;
    WavePlayer &operator=(const WavePlayer &) = delete;

    // Stops the sound that plays, then plays the WAV or FLAC file soundName
    // (its path as bytes). A null soundName only stops. Without SND_ASYNC it
    // returns when the sound has ended. False when nothing plays: no such
    // file, not a WAV or FLAC that libsndfile reads, or no audio output.
    bool PlaySound(const char *soundName, uint32_t flags);

    // The number of wave output devices: the sound system's outputs.
    uint32_t waveOutGetNumDevs() const;

private:
    struct Sound;
    SoundSystem &m_sound;
    std::unique_ptr<Sound> m_current;
};

} // namespace media
