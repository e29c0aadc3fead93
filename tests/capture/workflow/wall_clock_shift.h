#pragma once

// Shifts what this test program reads as the wall clock (CLOCK_REALTIME), as if the user or a time
// service set the system time; the monotonic clocks are left alone. Nothing is shifted by default.

namespace quorvel::test {

void setWallClockShift(long long seconds);

} // namespace quorvel::test
