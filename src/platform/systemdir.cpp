#include "platform/systemdir.h"

#include "platform/userfolders.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// A folder we may create code in: ours, and nobody else can add, rename or
// replace anything in it.
bool privateFolder(const QByteArray &path)
{
    struct stat st;
    if (path.isEmpty() || path[0] != '/' || stat(path.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

enum class Create { No, Yes };

// The user's cache folder + "/qorv"; empty when it is not private (or, with
// Create::No, does not exist yet).
QByteArray cacheBase(Create create)
{
    const QByteArray cache = CacheHome();
    if (cache.isEmpty())
        return {};
    const QByteArray base = cache + "/qorv";
    if (create == Create::Yes) {
        mkdir(cache.constData(), 0700);
        if (privateFolder(cache))
            mkdir(base.constData(), 0700);
    }
    return privateFolder(cache) && privateFolder(base) ? base : QByteArray();
}

// The process id in a folder name "qorv-libs-PID-XXXXXX"; 0 when there is none.
pid_t ownerOf(const char *name)
{
    const size_t prefix = std::strlen(kSystemDirPrefix);
    if (std::strncmp(name, kSystemDirPrefix, prefix) != 0)
        return 0;
    char *end = nullptr;
    const long pid = std::strtol(name + prefix, &end, 10);
    return (end && *end == '-' && pid > 0) ? static_cast<pid_t>(pid) : 0;
}

void removeFolder(int baseFd, const char *name)
{
    const int fd = openat(baseFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid()) {
        if (DIR *d = fdopendir(dup(fd))) {
            while (const dirent *e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    unlinkat(fd, e->d_name, 0);
            closedir(d);
        }
        unlinkat(baseFd, name, AT_REMOVEDIR);
    }
    close(fd);
}

// A copy that was killed or crashed never reached its unload; its folder
// goes once its process is gone.
void removeLeftovers(const QByteArray &base)
{
    const int baseFd = open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0)
        return;
    DIR *d = fdopendir(dup(baseFd));
    if (!d) {
        close(baseFd);
        return;
    }
    QList<QByteArray> stale;
    while (const dirent *e = readdir(d)) {
        const pid_t pid = ownerOf(e->d_name);
        if (pid != 0 && pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH)
            stale << QByteArray(e->d_name);
    }
    closedir(d);
    for (const QByteArray &name : stale)
        removeFolder(baseFd, name.constData());
    close(baseFd);
}

// A mount with noexec lets files be written but not mapped as code, which is
// what loading a library does; the same mapping is tried on a probe file.
bool canMapCode(const QByteArray &folder)
{
    const QByteArray probe = folder + "/probe";
    const int fd = open(probe.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0)
        return false;
    bool ok = false;
    if (write(fd, "", 1) == 1) {
        void *p = mmap(nullptr, 1, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
        ok = p != MAP_FAILED;
        if (ok)
            munmap(p, 1);
    }
    close(fd);
    unlink(probe.constData());
    return ok;
}

QByteArray makeFolderIn(const QByteArray &base)
{
    if (!privateFolder(base))
        return {};
    removeLeftovers(base);
    QByteArray tmpl = base + "/" + kSystemDirPrefix + QByteArray::number(getpid()) + "-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        return {};
    if (!canMapCode(tmpl)) {
        rmdir(tmpl.constData());
        return {};
    }
    return tmpl;
}

} // namespace

QString GetSystemDirectory()
{
    QByteArray folder = makeFolderIn(qgetenv("XDG_RUNTIME_DIR"));
    if (folder.isEmpty()) {
        folder = makeFolderIn(cacheBase(Create::Yes));
    } else if (const QByteArray cache = cacheBase(Create::No); !cache.isEmpty()) {
        // Left there by a copy that ran without a usable runtime folder.
        removeLeftovers(cache);
    }
    return QFile::decodeName(folder);
}

bool RemoveSystemDirectory(const QString &folder)
{
    return !folder.isEmpty() && rmdir(QFile::encodeName(folder).constData()) == 0;
}

} // namespace platform
