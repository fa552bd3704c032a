#include "shell/outputfolder.h"

#include "platform/msgbox.h"
#include "platform/pathnames.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QORV_B {

namespace {

const QByteArray kMp3Pattern = QByteArrayLiteral("*.mp3");
const QByteArray kWavPattern = QByteArrayLiteral("*.wav");
// The program's own third output format, listed after the two of old.
const QByteArray kFlacPattern = QByteArrayLiteral("*.flac");
const QByteArray kPatterns[] = {kMp3Pattern, kWavPattern, kFlacPattern};
constexpr int kGroups = int(std::size(kPatterns));

void ReportSearchError(int error)
{
    platform::MsgRequest r;
    r.text = QString::fromLocal8Bit(std::strerror(error));
    r.buttons = platform::MsgButtons::Ok;
    platform::MsgBox(r);
}

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// "*" any run of bytes, "?" one byte; ASCII letters match either case.
bool WildcardMatch(const char *pattern, const char *name)
{
    // star remembers the last "*" and resume the place in the name where its run currently ends.
    // On a mismatch the run grows by one byte and matching restarts behind the star. For "*.mp3"
    // and "a.b.mp3" the first "." matches, "m" fails against "b", and the run grows until it
    // covers "a.b". Earlier stars need no retry, as the last one can take up any slack.
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || (*pattern && AsciiLower(*pattern) == AsciiLower(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so what is left of the pattern may only be stars, each standing for an
    // empty run.
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

class OpenFolder {
public:
    explicit OpenFolder(const QByteArray &path) : m_dir(opendir(path.constData())) {}
    ~OpenFolder()
    {
        if (m_dir)
            closedir(m_dir);
    }
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;
    DIR *get() const { return m_dir; }

private:
    DIR *m_dir;
};

struct Entry {
    QByteArray name;
    QString shown;
};

// Names in the open folder matching the wildcard, sorted by their shown
// text without regard to case, then by bytes, so the order is total.
// Hidden names are left out as the platform's search does. Returns 0 or the
// errno of the failure.
int MatchingNames(DIR *dir, const QByteArray &wildcard, QList<Entry> &names)
{
    int error = 0;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno tells them apart, so it
        // must be cleared before each call.
        errno = 0;
        const dirent *entry = readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        if (entry->d_name[0] == '.' || !WildcardMatch(wildcard.constData(), entry->d_name))
            continue;
        // A copy is needed, because the next readdir may overwrite the entry.
        const QByteArray name(entry->d_name);
        names.append({name, platform::DisplayName(name)});
    }
    std::sort(names.begin(), names.end(), [](const Entry &a, const Entry &b) {
        const int c = a.shown.compare(b.shown, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    return error;
}

QList<QByteArray> Scan(const QString &folder, SearchForm form)
{
    QList<QByteArray> list;
    const QByteArray base = platform::AddBackslash(platform::PathBytes(folder));
    for (const int16_t attrClass : {kClassPlain, kClassArchive}) {
        for (const QByteArray &name : kPatterns) {
            const SearchEnd end = CollectFiles(base + name, attrClass, list, form);
            if (end == SearchEnd::FolderFailed || end == SearchEnd::ListFull)
                return list;
        }
    }
    return list;
}

} // namespace

int16_t GetAttrAt(int dirFd, const QByteArray &name, int *error)
{
    struct stat st {};
    int attrs = 0;
    if (fstatat(dirFd, name.constData(), &st, 0) != 0) {
        const int statError = errno;
        if (fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            *error = statError;
            return -1;
        }
        attrs = AttrSystem; // a link to nothing
    } else if (S_ISDIR(st.st_mode)) {
        attrs = AttrDirectory;
    } else if (!S_ISREG(st.st_mode)) {
        attrs = AttrSystem;
    }
    if (attrs != AttrSystem && faccessat(dirFd, name.constData(), W_OK, 0) != 0)
        attrs |= AttrReadOnly;
    if (platform::NameOfPath(name).startsWith('.'))
        attrs |= AttrHidden;
    return static_cast<int16_t>(attrs);
}

int16_t GetAttr(const QByteArray &path, int *error)
{
    return GetAttrAt(AT_FDCWD, path, error);
}

SearchEnd CollectFiles(const QByteArray &pattern, int16_t attrClass, QList<QByteArray> &list,
                       SearchForm form)
{
    const QByteArray base = platform::FolderOfPath(pattern) + '/';
    const bool window = form == SearchForm::Window;

    const OpenFolder folder(base);
    QList<Entry> names;
    const int error = folder.get() ? MatchingNames(folder.get(), platform::NameOfPath(pattern), names) : errno;
    if (error) {
        if (window)
            ReportSearchError(error);
        return SearchEnd::FolderFailed;
    }
    const int dirFd = dirfd(folder.get());
    bool reported = false;
    for (const Entry &entry : names) {
        int entryError = 0;
        const int16_t attrs = GetAttrAt(dirFd, entry.name, &entryError);
        if (attrs < 0) {
            // Gone since the folder was read (the window form lets other
            // handlers run between files) needs no word; anything else is
            // said once. A folder that may be read but not searched fails
            // every name alike.
            if (window && entryError != ENOENT && !reported)
                ReportSearchError(entryError);
            reported = reported || entryError != ENOENT;
            if (entryError == EACCES)
                return SearchEnd::FolderFailed;
            continue;
        }
        if (attrs != attrClass)
            continue;
        if (list.size() >= kMaxFileEntries) {
            if (window)
                ReportSearchError(EOVERFLOW);
            return SearchEnd::ListFull;
        }
        list << base + entry.name;
        if (window)
            QCoreApplication::processEvents();
    }
    return SearchEnd::Exhausted;
}

QList<QByteArray> ScanOutputFolder(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    // What Scan's searches find, from one reading of the folder and one look
    // at each file: MP3, WAV, FLAC, each sorted as a search sorts, the plain
    // files first, then the archive-only ones (which the look tells).
    QList<QByteArray> list;
    const QByteArray base = platform::FolderOfPath(platform::AddBackslash(platform::PathBytes(folder)) + kMp3Pattern) + '/';
    const OpenFolder dir(base);
    if (!dir.get())
        return list;
    QList<Entry> groups[kGroups];
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                return list;
            break;
        }
        if (entry->d_name[0] == '.')
            continue;
        int group = 0;
        while (group < kGroups && !WildcardMatch(kPatterns[group].constData(), entry->d_name))
            ++group;
        if (group == kGroups)
            continue;
        const QByteArray name(entry->d_name);
        groups[group].append({name, platform::DisplayName(name)});
    }
    for (QList<Entry> &names : groups)
        std::sort(names.begin(), names.end(), [](const Entry &a, const Entry &b) {
            const int c = a.shown.compare(b.shown, Qt::CaseInsensitive);
            return c != 0 ? c < 0 : a.name < b.name;
        });
    QList<int16_t> attrs[kGroups];
    const int dirFd = dirfd(dir.get());
    for (const int16_t attrClass : {kClassPlain, kClassArchive}) {
        for (int group = 0; group < kGroups; ++group) {
            for (qsizetype k = 0; k < groups[group].size(); ++k) {
                const Entry &entry = groups[group][k];
                if (attrs[group].size() <= k) {
                    int entryError = 0;
                    attrs[group].append(GetAttrAt(dirFd, entry.name, &entryError));
                    // A folder that may be read but not searched fails every name alike.
                    if (attrs[group].back() < 0 && entryError == EACCES)
                        return list;
                }
                if (attrs[group][k] != attrClass)
                    continue;
                if (list.size() >= kMaxFileEntries)
                    return list;
                list << base + entry.name;
            }
        }
    }
    return list;
}

QList<QByteArray> FindOutputFiles(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    return Scan(folder, SearchForm::Window);
}

} // namespace QORV_B
