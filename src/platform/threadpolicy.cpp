#include "platform/threadpolicy.h"

#include <pthread.h>
#include <sched.h>

namespace platform {

void MarkComputing(std::thread &thread)
{
    // Any thread may take this policy; where it is refused the thread stays as it was.
    const sched_param param{};
    pthread_setschedparam(thread.native_handle(), SCHED_BATCH, &param);
}

} // namespace platform
