/* The CD-Text pack reader.
 *
 * A pack: type (0x80 title, 0x81 performer, 0x82 songwriter, 0x87 genre,
 * 0x8E ISRC / UPC, 0x8F size information...), track number (bit 7 an
 * extension flag), sequence number within its block, then a byte holding
 * the double-byte flag (bit 7), the block (bits 6-4) and how many
 * characters of the first string came in earlier packs (bits 3-0); twelve
 * bytes of text and the CRC. The text of one type is one run of strings,
 * each ended by a NUL (two in double-byte text), one per track from the
 * pack's track number on. A string of one TAB (two in double-byte text)
 * means "the same as the track before". */
#include "cdtext.h"
#include "cp932.h"

#include <stdlib.h>
#include <string.h>

enum {
    PACK_TEXT = 12,
    BLOCKS = 8,
    TYPE_TITLE = 0x80,
    TYPE_PERFORMER = 0x81,
    TYPE_SONGWRITER = 0x82,
    TYPE_GENRE = 0x87,
    TYPE_CODES = 0x8E,
    TYPE_SIZE = 0x8F,
    CODE_ISO_8859_1 = 0x00,
    CODE_ASCII = 0x01,
    CODE_MS_JIS = 0x80,
    CODE_UNKNOWN = -1,
    LANGUAGE_JAPANESE = 0x69,
    MAX_STRING = TEXT_MAX_BYTES * 2,
};

uint16_t cdtext_crc(const uint8_t *bytes, size_t size)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= (uint16_t)(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (uint16_t)(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return (uint16_t)~crc;
}

static int pack_ok(const uint8_t *p)
{
    return cdtext_crc(p, 16) == (uint16_t)(p[16] << 8 | p[17]);
}

static int block_of(const uint8_t *p) { return (p[3] >> 4) & 7; }

typedef struct Block {
    int code;      /* character code, CODE_UNKNOWN when not given */
    int language;
    int firstTrack;
    int sized;     /* its size information was read */
    int doubleByte; /* a text pack of it carries the flag */
} Block;

/* The names of genre codes 3 and up, one after the other (one string, not
 * a table of pointers: the library must fit its region of the package). */
static const char kGenres[] =
    "Adult Contemporary\0Alternative Rock\0Childrens\0Classical\0"
    "Contemporary Christian\0Country\0Dance\0Easy Listening\0Erotic\0Folk\0Gospel\0"
    "Hip Hop\0Jazz\0Latin\0Musical\0New Age\0Opera\0Operetta\0Pop\0Rap\0"
    "Reggae\0Rock\0Rhythm & Blues\0Sound Effects\0Spoken Word\0World Music\0";

/* Genre code `code`'s name, or NULL. */
static const char *genre_name(int code)
{
    const char *name = kGenres;
    for (int k = 3; k < code && *name; ++k)
        name += strlen(name) + 1;
    return code >= 3 && *name ? name : NULL;
}

/* `n` bytes of text in `code` as UTF-8 into `out` (room 3n + 1); -1 when
 * they are not valid there. */
static long decode(int code, const uint8_t *in, size_t n, char *out)
{
    size_t at = 0;
    if (code == CODE_MS_JIS) {
        char *utf8 = cp932_to_utf8((const char *)in, n, CP932_STRICT);
        if (!utf8)
            return -1;
        at = strlen(utf8);
        memcpy(out, utf8, at);
        free(utf8);
    } else {
        for (size_t i = 0; i < n; ++i) {
            if (in[i] < 0x80) {
                out[at++] = (char)in[i];
            } else if (code == CODE_ISO_8859_1) {
                out[at++] = (char)(0xC0 | in[i] >> 6);
                out[at++] = (char)(0x80 | (in[i] & 0x3F));
            } else {
                return -1;
            }
        }
    }
    out[at] = '\0';
    return (long)at;
}

/* One type's run of strings in one block. */
typedef struct Run {
    DiscText *text;
    const Block *block;
    int type;
    int firstTrack;
    int track;      /* the track the current string belongs to */
    int skipping;   /* the current string's start was lost: leave it out */
    int lastSeq;    /* sequence number of the run's previous good pack, -1 none */
    uint8_t bytes[MAX_STRING];
    size_t length;
    int overflow;
    int genreCode;
    int prefix;     /* code bytes still to take before the genre's text */
    char previous[3 * MAX_STRING + 1]; /* the last string given, for a TAB */
    int havePrevious;
    int halfNul;    /* a double-byte string's first NUL ended the last pack */
} Run;

static int field_of(int type, int track, int *field)
{
    switch (type) {
    case TYPE_TITLE: *field = TEXT_TITLE; return 1;
    case TYPE_PERFORMER: *field = TEXT_PERFORMER; return 1;
    case TYPE_SONGWRITER: *field = TEXT_SONGWRITER; return 1;
    case TYPE_CODES: *field = TEXT_ISRC; return 1;
    case TYPE_GENRE: *field = TEXT_GENRE; return track == 0;
    default: return 0;
    }
}

static void give(Run *run, const char *utf8)
{
    int field;
    int entry = run->track == 0 ? 0 : run->track - run->firstTrack + 1;
    if (run->track != 0 && entry < 1)
        return;
    if (field_of(run->type, run->track, &field))
        disc_text_set(run->text, entry, field, utf8, strlen(utf8));
}

static void end_string(Run *run, int doubleByte)
{
    char *out = malloc(3 * MAX_STRING + 1);
    int tab = (run->length == 1 && run->bytes[0] == '\t') ||
              (doubleByte && run->length == 2 && run->bytes[0] == '\t' && run->bytes[1] == '\t');
    if (out && !run->skipping && !run->overflow) {
        if (tab) {
            if (run->havePrevious)
                give(run, run->previous);
        } else if (decode(run->block->code, run->bytes, run->length, out) >= 0) {
            const char *genre = run->type == TYPE_GENRE && !out[0] ? genre_name(run->genreCode) : NULL;
            if (genre)
                strcpy(out, genre);
            give(run, out);
            strcpy(run->previous, out);
            run->havePrevious = 1;
        } else {
            run->havePrevious = 0;
        }
    }
    free(out);
    /* After the disc's string come the tracks', from the first track's number. */
    if (run->track == 0)
        run->track = run->firstTrack;
    else if (run->track < 0xFF)
        ++run->track;
    run->length = 0;
    run->overflow = 0;
    run->skipping = 0;
    run->prefix = run->type == TYPE_GENRE ? 2 : 0;
    run->genreCode = 0;
}

static void start_string(Run *run, int track)
{
    run->track = track;
    run->length = 0;
    run->overflow = 0;
    run->skipping = 0;
    run->prefix = run->type == TYPE_GENRE ? 2 : 0;
    run->genreCode = 0;
    run->halfNul = 0;
}

static void feed(Run *run, const uint8_t *p)
{
    int doubleByte = (p[3] & 0x80) != 0;
    int track = p[1] & 0x7F;
    int position = p[3] & 0x0F;
    int seq = p[2];
    int contiguous = run->lastSeq >= 0 && seq == run->lastSeq + 1;
    int half = contiguous && run->halfNul;
    run->lastSeq = seq;
    if (!contiguous || position == 0) {
        start_string(run, track);
        /* The pack begins inside a string whose start we do not have. */
        run->skipping = position != 0;
    }
    const uint8_t *t = p + 4;
    int i = 0;
    if (half && doubleByte && t[0] == 0)
        i = 1;
    run->halfNul = 0;
    while (i < PACK_TEXT) {
        if (run->prefix > 0) {
            run->genreCode = run->genreCode << 8 | t[i];
            --run->prefix;
            ++i;
            continue;
        }
        if (t[i] == 0) {
            /* A double-byte string ends in two NULs, which may lie in two packs. */
            int both = doubleByte && i + 1 < PACK_TEXT && t[i + 1] == 0;
            run->halfNul = doubleByte && i + 1 == PACK_TEXT;
            i += both ? 2 : 1;
            end_string(run, doubleByte);
            continue;
        }
        if (run->length < MAX_STRING)
            run->bytes[run->length++] = t[i];
        else
            run->overflow = 1;
        ++i;
    }
}

/* The size information of each block: its character code, language and
 * first track. */
static void read_sizes(const uint8_t *packs, size_t count, Block *blocks)
{
    for (int b = 0; b < BLOCKS; ++b) {
        blocks[b].code = CODE_UNKNOWN;
        blocks[b].language = -1;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *p = packs + i * CDTEXT_PACK_BYTES;
        if (!pack_ok(p))
            continue;
        Block *block = &blocks[block_of(p)];
        if (p[0] >= TYPE_TITLE && p[0] <= 0x85 && (p[3] & 0x80))
            block->doubleByte = 1;
        if (p[0] != TYPE_SIZE)
            continue;
        if (p[1] == 0) {
            block->code = p[4];
            block->firstTrack = p[5];
            block->sized = 1;
        } else if (p[1] == 2) {
            block->language = p[4 + 4 + block_of(p)];
        }
    }
    for (int b = 0; b < BLOCKS; ++b) {
        /* Without size information, the flag tells the code. */
        if (!blocks[b].sized)
            blocks[b].code = blocks[b].doubleByte ? CODE_MS_JIS : CODE_ISO_8859_1;
        else if (blocks[b].code != CODE_ISO_8859_1 && blocks[b].code != CODE_ASCII && blocks[b].code != CODE_MS_JIS)
            blocks[b].code = CODE_UNKNOWN;
    }
}

static void read_block(const uint8_t *packs, size_t count, int b, const Block *block, int firstTrack, DiscText *text)
{
    static const int kTypes[] = {TYPE_TITLE, TYPE_PERFORMER, TYPE_SONGWRITER, TYPE_GENRE, TYPE_CODES};
    Run *run = malloc(sizeof *run);
    if (!run)
        return;
    for (size_t k = 0; k < sizeof kTypes / sizeof *kTypes; ++k) {
        memset(run, 0, sizeof *run);
        run->text = text;
        run->block = block;
        run->type = kTypes[k];
        run->firstTrack = firstTrack;
        run->lastSeq = -1;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t *p = packs + i * CDTEXT_PACK_BYTES;
            if (p[0] == kTypes[k] && block_of(p) == b && pack_ok(p))
                feed(run, p);
        }
    }
    free(run);
}

int cdtext_parse(const uint8_t *packs, size_t size, int firstTrack, DiscText *text)
{
    /* A READ TOC response: its length, two reserved bytes, the packs (and
     * in a CD-Text file perhaps one NUL after them). */
    if (size >= 4 && (size % CDTEXT_PACK_BYTES == 4 || size % CDTEXT_PACK_BYTES == 5)) {
        size_t length = (size_t)packs[0] << 8 | packs[1];
        if (length >= 2 && length + 2 <= size && (length - 2) % CDTEXT_PACK_BYTES == 0) {
            packs += 4;
            size = length - 2;
        }
    }
    size_t count = size / CDTEXT_PACK_BYTES;
    int good = 0;
    for (size_t i = 0; i < count; ++i)
        good += pack_ok(packs + i * CDTEXT_PACK_BYTES);
    Block blocks[BLOCKS];
    memset(blocks, 0, sizeof blocks);
    read_sizes(packs, count, blocks);
    /* A Japanese block first, then the others in order. */
    int order[BLOCKS], n = 0;
    for (int b = 0; b < BLOCKS; ++b) {
        if (blocks[b].language == LANGUAGE_JAPANESE)
            order[n++] = b;
    }
    for (int b = 0; b < BLOCKS; ++b) {
        if (blocks[b].language != LANGUAGE_JAPANESE)
            order[n++] = b;
    }
    for (int i = 0; i < n; ++i) {
        const Block *block = &blocks[order[i]];
        if (block->code == CODE_UNKNOWN)
            continue;
        int first = firstTrack > 0 ? firstTrack : block->firstTrack > 0 ? block->firstTrack : 1;
        read_block(packs, count, order[i], block, first, text);
    }
    return good;
}
