#pragma once
// The system directory of this platform: a folder private to one run of the
// program, into which the two libraries are written and from which they are
// loaded by full path. User-interface thread only.

#include <QString>

namespace platform {

// Makes this run's folder, mode 0700: under the user's runtime folder
// ($XDG_RUNTIME_DIR), or under the user's cache folder when the runtime
// folder is missing, not the user's own, writable by others or mounted
// noexec. Folders that earlier copies left behind (their process is gone)
// are removed first. The folder without a trailing "/"; empty when no place
// is usable.
QString GetSystemDirectory();

// Removes the folder if it is empty; false when it could not be removed.
bool RemoveSystemDirectory(const QString &folder);

// The prefix of the folders' names, followed by the owner's process id.
inline constexpr const char *kSystemDirPrefix = "qorv-libs-";

} // namespace platform
