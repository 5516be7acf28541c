#pragma once

#include <QString>

// The project version, given once in the top-level CMakeLists.txt.
inline constexpr const char APP_VERSION[] = VANTREL_VERSION;

QString app_version();
// The FFTW library the program runs with, as it names itself ("fftw-3.3.10-sse2-avx").
QString fftw_library_version();
