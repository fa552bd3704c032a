#include "engine/clsfileio.h"

#include "platform/pathnames.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

std::array<unsigned char, 44> wavHeader(uint32_t length)
{
    std::array<unsigned char, 44> h{};
    auto put32 = [&h](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    auto put16 = [&h](size_t at, uint16_t v) {
        h[at] = static_cast<unsigned char>(v);
        h[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    std::memcpy(&h[0], "RIFF", 4);
    put32(4, length + 36);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    put32(16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(24, 44100);
    put32(28, 176400);
    put16(32, 4);
    put16(34, 16);
    std::memcpy(&h[36], "data", 4);
    put32(40, length);
    return h;
}

void ignoreFileSizeSignal()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

} // namespace

clsFileIo::~clsFileIo()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool clsFileIo::OpenFile(const QString &FileN)
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    ignoreFileSizeSignal();
    const QByteArray path = platform::PathBytes(FileN);
    // Not O_TRUNC: the lock must be ours before the old content goes.
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_lastError = errno;
        ::close(fd);
        fd = -1;
    } else if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
        m_lastError = errno;
        ::close(fd);
        fd = -1;
    } else if (fd < 0) {
        m_lastError = errno;
    }
    if (fd < 0) {
        m_fileHandle = -1;
        return false;
    }
    m_fd = fd;
    m_fileHandle = fd;
    m_openName = FileN;
    return true;
}

void clsFileIo::AdoptDescriptor(int fd, const QString &FileN)
{
    if (m_fd >= 0)
        ::close(m_fd);
    ignoreFileSizeSignal();
    m_fd = fd;
    m_fileHandle = fd;
    m_openName = FileN;
}

bool clsFileIo::CloseFile()
{
    if (!isOpen())
        return false;
    m_lastResult = ::close(m_fd);
    m_fd = -1;
    return true;
}

bool clsFileIo::WriteBytes(const void *Pointer, uint32_t Size)
{
    if (!isOpen())
        return false;
    const auto *p = static_cast<const char *>(Pointer);
    uint32_t done = 0;
    ssize_t r = 0;
    while (done < Size) {
        r = ::write(m_fd, p + done, Size - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            m_lastError = r < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<uint32_t>(r);
    }
    m_bytesMoved = done;
    m_lastResult = done == Size ? 1 : 0;
    return done == Size;
}

bool clsFileIo::WritePieces(const Piece *pieces, uint32_t count)
{
    if (!isOpen())
        return false;
    std::vector<iovec> left;
    uint64_t total = 0;
    for (uint32_t k = 0; k < count; ++k)
        if (pieces[k].size > 0) {
            left.push_back({const_cast<void *>(pieces[k].data), pieces[k].size});
            total += pieces[k].size;
        }
    uint64_t done = 0;
    size_t first = 0;
    while (first < left.size()) {
        const int n = static_cast<int>(std::min<size_t>(left.size() - first, IOV_MAX));
        const ssize_t r = ::writev(m_fd, left.data() + first, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            m_lastError = r < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<uint64_t>(r);
        // Past the pieces written whole, into the one written in part.
        for (size_t moved = static_cast<size_t>(r); moved > 0;) {
            iovec &v = left[first];
            const size_t step = std::min(moved, v.iov_len);
            v.iov_base = static_cast<char *>(v.iov_base) + step;
            v.iov_len -= step;
            moved -= step;
            if (v.iov_len == 0)
                ++first;
        }
    }
    m_bytesMoved = static_cast<uint32_t>(done);
    m_lastResult = done == total ? 1 : 0;
    return done == total;
}

bool clsFileIo::FlushBuffers()
{
    if (::fsync(m_fd) == 0)
        return true;
    m_lastError = errno;
    return false;
}

void clsFileIo::StartWriteBack()
{
    if (isOpen())
        ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int32_t clsFileIo::ReadBytes(void *Pointer, uint32_t bytes)
{
    if (!isOpen())
        return 0;
    ssize_t r;
    do
        r = ::read(m_fd, Pointer, bytes);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
        m_lastError = errno;
        m_bytesMoved = 0;
        return 0;
    }
    m_bytesMoved = static_cast<uint32_t>(r);
    return 1;
}

bool clsFileIo::writeWavHeader(uint32_t Lenght)
{
    const auto h = wavHeader(Lenght);
    // m_fd is -1 unless open, so a failed open writes nowhere.
    const ssize_t r = ::write(m_fd, h.data(), h.size());
    m_lastResult = static_cast<int32_t>(r);
    if (r != static_cast<ssize_t>(h.size())) {
        m_lastError = r < 0 ? errno : ENOSPC;
        return false;
    }
    return true;
}

bool clsFileIo::RewriteWavHeader(uint32_t Lenght)
{
    const auto h = wavHeader(Lenght);
    return WriteAt(0, h.data(), static_cast<uint32_t>(h.size()));
}

bool clsFileIo::WriteAt(uint64_t offset, const void *Pointer, uint32_t Size)
{
    if (!isOpen())
        return false;
    const auto *p = static_cast<const char *>(Pointer);
    uint32_t done = 0;
    while (done < Size) {
        const ssize_t r = ::pwrite(m_fd, p + done, Size - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            m_lastError = r < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<uint32_t>(r);
    }
    return true;
}

bool clsFileIo::TruncateTo(uint64_t length)
{
    if (!isOpen())
        return false;
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0 || ::lseek(m_fd, 0, SEEK_END) < 0) {
        m_lastError = errno;
        return false;
    }
    return true;
}
