#include "engine/discimages.h"

#include "engine/modakrip32.h"
#include "platform/memoryfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <memory>

namespace engine {
namespace {

constexpr int kMaxDrives = 8;
// Sheets are a few kilobytes; anything this large is not one.
constexpr qint64 kMaxSheetBytes = 1 << 20;

struct Images {
    std::unique_ptr<platform::MemoryFile> list;
    QStringList paths;     // as the library lists them
    QStringList canonical; // for recognising a path added before
    int startImage = -1;
};

Images &images()
{
    static Images i;
    return i;
}

void publish()
{
    QByteArray text;
    for (const QString &path : images().paths)
        text += QFile::encodeName(path) + '\n';
    images().list->Replace(text);
}

} // namespace

void PrepareDiscImageList()
{
    Images &i = images();
    if (i.list)
        return;
    i.list = std::make_unique<platform::MemoryFile>();
    qputenv("QORV_DISC_IMAGE_LIST", QFile::encodeName(i.list->path()));
}

QString ImagePathOfArgument(const QString &argument, const QString &currentFolder)
{
    if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(argument);
        return url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : argument;
    }
    if (argument.contains(QLatin1String("://")) || argument.isEmpty())
        return argument;
    return QDir::cleanPath(QDir(currentFolder).absoluteFilePath(argument));
}

bool HasSheetSuffix(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("cue") || suffix == QLatin1String("toc");
}

bool IsReadableSheet(const QString &path)
{
    const QFileInfo info(path);
    // A line break would split the entry in the library's list.
    if (!info.isAbsolute() || path.contains(QLatin1Char('\n')) || !HasSheetSuffix(path))
        return false;
    if (!info.isFile() || info.size() > kMaxSheetBytes)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.read(kMaxSheetBytes + 1);
    return !text.contains('\0') && text.toUpper().contains("TRACK");
}

AddedImages AddDiscImages(const QStringList &paths)
{
    PrepareDiscImageList();
    Images &i = images();
    AddedImages result;
    int room = kMaxDrives - modAKRip32::NumAdapters();
    bool changed = false;
    for (const QString &path : paths) {
        if (!IsReadableSheet(path)) {
            result.unreadable << path;
            continue;
        }
        const QString canonical = QFileInfo(path).canonicalFilePath();
        int position = i.canonical.indexOf(canonical);
        if (position < 0) {
            if (room <= 0) {
                result.noRoom << path;
                continue;
            }
            --room;
            position = static_cast<int>(i.paths.size());
            i.paths << QDir::cleanPath(path);
            i.canonical << canonical;
            changed = true;
        }
        if (result.first < 0)
            result.first = position;
    }
    if (changed)
        publish();
    return result;
}

AddedImages AddStartImages(const QStringList &paths)
{
    const AddedImages result = AddDiscImages(paths);
    images().startImage = result.first;
    return result;
}

int AddedImageCount() { return static_cast<int>(images().paths.size()); }

void ClearDiscImages()
{
    Images &i = images();
    i.paths.clear();
    i.canonical.clear();
    i.startImage = -1;
    if (i.list)
        publish();
}

int DriveOfAddedImage(int position, int driveCount)
{
    const int drive = driveCount - AddedImageCount() + position;
    return position < 0 || drive < 0 || drive >= driveCount ? -1 : drive;
}

int StartDrive(int driveCount)
{
    const int drive = DriveOfAddedImage(images().startImage, driveCount);
    return drive < 0 ? 0 : drive;
}

} // namespace engine
