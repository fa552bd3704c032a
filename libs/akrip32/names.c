/* Finding the files a sheet names. Windows tools write names with "\",
 * in any case, with the folder they were ripped into, or the sheet was
 * renamed with its image: each of those is looked for in turn.
 *
 * A name is split into folders on its decoded text, never on its bytes: in
 * cp932 the second byte of a character may be 0x5C, the byte of "\" (ソ is
 * 83 5C). Each part is then looked for in both spellings files of a Windows
 * archive may have on disk, UTF-8 and cp932, and a folder's entries are
 * compared by their decoded names. */
#define _GNU_SOURCE
#include "names.h"
#include "cp932.h"
#include "files.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

/* A name as parts between separators, each in its spellings. */
typedef struct NameParts {
    int count;
    char **utf8;
    char **cp932; /* the cp932 bytes of a part, or NULL when none or the same */
    int absolute;
} NameParts;

static char *join(const char *dir, size_t dirLen, const char *name)
{
    size_t n = strlen(name);
    char *path = malloc(dirLen + n + 2);
    if (path) {
        memcpy(path, dir, dirLen);
        path[dirLen] = '/';
        memcpy(path + dirLen + 1, name, n + 1);
    }
    return path;
}

/* ---- the parts of a name ---- */

static int is_lead_byte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

/* `text` cut at "/" and "\", reading cp932 double-byte characters whole
 * when `cp932` is set. Empty parts and "." are dropped. */
static char **split(const char *text, int cp932, int *count)
{
    size_t n = strlen(text);
    char **parts = calloc(n / 2 + 2, sizeof *parts);
    *count = 0;
    if (!parts)
        return NULL;
    const char *from = text;
    for (const char *p = text;; ++p) {
        if (cp932 && is_lead_byte((unsigned char)*p) && p[1]) {
            ++p;
            continue;
        }
        if (*p && *p != '/' && *p != '\\')
            continue;
        size_t len = (size_t)(p - from);
        if (len && !(len == 1 && *from == '.')) {
            parts[*count] = strndup(from, len);
            if (!parts[*count])
                break;
            ++*count;
        }
        if (!*p)
            break;
        from = p + 1;
    }
    return parts;
}

static void free_parts(NameParts *name)
{
    for (int i = 0; i < name->count; ++i) {
        free(name->utf8[i]);
        if (name->cp932)
            free(name->cp932[i]);
    }
    free(name->utf8);
    free(name->cp932);
}

/* The cp932 form of a UTF-8 part, or NULL when it has none or is ASCII. */
static char *to_cp932(const char *utf8)
{
    size_t n = strlen(utf8), questions = 0;
    int ascii = 1;
    for (const char *p = utf8; *p; ++p) {
        ascii = ascii && !((unsigned char)*p & 0x80);
        questions += *p == '?';
    }
    char *out = ascii ? NULL : malloc(2 * n + 1);
    if (!out)
        return NULL;
    cp932_from_utf8(utf8, out, 2 * n);
    for (const char *p = out; *p; ++p)
        questions -= *p == '?';
    if (questions) { /* a character cp932 does not have */
        free(out);
        out = NULL;
    }
    return out;
}

/* `name` in UTF-8, `raw` its bytes as the sheet wrote them in cp932 (or NULL). */
static int name_parts(const char *name, const char *raw, NameParts *parts)
{
    memset(parts, 0, sizeof *parts);
    parts->absolute = name[0] == '/';
    parts->utf8 = split(name, 0, &parts->count);
    parts->cp932 = calloc((size_t)parts->count + 1, sizeof *parts->cp932);
    if (!parts->utf8 || !parts->cp932) {
        free_parts(parts);
        return -1;
    }
    int rawCount = 0;
    char **rawParts = raw ? split(raw, 1, &rawCount) : NULL;
    for (int i = 0; i < parts->count; ++i) {
        if (rawParts && rawCount == parts->count && strcmp(rawParts[i], parts->utf8[i]) != 0) {
            parts->cp932[i] = rawParts[i];
            rawParts[i] = NULL;
        } else {
            parts->cp932[i] = to_cp932(parts->utf8[i]);
        }
    }
    for (int i = 0; rawParts && i < rawCount; ++i)
        free(rawParts[i]);
    free(rawParts);
    return 0;
}

/* ---- looking ---- */

/* The entry of `dir` that is `part` regardless of case, in either spelling;
 * exact spellings first. `folder`: a folder, else a regular file. */
static char *find_part(const char *dir, const char *utf8, const char *cp932, int folder)
{
    int (*fits)(const char *) = folder ? files_is_folder : files_is_regular;
    size_t dirLen = strlen(dir);
    const char *spelling[] = {utf8, cp932};
    for (int k = 0; k < 2; ++k) {
        char *exact = spelling[k] ? join(dir, dirLen, spelling[k]) : NULL;
        if (exact && fits(exact))
            return exact;
        free(exact);
    }
    DIR *d = opendir(dirLen ? dir : "/");
    char *found = NULL;
    for (struct dirent *e; d && !found && (e = readdir(d));) {
        const char *entry = e->d_name;
        char *decoded = NULL;
        if (!cp932_is_utf8(entry, strlen(entry)) && (decoded = cp932_to_utf8(entry, strlen(entry), CP932_STRICT)))
            entry = decoded;
        int same = strcasecmp(entry, utf8) == 0;
        free(decoded);
        if (!same)
            continue;
        found = join(dir, dirLen, e->d_name);
        if (found && !fits(found)) {
            free(found);
            found = NULL;
        }
    }
    if (d)
        closedir(d);
    return found;
}

/* The parts joined exactly, in one spelling throughout. */
static char *exact_path(const char *dir, size_t dirLen, const NameParts *name, int cp932)
{
    char *path = name->absolute ? strdup("") : strndup(dir, dirLen);
    for (int i = 0; path && i < name->count; ++i) {
        const char *part = cp932 && name->cp932[i] ? name->cp932[i] : name->utf8[i];
        char *next = join(path, strlen(path), part);
        free(path);
        path = next;
    }
    if (path && !files_is_regular(path)) {
        free(path);
        path = NULL;
    }
    return path;
}

/* Each folder matched regardless of case and spelling, below `dir`. */
static char *walk(const char *dir, size_t dirLen, const NameParts *name)
{
    char *path = strndup(dir, dirLen);
    for (int i = 0; path && i < name->count; ++i) {
        char *next = strcmp(name->utf8[i], "..") == 0
                         ? NULL
                         : find_part(path, name->utf8[i], name->cp932[i], i + 1 < name->count);
        free(path);
        path = next;
    }
    return path;
}

/* The literal path of one spelling; *present when it is there but not a
 * regular file. */
static char *as_written(const char *dir, size_t dirLen, const char *spelling, int *present)
{
    char *path = spelling[0] == '/' ? strdup(spelling) : join(dir, dirLen, spelling);
    struct stat st;
    *present = path && stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
    if (path && files_is_regular(path))
        return path;
    free(path);
    return NULL;
}

/* Every form of a name, up to its bare name beside the sheet. */
static char *resolve_name(const char *dir, size_t dirLen, const char *name, const char *raw, int *present)
{
    const char *spelling[] = {raw, name};
    for (int k = 0; k < 2; ++k) {
        char *path = spelling[k] ? as_written(dir, dirLen, spelling[k], present) : NULL;
        if (path || *present)
            return path; /* found, or a FIFO or a device */
    }
    NameParts parts;
    if (name_parts(name, raw, &parts) != 0 || parts.count == 0) {
        if (parts.utf8)
            free_parts(&parts);
        return NULL;
    }
    char *path = exact_path(dir, dirLen, &parts, 0);
    if (!path)
        path = exact_path(dir, dirLen, &parts, 1);
    if (!path && !parts.absolute)
        path = walk(dir, dirLen, &parts);
    if (!path) {
        char *folder = strndup(dir, dirLen);
        path = folder ? find_part(folder, parts.utf8[parts.count - 1], parts.cp932[parts.count - 1], 0) : NULL;
        free(folder);
    }
    free_parts(&parts);
    return path;
}

/* `extensions`: one after the other, each ended by a NUL, then an empty one. */
static int has_extension(const char *name, const char *extensions)
{
    const char *dot = strrchr(name, '.');
    for (; dot && *extensions; extensions += strlen(extensions) + 1) {
        if (strcasecmp(dot + 1, extensions) == 0)
            return 1;
    }
    return 0;
}

/* A renamed image set: the one file beside the sheet that could be the
 * image, or the one named like the sheet. */
static char *find_stand_in(const char *dir, size_t dirLen, const char *sheetName, SheetFileType type)
{
    const char *extensions = type == SHEET_DECODED ? "wav\0flac\0aif\0aiff\0ape\0wv\0tta\0m4a\0" : "bin\0img\0raw\0cdr\0";
    size_t stem = strlen(sheetName);
    const char *dot = strrchr(sheetName, '.');
    if (dot)
        stem = (size_t)(dot - sheetName);
    char *folder = dirLen ? strndup(dir, dirLen) : strdup("/");
    DIR *d = folder ? opendir(folder) : NULL;
    free(folder);
    char *only = NULL, *named = NULL;
    int count = 0;
    for (struct dirent *e; d && (e = readdir(d));) {
        if (!has_extension(e->d_name, extensions))
            continue;
        char *path = join(dir, dirLen, e->d_name);
        if (!path || !files_is_regular(path)) {
            free(path);
            continue;
        }
        const char *edot = strrchr(e->d_name, '.');
        if (!named && (size_t)(edot - e->d_name) == stem && strncasecmp(e->d_name, sheetName, stem) == 0)
            named = strdup(path);
        if (++count == 1)
            only = path;
        else
            free(path);
    }
    if (d)
        closedir(d);
    if (count == 1) {
        free(named);
        return only;
    }
    free(only);
    return named;
}

/* The sheet's folder: `*dir` and its length (0 for the root). */
static void sheet_folder(const char *sheetPath, const char **dir, size_t *dirLen)
{
    const char *slash = strrchr(sheetPath, '/');
    *dir = slash ? sheetPath : ".";
    *dirLen = slash ? (size_t)(slash - sheetPath) : 1;
}

char *names_resolve(const char *sheetPath, const Sheet *sheet, int index, int *present, int *standIn)
{
    const SheetFile *file = &sheet->file[index];
    const char *dir;
    size_t dirLen;
    sheet_folder(sheetPath, &dir, &dirLen);
    *standIn = 0;
    char *path = resolve_name(dir, dirLen, file->name, file->rawName, present);
    /* Only a sheet of one file whose name is nowhere, in no form. */
    if (!path && !*present && sheet->fileCount == 1) {
        const char *slash = strrchr(sheetPath, '/');
        path = find_stand_in(dir, dirLen, slash ? slash + 1 : sheetPath, file->type);
        *standIn = path != NULL;
    }
    return path;
}

char *names_resolve_side(const char *sheetPath, const char *name)
{
    const char *dir;
    size_t dirLen;
    sheet_folder(sheetPath, &dir, &dirLen);
    int present = 0;
    return resolve_name(dir, dirLen, name, NULL, &present);
}

const char *names_bare(const char *name)
{
    const char *cut = name;
    for (const char *p = name; *p; ++p) {
        if (*p == '/' || *p == '\\')
            cut = p + 1;
    }
    return cut;
}
