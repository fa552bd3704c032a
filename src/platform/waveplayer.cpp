#include "platform/waveplayer.h"

#include "platform/pathnames.h"
#include "platform/sound.h"

#include <QCoreApplication>
#include <QThread>

#include <sndfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace platform {

namespace {

struct SndFileCloser {
    void operator()(SNDFILE *f) const { sf_close(f); }
};

// Members in this order: the output (and with it the thread reading the
// file) goes before the file is closed.
struct WaveSound {
    std::unique_ptr<SNDFILE, SndFileCloser> file;
    SF_INFO info{};
    SoundOutput output;
};

std::unique_ptr<WaveSound> &current()
{
    static std::unique_ptr<WaveSound> sound;
    return sound;
}

void stopAtExit() { current().reset(); }

bool isWave(const SF_INFO &info)
{
    const int major = info.format & SF_FORMAT_TYPEMASK;
    return (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) && info.frames > 0 && info.channels > 0
        && info.channels <= 8;
}

} // namespace

bool PlaySound(const char *soundName, uint32_t flags)
{
    current().reset();
    if (!soundName)
        return true;
    auto sound = std::make_unique<WaveSound>();
    // Opened by descriptor: a listed file may lie past PATH_MAX.
    const int fd = OpenPath(QByteArray(soundName), O_RDONLY);
    if (fd < 0)
        return false;
    sound->file.reset(sf_open_fd(fd, SFM_READ, &sound->info, SF_TRUE));
    if (!sound->file)
        close(fd);
    if (!sound->file || !isWave(sound->info))
        return false;
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Int16);
    format.setSampleRate(sound->info.samplerate);
    format.setChannelCount(sound->info.channels);
    SNDFILE *file = sound->file.get();
    const int channels = sound->info.channels;
    const bool loop = (flags & SND_LOOP) && (flags & SND_ASYNC);
    auto source = [file, channels, loop](char *out, qint64 maxBytes) -> qint64 {
        const sf_count_t want = maxBytes / (2 * channels);
        auto *samples = reinterpret_cast<short *>(out);
        sf_count_t got = sf_readf_short(file, samples, want);
        if (got < want && loop && sf_seek(file, 0, SEEK_SET) == 0)
            got += sf_readf_short(file, samples + got * channels, want - got);
        return qint64(got) * 2 * channels;
    };
    if (!sound->output.Start(format, source))
        return false;
    static const bool registered = (qAddPostRoutine(stopAtExit), true);
    Q_UNUSED(registered);
    WaveSound *playing = sound.get();
    current() = std::move(sound);
    if (!(flags & SND_ASYNC)) {
        while (playing->output.Playing())
            QThread::msleep(5);
        current().reset();
    }
    return true;
}

uint32_t waveOutGetNumDevs() { return uint32_t(AudioOutputCount()); }

} // namespace platform
