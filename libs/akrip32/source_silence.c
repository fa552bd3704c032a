/* Generated silence: PREGAP, POSTGAP, cdrdao's SILENCE and ZERO. */
#include "source.h"

#include <string.h>

static int silence_read_at(Source *source, uint64_t at, uint8_t *out, size_t bytes)
{
    (void)source;
    (void)at;
    memset(out, 0, bytes);
    return 0;
}

static void silence_close(Source *source) { (void)source; }

static const SourceOps kSilenceOps = {.read_at = silence_read_at, .close = silence_close};

/* Stateless, so one for every disc and thread. */
static Source g_silence = {.ops = &kSilenceOps, .bytes = UINT64_MAX};

Source *source_silence(void) { return &g_silence; }
