/*
 * Reads a run of sectors twice, then rereads the span that still disagrees, keeping the last two
 * candidates of each unsettled sector until a new read matches one.
 */
#include "secureread.h"

#include <stdlib.h>
#include <string.h>

enum { SECTOR = 2352 };

int secure_read(SectorReader read, void *context, uint32_t lba, uint32_t count, uint8_t *out)
{
    if (count == 0)
        return read(context, lba, 0, out);
    if (read(context, lba, count, out) != 0)
        return -1;
    /* out keeps the older candidate of each sector, newer the latest one. */
    uint8_t *newer = malloc((size_t)count * SECTOR);
    uint8_t *fresh = malloc((size_t)count * SECTOR);
    uint8_t *pending = calloc(count, 1);
    int result = -1;
    if (!newer || !fresh || !pending || read(context, lba, count, newer) != 0)
        goto done;
    uint32_t left = 0;
    for (uint32_t i = 0; i < count; ++i) {
        pending[i] = memcmp(out + (size_t)i * SECTOR, newer + (size_t)i * SECTOR, SECTOR) != 0;
        left += pending[i];
    }
    for (int attempt = 0; left > 0 && attempt < SECURE_MAX_REREADS; ++attempt) {
        uint32_t lo = 0, hi = count;
        /* left > 0 means a flag is set, so both scans stop inside the array. With sectors 2 and 5
           pending, lo = 2 and hi = 6: four sectors are read, and 3 and 4 are then skipped. */
        while (!pending[lo])
            ++lo;
        while (!pending[hi - 1])
            --hi;
        /* One read over the disagreeing sectors: a drive reads a run faster
         * than its sectors one by one. */
        if (read(context, lba + lo, hi - lo, fresh) != 0)
            goto done;
        for (uint32_t i = lo; i < hi; ++i) {
            if (!pending[i])
                continue;
            uint8_t *older = out + (size_t)i * SECTOR, *latest = newer + (size_t)i * SECTOR;
            const uint8_t *now = fresh + (size_t)(i - lo) * SECTOR;
            /* Reads A, B, C, B settle on the fourth: after C the pair is B and C, and B matches
               the older. The copy matters when the match is with latest, since out holds the older
               one. */
            if (memcmp(now, older, SECTOR) == 0 || memcmp(now, latest, SECTOR) == 0) {
                memcpy(older, now, SECTOR);
                pending[i] = 0;
                --left;
            } else {
                memcpy(older, latest, SECTOR);
                memcpy(latest, now, SECTOR);
            }
        }
    }
    result = left == 0 ? 0 : -1;
done:
    free(newer);
    free(fresh);
    free(pending);
    return result;
}
