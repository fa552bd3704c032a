#pragma once
// Qt's own Japanese texts (buttons, dialogs, the context menus of line
// edits), whatever the desktop's language: the program speaks Japanese.

namespace ui {

// Loads Qt's Japanese translations from Qt's translations folder (Debian:
// qt6-translations-l10n). False when they are not installed; Qt's English
// texts stay then. Call once, after the application object exists.
bool InstallQtTranslations();

} // namespace ui
