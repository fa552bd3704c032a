/* What the cue and cdrdao parsers share. */
#include "sheet.h"

#include <cdio/sector.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

void sheet_free(Sheet *sheet)
{
    for (int i = 0; i < sheet->fileCount; ++i) {
        free(sheet->file[i].name);
        free(sheet->file[i].rawName);
    }
    sheet->fileCount = 0;
}

int sheet_add_file(Sheet *sheet, const char *name, SheetFileType type, const char *kind)
{
    for (int i = 0; i < sheet->fileCount; ++i) {
        if (strcmp(sheet->file[i].name, name) == 0 && sheet->file[i].type == type)
            return i;
    }
    if (sheet->fileCount == SHEET_MAX_FILES || !*name)
        return -1;
    SheetFile *file = &sheet->file[sheet->fileCount];
    file->name = strdup(name);
    if (!file->name)
        return -1;
    file->type = type;
    snprintf(file->kind, sizeof file->kind, "%s", kind);
    return sheet->fileCount++;
}

SheetPiece *sheet_add_piece(Sheet *sheet)
{
    if (sheet->pieceCount == SHEET_MAX_PIECES)
        return NULL;
    SheetPiece *piece = &sheet->piece[sheet->pieceCount++];
    memset(piece, 0, sizeof *piece);
    piece->file = -1;
    piece->blockBytes = CDIO_CD_FRAMESIZE_RAW;
    return piece;
}

int sheet_parse_msf(const char *text, uint32_t *sectors)
{
    unsigned m, s, f;
    char tail;
    if (sscanf(text, "%3u:%2u:%2u%c", &m, &s, &f, &tail) != 3 || s >= CDIO_CD_SECS_PER_MIN ||
        f >= CDIO_CD_FRAMES_PER_SEC)
        return -1;
    for (const char *p = text; *p; ++p) {
        if ((*p < '0' || *p > '9') && *p != ':')
            return -1; /* sscanf would take "+1" or " 1" */
    }
    *sectors = (m * CDIO_CD_SECS_PER_MIN + s) * CDIO_CD_FRAMES_PER_SEC + f;
    return 0;
}

const SheetMode *sheet_find_mode(const SheetMode *modes, size_t count, const char *word)
{
    for (size_t i = 0; i < count; ++i) {
        if (strcasecmp(word, modes[i].word) == 0)
            return &modes[i];
    }
    return NULL;
}
