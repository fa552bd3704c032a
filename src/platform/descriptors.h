#pragma once
// How many more file descriptors this process may open now: its soft
// RLIMIT_NOFILE less those open. Any thread may ask; the answer is a moment's.
// And the threads Qt starts by itself, which each take one for good.

namespace platform {

// A large number when there is no limit; 0 when it cannot be learnt.
int DescriptorsLeft();

// What one network look-up may take while it runs: Qt's network thread, its
// host and proxy look-up threads (a wake-up descriptor each), the socket, and
// the resolver's files for a moment. A look-up starts only with these left.
inline constexpr int kLookupDescriptors = 8;

// Qt's shared thread pool (large paints and image conversions) starts its
// threads when a paint asks and lets them go after 30 s idle; each new one
// takes a descriptor for its event dispatcher's wake-up, and GLib ends the
// process when there is none. Makes `threads` of them now, kept for good,
// and never more: later work waits for one of them instead. Called once, by
// the main thread, before the first window paints.
void KeepSharedPoolThreads(int threads);

} // namespace platform
