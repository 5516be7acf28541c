/*
 * Turns a sync role or a timestamp state into what a card shows for it: texts, object names for
 * the style rules and, for the timestamp, two button flags. Both functions are plain lookups that
 * keep no state. SensorPanel calls them when its controller signals a change and copies the result
 * onto its widgets. The switches have no default: the unknown state breaks out to the return after
 * the switch, which also serves a value outside the enumerators.
 */
#include "sensor_looks.h"

// Only master and slave have object names of their own. The other roles share the unknown pair, so
// they differ in their texts but not in their style.
RoleLook role_look(SyncRole role) {
    const QString unknown_label = QStringLiteral("roleUnknown");
    const QString unknown_badge = QStringLiteral("roleBadgeUnknown");
    switch (role) {
        case SyncRole::master:
            return {QStringLiteral("Sync role: MASTER (SCB Sync Out)"),
                    QStringLiteral("roleMaster"), QStringLiteral("MASTER / OUT"),
                    QStringLiteral("roleBadgeMaster")};
        case SyncRole::slave:
            return {QStringLiteral("Sync role: SLAVE (SCB Sync In)"), QStringLiteral("roleSlave"),
                    QStringLiteral("SLAVE / IN"), QStringLiteral("roleBadgeSlave")};
        case SyncRole::setting_master:
            return {QStringLiteral("Sync role: setting Master…"), unknown_label,
                    QStringLiteral("SETTING…"), unknown_badge};
        // The label is the same as while setting; only the badge tells the two steps apart.
        case SyncRole::verifying_master:
            return {QStringLiteral("Sync role: setting Master…"), unknown_label,
                    QStringLiteral("VERIFYING…"), unknown_badge};
        case SyncRole::setting_slave:
            return {QStringLiteral("Sync role: setting Slave…"), unknown_label,
                    QStringLiteral("SETTING…"), unknown_badge};
        case SyncRole::verifying_slave:
            return {QStringLiteral("Sync role: setting Slave…"), unknown_label,
                    QStringLiteral("VERIFYING…"), unknown_badge};
        case SyncRole::slave_failed:
            return {QStringLiteral("Sync role: SLAVE FAILED"), unknown_label,
                    QStringLiteral("SLAVE FAILED"), unknown_badge};
        case SyncRole::recovery_failed:
            return {QStringLiteral("Sync role: MASTER RECOVERY FAILED"), unknown_label,
                    QStringLiteral("RECOVERY FAILED"), unknown_badge};
        case SyncRole::other:
            return {QStringLiteral("Sync role: External PPS / GPS"), unknown_label,
                    QStringLiteral("OTHER"), unknown_badge};
        case SyncRole::unknown:
            break;
    }
    return {QStringLiteral("Sync role: unknown"), unknown_label, QStringLiteral("MODE: ?"),
            unknown_badge};
}

TimestampLook timestamp_look(TimestampState state) {
    switch (state) {
        case TimestampState::available:
            return {QStringLiteral("MS timestamp available"), QStringLiteral("timestampAvailable"),
                    false, false};
        // The one state that shows the button and lets it be pressed.
        case TimestampState::missing:
            return {QStringLiteral("MS timestamp unavailable — plotting disabled"),
                    QStringLiteral("timestampMissing"), true, true};
        // The button stays in view but disabled, so it cannot be clicked again while the request
        // is under way.
        case TimestampState::enabling:
            return {QStringLiteral("Enabling MS timestamp…"), QStringLiteral("timestampMissing"),
                    true, false};
        case TimestampState::unknown:
            break;
    }
    return {QStringLiteral("MS timestamp: not checked"), QStringLiteral("timestampUnknown"), false,
            false};
}
