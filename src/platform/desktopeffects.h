#pragma once
// Whether the desktop wants window animations. GNOME keeps the choice in
// the gsettings key org.gnome.desktop.interface enable-animations, KDE
// Plasma as AnimationDurationFactor=0 in kdeglobals; other desktops are
// taken to allow them. Read once per process, user-interface thread.

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

bool DesktopAnimationsEnabled();

// The readings behind it, for tests: gsettings' reply ("true", "false"),
// and the text of a kdeglobals file. Empty when the text says nothing.
std::optional<bool> ParseGnomeAnimations(const QByteArray &reply);
std::optional<bool> ParseKdeAnimations(const QByteArray &kdeglobals);

} // namespace platform
