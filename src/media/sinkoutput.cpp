#include "media/sinkoutput.h"

#include "platform/threadname.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QEventLoop>
#include <QMediaDevices>
#include <QTimer>

#include <atomic>
#include <thread>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace media {

namespace {
// The sink's buffer: short, so that positions are close to what is heard
// and a stop is heard at once.
constexpr int kBufferMs = 200;
constexpr int kPumpMs = 10;

} // namespace

class SoundPump;

// One stream: a plain thread with a Qt event loop, on which the pump owns
// the sink.
class SinkOutput : public SoundOutput {
public:
    SinkOutput();
    ~SinkOutput() override;
    SinkOutput(const SinkOutput &) = delete;
    SinkOutput &operator=(const SinkOutput &) = delete;

    bool Start(const PcmFormat &format, Source source) override;
    void Stop() override;
    bool Playing() const override { return m_playing.load(); }
    int64_t PlayedFrames() const override { return m_playedFrames.load(); }

private:
    friend class SoundPump;
    std::atomic<bool> m_playing{false};
    std::atomic<int64_t> m_playedFrames{0};
    std::thread m_thread;
    QEventLoop *m_loop = nullptr; // m_thread's
    SoundPump *m_pump = nullptr;  // lives on m_thread
};

// Lives on the output's thread and owns the sink there.
class SoundPump : public QObject {
    Q_OBJECT
public:
    explicit SoundPump(SinkOutput &owner) : m_owner(owner)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kPumpMs);
        connect(&m_timer, &QTimer::timeout, this, &SoundPump::feed);
    }

    // Runs work on the pump's thread and waits for it; the owner's thread
    // only. The work passes under a mutex of ours, not in a queued functor,
    // so that ThreadSanitizer sees the hand-over both ways (Qt's own
    // locking is invisible to it).
    void run(std::function<void()> work)
    {
        std::unique_lock lock(m_runLock);
        m_work = std::move(work);
        m_workDone = false;
        QMetaObject::invokeMethod(this, "runWork", Qt::QueuedConnection);
        m_runDone.wait(lock, [this] { return m_workDone; });
    }

    bool start(const QAudioDevice &device, const QAudioFormat &format, SoundOutput::Source source)
    {
        stop();
        auto sink = std::make_unique<QAudioSink>(device, format);
        sink->setBufferSize(format.bytesForDuration(kBufferMs * 1000));
        QIODevice *io = sink->start();
        if (!io || sink->error() != QAudio::NoError)
            return false;
        m_sink = std::move(sink);
        m_io = io;
        m_format = format;
        m_source = std::move(source);
        m_sourceEnded = false;
        m_framesWritten = 0;
        m_buffer.resize(size_t(format.bytesForDuration(kBufferMs * 1000)));
        m_owner.m_playedFrames = 0;
        m_owner.m_playing = true;
        feed();
        m_timer.start();
        return true;
    }

    void stop()
    {
        m_timer.stop();
        if (m_sink) {
            m_sink->stop();
            m_sink.reset();
        }
        m_io = nullptr;
        m_source = nullptr;
        m_owner.m_playing = false;
    }

private:
    Q_INVOKABLE void runWork()
    {
        const std::lock_guard lock(m_runLock);
        if (m_work)
            m_work();
        m_work = nullptr;
        m_workDone = true;
        m_runDone.notify_one(); // under the lock: the owner cannot leave before it
    }

    void feed()
    {
        if (!m_sink)
            return;
        if (m_sink->state() == QAudio::StoppedState) { // the server went away
            stop();
            return;
        }
        const int frameBytes = m_format.bytesPerFrame();
        qint64 free = std::min<qint64>(m_sink->bytesFree(), qint64(m_buffer.size()));
        free -= free % frameBytes;
        while (free > 0) {
            qint64 n = 0;
            if (!m_sourceEnded) {
                n = m_source(m_buffer.data(), free);
                n -= n % frameBytes;
                if (n <= 0) {
                    m_sourceEnded = true;
                    m_source = nullptr;
                    n = 0;
                } else {
                    m_framesWritten += n / frameBytes;
                }
            }
            if (m_sourceEnded) {
                // Silence behind the end pushes the last samples through
                // the server's buffer (a short sound would never start).
                std::fill_n(m_buffer.data(), free, '\0');
                n = free;
            }
            const qint64 written = m_io->write(m_buffer.data(), n);
            if (written < n)
                break;
            free -= n;
            if (m_sourceEnded)
                break;
        }
        const int64_t heard = std::min<int64_t>(m_format.framesForDuration(m_sink->processedUSecs()), m_framesWritten);
        m_owner.m_playedFrames = heard;
        if (m_sourceEnded && heard >= m_framesWritten)
            stop();
    }

    SinkOutput &m_owner;
    std::mutex m_runLock;
    std::condition_variable m_runDone;
    std::function<void()> m_work;
    bool m_workDone = false;
    QTimer m_timer;
    std::unique_ptr<QAudioSink> m_sink;
    QIODevice *m_io = nullptr;
    QAudioFormat m_format;
    SoundOutput::Source m_source;
    bool m_sourceEnded = false;
    int64_t m_framesWritten = 0;
    std::vector<char> m_buffer;
};

// A plain thread with a Qt event loop: its start and its join are then
// visible to ThreadSanitizer, which sees nothing of QThread's.
SinkOutput::SinkOutput()
{
    std::mutex m;
    std::condition_variable cv;
    m_thread = std::thread([this, &m, &cv] {
        QEventLoop loop;
        SoundPump pump(*this);
        {
            const std::lock_guard lock(m);
            m_loop = &loop;
            m_pump = &pump;
            cv.notify_one(); // under the lock: m and cv live until it is released
        }
        loop.exec();
        pump.stop();
    });
    platform::NameThread(m_thread, "qorv-sound");
    std::unique_lock lock(m);
    cv.wait(lock, [this] { return m_pump != nullptr; });
}

SinkOutput::~SinkOutput()
{
    Stop();
    QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
    m_thread.join();
}

bool SinkOutput::Start(const PcmFormat &pcm, Source source)
{
    // The device is looked up here: Qt's audio engine then belongs to the
    // caller's thread, and without a server the list is empty at once.
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        Stop();
        return false;
    }
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Int16);
    format.setSampleRate(pcm.sampleRate);
    format.setChannelCount(pcm.channels);
    bool ok = false;
    m_pump->run([&] { ok = m_pump->start(device, format, std::move(source)); });
    return ok;
}

void SinkOutput::Stop()
{
    m_pump->run([this] { m_pump->stop(); });
}

namespace {

class SinkSoundSystem : public SoundSystem {
public:
    int OutputCount() const override { return int(QMediaDevices::audioOutputs().size()); }
    std::unique_ptr<SoundOutput> NewOutput() override { return std::make_unique<SinkOutput>(); }
};

} // namespace

std::unique_ptr<SoundSystem> NewSinkSoundSystem() { return std::make_unique<SinkSoundSystem>(); }

} // namespace media

#include "sinkoutput.moc"
