#include "sensor_states.h"

#include <array>
#include <utility>

namespace {

template <typename Enum, std::size_t N>
using Words = std::array<std::pair<Enum, const char*>, N>;

constexpr Words<SyncRole, 10> SYNC_ROLE_WORDS = {{
    {SyncRole::unknown, "unknown"},
    {SyncRole::master, "master"},
    {SyncRole::slave, "slave"},
    {SyncRole::setting_master, "setting_master"},
    {SyncRole::setting_slave, "setting_slave"},
    {SyncRole::verifying_master, "verifying_master"},
    {SyncRole::verifying_slave, "verifying_slave"},
    {SyncRole::slave_failed, "slave_failed"},
    {SyncRole::recovery_failed, "recovery_failed"},
    {SyncRole::other, "other"},
}};

constexpr Words<TimestampState, 4> TIMESTAMP_STATE_WORDS = {{
    {TimestampState::unknown, "unknown"},
    {TimestampState::available, "available"},
    {TimestampState::missing, "missing"},
    {TimestampState::enabling, "enabling"},
}};

constexpr Words<StreamHealth, 5> STREAM_HEALTH_WORDS = {{
    {StreamHealth::checking, "checking"},
    {StreamHealth::valid, "valid"},
    {StreamHealth::silent, "silent"},
    {StreamHealth::garbled, "garbled"},
    {StreamHealth::unrecognized, "unrecognized"},
}};

constexpr Words<SensorId, 2> SENSOR_ID_WORDS = {{
    {SensorId::A, "A"},
    {SensorId::B, "B"},
}};

constexpr Words<SyncEvent, 2> SYNC_EVENT_WORDS = {{
    {SyncEvent::complete, "complete"},
    {SyncEvent::needs_clock, "needs_clock"},
}};

template <typename Enum, std::size_t N>
QString word_of(const Words<Enum, N>& words, Enum value) {
    for (const auto& [candidate, word] : words) {
        if (candidate == value) return QLatin1String(word);
    }
    return QString();
}

template <typename Enum, std::size_t N>
std::optional<Enum> value_of(const Words<Enum, N>& words, const QString& text) {
    for (const auto& [value, word] : words) {
        if (text == QLatin1String(word)) return value;
    }
    return std::nullopt;
}

}  // namespace

QString to_text(SyncRole role) { return word_of(SYNC_ROLE_WORDS, role); }
QString to_text(TimestampState state) { return word_of(TIMESTAMP_STATE_WORDS, state); }
QString to_text(StreamHealth health) { return word_of(STREAM_HEALTH_WORDS, health); }
QString to_text(SensorId sensor) { return word_of(SENSOR_ID_WORDS, sensor); }
QString to_text(SyncEvent event) { return word_of(SYNC_EVENT_WORDS, event); }

QString capitalised_text(SyncRole role) {
    const QString word = to_text(role);
    return word.left(1).toUpper() + word.mid(1);
}

std::optional<SyncRole> sync_role_from_text(const QString& text) {
    return value_of(SYNC_ROLE_WORDS, text);
}

std::optional<TimestampState> timestamp_state_from_text(const QString& text) {
    return value_of(TIMESTAMP_STATE_WORDS, text);
}

std::optional<StreamHealth> stream_health_from_text(const QString& text) {
    return value_of(STREAM_HEALTH_WORDS, text);
}

std::optional<SensorId> sensor_id_from_text(const QString& text) {
    return value_of(SENSOR_ID_WORDS, text);
}

std::optional<SyncEvent> sync_event_from_text(const QString& text) {
    return value_of(SYNC_EVENT_WORDS, text);
}
