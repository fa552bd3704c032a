/*
 * Lookups return a stored override when one is set, otherwise Qt's answer, decided anew on each
 * call.
 */
#include "platform/programfolder.h"

#include <QCoreApplication>
#include <QDir>

namespace platform {
namespace {
QString &overrideFolder()
{
    static QString f;
    return f;
}
} // namespace

QString ProgramFolder()
{
    if (!overrideFolder().isEmpty())
        return overrideFolder();
    // Needs an existing QCoreApplication; without one Qt returns an empty path.
    return QCoreApplication::applicationDirPath();
}

void SetProgramFolder(const QString &folder)
{
    overrideFolder() = folder;
}

bool ChangeToProgramFolder()
{
    return QDir::setCurrent(ProgramFolder());
}

} // namespace platform
