#include "platform/sound.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace platform {

namespace {
// The sink's buffer: short, so that positions are close to what is heard
// and a stop is heard at once.
constexpr int kBufferMs = 200;
constexpr int kPumpMs = 10;
} // namespace

// Lives on the output's thread and owns the sink there.
class SoundPump : public QObject {
public:
    explicit SoundPump(SoundOutput &owner) : m_owner(owner)
    {
        m_timer.setParent(this); // moves to the output's thread with the pump
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kPumpMs);
        connect(&m_timer, &QTimer::timeout, this, &SoundPump::feed);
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

    SoundOutput &m_owner;
    QTimer m_timer;
    std::unique_ptr<QAudioSink> m_sink;
    QIODevice *m_io = nullptr;
    QAudioFormat m_format;
    SoundOutput::Source m_source;
    bool m_sourceEnded = false;
    int64_t m_framesWritten = 0;
    std::vector<char> m_buffer;
};

SoundOutput::SoundOutput() : m_thread(std::make_unique<QThread>())
{
    m_thread->setObjectName(QStringLiteral("sound output"));
    m_pump = new SoundPump(*this);
    m_pump->moveToThread(m_thread.get());
    QObject::connect(m_thread.get(), &QThread::finished, m_pump, &QObject::deleteLater);
    m_thread->start();
}

SoundOutput::~SoundOutput()
{
    Stop();
    m_thread->quit();
    m_thread->wait();
}

bool SoundOutput::Start(const QAudioFormat &format, Source source)
{
    // The device is looked up here: Qt's audio engine then belongs to the
    // caller's thread, and without a server the list is empty at once.
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        Stop();
        return false;
    }
    bool ok = false;
    QMetaObject::invokeMethod(
        m_pump, [&] { ok = m_pump->start(device, format, std::move(source)); }, Qt::BlockingQueuedConnection);
    return ok;
}

void SoundOutput::Stop()
{
    QMetaObject::invokeMethod(m_pump, [this] { m_pump->stop(); }, Qt::BlockingQueuedConnection);
}

int AudioOutputCount() { return int(QMediaDevices::audioOutputs().size()); }

} // namespace platform
