#pragma once
// A file that lives in memory only, for handing text to a library of the
// process by a path (/proc/self/fd/N) without writing anything to disk.
// Replace swaps the whole content in one step: a reader that opens the path
// meanwhile sees the old text or the new one, never a mix. The object
// belongs to the thread that made it; the path may be opened from any.

#include <QByteArray>
#include <QString>

namespace platform {

class MemoryFile {
public:
    MemoryFile();
    ~MemoryFile();
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    bool isValid() const { return m_fd >= 0; }
    // Empty when the file could not be made.
    QString path() const;
    bool Replace(const QByteArray &content);

private:
    int m_fd = -1;
};

} // namespace platform
