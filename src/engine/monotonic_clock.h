#pragma once

#include <chrono>

// Seconds on a clock that never goes backwards; every host time in the
// application comes from here so that times from different threads compare.
inline double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
