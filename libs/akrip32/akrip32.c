/* The CD reader library over libcdio.
 *
 * Drives: the machine's CD drives as libcdio lists them, then one per disc
 * image named in QORV_DISC_IMAGES (":"-separated .cue/.toc paths), then one
 * per line of the file QORV_DISC_IMAGE_LIST names; at most 8.
 * Drive k is host adapter k, target 0, LUN 0. The list is taken afresh by
 * GetNumAdapters and GetCDList; an open handle keeps the drive it opened.
 * An image that cannot be read correctly is a drive without a readable disc:
 * it opens, but its table of contents and its sectors fail.
 *
 * Several handles may be open on one drive at once, each with its own disc
 * state (its own open image files or device, its own addressing mode).
 * Threads: any thread may call any operation, and different threads may use
 * different handles at the same time. A call on a handle that another
 * thread's call is using waits until that call ends (a read left to finish
 * its command while its caller closes the handle, or reads its table), so
 * one call at a time uses a handle. The drive list and the handle table are
 * locked. Every operation sets the code GetAspiLibError returns to the
 * calling thread, 0 on success. */
#define _GNU_SOURCE
#include "akrip32.h"
#include "disc.h"
#include "cp932.h"

#include <cdio/cdio.h>
#include <cdio/device.h>
#include <cdio/logging.h>
#include <cdio/sector.h>

#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { MAX_DRIVES = 8, MAX_HANDLES = 24, IDENT_BYTES = 64 };

typedef struct Drive {
    char *source; /* device or image path */
    int isImage;
    char *problem; /* an image's: what keeps it from being read, or which file stood in for a name; or NULL */
    char ident[IDENT_BYTES + 1];
    char vendor[9], product[17], revision[5]; /* INQUIRY, trimmed */
} Drive;

typedef struct Slot {
    int used;
    int busy;        /* a call is using the handle */
    unsigned opens;  /* counts the handle's closes: a waiter tells its handle from a reopened one */
    Disc *disc; /* NULL: no readable disc */
    int msf;
    int32_t readOffset; /* samples */
} Slot;

/* g_lock guards the drive list and the handle table (which slots are used
 * and busy); a slot's disc, msf and read offset belong to the thread using
 * the handle, one call at a time. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_idle = PTHREAD_COND_INITIALIZER;
static Drive g_drive[MAX_DRIVES];
static int g_driveCount;
static int g_listed;
static Slot g_slot[MAX_HANDLES];
static _Thread_local int32_t g_error;

static void quiet_log(cdio_log_level_t level, const char *message)
{
    (void)level;
    (void)message;
}

static void set_quiet_log(void)
{
    /* libcdio's default handler writes warnings to stderr. */
    cdio_log_set_handler(quiet_log);
}

static void init(void)
{
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, set_quiet_log);
}

static void clear_drives(void)
{
    for (int i = 0; i < g_driveCount; ++i) {
        free(g_drive[i].source);
        free(g_drive[i].problem);
    }
    memset(g_drive, 0, sizeof g_drive);
    g_driveCount = 0;
}

static void add_drive(const char *source, int isImage, const char *ident)
{
    Drive *drive = &g_drive[g_driveCount];
    drive->source = strdup(source);
    if (!drive->source)
        return;
    drive->isImage = isImage;
    /* cp932, cut at 64 bytes on a character boundary */
    cp932_from_utf8(ident, drive->ident, IDENT_BYTES);
    ++g_driveCount;
}

static void trim(char *s)
{
    size_t n = strlen(s);
    while (n > 0 && s[n - 1] == ' ')
        s[--n] = '\0';
}

static void list_devices(void)
{
    /* DRIVER_LINUX, not DRIVER_DEVICE: the image drivers would offer the
     * .cue files of the current folder. */
    char **devices = cdio_get_devices(DRIVER_LINUX);
    char seen[MAX_DRIVES][PATH_MAX];
    int seenCount = 0;
    for (char **p = devices; p && *p && g_driveCount < MAX_DRIVES; ++p) {
        char real[PATH_MAX];
        if (!realpath(*p, real))
            continue;
        int duplicate = 0;
        for (int i = 0; i < seenCount; ++i)
            duplicate |= strcmp(seen[i], real) == 0;
        if (duplicate)
            continue;
        strcpy(seen[seenCount++], real);
        char ident[64];
        snprintf(ident, sizeof ident, "%s", *p);
        CdIo_t *cdio = cdio_open(*p, DRIVER_LINUX);
        cdio_hwinfo_t hw;
        int hasInfo = 0;
        if (cdio && cdio_get_hwinfo(cdio, &hw)) {
            hasInfo = 1;
            trim(hw.psz_vendor);
            trim(hw.psz_model);
            trim(hw.psz_revision);
            snprintf(ident, sizeof ident, "%s %s %s", hw.psz_vendor, hw.psz_model, hw.psz_revision);
        }
        if (cdio)
            cdio_destroy(cdio);
        int at = g_driveCount;
        add_drive(*p, 0, ident);
        if (g_driveCount > at && hasInfo) {
            snprintf(g_drive[at].vendor, sizeof g_drive[at].vendor, "%s", hw.psz_vendor);
            snprintf(g_drive[at].product, sizeof g_drive[at].product, "%s", hw.psz_model);
            snprintf(g_drive[at].revision, sizeof g_drive[at].revision, "%s", hw.psz_revision);
        }
    }
    if (devices)
        cdio_free_device_list(devices);
}

static void add_image(const char *path)
{
    char problem[PATH_MAX + 16];
    int failed = disc_check_image(path, problem, sizeof problem) != 0;
    int at = g_driveCount;
    add_drive(path, 1, "");
    if (g_driveCount > at && (failed || problem[0]))
        g_drive[at].problem = strdup(problem);
}

/* The folders of `path` (absolute when it can be made so) and where its
 * name begins. */
static char *folders_of(const char *path, const char **name)
{
    char *full = realpath(path, NULL);
    if (!full)
        full = strdup(path);
    if (!full)
        return NULL;
    char *slash = strrchr(full, '/');
    *name = slash ? slash + 1 : full;
    if (slash)
        slash[1] = '\0';
    else
        full[0] = '\0';
    return full;
}

/* The last `depth` folders of `folders` ("A/", "x/A/"). */
static const char *last_folders(const char *folders, int depth)
{
    const char *p = folders + strlen(folders);
    if (p > folders)
        --p; /* the trailing "/" */
    while (p > folders && depth > 0) {
        --p;
        if (*p == '/')
            --depth;
    }
    return *p == '/' && depth == 0 ? p + 1 : folders;
}

static const char *bare(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* "Disc image album.cue", then as many of its folders as tell it from the
 * other images of that name ("(A/)"), then what keeps it from being read
 * ("(missing x.bin)"); the name is shortened when the text would not fit. */
static void name_image(int k)
{
    Drive *drive = &g_drive[k];
    const char *name;
    char *folders = folders_of(drive->source, &name);
    char hint[PATH_MAX] = "";
    for (int depth = 1; folders && depth < PATH_MAX / 2; ++depth) {
        int clash = 0, deeper = 0;
        const char *mine = last_folders(folders, depth);
        for (int j = 0; j < g_driveCount; ++j) {
            if (j == k || !g_drive[j].isImage || strcmp(bare(g_drive[j].source), bare(drive->source)) != 0)
                continue;
            const char *theirName;
            char *theirs = folders_of(g_drive[j].source, &theirName);
            if (theirs && strcmp(theirs, folders) != 0) {
                clash = 1;
                if (strcmp(last_folders(theirs, depth), mine) == 0)
                    deeper = 1;
            }
            free(theirs);
        }
        if (!clash)
            break;
        if (!deeper || mine == folders) {
            snprintf(hint, sizeof hint, " (%s)", mine);
            break;
        }
    }
    free(folders);
    char tail[sizeof hint + PATH_MAX + 16];
    snprintf(tail, sizeof tail, "%s%s%s%s", hint, drive->problem ? " (" : "", drive->problem ? drive->problem : "",
             drive->problem ? ")" : "");
    /* A name in cp932 bytes (from an older Japanese system) shows as such. */
    const char *shown = bare(drive->source);
    char *decoded = NULL;
    if (!cp932_is_utf8(shown, strlen(shown)) && (decoded = cp932_to_utf8(shown, strlen(shown), CP932_STRICT)))
        shown = decoded;
    char text[2 * PATH_MAX + 64], cp932[4 * sizeof text];
    size_t nameBytes = strlen(shown);
    for (;;) {
        snprintf(text, sizeof text, "Disc image %.*s%s%s", (int)nameBytes, shown, nameBytes < strlen(shown) ? ".." : "",
                 tail);
        if (!tail[0] || nameBytes == 0 || cp932_from_utf8(text, cp932, sizeof cp932 - 1) <= IDENT_BYTES)
            break;
        /* one UTF-8 character less */
        do
            --nameBytes;
        while (nameBytes > 0 && (shown[nameBytes] & 0xC0) == 0x80);
    }
    cp932_from_utf8(text, drive->ident, IDENT_BYTES);
    free(decoded);
}

static void list_images(void)
{
    const char *env = getenv("QORV_DISC_IMAGES");
    if (!env)
        return;
    char *paths = strdup(env);
    char *cursor = paths;
    for (char *path; cursor && g_driveCount < MAX_DRIVES; cursor = path) {
        path = strchr(cursor, ':');
        if (path)
            *path++ = '\0';
        if (!*cursor)
            continue;
        add_image(cursor);
    }
    free(paths);
}

/* The program adds images while it runs by replacing this file (one path a
 * line), so that the environment stays as it was at start-up. */
static void list_image_file(void)
{
    const char *name = getenv("QORV_DISC_IMAGE_LIST");
    FILE *file = name && *name ? fopen(name, "re") : NULL;
    if (!file)
        return;
    char *line = NULL;
    size_t capacity = 0;
    ssize_t length;
    while (g_driveCount < MAX_DRIVES && (length = getline(&line, &capacity, file)) >= 0) {
        if (length > 0 && line[length - 1] == '\n')
            line[--length] = '\0';
        if (length == 0)
            continue;
        add_image(line);
    }
    free(line);
    fclose(file);
}

static void list_drives(void)
{
    clear_drives();
    list_devices();
    list_images();
    list_image_file();
    for (int k = 0; k < g_driveCount; ++k) {
        if (g_drive[k].isImage)
            name_image(k);
    }
    g_listed = 1;
}

/* The handle's slot, the calling thread's until slot_done. A call on a
 * handle that another thread is using (a read still in its command when
 * its caller let go of it) waits for that call to end instead of racing
 * it; a handle closed meanwhile is invalid. NULL sets the error. */
static Slot *slot_of(uint8_t handle)
{
    init();
    Slot *slot = NULL;
    pthread_mutex_lock(&g_lock);
    if (handle >= 1 && handle <= MAX_HANDLES) {
        Slot *s = &g_slot[handle - 1];
        const unsigned opens = s->opens;
        while (s->used && s->busy && s->opens == opens)
            pthread_cond_wait(&g_idle, &g_lock);
        if (s->used && s->opens == opens) {
            s->busy = 1;
            slot = s;
        }
    }
    pthread_mutex_unlock(&g_lock);
    if (!slot)
        g_error = CD_ERR_INVALID_HANDLE;
    return slot;
}

static void slot_done(Slot *slot)
{
    pthread_mutex_lock(&g_lock);
    slot->busy = 0;
    pthread_cond_broadcast(&g_idle);
    pthread_mutex_unlock(&g_lock);
}

AKRIP32_API uint32_t GetNumAdapters(void)
{
    init();
    pthread_mutex_lock(&g_lock);
    list_drives();
    uint32_t count = (uint32_t)g_driveCount;
    pthread_mutex_unlock(&g_lock);
    g_error = CD_OK;
    return count;
}

AKRIP32_API uint32_t GetCDList(CdList *list)
{
    init();
    if (!list) {
        g_error = CD_ERR_ASPI;
        return 0;
    }
    pthread_mutex_lock(&g_lock);
    list_drives();
    for (int k = 0; k < g_driveCount; ++k) {
        CdDrive *entry = &list->drive[k];
        entry->hostAdapter = (uint8_t)k;
        entry->target = 0;
        entry->lun = 0;
        memcpy(entry->identification, g_drive[k].ident, sizeof entry->identification);
        memcpy(entry->vendor, g_drive[k].vendor, sizeof entry->vendor);
        memcpy(entry->product, g_drive[k].product, sizeof entry->product);
        memcpy(entry->revision, g_drive[k].revision, sizeof entry->revision);
    }
    uint32_t count = (uint32_t)g_driveCount;
    pthread_mutex_unlock(&g_lock);
    g_error = CD_OK;
    return count;
}

AKRIP32_API uint8_t GetCDHandle(CdHandleRequest *request)
{
    init();
    if (!request) {
        g_error = CD_ERR_BAD_REQUEST;
        return 0;
    }
    if (request->size != CD_HANDLE_REQUEST_SIZE || request->version != CD_HANDLE_REQUEST_VERSION) {
        g_error = CD_ERR_BAD_REQUEST_VERSION;
        return 0;
    }
    pthread_mutex_lock(&g_lock);
    if (!g_listed)
        list_drives();
    if (request->hostAdapter >= g_driveCount || request->target != 0 || request->lun != 0) {
        pthread_mutex_unlock(&g_lock);
        g_error = CD_ERR_NOT_A_CDROM;
        return 0;
    }
    const Drive *drive = &g_drive[request->hostAdapter];
    int free_slot = -1;
    for (int i = 0; i < MAX_HANDLES && free_slot < 0; ++i) {
        if (!g_slot[i].used)
            free_slot = i;
    }
    char *source = free_slot < 0 ? NULL : strdup(drive->source);
    int isImage = drive->isImage;
    if (source) {
        g_slot[free_slot].used = 1;
        g_slot[free_slot].msf = 0;
        g_slot[free_slot].readOffset = 0;
        g_slot[free_slot].disc = NULL;
    }
    pthread_mutex_unlock(&g_lock);
    if (free_slot < 0) {
        g_error = CD_ERR_NO_HANDLE_SLOTS;
        return 0;
    }
    if (!source) {
        g_error = CD_ERR_ASPI;
        return 0;
    }
    /* Opened outside the lock (a cue sheet is parsed here, a drive may be
     * slow): the slot is reserved and no other thread knows its number yet.
     * Every handle gets a Disc of its own, so no reader state is shared. */
    g_slot[free_slot].disc = isImage ? disc_open_image(source, NULL, 0) : disc_open_device(source);
    free(source);
    g_error = CD_OK;
    return (uint8_t)(free_slot + 1);
}

/* What a handle's reads met, and where its audio ends. */
static uint32_t query(Slot *slot, int32_t parameter, uint32_t value)
{
    if (value != 0) {
        g_error = CD_ERR_ASPI;
        return 0;
    }
    DiscReadStats stats;
    disc_read_stats(slot->disc, &stats);
    uint32_t answer = 0;
    switch (parameter) {
    case CDP_REREADS:
        answer = stats.rereads;
        break;
    case CDP_UNREADABLE:
        answer = stats.unreadable;
        break;
    case CDP_READ_MODE:
        answer = stats.mode == DISC_READ_C2 ? CD_READ_C2 : stats.mode == DISC_READ_TWICE ? CD_READ_TWICE : CD_READ_ONCE;
        break;
    case CDP_DISC_CHANGED:
        answer = stats.changed != 0;
        break;
    case CDP_MEDIA:
        answer = (uint32_t)disc_media(slot->disc);
        break;
    default: {
        DiscToc toc;
        if (disc_known_toc(slot->disc, &toc) != 0) {
            g_error = CD_ERR_ASPI;
            return 0;
        }
        answer = disc_audio_end(&toc);
    }
    }
    g_error = CD_OK;
    return answer;
}

static uint32_t modify(Slot *slot, int32_t parameter, uint32_t value)
{
    if (parameter == CDP_READ_OFFSET) {
        const int32_t offset = (int32_t)value;
        if (offset < -DISC_MAX_READ_OFFSET || offset > DISC_MAX_READ_OFFSET) {
            g_error = CD_ERR_ASPI;
            return 0;
        }
        slot->readOffset = offset;
        g_error = CD_OK;
        return 1;
    }
    if (parameter >= CDP_REREADS && parameter <= CDP_MEDIA)
        return query(slot, parameter, value);
    if (parameter == CDP_DECODE_THREADS) {
        disc_decode_threads(slot->disc, value != 0);
    } else if (parameter != CDP_MSF) {
        g_error = CD_ERR_ASPI;
        return 0;
    } else {
        slot->msf = value != 0;
    }
    g_error = CD_OK;
    return 1;
}

AKRIP32_API uint32_t ModifyCDParms(uint8_t handle, int32_t parameter, uint32_t value)
{
    Slot *slot = slot_of(handle);
    if (!slot)
        return 0;
    const uint32_t answer = modify(slot, parameter, value);
    slot_done(slot);
    return answer;
}

static void put_address(uint8_t out[4], uint32_t lba, int msf)
{
    if (msf) {
        uint32_t frames = lba + CDIO_PREGAP_SECTORS;
        out[0] = 0;
        out[1] = (uint8_t)(frames / (CDIO_CD_FRAMES_PER_SEC * CDIO_CD_SECS_PER_MIN));
        out[2] = (uint8_t)(frames / CDIO_CD_FRAMES_PER_SEC % CDIO_CD_SECS_PER_MIN);
        out[3] = (uint8_t)(frames % CDIO_CD_FRAMES_PER_SEC);
    } else {
        out[0] = (uint8_t)(lba >> 24);
        out[1] = (uint8_t)(lba >> 16);
        out[2] = (uint8_t)(lba >> 8);
        out[3] = (uint8_t)lba;
    }
}

AKRIP32_API uint32_t ReadTOC(uint8_t handle, CdToc *toc)
{
    Slot *slot = slot_of(handle);
    if (!slot)
        return 0;
    DiscToc disc;
    const int failed = !toc || disc_read_toc(slot->disc, &disc) != 0;
    const int msf = slot->msf;
    slot_done(slot);
    if (failed) {
        g_error = CD_ERR_ASPI;
        return 0;
    }
    int n = disc.trackCount;
    unsigned length = 2 + 8 * (unsigned)(n + 1);
    toc->header[0] = (uint8_t)(length >> 8);
    toc->header[1] = (uint8_t)length;
    toc->header[2] = (uint8_t)disc.firstTrack;
    toc->header[3] = (uint8_t)(disc.firstTrack + n - 1);
    for (int i = 0; i <= n; ++i) {
        CdTocEntry *entry = &toc->entry[i];
        int leadOut = i == n;
        entry->reserved1 = 0;
        /* ADR 1 (position) in the high nibble; the lead-out carries the
         * control of the last track. */
        entry->adrControl = (uint8_t)(0x10 | disc.track[leadOut ? n - 1 : i].control);
        entry->trackNumber = leadOut ? 0xAA : (uint8_t)(disc.firstTrack + i);
        entry->reserved2 = 0;
        put_address(entry->address, leadOut ? disc.leadOut : disc.track[i].start, msf);
    }
    g_error = CD_OK;
    return 1;
}

static uint32_t read_audio(Slot *slot, CdReadBuffer *buf)
{
    if (!buf) {
        g_error = CD_ERR_ASPI;
        return 0;
    }
    uint64_t bytes = (uint64_t)buf->sectorCount * CD_SECTOR_BYTES;
    if (bytes > buf->capacity) {
        g_error = CD_ERR_BUFFER_TOO_SMALL;
        return 0;
    }
    if (disc_read_audio_corrected(slot->disc, buf->startSector, buf->sectorCount, slot->readOffset, buf->data) != 0) {
        g_error = CD_ERR_ASPI;
        return 0;
    }
    buf->returnedLength = (uint32_t)bytes;
    g_error = CD_OK;
    return 1;
}

AKRIP32_API uint32_t ReadCDAudioLBA(uint8_t handle, CdReadBuffer *buf)
{
    Slot *slot = slot_of(handle);
    if (!slot)
        return 0;
    const uint32_t done = read_audio(slot, buf);
    slot_done(slot);
    return done;
}

AKRIP32_API int32_t CloseCDHandle(uint8_t handle)
{
    Slot *slot = slot_of(handle);
    if (!slot)
        return 0;
    disc_close(slot->disc);
    pthread_mutex_lock(&g_lock);
    const unsigned opens = slot->opens + 1;
    memset(slot, 0, sizeof *slot);
    slot->opens = opens;
    pthread_cond_broadcast(&g_idle);
    pthread_mutex_unlock(&g_lock);
    g_error = CD_OK;
    return 1;
}

AKRIP32_API int32_t GetAspiLibError(void) { return g_error; }

_Static_assert((int)CD_TEXT_TITLE == TEXT_TITLE && (int)CD_TEXT_PERFORMER == TEXT_PERFORMER &&
                   (int)CD_TEXT_SONGWRITER == TEXT_SONGWRITER && (int)CD_TEXT_ISRC == TEXT_ISRC &&
                   (int)CD_TEXT_GENRE == TEXT_GENRE && (int)CD_TEXT_DATE == TEXT_DATE,
               "record fields");

AKRIP32_API uint32_t ReadCDText(uint8_t handle, uint8_t *buffer, uint32_t capacity)
{
    Slot *slot = slot_of(handle);
    if (!slot)
        return 0;
    DiscText text;
    memset(&text, 0, sizeof text);
    const int failed = disc_read_text(slot->disc, &text, NULL, NULL) != 0;
    slot_done(slot);
    if (failed) {
        g_error = CD_ERR_ASPI;
        return 0;
    }
    size_t bytes = disc_text_records(&text, NULL, 0);
    if (buffer && bytes <= capacity)
        disc_text_records(&text, buffer, capacity);
    disc_text_free(&text);
    g_error = CD_OK;
    return (uint32_t)bytes;
}
