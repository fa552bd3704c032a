#include "platform/descriptors.h"

#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <climits>
#include <memory>

#include <dirent.h>
#include <sys/resource.h>

namespace platform {

int DescriptorsLeft()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(INT_MAX))
        return INT_MAX;
    // The folder itself takes one while it is read: it is counted too, as
    // what the caller will need for a moment anyway.
    DIR *fds = opendir("/proc/self/fd");
    if (!fds)
        return 0;
    int open = 0;
    while (const dirent *entry = readdir(fds))
        open += entry->d_name[0] != '.';
    closedir(fds);
    const int left = static_cast<int>(limit.rlim_cur) - open;
    return left > 0 ? left : 0;
}

void KeepSharedPoolThreads(int threads)
{
    QThreadPool *pool = QThreadPool::globalInstance();
    threads = std::clamp(threads, 1, std::max(1, pool->maxThreadCount()));
    pool->setExpiryTimeout(-1);
    pool->setMaxThreadCount(threads);
    // Each task holds its thread until all are running, so every one is made.
    const auto started = std::make_shared<QSemaphore>();
    const auto go = std::make_shared<QSemaphore>();
    for (int k = 0; k < threads; ++k)
        pool->start([started, go] {
            started->release();
            go->acquire();
        });
    started->acquire(threads);
    go->release(threads);
}

} // namespace platform
