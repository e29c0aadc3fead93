#pragma once

// Hand-offs through Qt's event queue. Qt orders posting an event before delivering it, but with
// a lock inside its own (uninstrumented) library, which ThreadSanitizer cannot see; the two ends
// say so here, or every value handed over would be reported as a race. No code in other builds.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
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

} // namespace quorvel
