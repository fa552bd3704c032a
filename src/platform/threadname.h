#pragma once
// Names the calling thread, as ps, gdb and the tests see it. Every worker
// thread of ours calls it first thing with a name "qorv-..." (at most 15
// bytes); tests count our threads by that prefix.

namespace platform {

void NameThisThread(const char *name);

} // namespace platform
