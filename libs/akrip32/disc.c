/* The operations every disc shares, over its back end's table. */
#include "backend.h"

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
    return 1;
}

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

int disc_read_audio(Disc *disc, uint32_t lba, uint32_t count, uint8_t *out)
{
    /* Checked against the lead-out first: libcdio reads short there without
     * a word, and an image has nothing past its end. */
    if (!disc || disc->toc.trackCount == 0 || lba >= disc->toc.leadOut || count > disc->toc.leadOut - lba)
        return -1;
    if (count == 0)
        return 0;
    return disc->ops->read_audio(disc, lba, count, out);
}
