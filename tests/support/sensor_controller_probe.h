#pragma once

#include "sensor_controller.h"

namespace test_support {

// Test seam of SensorController, for tests of the window: sets a role as it stands, with
// nothing pending. Only for the roles that a controller without a worker cannot reach through
// its inputs (those that follow a command it must send).
class SensorControllerProbe {
public:
    static void set_sync_role(SensorController& controller, SyncRole role) {
        controller._set_sync_role(role);
    }
};

}  // namespace test_support
