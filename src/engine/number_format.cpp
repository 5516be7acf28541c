#include "number_format.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// Inserts "," every three digits of the integer part of a printf result.
QString group_integer_part(const std::string& text) {
    std::size_t start = 0;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) start = 1;
    std::size_t end = start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    std::string digits = text.substr(start, end - start);
    std::string grouped;
    grouped.reserve(digits.size() + digits.size() / 3);
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        grouped.push_back(digits[i]);
        const std::size_t left = n - i - 1;
        if (left > 0 && left % 3 == 0) grouped.push_back(',');
    }
    return QString::fromStdString(text.substr(0, start) + grouped + text.substr(end));
}

}  // namespace

namespace number_format {

QString fixed(double value, int decimals, bool group_thousands) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    if (!group_thousands) return QString::fromLatin1(buffer);
    return group_integer_part(buffer);
}

QString general(double value, int significant) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*g", significant, value);
    return QString::fromLatin1(buffer);
}

QString grouped(long long value) { return group_integer_part(std::to_string(value)); }

QString zero_padded(long long value, int width) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%0*lld", width, value);
    return QString::fromLatin1(buffer);
}

QString elapsed_time(double seconds) {
    constexpr double MAX_SECONDS = 1e15;
    const long long total =
        seconds > 0.0 ? static_cast<long long>(std::min(seconds, MAX_SECONDS)) : 0;
    return QStringLiteral("%1:%2:%3")
        .arg(zero_padded(total / 3600, 2), zero_padded((total % 3600) / 60, 2),
             zero_padded(total % 60, 2));
}

}  // namespace number_format
