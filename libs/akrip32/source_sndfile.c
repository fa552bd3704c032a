/* WAVE, FLAC and AIFF through libsndfile, by content (a FLAC file named as
 * WAVE is fine). One decoder per open file; a read continues where the last
 * one stopped and seeks only when it must, so reading a FLAC track in order
 * does not decode from the start each time. */
#include "source.h"
#include "files.h"

#include <sndfile.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef struct SndSource {
    Source base;
    SNDFILE *snd;
    sf_count_t at; /* the decoder's position in frames; -1 unknown */
} SndSource;

static int snd_read_at(Source *source, uint64_t at, uint8_t *out, size_t bytes)
{
    SndSource *file = (SndSource *)source;
    sf_count_t frame = (sf_count_t)(at / SOURCE_FRAME_BYTES);
    if (frame != file->at) {
        if (sf_seek(file->snd, frame, SEEK_SET) != frame) {
            file->at = -1;
            return -1;
        }
        file->at = frame;
    }
    sf_count_t frames = (sf_count_t)(bytes / SOURCE_FRAME_BYTES);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    /* The caller's buffer is 16-bit aligned (a read header of 24 bytes). */
    if ((uintptr_t)out % sizeof(short) == 0) {
        sf_count_t got = sf_readf_short(file->snd, (short *)(void *)out, frames);
        file->at = got == frames ? file->at + got : -1;
        return got == frames ? 0 : -1;
    }
#endif
    short chunk[4096 * 2];
    while (frames > 0) {
        sf_count_t n = frames < 4096 ? frames : 4096;
        sf_count_t got = sf_readf_short(file->snd, chunk, n);
        if (got != n) {
            file->at = -1;
            return -1;
        }
        for (sf_count_t i = 0; i < 2 * n; ++i) {
            uint16_t v = (uint16_t)chunk[i];
            *out++ = (uint8_t)v;
            *out++ = (uint8_t)(v >> 8);
        }
        frames -= n;
        file->at += n;
    }
    return 0;
}

static void snd_close(Source *source)
{
    SndSource *file = (SndSource *)source;
    sf_close(file->snd);
    free(file);
}

static const SourceOps kSndOps = {.read_at = snd_read_at, .close = snd_close};

Source *source_open_sndfile(const char *path)
{
    int fd = files_open_regular(path);
    if (fd < 0)
        return NULL;
    SF_INFO info;
    memset(&info, 0, sizeof info);
    SNDFILE *snd = sf_open_fd(fd, SFM_READ, &info, 1);
    if (!snd) {
        close(fd);
        return NULL;
    }
    /* Only a CD's own format; anything else is refused, not converted. */
    SndSource *file = NULL;
    if (info.samplerate == 44100 && info.channels == 2 && (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 &&
        info.frames >= 0 && (uint64_t)info.frames <= SOURCE_MAX_FRAMES)
        file = calloc(1, sizeof *file);
    if (!file) {
        sf_close(snd);
        return NULL;
    }
    file->base.ops = &kSndOps;
    file->base.bytes = (uint64_t)info.frames * SOURCE_FRAME_BYTES;
    file->base.decoded = 1;
    file->snd = snd;
    return &file->base;
}
