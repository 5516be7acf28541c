/*
 * Checks that the pair of simulated sensors starts and stops as a whole. The first test compares
 * the listed ports with the two devices; the second makes a start fail by lowering the process's
 * descriptor limit, then restores it and starts the same object again.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QtTest>

#include "demo_sensors.h"

namespace {

// The lowest descriptor numbers that are free now, in ascending order.
QList<int> free_descriptors(int count) {
    QList<int> free;
    for (int fd = 0; free.size() < count; ++fd) {
        // F_GETFD fails for a number that is not open, so this probes without opening anything.
        if (::fcntl(fd, F_GETFD) == -1) free << fd;
    }
    return free;
}

}  // namespace

class DemoSensorsTest : public QObject {
    Q_OBJECT
private slots:
    void startsBothWiredSensorsWithTheirPorts();
    void failedStartLeavesNothingRunning();
};

void DemoSensorsTest::startsBothWiredSensorsWithTheirPorts() {
    DemoSensors demo;
    QVERIFY(demo.ports().isEmpty());
    QVERIFY2(demo.start(), qPrintable(demo.error_string()));
    const DemoSensors::PortList ports = demo.ports();
    QCOMPARE(ports.size(), 2);
    QCOMPARE(ports.at(0).first, demo.sync_out().device_path());
    QCOMPARE(ports.at(0).second, QStringLiteral("Simulated NORV sensor A"));
    QCOMPARE(ports.at(1).first, demo.sync_in().device_path());
    QCOMPARE(ports.at(1).second, QStringLiteral("Simulated NORV sensor B"));
    QVERIFY(ports.at(0).first != ports.at(1).first);
    QCOMPARE(demo.sync_out().data_rate_ms(), DemoSensors::DEFAULT_DATA_RATE_MS);
    QCOMPARE(demo.sync_in().data_rate_ms(), DemoSensors::DEFAULT_DATA_RATE_MS);
    demo.stop();
    QVERIFY(!demo.is_running());
    QVERIFY(demo.ports().isEmpty());
}

void DemoSensorsTest::failedStartLeavesNothingRunning() {
    // Room for A's pseudo-terminal (and its short-lived second handle), none for B's.
    const QList<int> free = free_descriptors(2);
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // The limit is one above the highest number allowed: with 5 and 7 free it becomes 8, so
    // exactly those two can still be opened.
    tight.rlim_cur = static_cast<rlim_t>(free.at(1) + 1);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);

    DemoSensors demo;
    // The result is kept and checked later, since a failing QVERIFY returns at once and would
    // leave the limit lowered.
    const bool started = demo.start();
    ::setrlimit(RLIMIT_NOFILE, &saved);

    QVERIFY(!started);
    QVERIFY(!demo.error_string().isEmpty());
    QVERIFY(!demo.sync_out().is_running());
    QVERIFY(!demo.sync_in().is_running());
    QVERIFY(demo.ports().isEmpty());
    // Once descriptors are available again, the same pair starts.
    QVERIFY2(demo.start(), qPrintable(demo.error_string()));
    // A successful start must also clear the message of the failed one.
    QVERIFY(demo.error_string().isEmpty());
}

QTEST_GUILESS_MAIN(DemoSensorsTest)
#include "test_demo_sensors.moc"
