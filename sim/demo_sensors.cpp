/*
 * Runs two simulated sensors as one unit. The constructor builds each from its own configuration
 * and wires the sync cable before either can start. start() brings up A, then B, and stop() takes
 * them down in reverse, so ports() lists either both devices or none.
 */
#include "demo_sensors.h"

DemoSensors::DemoSensors(int data_rate_ms)
    : _sync_out(std::make_unique<SimulatedSensor>(sync_out_config(data_rate_ms))),
      _sync_in(std::make_unique<SimulatedSensor>(sync_in_config(data_rate_ms))) {
    SimulatedSensor::wire_sync_cable(*_sync_out, *_sync_in);
}

DemoSensors::~DemoSensors() { stop(); }

SimulatedSensorConfig DemoSensors::sync_out_config(int data_rate_ms) {
    SimulatedSensorConfig config;
    config.serial_number = QStringLiteral("NORV-A-1001");
    config.data_rate_ms = data_rate_ms;
    config.seed = 1;
    return config;
}

SimulatedSensorConfig DemoSensors::sync_in_config(int data_rate_ms) {
    SimulatedSensorConfig config;
    config.serial_number = QStringLiteral("NORV-B-1002");
    config.data_rate_ms = data_rate_ms;
    config.start_clock_ms = 73561;
    // At 20 ppm B's clock gains 1 ms on the host's every 50 s.
    config.clock_drift_ppm = SYNC_IN_CLOCK_DRIFT_PPM;
    config.gradient_offset_nt = GRADIENT_NT;
    // Differs from A's seed, since equal seeds would give equal noise that cancels in A − B.
    config.seed = 2;
    return config;
}

bool DemoSensors::start() {
    if (!_sync_out->start()) {
        _error = _sync_out->error_string();
        return false;
    }
    if (!_sync_in->start()) {
        _error = _sync_in->error_string();
        _sync_out->stop();
        return false;
    }
    _error.clear();
    return true;
}

void DemoSensors::stop() {
    _sync_in->stop();
    _sync_out->stop();
}

bool DemoSensors::is_running() const { return _sync_out->is_running() && _sync_in->is_running(); }

DemoSensors::PortList DemoSensors::ports() const {
    if (!is_running()) return {};
    return {{_sync_out->device_path(), QStringLiteral("Simulated NORV sensor A")},
            {_sync_in->device_path(), QStringLiteral("Simulated NORV sensor B")}};
}
