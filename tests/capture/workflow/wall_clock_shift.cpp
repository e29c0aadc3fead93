#include "wall_clock_shift.h"

#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>

namespace {

std::atomic<long long> shiftSeconds {0};

template <typename Function>
Function systemFunction(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

namespace quorvel::test {

void setWallClockShift(long long seconds)
{
    shiftSeconds.store(seconds);
}

} // namespace quorvel::test

// This program's definitions come before the C library's for every caller in the process
// (std::chrono::system_clock, QDateTime); they answer the real clocks, the wall clock shifted.
extern "C" int clock_gettime(clockid_t clock, struct timespec* time) noexcept
{
    static const auto real = systemFunction<int (*)(clockid_t, struct timespec*)>("clock_gettime");
    const int result = real(clock, time);
    if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE))
        time->tv_sec += time_t(shiftSeconds.load());
    return result;
}

extern "C" int gettimeofday(struct timeval* time, void* zone) noexcept
{
    static const auto real = systemFunction<int (*)(struct timeval*, void*)>("gettimeofday");
    const int result = real(time, zone);
    if (result == 0)
        time->tv_sec += time_t(shiftSeconds.load());
    return result;
}
