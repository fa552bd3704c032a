#pragma once
// Where a run keeps what it writes for the user: the settings file and the
// output folder it falls back to. In the portable layout (a build tree, a
// prefix of the user's own) both are the program folder. A program folder
// installed system-wide cannot take the user's files; the settings then go
// to the user's configuration folder, the output to the music folder.
// User-interface thread only.

#include <QString>

namespace QORV_B {

// The program folder of the system package, which never holds a user's
// files, not even root's.
QString PackageProgramFolder();

enum class ProgramFolderUse { Portable, ReadOnly };

// ReadOnly for the package's folder and for a folder that refuses the
// user's writes; Portable otherwise (a folder that cannot be examined too,
// so that nothing moves on a guess).
ProgramFolderUse ProgramFolderKind(const QString &folder);

// The program folder + "/QORV.ini", or, for a read-only program folder,
// the user's configuration folder + "/qorv/QORV.ini" (beside the program
// when the user has no home).
QString SettingsPath();

// Creates the folder SettingsPath() lies in when it is the user's own and
// missing, so that the first save can make the file there.
void PrepareSettingsFolder();

// The folder the settings load falls back to: the program folder, or, for
// a read-only program folder, the user's music folder.
QString FallbackOutputFolder();

} // namespace QORV_B
