#pragma once
// Private-profile (INI) files, read and written the way the Windows profile
// routines do: "[section]" header lines, then "key=value" lines.
//
// - Section and key names match without regard to ASCII case. Names are
//   cp932 text: the trail byte of a double-byte character is compared
//   exactly, so "ア" (83 41) never matches "ツ" (83 61).
// - Blanks (space, tab) around names and values are ignored; then one pair
//   of double quotes around a value is dropped. A value is written between
//   quotes when it has a blank at either end or is itself quoted, so every
//   value reads back as written.
// - A UTF-8 byte-order mark at the start is kept and is no part of a name.
// - The first matching section and, inside it, the first matching key win.
// - Lines without "=" and comment lines are not keys; they are kept.
// - Texts are bytes; this layer does no code-page conversion.
// - A file larger than kMaxProfileBytes is no profile: it reads as an
//   unreadable file (every key missing) and is never written.
//
// Not thread-safe against a second writer of the same file.

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

inline constexpr qsizetype kMaxProfileBytes = qsizetype{1} << 20;

// The value of key in section of the file at path, cut to bufferSize - 1
// bytes (the room a NUL-terminated buffer of that size leaves); defaultValue,
// cut likewise, when the file, the section or the key is missing.
QByteArray GetPrivateProfileString(const QByteArray &section, const QByteArray &key,
                                   const QByteArray &defaultValue, int bufferSize,
                                   const QString &path);

// Stores value under key in section of the file at path, creating the file,
// the section and the key as needed; every other byte of the file is kept,
// and the same value again leaves the file as it is.
// The file is replaced atomically (a crash or a full disk leaves the old file
// whole) and keeps its permission bits. False, with the file untouched, when
// it cannot be read or written, or when a name or the value holds a line
// break or NUL (which would break the file's structure).
bool WritePrivateProfileString(const QByteArray &section, const QByteArray &key,
                               const QByteArray &value, const QString &path);

// False when value holds what no line can hold (CR, LF, NUL).
bool ProfileValueUsable(const QByteArray &value);

// The two decisions over a file's bytes, without the file.
std::optional<QByteArray> ProfileFind(const QByteArray &content, const QByteArray &section,
                                      const QByteArray &key);
// content with value stored; nullopt when a name or the value is unusable.
std::optional<QByteArray> ProfileSet(const QByteArray &content, const QByteArray &section,
                                     const QByteArray &key, const QByteArray &value);

} // namespace platform
