/* The CD reader library's C interface: eight operations over packed records.
 * All integers little-endian except TOC addresses, which are big-endian
 * (MMC READ TOC format 0). The caller owns every record it passes. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(AKRIP32_BUILD)
#define AKRIP32_API __attribute__((visibility("default")))
#else
#define AKRIP32_API
#endif

#pragma pack(push, 1)

typedef struct CdDrive {
    uint8_t hostAdapter;
    uint8_t target;
    uint8_t lun;
    uint8_t reserved;
    char identification[65]; /* vendor, model, revision; ANSI (cp932), zero-padded */
    /* A drive's INQUIRY fields, each trimmed and NUL-terminated; empty for
     * a disc image. */
    char vendor[9];
    char product[17];
    char revision[5];
    uint8_t unused[21];
} CdDrive;

typedef struct CdList {
    uint8_t reserved[2];
    CdDrive drive[8];
} CdList;

enum { CD_HANDLE_REQUEST_SIZE = 12, CD_HANDLE_REQUEST_VERSION = 1 };

typedef struct CdHandleRequest {
    uint8_t size;    /* must be CD_HANDLE_REQUEST_SIZE */
    uint8_t version; /* must be CD_HANDLE_REQUEST_VERSION */
    uint8_t hostAdapter;
    uint8_t target;
    uint8_t lun;
    uint8_t readSync;
    uint8_t reserved[10];
} CdHandleRequest;

typedef struct CdTocEntry {
    uint8_t reserved1;
    uint8_t adrControl;
    uint8_t trackNumber; /* 0xAA for the lead-out */
    uint8_t reserved2;
    uint8_t address[4]; /* big-endian logical block number */
} CdTocEntry;

enum { CD_TOC_ENTRIES = 100 };

typedef struct CdToc {
    uint8_t header[4]; /* data length (big-endian, 2 bytes), first track, last track */
    CdTocEntry entry[CD_TOC_ENTRIES];
    uint8_t spare[4];
} CdToc;

enum { CD_SECTOR_BYTES = 2352, CD_READ_HEADER_BYTES = 24 };

/* A read request: this header, then `capacity` bytes of data area. */
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic" /* the flexible data member */
#endif
typedef struct CdReadBuffer {
    uint32_t startSector;
    uint32_t sectorCount;
    uint32_t capacity;       /* bytes of data area behind the header */
    uint32_t returnedLength; /* bytes delivered */
    uint32_t status;
    uint32_t startOffset;
    uint8_t data[];
} CdReadBuffer;
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#pragma pack(pop)

/* ModifyCDParms parameters. CDP_MSF: TOC addressing, value 0 = logical
 * block numbers. CDP_READ_OFFSET: the drive's read offset correction in
 * samples, a signed 32-bit value passed as its bits, within +-5,880 (0 when
 * the handle opens); every later ReadCDAudioLBA of the handle returns the
 * disc's audio corrected by it, zeros where it falls outside the disc. */
enum { CDP_MSF = 36, CDP_READ_OFFSET = 40 };

/* CDP_DECODE_THREADS: value 1 lets the handle's reads of a disc image
 * decode the audio file being read on threads of its own (TTA and ALAC,
 * through FFmpeg's frame threads, named "qorv-decode"), for a handle that
 * reads a track alone; 0 (when the handle opens) joins them. The audio is
 * the same either way. */
enum { CDP_DECODE_THREADS = 47 };

/* ModifyCDParms queries of a handle (value must be 0; the answer is the
 * return value, with GetAspiLibError CD_OK):
 * CDP_REREADS      sectors read again beyond the read mode's own reads
 *                  (disagreeing, failed, shifted or C2-flagged reads)
 * CDP_UNREADABLE   reads (ReadCDAudioLBA calls) that failed after every retry
 * CDP_READ_MODE    how the handle reads: CD_READ_ONCE, CD_READ_TWICE (two
 *                  reads from the disc compared), CD_READ_C2 (one read with
 *                  the drive's C2 error pointers)
 * CDP_DISC_CHANGED 1 when the drive reported another disc or none since the
 *                  handle's last ReadTOC; every read fails until the next one
 * CDP_AUDIO_END    where the audio ends: the lead-out, or on an enhanced CD
 *                  the end of the first session; reads past it fail
 * CDP_MEDIA        what the drive holds now: CD_MEDIA_DISC, CD_MEDIA_NONE,
 *                  CD_MEDIA_TRAY_OPEN (an image: CD_MEDIA_DISC) */
enum {
    CDP_REREADS = 41,
    CDP_UNREADABLE = 42,
    CDP_READ_MODE = 43,
    CDP_DISC_CHANGED = 44,
    CDP_AUDIO_END = 45,
    CDP_MEDIA = 46
};
enum { CD_READ_ONCE = 0, CD_READ_TWICE = 1, CD_READ_C2 = 2 };
enum { CD_MEDIA_DISC = 0, CD_MEDIA_NONE = 1, CD_MEDIA_TRAY_OPEN = 2 };

/* Last-error codes of GetAspiLibError. */
enum {
    CD_OK = 0,
    CD_ERR_ASPI = -4,
    CD_ERR_BUFFER_TOO_SMALL = -6,
    CD_ERR_INVALID_HANDLE = -7,
    CD_ERR_NO_HANDLE_SLOTS = -8,
    CD_ERR_NOT_A_CDROM = -10,
    CD_ERR_HANDLE_IN_USE = -12, /* not returned: a drive may have several handles */
    CD_ERR_BAD_REQUEST = -13,
    CD_ERR_BAD_REQUEST_VERSION = -14
};

AKRIP32_API uint32_t GetNumAdapters(void);
AKRIP32_API uint32_t GetCDList(CdList *list);
AKRIP32_API uint8_t GetCDHandle(CdHandleRequest *request); /* 0 = failure */
AKRIP32_API uint32_t ModifyCDParms(uint8_t handle, int32_t parameter, uint32_t value);
AKRIP32_API uint32_t ReadTOC(uint8_t handle, CdToc *toc);              /* 1 = success */
AKRIP32_API uint32_t ReadCDAudioLBA(uint8_t handle, CdReadBuffer *buf); /* 1 = success */
AKRIP32_API int32_t CloseCDHandle(uint8_t handle);
AKRIP32_API int32_t GetAspiLibError(void);

/* An addition to the eight, which a caller that knows only them never
 * needs: the text the disc in the handle's drive carries about itself (a
 * drive's CD-Text, read afresh; a disc image's sheet lines and CD-Text
 * file). Returns the bytes its records take, 0 when there is none or the
 * handle has no readable disc, and writes them into `buffer` only when
 * `capacity` holds them all. A record: one byte entry (0 the disc, n the
 * n-th track of the table of contents), one byte CD_TEXT_* field, two
 * bytes (little-endian) length, then that many bytes of UTF-8. */
enum {
    CD_TEXT_TITLE = 0,
    CD_TEXT_PERFORMER = 1,
    CD_TEXT_SONGWRITER = 2,
    CD_TEXT_ISRC = 3,  /* for the disc: its catalogue number (MCN) */
    CD_TEXT_GENRE = 4,
    CD_TEXT_DATE = 5,
};
AKRIP32_API uint32_t ReadCDText(uint8_t handle, uint8_t *buffer, uint32_t capacity);

#ifdef __cplusplus
}
#endif

#define AKRIP32_CHECK_LAYOUT(type, field, offset) \
    _Static_assert(offsetof(type, field) == (offset), #type "." #field)
#ifdef __cplusplus
#undef AKRIP32_CHECK_LAYOUT
#define AKRIP32_CHECK_LAYOUT(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field)
#define AKRIP32_SIZE(type, n) static_assert(sizeof(type) == (n), #type)
#else
#define AKRIP32_SIZE(type, n) _Static_assert(sizeof(type) == (n), #type)
#endif

AKRIP32_SIZE(CdDrive, 121);
AKRIP32_CHECK_LAYOUT(CdDrive, hostAdapter, 0);
AKRIP32_CHECK_LAYOUT(CdDrive, target, 1);
AKRIP32_CHECK_LAYOUT(CdDrive, lun, 2);
AKRIP32_CHECK_LAYOUT(CdDrive, identification, 4);
AKRIP32_CHECK_LAYOUT(CdDrive, vendor, 69);
AKRIP32_CHECK_LAYOUT(CdDrive, product, 78);
AKRIP32_CHECK_LAYOUT(CdDrive, revision, 95);
AKRIP32_CHECK_LAYOUT(CdDrive, unused, 100);
AKRIP32_SIZE(CdList, 970);
AKRIP32_CHECK_LAYOUT(CdList, drive, 2);
AKRIP32_SIZE(CdHandleRequest, 16);
AKRIP32_CHECK_LAYOUT(CdHandleRequest, hostAdapter, 2);
AKRIP32_CHECK_LAYOUT(CdHandleRequest, target, 3);
AKRIP32_CHECK_LAYOUT(CdHandleRequest, lun, 4);
AKRIP32_CHECK_LAYOUT(CdHandleRequest, readSync, 5);
AKRIP32_SIZE(CdTocEntry, 8);
AKRIP32_CHECK_LAYOUT(CdTocEntry, adrControl, 1);
AKRIP32_CHECK_LAYOUT(CdTocEntry, trackNumber, 2);
AKRIP32_CHECK_LAYOUT(CdTocEntry, address, 4);
AKRIP32_SIZE(CdToc, 808);
AKRIP32_CHECK_LAYOUT(CdToc, entry, 4);
AKRIP32_CHECK_LAYOUT(CdToc, spare, 804);
AKRIP32_SIZE(CdReadBuffer, 24);
AKRIP32_CHECK_LAYOUT(CdReadBuffer, sectorCount, 4);
AKRIP32_CHECK_LAYOUT(CdReadBuffer, capacity, 8);
AKRIP32_CHECK_LAYOUT(CdReadBuffer, returnedLength, 12);
AKRIP32_CHECK_LAYOUT(CdReadBuffer, status, 16);
AKRIP32_CHECK_LAYOUT(CdReadBuffer, startOffset, 20);
AKRIP32_CHECK_LAYOUT(CdReadBuffer, data, 24);
