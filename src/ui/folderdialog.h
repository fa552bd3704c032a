#pragma once
// The real folder chooser behind platform::ChooseFolder.

class QWidget;

namespace ui {

// Installs a modal, folders-only dialog owned by owner (which may go away
// before the dialog is asked for: then it has no owner).
void InstallFolderChooser(QWidget *owner);

} // namespace ui
