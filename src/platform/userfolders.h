#pragma once
// The user's own folders as a desktop names them: the configuration and
// cache homes of the XDG base-directory convention and the music folder of
// xdg-user-dirs. Paths are bytes (platform::PathText turns them into text). Reads the
// environment and the user's files; safe on any thread that does not change
// the environment meanwhile.

#include <QByteArray>

namespace platform {

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; empty
// when neither gives an absolute path.
QByteArray ConfigHome();
// $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache; empty
// when neither gives an absolute path.
QByteArray CacheHome();

// The user's music folder: XDG_MUSIC_DIR of user-dirs.dirs in ConfigHome()
// when it names an existing folder, else $HOME/Music when it exists, else
// $HOME. Empty without an absolute $HOME.
QByteArray MusicFolder();

// XDG_MUSIC_DIR as user-dirs.dirs text gives it: "$HOME/..." relative to
// home, or an absolute path; the last such line wins. Empty when the text
// has no usable line (a relative path is not one).
QByteArray MusicDirFromUserDirs(const QByteArray &text, const QByteArray &home);

// Creates path and every missing folder above it, each mode 0700 (the
// convention's mode for folders it has to make); true when path is a
// folder afterwards.
bool MakeUserFolder(const QByteArray &path);

} // namespace platform
