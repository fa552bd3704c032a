/* Discs: the machine's drives through libcdio, disc images read here.
 *
 * libcdio's cue driver always reads "<cue name>.bin", whatever the FILE line
 * says, puts every track of a multi-file cue at address 0, and hands out the
 * file's bytes unchanged even for MOTOROLA files. So cue sheets are parsed
 * here. cdrdao .toc images get their table from libcdio when they name one
 * raw file (it reads multi-file .toc images wrongly as well, and looks for
 * the file in the current folder); cdrdao raw audio is big-endian.
 * Image sectors are read with pread: libcdio's image reader goes through a
 * 128 KiB stdio buffer and copies every sector twice, which measured up to
 * four times slower than a direct read here. */
#define _GNU_SOURCE
#include "disc.h"

#include <cdio/cdio.h>
#include <cdio/track.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

enum { SECTOR = 2352, MAX_FILES = 99, MAX_SHEET_BYTES = 1 << 20 };

typedef struct DiscFile {
    int fd;
    uint32_t base;    /* disc address of the file's first sector */
    uint32_t sectors; /* whole sectors in the file */
    uint64_t offset;  /* byte offset of the audio in the file */
    int swap;         /* big-endian samples */
} DiscFile;

struct Disc {
    DiscToc toc;
    CdIo_t *cdio;  /* a drive of the machine, or a .toc's table */
    char *device;  /* set for a drive of the machine */
    int fileCount;
    DiscFile file[MAX_FILES];
};

static Disc *disc_new(void)
{
    Disc *disc = calloc(1, sizeof *disc);
    if (disc) {
        for (int i = 0; i < MAX_FILES; ++i)
            disc->file[i].fd = -1;
    }
    return disc;
}

void disc_close(Disc *disc)
{
    if (!disc)
        return;
    if (disc->cdio)
        cdio_destroy(disc->cdio);
    for (int i = 0; i < disc->fileCount; ++i) {
        if (disc->file[i].fd >= 0)
            close(disc->file[i].fd);
    }
    free(disc->device);
    free(disc);
}

static void swap16(uint8_t *p, size_t bytes)
{
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        uint8_t t = p[i];
        p[i] = p[i + 1];
        p[i + 1] = t;
    }
}

static int toc_is_sane(const DiscToc *toc)
{
    if (toc->trackCount < 1 || toc->trackCount > DISC_MAX_TRACKS || toc->firstTrack < 1 ||
        toc->firstTrack + toc->trackCount - 1 > DISC_MAX_TRACKS)
        return 0;
    for (int i = 0; i < toc->trackCount; ++i) {
        uint32_t next = i + 1 < toc->trackCount ? toc->track[i + 1].start : toc->leadOut;
        if (toc->track[i].start >= next)
            return 0;
    }
    return 1;
}

/* The table libcdio gives; 0 on success. */
static int toc_from_cdio(CdIo_t *cdio, DiscToc *toc)
{
    memset(toc, 0, sizeof *toc);
    track_t first = cdio_get_first_track_num(cdio);
    track_t count = cdio_get_num_tracks(cdio);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count < 1 || count > DISC_MAX_TRACKS)
        return -1;
    toc->firstTrack = first;
    toc->trackCount = count;
    for (int i = 0; i < count; ++i) {
        track_t t = (track_t)(first + i);
        lsn_t lsn = cdio_get_track_lsn(cdio, t);
        if (lsn == CDIO_INVALID_LSN || lsn < 0)
            return -1;
        uint8_t control = 0;
        if (cdio_get_track_format(cdio, t) != TRACK_FORMAT_AUDIO)
            control |= 0x4;
        if (cdio_get_track_copy_permit(cdio, t) == CDIO_TRACK_FLAG_TRUE)
            control |= 0x2;
        if (cdio_get_track_preemphasis(cdio, t) == CDIO_TRACK_FLAG_TRUE)
            control |= 0x1;
        if (cdio_get_track_channels(cdio, t) == 4)
            control |= 0x8;
        toc->track[i].start = (uint32_t)lsn;
        toc->track[i].control = control;
    }
    lsn_t leadOut = cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK);
    if (leadOut == CDIO_INVALID_LSN || leadOut < 0)
        return -1;
    toc->leadOut = (uint32_t)leadOut;
    return toc_is_sane(toc) ? 0 : -1;
}

/* ---- reading a whole small text file ---- */

static char *read_text(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    struct stat st;
    char *text = NULL;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MAX_SHEET_BYTES) {
        size_t size = (size_t)st.st_size;
        text = malloc(size + 1);
        size_t got = 0;
        while (text && got < size) {
            ssize_t n = read(fd, text + got, size - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += (size_t)n;
        }
        if (text && got == size) {
            text[size] = '\0';
            if (strlen(text) != size) { /* a NUL byte: not a text file */
                free(text);
                text = NULL;
            }
        } else {
            free(text);
            text = NULL;
        }
    }
    close(fd);
    return text;
}

/* The next word of a line, or a "quoted string" without its quotes.
 * Advances *cursor; returns NULL at the end of the line. Writes NULs into
 * the line. */
static char *next_word(char **cursor)
{
    char *p = *cursor;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '\0')
        return NULL;
    char *word;
    if (*p == '"') {
        word = ++p;
        while (*p && *p != '"')
            ++p;
        if (*p != '"')
            return NULL; /* unterminated string */
    } else {
        word = p;
        while (*p && *p != ' ' && *p != '\t')
            ++p;
    }
    if (*p)
        *p++ = '\0';
    *cursor = p;
    return word;
}

static char *next_line(char **cursor)
{
    char *p = *cursor;
    if (*p == '\0')
        return NULL;
    char *line = p;
    while (*p && *p != '\n' && *p != '\r')
        ++p;
    if (*p) {
        *p++ = '\0';
        if (p[-1] == '\r' && *p == '\n')
            ++p;
    }
    *cursor = p;
    return line;
}

static int parse_msf(const char *text, uint32_t *sectors)
{
    unsigned m, s, f;
    char tail;
    if (sscanf(text, "%u:%u:%u%c", &m, &s, &f, &tail) != 3 || s >= 60 || f >= 75 || m > 99)
        return -1;
    *sectors = (m * 60 + s) * 75 + f;
    return 0;
}

/* A file named in a sheet, relative to the sheet's folder. */
static char *sibling_path(const char *sheet, const char *name)
{
    if (name[0] == '/')
        return strdup(name);
    const char *slash = strrchr(sheet, '/');
    size_t dir = slash ? (size_t)(slash - sheet + 1) : 0;
    char *path = malloc(dir + strlen(name) + 1);
    if (path) {
        memcpy(path, sheet, dir);
        strcpy(path + dir, name);
    }
    return path;
}

/* ---- cue sheets ---- */

typedef struct CueTrack {
    int number;
    int file;       /* file of INDEX 01 */
    uint32_t index1; /* sector of INDEX 01 within that file */
    int hasIndex1;
    uint8_t control;
} CueTrack;

/* Opens a file of raw sectors; 0 on success. */
static int open_raw_file(DiscFile *file, const char *path, int swap)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size / SECTOR > 0x7FFFFFFF) {
        close(fd);
        return -1;
    }
    file->fd = fd;
    file->offset = 0;
    file->sectors = (uint32_t)(st.st_size / SECTOR);
    file->swap = swap;
    return 0;
}

static int parse_cue(Disc *disc, const char *sheetPath, char *text, CueTrack *tracks, int *trackCount)
{
    char *cursor = text;
    if ((uint8_t)cursor[0] == 0xEF && (uint8_t)cursor[1] == 0xBB && (uint8_t)cursor[2] == 0xBF)
        cursor += 3;
    int count = 0;
    CueTrack *track = NULL;
    for (char *line; (line = next_line(&cursor));) {
        char *word = next_word(&line);
        if (!word)
            continue;
        if (strcasecmp(word, "FILE") == 0) {
            char *name = next_word(&line);
            char *type = next_word(&line);
            if (!name || !type || !*name || disc->fileCount == MAX_FILES)
                return -1;
            int swap;
            if (strcasecmp(type, "BINARY") == 0)
                swap = 0;
            else if (strcasecmp(type, "MOTOROLA") == 0)
                swap = 1;
            else
                return -1; /* WAVE, AIFF, MP3: not raw sectors */
            char *path = sibling_path(sheetPath, name);
            if (!path)
                return -1;
            int failed = open_raw_file(&disc->file[disc->fileCount], path, swap);
            free(path);
            if (failed)
                return -1;
            disc->fileCount++;
        } else if (strcasecmp(word, "TRACK") == 0) {
            char *number = next_word(&line);
            char *mode = next_word(&line);
            if (!number || !mode || disc->fileCount == 0 || count == DISC_MAX_TRACKS)
                return -1;
            char *end;
            long n = strtol(number, &end, 10);
            if (*end || n < 1 || n > DISC_MAX_TRACKS || (count > 0 && n != tracks[count - 1].number + 1))
                return -1;
            if (count > 0 && !track->hasIndex1)
                return -1;
            track = &tracks[count++];
            memset(track, 0, sizeof *track);
            track->number = (int)n;
            if (strcasecmp(mode, "AUDIO") == 0)
                track->control = 0;
            else if (strcasecmp(mode, "MODE1/2352") == 0 || strcasecmp(mode, "MODE2/2352") == 0)
                track->control = 0x4;
            else
                return -1; /* sectors of another size in the file */
        } else if (strcasecmp(word, "INDEX") == 0) {
            char *number = next_word(&line);
            char *time = next_word(&line);
            uint32_t at;
            if (!track || !number || !time || parse_msf(time, &at) != 0)
                return -1;
            char *end;
            long n = strtol(number, &end, 10);
            if (*end || n < 0 || n > 99)
                return -1;
            if (n == 1) {
                if (track->hasIndex1)
                    return -1;
                track->hasIndex1 = 1;
                track->file = disc->fileCount - 1;
                track->index1 = at;
            }
        } else if (strcasecmp(word, "FLAGS") == 0) {
            if (!track)
                return -1;
            for (char *flag; (flag = next_word(&line));) {
                if (strcasecmp(flag, "DCP") == 0)
                    track->control |= 0x2;
                else if (strcasecmp(flag, "PRE") == 0)
                    track->control |= 0x1;
                else if (strcasecmp(flag, "4CH") == 0)
                    track->control |= 0x8;
            }
        } else if (strcasecmp(word, "PREGAP") == 0 || strcasecmp(word, "POSTGAP") == 0) {
            return -1; /* silence that is not in the file */
        }
        /* REM, TITLE, PERFORMER, CATALOG, ISRC, SONGWRITER, CDTEXTFILE: not needed */
    }
    if (count == 0 || !track->hasIndex1)
        return -1;
    *trackCount = count;
    return 0;
}

static Disc *open_cue(const char *path)
{
    char *text = read_text(path);
    if (!text)
        return NULL;
    Disc *disc = disc_new();
    CueTrack *tracks = calloc(DISC_MAX_TRACKS, sizeof *tracks);
    int count = 0;
    int ok = disc && tracks && parse_cue(disc, path, text, tracks, &count) == 0;
    free(text);
    if (ok) {
        uint32_t base = 0;
        for (int i = 0; i < disc->fileCount; ++i) {
            disc->file[i].base = base;
            base += disc->file[i].sectors;
        }
        DiscToc *toc = &disc->toc;
        toc->firstTrack = tracks[0].number;
        toc->trackCount = count;
        toc->leadOut = base;
        for (int i = 0; i < count; ++i) {
            const DiscFile *file = &disc->file[tracks[i].file];
            if (tracks[i].index1 >= file->sectors) {
                ok = 0;
                break;
            }
            toc->track[i].start = file->base + tracks[i].index1;
            toc->track[i].control = tracks[i].control;
        }
        ok = ok && toc_is_sane(toc);
    }
    free(tracks);
    if (!ok) {
        disc_close(disc);
        return NULL;
    }
    return disc;
}

/* ---- cdrdao .toc ---- */

/* Only the plain case: every FILE/AUDIOFILE line names the same raw
 * big-endian file and nothing asks for swapped samples, silence, offsets or
 * a pregap, which libcdio may get wrong. Returns the file's name (inside
 * `text`), or NULL. */
static const char *plain_toc_file(char *text)
{
    const char *file = NULL;
    char *cursor = text;
    for (char *line; (line = next_line(&cursor));) {
        if (strstr(line, "//"))
            *strstr(line, "//") = '\0';
        for (char *word; (word = next_word(&line));) {
            if (strcasecmp(word, "FILE") == 0 || strcasecmp(word, "AUDIOFILE") == 0) {
                char *name = next_word(&line);
                if (!name || !*name || (file && strcmp(file, name) != 0))
                    return NULL;
                size_t n = strlen(name);
                if (n >= 4 && strcasecmp(name + n - 4, ".wav") == 0)
                    return NULL;
                file = name;
            } else if (strcmp(word, "SWAP") == 0 || strcmp(word, "DATAFILE") == 0 || strcmp(word, "SILENCE") == 0 ||
                       strcmp(word, "ZERO") == 0 || strcmp(word, "PREGAP") == 0 ||
                       strcmp(word, "START") == 0 || word[0] == '#') {
                return NULL;
            }
        }
    }
    return file;
}

/* libcdio opens the files a .toc names relative to the current folder, not
 * to the .toc's own: hand it a copy that names the file by its full path. */
static CdIo_t *open_toc_copy(const char *text, const char *name, const char *fullPath)
{
    if (strchr(fullPath, '"') || strchr(fullPath, '\\'))
        return NULL;
    size_t nameLen = strlen(name), fullLen = strlen(fullPath), textLen = strlen(text);
    char *quoted = malloc(nameLen + 3);
    char *copy = malloc(textLen / (nameLen + 2) * (fullLen + 2) + textLen + 1);
    if (!quoted || !copy) {
        free(quoted);
        free(copy);
        return NULL;
    }
    sprintf(quoted, "\"%s\"", name);
    char *out = copy;
    for (const char *p = text; *p;) {
        if (strncmp(p, quoted, nameLen + 2) == 0) {
            out += sprintf(out, "\"%s\"", fullPath);
            p += nameLen + 2;
        } else {
            *out++ = *p++;
        }
    }
    *out = '\0';
    free(quoted);

    const char *tmp = getenv("TMPDIR");
    char tocPath[4096];
    snprintf(tocPath, sizeof tocPath, "%s/akrip32-XXXXXX.toc", tmp && *tmp ? tmp : "/tmp");
    CdIo_t *cdio = NULL;
    int fd = mkstemps(tocPath, 4);
    if (fd >= 0) {
        size_t len = strlen(copy);
        int written = write(fd, copy, len) == (ssize_t)len;
        close(fd);
        if (written)
            cdio = cdio_open(tocPath, DRIVER_CDRDAO);
        unlink(tocPath);
    }
    free(copy);
    return cdio;
}

static Disc *open_toc(const char *path)
{
    char *text = read_text(path);
    char *scan = text ? strdup(text) : NULL;
    if (!scan) {
        free(text);
        return NULL;
    }
    const char *name = plain_toc_file(scan);
    char *filePath = name ? sibling_path(path, name) : NULL;
    char *fullPath = filePath ? realpath(filePath, NULL) : NULL;
    Disc *disc = fullPath ? disc_new() : NULL;
    if (disc && open_raw_file(&disc->file[0], fullPath, 1) == 0) {
        disc->fileCount = 1;
        disc->cdio = open_toc_copy(text, name, fullPath);
    }
    if (disc && (!disc->cdio || toc_from_cdio(disc->cdio, &disc->toc) != 0 ||
                 disc->toc.leadOut > disc->file[0].sectors)) {
        disc_close(disc);
        disc = NULL;
    }
    if (disc) { /* the table is all we take from it */
        cdio_destroy(disc->cdio);
        disc->cdio = NULL;
    }
    free(fullPath);
    free(filePath);
    free(scan);
    free(text);
    return disc;
}

Disc *disc_open_image(const char *path)
{
    const char *dot = strrchr(path, '.');
    if (dot && strcasecmp(dot, ".cue") == 0)
        return open_cue(path);
    if (dot && strcasecmp(dot, ".toc") == 0)
        return open_toc(path);
    return NULL;
}

Disc *disc_open_device(const char *device)
{
    Disc *disc = disc_new();
    if (!disc)
        return NULL;
    disc->device = strdup(device);
    disc->cdio = cdio_open(device, DRIVER_LINUX);
    if (!disc->device || !disc->cdio) {
        disc_close(disc);
        return NULL;
    }
    toc_from_cdio(disc->cdio, &disc->toc);
    return disc;
}

int disc_read_toc(Disc *disc, DiscToc *toc)
{
    if (!disc)
        return -1;
    if (disc->device) {
        /* libcdio keeps the first table it read; a new disc needs a new open. */
        CdIo_t *fresh = cdio_open(disc->device, DRIVER_LINUX);
        if (fresh) {
            cdio_destroy(disc->cdio);
            disc->cdio = fresh;
        }
        if (toc_from_cdio(disc->cdio, &disc->toc) != 0) {
            memset(&disc->toc, 0, sizeof disc->toc);
            return -1;
        }
    }
    if (disc->toc.trackCount == 0)
        return -1;
    *toc = disc->toc;
    return 0;
}

static int read_files(Disc *disc, uint32_t lba, uint32_t count, uint8_t *out)
{
    for (int i = 0; i < disc->fileCount && count > 0; ++i) {
        const DiscFile *file = &disc->file[i];
        if (lba >= file->base + file->sectors)
            continue;
        uint32_t n = file->base + file->sectors - lba;
        if (n > count)
            n = count;
        size_t bytes = (size_t)n * SECTOR;
        off_t at = (off_t)(file->offset + (uint64_t)(lba - file->base) * SECTOR);
        size_t got = 0;
        while (got < bytes) {
            ssize_t r = pread(file->fd, out + got, bytes - got, at + (off_t)got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return -1; /* the file shrank */
            got += (size_t)r;
        }
        if (file->swap)
            swap16(out, bytes);
        out += bytes;
        lba += n;
        count -= n;
    }
    return count == 0 ? 0 : -1;
}

int disc_read_audio(Disc *disc, uint32_t lba, uint32_t count, uint8_t *out)
{
    if (!disc || disc->toc.trackCount == 0 || lba >= disc->toc.leadOut || count > disc->toc.leadOut - lba)
        return -1;
    if (count == 0)
        return 0;
    if (!disc->device)
        return read_files(disc, lba, count, out);
    /* Checked against the lead-out above: libcdio reads short without a
     * word there, and paranoia would spin. */
    return cdio_read_audio_sectors(disc->cdio, out, (lsn_t)lba, count) == DRIVER_OP_SUCCESS ? 0 : -1;
}
