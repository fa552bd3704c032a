#include "bindings/modakrip32.h"

#include "bindings/apperror.h"
#include "bindings/callgate.h"
#include "bindings/suspectlibrary.h"
#include "platform/ansitext.h"

#include <QDir>
#include <QLibrary>

#include <cstring>
#include <memory>

namespace modAKRip32 {

namespace {
ReadOffsetLookup g_readOffsets;

QString field(const char *bytes, size_t size)
{
    return QString::fromLatin1(bytes, qsizetype(strnlen(bytes, size))).trimmed();
}
} // namespace

namespace {

// Stand-ins of an unbound library: a machine without CD drives.
uint32_t noAdapters() { return 0; }
uint32_t noList(CdList *) { return 0; }
uint8_t noHandle(CdHandleRequest *) { return 0; }
uint32_t noParms(uint8_t, int32_t, uint32_t) { return 0; }
uint32_t noToc(uint8_t, ::CdToc *) { return 0; }
uint32_t noRead(uint8_t, CdReadBuffer *) { return 0; }
int32_t noClose(uint8_t) { return 0; }
int32_t noError() { return -1; }

constexpr CdLibrary kUnbound{noAdapters, noList, noHandle, noParms,
                             noToc,      noRead, noClose,  noError};

struct Binding {
    CdLibrary table = kUnbound;
    bool bound = false;
    std::unique_ptr<QLibrary> library;
};

Binding &binding()
{
    static Binding b;
    return b;
}

bindings::SuspectLibrary &suspect()
{
    static bindings::SuspectLibrary s;
    return s;
}

bindings::CallGate &gate()
{
    static bindings::CallGate g;
    return g;
}

// A call with the library to itself (the drive list, opening a handle), or
// side by side with the calls on handles. The gate opens again only after a
// fault has marked the library failed, and a failed library is not waited for.
template <typename R, typename... P, typename... A>
R alone(R failure, R (*fn)(P...), A... args)
{
    if (suspect().Failed())
        return failure;
    gate().Lock();
    struct Open {
        ~Open() { gate().Unlock(); }
    } open;
    return suspect().Call(failure, fn, args...);
}
template <typename R, typename... P, typename... A>
R sideBySide(R failure, R (*fn)(P...), A... args)
{
    if (suspect().Failed())
        return failure;
    gate().LockShared();
    struct Open {
        ~Open() { gate().UnlockShared(); }
    } open;
    return suspect().Call(failure, fn, args...);
}

// Every call into the library goes through one of these, each with its own
// recovery point: a fault inside the library becomes the program's error,
// thrown on the thread that made the call, and the library is not called
// again. A failed library answers as a library whose every call fails.
uint32_t guardedGetNumAdapters() { return alone(0u, binding().table.GetNumAdapters); }
uint32_t guardedGetCDList(CdList *list) { return alone(0u, binding().table.GetCDList, list); }
uint8_t guardedGetCDHandle(CdHandleRequest *request) { return alone(uint8_t{0}, binding().table.GetCDHandle, request); }
// The calls on a handle hold the library's lock only to look the handle up,
// as reads do, so they need not wait for another handle's read: a drive
// that takes seconds a command would hold the window up.
uint32_t guardedModifyCDParms(uint8_t handle, int32_t parameter, uint32_t value)
{
    return sideBySide(0u, binding().table.ModifyCDParms, handle, parameter, value);
}
uint32_t guardedReadTOC(uint8_t handle, ::CdToc *toc) { return sideBySide(0u, binding().table.ReadTOC, handle, toc); }
uint32_t guardedReadCDAudioLBA(uint8_t handle, CdReadBuffer *buffer)
{
    return sideBySide(0u, binding().table.ReadCDAudioLBA, handle, buffer);
}
int32_t guardedCloseCDHandle(uint8_t handle) { return sideBySide(0, binding().table.CloseCDHandle, handle); }
int32_t guardedGetAspiLibError() { return suspect().Call(int32_t{CD_ERR_ASPI}, binding().table.GetAspiLibError); }

uint32_t guardedReadCDText(uint8_t handle, uint8_t *buffer, uint32_t capacity)
{
    const auto fn = binding().table.ReadCDText;
    return fn ? sideBySide(0u, fn, handle, buffer, capacity) : 0u;
}

constexpr CdLibrary kGuarded{guardedGetNumAdapters, guardedGetCDList,     guardedGetCDHandle,
                             guardedModifyCDParms,  guardedReadTOC,       guardedReadCDAudioLBA,
                             guardedCloseCDHandle,  guardedGetAspiLibError, guardedReadCDText};

template <typename F>
bool resolve(QLibrary &lib, const char *name, F &slot)
{
    slot = reinterpret_cast<F>(lib.resolve(name));
    return slot != nullptr;
}

const QString kFailedText =
    QStringLiteral("CDﾘｰﾀﾞｰ ﾗｲﾌﾞﾗﾘ(akrip32.so)は前の呼び出しで異常終了したため、使用できません。\n"
                   "CDを読むには QORV を再起動してください。");

const QString kErrorTexts[] = {
    QStringLiteral("No error..."),
    QStringLiteral("Unable to load WNASPI32.DLL (95/98/NT/2000) or use SCSI passthrough (NT/2000)"),
    QStringLiteral("Could not load ASPI function GetASPI32SupportInfo. Only occurs when an ASPI "
                   "manager (WNASPI32.DLL) is found, but cannot be correctly loaded by the "
                   "system. Most often indicates that ASPI is improperly installed."),
    QStringLiteral("Could not load ASPI function SendASPI32Command. Only occurs when an ASPI "
                   "manager (WNASPI32.DLL) is found, but cannot be correctly loaded by the "
                   "system. Most often indicates that ASPI is improperly installed."),
    QStringLiteral("An error was returned by the ASPI manager. Use GetAspiLibAspiError to "
                   "retrieve the actual ASPI error."),
    QStringLiteral("Unused in the current implementation"),
    QStringLiteral("The buffer passed to ReadCDAudioLBA or ReadCDAudioLBAEx is too small for "
                   "the requested number of frames."),
    QStringLiteral("The handle to the CD-ROM unit is invalid."),
    QStringLiteral("All available slots for CD-ROM handles have been allocated."),
    QStringLiteral("Results from passing a bad buf parameter to GetCDId (ie. a NULL pointer)"),
    QStringLiteral("The ha:tgt:lun values passed to GetCDHandle do not refer to a CD-ROM device."),
    QStringLiteral("Unable to obtain an exclusive lock on a CD handle."),
    QStringLiteral("Occurs when attempting to call GetCDHandle for a ha:tgt:lun value that has "
                   "already been allocated."),
    QStringLiteral("Invalid value for the LPGETCDHAND parameter to GetCDHandle"),
    QStringLiteral("Invalid version or size specified in LPGETCDHAND parameter to GetCDHandle"),
    QStringLiteral("An automatic jitter adjust failed during a call to ReadCDAudioLBAEx"),
};

} // namespace

bool Bind(const QString &libraryFolder)
{
    Binding &b = binding();
    b.table = kUnbound;
    b.bound = false;
    suspect().Clear();
    if (libraryFolder.isEmpty())
        return false;
    auto lib = std::make_unique<QLibrary>(QDir(libraryFolder).filePath(QString::fromLatin1(kLibraryFile)));
    if (!lib->load())
        return false;
    CdLibrary t{};
    const bool all = resolve(*lib, "GetNumAdapters", t.GetNumAdapters)
        && resolve(*lib, "GetCDList", t.GetCDList) && resolve(*lib, "GetCDHandle", t.GetCDHandle)
        && resolve(*lib, "ModifyCDParms", t.ModifyCDParms) && resolve(*lib, "ReadTOC", t.ReadTOC)
        && resolve(*lib, "ReadCDAudioLBA", t.ReadCDAudioLBA)
        && resolve(*lib, "CloseCDHandle", t.CloseCDHandle)
        && resolve(*lib, "GetAspiLibError", t.GetAspiLibError);
    if (!all)
        return false;
    resolve(*lib, "ReadCDText", t.ReadCDText);
    b.table = t;
    b.bound = true;
    b.library = std::move(lib); // QLibrary's destructor leaves the library mapped

    return true;
}

void InstallTable(const CdLibrary &table)
{
    binding().table = table;
    binding().bound = true;
    suspect().Clear();
}

void Unbind()
{
    binding().table = kUnbound;
    binding().bound = false;
    suspect().Clear();
}

bool IsBound() { return binding().bound; }

const CdLibrary &Library() { return kGuarded; }

QByteArray CdTextRecords(uint8_t handle)
{
    // Asked twice: once for the size, then for the records; a disc changed
    // between the two gives no text rather than a part of one.
    const uint32_t size = Library().ReadCDText(handle, nullptr, 0);
    if (size == 0 || size > (1u << 20))
        return {};
    QByteArray records(qsizetype(size), '\0');
    if (Library().ReadCDText(handle, reinterpret_cast<uint8_t *>(records.data()), size) != size)
        return {};
    return records;
}

int NumAdapters()
{
    const uint32_t n = Library().GetNumAdapters();
    return n > 8 ? 8 : static_cast<int>(n);
}

CdDrive GetCdDrive(int Index)
{
    CdList list;
    std::memset(&list, 0, sizeof list);
    Library().GetCDList(&list);
    if (Index < 0 || Index > 7)
        throw bindings::AppError(bindings::AppError::kSubscriptOutOfRange, QStringLiteral("QORV"),
                               QStringLiteral("Subscript out of range"));
    return list.drive[Index];
}

namespace {

std::optional<int32_t> offsetOf(const CdDrive &drive)
{
    const QString model = DriveModel(drive);
    if (model.isEmpty() || !g_readOffsets)
        return std::nullopt;
    return g_readOffsets(model);
}

uint8_t openHandle(const CdDrive &drive)
{
    CdHandleRequest request;
    std::memset(&request, 0, sizeof request);
    request.size = CD_HANDLE_REQUEST_SIZE;
    request.version = CD_HANDLE_REQUEST_VERSION;
    request.hostAdapter = drive.hostAdapter;
    request.target = drive.target;
    request.lun = drive.lun;
    request.readSync = 0;
    const uint8_t handle = Library().GetCDHandle(&request);
    if (handle != 0) {
        Library().ModifyCDParms(handle, CDP_MSF, 0);
        // Every reader of the drive, playback's too, gets the disc's audio.
        if (const auto offset = offsetOf(drive))
            ApplyReadOffset(handle, *offset);
    }
    return handle;
}

} // namespace

uint8_t OpenDriveHandle(int Index) { return openHandle(GetCdDrive(Index)); }

bool OpenCdDrive(int Index, DriveSession &drive)
{
    const CdDrive listed = GetCdDrive(Index);
    drive.handle = openHandle(listed);
    if (drive.handle == 0) {
        drive.index = -1;
        return false;
    }
    std::memset(&drive.toc, 0, sizeof drive.toc);
    drive.index = Index;
    // The library names its disc images so; everything else is a drive.
    drive.image = std::strncmp(listed.identification, "Disc image ", 11) == 0;
    // As the drive list shows it.
    drive.name = platform::AnsiText(QByteArrayView(listed.identification, sizeof listed.identification));
    drive.vendor = field(listed.vendor, sizeof listed.vendor);
    drive.product = field(listed.product, sizeof listed.product);
    drive.revision = field(listed.revision, sizeof listed.revision);
    drive.model = DriveModel(listed);
    const std::optional<int32_t> offset = offsetOf(listed);
    drive.readOffset = offset.value_or(0);
    drive.readOffsetSet = offset.has_value();
    return Library().ReadTOC(drive.handle, &drive.toc) == 1;
}

Media MediaOf(uint8_t handle)
{
    const uint32_t answer = Library().ModifyCDParms(handle, CDP_MEDIA, 0);
    if (Library().GetAspiLibError() != CD_OK)
        return Media::NoDisc;
    return answer == CD_MEDIA_TRAY_OPEN ? Media::TrayOpen : answer == CD_MEDIA_DISC ? Media::Disc : Media::NoDisc;
}

int16_t CloseCdDrive(const DriveSession &drive)
{
    return static_cast<int16_t>(Library().CloseCDHandle(drive.handle));
}

QString DriveModel(const CdDrive &drive)
{
    const QString vendor = field(drive.vendor, sizeof drive.vendor);
    const QString product = field(drive.product, sizeof drive.product);
    if (vendor.isEmpty() && product.isEmpty())
        return {};
    return vendor.isEmpty() || product.isEmpty() ? vendor + product : vendor + QLatin1Char(' ') + product;
}

void SetReadOffsetLookup(ReadOffsetLookup lookup) { g_readOffsets = std::move(lookup); }

bool ApplyReadOffset(uint8_t handle, int32_t samples)
{
    return Library().ModifyCDParms(handle, CDP_READ_OFFSET, static_cast<uint32_t>(samples)) == 1;
}

int32_t TocAddress(const uint8_t (&Addr)[4])
{
    const uint32_t v = (uint32_t{Addr[0]} << 24) | (uint32_t{Addr[1]} << 16)
        | (uint32_t{Addr[2]} << 8) | uint32_t{Addr[3]};
    return static_cast<int32_t>(v);
}

bool Failed() { return suspect().Failed(); }

QString CdErrorText(int32_t code)
{
    if (Failed())
        return kFailedText;
    if (code > 0 || code < -15)
        return {};
    return kErrorTexts[-code];
}

QString CdErrorText() { return CdErrorText(Library().GetAspiLibError()); }

} // namespace modAKRip32
