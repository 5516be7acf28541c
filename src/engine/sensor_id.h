#pragma once

#include <QString>
#include <array>

// One of the gradiometer's two sensors; shown, logged and written as the letters "A" and "B".
enum class SensorId { a, b };

inline constexpr std::array<SensorId, 2> BOTH_SENSORS = {SensorId::a, SensorId::b};

inline constexpr int sensor_index(SensorId sensor) { return sensor == SensorId::a ? 0 : 1; }

// "A" or "B".
inline QString sensor_letter(SensorId sensor) {
    return sensor == SensorId::a ? QStringLiteral("A") : QStringLiteral("B");
}
