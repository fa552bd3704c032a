#include "platform/privateprofile.h"

#include "platform/pathnames.h"

#include <QByteArrayView>
#include <QList>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsLeadByte(uchar c)
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

uchar AsciiLower(uchar c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<uchar>(c - 'A' + 'a') : c;
}

bool NamesEqual(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const auto x = static_cast<uchar>(a[i]);
        const auto y = static_cast<uchar>(b[i]);
        if (IsLeadByte(x)) {
            if (x != y)
                return false;
            // The trail byte may fall in the ASCII letter range; it is part
            // of the character and must not be case-folded.
            if (i + 1 < a.size() && a[i + 1] != b[i + 1])
                return false;
            ++i;
            continue;
        }
        if (AsciiLower(x) != AsciiLower(y))
            return false;
    }
    return true;
}

struct Line {
    qsizetype begin;
    qsizetype contentEnd; // before "\r\n" or "\n"
    qsizetype next;       // == contentEnd only for a last line without a line ending
};

enum class Kind { Other, Section, Key };

struct Parsed {
    Kind kind = Kind::Other;
    QByteArrayView name;
    qsizetype valueBegin = 0;
    qsizetype valueEnd = 0;
};

QList<Line> SplitLines(const QByteArray &c)
{
    QList<Line> lines;
    qsizetype pos = 0;
    while (pos < c.size()) {
        const qsizetype nl = c.indexOf('\n', pos);
        if (nl < 0) {
            lines.append({pos, c.size(), c.size()});
            break;
        }
        const qsizetype end = (nl > pos && c[nl - 1] == '\r') ? nl - 1 : nl;
        lines.append({pos, end, nl + 1});
        pos = nl + 1;
    }
    return lines;
}

QByteArrayView Trimmed(const QByteArray &c, qsizetype from, qsizetype to)
{
    while (from < to && IsBlank(c[from]))
        ++from;
    while (to > from && IsBlank(c[to - 1]))
        --to;
    return QByteArrayView(c).sliced(from, to - from);
}

// A byte-order mark in front of the first line is kept, and not part of it.
constexpr char kBom[] = "\xEF\xBB\xBF";

Parsed ParseLine(const QByteArray &c, const Line &l)
{
    Parsed p;
    qsizetype pos = l.begin;
    if (pos == 0 && c.startsWith(kBom))
        pos = 3;
    while (pos < l.contentEnd && IsBlank(c[pos]))
        ++pos;
    const QByteArrayView rest = QByteArrayView(c).sliced(pos, l.contentEnd - pos);
    if (rest.startsWith('[')) {
        qsizetype close = rest.indexOf(']');
        if (close < 0)
            close = rest.size();
        p.kind = Kind::Section;
        p.name = Trimmed(c, pos + 1, pos + close);
        return p;
    }
    const qsizetype eq = rest.indexOf('=');
    if (eq < 0)
        return p;
    p.name = Trimmed(c, pos, pos + eq);
    if (p.name.isEmpty())
        return p;
    p.kind = Kind::Key;
    p.valueBegin = pos + eq + 1;
    while (p.valueBegin < l.contentEnd && IsBlank(c[p.valueBegin]))
        ++p.valueBegin;
    p.valueEnd = l.contentEnd;
    while (p.valueEnd > p.valueBegin && IsBlank(c[p.valueEnd - 1]))
        --p.valueEnd;
    return p;
}

bool Usable(const QByteArray &text)
{
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

bool IsQuoted(QByteArrayView v)
{
    return v.size() >= 2 && v.front() == '"' && v.back() == '"';
}

// The reader drops blanks around a value and then one pair of quotes, so a
// value that either would take from is written between quotes.
QByteArray Encoded(const QByteArray &value)
{
    const bool quote = !value.isEmpty() && (IsBlank(value.front()) || IsBlank(value.back()) || IsQuoted(value));
    return quote ? '"' + value + '"' : value;
}

// The value of a key line as it reads back.
QByteArray Decoded(const QByteArray &c, const Parsed &p)
{
    const QByteArrayView stored = QByteArrayView(c).sliced(p.valueBegin, p.valueEnd - p.valueBegin);
    return (IsQuoted(stored) ? stored.sliced(1, stored.size() - 2) : stored).toByteArray();
}

// The line break to put after the last line when it has none. A last line
// ending in a lone CR gets CRLF, so that the CR stays in that line's text.
QByteArray EndOfLastLine(const QByteArray &content, const QByteArray &eol)
{
    return content.endsWith('\r') ? QByteArray("\r\n") : eol;
}

// The file's bytes, or an errno. Only a regular file: a FIFO or a device is
// never opened blocking. A file beyond kMaxProfileBytes, or one that grows
// beyond it while it is read, is EFBIG and is not read further.
int ReadRegularFile(const QByteArray &path, QByteArray &content, mode_t *mode)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    struct stat st {};
    int error = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (!error && st.st_size > kMaxProfileBytes)
        error = EFBIG;
    if (mode)
        *mode = st.st_mode & 07777;
    char buffer[65536];
    while (!error) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        content.append(buffer, n);
        if (content.size() > kMaxProfileBytes)
            error = EFBIG;
    }
    ::close(fd);
    return error;
}

bool WriteAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

// Writes a sibling temporary file and renames it over target, so that a
// reader sees either the old file or the new one, never a part of either.
bool ReplaceFile(const QByteArray &target, const QByteArray &data, const mode_t *keepMode)
{
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = target.left(slash + 1);
    const QByteArray base = target.mid(slash + 1);
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + '.' + base + ".tmp" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = (!keepMode || ::fchmod(fd, *keepMode) == 0) && WriteAll(fd, data) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.constData(), target.constData()) == 0;
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    // Make the rename itself durable.
    const QByteArray folderPath = folder.isEmpty() ? QByteArray(".") : folder;
    const int dirFd = ::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace

bool ProfileValueUsable(const QByteArray &value)
{
    return Usable(value);
}

std::optional<QByteArray> ProfileFind(const QByteArray &content, const QByteArray &section,
                                      const QByteArray &key)
{
    bool inside = false;
    for (const Line &l : SplitLines(content)) {
        const Parsed p = ParseLine(content, l);
        if (p.kind == Kind::Section) {
            if (inside)
                return std::nullopt; // only the first matching section counts
            inside = NamesEqual(p.name, section);
        } else if (inside && p.kind == Kind::Key && NamesEqual(p.name, key)) {
            return Decoded(content, p);
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> ProfileSet(const QByteArray &content, const QByteArray &section,
                                     const QByteArray &key, const QByteArray &value)
{
    const QByteArray trimmedSection = section.trimmed();
    const QByteArray trimmedKey = key.trimmed();
    if (trimmedSection.isEmpty() || trimmedKey.isEmpty() || !Usable(section) || !Usable(key)
        || !Usable(value) || section.contains(']') || key.contains('=') || trimmedKey.startsWith('['))
        return std::nullopt;

    // New lines take the file's own line ending. A new file gets CRLF, as
    // the Windows routines write it, so the same file stays readable there;
    // our reader takes either.
    const qsizetype firstNl = content.indexOf('\n');
    const QByteArray eol = (firstNl > 0 && content[firstNl - 1] != '\r') || firstNl == 0
                               ? QByteArray("\n")
                               : QByteArray("\r\n");
    const QByteArray keyLine = trimmedKey + '=' + Encoded(value) + eol;

    const QList<Line> lines = SplitLines(content);
    qsizetype header = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Parsed p = ParseLine(content, lines[i]);
        if (p.kind == Kind::Section && NamesEqual(p.name, trimmedSection)) {
            header = i;
            break;
        }
    }

    QByteArray out = content;
    if (header < 0) {
        if (!out.isEmpty() && !out.endsWith('\n'))
            out += EndOfLastLine(out, eol);
        out += '[' + trimmedSection + ']' + eol + keyLine;
        return out;
    }

    qsizetype lastFilled = header;
    for (qsizetype i = header + 1; i < lines.size(); ++i) {
        const Parsed p = ParseLine(content, lines[i]);
        if (p.kind == Kind::Section)
            break;
        if (p.kind == Kind::Key && NamesEqual(p.name, trimmedKey)) {
            // The same value again leaves the line as it is, spacing and quotes alike.
            if (Decoded(content, p) == value)
                return out;
            // Keep the line's own spelling of the key and its spacing.
            out.replace(p.valueBegin, lines[i].contentEnd - p.valueBegin, Encoded(value));
            return out;
        }
        if (!Trimmed(content, lines[i].begin, lines[i].contentEnd).isEmpty())
            lastFilled = i;
    }
    // After the section's last non-blank line, so blank lines that separate
    // it from the next section stay where they are.
    const Line &at = lines[lastFilled];
    if (at.next == at.contentEnd)
        out.insert(at.next, EndOfLastLine(content.left(at.next), eol) + keyLine);
    else
        out.insert(at.next, keyLine);
    return out;
}

QByteArray GetPrivateProfileString(const QByteArray &section, const QByteArray &key,
                                   const QByteArray &defaultValue, int bufferSize,
                                   const QString &path)
{
    if (bufferSize <= 0)
        return {};
    QByteArray result = defaultValue;
    QByteArray content;
    if (ReadRegularFile(PathBytes(path), content, nullptr) == 0) {
        if (const auto found = ProfileFind(content, section.trimmed(), key.trimmed()))
            result = *found;
    }
    return result.left(bufferSize - 1);
}

bool WritePrivateProfileString(const QByteArray &section, const QByteArray &key,
                               const QByteArray &value, const QString &path)
{
    QByteArray target = PathBytes(path);
    if (target.isEmpty())
        return false;
    // Write through a symbolic link to its file, so the link stays a link.
    struct stat st;
    if (::lstat(target.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char *resolved = ::realpath(target.constData(), nullptr);
        if (!resolved)
            return false;
        target = resolved;
        std::free(resolved);
    }

    QByteArray old;
    mode_t mode = 0;
    const int readError = ReadRegularFile(target, old, &mode);
    const bool exists = readError != ENOENT;
    if (exists && readError != 0)
        return false;
    // The rename would replace a read-only file; the platform refuses.
    if (exists && ::access(target.constData(), W_OK) != 0)
        return false;

    const auto updated = ProfileSet(old, section, key, value);
    if (!updated)
        return false;
    if (exists && *updated == old)
        return true;
    return ReplaceFile(target, *updated, exists ? &mode : nullptr);
}

} // namespace platform
