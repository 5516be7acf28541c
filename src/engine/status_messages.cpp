/*
 * Recognises the known messages in a sensor's status lines and renders raw bytes as printable
 * text. The line functions each search one line for a pattern or phrase anywhere in it, ignoring
 * letter case, and return nothing or false when it is absent. They keep no state between lines, so
 * they can be called in any order. Reading a data rate takes two steps, first the text from the
 * line and then its number.
 */
#include "status_messages.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace status_messages {

namespace {

const QRegularExpression& isr_error_pattern() {
    // The static pattern is built on the first call and reused. The lookahead refuses a longer
    // code or word, so "ISR.Er 1" matches and "ISR.Er 12" does not.
    static const QRegularExpression pattern(QStringLiteral("ISR\\.Er[ \\t]*1(?![A-Za-z0-9_])"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression& mode_pattern() {
    static const QRegularExpression pattern(QStringLiteral("MS Mode:[ \\t]*([0-3])"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression& data_rate_pattern() {
    static const QRegularExpression pattern(QStringLiteral("#Data rate:[ \\t]*([0-9.]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression& serial_number_pattern() {
    static const QRegularExpression pattern(QStringLiteral("#Serial Number:[ \\t]*([^ \\t]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

}  // namespace

bool has_isr_error(const QString& line) { return isr_error_pattern().match(line).hasMatch(); }

std::optional<int> mode_report(const QString& line) {
    const QRegularExpressionMatch match = mode_pattern().match(line);
    if (!match.hasMatch()) return std::nullopt;
    // The conversion can't fail, since the pattern captures exactly one digit from 0 to 3.
    return match.capturedRef(1).toInt();
}

SyncRole role_for_mode(int mode) {
    if (mode == 1) return SyncRole::master;
    if (mode == 0) return SyncRole::slave;
    return SyncRole::other;
}

// Returns the digits and points as they stand, which need not form a number: "1.2.3" is returned
// whole here and refused by data_rate_value().
std::optional<QString> data_rate_run(const QString& line) {
    const QRegularExpressionMatch match = data_rate_pattern().match(line);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1);
}

std::optional<double> data_rate_value(const QString& run) {
    // Digits with at most one point and at least one digit; "4." and ".5" are numbers.
    if (run.count(QLatin1Char('.')) > 1) return std::nullopt;
    if (!std::any_of(run.begin(), run.end(), [](QChar c) { return c.isDigit(); })) {
        return std::nullopt;
    }
    bool ok = false;
    const double value = run.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<QString> serial_number(const QString& line) {
    const QRegularExpressionMatch match = serial_number_pattern().match(line);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1);
}

std::optional<SyncEvent> sync_event(const QString& line) {
    // The phrases below must stay in lower case to match. A line holding both counts as complete,
    // because that one is tested first.
    const QString lower = line.toLower();
    if (lower.contains(QLatin1String("sensors sync complete"))) return SyncEvent::complete;
    if (lower.contains(QLatin1String("needs input clock"))) return SyncEvent::needs_clock;
    return std::nullopt;
}

}  // namespace status_messages

// Writes the bytes in the form of a Python bytes literal. Double quotes are used only when the
// bytes hold a single quote and no double quote, so it's becomes b"it's". When both occur, single
// quotes enclose the text and those inside get a backslash.
QString bytes_literal(const QByteArray& bytes) {
    const bool use_double = bytes.contains('\'') && !bytes.contains('"');
    const char quote = use_double ? '"' : '\'';
    QString text = QStringLiteral("b");
    text += QLatin1Char(quote);
    for (const char raw : bytes) {
        // A plain char may be signed, which would make bytes from 128 up negative. As unsigned,
        // the byte 255 is written \xff, and the padding to two digits writes 7 as \x07.
        const auto byte = static_cast<unsigned char>(raw);
        if (raw == quote || raw == '\\') {
            text += QLatin1Char('\\');
            text += QLatin1Char(raw);
        } else if (raw == '\t') {
            text += QLatin1String("\\t");
        } else if (raw == '\r') {
            text += QLatin1String("\\r");
        } else if (raw == '\n') {
            text += QLatin1String("\\n");
        } else if (byte < 32 || byte > 126) {
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        } else {
            text += QLatin1Char(raw);
        }
    }
    text += QLatin1Char(quote);
    return text;
}
