#pragma once
// The one way the program asks the user for a folder. Code without widgets
// calls ChooseFolder; the windows install the real dialog, tests install an
// answerer.

#include <QString>

#include <functional>

namespace platform {

// Shows prompt, lets the user pick a folder (folders only, modal), starting
// at startFolder, and returns it, or an empty text on cancel. Paths carry
// any name's bytes (PathText/PathBytes).
using FolderHandler = std::function<QString(const QString &prompt, const QString &startFolder)>;

// The chosen folder as an absolute path without a trailing "/" (except the
// root "/"), or empty when the user cancelled. Without a handler: empty.
QString ChooseFolder(const QString &prompt, const QString &startFolder = QString());

// Installs the handler and returns the previous one (for tests to restore).
FolderHandler SetFolderHandler(FolderHandler handler);

} // namespace platform
