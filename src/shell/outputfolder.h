#pragma once
// The MP3, WAV and FLAC files of the output folder: the start-up scan, which the
// main window's load lists, and the folder command's scan.
// Names are the directory's own bytes throughout (platform::PathText and
// PathBytes carry a folder given as text); platform::DisplayName shows them.
// User-interface thread only.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

namespace QORV_B {

// Both file lists stop at this many entries.
inline constexpr qsizetype kMaxFileEntries = 32767;

// The file attributes as the program tests them. Here: read-only = the user
// may not write it; hidden = the name starts with "."; system = neither a
// regular file nor a folder; archive is never set.
enum FileAttribute : int16_t {
    AttrReadOnly = 1,
    AttrHidden = 2,
    AttrSystem = 4,
    AttrDirectory = 16,
    AttrArchive = 32,
};
// The two attribute classes a scan asks for, in the order it asks.
inline constexpr int16_t kClassPlain = 0;
inline constexpr int16_t kClassArchive = AttrArchive;

inline const QString kOutFolderPrompt =
    QStringLiteral("ﾌｫﾙﾀﾞをｸﾘｯｸして選択状態にしてから ＯＫ を押してください");

// The start-up scan: full paths (bytes) of folder's files (PathText form),
// in scan order, at most kMaxFileEntries; empty folder text gives an empty
// list. Silent: a failing pattern is dropped without a word.
QList<QByteArray> ScanOutputFolder(const QString &folder);

// The folder command's scan: plain MP3, WAV and FLAC files, then the
// archive-only MP3, WAV and FLAC files (none here). Within a group by
// shown name, case-insensitively, then by bytes. Yields to the event loop after each
// file it keeps. A folder that cannot be read is reported in a message box
// once, and the remaining patterns are not tried, since they would fail the
// same way; so is a full list.
QList<QByteArray> FindOutputFiles(const QString &folder);

enum class SearchForm { Module, Window };
enum class SearchEnd { Exhausted, FolderFailed, ListFull };

// Appends to list the full paths of the files matching pattern (a folder,
// "/", and a wildcard name, "*" and "?", matched without regard to ASCII
// case) whose attributes equal attrClass exactly. Only the folder's own
// entries; no recursion. Entries are examined relative to the open folder,
// so a full path past PATH_MAX is listed too. A name that cannot be
// examined is skipped: silently when it is gone, else reported once by the
// window form, and the rest of the folder is still listed; a folder that
// can be read but not searched fails as a whole.
SearchEnd CollectFiles(const QByteArray &pattern, int16_t attrClass, QList<QByteArray> &list,
                       SearchForm form);

// The attribute bits of path, or -1 with *error set to the errno when the
// entry cannot be examined. A dangling symbolic link counts as system.
int16_t GetAttr(const QByteArray &path, int *error);
// The same for name inside the open folder dirFd.
int16_t GetAttrAt(int dirFd, const QByteArray &name, int *error);

} // namespace QORV_B
