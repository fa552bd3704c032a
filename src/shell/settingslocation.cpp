/*
 * Chooses where the settings file and the fallback output folder lie, with ProgramFolderKind as
 * the one test behind both choices. Nothing is remembered between calls: each asks for the program
 * folder and its access again. PrepareSettingsFolder must run before a first save into the user's
 * configuration folder, because SettingsPath only builds the text and creates nothing.
 */
#include "shell/settingslocation.h"

#include "platform/pathnames.h"
#include "platform/programfolder.h"
#include "platform/userfolders.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace QORV_B {
namespace {

QString userSettingsFolder()
{
    const QByteArray config = platform::ConfigHome();
    return config.isEmpty() ? QString() : platform::PathText(config + "/qorv");
}

} // namespace

QString PackageProgramFolder()
{
    return QStringLiteral(QORV_PACKAGE_PROGRAM_FOLDER);
}

ProgramFolderUse ProgramFolderKind(const QString &folder)
{
    if (folder == PackageProgramFolder())
        return ProgramFolderUse::ReadOnly;
    // As the user runs, with the effective ids; a read-only mount counts too.
    const QByteArray path = platform::PathBytes(folder);
    // Writing a new file into a folder takes both write and search permission. errno is read only
    // after the call has failed; a reason outside these three, such as ENOENT for a missing
    // folder, falls through to Portable.
    if (!path.isEmpty() && faccessat(AT_FDCWD, path.constData(), W_OK | X_OK, AT_EACCESS) != 0
        && (errno == EACCES || errno == EROFS || errno == EPERM))
        return ProgramFolderUse::ReadOnly;
    return ProgramFolderUse::Portable;
}

QString SettingsPath()
{
    QString folder = platform::ProgramFolder();
    if (ProgramFolderKind(folder) == ProgramFolderUse::ReadOnly) {
        const QString user = userSettingsFolder();
        if (!user.isEmpty())
            folder = user;
    }
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QStringLiteral("QORV.ini");
}

void PrepareSettingsFolder()
{
    if (ProgramFolderKind(platform::ProgramFolder()) != ProgramFolderUse::ReadOnly)
        return;
    const QString user = userSettingsFolder();
    if (!user.isEmpty())
        platform::MakeUserFolder(platform::PathBytes(user));
}

QString FallbackOutputFolder()
{
    const QString program = platform::ProgramFolder();
    if (ProgramFolderKind(program) == ProgramFolderUse::Portable)
        return program;
    const QByteArray music = platform::MusicFolder();
    return music.isEmpty() ? program : platform::PathText(music);
}

} // namespace QORV_B
