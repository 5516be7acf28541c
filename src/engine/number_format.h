#pragma once

#include <QString>

// Number formatting with the C library's printf rules (ties go to the even
// digit of the exact binary value) plus optional "," thousands grouping.
namespace number_format {

// "{x:.Nf}" and, with group_thousands, "{x:,.Nf}".
QString fixed(double value, int decimals, bool group_thousands = false);

// "{x:.Ng}"; "{x:g}" is general(x, 6). Trailing zeros and a trailing point
// are dropped; exponent form below 1e-4 or at 10^significant and above.
QString general(double value, int significant = 6);

// "{n:,}" for integers.
QString grouped(long long value);

// "{n:02d}" and wider: zero-padded integer.
QString zero_padded(long long value, int width);

// "{h:02d}:{m:02d}:{s:02d}" of the whole seconds (the fraction cut off); hours may take more
// than two digits, and a negative or undefined span counts as zero.
QString elapsed_time(double seconds);

}  // namespace number_format
