#pragma once

#include "sensor_controller.h"

namespace test_support {

// Test seam of SensorController, for tests of the window that need a card in a state without
// the sensor exchange that leads there (a role that follows a sent command, which a card
// without a worker cannot send; a check that would wait for a timer). Each call does what the
// controller's own logic does at that point, signals included.
class SensorControllerProbe {
public:
    // The role as it stands, with nothing pending.
    static void set_sync_role(SensorController& controller, SyncRole role) {
        controller._set_sync_role(role);
    }
    // As when the sensor reports that it lost its input clock.
    static void note_sync_clock_lost(SensorController& controller) {
        controller._note_sync_clock_lost();
    }
    // The data-flow check, at once.
    static void check_data_flow(SensorController& controller) { controller._check_data_flow(); }
};

}  // namespace test_support
