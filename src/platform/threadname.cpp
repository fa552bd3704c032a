#include "platform/threadname.h"

#include <pthread.h>

namespace platform {

void NameThread(std::thread &thread, const char *name)
{
    // Fails only for names over 15 bytes; ours are shorter.
    pthread_setname_np(thread.native_handle(), name);
}

} // namespace platform
