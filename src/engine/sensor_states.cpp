/*
 * Translates the sensor's state enums into words and back, with one table per enum. to_text
 * searches its table by value and the from_text functions search the same table by word, so the
 * two directions cannot disagree. The tables are built on first use and do not change afterwards.
 * A new enumerator needs a row here and a larger array size.
 */
#include "sensor_states.h"

#include <array>

namespace {

// The words are static strings: the window asks for them with every reading, and a copy of a
// literal costs no allocation.
template <typename Enum>
struct Word {
    Enum value;
    QString text;
};

const std::array<Word<SyncRole>, 10>& sync_role_words() {
    // The size must equal the number of rows. Too small does not compile; too large leaves spare
    // rows with the enum's first value and an empty text, and value_of would then read empty text
    // as unknown.
    static const std::array<Word<SyncRole>, 10> words = {{
        {SyncRole::unknown, QStringLiteral("unknown")},
        {SyncRole::master, QStringLiteral("master")},
        {SyncRole::slave, QStringLiteral("slave")},
        {SyncRole::setting_master, QStringLiteral("setting_master")},
        {SyncRole::setting_slave, QStringLiteral("setting_slave")},
        {SyncRole::verifying_master, QStringLiteral("verifying_master")},
        {SyncRole::verifying_slave, QStringLiteral("verifying_slave")},
        {SyncRole::slave_failed, QStringLiteral("slave_failed")},
        {SyncRole::recovery_failed, QStringLiteral("recovery_failed")},
        {SyncRole::other, QStringLiteral("other")},
    }};
    return words;
}

const std::array<Word<TimestampState>, 4>& timestamp_state_words() {
    static const std::array<Word<TimestampState>, 4> words = {{
        {TimestampState::unknown, QStringLiteral("unknown")},
        {TimestampState::available, QStringLiteral("available")},
        {TimestampState::missing, QStringLiteral("missing")},
        {TimestampState::enabling, QStringLiteral("enabling")},
    }};
    return words;
}

// StreamQualityMonitor::evaluate returns these same words and SensorLink reads them back through
// this table. A word changed on one side only would reach the link's listeners as checking.
const std::array<Word<StreamHealth>, 5>& stream_health_words() {
    static const std::array<Word<StreamHealth>, 5> words = {{
        {StreamHealth::checking, QStringLiteral("checking")},
        {StreamHealth::valid, QStringLiteral("valid")},
        {StreamHealth::silent, QStringLiteral("silent")},
        {StreamHealth::garbled, QStringLiteral("garbled")},
        {StreamHealth::unrecognized, QStringLiteral("unrecognized")},
    }};
    return words;
}

// The same letters as sensor_letter and sensor_index in sensor_id.h use; they have to change
// together.
const std::array<Word<SensorId>, 2>& sensor_id_words() {
    static const std::array<Word<SensorId>, 2> words = {{
        {SensorId::a, QStringLiteral("A")},
        {SensorId::b, QStringLiteral("B")},
    }};
    return words;
}

const std::array<Word<SyncEvent>, 2>& sync_event_words() {
    static const std::array<Word<SyncEvent>, 2> words = {{
        {SyncEvent::complete, QStringLiteral("complete")},
        {SyncEvent::needs_clock, QStringLiteral("needs_clock")},
    }};
    return words;
}

// Scans the rows in order and returns the first match. N is deduced from the table, so one
// template serves tables of every length.
template <typename Enum, std::size_t N>
QString word_of(const std::array<Word<Enum>, N>& words, Enum value) {
    for (const Word<Enum>& word : words) {
        if (word.value == value) return word.text;
    }
    // Reached only by a value without a row, such as an enumerator added to the enum but not to
    // its table.
    return QString();
}

// The comparison is exact, case included: "master" is found, while "Master" or "master " gives
// nothing.
template <typename Enum, std::size_t N>
std::optional<Enum> value_of(const std::array<Word<Enum>, N>& words, const QString& text) {
    for (const Word<Enum>& word : words) {
        if (word.text == text) return word.value;
    }
    return std::nullopt;
}

}  // namespace

QString to_text(SyncRole role) { return word_of(sync_role_words(), role); }
QString to_text(TimestampState state) { return word_of(timestamp_state_words(), state); }
QString to_text(StreamHealth health) { return word_of(stream_health_words(), health); }
QString to_text(SensorId sensor) { return word_of(sensor_id_words(), sensor); }
QString to_text(SyncEvent event) { return word_of(sync_event_words(), event); }

// Only the first letter changes, so setting_master becomes "Setting_master" with its underscore.
// The result is for display: sync_role_from_text does not read it back. An empty word stays empty.
QString capitalised_text(SyncRole role) {
    const QString word = to_text(role);
    return word.left(1).toUpper() + word.mid(1);
}

// Unrecognised text gives nothing, not SyncRole::other, which is returned only for the literal
// word "other". The caller chooses the fallback.
std::optional<SyncRole> sync_role_from_text(const QString& text) {
    return value_of(sync_role_words(), text);
}

std::optional<TimestampState> timestamp_state_from_text(const QString& text) {
    return value_of(timestamp_state_words(), text);
}

std::optional<StreamHealth> stream_health_from_text(const QString& text) {
    return value_of(stream_health_words(), text);
}

std::optional<SensorId> sensor_id_from_text(const QString& text) {
    return value_of(sensor_id_words(), text);
}

std::optional<SyncEvent> sync_event_from_text(const QString& text) {
    return value_of(sync_event_words(), text);
}
