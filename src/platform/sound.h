#pragma once
// One stream of 16-bit PCM to the default audio output (QAudioSink), with a
// thread of its own that pulls the samples from a source and feeds the sink.
// Each player owns one, so that several sounds may play together.
//
// Threads: construct, Start, Stop and destroy on one thread (the caller's,
// normally the user-interface thread). The source runs on the output's
// thread, from Start until the stream ends or Stop returns; whatever it
// reads is the caller's to keep alive until then. Playing and PlayedFrames
// may be read from any thread.

#include <QAudioFormat>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class QEventLoop;

namespace platform {

class SoundPump;

class SoundOutput {
public:
    // Fills out with up to maxBytes bytes of whole sample frames; returns the
    // count, 0 at the end of the sound (or on a failure).
    using Source = std::function<qint64(char *out, qint64 maxBytes)>;

    SoundOutput();
    ~SoundOutput();
    SoundOutput(const SoundOutput &) = delete;
    SoundOutput &operator=(const SoundOutput &) = delete;

    // Stops what plays, then plays source in format (Int16 samples). False,
    // at once, when there is no audio output or the sink cannot be opened.
    bool Start(const QAudioFormat &format, Source source);
    // Silences the output at once and drops the source. Harmless when idle.
    void Stop();
    // True from a successful Start until every sample of the source has been
    // heard, or until Stop.
    bool Playing() const { return m_playing.load(); }
    // Sample frames heard since the last Start (the sink's played position).
    int64_t PlayedFrames() const { return m_playedFrames.load(); }

private:
    friend class SoundPump;
    std::atomic<bool> m_playing{false};
    std::atomic<int64_t> m_playedFrames{0};
    std::thread m_thread;
    QEventLoop *m_loop = nullptr; // m_thread's
    SoundPump *m_pump = nullptr;  // lives on m_thread
};

// Number of audio outputs Qt sees (0 without a sound server).
int AudioOutputCount();

} // namespace platform
