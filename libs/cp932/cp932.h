/* The one conversion between cp932 (the Japanese ANSI code page of the
 * drives' identification texts and of older sheets and names) and UTF-8,
 * shared by the CD reader library and the program. Pure functions over
 * glibc's iconv; thread-safe. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum Cp932Errors {
    CP932_STRICT, /* any byte that does not convert fails the whole text */
    CP932_LOSSY,  /* such a byte becomes "?" and the conversion goes on */
} Cp932Errors;

/* Whether `size` bytes are valid UTF-8 (what this program takes text to be
 * before it tries cp932). */
int cp932_is_utf8(const char *bytes, size_t size);

/* `size` bytes of cp932 as NUL-terminated UTF-8 in a buffer the caller
 * frees; NULL when the text does not convert (strict) or iconv lacks cp932. */
char *cp932_to_utf8(const char *bytes, size_t size, Cp932Errors errors);

/* NUL-terminated UTF-8 `text` as cp932 in `out` (room for `maxBytes` + 1),
 * cut at `maxBytes` on a character boundary, never half a double-byte
 * character; "?" for what is not UTF-8 or has no cp932 form. NUL-padded to
 * maxBytes + 1. Returns the bytes written before the padding. */
size_t cp932_from_utf8(const char *text, char *out, size_t maxBytes);

#ifdef __cplusplus
}
#endif
