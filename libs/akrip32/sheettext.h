/* A sheet file to a Sheet: its text decoded, then the parser its extension
 * names. Internal. */
#pragma once

#include "sheet.h"

/* Reads and parses the .cue or .toc at `path` into `sheet` (zeroed by the
 * caller). 0 on success; on failure the sheet may hold names that
 * sheet_free releases. */
int sheet_read(const char *path, Sheet *sheet);
