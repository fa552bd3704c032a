/* Raw sectors or samples as stored, read with pread: libcdio's image reader
 * copies through a 128 KiB stdio buffer, which measured up to four times
 * slower. */
#define _GNU_SOURCE
#include "source.h"
#include "files.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

typedef struct RawSource {
    Source base;
    int fd;
} RawSource;

static int raw_read_at(Source *source, uint64_t at, uint8_t *out, size_t bytes)
{
    const RawSource *raw = (const RawSource *)source;
    size_t got = 0;
    while (got < bytes) {
        ssize_t r = pread(raw->fd, out + got, bytes - got, (off_t)(at + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1; /* the file shrank */
        got += (size_t)r;
    }
    return 0;
}

static void raw_close(Source *source)
{
    RawSource *raw = (RawSource *)source;
    close(raw->fd);
    free(raw);
}

static const SourceOps kRawOps = {.read_at = raw_read_at, .close = raw_close};

Source *source_open_raw(const char *path, SourceProblem *problem)
{
    source_refuse(problem, SOURCE_UNREADABLE, 0);
    int fd = files_open_regular(path);
    struct stat st;
    RawSource *raw = fd >= 0 && fstat(fd, &st) == 0 ? calloc(1, sizeof *raw) : NULL;
    if (!raw) {
        if (fd >= 0)
            close(fd);
        return NULL;
    }
    raw->base.ops = &kRawOps;
    raw->base.bytes = (uint64_t)st.st_size;
    raw->fd = fd;
    source_refuse(problem, SOURCE_OK, 0);
    return &raw->base;
}
