/* Sheet files as UTF-8 text, the way file names are written here. Windows
 * tools write UTF-16 with a byte-order mark, or the ANSI code page (cp932
 * for the Japanese sheets this program meets); text that is neither stays
 * as read. */
#define _GNU_SOURCE
#include "sheettext.h"
#include "cp932.h"
#include "files.h"

#include <errno.h>
#include <iconv.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

static int is_utf8(const unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n;) {
        unsigned c = p[i];
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > n || (len == 2 && c < 0xC2))
            return 0;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return 0;
        }
        i += len;
    }
    return 1;
}

/* UTF-16 with its byte-order mark to UTF-8, or NULL. */
static char *from_utf16(const char *text, size_t size)
{
    iconv_t cd = iconv_open("UTF-8", "UTF-16");
    if (cd == (iconv_t)-1)
        return NULL;
    size_t room = size * 3 + 4;
    char *out = malloc(room);
    char *in = (char *)text, *to = out;
    size_t inLeft = size, toLeft = room - 1;
    if (out && iconv(cd, &in, &inLeft, &to, &toLeft) != (size_t)-1 && inLeft == 0) {
        *to = '\0';
    } else {
        free(out);
        out = NULL;
    }
    iconv_close(cd);
    return out;
}

/* NULL for a file that is not text (a NUL byte outside UTF-16). */
static char *sheet_text(char *raw, size_t size)
{
    const unsigned char *b = (const unsigned char *)raw;
    char *text;
    if (size >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        text = from_utf16(raw, size);
    } else if (memchr(raw, '\0', size)) {
        text = NULL;
    } else if (is_utf8(b, size)) {
        return raw;
    } else {
        text = cp932_to_utf8(raw, size, CP932_STRICT);
        if (!text)
            return raw;
    }
    free(raw);
    return text;
}

static char *read_text(const char *path)
{
    int fd = files_open_regular(path);
    if (fd < 0)
        return NULL;
    struct stat st;
    char *text = NULL;
    if (fstat(fd, &st) == 0 && st.st_size <= SHEET_MAX_TEXT) {
        size_t size = (size_t)st.st_size;
        text = malloc(size + 1);
        size_t got = 0;
        while (text && got < size) {
            ssize_t n = read(fd, text + got, size - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += (size_t)n;
        }
        if (text && got == size) {
            text[size] = '\0';
            text = sheet_text(text, size);
        } else { /* shrank while read */
            free(text);
            text = NULL;
        }
    }
    close(fd);
    return text;
}

int sheet_read(const char *path, Sheet *sheet)
{
    const char *dot = strrchr(path, '.');
    int isToc = dot && strcasecmp(dot, ".toc") == 0;
    if (!dot || (!isToc && strcasecmp(dot, ".cue") != 0))
        return -1;
    char *text = read_text(path);
    if (!text)
        return -1;
    int failed = isToc ? toc_parse(text, sheet) : cue_parse(text, sheet);
    free(text);
    return failed;
}
