#include "platform/userfolders.h"

#include <QList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

QByteArray absoluteEnv(const char *name)
{
    const QByteArray value = qgetenv(name);
    return value.startsWith('/') ? value : QByteArray();
}

bool isFolder(const QByteArray &path)
{
    struct stat st {};
    return !path.isEmpty() && stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QByteArray withoutTrailingSlashes(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// The file's first 64 KiB (the file is a few hundred bytes); empty for
// anything but a regular file, without waiting on a FIFO.
QByteArray readSmallFile(const QByteArray &path)
{
    const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    QByteArray text;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        text.resize(64 * 1024);
        const ssize_t n = read(fd, text.data(), static_cast<size_t>(text.size()));
        text.resize(n > 0 ? n : 0);
    }
    close(fd);
    return text;
}

} // namespace

QByteArray ConfigHome()
{
    const QByteArray config = absoluteEnv("XDG_CONFIG_HOME");
    if (!config.isEmpty())
        return withoutTrailingSlashes(config);
    const QByteArray home = absoluteEnv("HOME");
    return home.isEmpty() ? QByteArray() : withoutTrailingSlashes(home) + "/.config";
}

QByteArray CacheHome()
{
    const QByteArray cache = absoluteEnv("XDG_CACHE_HOME");
    if (!cache.isEmpty())
        return withoutTrailingSlashes(cache);
    const QByteArray home = absoluteEnv("HOME");
    return home.isEmpty() ? QByteArray() : withoutTrailingSlashes(home) + "/.cache";
}

// The file is shell text that xdg-user-dirs writes and the desktop reads
// back the way glib does: XDG_NAME_DIR="value", where value starts with
// $HOME or "/", and a backslash takes the next character as it is.
QByteArray MusicDirFromUserDirs(const QByteArray &text, const QByteArray &home)
{
    QByteArray found;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (!line.startsWith("XDG_MUSIC_DIR"))
            continue;
        line = line.mid(13).trimmed();
        if (!line.startsWith('='))
            continue;
        line = line.mid(1).trimmed();
        if (!line.startsWith('"'))
            continue;
        qsizetype i = 1;
        QByteArray path;
        if (line.mid(i).startsWith("$HOME")) {
            i += 5;
            if (i < line.size() && line[i] != '/' && line[i] != '"')
                continue; // $HOMEX: another variable
            path = home;
        } else if (line.mid(i).startsWith('/')) {
        } else {
            continue;
        }
        bool closed = false;
        for (; i < line.size(); ++i) {
            if (line[i] == '"') {
                closed = true;
                break;
            }
            if (line[i] == '\\' && i + 1 < line.size())
                ++i;
            path += line[i];
        }
        if (closed && !path.isEmpty())
            found = withoutTrailingSlashes(path);
    }
    return found;
}

QByteArray MusicFolder()
{
    const QByteArray homeEnv = absoluteEnv("HOME");
    if (homeEnv.isEmpty())
        return {};
    const QByteArray home = withoutTrailingSlashes(homeEnv);
    const QByteArray config = ConfigHome();
    if (!config.isEmpty()) {
        const QByteArray music = MusicDirFromUserDirs(readSmallFile(config + "/user-dirs.dirs"), home);
        if (isFolder(music))
            return music;
    }
    if (isFolder(home + "/Music"))
        return home + "/Music";
    return home;
}

bool MakeUserFolder(const QByteArray &path)
{
    if (!path.startsWith('/'))
        return false;
    for (qsizetype slash = path.indexOf('/', 1); ; slash = path.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? path : path.left(slash);
        if (!part.isEmpty() && !isFolder(part))
            mkdir(part.constData(), 0700);
        if (slash < 0)
            break;
    }
    return isFolder(path);
}

} // namespace platform
