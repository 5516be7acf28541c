#pragma once

#include <QByteArray>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

// A broken invariant must stop the fuzzer on the input that broke it, in every build type.
#define FUZZ_CHECK(condition, what)                                                           \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", what, __FILE__, __LINE__); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Plain, slow restatements of the line rules, kept independent of the code under test so the
// targets can compare against them.
namespace fuzz_oracle {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline bool is_text_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == 0x09 || (b >= 0x20 && b <= 0x7E);
}

inline bool is_text(const QByteArray& bytes) {
    for (char c : bytes) {
        if (!is_text_byte(c)) return false;
    }
    return true;
}

// Where the first "!" that is followed by an optional sign and a digit starts its number.
struct ScalarField {
    int number_begin = 0;  // first byte after "!"
    int number_end = 0;    // one past the last byte of the number
};

inline std::optional<ScalarField> find_scalar(const QByteArray& line) {
    const int n = line.size();
    for (int i = 0; i < n; ++i) {
        if (line[i] != '!') continue;
        int j = i + 1;
        if (j < n && (line[j] == '+' || line[j] == '-')) ++j;
        if (j >= n || !is_digit(line[j])) continue;
        while (j < n && is_digit(line[j])) ++j;
        if (j < n && line[j] == '.') {
            ++j;
            while (j < n && is_digit(line[j])) ++j;
        }
        return ScalarField{i + 1, j};
    }
    return std::nullopt;
}

// The nearest double of the scalar field's number text: an infinity when it is beyond range.
inline double scalar_value(const QByteArray& line, const ScalarField& scalar) {
    const std::string number =
        line.mid(scalar.number_begin, scalar.number_end - scalar.number_begin).toStdString();
    return std::strtod(number.c_str(), nullptr);
}

// A data line holds a scalar field whose number is within the range of a double.
inline bool is_data_line(const QByteArray& line) {
    const std::optional<ScalarField> scalar = find_scalar(line);
    return scalar && std::isfinite(scalar_value(line, *scalar));
}

// The digit run after the first `tag` that is directly followed by a digit.
inline std::optional<QByteArray> find_digits_after(const QByteArray& line, char tag) {
    const int n = line.size();
    for (int i = 0; i + 1 < n; ++i) {
        if (line[i] != tag || !is_digit(line[i + 1])) continue;
        int j = i + 1;
        while (j < n && is_digit(line[j])) ++j;
        return line.mid(i + 1, j - i - 1);
    }
    return std::nullopt;
}

// The value of a decimal digit run, or nothing when it does not fit in 64 bits.
inline std::optional<std::uint64_t> to_uint64(const QByteArray& digits) {
    std::uint64_t value = 0;
    for (char c : digits) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

inline QByteArray strip_line_ends(const QByteArray& line) {
    int begin = 0;
    int end = line.size();
    while (begin < end && (line[begin] == '\r' || line[begin] == '\n')) ++begin;
    while (end > begin && (line[end - 1] == '\r' || line[end - 1] == '\n')) --end;
    return line.mid(begin, end - begin);
}

inline QByteArray bytes_of(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size));
}

}  // namespace fuzz_oracle
