/*
 * Formats CSV text: field quotes only text that needs it, and utc_time converts to UTC before
 * appending the zero offset.
 */
#include "csv_text.h"

#include <QDate>
#include <QTime>

namespace csv_text {

QString field(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'))) {
        return text;
    }
    QString quoted = text;
    // Inner quotes are doubled before the outer pair is added, so they stay distinguishable.
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString utc_time(const QDateTime& time) {
    const QDateTime utc = time.timeSpec() == Qt::UTC ? time : time.toUTC();
    return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("+00:00");
}

}  // namespace csv_text
