#pragma once

#include <QMetaType>
#include <QString>
#include <optional>

#include "sensor_id.h"

// The states of one sensor as the code handles them. Their words (to_text) are what the cards
// and the window show, log or compare with the sensor's own texts; nothing else uses them.

// The sensor's sync role as far as the application has established it.
enum class SyncRole {
    unknown,
    master,
    slave,
    setting_master,
    setting_slave,
    verifying_master,
    verifying_slave,
    slave_failed,
    recovery_failed,
    other,
};

// Whether the sensor's data lines carry the millisecond timestamp.
enum class TimestampState { unknown, available, missing, enabling };

// How a connection's byte stream looks.
enum class StreamHealth { checking, valid, silent, garbled, unrecognized };

// What the sensors report about the wired sync.
enum class SyncEvent { complete, needs_clock };

QString to_text(SyncRole role);
QString to_text(TimestampState state);
QString to_text(StreamHealth health);
QString to_text(SensorId sensor);
QString to_text(SyncEvent event);

// The word with its first letter in capitals, as messages name a role: "Master", "Other".
QString capitalised_text(SyncRole role);

// The value whose word is text; nothing for any other text.
std::optional<SyncRole> sync_role_from_text(const QString& text);
std::optional<TimestampState> timestamp_state_from_text(const QString& text);
std::optional<StreamHealth> stream_health_from_text(const QString& text);
std::optional<SensorId> sensor_id_from_text(const QString& text);
std::optional<SyncEvent> sync_event_from_text(const QString& text);

Q_DECLARE_METATYPE(SyncRole)
Q_DECLARE_METATYPE(TimestampState)
Q_DECLARE_METATYPE(StreamHealth)
Q_DECLARE_METATYPE(SensorId)
Q_DECLARE_METATYPE(SyncEvent)
