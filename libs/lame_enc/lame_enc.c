/* Filled in by the encoder work. */
#include "lame_enc.h"
