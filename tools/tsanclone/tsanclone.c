// Linked into every program of a ThreadSanitizer build (-DTSAN=ON), never
// into any other.
//
// GCC 12's ThreadSanitizer runtime treats clone() as a fork: it counts the
// calling thread into "ignore interceptors" before, and counts it out again
// once in the child and once in the parent. With CLONE_VM the child shares
// the parent's memory, so both count-outs land on the parent's thread, which
// is left at -1: from then on every mutex, condition variable and thread
// join of that thread is invisible to the sanitizer, and each hand-over it
// makes is reported as a data race. Qt starts every QProcess with
// clone(CLONE_VM | CLONE_VFORK), so one QProcess::start blinds the thread
// that made it for the rest of the run.
//
// Here such a clone loses CLONE_VM: the child gets a copy of the memory as
// after fork (CLONE_VFORK still holds the parent until the child has
// exec'd), the runtime's bookkeeping balances, and everything else is
// unchanged.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sched.h>
#include <stdarg.h>
#include <stddef.h>
#include <string.h>
#include <sys/types.h>

typedef int (*CloneFn)(int (*)(void *), void *, int, void *, ...);

__attribute__((visibility("default"))) int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    // The optional arguments are read as glibc's clone reads them: always.
    va_list ap;
    va_start(ap, arg);
    pid_t *parentTid = va_arg(ap, pid_t *);
    void *tls = va_arg(ap, void *);
    pid_t *childTid = va_arg(ap, pid_t *);
    va_end(ap);
    // The sanitizer's clone, which calls glibc's.
    static CloneFn next;
    if (!next) {
        void *found = dlsym(RTLD_NEXT, "clone");
        memcpy(&next, &found, sizeof next); // object to function pointer, as POSIX allows
    }
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK))
        flags &= ~CLONE_VM;
    return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
