#pragma once
// The program folder: the executable's folder, without a trailing "/"
// except for the root. Tests may point it elsewhere.

#include <QString>

namespace platform {

QString ProgramFolder();
void SetProgramFolder(const QString &folder); // empty = the executable's folder again

// Makes the program folder the process's current folder; false on failure.
bool ChangeToProgramFolder();

} // namespace platform
