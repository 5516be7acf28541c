// Any bytes either read as a session log or are refused with a message; the events read, written
// out again in the log's own format, read back to the same events.
#include <QDateTime>
#include <QStringList>

#include "csv_text.h"
#include "fuzz_check.h"
#include "session_log_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const SessionLogRead read = parse_session_log(bytes);
    if (!read.error.isEmpty()) {
        FUZZ_CHECK(read.events.empty(), "a refused log gives no events");
        return 0;
    }
    QByteArray written = "pc_time_utc,event,sensor,detail\r\n";
    for (const SessionEvent& event : read.events) {
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(event.utc_ms, Qt::UTC);
        // Four-digit years only: others have no form of the log's own.
        if (time.date().year() < 1 || time.date().year() > 9999) return 0;
        written += QStringList{csv_text::utc_time(time), csv_text::field(event.event),
                               csv_text::field(event.sensor), csv_text::field(event.detail)}
                       .join(QLatin1Char(','))
                       .toUtf8() +
                   "\r\n";
    }
    const SessionLogRead again = parse_session_log(written);
    FUZZ_CHECK(again.error.isEmpty() && again.warning.isEmpty(), "written events read back");
    FUZZ_CHECK(again.events.size() == read.events.size(), "as many events read back");
    for (std::size_t i = 0; i < read.events.size(); ++i) {
        FUZZ_CHECK(again.events[i].utc_ms == read.events[i].utc_ms &&
                       again.events[i].event == read.events[i].event &&
                       again.events[i].sensor == read.events[i].sensor &&
                       again.events[i].detail == read.events[i].detail,
                   "the same events read back");
    }
    return 0;
}
