#include "media/pulseoutput.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <atomic>
#include <csignal>

#include <pthread.h>

namespace media {

namespace {

constexpr char kClientName[] = "QORV";
// The stream's buffer: short, so that positions are close to what is heard
// and a stop is heard at once.
constexpr pa_usec_t kBufferUs = 200 * 1000;
// How often the position heard is brought up to date while a sound plays.
constexpr pa_usec_t kPositionUs = 10 * 1000;
// A server that answers at all answers within this; one that does not is
// as good as none, and the user-interface thread waits no longer.
constexpr pa_usec_t kAnswerUs = 2 * 1000 * 1000;

// libpulse starts its loop's thread with every signal blocked. A processor
// fault in a source (inside the CD library's read) must reach the program's
// fault handler there, or the kernel ends the process at once.
void letFaultsThrough()
{
    thread_local bool done = false;
    if (done)
        return;
    done = true;
    sigset_t faults;
    sigemptyset(&faults);
    for (const int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP})
        sigaddset(&faults, s);
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
}

bool contextSettled(pa_context *c)
{
    const pa_context_state_t s = pa_context_get_state(c);
    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
}

} // namespace

// One stream, on a threaded main loop of its own. Everything of libpulse's
// and the play's state below is touched under the loop's lock only: by the
// owner's thread in Start and Stop, by the loop's thread in the callbacks
// (which libpulse calls with the lock held). The loop, its context and
// its thread live from the first Start until the connection fails (then
// the next Start makes new ones) or the output is destroyed.
class PulseOutput : public SoundOutput {
public:
    PulseOutput() = default;
    ~PulseOutput() override { disconnect(); }
    PulseOutput(const PulseOutput &) = delete;
    PulseOutput &operator=(const PulseOutput &) = delete;

    bool Start(const PcmFormat &format, Source source) override;
    void Stop() override;
    bool Playing() const override { return m_playing.load(); }
    int64_t PlayedFrames() const override { return m_playedFrames.load(); }

private:
    // The owner's thread, the lock not held.
    bool connect();
    void disconnect();
    // The lock held.
    template <typename Done>
    bool waitFor(Done done);
    void dropStream();
    void endOfSource();

    static void onContextState(pa_context *, void *self);
    static void onStreamState(pa_stream *, void *self);
    static void onWrite(pa_stream *, size_t bytes, void *self);
    static void onDrained(pa_stream *, int success, void *self);
    static void onTick(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self);
    static void onDeadline(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self);

    std::atomic<bool> m_playing{false};
    std::atomic<int64_t> m_playedFrames{0};

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    pa_operation *m_drain = nullptr;
    pa_time_event *m_tick = nullptr;
    bool m_timedOut = false;
    bool m_drained = false;
    PcmFormat m_format;
    Source m_source;
    int64_t m_framesWritten = 0;
};

bool PulseOutput::connect()
{
    if (m_loop) {
        pa_threaded_mainloop_lock(m_loop);
        const bool ready = pa_context_get_state(m_context) == PA_CONTEXT_READY;
        pa_threaded_mainloop_unlock(m_loop);
        if (ready)
            return true;
        disconnect(); // the server went away: start again, it may be back
    }
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return false;
    // Given to the thread as it starts, before it runs anything.
    pa_threaded_mainloop_set_name(m_loop, "qorv-sound");
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), kClientName);
    if (!m_context || pa_threaded_mainloop_start(m_loop) < 0) {
        disconnect();
        return false;
    }
    pa_threaded_mainloop_lock(m_loop);
    pa_context_set_state_callback(m_context, &PulseOutput::onContextState, this);
    bool ready = pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    ready = ready && waitFor([this] { return contextSettled(m_context); })
            && pa_context_get_state(m_context) == PA_CONTEXT_READY;
    pa_threaded_mainloop_unlock(m_loop);
    if (!ready)
        disconnect();
    return ready;
}

void PulseOutput::disconnect()
{
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    dropStream();
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    pa_threaded_mainloop_unlock(m_loop);
    pa_threaded_mainloop_stop(m_loop); // joins its thread
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
}

template <typename Done>
bool PulseOutput::waitFor(Done done)
{
    m_timedOut = false;
    pa_time_event *deadline =
        pa_context_rttime_new(m_context, pa_rtclock_now() + kAnswerUs, &PulseOutput::onDeadline, this);
    while (!done() && !m_timedOut)
        pa_threaded_mainloop_wait(m_loop);
    if (deadline)
        pa_threaded_mainloop_get_api(m_loop)->time_free(deadline);
    return done();
}

bool PulseOutput::Start(const PcmFormat &format, Source source)
{
    Stop();
    pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, uint32_t(format.sampleRate), uint8_t(format.channels)};
    if (format.channels < 1 || format.channels > int(PA_CHANNELS_MAX) || !pa_sample_spec_valid(&sampleFormat) || !connect())
        return false;
    pa_channel_map map;
    pa_channel_map_init_extend(&map, sampleFormat.channels, PA_CHANNEL_MAP_DEFAULT);

    pa_threaded_mainloop_lock(m_loop);
    m_stream = pa_stream_new(m_context, kClientName, &sampleFormat, &map);
    bool ok = m_stream != nullptr;
    if (ok) {
        m_format = format;
        m_source = std::move(source);
        m_framesWritten = 0;
        m_drained = false;
        m_playedFrames = 0;
        m_playing = true;
        pa_stream_set_state_callback(m_stream, &PulseOutput::onStreamState, this);
        pa_stream_set_write_callback(m_stream, &PulseOutput::onWrite, this);
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(pa_usec_to_bytes(kBufferUs, &sampleFormat));
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(-1);
        const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE
                                             | PA_STREAM_ADJUST_LATENCY);
        ok = pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr) >= 0
             && waitFor([this] { return !m_stream || pa_stream_get_state(m_stream) != PA_STREAM_CREATING; })
             && m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY;
    }
    if (ok)
        m_tick = pa_context_rttime_new(m_context, pa_rtclock_now() + kPositionUs, &PulseOutput::onTick, this);
    else
        dropStream();
    pa_threaded_mainloop_unlock(m_loop);
    return ok;
}

void PulseOutput::Stop()
{
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    dropStream();
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseOutput::dropStream()
{
    if (m_tick) {
        pa_threaded_mainloop_get_api(m_loop)->time_free(m_tick);
        m_tick = nullptr;
    }
    if (m_drain) {
        pa_operation_cancel(m_drain);
        pa_operation_unref(m_drain);
        m_drain = nullptr;
    }
    if (m_stream) {
        // Gone from the server at once: what it holds is never heard.
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    m_source = nullptr;
    m_drained = false;
    m_playing = false;
}

void PulseOutput::endOfSource()
{
    m_source = nullptr;
    // Plays what the server holds, also a sound shorter than its buffer.
    m_drain = pa_stream_drain(m_stream, &PulseOutput::onDrained, this);
    if (!m_drain)
        m_playing = false;
}

void PulseOutput::onContextState(pa_context *, void *self)
{
    auto *o = static_cast<PulseOutput *>(self);
    pa_threaded_mainloop_signal(o->m_loop, 0);
}

void PulseOutput::onStreamState(pa_stream *s, void *self)
{
    auto *o = static_cast<PulseOutput *>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
        // The server went away, or refused the stream: nothing more is heard.
        o->m_source = nullptr;
        o->m_playing = false;
    }
    pa_threaded_mainloop_signal(o->m_loop, 0);
}

void PulseOutput::onWrite(pa_stream *s, size_t bytes, void *self)
{
    auto *o = static_cast<PulseOutput *>(self);
    letFaultsThrough();
    const size_t frameBytes = size_t(o->m_format.BytesPerFrame());
    while (o->m_source && bytes >= frameBytes) {
        void *data = nullptr;
        size_t n = bytes;
        if (pa_stream_begin_write(s, &data, &n) < 0 || !data)
            return;
        n = std::min(n, bytes);
        n -= n % frameBytes;
        qint64 got = n > 0 ? o->m_source(static_cast<char *>(data), qint64(n)) : 0;
        got -= got % qint64(frameBytes);
        if (got <= 0) {
            pa_stream_cancel_write(s);
            if (n > 0)
                o->endOfSource();
            return;
        }
        if (pa_stream_write(s, data, size_t(got), nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        o->m_framesWritten += got / qint64(frameBytes);
        bytes -= size_t(got);
    }
}

void PulseOutput::onDrained(pa_stream *, int, void *self)
{
    auto *o = static_cast<PulseOutput *>(self);
    pa_operation_unref(o->m_drain);
    o->m_drain = nullptr;
    o->m_playedFrames = o->m_framesWritten;
    o->m_playing = false;
    o->m_drained = true; // the next tick leaves the server
}

void PulseOutput::onTick(pa_mainloop_api *, pa_time_event *e, const struct timeval *, void *self)
{
    auto *o = static_cast<PulseOutput *>(self);
    if (o->m_drained || !o->m_playing) {
        // Played out, or the server went away. Not in the drain's own
        // callback: libpulse is still inside the stream there.
        o->dropStream();
        return;
    }
    pa_usec_t heard = 0;
    if (pa_stream_get_time(o->m_stream, &heard) == 0) {
        const int64_t frames = int64_t(heard * pa_usec_t(o->m_format.sampleRate) / PA_USEC_PER_SEC);
        o->m_playedFrames = std::min(frames, o->m_framesWritten);
    }
    pa_context_rttime_restart(o->m_context, e, pa_rtclock_now() + kPositionUs);
}

void PulseOutput::onDeadline(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self)
{
    auto *o = static_cast<PulseOutput *>(self);
    o->m_timedOut = true;
    pa_threaded_mainloop_signal(o->m_loop, 0);
}

namespace {

// The server's sinks, counted on the caller's thread over a connection of
// its own (a plain main loop: no thread); 0 when no server answers.
int countSinks()
{
    pa_mainloop *loop = pa_mainloop_new();
    if (!loop)
        return 0;
    pa_context *c = pa_context_new(pa_mainloop_get_api(loop), kClientName);
    struct Count {
        int sinks = 0;
        bool listed = false;
        bool timedOut = false;
    } count;
    pa_time_event *deadline = nullptr;
    if (c) {
        deadline = pa_context_rttime_new(
            c, pa_rtclock_now() + kAnswerUs,
            [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *n) {
                static_cast<Count *>(n)->timedOut = true;
            },
            &count);
    }
    if (c && deadline && pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        while (!contextSettled(c) && !count.timedOut && pa_mainloop_iterate(loop, 1, nullptr) >= 0) {
        }
        pa_operation *op = nullptr;
        if (pa_context_get_state(c) == PA_CONTEXT_READY) {
            op = pa_context_get_sink_info_list(
                c,
                [](pa_context *, const pa_sink_info *, int eol, void *n) {
                    auto *k = static_cast<Count *>(n);
                    if (eol)
                        k->listed = true;
                    else
                        ++k->sinks;
                },
                &count);
        }
        while (op && !count.listed && !count.timedOut && pa_operation_get_state(op) == PA_OPERATION_RUNNING
               && pa_mainloop_iterate(loop, 1, nullptr) >= 0) {
        }
        if (op) {
            pa_operation_cancel(op);
            pa_operation_unref(op);
        }
    }
    if (deadline)
        pa_mainloop_get_api(loop)->time_free(deadline);
    if (c) {
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
    pa_mainloop_free(loop);
    return count.listed ? count.sinks : 0;
}

class PulseSoundSystem : public SoundSystem {
public:
    int OutputCount() const override { return countSinks(); }
    std::unique_ptr<SoundOutput> NewOutput() override { return std::make_unique<PulseOutput>(); }
};

} // namespace

std::unique_ptr<SoundSystem> NewPulseSoundSystem() { return std::make_unique<PulseSoundSystem>(); }

} // namespace media
