#pragma once
// Names a thread of ours, as ps, gdb and the tests see it: "qorv-..." (at
// most 15 bytes). The creator names it before handing it on, so whoever
// can see the thread sees its name; a thread whose first call may start
// threads of a library names itself first instead (they take its name at
// that moment, and a rename from outside could land in the middle).

#include <thread>

namespace platform {

void NameThread(std::thread &thread, const char *name);
void NameThisThread(const char *name);

} // namespace platform
