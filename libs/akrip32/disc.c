/* Discs: the machine's drives through libcdio, disc images read here.
 *
 * Sheets are parsed by cue.c and toc.c, not by libcdio: its cue driver
 * always reads "<cue name>.bin" and puts every track of a multi-file cue at
 * address 0; its cdrdao driver gets addresses of offsets and several files
 * wrong, divides by zero on MODE2 tracks and overflows a heap buffer past
 * 99 tracks. This file finds the files a sheet names, lays the disc out
 * (runs of files and generated silence, back to back) and reads sectors.
 *
 * Every file is opened non-blocking and must be a regular file, so a FIFO
 * named by a sheet cannot hang the caller. Raw sectors are read with pread:
 * libcdio's image reader copies through a 128 KiB stdio buffer, which
 * measured up to four times slower. Audio files are decoded through
 * libsndfile, one decoder per open file; a read continues where the last
 * one stopped and seeks only when it must. */
#define _GNU_SOURCE
#include "disc.h"
#include "sheet.h"

#include <cdio/cdio.h>
#include <cdio/sector.h>
#include <cdio/track.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    SECTOR = CDIO_CD_FRAMESIZE_RAW,
    FRAME_BYTES = 4, /* one stereo pair of 16-bit samples */
    /* A day of audio: past any real disc, far below where addresses wrap. */
    MAX_DISC_SECTORS = 24 * 60 * 60 * CDIO_CD_FRAMES_PER_SEC,
};

typedef struct DiscFile {
    int fd;        /* raw files */
    SNDFILE *snd;  /* decoded files */
    sf_count_t at; /* the decoder's position in frames */
    uint64_t bytes; /* the file's data: its size, or its frames x 4 */
} DiscFile;

/* A run of the disc's bytes: from a file, or zeros. */
typedef struct Segment {
    uint64_t disc;     /* byte address on the disc */
    uint64_t bytes;
    int file;          /* -1: zeros */
    uint64_t fileStart;
    uint64_t fileBytes; /* what the file holds of the run; the rest reads as zeros */
    uint8_t swap;
    uint8_t readable;  /* not a cooked data track */
} Segment;

struct Disc {
    DiscToc toc;
    CdIo_t *cdio; /* a drive of the machine */
    char *device;
    int fileCount;
    DiscFile file[SHEET_MAX_FILES];
    int segmentCount;
    Segment *segment;
};

static Disc *disc_new(void)
{
    Disc *disc = calloc(1, sizeof *disc);
    if (disc) {
        for (int i = 0; i < SHEET_MAX_FILES; ++i)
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
        if (disc->file[i].snd)
            sf_close(disc->file[i].snd);
        if (disc->file[i].fd >= 0)
            close(disc->file[i].fd);
    }
    free(disc->segment);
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
        toc->firstTrack + toc->trackCount - 1 > DISC_MAX_TRACKS || toc->leadOut > MAX_DISC_SECTORS)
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

/* ---- files ---- */

/* Opens a regular file for reading without blocking on a FIFO or device.
 * -1 with errno ENOENT when there is none, EINVAL for a file of another kind. */
static int open_regular(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

static int is_regular(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

static int is_utf8(const unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n;) {
        unsigned c = p[i];
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > n || (len == 2 && c < 0xC2))
            return 0;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return 0;
        }
        i += len;
    }
    return 1;
}

/* `text` converted to UTF-8, or NULL. */
static char *convert(const char *from, const char *text, size_t size)
{
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == (iconv_t)-1)
        return NULL;
    size_t room = size * 3 + 4;
    char *out = malloc(room);
    char *in = (char *)text, *to = out;
    size_t inLeft = size, toLeft = room - 1;
    if (out && iconv(cd, &in, &inLeft, &to, &toLeft) != (size_t)-1 && inLeft == 0) {
        *to = '\0';
    } else {
        free(out);
        out = NULL;
    }
    iconv_close(cd);
    return out;
}

/* A sheet as UTF-8 text, the way file names are written here. Windows tools
 * write UTF-16 with a byte-order mark, or the ANSI code page (cp932 for the
 * Japanese sheets this program meets); text that is neither stays as read.
 * NULL for a file that is not text (a NUL byte). */
static char *sheet_text(char *raw, size_t size)
{
    const unsigned char *b = (const unsigned char *)raw;
    char *text;
    if (size >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        text = convert("UTF-16", raw, size);
    } else if (memchr(raw, '\0', size)) {
        text = NULL;
    } else if (is_utf8(b, size)) {
        return raw;
    } else {
        text = convert("CP932", raw, size);
        if (!text)
            return raw;
    }
    free(raw);
    return text;
}

static char *read_text(const char *path)
{
    int fd = open_regular(path);
    if (fd < 0)
        return NULL;
    struct stat st;
    char *text = NULL;
    if (fstat(fd, &st) == 0 && st.st_size <= SHEET_MAX_TEXT) {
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
            text = sheet_text(text, size);
        } else { /* shrank while read */
            free(text);
            text = NULL;
        }
    }
    close(fd);
    return text;
}

/* `dir` is the first `dirLen` bytes of a path; none for the root. */
static DIR *open_folder(const char *dir, size_t dirLen)
{
    char *folder = dirLen ? strndup(dir, dirLen) : strdup("/");
    DIR *d = folder ? opendir(folder) : NULL;
    free(folder);
    return d;
}

static char *join(const char *dir, size_t dirLen, const char *name)
{
    size_t n = strlen(name);
    char *path = malloc(dirLen + n + 2);
    if (path) {
        memcpy(path, dir, dirLen);
        path[dirLen] = '/';
        memcpy(path + dirLen + 1, name, n + 1);
    }
    return path;
}

static int is_folder(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

/* The regular file (or folder) of `dir` named `name` regardless of case,
 * exact spelling first. */
static char *find_nocase(const char *dir, size_t dirLen, const char *name, int folder)
{
    int (*fits)(const char *) = folder ? is_folder : is_regular;
    char *exact = join(dir, dirLen, name);
    if (!exact || fits(exact))
        return exact;
    free(exact);
    DIR *d = open_folder(dir, dirLen);
    char *found = NULL;
    for (struct dirent *e; d && !found && (e = readdir(d));) {
        if (strcasecmp(e->d_name, name) != 0)
            continue;
        found = join(dir, dirLen, e->d_name);
        if (found && !fits(found)) {
            free(found);
            found = NULL;
        }
    }
    if (d)
        closedir(d);
    return found;
}

/* Each folder of a relative name matched regardless of case, below `dir`. */
static char *walk_nocase(const char *dir, size_t dirLen, const char *relative)
{
    char *path = strndup(dir, dirLen);
    char *copy = strdup(relative);
    char *save = NULL;
    char *part = copy ? strtok_r(copy, "/", &save) : NULL;
    while (path && part) {
        char *after = strtok_r(NULL, "/", &save);
        if (strcmp(part, ".") != 0) {
            char *next = strcmp(part, "..") == 0 ? NULL : find_nocase(path, strlen(path), part, after != NULL);
            free(path);
            path = next;
        }
        part = after;
    }
    free(copy);
    if (path && !is_regular(path)) {
        free(path);
        path = NULL;
    }
    return path;
}

static int has_extension(const char *name, const char *const *extensions)
{
    const char *dot = strrchr(name, '.');
    for (; dot && *extensions; ++extensions) {
        if (strcasecmp(dot + 1, *extensions) == 0)
            return 1;
    }
    return 0;
}

/* A renamed image set: the one file beside the sheet that could be the
 * image, or the one named like the sheet. */
static char *find_stand_in(const char *dir, size_t dirLen, const char *sheetName, SheetFileType type)
{
    static const char *const raw[] = {"bin", "img", "raw", "cdr", NULL};
    static const char *const decoded[] = {"wav", "flac", "aif", "aiff", NULL};
    const char *const *extensions = type == SHEET_DECODED ? decoded : raw;
    size_t stem = strlen(sheetName);
    const char *dot = strrchr(sheetName, '.');
    if (dot)
        stem = (size_t)(dot - sheetName);
    DIR *d = open_folder(dir, dirLen);
    char *only = NULL, *named = NULL;
    int count = 0;
    for (struct dirent *e; d && (e = readdir(d));) {
        if (!has_extension(e->d_name, extensions))
            continue;
        char *path = join(dir, dirLen, e->d_name);
        if (!path || !is_regular(path)) {
            free(path);
            continue;
        }
        const char *edot = strrchr(e->d_name, '.');
        if (!named && (size_t)(edot - e->d_name) == stem && strncasecmp(e->d_name, sheetName, stem) == 0)
            named = strdup(path);
        if (++count == 1)
            only = path;
        else
            free(path);
    }
    if (d)
        closedir(d);
    if (count == 1) {
        free(named);
        return only;
    }
    free(only);
    return named;
}

/* Where the file a sheet names is: as written (absolute, or relative to
 * the sheet's folder); with "\" as a folder separator; regardless of case;
 * its bare name beside the sheet; and for a sheet of one file, a stand-in
 * beside the sheet. NULL when none is found, and when the name as written
 * is something other than a regular file (*present set). */
static char *resolve(const char *sheetPath, const Sheet *sheet, int index, int *present)
{
    const char *name = sheet->file[index].name;
    const char *slash = strrchr(sheetPath, '/');
    const char *dir = slash ? sheetPath : ".";
    size_t dirLen = slash ? (size_t)(slash - sheetPath) : 1;
    if (slash && dirLen == 0)
        dir = "/"; /* a sheet in the root folder */

    char *path = name[0] == '/' ? strdup(name) : join(dir, dirLen, name);
    struct stat st;
    *present = path && stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
    if (!path || is_regular(path))
        return path;
    free(path);
    if (*present)
        return NULL; /* a FIFO or a device */

    char *forward = strdup(name);
    if (!forward)
        return NULL;
    for (char *p = forward; *p; ++p) {
        if (*p == '\\')
            *p = '/';
    }
    path = NULL;
    if (strcmp(forward, name) != 0) {
        path = forward[0] == '/' ? strdup(forward) : join(dir, dirLen, forward);
        if (path && !is_regular(path)) {
            free(path);
            path = NULL;
        }
    }
    if (!path && forward[0] != '/')
        path = walk_nocase(dir, dirLen, forward);
    const char *bare = strrchr(forward, '/');
    bare = bare ? bare + 1 : forward;
    if (!path && *bare)
        path = find_nocase(dir, dirLen, bare, 0);
    free(forward);
    if (!path && sheet->fileCount == 1)
        path = find_stand_in(dir, dirLen, slash ? slash + 1 : sheetPath, sheet->file[index].type);
    return path;
}

static const char *bare_name(const char *name)
{
    const char *cut = name;
    for (const char *p = name; *p; ++p) {
        if (*p == '/' || *p == '\\')
            cut = p + 1;
    }
    return cut;
}

static void tell(char *problem, size_t size, const char *what, const char *name)
{
    if (problem && size)
        snprintf(problem, size, "%s %s", what, bare_name(name));
}

/* Opens an audio file as 16-bit 44,100 Hz stereo PCM; other formats are
 * refused, not converted. */
static int open_decoded(DiscFile *file, const char *path)
{
    int fd = open_regular(path);
    if (fd < 0)
        return -1;
    SF_INFO info;
    memset(&info, 0, sizeof info);
    SNDFILE *snd = sf_open_fd(fd, SFM_READ, &info, 1);
    if (!snd) {
        close(fd);
        return -1;
    }
    if (info.samplerate != 44100 || info.channels != 2 || (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16 ||
        info.frames < 0 || (uint64_t)info.frames > (uint64_t)MAX_DISC_SECTORS * (SECTOR / FRAME_BYTES)) {
        sf_close(snd);
        return -1;
    }
    file->snd = snd;
    file->at = 0;
    file->bytes = (uint64_t)info.frames * FRAME_BYTES;
    return 0;
}

static int open_raw(DiscFile *file, const char *path)
{
    int fd = open_regular(path);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    file->fd = fd;
    file->bytes = (uint64_t)st.st_size;
    return 0;
}

/* ---- laying the disc out ---- */

static Segment *add_segment(Disc *disc, int *capacity)
{
    if (disc->segmentCount == *capacity) {
        int more = *capacity ? *capacity * 2 : 16;
        Segment *grown = realloc(disc->segment, (size_t)more * sizeof *grown);
        if (!grown)
            return NULL;
        disc->segment = grown;
        *capacity = more;
    }
    Segment *seg = &disc->segment[disc->segmentCount++];
    memset(seg, 0, sizeof *seg);
    seg->file = -1;
    seg->readable = 1;
    return seg;
}

static int pad_to_sector(Disc *disc, uint64_t *at, int *capacity)
{
    uint64_t rest = *at % SECTOR;
    if (rest == 0)
        return 0;
    Segment *seg = add_segment(disc, capacity);
    if (!seg)
        return -1;
    seg->disc = *at;
    seg->bytes = SECTOR - rest;
    *at += seg->bytes;
    return 0;
}

/* The runs of the sheet as segments, and the table of contents. */
static int lay_out(Disc *disc, const Sheet *sheet)
{
    uint64_t *pieceAt = calloc((size_t)sheet->pieceCount + 1, sizeof *pieceAt);
    if (!pieceAt)
        return -1;
    uint64_t at = 0;
    int capacity = 0, failed = 0;
    for (int i = 0; i < sheet->pieceCount && !failed; ++i) {
        const SheetPiece *piece = &sheet->piece[i];
        if (piece->align)
            failed = pad_to_sector(disc, &at, &capacity);
        pieceAt[i] = at;
        uint64_t length = piece->length;
        uint64_t have = length;
        if (piece->file >= 0) {
            const DiscFile *file = &disc->file[piece->file];
            if (piece->start > file->bytes) {
                failed = -1;
                break;
            }
            have = file->bytes - piece->start;
            if (length == SHEET_TO_END) {
                length = have;
                if (file->snd == NULL) /* whole sectors, or whole samples */
                    length -= length % (piece->wholeSectors ? piece->blockBytes : FRAME_BYTES);
            } else if (length > have) {
                failed = -1; /* the sheet asks for more than the file holds */
                break;
            }
            if (have > length)
                have = length;
        }
        int readable = piece->blockBytes == SECTOR;
        /* A cooked data sector stands for a whole sector of the disc. */
        uint64_t bytes = readable ? length : (length + piece->blockBytes - 1) / piece->blockBytes * SECTOR;
        if (bytes == 0)
            continue;
        Segment *seg = add_segment(disc, &capacity);
        if (!seg) {
            failed = -1;
            break;
        }
        seg->disc = at;
        seg->bytes = bytes;
        seg->file = piece->file;
        seg->fileStart = piece->start;
        seg->fileBytes = piece->file >= 0 ? have : 0;
        seg->swap = piece->swap;
        seg->readable = (uint8_t)readable;
        at += bytes;
        if (at > (uint64_t)MAX_DISC_SECTORS * SECTOR)
            failed = -1;
    }
    pieceAt[sheet->pieceCount] = at;
    if (!failed)
        failed = pad_to_sector(disc, &at, &capacity);

    DiscToc *toc = &disc->toc;
    toc->firstTrack = sheet->track[0].number;
    toc->trackCount = sheet->trackCount;
    toc->leadOut = (uint32_t)(at / SECTOR);
    for (int i = 0; i < sheet->trackCount && !failed; ++i) {
        const SheetTrack *track = &sheet->track[i];
        if (track->piece < 0 || track->piece >= sheet->pieceCount) {
            failed = -1;
            break;
        }
        uint64_t start = (pieceAt[track->piece] + SECTOR - 1) / SECTOR + track->offset;
        if (track->withinPiece && start >= (pieceAt[track->piece + 1] + SECTOR - 1) / SECTOR) {
            failed = -1; /* an INDEX past the end of its file */
            break;
        }
        toc->track[i].start = (uint32_t)(start > MAX_DISC_SECTORS ? MAX_DISC_SECTORS : start);
        toc->track[i].control = track->control;
    }
    free(pieceAt);
    if (!failed && !toc_is_sane(toc))
        failed = -1;
    if (failed)
        memset(toc, 0, sizeof *toc);
    return failed;
}

static int parse_sheet(const char *path, Sheet *sheet)
{
    const char *dot = strrchr(path, '.');
    int isToc = dot && strcasecmp(dot, ".toc") == 0;
    if (!dot || (!isToc && strcasecmp(dot, ".cue") != 0))
        return -1;
    char *text = read_text(path);
    if (!text)
        return -1;
    int failed = isToc ? toc_parse(text, sheet) : cue_parse(text, sheet);
    free(text);
    return failed;
}

Disc *disc_open_image(const char *path, char *problem, size_t problemSize)
{
    if (problem && problemSize)
        problem[0] = '\0';
    Sheet *sheet = calloc(1, sizeof *sheet);
    Disc *disc = disc_new();
    if (!sheet || !disc || parse_sheet(path, sheet) != 0) {
        if (sheet && disc && !is_regular(path))
            tell(problem, problemSize, "missing", path);
        else
            tell(problem, problemSize, "cannot read", path);
        goto fail;
    }
    for (int i = 0; i < sheet->fileCount; ++i) {
        const SheetFile *named = &sheet->file[i];
        if (named->type == SHEET_UNSUPPORTED) {
            tell(problem, problemSize, "cannot read", named->name);
            goto fail;
        }
        int present = 0;
        char *found = resolve(path, sheet, i, &present);
        if (!found) {
            tell(problem, problemSize, present ? "cannot read" : "missing", named->name);
            goto fail;
        }
        DiscFile *file = &disc->file[i];
        int failed = named->type == SHEET_DECODED ? open_decoded(file, found) : open_raw(file, found);
        free(found);
        disc->fileCount = i + 1;
        if (failed) {
            tell(problem, problemSize, "cannot read", named->name);
            goto fail;
        }
    }
    if (lay_out(disc, sheet) != 0) {
        tell(problem, problemSize, "cannot read", path);
        goto fail;
    }
    sheet_free(sheet);
    free(sheet);
    return disc;
fail:
    if (sheet)
        sheet_free(sheet);
    free(sheet);
    disc_close(disc);
    return NULL;
}

int disc_check_image(const char *path, char *problem, size_t problemSize)
{
    problem[0] = '\0';
    Sheet *sheet = calloc(1, sizeof *sheet);
    if (!sheet)
        return 0;
    int failed = 0;
    if (parse_sheet(path, sheet) != 0) {
        tell(problem, problemSize, is_regular(path) ? "cannot read" : "missing", path);
        failed = -1;
    }
    for (int i = 0; i < sheet->fileCount && !failed; ++i) {
        if (sheet->file[i].type == SHEET_UNSUPPORTED) {
            tell(problem, problemSize, "cannot read", sheet->file[i].name);
            failed = -1;
            break;
        }
        int present = 0;
        char *found = resolve(path, sheet, i, &present);
        if (!found) {
            tell(problem, problemSize, present ? "cannot read" : "missing", sheet->file[i].name);
            failed = -1;
        }
        free(found);
    }
    sheet_free(sheet);
    free(sheet);
    return failed;
}

/* ---- drives of the machine ---- */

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

/* ---- reading sectors of an image ---- */

static int read_raw(const DiscFile *file, uint64_t at, uint8_t *out, size_t bytes)
{
    size_t got = 0;
    while (got < bytes) {
        ssize_t r = pread(file->fd, out + got, bytes - got, (off_t)(at + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1; /* the file shrank */
        got += (size_t)r;
    }
    return 0;
}

static int read_decoded(DiscFile *file, uint64_t at, uint8_t *out, size_t bytes)
{
    sf_count_t frame = (sf_count_t)(at / FRAME_BYTES);
    if (frame != file->at) {
        if (sf_seek(file->snd, frame, SEEK_SET) != frame) {
            file->at = -1;
            return -1;
        }
        file->at = frame;
    }
    sf_count_t frames = (sf_count_t)(bytes / FRAME_BYTES);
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

static int read_segments(Disc *disc, uint64_t at, uint64_t bytes, uint8_t *out)
{
    /* The first segment that ends after `at`. */
    int lo = 0, hi = disc->segmentCount;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        const Segment *seg = &disc->segment[mid];
        if (seg->disc + seg->bytes <= at)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (int i = lo; i < disc->segmentCount && bytes > 0; ++i) {
        const Segment *seg = &disc->segment[i];
        uint64_t into = at - seg->disc;
        uint64_t n = seg->bytes - into;
        if (n > bytes)
            n = bytes;
        if (!seg->readable)
            return -1; /* a cooked data track holds no audio */
        uint64_t fromFile = 0;
        if (seg->file >= 0 && into < seg->fileBytes) {
            fromFile = seg->fileBytes - into;
            if (fromFile > n)
                fromFile = n;
            DiscFile *file = &disc->file[seg->file];
            int failed = file->snd ? read_decoded(file, seg->fileStart + into, out, (size_t)fromFile)
                                   : read_raw(file, seg->fileStart + into, out, (size_t)fromFile);
            if (failed)
                return -1;
            if (seg->swap)
                swap16(out, (size_t)fromFile);
        }
        memset(out + fromFile, 0, (size_t)(n - fromFile));
        out += n;
        at += n;
        bytes -= n;
    }
    return bytes == 0 ? 0 : -1;
}

int disc_read_audio(Disc *disc, uint32_t lba, uint32_t count, uint8_t *out)
{
    if (!disc || disc->toc.trackCount == 0 || lba >= disc->toc.leadOut || count > disc->toc.leadOut - lba)
        return -1;
    if (count == 0)
        return 0;
    if (!disc->device)
        return read_segments(disc, (uint64_t)lba * SECTOR, (uint64_t)count * SECTOR, out);
    /* Checked against the lead-out above: libcdio reads short without a
     * word there, and paranoia would spin. */
    return cdio_read_audio_sectors(disc->cdio, out, (lsn_t)lba, count) == DRIVER_OP_SUCCESS ? 0 : -1;
}
