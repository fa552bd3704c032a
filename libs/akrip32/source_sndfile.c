/* WAVE, FLAC and AIFF through libsndfile, by content (a FLAC file named as
 * WAVE is fine). One decoder per open file; a read continues where the last
 * one stopped and seeks only when it must, so reading a FLAC track in order
 * does not decode from the start each time. */
#include "source.h"
#include "files.h"

#include <pthread.h>
#include <sndfile.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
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

/* Whether the file is a CD's audio; else why not. */
static int check_format(const SF_INFO *info, SourceProblem *problem)
{
    int sub = info->format & SF_FORMAT_SUBMASK;
    int bits = sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 ? 8
               : sub == SF_FORMAT_PCM_16                        ? 16
               : sub == SF_FORMAT_PCM_24                        ? 24
               : sub == SF_FORMAT_PCM_32                        ? 32
                                                                : 0;
    if (sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE)
        source_refuse(problem, SOURCE_FLOAT, 0);
    else if (bits == 0)
        source_refuse(problem, SOURCE_UNSUPPORTED, 0); /* MP3, Vorbis, ADPCM...: not sample-exact PCM */
    else if (bits != 16)
        source_refuse(problem, SOURCE_BITS, bits);
    else if (info->samplerate != 44100)
        source_refuse(problem, SOURCE_RATE, info->samplerate);
    else if (info->channels != 2)
        source_refuse(problem, SOURCE_CHANNELS, info->channels);
    else
        return 1;
    return 0;
}

/* libsndfile shortens a WAVE or AIFF file whose data chunk claims more than
 * the file holds, and says so only in its log ("data : 176400 (should be
 * 99922)"). A shorter disc with no word would be wrong audio. */
static int header_claims_more(SNDFILE *snd, int major)
{
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_AIFF && major != SF_FORMAT_WAVEX)
        return 0;
    char log[8192];
    memset(log, 0, sizeof log);
    sf_command(snd, SFC_GET_LOG_INFO, log, sizeof log - 1);
    for (const char *line = log; line && *line; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : NULL) {
        while (*line == ' ')
            ++line;
        if ((strncmp(line, "data : ", 7) == 0 || strncmp(line, "SSND : ", 7) == 0)) {
            const char *end = strchr(line, '\n');
            const char *should = strstr(line, "(should be");
            if (should && (!end || should < end))
                return 1;
        }
    }
    return 0;
}

/* Lengths found by decoding, by file: the drive list opens every image
 * each time it is taken, and a handle opens its image again. */
typedef struct CountedFile {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime;
    sf_count_t frames;
} CountedFile;

enum { COUNTED_FILES = 16 };
static pthread_mutex_t g_countedLock = PTHREAD_MUTEX_INITIALIZER;
static CountedFile g_counted[COUNTED_FILES];
static int g_countedNext;

static int same_file(const CountedFile *c, const struct stat *st)
{
    return c->frames > 0 && c->dev == st->st_dev && c->ino == st->st_ino && c->size == st->st_size &&
           c->mtime.tv_sec == st->st_mtim.tv_sec && c->mtime.tv_nsec == st->st_mtim.tv_nsec;
}

/* The length of a FLAC stream whose header does not give it (streaming
 * encoders write 0 total samples): decoded through once, then back to the
 * start. */
static sf_count_t count_frames(SNDFILE *snd, const struct stat *st)
{
    sf_count_t frames = -1;
    pthread_mutex_lock(&g_countedLock);
    for (int i = 0; i < COUNTED_FILES && frames < 0; ++i) {
        if (same_file(&g_counted[i], st))
            frames = g_counted[i].frames;
    }
    pthread_mutex_unlock(&g_countedLock);
    if (frames >= 0)
        return frames;
    short chunk[4096 * 2];
    sf_count_t got;
    frames = 0;
    while ((got = sf_readf_short(snd, chunk, 4096)) > 0)
        frames += got;
    if (sf_seek(snd, 0, SEEK_SET) != 0)
        return -1;
    pthread_mutex_lock(&g_countedLock);
    CountedFile *slot = &g_counted[g_countedNext];
    g_countedNext = (g_countedNext + 1) % COUNTED_FILES;
    slot->dev = st->st_dev;
    slot->ino = st->st_ino;
    slot->size = st->st_size;
    slot->mtime = st->st_mtim;
    slot->frames = frames;
    pthread_mutex_unlock(&g_countedLock);
    return frames;
}

Source *source_open_sndfile(const char *path, SourceProblem *problem)
{
    source_refuse(problem, SOURCE_UNREADABLE, 0);
    int fd = files_open_regular(path);
    if (fd < 0)
        return NULL;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return NULL;
    }
    SF_INFO info;
    memset(&info, 0, sizeof info);
    SNDFILE *snd = sf_open_fd(fd, SFM_READ, &info, 1);
    if (!snd) {
        source_refuse(problem, SOURCE_UNSUPPORTED, 0);
        return NULL; /* sf_open_fd closed the descriptor */
    }
    SndSource *file = NULL;
    if (check_format(&info, problem)) {
        if (info.frames == SF_COUNT_MAX && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
            info.frames = count_frames(snd, &st);
        if (header_claims_more(snd, info.format & SF_FORMAT_TYPEMASK))
            source_refuse(problem, SOURCE_SHORT, 0);
        else if (info.frames < 0 || (uint64_t)info.frames > SOURCE_MAX_FRAMES)
            source_refuse(problem, SOURCE_UNREADABLE, 0);
        else
            file = calloc(1, sizeof *file);
    }
    if (!file) {
        sf_close(snd);
        return NULL;
    }
    file->base.ops = &kSndOps;
    file->base.bytes = (uint64_t)info.frames * SOURCE_FRAME_BYTES;
    file->base.decoded = 1;
    file->snd = snd;
    source_refuse(problem, SOURCE_OK, 0);
    return &file->base;
}
