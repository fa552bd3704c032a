/* Secure reads for drives: every sector read until two reads agree, so
 * that a drive's jitter (sectors shifted by a few samples) and soft errors
 * never pass as audio. Internal. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads `count` sectors from `lba` into `out`; 0 on success. */
typedef int (*SectorReader)(void *context, uint32_t lba, uint32_t count, uint8_t *out);

enum { SECURE_MAX_REREADS = 8 };

/* Reads [lba, lba + count) twice and compares sector by sector; the
 * sectors whose reads differ are read again, at most SECURE_MAX_REREADS
 * times, until a read agrees with one of the two before it. 0 on success;
 * -1 when a read fails or a sector never reads the same twice (the caller
 * then reports a failed read, as for a sector the drive cannot read).
 * `out` holds what was read only on success. */
int secure_read(SectorReader read, void *context, uint32_t lba, uint32_t count, uint8_t *out);

#ifdef __cplusplus
}
#endif
