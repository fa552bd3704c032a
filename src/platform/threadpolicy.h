#pragma once
// How the scheduler treats a thread of ours that computes for long
// stretches (an encoder): woken, it waits for its turn on the processor
// rather than taking it at once from the thread that woke it, so a reader
// that hands it a block goes straight back to its drive. Its share of the
// processor is unchanged. The creator marks it before handing it on.

#include <thread>

namespace platform {

void MarkComputing(std::thread &thread);

} // namespace platform
