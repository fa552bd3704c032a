#pragma once
// The Qt platform for this session, chosen before QApplication exists.
// A frameless top-level window cannot place itself on a Wayland desktop
// and the pointer's screen position is not known there, so on a Wayland
// session the program runs on XWayland (xcb), unless the user chose a
// platform (QT_QPA_PLATFORM or -platform). Wayland itself stays the
// fallback when no X server answers.

namespace platform {

// Returns true when it set QT_QPA_PLATFORM.
bool ChooseSessionPlatform(int argc, char **argv);

} // namespace platform
