/* The operations every disc shares, over its back end's table. */
#include "backend.h"

#include <stdlib.h>
#include <string.h>

enum { SECTOR_BYTES = 2352, SECTOR_SAMPLES = 588 };

int disc_toc_is_sane(const DiscToc *toc)
{
    if (toc->trackCount < 1 || toc->trackCount > DISC_MAX_TRACKS || toc->firstTrack < 1 ||
        toc->firstTrack + toc->trackCount - 1 > DISC_MAX_TRACKS || toc->leadOut > DISC_MAX_SECTORS)
        return 0;
    for (int i = 0; i < toc->trackCount; ++i) {
        uint32_t next = i + 1 < toc->trackCount ? toc->track[i + 1].start : toc->leadOut;
        if (toc->track[i].start >= next)
            return 0;
    }
    if (toc->audioEnd && (toc->audioEnd > toc->leadOut || toc->audioEnd <= toc->track[0].start))
        return 0;
    return 1;
}

uint32_t disc_audio_end(const DiscToc *toc) { return toc->audioEnd ? toc->audioEnd : toc->leadOut; }

void disc_close(Disc *disc)
{
    if (disc)
        disc->ops->close(disc);
}

int disc_read_toc(Disc *disc, DiscToc *toc)
{
    if (!disc || disc->ops->read_toc(disc) != 0 || disc->toc.trackCount == 0)
        return -1;
    *toc = disc->toc;
    return 0;
}

int disc_read_text(Disc *disc, DiscText *text, uint8_t **packs, size_t *packBytes)
{
    uint8_t *raw = NULL;
    size_t rawBytes = 0;
    if (!disc || disc->toc.trackCount == 0)
        return -1;
    int failed = disc->ops->read_text ? disc->ops->read_text(disc, text, &raw, &rawBytes) : 0;
    if (packs && !failed) {
        *packs = raw;
        *packBytes = rawBytes;
    } else {
        free(raw);
    }
    return failed;
}

int disc_known_toc(const Disc *disc, DiscToc *toc)
{
    if (!disc || disc->toc.trackCount == 0)
        return -1;
    *toc = disc->toc;
    return 0;
}

int disc_read_audio(Disc *disc, uint32_t lba, uint32_t count, uint8_t *out)
{
    /* Checked against the lead-out first: libcdio reads short there without
     * a word, and an image has nothing past its end. An enhanced CD's data
     * session, and the gap before it, are no audio either. */
    const uint32_t end = disc ? disc_audio_end(&disc->toc) : 0;
    if (!disc || disc->toc.trackCount == 0 || lba >= end || count > end - lba)
        return -1;
    if (count == 0)
        return 0;
    return disc->ops->read_audio(disc, lba, count, out);
}

int disc_read_audio_corrected(Disc *disc, uint32_t lba, uint32_t count, int32_t offset, uint8_t *out)
{
    if (offset == 0)
        return disc_read_audio(disc, lba, count, out);
    const uint32_t audioEnd = disc ? disc_audio_end(&disc->toc) : 0;
    if (!disc || disc->toc.trackCount == 0 || lba >= audioEnd || count > audioEnd - lba || offset < -DISC_MAX_READ_OFFSET ||
        offset > DISC_MAX_READ_OFFSET)
        return -1;
    if (count == 0)
        return 0;
    /* The drive's sectors [first, first + span) hold the samples asked
     * for; the part of them on the disc is read, the rest stays zero. */
    const int64_t from = (int64_t)lba * SECTOR_SAMPLES + offset;
    const int64_t first = from >= 0 ? from / SECTOR_SAMPLES : -((-from + SECTOR_SAMPLES - 1) / SECTOR_SAMPLES);
    const int64_t shift = from - first * SECTOR_SAMPLES; /* 0..587 */
    const int64_t span = count + (shift > 0);
    int64_t lo = first < 0 ? 0 : first;
    int64_t hi = first + span > audioEnd ? audioEnd : first + span;
    /* A data track beside the audio is no audio: a drive refuses it. */
    for (int i = 0; i < disc->toc.trackCount; ++i) {
        if (!(disc->toc.track[i].control & 0x4))
            continue;
        const int64_t start = disc->toc.track[i].start;
        const int64_t end = i + 1 < disc->toc.trackCount ? disc->toc.track[i + 1].start : disc->toc.leadOut;
        if (start >= lba && start < hi)
            hi = start;
        else if (start < lba && end > lo)
            lo = end;
    }
    uint8_t *wide = calloc((size_t)span, SECTOR_BYTES);
    if (!wide)
        return -1;
    int result = 0;
    if (lo < hi)
        result = disc->ops->read_audio(disc, (uint32_t)lo, (uint32_t)(hi - lo),
                                       wide + (size_t)(lo - first) * SECTOR_BYTES);
    if (result == 0)
        memcpy(out, wide + (size_t)shift * 4, (size_t)count * SECTOR_BYTES);
    free(wide);
    return result;
}

int disc_media(Disc *disc)
{
    if (!disc)
        return DISC_MEDIA_NONE;
    return disc->ops->media ? disc->ops->media(disc) : DISC_MEDIA_DISC;
}

void disc_decode_threads(Disc *disc, int on)
{
    if (disc && disc->ops->decode_threads)
        disc->ops->decode_threads(disc, on);
}

void disc_read_stats(Disc *disc, DiscReadStats *stats)
{
    memset(stats, 0, sizeof *stats);
    if (disc && disc->ops->read_stats)
        disc->ops->read_stats(disc, stats);
}
