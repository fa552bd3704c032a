/*
 * Converts text between CP932 and UTF-8 through iconv and tests whether bytes look like UTF-8.
 * Both directions share one loop, which can replace bytes it cannot convert and go on. Towards
 * UTF-8 the result is a new buffer; towards CP932 it goes into a fixed-size field, cut between
 * characters, with an ASCII-only fallback. Each call opens and closes its own iconv descriptor, so
 * no state is shared.
 */
#include "cp932.h"

#include <errno.h>
#include <iconv.h>
#include <stdlib.h>
#include <string.h>

/* The first byte of a double-byte character. 0xA1 to 0xDF lie between the ranges because they are
   single-byte katakana. */
static int is_lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

/* Converts all of `in`; with `lossy`, a byte that does not convert becomes
 * "?" and the conversion goes on after it. The bytes written, or -1. */
static long convert(iconv_t cd, const char *in, size_t inLeft, char *out, size_t room, int lossy)
{
    char *from = (char *)in, *to = out;
    size_t toLeft = room;
    while (inLeft > 0) {
        /* On failure iconv has already moved past what it converted, so `from` is at the offending
           byte. */
        if (iconv(cd, &from, &inLeft, &to, &toLeft) != (size_t)-1)
            break;
        if (!lossy || errno == E2BIG || toLeft == 0)
            return errno == E2BIG && lossy ? (long)(to - out) : -1;
        *to++ = '?';
        --toLeft;
        ++from;
        --inLeft;
    }
    if (iconv(cd, NULL, NULL, &to, &toLeft) == (size_t)-1 && !lossy)
        return -1;
    return (long)(to - out);
}

int cp932_is_utf8(const char *bytes, size_t n)
{
    const unsigned char *p = (const unsigned char *)bytes;
    for (size_t i = 0; i < n;) {
        unsigned c = p[i];
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        /* 0xC0 and 0xC1 could only begin overlong forms of ASCII. */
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

char *cp932_to_utf8(const char *bytes, size_t size, Cp932Errors errors)
{
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == (iconv_t)-1)
        return NULL;
    /* One cp932 byte never takes more than three UTF-8 bytes. */
    size_t room = size * 3 + 4;
    char *out = malloc(room + 1);
    long n = out ? convert(cd, bytes, size, out, room, errors == CP932_LOSSY) : -1;
    iconv_close(cd);
    if (n < 0) {
        free(out);
        return NULL;
    }
    out[n] = '\0';
    return out;
}

size_t cp932_from_utf8(const char *text, char *out, size_t maxBytes)
{
    size_t room = 4 * maxBytes + 8;
    char *converted = malloc(room);
    long used = -1;
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (converted && cd != (iconv_t)-1)
        used = convert(cd, text, strlen(text), converted, room, 1);
    if (cd != (iconv_t)-1)
        iconv_close(cd);
    /* The fallback writes no lead bytes, so the loop below counts single bytes. */
    if (converted && used < 0) { /* no cp932 here: ASCII only */
        used = 0;
        for (; text[used] && (size_t)used < room; ++used)
            converted[used] = (text[used] & 0x80) ? '?' : text[used];
    }
    size_t n = 0;
    while (converted && n < (size_t)used) {
        size_t width = is_lead((unsigned char)converted[n]) ? 2 : 1;
        /* With `maxBytes` 3 and two double-byte characters, this stops at 2. */
        if (n + width > maxBytes || n + width > (size_t)used)
            break;
        n += width;
    }
    memset(out, 0, maxBytes + 1);
    if (converted)
        memcpy(out, converted, n);
    free(converted);
    return n;
}
