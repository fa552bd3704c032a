#include "platform/memoryfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {
namespace {

int makeFilled(const QByteArray &content)
{
    const int fd = memfd_create("qorv", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.constData() + done, static_cast<size_t>(content.size() - done));
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += n;
    }
    return fd;
}

} // namespace

MemoryFile::MemoryFile() : m_fd(makeFilled({})) {}

MemoryFile::~MemoryFile()
{
    if (m_fd >= 0)
        close(m_fd);
}

QString MemoryFile::path() const
{
    return m_fd >= 0 ? QStringLiteral("/proc/self/fd/%1").arg(m_fd) : QString();
}

bool MemoryFile::Replace(const QByteArray &content)
{
    if (m_fd < 0)
        return false;
    const int next = makeFilled(content);
    if (next < 0)
        return false;
    // The number stays, so the path does; dup3 swaps what it names atomically.
    const bool swapped = dup3(next, m_fd, O_CLOEXEC) == m_fd;
    close(next);
    return swapped;
}

} // namespace platform
