/* Filled in by the CD access work. */
#include "akrip32.h"
