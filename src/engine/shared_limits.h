#pragma once

#include <cstddef>
#include <cstdint>

// Sizes and moduli that several modules must agree on; each has this one definition.

// Device millisecond timestamps wrap at 2^32.
inline constexpr std::int64_t DEVICE_TIMESTAMP_MODULUS = std::int64_t{1} << 32;
// Samples kept per plotted stream: a 60 s window at 1 ms with room to spare.
inline constexpr int PLOT_STREAM_CAPACITY = 70000;
// Readings waiting for their partner's timestamp, per sensor.
inline constexpr std::size_t PENDING_PAIR_CAPACITY = 4096;
