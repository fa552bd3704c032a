#include "platform/threadname.h"

#include <pthread.h>

namespace platform {

void NameThisThread(const char *name)
{
    // Fails only for names over 15 bytes; ours are shorter.
    pthread_setname_np(pthread_self(), name);
}

} // namespace platform
