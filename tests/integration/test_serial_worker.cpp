/*
 * Runs a SerialConnection worker thread against a pseudo-terminal and checks which signals it
 * emits, in what order and with what contents. Most tests create a port, call start_worker(), wait
 * on the SignalLog and then compare the recorded events. The port is either a RawPty, where the
 * test controls single bytes, or the simulated sensor from the fixture. Signals raised in the
 * worker's thread are queued to the thread of the test, so the log grows only while that thread
 * processes events. A test must therefore wait through the log before it looks at it.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QtTest>
#include <cstdlib>
#include <memory>
#include <vector>

#include "monotonic_clock.h"
#include "sensor_fixture.h"
#include "serial_connection.h"

namespace {

// Upper limit for one wait. The waits return as soon as their condition holds, so a generous value
// costs time only when a test fails.
constexpr int SIGNAL_TIMEOUT_MS = 5000;

// A bare pseudo-terminal: the worker opens its device, the test plays the sensor
// through the master side, byte for byte, and may leave it unread.
class RawPty {
public:
    // Any failed step returns early and leaves _path empty, which is what ok() reports. A test
    // must check ok() before it uses the path.
    RawPty() {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process,
        // and O_NONBLOCK keeps master calls from hanging the test thread.
        _master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        char name[128] = {};
        // The order matters: the slave can be opened only after grantpt and unlockpt have
        // succeeded on the master.
        if (_master < 0 || grantpt(_master) != 0 || unlockpt(_master) != 0 ||
            ptsname_r(_master, name, sizeof name) != 0) {
            return;
        }
        // Raw mode, so that nothing is echoed or translated.
        const int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios attributes{};
        if (slave < 0 || tcgetattr(slave, &attributes) != 0) {
            return;
        }
        // Without this, the line discipline would echo input back to the master, hold bytes until
        // a line ends and translate carriage returns, so byte counts would not match what was
        // sent.
        cfmakeraw(&attributes);
        // The settings belong to the terminal and not to this descriptor, so they stay in force
        // after the close below while the master is open.
        tcsetattr(slave, TCSANOW, &attributes);
        ::close(slave);
        // Assigned last, so a path that is not empty means that the setup got this far.
        _path = QString::fromLocal8Bit(name);
    }
    ~RawPty() { close_master(); }
    // The destructor closes the descriptor, so a copy would close the same number twice.
    RawPty(const RawPty&) = delete;
    RawPty& operator=(const RawPty&) = delete;

    bool ok() const { return !_path.isEmpty(); }
    QString path() const { return _path; }

    // One write(2) call, so that the bytes reach the reader together.
    bool write(const QByteArray& bytes) {
        // A short write counts as failure, as does the -1 of an error.
        return ::write(_master, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    // Bytes the worker has written that the test has not read.
    int unread_bytes() const {
        // An error gives -1 rather than 0, so a check for more than zero bytes fails in both
        // cases.
        int count = 0;
        return ::ioctl(_master, FIONREAD, &count) == 0 ? count : -1;
    }
    // May be called more than once: the -1 left behind makes a later call, such as the
    // destructor's, do nothing.
    void close_master() {
        if (_master >= 0) {
            ::close(_master);
            _master = -1;
        }
    }

private:
    int _master = -1;
    QString _path;
};

// Every signal of one worker, in the order in which it reached the GUI thread.
class SignalLog : public QObject {
public:
    // The arguments keep the order of the signal's parameters, and the tests pick them by
    // position, such as args[1] for the error text of command_write_failed.
    struct Event {
        QString name;
        QVariantList args;
    };

    // Passing this as the context object makes the lambdas run in the log's own thread, so the
    // containers need no lock. It also drops the connections when the log is destroyed.
    explicit SignalLog(SerialConnection& worker) {
        connect(&worker, &SerialConnection::opened, this,
                [this](const QString& port) { add("opened", {port}); });
        connect(&worker, &SerialConnection::activity, this,
                [this](qint64 bytes, qint64 lines, qint64 frames) {
                    add("activity", {bytes, lines, frames});
                });
        connect(&worker, &SerialConnection::stream_health, this,
                [this](const QString& health) { add("stream_health", {health}); });
        connect(&worker, &SerialConnection::measurement_received, this,
                [this](const NORVMeasurement& measurement) {
                    // The event holds just the field value, so the whole measurement is kept here
                    // for checks on time stamps and validity. Entry n belongs to the nth
                    // measurement_received event.
                    measurements.push_back(measurement);
                    add("measurement_received", {measurement.value_nt});
                });
        connect(&worker, &SerialConnection::status_line_received, this,
                [this](const QString& text) { add("status_line_received", {text}); });
        connect(&worker, &SerialConnection::command_written, this,
                [this](const QByteArray& command) { add("command_written", {command}); });
        connect(&worker, &SerialConnection::command_write_failed, this,
                [this](const QByteArray& command, const QString& error) {
                    add("command_write_failed", {command, error});
                });
        connect(&worker, &SerialConnection::connection_error, this,
                [this](const QString& message) { add("connection_error", {message}); });
        connect(&worker, &SerialConnection::closed, this, [this] { add("closed", {}); });
    }

    int count(const QString& name) const {
        int n = 0;
        for (const Event& event : events) {
            n += event.name == name ? 1 : 0;
        }
        return n;
    }
    // at_least counts from the start of the log, not from this call: after two measurements, a
    // wait for 3 needs one more. The wait processes events, which is what lets queued signals
    // reach the log.
    bool wait_for(const QString& name, int at_least = 1, int timeout_ms = SIGNAL_TIMEOUT_MS) {
        return QTest::qWaitFor([&] { return count(name) >= at_least; }, timeout_ms);
    }
    // Names in order, leaving out the periodic bookkeeping signals.
    QStringList names_without_reports() const {
        // How many of these reports arrive depends on how long the test takes, so a list that
        // included them could not be compared exactly.
        QStringList names;
        for (const Event& event : events) {
            if (event.name != "activity" && event.name != "stream_health") {
                names << event.name;
            }
        }
        return names;
    }
    QStringList names() const {
        QStringList names;
        for (const Event& event : events) {
            names << event.name;
        }
        return names;
    }
    bool has_status(const QString& prefix) const {
        for (const Event& event : events) {
            if (event.name == "status_line_received" &&
                event.args[0].toString().startsWith(prefix)) {
                return true;
            }
        }
        return false;
    }
    // Searches from the newest event back and gives null when there is none. The pointer refers
    // into events, so it must not be kept while more events can arrive.
    const Event* last(const QString& name) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->name == name) {
                return &*it;
            }
        }
        return nullptr;
    }

    QList<Event> events;
    std::vector<NORVMeasurement> measurements;

private:
    void add(const QString& name, const QVariantList& args) { events.append({name, args}); }
};

// Members are destroyed in reverse order, so the log goes first and the worker after it. A test
// may also destroy the worker early and go on reading the log.
struct RunningWorker {
    std::unique_ptr<SerialConnection> worker;
    std::unique_ptr<SignalLog> log;
};

// The log is connected before start(), since a signal emitted earlier, such as opened, would
// otherwise be missed.
RunningWorker start_worker(const QString& path) {
    RunningWorker run;
    run.worker = std::make_unique<SerialConnection>(path, 115200);
    run.log = std::make_unique<SignalLog>(*run.worker);
    run.worker->start();
    return run;
}

}  // namespace

// Qt Test calls initTestCase first and then the other slots in the order of declaration. A slot
// with the _data suffix fills the table for the test of the same name.
class SerialWorkerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void unopenablePortGivesErrorThenClosedOnly_data();
    void unopenablePortGivesErrorThenClosedOnly();
    void sensorLinesAndCommandRepliesArriveInOrder();
    void linesOfOneReadShareOneHostTime();
    void stopOnIdlePortReturnsQuickly();
    void idlePortHealthGoesFromCheckingToSilent();
    void sensorUnpluggedMidStreamEndsRunWithError();
    void errorAfterStopRequestIsSilent();
    void writeTimeoutFailsCommandThenEndsRun();
    void deletingRunningWorkerStopsItFirst();
};

// Must come before the first worker starts: a signal queued between threads can carry only
// argument types that Qt's metatype system knows.
void SerialWorkerTest::initTestCase() { register_serial_metatypes(); }

// The message column is compared as a prefix. The second row gives just the fixed beginning, so
// the detail that follows it may vary.
void SerialWorkerTest::unopenablePortGivesErrorThenClosedOnly_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing device") << false << "Device was not found. Check its USB connection.";
    QTest::newRow("not a terminal") << true << "Serial error: ";
}

void SerialWorkerTest::unopenablePortGivesErrorThenClosedOnly() {
    QFETCH(bool, exists);
    QFETCH(QString, message);
    // Unique names: the serial layer takes a lock file per device name, so a fixed
    // name would collide with test runs in parallel.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("vantrel-port");
    if (exists) {
        QFile file(path);
        // Leaves an ordinary empty file at the path, which exists but cannot be set up as a
        // terminal.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    SerialConnection idle(path, 115200);
    QVERIFY(!idle.send_command("s"));  // not started

    auto run = start_worker(path);
    QVERIFY(run.log->wait_for("closed"));
    // The closed signal can arrive while the thread is still on its way out, so wait for its real
    // end before testing how a finished worker behaves.
    QVERIFY(run.worker->wait(SIGNAL_TIMEOUT_MS));
    // The full list is compared, so neither opened nor an activity or health report may appear for
    // a port that never opened.
    QCOMPARE(run.log->names(), QStringList({"connection_error", "closed"}));
    QVERIFY2(run.log->events[0].args[0].toString().startsWith(message),
             qPrintable(run.log->events[0].args[0].toString()));
    QVERIFY(!run.worker->send_command("s"));  // finished
}

void SerialWorkerTest::sensorLinesAndCommandRepliesArriveInOrder() {
    SimulatedSensorConfig config;
    config.data_rate_ms = 8;
    auto sensor = test_support::start_sensor(config);
    QVERIFY(sensor);
    auto run = start_worker(sensor->device_path());
    QVERIFY(run.log->wait_for("opened"));
    QCOMPARE(run.log->events.first().name, QString("opened"));
    QCOMPARE(run.log->events.first().args[0].toString(), sensor->device_path());

    // An empty command is refused at once, so it adds no command_written event to the two awaited
    // below.
    QVERIFY(!run.worker->send_command(QByteArray()));
    QVERIFY(run.worker->send_command("\""));
    QVERIFY(run.worker->send_command("s"));
    QVERIFY(run.log->wait_for("command_written", 2));
    // The two bytes must be next to each other, which shows that they reached the sensor in order
    // with nothing in between.
    QTRY_VERIFY(sensor->received_bytes().contains("\"s"));
    QVERIFY(QTest::qWaitFor([&] { return run.log->has_status("#Data rate:"); }, SIGNAL_TIMEOUT_MS));
    QVERIFY(run.log->wait_for("measurement_received", 20));
    run.worker->stop();
    QVERIFY(run.log->wait_for("closed"));

    // Commands are written in queue order, and each reply comes after its command.
    QStringList commands_and_replies;
    // Reduces the log to the entries whose order matters. A status line is cut at its first colon,
    // so "#Master MS Mode: 1" becomes "#Master MS Mode".
    for (const auto& event : run.log->events) {
        if (event.name == "command_written") {
            commands_and_replies << "wrote " + event.args[0].toByteArray();
        } else if (event.name == "status_line_received") {
            const QString text = event.args[0].toString();
            if (text.contains("MS Mode:") || text.startsWith("#Data rate:")) {
                commands_and_replies << text.section(':', 0, 0);
            }
        }
    }
    // A reply may come before the next command is written: the sensor answers at once.
    const auto at = [&](const QString& entry) {
        // A missing entry ranks behind all present ones. A comparison thus fails when its left
        // side is missing but passes when its right side is, which is why the replies are also
        // checked with contains() below.
        const int index = commands_and_replies.indexOf(entry);
        return index < 0 ? commands_and_replies.size() : index;
    };
    QVERIFY2(at("wrote \"") < at("wrote s"), qPrintable(commands_and_replies.join(", ")));
    QVERIFY2(at("wrote \"") < at("#Master MS Mode"), qPrintable(commands_and_replies.join(", ")));
    QVERIFY2(at("wrote s") < at("#Data rate"), qPrintable(commands_and_replies.join(", ")));
    QVERIFY(commands_and_replies.contains("#Master MS Mode"));
    QVERIFY(commands_and_replies.contains("#Data rate"));

    // Readings arrive in the sensor's order, each stamped no earlier than the last.
    const auto& readings = run.log->measurements;
    // Sensor time must rise strictly, while host time may stay equal, because lines that arrive in
    // one read share one host time.
    for (size_t i = 1; i < readings.size(); ++i) {
        QVERIFY(readings[i].timestamp_ms.has_value());
        QVERIFY(*readings[i].timestamp_ms > *readings[i - 1].timestamp_ms);
        QVERIFY(readings[i].host_time >= readings[i - 1].host_time);
    }
    QVERIFY(qAbs(readings.back().value_nt - config.ambient_nt) < 100.0);
    QCOMPARE(run.log->events.last().name, QString("closed"));
    QVERIFY(!run.log->count("connection_error"));
}

void SerialWorkerTest::linesOfOneReadShareOneHostTime() {
    RawPty pty;
    QVERIFY(pty.ok());
    auto run = start_worker(pty.path());
    QVERIFY(run.log->wait_for("opened"));

    // These are 8 + 8 + 9 + 1 + 3 = 29 bytes in five lines. The underscore marks a valid reading
    // and the asterisk an invalid one.
    QVERIFY(pty.write("!1_>10\r\n!2*>11\r\n#status\r\n\n\x80\r\n"));
    QVERIFY(run.log->wait_for("status_line_received"));
    QCOMPARE(run.log->names_without_reports(),
             QStringList({"opened", "measurement_received", "measurement_received",
                          "status_line_received"}));
    const auto& readings = run.log->measurements;
    QCOMPARE(readings[0].host_time, readings[1].host_time);
    QCOMPARE(readings[1].valid, false);
    QCOMPARE(run.log->last("status_line_received")->args[0].toString(), QString("#status"));

    // A line split across reads takes the time of the read that completes it.
    QVERIFY(pty.write("!3_>1"));
    // 34 is the 29 bytes from before plus the 5 just written. Waiting for that count proves that
    // the fragment was read by itself; otherwise both halves could arrive in one read and the case
    // would not be tested.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const auto* report = run.log->last("activity");
            return report && report->args[0].toLongLong() == 34;
        },
        SIGNAL_TIMEOUT_MS));
    // The fragment already looks like a whole reading with time stamp 1. Only the missing line
    // feed holds it back.
    QCOMPARE(int(readings.size()), 2);
    // Taken after the first half was read and before the second is written, so a host time at or
    // above it can come only from the later read.
    const double before_completion = monotonic_seconds();
    QVERIFY(pty.write("2\n"));
    QVERIFY(run.log->wait_for("measurement_received", 3));
    // The "1" of the first write and the "2" of the second join to 12. A bare line feed is enough
    // to end the line.
    QCOMPARE(readings[2].timestamp_ms.value(), std::uint64_t(12));
    QVERIFY(readings[2].host_time >= before_completion);

    run.worker->stop();
    QVERIFY(run.log->wait_for("closed"));
    // Final counts: six lines (the empty one and the 0x80 one included), three frames.
    const auto* final_report = run.log->last("activity");
    // 29 + 5 + 2 = 36 bytes. The status line counts as a line but not as a frame.
    QCOMPARE(final_report->args, QVariantList({qint64(36), qint64(6), qint64(3)}));
}

void SerialWorkerTest::stopOnIdlePortReturnsQuickly() {
    RawPty pty;
    QVERIFY(pty.ok());
    auto run = start_worker(pty.path());
    QVERIFY(run.log->wait_for("opened"));

    // The port has opened and nothing was sent, so this stops a worker that has no incoming data
    // to wake it.
    run.worker->stop();
    // stop() came back because the run ended, not because its wait ran out.
    QVERIFY(run.worker->isFinished());
    QVERIFY(run.log->wait_for("closed"));
    const QStringList names = run.log->names();
    // A last activity report comes directly before closed, even when all its counts are zero.
    QCOMPARE(names.mid(names.size() - 2), QStringList({"activity", "closed"}));
    QCOMPARE(run.log->last("activity")->args, QVariantList({qint64(0), qint64(0), qint64(0)}));
    QVERIFY(!run.log->count("connection_error"));
    QVERIFY(!run.worker->send_command("s"));
}

void SerialWorkerTest::idlePortHealthGoesFromCheckingToSilent() {
    RawPty pty;
    QVERIFY(pty.ok());
    auto run = start_worker(pty.path());
    // The second health value comes only after a stretch without data, so this wait gets twice the
    // usual limit.
    QVERIFY(run.log->wait_for("stream_health", 2, 2 * SIGNAL_TIMEOUT_MS));

    QStringList health;
    for (const auto& event : run.log->events) {
        if (event.name == "stream_health") {
            health << event.args[0].toString();
        }
    }
    QCOMPARE(health, QStringList({"checking", "silent"}));
    // Each health change follows the activity report that judged it; unchanged
    // health is not repeated.
    const QStringList names = run.log->names();
    QCOMPARE(names.mid(0, 3), QStringList({"opened", "activity", "stream_health"}));
    // With two health changes and more than two reports, at least one report came without a health
    // signal.
    QVERIFY(run.log->count("activity") > 2);
    run.worker->stop();
    QVERIFY(run.log->wait_for("closed"));
}

void SerialWorkerTest::sensorUnpluggedMidStreamEndsRunWithError() {
    auto sensor = test_support::start_sensor();
    QVERIFY(sensor);
    auto run = start_worker(sensor->device_path());
    // Several readings first, so that the port disappears from a stream that is known to be
    // running.
    QVERIFY(run.log->wait_for("measurement_received", 5));

    sensor->unplug();
    QVERIFY(run.log->wait_for("closed"));
    QVERIFY(run.worker->wait(SIGNAL_TIMEOUT_MS));
    const QStringList names = run.log->names();
    QCOMPARE(names.mid(names.size() - 2), QStringList({"connection_error", "closed"}));
    QCOMPARE(run.log->count("connection_error"), 1);
    // Not the stale operating-system text that a hung-up terminal leaves behind.
    QCOMPARE(run.log->last("connection_error")->args[0].toString(),
             QString("Serial error: Device disconnected"));
}

void SerialWorkerTest::errorAfterStopRequestIsSilent() {
    auto sensor = test_support::start_sensor();
    QVERIFY(sensor);
    auto run = start_worker(sensor->device_path());
    QVERIFY(run.log->wait_for("measurement_received", 5));

    // The stop request comes first; the port going away is then noticed by a read.
    run.worker->requestInterruption();
    sensor->unplug();
    QVERIFY(run.log->wait_for("closed"));
    QVERIFY(run.worker->wait(SIGNAL_TIMEOUT_MS));
    QCOMPARE(run.log->events.last().name, QString("closed"));
    QVERIFY(!run.log->count("connection_error"));
}

void SerialWorkerTest::writeTimeoutFailsCommandThenEndsRun() {
    RawPty pty;  // its master is never read, so the terminal's buffer fills up
    QVERIFY(pty.ok());
    auto run = start_worker(pty.path());
    QVERIFY(run.log->wait_for("opened"));

    // One mebibyte, 1,048,576 bytes, is far more than a terminal buffers, so the write cannot
    // complete while nobody reads.
    const QByteArray flood(1 << 20, 'x');
    QVERIFY(run.worker->send_command(flood));
    // Waits in the queue behind the flood. The expected signals below contain neither a success
    // nor a failure for it, since the run ends first.
    QVERIFY(run.worker->send_command("s"));
    QVERIFY(run.log->wait_for("closed"));

    QCOMPARE(run.log->names_without_reports(),
             QStringList({"opened", "command_write_failed", "connection_error", "closed"}));
    const auto* failed = run.log->last("command_write_failed");
    QCOMPARE(failed->args[0].toByteArray(), flood);
    const QString error = failed->args[1].toString();
    QVERIFY(!error.isEmpty());
    QCOMPARE(run.log->last("connection_error")->args[0].toString(), "Serial error: " + error);
    // Part of the flood did reach the terminal, so the command failed midway and not before its
    // first byte.
    QVERIFY(pty.unread_bytes() > 0);
}

void SerialWorkerTest::deletingRunningWorkerStopsItFirst() {
    RawPty pty;
    QVERIFY(pty.ok());
    auto run = start_worker(pty.path());
    QVERIFY(run.log->wait_for("opened"));
    // Confirms the precondition: on a finished thread, the reset below would prove nothing.
    QVERIFY(run.worker->isRunning());
    // Destroying a running QThread aborts the program; the worker must wait for itself.
    run.worker.reset();
    // A queued signal is held for its receiver, so closed is still delivered after the worker
    // itself is gone.
    QVERIFY(run.log->wait_for("closed"));
}

// Creates a QCoreApplication, which supplies the event processing the waits rely on without
// needing a display.
QTEST_GUILESS_MAIN(SerialWorkerTest)
#include "test_serial_worker.moc"
