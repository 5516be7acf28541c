#pragma once

#include <QLatin1String>
#include <QString>
#include <array>

// One of the gradiometer's two sensors; shown, logged and written as the letters "A" and "B".
enum class SensorId { a, b };

inline constexpr std::array<SensorId, 2> BOTH_SENSORS = {SensorId::a, SensorId::b};

inline constexpr int sensor_index(SensorId sensor) { return sensor == SensorId::a ? 0 : 1; }

// 0 for the letter "A", 1 for "B", -1 for any other text: the interfaces that take letters
// index their two-sensor arrays with it.
inline int sensor_index(const QString& letter) {
    if (letter == QLatin1String("A")) return 0;
    if (letter == QLatin1String("B")) return 1;
    return -1;
}

// "A" or "B".
inline QString sensor_letter(SensorId sensor) {
    return sensor == SensorId::a ? QStringLiteral("A") : QStringLiteral("B");
}
