/*
 * Reads a session log back in two stages. split_records() turns the raw bytes into unquoted fields
 * with their line numbers, then parse_session_log() checks the header, the field count and the
 * time of each record and builds the events. A bad complete record refuses the whole log with no
 * events, while an unfinished last record only causes a warning. read_session_log() adds the file
 * access and a size limit in front of the same parser.
 */
#include "session_log_reader.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>

namespace {

constexpr char HEADER[] = "pc_time_utc,event,sensor,detail";
constexpr int FIELD_COUNT = 4;
// A session log holds a few lines per event of a recording; anything far larger is another file.
constexpr qint64 MAX_LOG_BYTES = 64 * 1024 * 1024;

struct Record {
    QStringList fields;
    // The line the record starts on.
    int line = 0;
};

// Splits the bytes into records of fields, undoing the quoting. Returns false when a quoted field
// is left open at the end (a cut last record); the records before it are complete.
bool split_records(const QByteArray& bytes, std::vector<Record>& records, int& open_line) {
    int line = 1;
    Record record{{}, line};
    QByteArray field;
    bool in_quotes = false;
    bool record_has_content = false;
    // Decoding waits until the field is whole, because a UTF-8 character may span several bytes.
    // The separators and quotes are ASCII and can't occur inside such a character, so splitting by
    // byte is sound.
    const auto end_field = [&] {
        record.fields << QString::fromUtf8(field);
        field.clear();
    };
    for (int i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (in_quotes) {
            // A doubled quote stands for one quote, and the extra step skips its second half.
            // Without that step the second quote would end the field early.
            if (c == '"' && i + 1 < bytes.size() && bytes[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                in_quotes = false;
            } else {
                if (c == '\n') ++line;
                field += c;
            }
            continue;
        }
        if (c == '"') {
            in_quotes = true;
            record_has_content = true;
        } else if (c == ',') {
            end_field();
            // Marks the record as begun even while the current field is empty, so input that stops
            // right after a comma still counts as cut short.
            record_has_content = true;
        } else if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            // Only the CR of a CR LF pair is dropped, and the LF that follows ends the record.
            // Inside quotes this branch isn't reached, so line ends in a detail keep their CR.
            continue;
        } else if (c == '\n') {
            // The last field has no comma after it, so the line end closes it. An empty line
            // therefore yields one empty field, which the field count check later refuses.
            end_field();
            records.push_back(record);
            ++line;
            record = Record{{}, line};
            record_has_content = false;
        } else {
            field += c;
            record_has_content = true;
        }
    }
    if (in_quotes) {
        open_line = record.line;
        return false;
    }
    if (record_has_content || !field.isEmpty()) {
        // Every record SessionLog writes ends with a line end: one without it was cut short.
        open_line = record.line;
        return false;
    }
    return true;
}

}  // namespace

SessionLogRead parse_session_log(const QByteArray& bytes) {
    SessionLogRead read;
    std::vector<Record> records;
    int open_line = 0;
    const bool complete = split_records(bytes, records, open_line);
    // No record at all means that no line end was found outside quotes, so even a correct header
    // without its line end is refused here.
    if (records.empty()) {
        read.error = bytes.isEmpty() ? QStringLiteral("The session log is empty.")
                                     : QStringLiteral(
                                           "The session log's first line should be "
                                           "the header \"%1\".")
                                           .arg(QLatin1String(HEADER));
        return read;
    }
    QString header = records.front().fields.join(QLatin1Char(','));
    // A UTF-8 byte order mark decodes to this one character at the start of the first field and
    // would make the comparison fail.
    if (header.startsWith(QChar(0xFEFF))) header.remove(0, 1);
    if (header != QLatin1String(HEADER)) {
        read.error = QStringLiteral(
                         "This is not a session log: its first line should be the "
                         "header \"%1\".")
                         .arg(QLatin1String(HEADER));
        return read;
    }
    for (std::size_t r = 1; r < records.size(); ++r) {
        const Record& record = records[r];
        if (record.fields.size() != FIELD_COUNT) {
            read.error = QStringLiteral(
                             "Line %1 of the session log has %2 field(s); an event has "
                             "exactly %3.")
                             .arg(record.line)
                             .arg(record.fields.size())
                             .arg(FIELD_COUNT);
            // Events from earlier records are discarded, so a caller doesn't get a partial list
            // together with an error.
            read.events.clear();
            return read;
        }
        const QDateTime time = QDateTime::fromString(record.fields[0], Qt::ISODateWithMs);
        // A time without its offset would be read as this computer's local time.
        if (!time.isValid() || time.timeSpec() == Qt::LocalTime) {
            read.error = QStringLiteral(
                             "Line %1 of the session log: the time \"%2\" is not a "
                             "UTC time of the form 2025-01-31T09:05:07.042+00:00.")
                             .arg(record.line)
                             .arg(record.fields[0].left(40));
            read.events.clear();
            return read;
        }
        // The milliseconds count from the UTC epoch, so a time written with another offset is
        // converted to the same instant.
        read.events.push_back(SessionEvent{time.toMSecsSinceEpoch(), record.fields[1],
                                           record.fields[2], record.fields[3]});
    }
    // Reached only when every complete record was accepted. The cut record was not added to the
    // list, so the events before it stand.
    if (!complete) {
        read.warning = QStringLiteral(
                           "The session log's last event (line %1) is cut short and "
                           "was left out.")
                           .arg(open_line);
    }
    return read;
}

SessionLogRead read_session_log(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        SessionLogRead read;
        read.error = QStringLiteral("Could not open %1: %2").arg(path, file.errorString());
        return read;
    }
    // The size is checked before readAll(), which would load the whole file into memory.
    if (file.size() > MAX_LOG_BYTES) {
        SessionLogRead read;
        read.error = QStringLiteral("%1 is far larger than any session log.").arg(path);
        return read;
    }
    return parse_session_log(file.readAll());
}
