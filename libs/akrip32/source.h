/* Where a disc image's bytes come from: one source per kind (raw sectors,
 * a decoded audio file, generated silence), each behind one table. A new
 * audio format is one new source. A source is used by one thread at a time
 * (it keeps a decoder's position). Internal. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

typedef struct Source Source;

typedef struct SourceOps {
    /* `bytes` bytes from byte `at` of the source's data (decoded: of its
     * 16-bit little-endian stereo PCM); the range lies within its length.
     * 0 on success, -1 when the data cannot be read. */
    int (*read_at)(Source *source, uint64_t at, uint8_t *out, size_t bytes);
    void (*close)(Source *source);
    /* Whether the decoder may run on threads of its own ("qorv-decode"),
     * joined when turned off; the next read seeks afresh. NULL: one thread. */
    void (*threads)(Source *source, int on);
} SourceOps;

/* The first member of each source's own state. */
struct Source {
    const SourceOps *ops;
    uint64_t bytes; /* the data's length: a raw file's size, a decoded file's frames x 4 */
    uint8_t decoded; /* an audio file: a run to its end takes whole samples, not whole sectors */
};

enum {
    SOURCE_FRAME_BYTES = 4, /* one stereo pair of 16-bit samples */
};
/* A day of audio: past any real disc, far below where addresses wrap. */
#define SOURCE_MAX_FRAMES ((uint64_t)24 * 60 * 60 * 44100)

/* Why a file cannot be a source; the drive list shows it. */
typedef enum SourceRefusal {
    SOURCE_OK,
    SOURCE_UNREADABLE,  /* gone, not a regular file, or a read failed */
    SOURCE_UNSUPPORTED, /* no decoder here knows it, or not lossless PCM */
    SOURCE_BITS,        /* `value`-bit samples */
    SOURCE_FLOAT,       /* floating-point samples */
    SOURCE_RATE,        /* `value` Hz */
    SOURCE_CHANNELS,    /* `value` channels */
    SOURCE_SHORT,       /* less data than its header says */
    SOURCE_BROKEN,      /* a header that does not parse */
    SOURCE_LOSSY_WAVPACK, /* hybrid WavPack without its correction; `value` 1 when one was made */
} SourceRefusal;

typedef struct SourceProblem {
    SourceRefusal refusal;
    int value;
} SourceProblem;

/* Says why, when the caller asked (problem may be NULL). */
static inline void source_refuse(SourceProblem *problem, SourceRefusal refusal, int value)
{
    if (problem) {
        problem->refusal = refusal;
        problem->value = value;
    }
}

/* Puts `frames` stereo frames of decoded samples into `out` as the disc
 * holds them: 16-bit little-endian. */
static inline void source_put_frames(uint8_t *out, const int16_t *pcm, size_t frames)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(out, pcm, frames * SOURCE_FRAME_BYTES);
#else
    for (size_t i = 0; i < 2 * frames; ++i) {
        uint16_t v = (uint16_t)pcm[i];
        out[2 * i] = (uint8_t)v;
        out[2 * i + 1] = (uint8_t)(v >> 8);
    }
#endif
}

/* Each opens the file at `path`; NULL when it cannot be read, and then
 * `problem` says why. Only 16-bit 44,100 Hz stereo is a CD's audio: other
 * formats are refused, never converted. */
Source *source_open_raw(const char *path, SourceProblem *problem);
/* WAVE, FLAC, AIFF through libsndfile. */
Source *source_open_sndfile(const char *path, SourceProblem *problem);
/* Monkey's Audio, TTA and ALAC through FFmpeg's libraries. */
Source *source_open_av(const char *path, SourceProblem *problem);
/* WavPack through libwavpack, with its correction file when there is one. */
Source *source_open_wavpack(const char *path, SourceProblem *problem);
/* Zeros of any length; never closed. */
Source *source_silence(void);

static inline int source_read_at(Source *source, uint64_t at, uint8_t *out, size_t bytes)
{
    return source->ops->read_at(source, at, out, bytes);
}

static inline void source_threads(Source *source, int on)
{
    if (source && source->ops->threads)
        source->ops->threads(source, on);
}

static inline void source_close(Source *source)
{
    if (source)
        source->ops->close(source);
}
