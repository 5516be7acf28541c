/*
 * Reads a sensor spacing from text or a number and divides the A − B figures by it. parse cleans
 * and converts the text, then leaves the range check to from_metres, the one place here that
 * constructs a spacing. The divisor is therefore finite and above zero, and the gradient methods
 * need no check for it.
 */
#include "sensor_spacing.h"

#include <charconv>
#include <cmath>

#include "number_format.h"

namespace {

QString example() { return QStringLiteral("in metres, for example 1.5"); }

}  // namespace

SensorSpacing::Parsed SensorSpacing::parse(const QString& text) {
    QString number = text.trimmed();
    // Takes off one lower-case "m" and the blanks before it: "0.75 m" becomes "0.75". "1.5 mm"
    // becomes "1.5 m", which fails the conversion below, and a lone "m" gets the same message as
    // empty input.
    if (number.endsWith(QLatin1Char('m'))) number = number.chopped(1).trimmed();
    if (number.isEmpty()) {
        return {std::nullopt, QStringLiteral("Enter the sensor spacing %1.").arg(example())};
    }
    bool ok = false;
    const double metres = number.toDouble(&ok);
    if (!ok || !std::isfinite(metres)) {
        return {std::nullopt, QStringLiteral("“%1” is not a distance: enter the sensor spacing %2.")
                                  .arg(text.trimmed(), example())};
    }
    std::optional<SensorSpacing> spacing = from_metres(metres);
    if (!spacing) {
        return {std::nullopt,
                QStringLiteral("The sensor spacing must be more than 0 m: enter it %1.")
                    .arg(example())};
    }
    return {spacing, QString()};
}

std::optional<SensorSpacing> SensorSpacing::from_metres(double metres) {
    if (!std::isfinite(metres) || !(metres > 0.0)) return std::nullopt;
    return SensorSpacing(metres);
}

QString SensorSpacing::text() const {
    char buffer[32];
    // The shortest form of a double takes at most 24 characters, so the buffer suffices. to_chars
    // writes no terminating zero; the length comes from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, _metres);
    return QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer)) +
           QStringLiteral(" m");
}

TraceStatistics SensorSpacing::gradient_statistics(const TraceStatistics& difference) const {
    // Starts from a copy so that the fields not divided below, such as the count, keep their
    // values.
    TraceStatistics result = difference;
    result.mean_nt = gradient(difference.mean_nt);
    result.standard_deviation_nt = gradient(difference.standard_deviation_nt);
    result.peak_to_peak_nt = gradient(difference.peak_to_peak_nt);
    result.trend_nt_per_hour = gradient(difference.trend_nt_per_hour);
    result.rms_nt = gradient(difference.rms_nt);
    return result;
}

QString SensorSpacing::gradient_text(double difference_nt) const {
    const double value = gradient(difference_nt);
    // Tests the quotient, not the input: a finite difference over a tiny spacing can overflow to
    // infinity, and that reads as "invalid" too.
    return std::isfinite(value) ? number_format::fixed(value, 3, true) + QStringLiteral(" nT/m")
                                : QStringLiteral("invalid");
}
