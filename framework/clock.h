// framework/clock.h: the monotonic microsecond clock.
#pragma once

#include <stdint.h>

uint64_t monotonic_usec();
