// The whole workflow as an operator runs it, against two simulated sensors wired by a sync
// cable: pick the ports, connect, set the roles the wiring asks for, sync, record, save.

#include <qcustomplot.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>
#include <array>
#include <cmath>
#include <memory>
#include <optional>

#include "asd_panel.h"
#include "demo_sensors.h"
#include "main_window.h"
#include "number_format.h"
#include "sensor_panel.h"
#include "serial_connection.h"
#include "session_log_reader.h"
#include "time_series_panel.h"
#include "version.h"

namespace {

// Also the spacing expected between recorded timestamps and the interval shown in the window.
constexpr int DATA_RATE_MS = 4;
// An upper bound for each wait, not a delay: the QTRY macros go on as soon as their condition
// holds.
constexpr int STEP_TIMEOUT_MS = 10000;
// About three seconds of pairs at 4 ms.
constexpr int RECORDED_ROWS = 750;
// Small enough that every stream fills a spectrum within a second.
constexpr int ASD_POINT_COUNT = 200;
// B sees the field 2.5 nT above A; the sensors' own noise is 0.01 nT rms each.
constexpr double EXPECTED_DIFFERENCE_NT = -DemoSensors::GRADIENT_NT;
// Independent noise of 0.01 nT on each sensor gives about 0.014 nT on the difference, so this
// leaves roughly seven times that: -2.51 passes, -2.65 fails.
constexpr double DIFFERENCE_TOLERANCE_NT = 0.1;

// Sends mouse events as a user would, so a disabled button does not react.
void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

// Finds the port by the device path stored as item data, not by the visible label. A failed check
// returns from this helper only; the test is marked as failed while the caller goes on.
void choose_port(SensorPanel* card, const QString& device) {
    const int index = card->port_combo->findData(device);
    QVERIFY2(index >= 0, qPrintable(device));
    card->port_combo->setCurrentIndex(index);
}

// The spectra averaged so far for A, B and A−B, read from the ASD status line.
std::optional<std::array<long long, 3>> averaged_counts(const ASDSpectrumPanel* asd) {
    static const QRegularExpression pattern(
        QStringLiteral("Spectra averaged: A ([\\d,]+)  •  B ([\\d,]+)  •  A−B ([\\d,]+)"));
    const QRegularExpressionMatch match = pattern.match(asd->status_label->text());
    // A status line without all three counts gives nothing, which lets the waiting callers simply
    // poll again.
    if (!match.hasMatch()) return std::nullopt;
    std::array<long long, 3> counts{};
    for (int i = 0; i < 3; ++i) {
        // Group 0 is the whole match, so the streams start at 1. The grouping commas go first, as
        // toLongLong() would reject them: "1,234" becomes 1234.
        counts[static_cast<std::size_t>(i)] =
            match.captured(i + 1).remove(QLatin1Char(',')).toLongLong();
    }
    return counts;
}

}  // namespace

class EndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void operatorSyncsRecordsAndSavesExactPairs();
};

// Qt Test runs this before the test slot, so the types are registered before any sensor or window
// exists.
void EndToEndTest::initTestCase() { register_serial_metatypes(); }

// One continuous run in which each step needs the state left by the one before: ports, connection,
// roles, sync, recording, then the saved files. The gate is checked as closed twice on the way, so
// that its opening after the sync means something.
void EndToEndTest::operatorSyncsRecordsAndSavesExactPairs() {
    DemoSensors demo(DATA_RATE_MS);
    QVERIFY2(demo.start(), qPrintable(demo.error_string()));
    // A is the device on Sync Out and B the one on Sync In, which is why A has to become Master
    // further down.
    const QString path_a = demo.sync_out().device_path();
    const QString path_b = demo.sync_in().device_path();

    // Declared before the window and so destroyed after it: the folder still exists while the
    // window shuts down.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    MainWindow window;
    // Only the simulated ports, whatever the machine has.
    window.set_port_lister([] { return MainWindow::PortList{}; });
    window.add_simulated_ports(demo.ports());
    // Collects what would otherwise be modal boxes, which would stall the test. It must still be
    // empty at the end.
    QStringList boxes;
    for (SensorPanel* card : {window.sensor_a, window.sensor_b}) {
        card->set_message_box_handler(
            [&boxes](QMessageBox::Icon, const QString& title, const QString&) { boxes << title; });
    }
    MainWindow::RecordingDialogs dialogs;
    dialogs.choose_path = [&folder](const QString&) { return folder.filePath("run.csv"); };
    dialogs.confirm_overwrite = [](const QString&) { return false; };
    dialogs.show_start_error = [&boxes](const QString& message) { boxes << message; };
    window.set_recording_dialogs(dialogs);
    window.asd_spectrum->point_count_spin->setValue(ASD_POINT_COUNT);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Every reading that reaches the recorder while it records must find the gate open.
    int closed_gate_readings = 0;
    for (SensorPanel* card : {window.sensor_a, window.sensor_b}) {
        // Counts instead of checking on the spot, because a QVERIFY in here would only leave the
        // lambda.
        QObject::connect(card, &SensorPanel::measurement_received, this, [&] {
            if (window.session().recorder().active() &&
                !window.session().recorder().gradiometer_enabled()) {
                ++closed_gate_readings;
            }
        });
    }

    QVERIFY(window.sensor_a->port_combo->currentText().endsWith("Simulated NORV sensor A"));
    choose_port(window.sensor_a, path_a);
    choose_port(window.sensor_b, path_b);
    click(window.sensor_a->connect_button);
    click(window.sensor_b->connect_button);
    QTRY_VERIFY_WITH_TIMEOUT(
        window.sensor_a->connected_port() == path_a && window.sensor_b->connected_port() == path_b,
        STEP_TIMEOUT_MS);

    // Both power up as Master: the gate refuses the pair until the wiring is followed.
    QTRY_VERIFY_WITH_TIMEOUT(window.sensor_a->sync_role() == "master" &&
                                 window.sensor_b->sync_role() == "master" &&
                                 window.sensor_a->timestamp_state() == "available" &&
                                 window.sensor_b->timestamp_state() == "available" &&
                                 window.sensor_a->data_rate_ms() == DATA_RATE_MS &&
                                 window.sensor_b->data_rate_ms() == DATA_RATE_MS,
                             STEP_TIMEOUT_MS);
    // The wait above covers the roles, timestamps and data rates of both sensors, so this text is
    // judged on complete reports.
    QVERIFY(window.sync_status_label->text().startsWith("INVALID: both sensors report MASTER."));
    QVERIFY(!window.time_series->gradiometer_enabled());

    click(window.sensor_a->master_button);
    click(window.sensor_b->slave_button);
    QTRY_COMPARE_WITH_TIMEOUT(
        window.sync_status_label->text(),
        QStringLiteral("Ready: Sensor A MASTER (SCB Sync Out) → Sensor B SLAVE (SCB Sync In)"),
        STEP_TIMEOUT_MS);
    // Slaved to A's clock, B still counts its own milliseconds.
    QTRY_VERIFY_WITH_TIMEOUT(window.timestamp_alignment_label->text().startsWith("NEEDS SYNC"),
                             STEP_TIMEOUT_MS);
    // The right roles alone must not open the gate; the timestamps have to agree as well.
    QVERIFY(!window.time_series->gradiometer_enabled());

    QVERIFY(window.sync_button->isEnabled());
    click(window.sync_button);
    QTRY_COMPARE_WITH_TIMEOUT(window.sync_status_label->text(),
                              QStringLiteral("Sensors sync complete."), STEP_TIMEOUT_MS);
    // Waited for separately from the sync message, since the alignment may be settled later than
    // the commands.
    QTRY_COMPARE_WITH_TIMEOUT(
        window.timestamp_alignment_label->text(),
        QStringLiteral("TIMING OK — Timestamp cadence and sample phase are aligned."),
        STEP_TIMEOUT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(window.time_series->gradiometer_enabled(), STEP_TIMEOUT_MS);
    QCOMPARE(window.timestamp_interval_label->text(), QStringLiteral("Interval: 4 ms"));
    QCOMPARE(window.timestamp_phase_label->text(), QStringLiteral("Phase: 0 ms"));

    click(window.start_recording_button);
    QVERIFY(window.session().recorder().active());
    // The dialog chose run.csv, yet the recording goes to a name with _gradiometer added; the
    // files read below depend on that.
    QCOMPARE(window.recording_status_label->text(),
             QStringLiteral("RECORDING  •  run_gradiometer.csv"));
    // A command sent while recording reaches the session log from each sensor's controller.
    window.filter_combo->setCurrentIndex(0);
    // The first filter entry is the one the session log must later show as "Filters off".
    click(window.apply_filter_button);

    // A − B is plotted, and it is the gradient alone: pairs of different instants would carry
    // the mains hum into it.
    QCPGraph* difference = window.time_series->curve_difference();
    QTRY_VERIFY_WITH_TIMEOUT(difference->dataCount() > 0, STEP_TIMEOUT_MS);
    // Stepping back from the end needs at least one point, which the wait above ensures.
    const double plotted = (difference->data()->constEnd() - 1)->value;
    QVERIFY2(std::abs(plotted - EXPECTED_DIFFERENCE_NT) < DIFFERENCE_TOLERANCE_NT,
             qPrintable(QString::number(plotted)));

    // Every stream's average keeps taking new spectra.
    std::optional<std::array<long long, 3>> first_counts;
    // Each poll reads the counts again, and the last reading stays as the baseline for the next
    // wait. The inner parentheses matter, because && binds tighter than the assignment.
    QTRY_VERIFY_WITH_TIMEOUT(
        (first_counts = averaged_counts(window.asd_spectrum)) && (*first_counts)[2] > 0,
        STEP_TIMEOUT_MS);
    // The lambda is called anew on each poll and wants all three streams to have grown: from 3, 3,
    // 1 the counts 4, 4, 2 pass, but 4, 4, 1 do not.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const auto counts = averaged_counts(window.asd_spectrum);
            return counts && (*counts)[0] > (*first_counts)[0] &&
                   (*counts)[1] > (*first_counts)[1] && (*counts)[2] > (*first_counts)[2];
        }(),
        STEP_TIMEOUT_MS);

    QTRY_VERIFY_WITH_TIMEOUT(window.session().recorder().rows() >= RECORDED_ROWS, STEP_TIMEOUT_MS);
    click(window.stop_recording_button);
    QVERIFY(!window.session().recorder().active());
    // Read after the stop, when the count is final; the status text, the file and the session log
    // are all compared with it.
    const std::int64_t rows = window.session().recorder().rows();
    QCOMPARE(window.recording_status_label->text(),
             QStringLiteral("Saved %1 exact timestamp pairs  •  run_gradiometer.csv")
                 .arg(number_format::grouped(rows)));
    QCOMPARE(closed_gate_readings, 0);

    QFile file(folder.filePath("run_gradiometer.csv"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.first(), QByteArray("pc_time_utc,timestamp_ms,sensor_a_nt [NORV-A-1001],"
                                       "sensor_b_nt [NORV-B-1002],a_minus_b_nt\r"));
    // The file ends with a line break, so the split leaves an empty last element. With the header
    // that makes two more elements than rows: 750 rows give 752.
    QVERIFY(lines.last().isEmpty());
    QCOMPARE(lines.size() - 2, static_cast<int>(rows));
    std::optional<qulonglong> previous;
    for (int i = 1; i < lines.size() - 1; ++i) {
        // Trimming drops the carriage return, which would otherwise stay on the last field.
        const QList<QByteArray> fields = lines.at(i).trimmed().split(',');
        QCOMPARE(fields.size(), 5);
        const qulonglong timestamp = fields.at(1).toULongLong();
        if (previous) {
            // A lost pair shows up as a step of 8. The subtraction is unsigned, so a timestamp
            // that runs backwards wraps to a huge number and fails too.
            QVERIFY2(
                timestamp - *previous == DATA_RATE_MS,
                qPrintable(
                    QStringLiteral("row %1: %2 after %3").arg(i).arg(timestamp).arg(*previous)));
        }
        previous = timestamp;
        const double a = fields.at(2).toDouble();
        const double b = fields.at(3).toDouble();
        const double a_minus_b = fields.at(4).toDouble();
        // The difference is recomputed from the printed values, so a little room is left for their
        // rounding.
        QVERIFY(std::abs(a_minus_b - (a - b)) < 1e-6);
        QVERIFY2(std::abs(a_minus_b - EXPECTED_DIFFERENCE_NT) < DIFFERENCE_TOLERANCE_NT,
                 lines.at(i).constData());
    }

    // The session log beside it tells the set-up the sensors reported and what was sent.
    const SessionLogRead log = read_session_log(folder.filePath("run_gradiometer_session.csv"));
    QVERIFY2(log.error.isEmpty(), qPrintable(log.error));
    QStringList events;
    for (const SessionEvent& event : log.events) {
        // An event without a sensor keeps its empty place, hence the two bars in "start||".
        events << QStringList{event.event, event.sensor, event.detail}.join(QLatin1Char('|'));
    }
    QCOMPARE(events.constFirst(),
             QStringLiteral("start||program Vantrel %1; gate open").arg(app_version()));
    // The first arg() call fills %1 to %4 together and the second fills %5. "None sent" holds
    // although a filter was applied, because this entry describes the state before that command.
    const QString setup = QStringLiteral(
        "sensor|%1|port %2; baud 115200; serial %3; role %4; data rate %5 ms; last filter none "
        "sent");
    QVERIFY(events.contains(setup.arg("A", path_a, "NORV-A-1001", "Master").arg(DATA_RATE_MS)));
    QVERIFY(events.contains(setup.arg("B", path_b, "NORV-B-1002", "Slave").arg(DATA_RATE_MS)));
    for (const QString& sensor : {QStringLiteral("A"), QStringLiteral("B")}) {
        QVERIFY(events.contains(QStringLiteral("settings|%1|#Firmware: 3.2.0").arg(sensor)));
        QVERIFY(events.contains(QStringLiteral("command|%1|Filters off \"{\"").arg(sensor)));
    }
    // Only the two ends are compared; the part between the row count and the result is left open.
    QVERIFY2(events.constLast().startsWith(QStringLiteral("stop||rows %1; ").arg(rows)) &&
                 events.constLast().endsWith(QStringLiteral("; result saved")),
             qPrintable(events.constLast()));

    QVERIFY(boxes.isEmpty());
    // close() returns false if the window refuses, for instance by ignoring the close event.
    QVERIFY(window.close());
}

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(EndToEndTest)
#include "test_end_to_end.moc"
