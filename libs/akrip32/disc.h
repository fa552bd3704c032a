/* A disc as the library sees it: a table of contents and a way to read its
 * sectors, from a real drive (libcdio) or from a disc image. Internal. */
#pragma once

#include "disctext.h"

#include <stddef.h>
#include <stdint.h>

typedef struct Disc Disc;

enum { DISC_MAX_TRACKS = 99 };

typedef struct DiscTrack {
    uint32_t start;  /* logical block number of INDEX 01 */
    uint8_t control; /* MMC control nibble: 0x4 data, 0x2 copy, 0x1 pre-emphasis, 0x8 four channels */
} DiscTrack;

typedef struct DiscToc {
    int firstTrack; /* number of track[0] */
    int trackCount; /* 0: no readable disc */
    DiscTrack track[DISC_MAX_TRACKS];
    uint32_t leadOut;
    /* Where the audio of the first session ends (an enhanced CD's data
     * session lies beyond); 0: at the lead-out. */
    uint32_t audioEnd;
} DiscToc;

/* How a disc's sectors are read, and what the reads have met. */
enum { DISC_READ_ONCE = 0, DISC_READ_TWICE = 1, DISC_READ_C2 = 2 };

typedef struct DiscReadStats {
    int mode;            /* DISC_READ_* */
    uint32_t rereads;    /* sectors read again beyond the mode's own reads */
    uint32_t unreadable; /* reads that failed after every retry */
    int changed;         /* the drive reported a new disc or none since the table was read */
} DiscReadStats;

/* The end of the audio: toc->audioEnd, or the lead-out. */
uint32_t disc_audio_end(const DiscToc *toc);

/* Opens a .cue or .toc image by its extension. NULL when the file is not a
 * disc we can read correctly; a NULL disc behaves as an unreadable one.
 * Then `problem` (if given) says what is wrong for the user, as
 * "missing NAME", "cannot read NAME", "24-bit audio". An image that opens
 * may still say something: "took NAME" when a file beside the sheet stood
 * in for the one it names. Each open disc has its own files
 * and decoders: one thread may use it at a time. */
Disc *disc_open_image(const char *path, char *problem, size_t problemSize);
/* That check alone, for listing drives: 0 when the image reads, else -1
 * and the problem as above. */
int disc_check_image(const char *path, char *problem, size_t problemSize);
/* Opens a drive of the machine (a device path libcdio lists). Its reads
 * are verified (secureread.h) unless QORV_SECURE_READS is "0" at the open. */
Disc *disc_open_device(const char *device);
void disc_close(Disc *disc);

/* Reads the table of contents afresh (a drive may have a new disc).
 * Returns 0 on success. */
int disc_read_toc(Disc *disc, DiscToc *toc);
/* The text the disc carries about itself: a drive's CD-Text, an image's
 * sheet lines and CD-Text file. `text` is zeroed by the caller, who frees
 * it (disc_text_free); `packs` (may be NULL) gets the raw CD-Text packs
 * when the disc has them, for the caller to free. 0 on success, also when
 * there is no text. */
int disc_read_text(Disc *disc, DiscText *text, uint8_t **packs, size_t *packBytes);
/* The table the last read gave (or the open), without asking the disc. */
int disc_known_toc(const Disc *disc, DiscToc *toc);
/* Reads `count` sectors from `lba` as little-endian PCM into `out`.
 * The range must lie within [0, end of the audio). Returns 0 on success. */
int disc_read_audio(Disc *disc, uint32_t lba, uint32_t count, uint8_t *out);

enum { DISC_MAX_READ_OFFSET = 5880 }; /* samples: ten sectors */

/* The same sectors corrected for a drive's read offset (in samples, within
 * +-DISC_MAX_READ_OFFSET): sample s of the result is the drive's sample
 * s + offset; samples outside [0, lead-out) are zeros. The range asked for
 * must lie within the disc, as for disc_read_audio. */
int disc_read_audio_corrected(Disc *disc, uint32_t lba, uint32_t count, int32_t offset, uint8_t *out);
/* What the reads since the open (the change: since the last table) met;
 * an image's reads are always DISC_READ_ONCE and meet nothing. */
void disc_read_stats(Disc *disc, DiscReadStats *stats);
/* What the drive holds now (asked of it): DISC_MEDIA_*. No disc (NULL) is
 * DISC_MEDIA_NONE, an image always DISC_MEDIA_DISC. */
enum { DISC_MEDIA_DISC = 0, DISC_MEDIA_NONE = 1, DISC_MEDIA_TRAY_OPEN = 2 };
int disc_media(Disc *disc);
/* Whether the audio files being read may decode on threads of their own
 * (an image's; one file's at a time). 0 when the disc opens; turned off,
 * they are joined. */
void disc_decode_threads(Disc *disc, int on);
