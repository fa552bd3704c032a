#pragma once
// Records what the PulseAudio null sink plays, from its monitor, with parec:
// 16-bit little-endian stereo at 44.1 kHz, as raw bytes.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>

#include <cstring>

namespace testfiles {

class Monitor {
public:
    ~Monitor() { stop(); }

    // True once the first bytes (the sink's silence) have come in.
    bool start()
    {
        QObject::connect(&m_parec, &QProcess::readyReadStandardOutput, &m_parec,
                         [this] { m_bytes += m_parec.readAllStandardOutput(); });
        m_parec.start(QStringLiteral("parec"), {"-d", "nullsink.monitor", "--format=s16le", "--rate=44100",
                                                "--channels=2", "--raw", "--latency-msec=10"});
        return m_parec.waitForStarted(5000) && waitForBytes(1, 5000);
    }

    // Spins the event loop until at least n bytes are in, or the time is up.
    bool waitForBytes(qsizetype n, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (m_bytes.size() < n && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            m_parec.waitForReadyRead(5);
        }
        return m_bytes.size() >= n;
    }

    // Records until done(bytes) holds, or the time is up: for what a busy
    // machine may delay or starve for a moment, but a fault never brings.
    template <typename Done>
    bool recordUntil(Done done, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!done(m_bytes)) {
            if (deadline.hasExpired())
                return false;
            waitForBytes(m_bytes.size() + 4410 * 4, 1000); // 100 ms more
        }
        return true;
    }

    // Records on for ms more milliseconds of sound.
    bool recordFor(int ms) { return waitForBytes(m_bytes.size() + qsizetype(ms) * 44100 / 1000 * 4, ms + 5000); }

    void stop()
    {
        if (m_parec.state() != QProcess::NotRunning) {
            m_parec.kill();
            m_parec.waitForFinished(5000);
        }
    }

    const QByteArray &bytes() const { return m_bytes; }
    qsizetype size() const { return m_bytes.size(); }

private:
    QProcess m_parec;
    QByteArray m_bytes;
};

// Bytes of ms milliseconds of 44.1 kHz 16-bit stereo.
constexpr qsizetype BytesOfMs(int ms) { return qsizetype(ms) * 44100 / 1000 * 4; }

// The offset of the last frame that is not silent, -1 for none.
inline qsizetype LastSound(const QByteArray &pcm, qsizetype from = 0)
{
    for (qsizetype i = (pcm.size() / 4) * 4 - 4; i >= from; i -= 4) {
        uint32_t frame;
        std::memcpy(&frame, pcm.constData() + i, 4);
        if (frame)
            return i;
    }
    return -1;
}

// The first offset at which the recording holds pcm whole, -1 for none.
inline qsizetype FindWhole(const QByteArray &recording, const QByteArray &pcm, qsizetype from = 0)
{
    const qsizetype keyAt = qMin<qsizetype>(pcm.size() / 2, 4 * 4410) & ~qsizetype(3);
    const QByteArray key = pcm.mid(keyAt, 2352);
    for (qsizetype at = recording.indexOf(key, from + keyAt); at >= 0; at = recording.indexOf(key, at + 4)) {
        if (at >= keyAt && recording.mid(at - keyAt, pcm.size()) == pcm)
            return at - keyAt;
    }
    return -1;
}

} // namespace testfiles
