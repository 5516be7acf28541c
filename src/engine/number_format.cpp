#include "number_format.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

// Room for the integer part of the largest double, a point and the decimals any caller asks for.
constexpr std::size_t MAX_TEXT = 512;

// Copies a number's text, inserting "," every three digits of its integer part. Readouts call this
// for every reading: it works in place on the stack, without allocating.
QString group_integer_part(const char* first, const char* last) {
    char grouped[MAX_TEXT + MAX_TEXT / 3];
    char* out = grouped;
    if (first != last && (*first == '-' || *first == '+')) *out++ = *first++;
    const char* digits_end = first;
    while (digits_end != last && *digits_end >= '0' && *digits_end <= '9') ++digits_end;
    for (const char* digit = first; digit != digits_end; ++digit) {
        *out++ = *digit;
        const auto left = digits_end - digit - 1;
        if (left > 0 && left % 3 == 0) *out++ = ',';
    }
    out = std::copy(digits_end, last, out);
    return QString::fromLatin1(grouped, static_cast<int>(out - grouped));
}

}  // namespace

namespace number_format {

QString fixed(double value, int decimals, bool group_thousands) {
    char buffer[MAX_TEXT];
    // std::to_chars rounds exactly as printf's "%.*f" does.
    const std::to_chars_result written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    const char* last = written.ptr;
    if (written.ec != std::errc()) {
        const int length = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
        last = buffer + std::clamp(length, 0, static_cast<int>(sizeof buffer) - 1);
    }
    if (!group_thousands) return QString::fromLatin1(buffer, static_cast<int>(last - buffer));
    return group_integer_part(buffer, last);
}

QString general(double value, int significant) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*g", significant, value);
    return QString::fromLatin1(buffer);
}

QString grouped(long long value) {
    char buffer[24];
    return group_integer_part(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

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
