#include "shell/outputfolder.h"

#include "platform/msgbox.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QORV_B {

QStringList OutputFiles;

namespace {

const QString kMp3Pattern = QStringLiteral("*.mp3");
const QString kWavPattern = QStringLiteral("*.wav");

void ReportSearchError(int error)
{
    platform::MsgRequest r;
    r.text = QString::fromLocal8Bit(std::strerror(error));
    r.buttons = platform::MsgButtons::Ok;
    platform::MsgBox(r);
}

// Names in the folder matching the wildcard, sorted without regard to case
// (ties by code point, so the order is total). Hidden names are left out as
// the platform's search does. Returns 0 or the errno of the failure.
int MatchingNames(const QString &folder, const QString &wildcard, QStringList &names)
{
    const QRegularExpression re = QRegularExpression::fromWildcard(wildcard, Qt::CaseInsensitive);
    DIR *dir = opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return errno;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        if (entry->d_name[0] == '.')
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        if (re.match(name).hasMatch())
            names << name;
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return error;
}

QStringList Scan(const QString &folder, SearchForm form)
{
    QStringList list;
    const QString base = AddBackslash(folder);
    for (const int16_t attrClass : {kClassPlain, kClassArchive}) {
        for (const QString &name : {kMp3Pattern, kWavPattern}) {
            const SearchEnd end = CollectFiles(base + name, attrClass, list, form);
            if (end == SearchEnd::FolderFailed || end == SearchEnd::ListFull)
                return list;
        }
    }
    return list;
}

} // namespace

int16_t GetAttr(const QString &path, int *error)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    int attrs = 0;
    if (stat(p.constData(), &st) != 0) {
        const int statError = errno;
        if (lstat(p.constData(), &st) != 0) {
            *error = statError;
            return -1;
        }
        attrs = AttrSystem; // a link to nothing
    } else if (S_ISDIR(st.st_mode)) {
        attrs = AttrDirectory;
    } else if (!S_ISREG(st.st_mode)) {
        attrs = AttrSystem;
    }
    if (attrs != AttrSystem && access(p.constData(), W_OK) != 0)
        attrs |= AttrReadOnly;
    if (NameOfPath(path).startsWith(QLatin1Char('.')))
        attrs |= AttrHidden;
    return static_cast<int16_t>(attrs);
}

SearchEnd CollectFiles(const QString &pattern, int16_t attrClass, QStringList &list, SearchForm form)
{
    const QString base = FolderOfPath(pattern) + QLatin1Char('/');
    const bool window = form == SearchForm::Window;

    QStringList names;
    if (const int error = MatchingNames(base, NameOfPath(pattern), names)) {
        if (window)
            ReportSearchError(error);
        return SearchEnd::FolderFailed;
    }
    for (const QString &name : names) {
        int error = 0;
        const int16_t attrs = GetAttr(base + name, &error);
        if (attrs < 0) {
            // Gone since the folder was read (the window form lets other
            // handlers run between files).
            if (window)
                ReportSearchError(error);
            return SearchEnd::EntryFailed;
        }
        if (attrs != attrClass)
            continue;
        if (list.size() >= kMaxFileEntries) {
            if (window)
                ReportSearchError(EOVERFLOW);
            return SearchEnd::ListFull;
        }
        list << base + name;
        if (window)
            QCoreApplication::processEvents();
    }
    return SearchEnd::Exhausted;
}

void ScanOutputFolder(const QString &folder)
{
    OutputFiles.clear();
    if (folder.isEmpty())
        return;
    OutputFiles = Scan(folder, SearchForm::Module);
}

QStringList FindOutputFiles(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    return Scan(folder, SearchForm::Window);
}

QString FolderOfPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString AddBackslash(const QString &text)
{
    return text.endsWith(QLatin1Char('/')) ? text : text + QLatin1Char('/');
}

QString NameOfPath(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace QORV_B
