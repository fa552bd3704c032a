#pragma once
// The real message box: installs the window layer's handler behind platform::MsgBox.

namespace ui {

void InstallMessageBoxes();

} // namespace ui
