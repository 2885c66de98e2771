// Linked into every executable of the ThreadSanitizer build (ORVANE_TSAN) and into nothing else.
//
// QProcess starts its children with glibc's clone(CLONE_VM | CLONE_VFORK): the child borrows the
// parent's memory until it calls exec. ThreadSanitizer intercepts clone and runs its after-fork
// bookkeeping inside the child, which with CLONE_VM is the parent's own bookkeeping: the thread that
// started the process is left with its reports suppressed and its memory accesses ignored for the
// rest of the run, and the next thread the program starts dies with "starting new threads after
// multi-threaded fork is not supported". Setting die_after_fork=0 only hides the second symptom
// while the first silently blinds the check on that thread (the crawl thread, which starts
// Chromium; the test thread, which starts the emulators).
//
// So the ThreadSanitizer build turns that vfork-style clone into a fork-style one, as
// ThreadSanitizer itself does with vfork: the child gets a copy of the memory, the tool's
// bookkeeping stays in the child, and the parent keeps being checked. The child only arranges its
// descriptors and calls exec, which works the same on a copy; QProcess learns the outcome through
// its own pipe and process descriptor, not through the shared memory.

#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" {

// ThreadSanitizer's own clone, which this definition in the executable takes precedence over.
int __interceptor_clone(int (*fn)(void*), void* stack, int flags, void* arg, int* parent_tid, void* tls,
                        pid_t* child_tid);

int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    // glibc reads these only when the flags ask for them; reading them regardless is harmless on the
    // platforms this build runs on, where they are passed in registers.
    va_list rest;
    va_start(rest, arg);
    int* parent_tid = va_arg(rest, int*);
    void* tls = va_arg(rest, void*);
    pid_t* child_tid = va_arg(rest, pid_t*);
    va_end(rest);
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK)) {
        flags &= ~(CLONE_VM | CLONE_VFORK);
    }
    return __interceptor_clone(fn, stack, flags, arg, parent_tid, tls, child_tid);
}

} // extern "C"
