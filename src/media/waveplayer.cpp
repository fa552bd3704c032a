#include "media/waveplayer.h"

#include "media/nosound.h"
#include "media/soundoutput.h"
#include "platform/pathnames.h"


#include <sndfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace media {

namespace {

struct SndFileCloser {
    void operator()(SNDFILE *f) const { sf_close(f); }
};

// WAV, and FLAC (libsndfile decodes it with libFLAC): the two lossless
// formats the program writes.
bool isPlayable(const SF_INFO &info)
{
    const int major = info.format & SF_FORMAT_TYPEMASK;
    return (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_FLAC) && info.frames > 0
        && info.channels > 0 && info.channels <= 8;
}

} // namespace

// Members in this order: the output (and with it the thread reading the
// file) goes before the file is closed.
struct WavePlayer::Sound {
    std::unique_ptr<SNDFILE, SndFileCloser> file;
    SF_INFO info{};
    std::unique_ptr<SoundOutput> output;
};

WavePlayer::WavePlayer(SoundSystem &sound) : m_sound(sound) {}

WavePlayer::~WavePlayer() = default;

bool WavePlayer::PlaySound(const char *soundName, uint32_t flags)
{
    m_current.reset();
    if (!soundName)
        return true;
    auto sound = std::make_unique<Sound>();
    // Opened by descriptor: a listed file may lie past PATH_MAX.
    const int fd = platform::OpenPath(QByteArray(soundName), O_RDONLY);
    if (fd < 0)
        return false;
    sound->file.reset(sf_open_fd(fd, SFM_READ, &sound->info, SF_TRUE));
    if (!sound->file)
        close(fd);
    if (!sound->file || !isPlayable(sound->info))
        return false;
    const PcmFormat format{sound->info.samplerate, sound->info.channels};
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
    sound->output = m_sound.NewOutput();
    if (!sound->output->Start(format, source)) {
        SayNoSoundOutput();
        return false;
    }
    m_current = std::move(sound);
    if (!(flags & SND_ASYNC)) {
        m_current->output->WaitEnded();
        m_current.reset();
    }
    return true;
}

uint32_t WavePlayer::waveOutGetNumDevs() const { return uint32_t(m_sound.OutputCount()); }

} // namespace media
