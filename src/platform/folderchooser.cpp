#include "platform/folderchooser.h"

#include <QDir>
#include <QFileInfo>

namespace platform {
namespace {
FolderHandler &handler()
{
    static FolderHandler h;
    return h;
}
} // namespace

QString ChooseFolder(const QString &prompt, const QString &startFolder)
{
    const auto &h = handler();
    if (!h)
        return {};
    const QString chosen = h(prompt, startFolder);
    if (chosen.isEmpty())
        return {};
    // cleanPath drops a trailing "/" but keeps the root as "/".
    return QDir::cleanPath(QFileInfo(chosen).absoluteFilePath());
}

FolderHandler SetFolderHandler(FolderHandler h)
{
    FolderHandler old = std::move(handler());
    handler() = std::move(h);
    return old;
}

} // namespace platform
