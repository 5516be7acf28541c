#pragma once

#include <QByteArray>

// Where a sensor's controller sends its command bytes: the serial worker of its connection.
class SensorCommandSink {
public:
    virtual ~SensorCommandSink() = default;
    // Queues the bytes for writing; false when there is no worker or it refuses them.
    virtual bool send(const QByteArray& command) = 0;
};
