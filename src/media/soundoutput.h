#pragma once
// Where the players' samples go: one stream of 16-bit PCM per player, made
// by a sound system that is handed to the media engine. The program's is
// the desktop's sound server (pulseoutput.h); tests hand in one that counts
// frames, so that track, position and end arithmetic runs without sound.
//
// Threads: an output is made, started, stopped and destroyed on one thread
// (the engine's, the user-interface thread). Its source runs on whatever
// thread the output pulls from (its own, for the sound server), from Start
// until the source ends or Stop returns; what the source reads is the
// caller's to keep alive until then. Playing and PlayedFrames may be read
// from any thread.

#include <QThread>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <memory>

namespace media {

// Signed 16-bit samples, interleaved.
struct PcmFormat {
    int sampleRate = 44100;
    int channels = 2;
    int BytesPerFrame() const { return 2 * channels; }
};

class SoundOutput {
public:
    // Fills out with up to maxBytes bytes of whole sample frames; returns the
    // count, 0 at the end of the sound (or on a failure).
    using Source = std::function<qint64(char *out, qint64 maxBytes)>;

    virtual ~SoundOutput() = default;
    // Stops what plays, then plays source in format. False, at once, when
    // there is nowhere to play.
    virtual bool Start(const PcmFormat &format, Source source) = 0;
    // Silences the output at once and drops the source. Harmless when idle.
    virtual void Stop() = 0;
    // True from a successful Start until every sample of the source has been
    // heard, or until Stop.
    virtual bool Playing() const = 0;
    // Sample frames heard since the last Start.
    virtual int64_t PlayedFrames() const = 0;
    // Returns once Playing() is false: the rest of a play that waits for its end.
    void WaitEnded() const
    {
        while (Playing())
            QThread::msleep(5);
    }
};

class SoundSystem {
public:
    virtual ~SoundSystem() = default;
    // The number of outputs there are to play on (0: no sound at all).
    virtual int OutputCount() const = 0;
    virtual std::unique_ptr<SoundOutput> NewOutput() = 0;
};

} // namespace media
