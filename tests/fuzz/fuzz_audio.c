/* libFuzzer harness for the CD reader library's audio decoders: an input
 * is an audio file behind a fixed cue sheet, read through the library's
 * eight operations as the program reads an image (list the drives, open,
 * read the table, read sectors forward, backward and across the file's
 * end, close). Not built by CMake; see build.sh.
 *
 * The first byte of an input picks the name the file is given (.ape, .wv,
 * .tta, .m4a, .flac, .wav); decoders are chosen by content, so the name
 * matters only to the stand-in search. A first byte of 6 is a hybrid
 * WavPack pair: four bytes (little-endian) give the size of the .wv, its
 * bytes follow, and the rest is its .wvc correction file. With the first
 * byte's high bit set, the handle decodes on threads (CDP_DECODE_THREADS).
 * Seed each run with files of one format. */
#define _GNU_SOURCE
#include "akrip32.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char g_dir[256];
static const char *const kNames[] = {"a.ape", "a.wv", "a.tta", "a.m4a", "a.flac", "a.wav", "a.wv"};

static void read_at(uint8_t handle, uint32_t lba, uint32_t count)
{
    static uint8_t mem[CD_READ_HEADER_BYTES + 26 * CD_SECTOR_BYTES];
    CdReadBuffer *buf = (CdReadBuffer *)mem;
    memset(mem, 0, CD_READ_HEADER_BYTES);
    buf->startSector = lba;
    buf->sectorCount = count;
    buf->capacity = 26 * CD_SECTOR_BYTES;
    ReadCDAudioLBA(handle, buf);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!g_dir[0]) {
        snprintf(g_dir, sizeof g_dir, "/tmp/fuzz-audio-XXXXXX");
        if (!mkdtemp(g_dir))
            abort();
    }
    if (size < 2 || size > 256 * 1024)
        return 0;
    const unsigned kind = (data[0] & 0x7F) % (sizeof kNames / sizeof *kNames);
    const char *name = kNames[kind];
    char path[300], cue[300];
    for (size_t i = 0; i < sizeof kNames / sizeof *kNames; ++i) {
        snprintf(path, sizeof path, "%s/%s", g_dir, kNames[i]);
        unlink(path);
    }
    snprintf(path, sizeof path, "%s/a.wvc", g_dir);
    unlink(path);
    const uint8_t *file = data + 1;
    size_t fileBytes = size - 1;
    if (kind == 6) {
        if (size < 5)
            return 0;
        size_t wv = (size_t)data[1] | (size_t)data[2] << 8 | (size_t)data[3] << 16 | (size_t)data[4] << 24;
        file = data + 5;
        fileBytes = wv < size - 5 ? wv : size - 5;
        FILE *c = fopen(path, "wb");
        if (!c)
            abort();
        fwrite(file + fileBytes, 1, size - 5 - fileBytes, c);
        fclose(c);
    }
    snprintf(path, sizeof path, "%s/%s", g_dir, name);
    FILE *f = fopen(path, "wb");
    if (!f)
        abort();
    fwrite(file, 1, fileBytes, f);
    fclose(f);
    snprintf(cue, sizeof cue, "%s/s.cue", g_dir);
    f = fopen(cue, "wb");
    if (!f)
        abort();
    /* Two tracks, the second from sector 10 if the file is that long. */
    fprintf(f, "FILE \"%s\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  INDEX 01 00:00:10\n", name);
    fclose(f);
    setenv("QORV_DISC_IMAGES", cue, 1);
    CdList list;
    memset(&list, 0, sizeof list);
    uint32_t drives = GetCDList(&list);
    if (drives == 0)
        return 0;
    CdHandleRequest req;
    memset(&req, 0, sizeof req);
    req.size = CD_HANDLE_REQUEST_SIZE;
    req.version = CD_HANDLE_REQUEST_VERSION;
    req.hostAdapter = (uint8_t)(drives - 1);
    uint8_t handle = GetCDHandle(&req);
    if (!handle)
        return 0;
    if (data[0] & 0x80)
        ModifyCDParms(handle, CDP_DECODE_THREADS, 1);
    CdToc toc;
    memset(&toc, 0, sizeof toc);
    if (ReadTOC(handle, &toc) == 1) {
        int tracks = toc.header[3] - toc.header[2] + 1;
        const uint8_t *a = toc.entry[tracks].address;
        uint32_t leadOut = (uint32_t)a[0] << 24 | (uint32_t)a[1] << 16 | (uint32_t)a[2] << 8 | a[3];
        for (uint32_t at = 0; at < leadOut && at < 400; at += 26)
            read_at(handle, at, leadOut - at < 26 ? leadOut - at : 26);
        for (uint32_t at = leadOut; at > 0 && leadOut - at < 200;) {
            uint32_t n = at < 7 ? at : 7;
            at -= n;
            read_at(handle, at, n);
        }
        read_at(handle, leadOut > 1 ? leadOut - 2 : 0, leadOut > 1 ? 2 : 1);
    }
    CloseCDHandle(handle);
    return 0;
}
