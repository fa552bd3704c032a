#pragma once
// A sound system without sound: each output pulls its source only when the
// test says time passes (Advance), counts the frames as heard and keeps
// their bytes. Everything runs on the test's thread, so a minute of playback
// takes milliseconds and nothing races.

#include "media/soundoutput.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <memory>
#include <vector>

namespace testfiles {

class FakeSound : public media::SoundSystem {
public:
    class Output : public media::SoundOutput {
    public:
        explicit Output(FakeSound &owner) : m_owner(owner) { m_owner.m_outputs.push_back(this); }
        ~Output() override { m_owner.m_outputs.removeOne(this); }

        bool Start(const media::PcmFormat &format, Source source) override
        {
            Stop();
            if (m_owner.outputCount == 0)
                return false;
            m_format = format;
            m_source = std::move(source);
            m_heard = std::make_shared<QByteArray>();
            m_played = 0;
            m_playing = true;
            ++m_owner.starts;
            return true;
        }
        void Stop() override
        {
            m_playing = false;
            m_source = nullptr;
        }
        bool Playing() const override { return m_playing; }
        int64_t PlayedFrames() const override { return m_played; }

        // Hears up to frames frames of the source; its end ends the play.
        void Advance(int64_t frames)
        {
            std::vector<char> buffer(size_t(4096 * m_format.BytesPerFrame()));
            while (m_playing && frames > 0) {
                const qint64 want = std::min<qint64>(frames, 4096) * m_format.BytesPerFrame();
                const qint64 got = m_source(buffer.data(), want);
                if (got <= 0) {
                    Stop();
                    break;
                }
                m_heard->append(buffer.data(), got);
                m_played += got / m_format.BytesPerFrame();
                frames -= got / m_format.BytesPerFrame();
            }
        }
        // What this play has heard so far; kept after the output is gone.
        std::shared_ptr<const QByteArray> Heard() const { return m_heard; }
        const media::PcmFormat &Format() const { return m_format; }

    private:
        FakeSound &m_owner;
        media::PcmFormat m_format;
        Source m_source;
        std::shared_ptr<QByteArray> m_heard = std::make_shared<QByteArray>();
        int64_t m_played = 0;
        bool m_playing = false;
    };

    int outputCount = 1; // 0: a machine without sound
    int starts = 0;      // successful Starts, over all outputs

    int OutputCount() const override { return outputCount; }
    std::unique_ptr<media::SoundOutput> NewOutput() override { return std::make_unique<Output>(*this); }

    // ms milliseconds pass on every output that plays.
    void Advance(int ms)
    {
        for (Output *o : QList<Output *>(m_outputs))
            o->Advance(int64_t(ms) * o->Format().sampleRate / 1000);
    }
    // The outputs that exist, oldest first.
    const QList<Output *> &Outputs() const { return m_outputs; }
    // The one output that plays, or null.
    Output *Playing() const
    {
        Output *found = nullptr;
        for (Output *o : m_outputs) {
            if (o->Playing()) {
                if (found)
                    return nullptr;
                found = o;
            }
        }
        return found;
    }

private:
    QList<Output *> m_outputs;
};

} // namespace testfiles
