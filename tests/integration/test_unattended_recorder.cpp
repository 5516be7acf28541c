#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include "manual_timers.h"
#include "monotonic_clock.h"
#include "recording_reader.h"
#include "sensor_fixture.h"
#include "serial_connection.h"
#include "unattended_recorder.h"

Q_DECLARE_METATYPE(SplitPeriod)

// The recorder's workflow in process, against simulated sensors on real pseudo-terminals, with
// its long waits (step time-outs, the repair delay) on a clock moved by hand.
class UnattendedRecorderTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { register_serial_metatypes(); }
    void silentSensorIsASensorErrorOnceTheStepTimesOut();
    void gateClosedByTheRolesIsRepairedAfterTheDelay();
    void unconfirmedSyncIsTriggeredAgainUntilTheCableIsBack();
    void replacedSensorIsRecordedInANewFileUnderItsOwnSerial();
    void splitStartsANewFileAtTheBoundaryWithConsecutivePairs_data();
    void splitStartsANewFileAtTheBoundaryWithConsecutivePairs();
    void retentionAndTheFreeSpaceFloorRemoveOnlyTheRecordersOwnFiles();
};

namespace {

QStringList read_lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// The whole file read back; empty with a warning when it is not a recording of whole rows.
std::optional<Recording> read_whole(const QString& path) {
    const RecordingLoad load = read_recording(path);
    if (!load.error.isEmpty() || !load.warning.isEmpty()) {
        qWarning("%s: %s%s", qPrintable(path), qPrintable(load.error), qPrintable(load.warning));
        return std::nullopt;
    }
    return load.recording;
}

struct Rig {
    explicit Rig(const test_support::WiredPair& pair,
                 const std::function<void(UnattendedRecorder::Settings&)>& adjust = {}) {
        UnattendedRecorder::Settings settings;
        settings.port_a = pair.sync_out->device_path();
        settings.port_b = pair.sync_in->device_path();
        settings.selected_path = dir.filePath(QStringLiteral("run.csv"));
        if (adjust) adjust(settings);
        // Readings carry the real host time, so the clock is real; only the timers are not.
        recorder = std::make_unique<UnattendedRecorder>(settings, timers, &monotonic_seconds);
        events = std::make_unique<QSignalSpy>(recorder.get(), &UnattendedRecorder::event);
        finished = std::make_unique<QSignalSpy>(recorder.get(), &UnattendedRecorder::finished);
    }

    // Lets the wire run, moving the hand clock along with real time so that the controllers'
    // short delays (the queries after opening) pass; false when done never held.
    bool run_until(const std::function<bool()>& done, int timeout_ms = 20000) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done()) {
            if (elapsed.elapsed() > timeout_ms) return false;
            QTest::qWait(5);
            timers.advance(5);
        }
        return true;
    }

    QString event_text() const {
        QStringList texts;
        for (const QList<QVariant>& event : *events) texts << event.at(0).toString();
        return texts.join(QLatin1Char('\n'));
    }

    bool saw_event(const QString& text) const {
        for (const QList<QVariant>& event : *events) {
            if (event.at(0).toString().contains(text)) return true;
        }
        return false;
    }

    QTemporaryDir dir;
    test_support::ManualTimers timers;
    std::unique_ptr<UnattendedRecorder> recorder;
    std::unique_ptr<QSignalSpy> events;
    std::unique_ptr<QSignalSpy> finished;
};

}  // namespace

void UnattendedRecorderTest::silentSensorIsASensorErrorOnceTheStepTimesOut() {
    test_support::WiredPair pair = test_support::start_wired_pair();
    QVERIFY(pair.sync_out && pair.sync_in);
    // The port opens, but nothing ever answers on it.
    pair.sync_in->set_fault(SimulatedFault::silence);
    Rig rig(pair);
    rig.recorder->start();
    // Sensor A answers; the wait is for B alone.
    const SensorSnapshot& a = rig.recorder->session().sensor(SensorId::a);
    QVERIFY(rig.run_until([&] { return a.sync_role == SyncRole::master && a.data_rate_ms; }));
    QCOMPARE(rig.recorder->stage(), UnattendedRecorder::Stage::settling);

    QCOMPARE(rig.finished->count(), 0);
    QCOMPARE(rig.timers.interval(QLatin1String(UnattendedRecorder::STEP_TIMER)),
             UnattendedRecorder::STEP_TIMEOUT_MS);
    QVERIFY(rig.timers.fire(QLatin1String(UnattendedRecorder::STEP_TIMER)));
    QCOMPARE(rig.finished->count(), 1);
    QCOMPARE(rig.finished->at(0).at(0).value<RecorderExit>(), RecorderExit::sensor_error);
    const QString summary = rig.finished->at(0).at(1).toString();
    QVERIFY2(summary.contains(QStringLiteral("Sensor B (%1) did not report its sync mode")
                                  .arg(pair.sync_in->device_path())),
             qPrintable(summary));
    QVERIFY(!QFileInfo::exists(rig.dir.filePath(QStringLiteral("run_gradiometer.csv"))));
}

void UnattendedRecorderTest::gateClosedByTheRolesIsRepairedAfterTheDelay() {
    test_support::WiredPair pair = test_support::start_wired_pair();
    QVERIFY(pair.sync_out && pair.sync_in);
    Rig rig(pair);
    rig.recorder->start();
    const GradiometerSession& session = rig.recorder->session();
    QVERIFY(rig.run_until([&] { return session.recorder().rows() > 50; }));

    // The Slave claims to be Master: the gate closes on the roles, not on the clocks.
    pair.sync_in->inject_bytes(QByteArrayLiteral("#Master MS Mode: 1\r\n"));
    QVERIFY(rig.run_until([&] { return rig.saw_event(QStringLiteral("Gate closed")); }));
    const std::int64_t rows_while_closed = session.recorder().rows();
    QVERIFY(rig.run_until(
        [&] { return rig.timers.is_active(QLatin1String(UnattendedRecorder::REPAIR_TIMER)); },
        2000));
    QTest::qWait(300);
    QCOMPARE(session.recorder().rows(), rows_while_closed);
    QVERIFY(!rig.saw_event(QStringLiteral("setting the pair up again")));

    QVERIFY(rig.timers.fire(QLatin1String(UnattendedRecorder::REPAIR_TIMER)));
    QVERIFY(rig.saw_event(QStringLiteral("setting the pair up again")));
    QVERIFY(rig.run_until(
        [&] { return rig.saw_event(QStringLiteral("Timing OK again; recording resumes.")); }));
    QVERIFY(rig.saw_event(QStringLiteral("Setting Sensor B to Slave")));
    QVERIFY(rig.run_until([&] { return session.recorder().rows() > rows_while_closed + 50; }));
    QCOMPARE(pair.sync_in->mode(), 0);

    rig.recorder->stop();
    QCOMPARE(rig.finished->count(), 1);
    QCOMPARE(rig.finished->at(0).at(0).value<RecorderExit>(), RecorderExit::success);
    const RecordingLoad load =
        read_recording(rig.dir.filePath(QStringLiteral("run_gradiometer.csv")));
    QVERIFY2(load.error.isEmpty() && load.warning.isEmpty(), qPrintable(load.error + load.warning));
    QCOMPARE(static_cast<std::int64_t>(load.recording->size()), session.recorder().rows());
}

// A trigger that goes unconfirmed while both roles stay confirmed, as when the sync cable is
// out while the pair is set up again: it is sent again SYNC_RETRY_MS after the session stops
// waiting for its confirmation, so recording resumes within about two seconds of the cable's
// return, not after the whole sync time-out.
void UnattendedRecorderTest::unconfirmedSyncIsTriggeredAgainUntilTheCableIsBack() {
    test_support::WiredPair pair = test_support::start_wired_pair();
    QVERIFY(pair.sync_out && pair.sync_in);
    Rig rig(pair);
    QSignalSpy progress(rig.recorder.get(), &UnattendedRecorder::progress);
    rig.recorder->start();
    const GradiometerSession& session = rig.recorder->session();
    QVERIFY(rig.run_until([&] { return session.recorder().rows() > 50; }));

    // The Slave reports a lost input clock: its timing needs a sync, which the loose trigger
    // line cannot give.
    pair.sync_out->set_trigger_lost(true);
    pair.sync_in->inject_bytes(QByteArrayLiteral("#Slave needs input clock\r\n"));
    QVERIFY(rig.run_until(
        [&] { return rig.timers.is_active(QLatin1String(UnattendedRecorder::REPAIR_TIMER)); }));
    QVERIFY(rig.timers.fire(QLatin1String(UnattendedRecorder::REPAIR_TIMER)));
    QVERIFY2(
        rig.run_until([&] { return rig.saw_event(QStringLiteral("sending the trigger again")); }),
        qPrintable(rig.event_text().right(900)));
    QCOMPARE(rig.recorder->stage(), UnattendedRecorder::Stage::syncing);
    QVERIFY(rig.run_until([&] {
        for (const QList<QVariant>& line : progress) {
            if (line.at(0).toString().contains(QStringLiteral("waiting for the sync confirmation")))
                return true;
        }
        return false;
    }));
    // Still trying after several confirmation waits.
    const double lost_for_s = 6.0;
    const double until = rig.timers.now_s() + lost_for_s;
    QVERIFY(rig.run_until([&] { return rig.timers.now_s() >= until; }));
    QCOMPARE(rig.recorder->stage(), UnattendedRecorder::Stage::syncing);

    pair.sync_out->set_trigger_lost(false);
    const double back_at = rig.timers.now_s();
    QVERIFY2(rig.run_until([&] {
        return rig.saw_event(QStringLiteral("Timing OK again; recording resumes."));
    }),
             qPrintable(rig.event_text().right(1500)));
    const double resumed_after = rig.timers.now_s() - back_at;
    // One retry cadence and the monitor's measurement; the margin is for a loaded machine.
    QVERIFY2(resumed_after < 5.0, qPrintable(QString::number(resumed_after)));
    rig.recorder->stop();
    QCOMPARE(rig.finished->at(0).at(0).value<RecorderExit>(), RecorderExit::success);
}

// Another sensor on B's port after a loss: nothing of it goes under B's old serial number. The
// old file ends with the replacement in its session log, and the recording goes on in the next
// file of the sequence, headed with the new serial.
void UnattendedRecorderTest::replacedSensorIsRecordedInANewFileUnderItsOwnSerial() {
    test_support::WiredPair pair = test_support::start_wired_pair();
    QVERIFY(pair.sync_out && pair.sync_in);
    QTemporaryDir ports;
    const QString port_b = ports.filePath(QStringLiteral("ttyB"));
    QVERIFY(QFile::link(pair.sync_in->device_path(), port_b));
    Rig rig(pair, [&](UnattendedRecorder::Settings& settings) { settings.port_b = port_b; });
    rig.recorder->start();
    const GradiometerSession& session = rig.recorder->session();
    QVERIFY(rig.run_until([&] { return session.recorder().rows() > 50; }));

    QVERIFY(QFile::remove(port_b));
    pair.sync_in->unplug();
    QVERIFY(rig.run_until([&] { return rig.saw_event(QStringLiteral("Sensor B lost")); }));
    SimulatedSensorConfig other = test_support::default_sync_in_config();
    other.serial_number = QStringLiteral("NORV-B-2002");
    SimulatedSensor replacement(other);
    SimulatedSensor::wire_sync_cable(*pair.sync_out, replacement);
    QVERIFY(replacement.start());
    QVERIFY(QFile::link(replacement.device_path(), port_b));
    QVERIFY(rig.timers.fire(QLatin1String(UnattendedRecorder::RECONNECT_TIMER)));
    QVERIFY2(rig.run_until([&] {
        return rig.saw_event(QStringLiteral("Timing OK again")) && session.recorder().rows() > 50;
    }),
             qPrintable(rig.event_text().right(1500)));
    QVERIFY(
        rig.saw_event(QStringLiteral("Sensor B replaced: serial NORV-B-1002 is now NORV-B-2002")));
    rig.recorder->stop();
    QCOMPARE(rig.finished->at(0).at(0).value<RecorderExit>(), RecorderExit::success);

    const std::optional<Recording> first =
        read_whole(rig.dir.filePath(QStringLiteral("run_gradiometer.csv")));
    const std::optional<Recording> second =
        read_whole(rig.dir.filePath(QStringLiteral("run.2_gradiometer.csv")));
    QVERIFY(first && second);
    QCOMPARE(first->serial_b, QStringLiteral("NORV-B-1002"));
    QCOMPARE(second->serial_b, QStringLiteral("NORV-B-2002"));
    QVERIFY(second->size() > 0);
    QCOMPARE(static_cast<std::int64_t>(first->size() + second->size()),
             rig.recorder->rows_written());
    const QStringList old_log =
        read_lines(rig.dir.filePath(QStringLiteral("run_gradiometer_session.csv")));
    QVERIFY2(old_log.last().contains(QStringLiteral(
                 ",sensor replaced,B,old serial NORV-B-1002; new serial NORV-B-2002")),
             qPrintable(old_log.join('\n')));
    const QString new_log =
        read_lines(rig.dir.filePath(QStringLiteral("run.2_gradiometer_session.csv"))).join('\n');
    QVERIFY2(new_log.contains(QStringLiteral("NORV-B-2002")), qPrintable(new_log));
}

void UnattendedRecorderTest::splitStartsANewFileAtTheBoundaryWithConsecutivePairs_data() {
    QTest::addColumn<SplitPeriod>("split");
    QTest::addColumn<QDateTime>("before");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("restart");
    const QDateTime day_end(QDate(2026, 12, 16), QTime(23, 59, 30), Qt::UTC);
    QTest::newRow("UTC day") << SplitPeriod::day << day_end << QStringLiteral("run_2026-12-16")
                             << QStringLiteral("run_2026-12-17") << false;
    QTest::newRow("UTC hour") << SplitPeriod::hour
                              << QDateTime(QDate(2026, 12, 17), QTime(4, 59, 30), Qt::UTC)
                              << QStringLiteral("run_2026-12-17T04")
                              << QStringLiteral("run_2026-12-17T05") << false;
    // A file of the period is there already, as after a restart: the next part file.
    QTest::newRow("restart within the day")
        << SplitPeriod::day << day_end << QStringLiteral("run_2026-12-16.2")
        << QStringLiteral("run_2026-12-17") << true;
}

// Across a UTC boundary of an injected wall clock: the last pair of one file and the first of
// the next are consecutive, none lost or written twice; each file has its header and session
// log; the first log names the next file. A clock stepped back across the boundary stays in
// the new file.
void UnattendedRecorderTest::splitStartsANewFileAtTheBoundaryWithConsecutivePairs() {
    QFETCH(SplitPeriod, split);
    QFETCH(QDateTime, before);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, restart);

    test_support::WiredPair pair = test_support::start_wired_pair();
    QVERIFY(pair.sync_out && pair.sync_in);
    Rig rig(pair, [&](UnattendedRecorder::Settings& settings) { settings.split = split; });
    const QByteArray earlier = "an earlier run's recording\r\n";
    if (restart) {
        QFile file(rig.dir.filePath(QStringLiteral("run_2026-12-16_gradiometer.csv")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(earlier);
    }
    // The wall clock runs with the hand-moved timers, from a time the test can set.
    QDateTime origin = before;
    double origin_s = rig.timers.now_s();
    const auto set_wall_clock = [&](const QDateTime& time) {
        origin = time;
        origin_s = rig.timers.now_s();
    };
    rig.recorder->set_utc_clock(
        [&] { return origin.addMSecs(std::llround((rig.timers.now_s() - origin_s) * 1000.0)); });
    QSignalSpy started(rig.recorder.get(), &UnattendedRecorder::recording_started);
    rig.recorder->start();
    const GradiometerSession& session = rig.recorder->session();
    QVERIFY(rig.run_until([&] { return session.recorder().rows() > 50; }));
    QCOMPARE(started.count(), 1);

    set_wall_clock(before.addSecs(29).addMSecs(800));
    QVERIFY(rig.run_until([&] { return started.count() == 2 && session.recorder().rows() > 50; }));
    QVERIFY(rig.saw_event(QStringLiteral("continues in %1_gradiometer.csv").arg(second)));
    // Stepped back across the boundary: no way back to the earlier file.
    set_wall_clock(before.addSecs(20));
    const std::int64_t rows = session.recorder().rows();
    QVERIFY(rig.run_until([&] { return session.recorder().rows() > rows + 50; }));
    QVERIFY(rig.saw_event(QStringLiteral("The wall clock stepped back")));
    QCOMPARE(started.count(), 2);
    // The metrics count across both files and name the one being written.
    const RecorderMetrics metrics = rig.recorder->metrics();
    QCOMPARE(metrics.pairs_written, rig.recorder->rows_written());
    QVERIFY(metrics.pairs_written > session.recorder().rows());
    QCOMPARE(metrics.recording_file, started.at(1).at(0).toString());
    QVERIFY(metrics.gate_open && metrics.timing_ok);
    for (const RecorderMetrics::Sensor& sensor : metrics.sensors) {
        QVERIFY(sensor.connected);
        QCOMPARE(sensor.stream_health, std::optional<StreamHealth>(StreamHealth::valid));
    }
    rig.recorder->stop();
    QCOMPARE(rig.finished->at(0).at(0).value<RecorderExit>(), RecorderExit::success);

    const QString first_path = rig.dir.filePath(first + QStringLiteral("_gradiometer.csv"));
    const QString second_path = rig.dir.filePath(second + QStringLiteral("_gradiometer.csv"));
    QCOMPARE(started.at(0).at(0).toString(), first_path);
    QCOMPARE(started.at(1).at(0).toString(), second_path);
    const std::optional<Recording> a = read_whole(first_path);
    const std::optional<Recording> b = read_whole(second_path);
    QVERIFY(a && b);
    QVERIFY(a->size() > 50 && b->size() > 50);
    QCOMPARE(b->serial_b, a->serial_b);
    QCOMPARE(static_cast<std::int64_t>(a->size() + b->size()), rig.recorder->rows_written());
    // The default 8 ms rate: every pair of the run follows its predecessor by one sample.
    QCOMPARE(b->timestamp_ms.front() - a->timestamp_ms.back(), std::uint64_t{8});
    for (const Recording* recording : {&*a, &*b}) {
        for (std::size_t i = 1; i < recording->size(); ++i) {
            QCOMPARE(recording->timestamp_ms[i] - recording->timestamp_ms[i - 1], std::uint64_t{8});
        }
    }

    const QStringList first_log =
        read_lines(rig.dir.filePath(first + QStringLiteral("_gradiometer_session.csv")));
    const QStringList second_log =
        read_lines(rig.dir.filePath(second + QStringLiteral("_gradiometer_session.csv")));
    QVERIFY(first_log.size() > 3 && second_log.size() > 3);
    QVERIFY(first_log.at(1).contains(QStringLiteral(",start,")));
    QVERIFY2(first_log.last().contains(QStringLiteral(",split,,%1_gradiometer.csv").arg(second)),
             qPrintable(first_log.join('\n')));
    QVERIFY(second_log.at(1).contains(QStringLiteral(",start,")));
    QVERIFY(second_log.join('\n').contains(QStringLiteral(",sensor,B,")));
    QVERIFY(second_log.last().contains(QStringLiteral(",stop,")));
    if (restart) {
        QFile file(rig.dir.filePath(QStringLiteral("run_2026-12-16_gradiometer.csv")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), earlier);
    }
}

// Retention removes the recorder's own split files of old periods at the start, whatever their
// part or period length, and nothing else. Free space below the floor then removes the oldest
// own file left; when that is not enough the recording stops cleanly with exit status 5 and
// the last progress line says why.
void UnattendedRecorderTest::retentionAndTheFreeSpaceFloorRemoveOnlyTheRecordersOwnFiles() {
    test_support::WiredPair pair = test_support::start_wired_pair();
    QVERIFY(pair.sync_out && pair.sync_in);
    static constexpr qint64 GIB = qint64{1} << 30;
    Rig rig(pair, [](UnattendedRecorder::Settings& settings) {
        settings.split = SplitPeriod::day;
        settings.keep_days = 2;
        settings.min_free_bytes = GIB;
    });
    const QStringList removed_at_start{
        "run_2026-12-10_gradiometer.csv", "run_2026-12-10_gradiometer_session.csv",
        "run_2026-12-10T05_gradiometer.csv", "run_2026-12-13.2_gradiometer.csv"};
    const QStringList oldest_kept{"run_2026-12-14_gradiometer.csv",
                                  "run_2026-12-14_gradiometer_session.csv"};
    const QStringList never_removed{"other_2026-12-01_gradiometer.csv", "run_2026-12-01_notes.csv",
                                    "run_gradiometer.csv", "run_2026-12-01_gradiometer.csv.bak"};
    for (const QString& name : removed_at_start + oldest_kept + never_removed) {
        QFile file(rig.dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x\r\n");
    }
    const QDateTime noon(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);
    rig.recorder->set_utc_clock([&] { return noon; });
    qint64 free = 10 * GIB;
    rig.recorder->set_free_space([&](const QString&) { return std::optional<qint64>(free); });
    QSignalSpy progress(rig.recorder.get(), &UnattendedRecorder::progress);
    rig.recorder->start();
    const GradiometerSession& session = rig.recorder->session();
    QVERIFY(rig.run_until([&] { return session.recorder().rows() > 50; }));
    for (const QString& name : removed_at_start) {
        QVERIFY2(!QFileInfo::exists(rig.dir.filePath(name)), qPrintable(name));
    }
    for (const QString& name : oldest_kept + never_removed) {
        QVERIFY2(QFileInfo::exists(rig.dir.filePath(name)), qPrintable(name));
    }

    free = GIB / 2;
    QVERIFY(rig.run_until([&] { return rig.finished->count() == 1; }));
    QCOMPARE(rig.finished->at(0).at(0).value<RecorderExit>(), RecorderExit::write_failure);
    for (const QString& name : oldest_kept) {
        QVERIFY2(!QFileInfo::exists(rig.dir.filePath(name)), qPrintable(name));
    }
    for (const QString& name : never_removed) {
        QVERIFY2(QFileInfo::exists(rig.dir.filePath(name)), qPrintable(name));
    }
    const QString last_line = progress.last().at(0).toString();
    QVERIFY2(last_line.contains(
                 QStringLiteral("(stopped: free space 512.0 MiB is below --min-free 1.0 GiB)")),
             qPrintable(last_line));
    const QString recording = rig.dir.filePath(QStringLiteral("run_2026-12-16_gradiometer.csv"));
    const std::optional<Recording> rows = read_whole(recording);
    QVERIFY(rows);
    QCOMPARE(static_cast<std::int64_t>(rows->size()), rig.recorder->rows_written());
    const QStringList log =
        read_lines(rig.dir.filePath(QStringLiteral("run_2026-12-16_gradiometer_session.csv")));
    QVERIFY2(log.last().contains(QStringLiteral(",stop,")), qPrintable(log.join('\n')));
}

QTEST_GUILESS_MAIN(UnattendedRecorderTest)
#include "test_unattended_recorder.moc"
