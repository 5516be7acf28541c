#pragma once

#include <QString>

#include "sensor_states.h"

// How a card shows a sync role: the role label's text and object name, the badge's text and
// object name (the object names select style rules).
struct RoleLook {
    QString label;
    QString label_name;
    QString badge;
    QString badge_name;
};

RoleLook role_look(SyncRole role);

// How a card shows a timestamp state: the label's text and object name, and the ENABLE MS
// TIMESTAMP button's visibility and enabled state.
struct TimestampLook {
    QString label;
    QString label_name;
    bool button_visible = false;
    bool button_enabled = false;
};

TimestampLook timestamp_look(TimestampState state);
