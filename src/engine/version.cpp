#include "version.h"

QString app_version() { return QString::fromLatin1(APP_VERSION); }
