#pragma once

#include <QString>

// The project version, given once in the top-level CMakeLists.txt.
inline constexpr const char APP_VERSION[] = VANTREL_VERSION;

QString app_version();
