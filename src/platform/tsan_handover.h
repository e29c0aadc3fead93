#pragma once

// Hand-offs through Qt's event queue. Qt orders posting an event before delivering it, but with
// a lock inside its own (uninstrumented) library, which ThreadSanitizer cannot see; the two ends
// say so here, or every value handed over would be reported as a race. No code in other builds.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
// The runtime's own entry points (GCC's header does not declare them).
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace quorvel {

// Sending thread, after the last write to what is handed over and before posting it.
inline void markHandedOver([[maybe_unused]] const void* token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(token));
#endif
}

// Receiving thread, before the first read.
inline void markTakenOver([[maybe_unused]] const void* token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(token));
#endif
}

// Around a call whose accesses other threads meet only under Qt's own lock: a post into Qt's event
// queue (a list that posting threads change through realloc and memmove), or a QThread's deletion
// after its last wake-up of waiters. The sanitizer sees the memory but not the lock, and would
// report a race; it ignores this thread's accesses in between.
class OrderedByQt {
public:
    OrderedByQt()
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_ignore_thread_begin();
#endif
    }
    ~OrderedByQt()
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_ignore_thread_end();
#endif
    }
    OrderedByQt(const OrderedByQt&) = delete;
    OrderedByQt& operator=(const OrderedByQt&) = delete;
};

} // namespace quorvel
