/* The back end of a disc image: the sheet's files as sources, laid out as
 * runs back to back (the disc's address space), read by run.
 *
 * Sheets are parsed by cue.c and toc.c, not by libcdio: its cue driver
 * always reads "<cue name>.bin" and puts every track of a multi-file cue at
 * address 0; its cdrdao driver gets addresses of offsets and several files
 * wrong, divides by zero on MODE2 tracks and overflows a heap buffer past
 * 99 tracks. Every file is opened non-blocking and must be a regular file,
 * so a FIFO named by a sheet cannot hang the caller. */
#define _GNU_SOURCE
#include "backend.h"
#include "cdtext.h"
#include "files.h"
#include "names.h"
#include "sheettext.h"
#include "source.h"

#include <cdio/sector.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

enum { SECTOR = CDIO_CD_FRAMESIZE_RAW };

/* A run of the disc's bytes, from one source. */
typedef struct Segment {
    uint64_t disc; /* byte address on the disc */
    uint64_t bytes;
    Source *source;
    uint64_t sourceStart;
    uint64_t sourceBytes; /* what the source holds of the run; the rest reads as zeros */
    uint32_t stride;  /* 0: contiguous; else audio sectors this far apart in the source (sub-channel after each) */
    uint8_t swap;
    uint8_t readable; /* not a cooked data track */
} Segment;

typedef struct ImageDisc {
    Disc base;
    int sourceCount;
    Source *source[SHEET_MAX_FILES];
    int segmentCount;
    Segment *segment;
    DiscText text;  /* the sheet's lines, then its CD-Text file's */
    uint8_t *packs; /* that file's packs, NULL without one */
    size_t packBytes;
    int threads;      /* reads may decode on threads */
    Source *threaded; /* the one source that does */
} ImageDisc;

static void image_close(Disc *disc)
{
    ImageDisc *image = (ImageDisc *)disc;
    for (int i = 0; i < image->sourceCount; ++i)
        source_close(image->source[i]);
    free(image->segment);
    disc_text_free(&image->text);
    free(image->packs);
    free(image);
}

static void image_decode_threads(Disc *disc, int on)
{
    ImageDisc *image = (ImageDisc *)disc;
    image->threads = on;
    if (!on) {
        source_threads(image->threaded, 0);
        image->threaded = NULL;
    }
}

static int image_read_text(Disc *disc, DiscText *text, uint8_t **packs, size_t *packBytes)
{
    ImageDisc *image = (ImageDisc *)disc;
    disc_text_merge(text, &image->text);
    if (image->packs && (*packs = malloc(image->packBytes))) {
        memcpy(*packs, image->packs, image->packBytes);
        *packBytes = image->packBytes;
    }
    return 0;
}

/* The table never changes: it was laid out at the open. */
static int image_read_toc(Disc *disc)
{
    (void)disc;
    return 0;
}

static void swap16(uint8_t *p, size_t bytes)
{
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        uint8_t t = p[i];
        p[i] = p[i + 1];
        p[i + 1] = t;
    }
}

/* `bytes` of the segment's audio from `into`, skipping sub-channel data. */
static int read_source(const Segment *seg, uint64_t into, uint8_t *out, uint64_t bytes)
{
    if (!seg->stride)
        return source_read_at(seg->source, seg->sourceStart + into, out, (size_t)bytes);
    while (bytes > 0) {
        uint64_t sector = into / SECTOR, within = into % SECTOR;
        uint64_t n = SECTOR - within < bytes ? SECTOR - within : bytes;
        if (source_read_at(seg->source, seg->sourceStart + sector * seg->stride + within, out, (size_t)n) != 0)
            return -1;
        out += n;
        into += n;
        bytes -= n;
    }
    return 0;
}

/* A drive refuses an audio read of a data track's sectors (from its start,
 * or the disc's for the first track, to the next track's). */
static int touches_data(const DiscToc *toc, uint32_t lba, uint32_t count)
{
    for (int i = 0; i < toc->trackCount; ++i) {
        if (!(toc->track[i].control & 0x4))
            continue;
        uint32_t from = i == 0 ? 0 : toc->track[i].start;
        uint32_t to = i + 1 < toc->trackCount ? toc->track[i + 1].start : toc->leadOut;
        if (lba < to && lba + count > from)
            return 1;
    }
    return 0;
}

static int image_read_audio(Disc *disc, uint32_t lba, uint32_t count, uint8_t *out)
{
    ImageDisc *image = (ImageDisc *)disc;
    if (touches_data(&disc->toc, lba, count))
        return -1;
    uint64_t at = (uint64_t)lba * SECTOR, bytes = (uint64_t)count * SECTOR;
    /* The first segment that ends after `at`. */
    int lo = 0, hi = image->segmentCount;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        const Segment *seg = &image->segment[mid];
        if (seg->disc + seg->bytes <= at)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (int i = lo; i < image->segmentCount && bytes > 0; ++i) {
        const Segment *seg = &image->segment[i];
        uint64_t into = at - seg->disc;
        uint64_t n = seg->bytes - into;
        if (n > bytes)
            n = bytes;
        if (!seg->readable)
            return -1; /* a cooked data track holds no audio */
        uint64_t fromSource = 0;
        if (into < seg->sourceBytes) {
            fromSource = seg->sourceBytes - into;
            if (fromSource > n)
                fromSource = n;
            /* Threads for the file being read, none left to the one before. */
            if (image->threads && seg->source != image->threaded && seg->source->ops->threads) {
                source_threads(image->threaded, 0);
                image->threaded = seg->source;
                source_threads(seg->source, 1);
            }
            if (read_source(seg, into, out, fromSource) != 0)
                return -1;
            if (seg->swap)
                swap16(out, (size_t)fromSource);
        }
        memset(out + fromSource, 0, (size_t)(n - fromSource));
        out += n;
        at += n;
        bytes -= n;
    }
    return bytes == 0 ? 0 : -1;
}

static const DiscOps kImageOps = {
    .read_toc = image_read_toc,
    .read_audio = image_read_audio,
    .close = image_close,
    .read_text = image_read_text,
    .decode_threads = image_decode_threads,
};

/* ---- laying the disc out ---- */

static Segment *add_segment(ImageDisc *image, int *capacity)
{
    if (image->segmentCount == *capacity) {
        int more = *capacity ? *capacity * 2 : 16;
        Segment *grown = realloc(image->segment, (size_t)more * sizeof *grown);
        if (!grown)
            return NULL;
        image->segment = grown;
        *capacity = more;
    }
    Segment *seg = &image->segment[image->segmentCount++];
    memset(seg, 0, sizeof *seg);
    seg->source = source_silence();
    seg->readable = 1;
    return seg;
}

static int pad_to_sector(ImageDisc *image, uint64_t *at, int *capacity)
{
    uint64_t rest = *at % SECTOR;
    if (rest == 0)
        return 0;
    Segment *seg = add_segment(image, capacity);
    if (!seg)
        return -1;
    seg->disc = *at;
    seg->bytes = SECTOR - rest;
    *at += seg->bytes;
    return 0;
}

/* The runs of the sheet as segments, and the table of contents. */
static int lay_out(ImageDisc *image, const Sheet *sheet)
{
    uint64_t *pieceAt = calloc((size_t)sheet->pieceCount + 1, sizeof *pieceAt);
    if (!pieceAt)
        return -1;
    uint64_t at = 0;
    int capacity = 0, failed = 0;
    for (int i = 0; i < sheet->pieceCount && !failed; ++i) {
        const SheetPiece *piece = &sheet->piece[i];
        if (piece->align)
            failed = pad_to_sector(image, &at, &capacity);
        pieceAt[i] = at;
        uint64_t length = piece->length;
        uint64_t have = length;
        if (piece->file >= 0) {
            const Source *source = image->source[piece->file];
            if (piece->start > source->bytes) {
                failed = -1;
                break;
            }
            have = source->bytes - piece->start;
            if (length == SHEET_TO_END) {
                length = have;
                if (!source->decoded) /* whole sectors, or whole samples */
                    length -= length % (piece->wholeSectors ? piece->blockBytes : SOURCE_FRAME_BYTES);
            } else if (length > have) {
                failed = -1; /* the sheet asks for more than the file holds */
                break;
            }
            if (have > length)
                have = length;
        }
        int readable = piece->blockBytes == SECTOR || piece->subchannel;
        /* A cooked data sector, or one with sub-channel data, stands for a
         * whole sector of the disc. */
        uint64_t bytes = piece->blockBytes == SECTOR
                             ? length
                             : (length + piece->blockBytes - 1) / piece->blockBytes * SECTOR;
        if (piece->subchannel) {
            uint64_t rest = have % piece->blockBytes;
            have = have / piece->blockBytes * SECTOR + (rest < SECTOR ? rest : SECTOR);
        }
        if (bytes == 0)
            continue;
        Segment *seg = add_segment(image, &capacity);
        if (!seg) {
            failed = -1;
            break;
        }
        seg->disc = at;
        seg->bytes = bytes;
        if (piece->file >= 0) {
            seg->source = image->source[piece->file];
            seg->sourceStart = piece->start;
            seg->sourceBytes = have;
            seg->stride = piece->subchannel ? piece->blockBytes : 0;
        }
        seg->swap = piece->swap;
        seg->readable = (uint8_t)readable;
        at += bytes;
        if (at > (uint64_t)DISC_MAX_SECTORS * SECTOR)
            failed = -1;
    }
    pieceAt[sheet->pieceCount] = at;
    if (!failed)
        failed = pad_to_sector(image, &at, &capacity);

    DiscToc *toc = &image->base.toc;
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
        toc->track[i].start = (uint32_t)(start > DISC_MAX_SECTORS ? DISC_MAX_SECTORS : start);
        toc->track[i].control = track->control;
    }
    free(pieceAt);
    if (!failed && !disc_toc_is_sane(toc))
        failed = -1;
    if (failed)
        memset(toc, 0, sizeof *toc);
    return failed;
}

/* ---- opening ---- */

static void tell(char *problem, size_t size, const char *what, const char *name)
{
    if (problem && size)
        snprintf(problem, size, "%s %s", what, names_bare(name));
}

/* Why an audio file is not a CD's audio, as the drive list says it. */
static void tell_refusal(char *problem, size_t size, const SourceProblem *why, const char *name, const char *found)
{
    if (!problem || !size)
        return;
    switch (why->refusal) {
    case SOURCE_BITS:
        snprintf(problem, size, "%d-bit audio", why->value);
        break;
    case SOURCE_FLOAT:
        snprintf(problem, size, "floating-point audio");
        break;
    case SOURCE_RATE:
        snprintf(problem, size, "%d Hz", why->value);
        break;
    case SOURCE_CHANNELS:
        if (why->value == 1)
            snprintf(problem, size, "mono audio");
        else
            snprintf(problem, size, "%d channels", why->value);
        break;
    case SOURCE_SHORT:
        snprintf(problem, size, "file shorter than its header says");
        break;
    case SOURCE_UNSUPPORTED:
        tell(problem, size, "unsupported file", name);
        break;
    case SOURCE_BROKEN:
        tell(problem, size, "damaged file", name);
        break;
    case SOURCE_LOSSY_WAVPACK:
        if (why->value)
            snprintf(problem, size, "lossy WavPack: %sc missing", strrchr(found, '/') ? strrchr(found, '/') + 1 : found);
        else
            snprintf(problem, size, "lossy WavPack");
        break;
    default:
        tell(problem, size, "cannot read", name);
        break;
    }
}

/* `extensions`: one after the other, each ended by a NUL, then an empty one. */
static int has_extension(const char *path, const char *extensions)
{
    const char *dot = strrchr(path, '.');
    for (; dot && *extensions; extensions += strlen(extensions) + 1) {
        if (strcasecmp(dot, extensions) == 0)
            return 1;
    }
    return 0;
}

typedef Source *(*SourceOpener)(const char *path, SourceProblem *problem);

/* An audio file through the first decoder that knows it, the one its name
 * suggests first (so libsndfile's MPEG reader never tries a Monkey's Audio
 * file and writes its complaints to stderr). The reason given is the one of
 * the decoder that knew the file. */
static Source *open_decoded(const char *path, SourceProblem *why)
{
    SourceOpener order[] = {source_open_sndfile, source_open_av, source_open_wavpack};
    if (has_extension(path, ".wv\0")) {
        order[0] = source_open_wavpack;
        order[2] = source_open_sndfile;
    } else if (has_extension(path, ".ape\0.tta\0.m4a\0.mp4\0")) {
        order[0] = source_open_av;
        order[1] = source_open_sndfile;
    }
    source_refuse(why, SOURCE_UNSUPPORTED, 0);
    for (size_t i = 0; i < sizeof order / sizeof *order; ++i) {
        SourceProblem problem;
        Source *source = order[i](path, &problem);
        if (source || (problem.refusal != SOURCE_UNSUPPORTED && problem.refusal != SOURCE_UNREADABLE)) {
            *why = problem;
            return source;
        }
        if (problem.refusal == SOURCE_UNREADABLE)
            *why = problem;
    }
    return NULL;
}

/* Reads the sheet, finds its files and opens each as a source. 0 when
 * nothing is wrong, else -1 and the problem told. */
static int load(const char *path, Sheet *sheet, ImageDisc *image, char *problem, size_t problemSize)
{
    if (sheet_read(path, sheet) != 0) {
        tell(problem, problemSize, files_is_regular(path) ? "cannot read" : "missing", path);
        return -1;
    }
    for (int i = 0; i < sheet->fileCount; ++i) {
        const SheetFile *named = &sheet->file[i];
        if (named->type == SHEET_UNSUPPORTED) {
            tell(problem, problemSize, "unsupported file", named->name);
            return -1;
        }
        int present = 0, standIn = 0;
        char *found = names_resolve(path, sheet, i, &present, &standIn);
        if (!found) {
            tell(problem, problemSize, present ? "cannot read" : "missing", named->name);
            return -1;
        }
        /* Read, but the drive list says which file stood in for the name. */
        if (standIn && problem && problemSize)
            snprintf(problem, problemSize, "took %s", strrchr(found, '/') ? strrchr(found, '/') + 1 : found);
        SourceProblem why = {SOURCE_UNREADABLE, 0};
        Source *source = named->type == SHEET_DECODED ? open_decoded(found, &why) : source_open_raw(found, &why);
        image->source[i] = source;
        image->sourceCount = i + 1;
        if (!source)
            tell_refusal(problem, problemSize, &why, named->name, found);
        free(found);
        if (!source)
            return -1;
    }
    return 0;
}

/* The sheet's text, then what its CD-Text file adds; a CD-Text file that
 * cannot be read only leaves its text out. */
static void take_text(ImageDisc *image, Sheet *sheet, const char *path)
{
    image->text = sheet->text;
    memset(&sheet->text, 0, sizeof sheet->text);
    char *found = sheet->textFile ? names_resolve_side(path, sheet->textFile) : NULL;
    size_t size = 0;
    char *bytes = found ? files_read_all(found, 1 << 16, &size) : NULL;
    free(found);
    if (!bytes)
        return;
    DiscText packed;
    memset(&packed, 0, sizeof packed);
    if (cdtext_parse((const uint8_t *)bytes, size, sheet->track[0].number, &packed) > 0) {
        image->packs = (uint8_t *)bytes;
        image->packBytes = size;
        bytes = NULL;
    }
    disc_text_merge(&image->text, &packed);
    disc_text_free(&packed);
    free(bytes);
}

Disc *disc_open_image(const char *path, char *problem, size_t problemSize)
{
    if (problem && problemSize)
        problem[0] = '\0';
    Sheet *sheet = calloc(1, sizeof *sheet);
    ImageDisc *image = calloc(1, sizeof *image);
    int failed = !sheet || !image;
    if (failed) {
        tell(problem, problemSize, "cannot read", path);
    } else {
        image->base.ops = &kImageOps;
        failed = load(path, sheet, image, problem, problemSize) != 0;
        if (!failed && lay_out(image, sheet) != 0) {
            tell(problem, problemSize, "cannot read", path);
            failed = 1;
        }
        if (!failed)
            take_text(image, sheet, path);
    }
    if (sheet)
        sheet_free(sheet);
    free(sheet);
    if (failed && image) {
        image_close(&image->base);
        image = NULL;
    }
    return image ? &image->base : NULL;
}

int disc_check_image(const char *path, char *problem, size_t problemSize)
{
    /* The whole open: a file's format and length are what most often keep
     * an image from being read, and the drive list should say so. */
    Disc *disc = disc_open_image(path, problem, problemSize);
    disc_close(disc);
    return disc ? 0 : -1;
}
