/*
 * Holds the version text as one constant shared by all includers.
 */
#pragma once

#include <QString>

inline constexpr const char APP_VERSION[] = "1.0.0";

QString app_version();
