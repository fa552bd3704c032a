#pragma once
// What the benchmarks share: the plain block copy that a WAV extraction is
// measured against, and timing helpers.

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace benchfiles {

inline constexpr size_t kBlockBytes = 26 * 2352;

// The same bytes behind a 44-byte header, the same block size, one fsync per block.
inline bool PlainCopy(const QString &from, const QString &to)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(QFile::encodeName(to).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (in < 0 || out < 0)
        return false;
    std::vector<char> block(kBlockBytes);
    bool ok = ::write(out, block.data(), 44) == 44 && ::fsync(out) == 0;
    for (;;) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n <= 0) {
            ok = ok && n == 0;
            break;
        }
        ok = ok && ::write(out, block.data(), size_t(n)) == n;
        ::fsync(out);
    }
    ::close(in);
    ::close(out);
    return ok;
}

inline double Seconds(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e9; }

// Runs step with no dirty pages of the step before it (the block fsyncs
// would otherwise pay for writing back someone else's data); its wall time.
template <typename Step>
double Timed(Step &&step)
{
    ::sync();
    QElapsedTimer t;
    t.start();
    step();
    return Seconds(t);
}

} // namespace benchfiles
