/* What every kind of disc fills in: one table of operations per back end
 * (device.c: a drive of the machine; image.c: a disc image), and the table
 * of contents the last read_toc gave, against which disc.c checks every
 * read. Internal. */
#pragma once

#include "disc.h"

typedef struct DiscOps {
    /* Reads the table afresh into disc->toc; 0 on success. */
    int (*read_toc)(Disc *disc);
    /* `count` (> 0) sectors from `lba`, already checked against
     * [0, lead-out), as little-endian PCM. 0 on success. */
    int (*read_audio)(Disc *disc, uint32_t lba, uint32_t count, uint8_t *out);
    void (*close)(Disc *disc);
    /* The disc's own text into `text` (zeroed by the caller), and its raw
     * CD-Text packs when it has them (*packs for the caller to free);
     * 0 on success. NULL: the disc carries no text. */
    int (*read_text)(Disc *disc, DiscText *text, uint8_t **packs, size_t *packBytes);
    /* NULL: reads once, and meets nothing worth counting. */
    void (*read_stats)(Disc *disc, DiscReadStats *stats);
    /* NULL: always DISC_MEDIA_DISC. */
    int (*media)(Disc *disc);
    /* NULL: nothing decodes on threads of its own. */
    void (*decode_threads)(Disc *disc, int on);
} DiscOps;

/* The first member of each back end's own state. */
struct Disc {
    const DiscOps *ops;
    DiscToc toc; /* trackCount 0: no readable disc */
};

enum {
    /* A day of audio: past any real disc, far below where addresses wrap. */
    DISC_MAX_SECTORS = 24 * 60 * 60 * 75,
};

/* Tracks in order, inside [0, lead-out), numbered 1..99; the audio's end,
 * when given, after the start of the last track before it. */
int disc_toc_is_sane(const DiscToc *toc);
