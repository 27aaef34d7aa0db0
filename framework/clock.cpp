// framework/clock.cpp: the monotonic microsecond clock.
#include "framework/clock.h"

#include <time.h>

#include "framework/messages.h"

// Turns the monotonic clock's seconds and nanoseconds into one microsecond count, ending the
// applet if the clock cannot be read.
uint64_t monotonic_usec()
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts))
        report_error_and_exit("clock_gettime(MONOTONIC) failed");
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + ts.tv_nsec / 1000;
}
