/*
 * Hands out the program's and FFTW's version strings as QStrings.
 */
#include "version.h"

#include <fftw3.h>

QString app_version() { return QString::fromLatin1(APP_VERSION); }

QString fftw_library_version() { return QString::fromLatin1(fftw_version); }
