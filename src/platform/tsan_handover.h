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

// Around a post into Qt's event queue. The queue is Qt's own list, which posting threads change
// under Qt's lock; the sanitizer sees the list's memory (through realloc and memmove) but not the
// lock, and would report two threads posting at once. It ignores this thread's accesses in between.
class PostingThroughQt {
public:
    PostingThroughQt()
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_ignore_thread_begin();
#endif
    }
    ~PostingThroughQt()
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_ignore_thread_end();
#endif
    }
    PostingThroughQt(const PostingThroughQt&) = delete;
    PostingThroughQt& operator=(const PostingThroughQt&) = delete;
};

} // namespace quorvel
