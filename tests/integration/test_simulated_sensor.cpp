// The simulated sensor, read through a real pseudo-terminal by QSerialPort as the application
// reads a sensor.

#include <QRegularExpression>
#include <QSerialPort>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "sensor_fixture.h"
#include "simulated_sensor.h"

using namespace test_support;

// Lets the enum be stored in a QVariant, which the fault column of a test table needs. The macro
// has to stand outside any namespace and before the first such use.
Q_DECLARE_METATYPE(SimulatedFault)

namespace {

// The optional fields keep "not sent" apart from a sent zero, which matters for a clock that
// starts at 0 or wraps to it.
struct DataLine {
    double value_nt = 0.0;
    bool valid = false;
    std::optional<quint64> timestamp_ms;
    std::optional<quint64> counter;
};

// The exact form the simulator writes: "!49231.125_>1234567@42".
std::optional<DataLine> parse_data_line(const QByteArray& line) {
    // The groups are value, validity mark, time stamp and counter. The example above gives
    // 49231.125, valid, 1234567 and 42, while "!-2.500*" gives -2.5, invalid and neither optional
    // field. The anchors reject a line with anything before or after. Being static, the pattern is
    // compiled once.
    static const QRegularExpression pattern(
        QStringLiteral("^!(-?\\d+\\.\\d{3})([_*])(?:>(\\d+))?(?:@(\\d+))?$"));
    // Latin-1 maps each byte to one character, so bytes above 0x7F survive the conversion and
    // simply fail to match.
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(line));
    if (!match.hasMatch()) return std::nullopt;
    DataLine data;
    data.value_nt = match.captured(1).toDouble();
    data.valid = match.captured(2) == QLatin1String("_");
    // The length is 0 when an optional group took no part in the match. A time stamp of "0" has
    // length 1 and is kept.
    if (match.capturedLength(3) > 0) data.timestamp_ms = match.captured(3).toULongLong();
    if (match.capturedLength(4) > 0) data.counter = match.captured(4).toULongLong();
    return data;
}

// Looks at the first byte only, so a damaged data line is still picked up here and then rejected
// by parse_data_line().
bool is_data(const QByteArray& line) { return line.startsWith('!'); }

// The next count data lines; fails the test when one does not parse.
QList<DataLine> read_data_lines(LineReader& reader, int count) {
    // Status lines in between are skipped by the filter. A timeout or an unparsable line ends the
    // loop early, so the result can be shorter than count; callers that depend on the number
    // compare the size.
    QList<DataLine> lines;
    while (lines.size() < count) {
        const auto line = reader.wait_for_line(is_data);
        if (!line) break;
        const auto data = parse_data_line(*line);
        if (!data) {
            qWarning("unparsable data line: %s", line->constData());
            break;
        }
        lines.append(*data);
    }
    return lines;
}

// Status lines and data lines without a time stamp are left out, so the result can be shorter than
// the input.
QList<quint64> timestamps_of(const QList<QByteArray>& lines) {
    QList<quint64> timestamps;
    for (const QByteArray& line : lines)
        if (const auto data = parse_data_line(line); data && data->timestamp_ms)
            timestamps.append(*data->timestamp_ms);
    return timestamps;
}

// write() only fills the port's buffer. Waiting here pushes the bytes out without an event loop,
// for at most one second.
void send(QSerialPort& port, const QByteArray& bytes) {
    port.write(bytes);
    port.waitForBytesWritten(1000);
}

}  // namespace

class SimulatedSensorTest : public QObject {
    Q_OBJECT

private slots:
    // QSignalSpy can record the argument of errorOccurred only when its type is registered; the
    // last test relies on this.
    void initTestCase() { qRegisterMetaType<QSerialPort::SerialPortError>(); }
    void dataLinesFollowTheConfiguredFormatAndRate_data();
    void dataLinesFollowTheConfiguredFormatAndRate();
    void commandsAreAnswered_data();
    void commandsAreAnswered();
    void timestampToggleRemovesAndRestoresTheField();
    void wiredSyncGivesEqualTimestampsAndCommonField();
    void slaveWithoutInputClockReportsErrorAndStopsData_data();
    void slaveWithoutInputClockReportsErrorAndStopsData();
    void slaveLosesItsClockWhileTheMasterReboots();
    void rebootPausesThenBootsInMasterModeWithSettlingReadings();
    void hungRebootNeverResumes();
    void modeReplyOverrideReportsAnotherMode();
    void faultsShapeTheByteStream_data();
    void faultsShapeTheByteStream();
    void injectedBytesPassEvenDuringSilence();
    void unreadPortDropsBacklogWithoutStallingTheSensor();
    void reopenedPortGetsFreshDataNotStaleLines();
    void portGoingAwayGivesTheReaderAnError();
};

// Between them, the rows cover data lines with both optional fields, with the time stamp alone and
// with neither.
void SimulatedSensorTest::dataLinesFollowTheConfiguredFormatAndRate_data() {
    QTest::addColumn<int>("rate_ms");
    QTest::addColumn<bool>("timestamps");
    QTest::addColumn<bool>("counter");
    QTest::addColumn<uint>("start_clock_ms");
    QTest::newRow("1 ms with timestamps") << 1 << true << false << 0u;
    QTest::newRow("8 ms with counter") << 8 << true << true << 0u;
    QTest::newRow("16 ms without timestamps") << 16 << false << false << 0u;
    // The clock wraps 120 ms after the start, while the lines are read.
    QTest::newRow("clock wraps modulo 2^32") << 8 << true << false << 4294967176u;
}

void SimulatedSensorTest::dataLinesFollowTheConfiguredFormatAndRate() {
    QFETCH(int, rate_ms);
    QFETCH(bool, timestamps);
    QFETCH(bool, counter);
    QFETCH(uint, start_clock_ms);
    SimulatedSensorConfig config;
    config.start_clock_ms = start_clock_ms;
    config.data_rate_ms = rate_ms;
    config.timestamps_enabled = timestamps;
    config.counter_enabled = counter;
    const auto sensor = start_sensor(config);
    QVERIFY(sensor);
    const auto port = open_port(sensor->device_path());
    QVERIFY(port);
    LineReader reader(*port);

    // Every line is a data line from the first byte on: no stale fragment, no unasked status.
    QList<DataLine> data;
    // The window grows with the rate: 60 ms at 1 ms per line and 210 ms at 16 ms. Even the slowest
    // row yields about 13 lines, well over the 5 required, which leaves room for a slow start.
    for (const QByteArray& line : reader.read_lines_for(10 * rate_ms + 50)) {
        const auto parsed = parse_data_line(line);
        QVERIFY2(parsed, line.constData());
        data.append(*parsed);
    }
    QVERIFY(data.size() >= 5);
    // Twelve more on top of at least five makes the 17 checked next; a short result from the
    // helper would show there.
    data += read_data_lines(reader, 12);
    QVERIFY(data.size() >= 17);
    for (int i = 0; i < data.size(); ++i) {
        QVERIFY(data[i].valid);
        QVERIFY(fuzzy_compare(data[i].value_nt, 49000.0, 5.0));
        QCOMPARE(data[i].timestamp_ms.has_value(), timestamps);
        QCOMPARE(data[i].counter.has_value(), counter);
        // The field is parsed as 64 bits, so this catches a clock that runs past 32 bits instead
        // of wrapping.
        if (timestamps) QVERIFY(*data[i].timestamp_ms <= 0xFFFFFFFFu);
        if (i == 0) continue;
        // The difference is cut to 32 bits so that it also holds across the wrap: from 4294967288
        // to 0 it is 8, not a huge number.
        if (timestamps)
            QCOMPARE(quint32(*data[i].timestamp_ms - *data[i - 1].timestamp_ms), quint32(rate_ms));
        // A step of exactly one also shows that no line was lost between two reads.
        if (counter) QCOMPARE(*data[i].counter, *data[i - 1].counter + 1);
    }
    // Unless the port opened late, the reading spans the wrap.
    if (start_clock_ms > 0x80000000u && *data.first().timestamp_ms > 0x80000000u)
        QVERIFY(*data.last().timestamp_ms < 1000);
}

// Each row starts a new sensor at the given rate, sends one command and names one full line of the
// answer.
void SimulatedSensorTest::commandsAreAnswered_data() {
    QTest::addColumn<int>("rate_ms");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("mode query") << 8 << QByteArray("\"") << QByteArray("#Master MS Mode: 1");
    QTest::newRow("master") << 8 << QByteArray(" ") << QByteArray("#Master MS Mode: 1");
    QTest::newRow("slave") << 8 << QByteArray("!") << QByteArray("#Slave MS Mode: 0");
    QTest::newRow("settings: serial number")
        << 8 << QByteArray("s") << QByteArray("#Serial Number: NORV-A-1001");
    // The settings command answers with several lines, so it has one row for each line of
    // interest.
    QTest::newRow("settings: data rate") << 8 << QByteArray("s") << QByteArray("#Data rate: 8");
    QTest::newRow("rate step") << 8 << QByteArray("}") << QByteArray("#Data rate: 16");
    // The rates are a fixed list and not plain doubling: 8 goes to 16, but 128 goes to 1000, and
    // 2000 goes back to 1.
    QTest::newRow("rate step 128 to 1000")
        << 128 << QByteArray("}") << QByteArray("#Data rate: 1000");
    QTest::newRow("rate cycle wraps") << 2000 << QByteArray("}") << QByteArray("#Data rate: 1");
    QTest::newRow("timestamp toggle") << 8 << QByteArray("m") << QByteArray("#MS timestamp: off");
    QTest::newRow("50 Hz notch") << 8 << QByteArray("v") << QByteArray("#Filter: 50 Hz notch");
    QTest::newRow("sync trigger without slave")
        << 8 << QByteArray("T") << QByteArray("#Sync trigger sent; no Slave answered on Sync Out");
}

void SimulatedSensorTest::commandsAreAnswered() {
    QFETCH(int, rate_ms);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    SimulatedSensorConfig config;
    config.data_rate_ms = rate_ms;
    const auto sensor = start_sensor(config);
    QVERIFY(sensor);
    const auto port = open_port(sensor->device_path());
    QVERIFY(port);
    LineReader reader(*port);

    send(*port, command);
    // Data lines keep coming around the answer, so the filter passes over them until one line
    // equals the reply exactly.
    QVERIFY(reader.wait_for_line([&](const QByteArray& line) { return line == reply; }));
    // Checked after the reply, when the command must have arrived. Equality also shows that
    // opening the port sent no bytes of its own.
    QCOMPARE(sensor->received_bytes(), command);
}

void SimulatedSensorTest::timestampToggleRemovesAndRestoresTheField() {
    const auto sensor = start_sensor();
    QVERIFY(sensor);
    const auto port = open_port(sensor->device_path());
    QVERIFY(port);
    LineReader reader(*port);

    send(*port, "m");
    // The reply marks the point of the change: lines read before it may still carry the field, and
    // waiting for it moves the reader past them.
    QVERIFY(reader.wait_for_line_containing("#MS timestamp: off"));
    QVERIFY(!sensor->timestamps_enabled());
    for (const DataLine& data : read_data_lines(reader, 5)) QVERIFY(!data.timestamp_ms);

    send(*port, "m");
    QVERIFY(reader.wait_for_line_containing("#MS timestamp: on"));
    const QList<DataLine> data = read_data_lines(reader, 5);
    // A timeout would give a short list, and the loop below would pass on an empty one.
    QCOMPARE(data.size(), 5);
    for (const DataLine& line : data) QVERIFY(line.timestamp_ms);
}

void SimulatedSensorTest::wiredSyncGivesEqualTimestampsAndCommonField() {
    const WiredPair pair = start_wired_pair();
    QVERIFY(pair.sync_out && pair.sync_in);
    const auto port_a = open_port(pair.sync_out->device_path());
    const auto port_b = open_port(pair.sync_in->device_path());
    QVERIFY(port_a && port_b);
    LineReader reader_a(*port_a);
    LineReader reader_b(*port_b);

    send(*port_b, "!");
    QVERIFY(reader_b.wait_for_line_containing("#Slave MS Mode: 0"));
    // The clock state is polled, since it need not be set at the moment the reply is read.
    QTRY_VERIFY(pair.sync_in->has_input_clock());

    // Clocked by the Master, but still on its own millisecond count.
    const QList<quint64> before_a = timestamps_of(reader_a.read_lines_for(200));
    // The second sensor kept sending while the first was read, so a short read is enough to
    // collect its lines from the same period.
    const QList<quint64> before_b = timestamps_of(reader_b.read_lines_for(50));
    QVERIFY(before_a.size() > 5 && before_b.size() > 5);
    // Compares the time stamps as sets: before the trigger, the two sensors must not share a
    // single value.
    QVERIFY(!QSet<quint64>(before_a.begin(), before_a.end())
                 .intersects(QSet<quint64>(before_b.begin(), before_b.end())));

    // The trigger goes to the Master alone, yet both sensors have to report completion.
    send(*port_a, "T");
    QVERIFY(reader_a.wait_for_line_containing("#Sensors Sync Complete"));
    QVERIFY(reader_b.wait_for_line_containing("#Sensors Sync Complete"));
    QVERIFY(pair.sync_in->is_synced());

    // Keyed by time stamp, so that readings are paired by the moment they were taken and not by
    // when they arrived.
    QHash<quint64, double> values_a;
    for (const QByteArray& line : reader_a.read_lines_for(400))
        if (const auto data = parse_data_line(line); data && data->timestamp_ms)
            values_a.insert(*data->timestamp_ms, data->value_nt);
    int pairs = 0;
    // Zero stands for "no line yet", so the first line is not checked for its distance to a
    // predecessor.
    quint64 previous = 0;
    for (const QByteArray& line : reader_b.read_lines_for(50)) {
        const auto data = parse_data_line(line);
        if (!data || !data->timestamp_ms) continue;
        // Runs before the lookup below, so the 8 ms step is checked for lines without a partner
        // too.
        if (previous != 0) QCOMPARE(*data->timestamp_ms - previous, quint64(8));
        previous = *data->timestamp_ms;
        // Lines at either end of the recording may have no counterpart from the first sensor; they
        // are passed over and not counted.
        if (!values_a.contains(previous)) continue;
        ++pairs;
        // Drift and hum are common to both; the gradient and the two noises remain.
        QVERIFY2(fuzzy_compare(values_a.value(previous) - data->value_nt, -2.5, 0.1),
                 line.constData());
    }
    // A read of 50 ms brings only about 6 new lines at 8 ms. Most of the 20 pairs come from lines
    // that gathered during the 400 ms read of the first sensor, which spans about 50. The minimum
    // also keeps the loop from passing without a comparison.
    QVERIFY(pairs >= 20);
}

// Either there is no cable, or there is one but the other sensor's mode supplies no clock. Both
// must look the same to the Slave.
void SimulatedSensorTest::slaveWithoutInputClockReportsErrorAndStopsData_data() {
    QTest::addColumn<bool>("wired");
    QTest::addColumn<int>("master_mode");
    QTest::newRow("no cable") << false << 1;
    QTest::newRow("Sync Out sensor in PPS mode") << true << 2;
}

void SimulatedSensorTest::slaveWithoutInputClockReportsErrorAndStopsData() {
    QFETCH(bool, wired);
    QFETCH(int, master_mode);
    SimulatedSensorConfig master_config;
    master_config.mode = master_mode;
    SimulatedSensor master(master_config);
    SimulatedSensor sensor;
    // The cable is connected before either sensor starts. The master runs in both rows, so the
    // cable and the mode are what differ.
    if (wired) SimulatedSensor::wire_sync_cable(master, sensor);
    QVERIFY(master.start() && sensor.start());
    const auto port = open_port(sensor.device_path());
    QVERIFY(port);
    LineReader reader(*port);
    // Data must be seen first, or its absence later would say nothing about the switch to Slave.
    QVERIFY(reader.wait_for_line(is_data));

    send(*port, "!");
    QVERIFY(reader.wait_for_line_containing("#Slave MS Mode: 0"));
    QVERIFY(reader.wait_for_line_containing("ISR.Er1"));
    QVERIFY(reader.wait_for_line_containing("needs input clock"));
    const QList<QByteArray> quiet = reader.read_lines_for(200);
    // Status lines are allowed in this period, data lines are not. value(0) gives an empty array
    // for the message when nothing was read.
    QVERIFY2(std::none_of(quiet.begin(), quiet.end(), is_data), quiet.value(0).constData());
    QVERIFY(!sensor.has_input_clock());

    // Back to Master, the data resumes on the sensor's own clock.
    send(*port, " ");
    QVERIFY(reader.wait_for_line_containing("#Master MS Mode: 1"));
    QVERIFY(reader.wait_for_line(is_data));
}

void SimulatedSensorTest::slaveLosesItsClockWhileTheMasterReboots() {
    SimulatedSensorConfig master_config;
    // Holds the Master down long enough for the Slave to notice the loss and report it before the
    // clock returns.
    master_config.reboot_pause_ms = 400;
    const WiredPair pair = start_wired_pair(master_config);
    QVERIFY(pair.sync_out && pair.sync_in);
    const auto port_a = open_port(pair.sync_out->device_path());
    const auto port_b = open_port(pair.sync_in->device_path());
    QVERIFY(port_a && port_b);
    LineReader reader_b(*port_b);

    send(*port_b, "!");
    QVERIFY(reader_b.wait_for_line_containing("#Slave MS Mode: 0"));
    // Shows that the Slave delivers data on the Master's clock before that clock is taken away.
    QVERIFY(reader_b.wait_for_line(is_data));
    // The command goes to the Master, while everything checked from here on is read from the
    // Slave's port.
    send(*port_a, "e");
    QVERIFY(reader_b.wait_for_line_containing("ISR.Er1"));
    QVERIFY(reader_b.wait_for_line_containing("needs input clock"));
    // Once the Master runs again, the Slave is clocked again, though no longer synced.
    QVERIFY(reader_b.wait_for_line(is_data));
    QVERIFY(pair.sync_in->has_input_clock());
    QVERIFY(!pair.sync_in->is_synced());
}

void SimulatedSensorTest::rebootPausesThenBootsInMasterModeWithSettlingReadings() {
    SimulatedSensorConfig config;
    // Starting in mode 2 makes the return to mode 1 after the reboot visible.
    config.mode = 2;
    config.reboot_pause_ms = 300;
    config.settle_ms = 100;
    const auto sensor = start_sensor(config);
    QVERIFY(sensor);
    const auto port = open_port(sensor->device_path());
    QVERIFY(port);
    LineReader reader(*port);
    QVERIFY(reader.wait_for_line(is_data));

    send(*port, "e");
    QVERIFY(reader.wait_for_line_containing("#Rebooting"));
    // The 300 ms pause leaves time to see this state after the message has been read.
    QVERIFY(sensor->is_rebooting());
    send(*port, "}");  // ignored while the sensor boots
    // Accepts whichever comes first, so a data line sent ahead of the banner fails the comparison
    // instead of being skipped. A timeout shows up there as "nothing".
    const auto banner = reader.wait_for_line(
        [](const QByteArray& line) { return is_data(line) || line.startsWith("#Serial Number:"); });
    QCOMPARE(banner.value_or("nothing"), QByteArray("#Serial Number: NORV-A-1001"));
    // Also proves that the command sent during the boot had no effect, since one step up from 8
    // would have given 16.
    QVERIFY(reader.wait_for_line_containing("#Data rate: 8"));
    QCOMPARE(sensor->mode(), 1);
    QCOMPARE(sensor->reboot_count(), 1);

    const QList<DataLine> data = read_data_lines(reader, 13);  // 100 ms at 8 ms, and more
    QCOMPARE(data.size(), 13);
    // The first reading falls in the 100 ms settling time and must be marked invalid; the
    // thirteenth comes 96 ms after it and must be valid again.
    QVERIFY(!data.first().valid);
    QVERIFY(data.last().valid);
}

void SimulatedSensorTest::hungRebootNeverResumes() {
    SimulatedSensorConfig config;
    config.reboot_pause_ms = 100;
    const auto sensor = start_sensor(config);
    QVERIFY(sensor);
    // Set before the command is sent, so that it applies to this reboot.
    sensor->set_reboot_hangs(true);
    const auto port = open_port(sensor->device_path());
    QVERIFY(port);
    LineReader reader(*port);

    send(*port, "e");
    QVERIFY(reader.wait_for_line_containing("#Rebooting"));
    send(*port, "\"");
    // 400 ms is four times the configured pause, so a normal reboot would have shown its banner by
    // now. The mode query sent just before must stay unanswered as well.
    QCOMPARE(reader.read_bytes_for(400), QByteArray());
    QVERIFY(sensor->is_rebooting());
}

void SimulatedSensorTest::modeReplyOverrideReportsAnotherMode() {
    const auto sensor = start_sensor();
    QVERIFY(sensor);
    sensor->set_mode_reply_override(2);
    const auto port = open_port(sensor->device_path());
    QVERIFY(port);
    LineReader reader(*port);

    send(*port, "!");
    QVERIFY(reader.wait_for_line_containing("#External PPS MS Mode: 2"));
    // The command asked for mode 0, yet the override changes the sensor's actual mode and not just
    // the text of its reply.
    QCOMPARE(sensor->mode(), 2);
    QVERIFY(reader.wait_for_line(is_data));
}

// There is no row for none; the test itself returns to it at the end.
void SimulatedSensorTest::faultsShapeTheByteStream_data() {
    QTest::addColumn<SimulatedFault>("fault");
    QTest::newRow("garbage") << SimulatedFault::garbage;
    QTest::newRow("silence") << SimulatedFault::silence;
    QTest::newRow("unframed lines") << SimulatedFault::unframed_lines;
    QTest::newRow("no line feeds") << SimulatedFault::no_line_feeds;
    QTest::newRow("overlong lines") << SimulatedFault::overlong_lines;
    QTest::newRow("no data") << SimulatedFault::no_data;
}

void SimulatedSensorTest::faultsShapeTheByteStream() {
    QFETCH(SimulatedFault, fault);
    const auto sensor = start_sensor();
    QVERIFY(sensor);
    const auto port = open_port(sensor->device_path());
    QVERIFY(port);
    LineReader reader(*port);
    // A healthy line first, so that what follows is the effect of the fault and not of a sensor
    // that never started.
    QVERIFY(reader.wait_for_line(is_data));

    sensor->set_fault(fault);
    reader.read_bytes_for(50);  // what was already on its way
    const QByteArray bytes = reader.read_bytes_for(200);
    // Counts bytes outside ASCII. Masking the top bit works whether char is signed or not.
    const int high_bytes = int(
        std::count_if(bytes.begin(), bytes.end(), [](char byte) { return (byte & 0x80) != 0; }));
    switch (fault) {
        case SimulatedFault::garbage:
            QVERIFY(bytes.size() > 100);
            QCOMPARE(high_bytes, bytes.size());
            break;
        case SimulatedFault::silence:
            QCOMPARE(bytes, QByteArray());
            break;
        // Line feeds still arrive and the text is plain ASCII, but no line has the "!" that starts
        // a reading.
        case SimulatedFault::unframed_lines:
            QVERIFY(bytes.count('\n') >= 3);
            QVERIFY(!bytes.contains('!'));
            QCOMPARE(high_bytes, 0);
            break;
        // The reverse case: readings start, but no line ever ends, so a reader that splits on line
        // feeds gets nothing to deliver.
        case SimulatedFault::no_line_feeds:
            QVERIFY(bytes.count('!') >= 3);
            QVERIFY(!bytes.contains('\n'));
            break;
        case SimulatedFault::overlong_lines: {
            const QList<QByteArray> lines = bytes.split('\n');
            // The recording can begin and end in the middle of a line, so one complete line is
            // enough. Splitting at the line feed leaves the carriage return in place.
            QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QByteArray& line) {
                return line == QByteArray(SimulatedSensor::OVERLONG_LINE_BYTES, 'x') + '\r';
            }));
            QVERIFY(!bytes.contains('!'));
            break;
        }
        case SimulatedFault::no_data:
            QCOMPARE(bytes, QByteArray());
            // This is the difference from silence: readings stop, but a command is still answered,
            // and the answer is all that arrives.
            send(*port, "\"");
            QCOMPARE(reader.read_bytes_for(200), QByteArray("#Master MS Mode: 1\r\n"));
            break;
        // No row uses this value; the case keeps the switch complete for the enum.
        case SimulatedFault::none:
            break;
    }

    sensor->set_fault(SimulatedFault::none);
    // Asks for a line that parses and not just for a leading "!", because the first line after a
    // fault may still be joined to its remains.
    QVERIFY(reader.wait_for_line(
        [](const QByteArray& line) { return parse_data_line(line).has_value(); }));
}

void SimulatedSensorTest::injectedBytesPassEvenDuringSilence() {
    const auto sensor = start_sensor();
    QVERIFY(sensor);
    const auto port = open_port(sensor->device_path());
    QVERIFY(port);
    LineReader reader(*port);
    QVERIFY(reader.wait_for_line(is_data));

    sensor->set_fault(SimulatedFault::silence);
    // Empties what was sent before the fault took effect, so the comparison below sees the
    // injected bytes alone.
    reader.read_bytes_for(50);
    sensor->inject_bytes("#Sensors Sync Complete\r\n");
    // An exact match shows both that the injected text got through and that the silence still held
    // back everything else.
    QCOMPARE(reader.read_bytes_for(200), QByteArray("#Sensors Sync Complete\r\n"));
}

void SimulatedSensorTest::unreadPortDropsBacklogWithoutStallingTheSensor() {
    const auto sensor = start_sensor();
    QVERIFY(sensor);
    sensor->set_fault(SimulatedFault::overlong_lines);  // 90 kB/s fills every buffer quickly
    const auto port = open_port(sensor->device_path());
    QVERIFY(port);
    // No event loop runs here, so nothing reads the port.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // The sensor must survive a reader that takes nothing for over a second.
    QVERIFY(sensor->is_running());

    // Ends the flood before the query, so its answer has to follow only the backlog that is
    // already buffered.
    sensor->set_fault(SimulatedFault::none);
    LineReader reader(*port);
    send(*port, "\"");
    // Dropping cut whole lines only: everything that comes through is intact.
    const QByteArray filler(SimulatedSensor::OVERLONG_LINE_BYTES, 'x');
    int broken = 0;
    // The filter also does the checking: it sees each line on the way to the reply and counts
    // those that are neither filler, a valid reading nor a status line. The longer limit leaves
    // time to work through the backlog.
    const auto reply = reader.wait_for_line(
        [&](const QByteArray& line) {
            if (line != filler && !parse_data_line(line).has_value() && !line.startsWith('#'))
                ++broken;
            return line == "#Master MS Mode: 1";
        },
        5000);
    QVERIFY(reply);
    QCOMPARE(broken, 0);
}

void SimulatedSensorTest::reopenedPortGetsFreshDataNotStaleLines() {
    SimulatedSensorConfig config;
    // At one line per millisecond, hundreds of lines fall into the time the port is closed, so
    // stale ones would be sure to show.
    config.data_rate_ms = 1;
    const auto sensor = start_sensor(config);
    QVERIFY(sensor);
    auto port = open_port(sensor->device_path());
    QVERIFY(port);
    // Declared outside the block, which ends the first reader before its port is closed and
    // replaced.
    std::optional<DataLine> last;
    {
        LineReader reader(*port);
        const QList<DataLine> data = read_data_lines(reader, 10);
        QCOMPARE(data.size(), 10);
        last = data.last();
    }
    port->close();
    QTest::qWait(300);

    port = open_port(sensor->device_path());
    QVERIFY(port);
    LineReader reader(*port);
    const QList<DataLine> data = read_data_lines(reader, 1);
    QCOMPARE(data.size(), 1);
    // A stale line would be stamped just after the last one read, for example 1 ms later. Fresh
    // data is at least about 300 ms newer, and 250 leaves some margin.
    QVERIFY2(*data.first().timestamp_ms >= *last->timestamp_ms + 250,
             qPrintable(QString::number(*data.first().timestamp_ms - *last->timestamp_ms)));
}

void SimulatedSensorTest::portGoingAwayGivesTheReaderAnError() {
    const auto sensor = start_sensor();
    QVERIFY(sensor);
    const auto port = open_port(sensor->device_path());
    QVERIFY(port);
    LineReader reader(*port);
    QVERIFY(reader.wait_for_line(is_data));

    // Created before the sensor is unplugged, so an error raised at once is not missed.
    QSignalSpy errors(port.get(), &QSerialPort::errorOccurred);
    sensor->unplug();
    QVERIFY(!sensor->is_running());
    // The port notices the loss through its event handling, so the check is repeated while events
    // are processed.
    QTRY_VERIFY(!errors.isEmpty());
    // Either error is accepted, since the loss can surface as a failed read or as a vanished
    // device.
    QVERIFY2(port->error() == QSerialPort::ReadError || port->error() == QSerialPort::ResourceError,
             qPrintable(port->errorString()));
}

QTEST_GUILESS_MAIN(SimulatedSensorTest)
#include "test_simulated_sensor.moc"
