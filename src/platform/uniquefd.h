#pragma once
// A file descriptor owned by one object and closed with it; -1 owns nothing.

#include <unistd.h>

namespace platform {

struct UniqueFd {
    int fd = -1;
    explicit UniqueFd(int descriptor) : fd(descriptor) {}
    ~UniqueFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
};

} // namespace platform
