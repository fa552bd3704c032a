#pragma once
// What playback asks of the media engine: the command strings of the
// interpreter, the wave player's two calls, and which CD drive the
// "cdaudio" device plays. MediaEngine is the real one: an interpreter and a
// wave player over one sound system.
//
// Threads: one thread (the user-interface thread) makes, calls and destroys
// an engine.

#include "media/mci.h"
#include "media/waveplayer.h"

#include <QByteArrayView>

#include <cstdint>

namespace media {

class MediaCommands {
public:
    virtual ~MediaCommands() = default;
    // The interpreter's result code; reply as MciInterpreter::Send gives it.
    virtual uint32_t mciSendString(QByteArrayView command, char *reply, int replySize) = 0;
    virtual bool PlaySound(const char *soundName, uint32_t flags) = 0;
    virtual uint32_t waveOutGetNumDevs() = 0;
    // The drive "open cdaudio" opens from now on.
    virtual void SetCdAudioDrive(int driveIndex) = 0;
};

class MediaEngine : public MediaCommands {
public:
    // sound is the caller's and outlives the engine.
    MediaEngine(SoundSystem &sound, CdAudioDriveOpener opener) : m_mci(sound, std::move(opener)), m_wave(sound) {}

    uint32_t mciSendString(QByteArrayView command, char *reply, int replySize) override
    {
        return m_mci.Send(command, reply, replySize);
    }
    bool PlaySound(const char *soundName, uint32_t flags) override { return m_wave.PlaySound(soundName, flags); }
    uint32_t waveOutGetNumDevs() override { return m_wave.waveOutGetNumDevs(); }
    void SetCdAudioDrive(int driveIndex) override { m_mci.SetCdAudioDrive(driveIndex); }

    // Stops every sound and closes every device.
    void CloseAll()
    {
        m_mci.CloseAll();
        m_wave.PlaySound(nullptr, 0);
    }

private:
    MciInterpreter m_mci;
    WavePlayer m_wave;
};

} // namespace media
