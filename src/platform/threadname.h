#pragma once
// Names a thread of ours, as ps, gdb and the tests see it: "qorv-..." (at
// most 15 bytes). The creator names it before handing it on, so whoever
// can see the thread sees its name.

#include <thread>

namespace platform {

void NameThread(std::thread &thread, const char *name);

} // namespace platform
