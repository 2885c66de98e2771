#pragma once

// Hand-offs between threads that Qt performs for us (a queued call, a posted event, the end of a
// QThread) synchronise inside Qt through atomics and futexes. Qt is not built with ThreadSanitizer,
// so a ThreadSanitizer build sees none of that ordering and reports the data that crossed over as a
// race. The calls below state the ordering at our own hand-off points: whatever the giving thread
// wrote before `handoff_release(p)` is visible to the taking thread after its `handoff_acquire(p)`
// on the same address. In every other build they are empty and compile to nothing.

#include <utility>

#if defined(__SANITIZE_THREAD__)
#define ORVANE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVANE_THREAD_SANITIZER 1
#endif
#endif

#ifdef ORVANE_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace orvane {

/// The giving side of a hand-off: call it after the last write the other thread relies on.
inline void handoff_release([[maybe_unused]] const void* address)
{
#ifdef ORVANE_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(address));
#endif
}

/// The taking side of a hand-off: call it before the first read of what the other thread gave.
inline void handoff_acquire([[maybe_unused]] const void* address)
{
#ifdef ORVANE_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(address));
#endif
}

#ifdef ORVANE_THREAD_SANITIZER
namespace detail {

/// A callable whose construction, call and destruction are ordered for the tool in that sequence,
/// whichever threads they happen on. Qt builds the queued call's slot object around the callable
/// (base first, the callable last), so the release at the end of the callable's construction
/// follows every write to that object; the slot object is then called on the receiver's thread and
/// destroyed by whichever thread drops the last reference, the caller's included.
template <typename F>
class HandedOff {
public:
    explicit HandedOff(F function) : function_(std::move(function)) { handoff_release(this); }
    // A copy or move may be made on the receiving side (a by-value parameter of the call): it takes
    // what the source was given before reading it.
    HandedOff(HandedOff&& other) : function_((handoff_acquire(&other), std::move(other.function_)))
    {
        handoff_release(this);
    }
    HandedOff(const HandedOff& other) : function_((handoff_acquire(&other), other.function_))
    {
        handoff_release(this);
    }
    HandedOff& operator=(const HandedOff&) = delete;
    HandedOff& operator=(HandedOff&&) = delete;
    ~HandedOff() { handoff_acquire(this); }

    decltype(auto) operator()()
    {
        handoff_acquire(this);
        // Released once the call has returned (its result, if any, already made).
        struct ReleaseOnReturn {
            const void* address;
            ~ReleaseOnReturn() { handoff_release(address); }
        } release_on_return{this};
        return function_();
    }

private:
    F function_;
};

} // namespace detail
#endif

/**
 * Wraps a callable that `QMetaObject::invokeMethod` runs on another thread, so that the thread
 * running it sees the callable and everything the caller wrote before handing it over. Returns the
 * callable itself unless the build uses ThreadSanitizer.
 */
template <typename F>
auto handed_off(F function)
{
#ifdef ORVANE_THREAD_SANITIZER
    return detail::HandedOff<F>(std::move(function));
#else
    return function;
#endif
}

} // namespace orvane
