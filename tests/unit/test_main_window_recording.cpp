/*
 * Drives recordings from start to saved file through a main window whose dialogs are mostly
 * answered by a script and whose time comes from a clock the tests set. Before each test init()
 * builds a fresh window, temporary folder and script, and cleanup() drops window and folder. A
 * typical test opens the gate, starts, pushes readings or pairs into the session, stops, and
 * compares the status bar, the row count and the files on disk. feed() moves sensor timestamps and
 * clock together, so the length of a stall follows from the number of readings, not from real
 * waiting. Later tests cover review windows, the session log and a sensor swapped during a
 * recording.
 */
#include <QApplication>
#include <QDialog>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <memory>

#include "file_size_limit.h"
#include "main_window.h"
#include "main_window_fixture.h"
#include "path_label.h"
#include "plot_export.h"
#include "recording_reader.h"
#include "recording_review.h"
#include "sensor_panel.h"
#include "serial_connection.h"
#include "session_log_reader.h"
#include "time_series_panel.h"

#ifdef Q_OS_UNIX
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#endif

namespace {

// Records what the modal steps of starting a recording were asked, and answers them.
struct DialogScript {
    QString path;  // empty: the operator cancels the save dialog
    // Yes by default, so a test can start a second recording on the same path without touching the
    // script.
    bool overwrite = true;
    // One entry per question asked; several files named in one question share an entry, separated
    // by newlines.
    QStringList overwrite_questions;
    QStringList start_errors;
};

// The callbacks hold a reference to the script, not a copy. A test can therefore change its
// answers after init() and read the collected questions, but the script must live as long as the
// dialogs can be called.
MainWindow::RecordingDialogs scripted(DialogScript& script) {
    MainWindow::RecordingDialogs dialogs;
    dialogs.choose_path = [&script](const QString&) { return script.path; };
    dialogs.confirm_overwrite = [&script](const QString& path) {
        script.overwrite_questions << path;
        return script.overwrite;
    };
    dialogs.show_start_error = [&script](const QString& message) {
        script.start_errors << message;
    };
    return dialogs;
}

// Runs what the timer runs when it fires.
void tick(QTimer* timer) { QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection); }

// How a recording can go on without pairs.
enum class Stall { b_unplugged, b_untimed, both_master, b_stopped, invalid_readings };

}  // namespace

// Lets a Stall travel through the QVariant behind the test data columns. The macro has to stand at
// global scope, outside the unnamed namespace that holds the enum.
Q_DECLARE_METATYPE(Stall)

class MainWindowRecordingTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void recordingRunsUntilStopped();
    void cancelledOrDeclinedStartChangesNothing_data();
    void cancelledOrDeclinedStartChangesNothing();
    void startFailureIsReportedAndKeepsTheBarIdle();
    void progressIsShownEveryHundredRows();
    void writeFailureEndsTheRecording_data();
    void writeFailureEndsTheRecording();
    void stallIsShownAtOnceWithItsCause_data();
    void stallIsShownAtOnceWithItsCause();
    void slowDataRateIsNoStall();
    void savedSummaryCountsInterruptions();
    void savedFileIsNamedInFullUnderTheBar();
    void saveDialogSaysWhatIsAddedToTheName();
    void sessionLogFailureIsAddedToTheStatus();
    void recordingOpensForReviewBesideTheLiveWindow();
    void droppedFilesAndKeysOpenAndCloseReviews();
    void sensorCommandsAndErrorsReachTheSessionLog();
    void replacedSensorIsNotRecordedUnderItsColumn();

private:
    // True only if both buttons, the LED and the timer label agree, so a single control left in
    // the recording state is enough to fail a test.
    bool bar_is_idle() const;
    bool warning_shown() const;
    // Routes readings every 8 ms from where the last ones left off, moving the clock along.
    void feed(int count, bool from_a, bool from_b, bool valid = true, bool b_timestamped = true);

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QTemporaryDir> folder;
    // Referenced by the window's dialog callbacks; init() assigns a new value in place, so the
    // reference stays good.
    DialogScript script;
    // The window's clock in seconds. It stands still unless feed() or a test moves it, even while
    // a test waits on the event loop.
    double now = 100.0;
    // Sensor time in milliseconds for the next reading. It carries over between calls of feed(),
    // so that successive calls form one unbroken 8 ms series.
    std::uint64_t next_timestamp = 1000;
};

void MainWindowRecordingTest::initTestCase() { register_serial_metatypes(); }

void MainWindowRecordingTest::init() {
    window = test_support::make_portless_window();
    now = 100.0;
    next_timestamp = 1000;
    // The lambda reads the member at each call, so changing now is all a test needs to do to let
    // time pass.
    window->set_clock([this] { return now; });
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    // Only the path is given; the other fields return to their defaults, which clears questions
    // and errors left by the previous test.
    script = DialogScript{folder->filePath("run.csv")};
    window->set_recording_dialogs(scripted(script));
}

void MainWindowRecordingTest::cleanup() {
    // The window goes first, while the folder with its recording files and the script its
    // callbacks refer to still exist.
    window.reset();
    folder.reset();
}

// The warning state is a dynamic property on the label. If it was never set, the invalid QVariant
// converts to false, which counts as no warning.
bool MainWindowRecordingTest::warning_shown() const {
    return window->recording_status_label->property("warning").toBool();
}

// Hands readings straight to the session, bypassing cards and links. Both sensors get the same
// timestamp in each round and can form an exact pair; a flag that leaves out B, its timestamp or
// the validity takes that pair away. Time advances even when neither sensor delivers.
void MainWindowRecordingTest::feed(int count, bool from_a, bool from_b, bool valid,
                                   bool b_timestamped) {
    for (int i = 0; i < count; ++i) {
        NORVMeasurement reading;
        reading.value_nt = 49000.0 + i;
        reading.valid = valid;
        reading.timestamp_ms = next_timestamp;
        now += 0.008;
        reading.host_time = now;
        if (from_a) window->session().on_measurement(SensorId::a, reading);
        // Cleared only after A has received its copy of the reading, so A stays timestamped while
        // B does not.
        if (!b_timestamped) reading.timestamp_ms.reset();
        if (from_b) window->session().on_measurement(SensorId::b, reading);
        next_timestamp += 8;
    }
}

bool MainWindowRecordingTest::bar_is_idle() const {
    return window->start_recording_button->isEnabled() &&
           !window->stop_recording_button->isEnabled() &&
           !window->recording_led->property("active").toBool() &&
           !window->recording_timer_label->property("active").toBool();
}

// Follows one full cycle of idle, recording and saved, then checks the elapsed time display during
// a second recording and after it.
void MainWindowRecordingTest::recordingRunsUntilStopped() {
    test_support::open_gate(*window);
    QVERIFY(bar_is_idle());
    QCOMPARE(window->recording_timer_label->text(), QStringLiteral("Not recording"));
    QCOMPARE(window->recording_status_label->text(), QStringLiteral("Exact-pair gradiometer CSV"));

    window->start_recording_button->click();
    QVERIFY(window->session().recorder().active());
    QVERIFY(!window->start_recording_button->isEnabled());
    QVERIFY(window->stop_recording_button->isEnabled());
    QVERIFY(window->recording_led->property("active").toBool());
    QCOMPARE(window->recording_timer_label->text(), QStringLiteral("REC  00:00:00"));
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("RECORDING  •  run_gradiometer.csv"));
    // The folder is new, so neither the CSV nor its session log exists yet and there is nothing to
    // ask about.
    QVERIFY(script.overwrite_questions.isEmpty());

    test_support::route_pairs(*window, 3, 2000);
    window->stop_recording_button->click();
    QVERIFY(bar_is_idle());
    QVERIFY(!window->session().recorder().active());
    QCOMPARE(window->recording_timer_label->text(), QStringLiteral("Not recording"));
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("Saved 3 exact timestamp pairs  •  run_gradiometer.csv"));

    // The clock shows the time since the start on the window's clock at each tick; a coarse
    // timer would tick up to 5 % early.
    QTimer* clock = window->findChild<QTimer*>(QStringLiteral("recordingClockTimer"));
    QVERIFY(clock != nullptr);
    QCOMPARE(clock->timerType(), Qt::PreciseTimer);
    // The first recording's file is still there, so this start passes through the overwrite
    // question, which the script answers with yes.
    window->start_recording_button->click();
    // 3725.9 s is 1 h, 2 min and 5.9 s. The display cuts the fraction off instead of rounding,
    // which gives 01:02:05 and not 01:02:06.
    now += 3725.9;
    tick(clock);
    QCOMPARE(window->recording_timer_label->text(), QStringLiteral("REC  01:02:05"));
    window->stop_recording_button->click();
    // Idle, the clock's timer leaves the label alone.
    now = 1e9;
    // The clock was moved far ahead first, so a tick that still wrote to the label would show up
    // as a changed text.
    tick(clock);
    QCOMPARE(window->recording_timer_label->text(), QStringLiteral("Not recording"));
}

void MainWindowRecordingTest::cancelledOrDeclinedStartChangesNothing_data() {
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QStringList>("present");
    const QString recording = QStringLiteral("run_gradiometer.csv");
    const QString log = QStringLiteral("run_gradiometer_session.csv");
    QTest::newRow("save dialog cancelled") << true << QStringList{recording};
    QTest::newRow("overwrite declined") << false << QStringList{recording};
    // The session log is part of the recording: it alone is asked about too.
    QTest::newRow("overwrite of the session log declined") << false << QStringList{log};
    // Both are named in one question.
    QTest::newRow("overwrite of both declined") << false << QStringList{recording, log};
}

// Whether the operator cancels the save dialog or refuses to overwrite, the files must keep their
// content and the status bar its idle text.
void MainWindowRecordingTest::cancelledOrDeclinedStartChangesNothing() {
    QFETCH(bool, cancel);
    QFETCH(QStringList, present);
    QStringList existing;
    for (const QString& name : present) {
        QFile file(folder->filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
        // Native separators, because the expected question shows the paths in the platform's own
        // notation.
        existing << QDir::toNativeSeparators(file.fileName());
    }
    // An empty path is how the script cancels the save dialog. That ends the start before the
    // overwrite question, hence the empty list expected below.
    if (cancel) script.path.clear();
    script.overwrite = false;

    window->start_csv_recording();
    QVERIFY(bar_is_idle());
    QVERIFY(!window->session().recorder().active());
    QCOMPARE(window->recording_status_label->text(), QStringLiteral("Exact-pair gradiometer CSV"));
    // One question is expected however many files exist; with both present it holds the CSV path,
    // a newline and the session log path, in the order of the table.
    QCOMPARE(script.overwrite_questions,
             cancel ? QStringList() : QStringList{existing.join(QLatin1Char('\n'))});
    // Reading the content back catches a start that truncates a file before it has the operator's
    // consent.
    for (const QString& name : present) {
        QFile file(folder->filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
    }
}

void MainWindowRecordingTest::startFailureIsReportedAndKeepsTheBarIdle() {
    // A file where the folder should be: the folder cannot be created.
    QFile blocker(folder->filePath("blocked"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    script.path = folder->filePath("blocked/run.csv");
    // Stands for the result of an earlier recording. A start that fails must leave this text in
    // place instead of clearing it or showing a recording.
    window->recording_status_label->setText(
        QStringLiteral("Saved 5 exact timestamp pairs  •  a.csv"));

    window->start_csv_recording();
    QCOMPARE(script.start_errors.size(), 1);
    QVERIFY(!script.start_errors.first().isEmpty());
    QVERIFY(bar_is_idle());
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("Saved 5 exact timestamp pairs  •  a.csv"));
}

// The status text changes at full hundreds only: not at row 99, at row 100, not at row 199, and
// then at row 1,000, which also shows the thousands separator.
void MainWindowRecordingTest::progressIsShownEveryHundredRows() {
    test_support::open_gate(*window);
    window->start_csv_recording();
    const QString started = window->recording_status_label->text();
    test_support::route_pairs(*window, 99, 2000);
    QCOMPARE(window->recording_status_label->text(), started);
    // Each call continues the 8 ms series where the last one ended. After 99 pairs from 2000 the
    // next timestamp is 2000 + 99 * 8 = 2792.
    test_support::route_pairs(*window, 1, 2000 + 99 * 8);
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("RECORDING  •  100 exact timestamp pairs"));
    test_support::route_pairs(*window, 99, 2000 + 100 * 8);
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("RECORDING  •  100 exact timestamp pairs"));
    test_support::route_pairs(*window, 801, 2000 + 199 * 8);
    QCOMPARE(window->session().recorder().rows(), 1000);
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("RECORDING  •  1,000 exact timestamp pairs"));
}

// The two rows differ in when the failure surfaces: 600 pairs are enough to trigger a flush during
// the recording, whereas 100 stay buffered until the stop writes them out.
void MainWindowRecordingTest::writeFailureEndsTheRecording_data() {
    QTest::addColumn<int>("pairs");
    QTest::addColumn<bool>("stopped_by_user");
    QTest::newRow("periodic flush while recording") << 600 << false;
    QTest::newRow("final flush at STOP & SAVE") << 100 << true;
}

void MainWindowRecordingTest::writeFailureEndsTheRecording() {
#ifndef Q_OS_UNIX
    QSKIP("needs a file size limit");
#else
    QFETCH(int, pairs);
    QFETCH(bool, stopped_by_user);
    test_support::open_gate(*window);
    window->start_csv_recording();
    {
        // Measured after the start, so what is already in the file fits and only about 100 bytes
        // of pairs can follow. The surrounding block ends the limit's lifetime before the results
        // are compared.
        const FileSizeLimit limit(QFileInfo(folder->filePath("run_gradiometer.csv")).size() + 100);
        test_support::route_pairs(*window, pairs, 2000);
        // In the periodic case the recording must have ended by itself by now; in the other it
        // must still be active, unaware of the limit until the final flush.
        QCOMPARE(window->session().recorder().active(), stopped_by_user);
        if (stopped_by_user) window->stop_csv_recording();
    }
    QVERIFY(!window->session().recorder().active());
    QVERIFY(bar_is_idle());
    QCOMPARE(window->recording_timer_label->text(), QStringLiteral("Recording stopped"));
    // The full disk took the session log's stop event too.
    const QString too_large = QString::fromLocal8Bit(std::strerror(EFBIG));
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("RECORDING ERROR  •  %1  •  SESSION LOG ERROR  •  %1").arg(too_large));
    // The recorder keeps its own error apart from the session log's, although the status line
    // shows both.
    QCOMPARE(window->session().recorder().last_error(),
             QString::fromLocal8Bit(std::strerror(EFBIG)));
#endif
}

void MainWindowRecordingTest::stallIsShownAtOnceWithItsCause_data() {
    QTest::addColumn<Stall>("stall");
    QTest::addColumn<QString>("cause");
    // One sensor at fault is named rather than the gate's reason, which it caused.
    QTest::newRow("gate closed: Sensor B unplugged")
        << Stall::b_unplugged << "no readings from Sensor B";
    QTest::newRow("gate closed: Sensor B's timestamps missing")
        << Stall::b_untimed << "no MS timestamps from Sensor B";
    QTest::newRow("gate closed: sync cable pulled, both Master")
        << Stall::both_master
        << "Invalid configuration: both sensors are Master. Verify the SCB wiring and set the "
           "Sync In sensor to Slave.";
    QTest::newRow("gate open: Sensor B's data stopped")
        << Stall::b_stopped << "no readings from Sensor B";
    QTest::newRow("gate open: no reading can be paired")
        << Stall::invalid_readings << "no matching timestamps";
}

// Takes one recording through a healthy phase, a stall that grows from under one second to over
// two, and a recovery. The data row decides what goes wrong and which cause the status line must
// name.
void MainWindowRecordingTest::stallIsShownAtOnceWithItsCause() {
    QFETCH(Stall, stall);
    QFETCH(QString, cause);
    const test_support::CardState master{true, "master", "available", 8};
    const test_support::CardState slave{true, "slave", "available", 8};
    test_support::set_cards(*window, master, slave);
    // These ten pairs come before the start. They open the gate and are not counted in the 150
    // rows checked below.
    feed(10, true, true);
    QVERIFY(window->session().recorder().gradiometer_enabled());
    window->start_csv_recording();
    feed(150, true, true);
    QCOMPARE(window->session().recorder().rows(), 150);

    // Only three of the five stalls change the cards' state. For the other two the cards stay as
    // they were and just the readings fed by go_on change.
    if (stall == Stall::b_unplugged) {
        test_support::set_cards(*window, master, {false, "unknown", "unknown", {}});
    } else if (stall == Stall::b_untimed) {
        test_support::set_cards(*window, master, {true, "slave", "missing", 8});
    } else if (stall == Stall::both_master) {
        test_support::set_cards(*window, master, {true, "master", "available", 8});
    }
    // Turns the stall into feed() flags. A always delivers; B falls silent when unplugged or
    // stopped, loses its timestamps when untimed, and both sensors send invalid readings in the
    // last case. With two Masters the readings stay complete, and it is the closed gate that keeps
    // pairs out.
    const auto go_on = [&](int count) {
        feed(count, true, stall != Stall::b_unplugged && stall != Stall::b_stopped,
             stall != Stall::invalid_readings, stall != Stall::b_untimed);
    };
    // Shorter than a second without pairs is no stall yet.
    go_on(110);
    window->session().check_recording_stall();
    QVERIFY(!warning_shown());
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("RECORDING  •  100 exact timestamp pairs"));

    // Now 140 readings or 1.12 s without a pair, shown as 1 s. The row count stays at 150, which
    // proves that none of the readings got through as a pair.
    go_on(30);
    QCOMPARE(window->session().recorder().rows(), 150);
    // Waiting takes real time, but the window's clock does not move meanwhile, so the text still
    // says 1 s when the warning appears.
    QTRY_VERIFY(warning_shown());  // the recording's own check timer
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("NO PAIRS WRITTEN  •  1 s  •  %1").arg(cause));
    // A stall does not end the recording, so the LED stays on.
    QVERIFY(window->recording_led->property("active").toBool());

    // 265 readings or 2.12 s in all: the duration counts from the last pair, not from the moment
    // the warning appeared.
    go_on(125);
    window->session().check_recording_stall();
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("NO PAIRS WRITTEN  •  2 s  •  %1").arg(cause));

    // Pairs flow again: the warning gives way to the count at once.
    test_support::set_cards(*window, master, slave);
    feed(20, true, true);
    // The first pair after the stall is row 151 and replaces the warning at once. Later rows leave
    // the text alone, since the next regular update is due at row 200.
    QVERIFY(window->session().recorder().rows() > 150);
    QVERIFY(!warning_shown());
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("RECORDING  •  151 exact timestamp pairs"));
    window->session().check_recording_stall();
    QVERIFY(!warning_shown());
}

// The time allowed without pairs grows with the data interval. At 1000 ms, five samples make 5 s,
// so the one second that applies at 8 ms must not raise a warning here.
void MainWindowRecordingTest::slowDataRateIsNoStall() {
    // Five samples of a 1000 ms rate may pass between two pairs.
    test_support::set_cards(*window, {true, "master", "available", 1000},
                            {true, "slave", "available", 1000});
    test_support::route_pairs(*window, 10, 1000, 1000, now);
    now += 9.0;
    window->start_csv_recording();
    test_support::route_pairs(*window, 1, 11000, 1000, now);
    // 4.5 s since the last pair is within the 5 s allowed; the further 0.6 s below makes 5.1 s and
    // raises the warning.
    now += 4.5;
    window->session().check_recording_stall();
    QVERIFY(!warning_shown());
    now += 0.6;
    window->session().check_recording_stall();
    QVERIFY(warning_shown());
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("NO PAIRS WRITTEN  •  5 s  •  no readings from either sensor"));
}

void MainWindowRecordingTest::savedSummaryCountsInterruptions() {
    const test_support::CardState master{true, "master", "available", 8};
    const test_support::CardState slave{true, "slave", "available", 8};
    test_support::set_cards(*window, master, slave);
    // Opens the gate before the start, so these pairs are not part of the recording. The 30 rows
    // at the end come from the three later feeds of ten pairs.
    feed(10, true, true);
    window->start_csv_recording();
    feed(10, true, true);
    // B's data stop for 2.5 s.
    feed(312, true, false);
    feed(10, true, true);
    // Two Masters for 1.6 s.
    test_support::set_cards(*window, master, {true, "master", "available", 8});
    feed(200, true, true);
    test_support::set_cards(*window, master, slave);
    feed(10, true, true);
    window->stop_csv_recording();
    QCOMPARE(window->session().recorder().rows(), 30);
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("Saved 30 exact timestamp pairs  •  run_gradiometer.csv  •  2 "
                            "interruptions (4.1 s without pairs)"));
    QVERIFY(!warning_shown());

    // A stall still running at STOP & SAVE counts too.
    window->start_csv_recording();
    feed(10, true, true);
    // 200 readings are 1.6 s, and no pair follows to end the stall before the stop. The new
    // recording starts its count afresh, so the two earlier interruptions do not appear.
    feed(200, true, false);
    window->stop_csv_recording();
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("Saved 10 exact timestamp pairs  •  run_gradiometer.csv  •  1 "
                            "interruption (1.6 s without pairs)"));
}

void MainWindowRecordingTest::savedFileIsNamedInFullUnderTheBar() {
    window->resize(1200, 1000);
    // The window has to be on screen, because isVisible() is false for a child of a hidden window
    // whatever its own state.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    PathLabel* saved = window->saved_path_label;
    QCOMPARE(saved->objectName(), QStringLiteral("savedPathLabel"));
    QVERIFY(!saved->isVisible());

    // No gate is opened and no pairs are routed: a recording can start and be saved without data,
    // and its path is shown all the same.
    window->start_csv_recording();
    window->stop_csv_recording();
    const QString path = QDir::toNativeSeparators(
        QFileInfo(folder->filePath("run_gradiometer.csv")).absoluteFilePath());
    QVERIFY(saved->isVisible());
    QCOMPARE(saved->text(), QStringLiteral("Saved to: %1").arg(path));
    // Below the recording bar, on a line of its own.
    const auto below_bar = [&] {
        // Both positions are mapped to window coordinates, since the label and the bar need not
        // share a parent. The label's top edge must not lie above the bar's bottom edge.
        const QWidget* bar = window->recording_bar;
        return saved->mapTo(window.get(), QPoint(0, 0)).y() >=
               bar->mapTo(window.get(), QPoint(0, bar->height())).y();
    };
    // Showing the label changes the layout, which may settle only once the event loop has run.
    QTRY_VERIFY(below_bar());
    // What the label displays is checked apart from its full text: even if space is short, the
    // file name at the end has to stay readable.
    QVERIFY(saved->displayed_text().endsWith(QStringLiteral("run_gradiometer.csv")));
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("Saved 0 exact timestamp pairs  •  run_gradiometer.csv"));

    // A new recording hides the old file's line.
    window->start_csv_recording();
    QVERIFY(!saved->isVisible());
    window->stop_csv_recording();
    QVERIFY(saved->isVisible());
}

void MainWindowRecordingTest::saveDialogSaysWhatIsAddedToTheName() {
    // The window's own dialogs, not the script.
    auto own = test_support::make_portless_window();
    own->show();
    QVERIFY(QTest::qWaitForWindowExposed(own.get()));
    QString title;
    QStringList filters;
    QString hint;
    bool hint_visible = false;
    QStringList preset;
    // Queued before the click, because the click blocks inside the modal dialog. The dialog's own
    // event loop then runs this lambda, which notes what is shown and closes the dialog. The notes
    // are compared after the click, where a failed check ends the test function and not just the
    // lambda.
    QTimer::singleShot(0, own.get(), [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        preset = dialog->selectedFiles();
        if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("gradiometerNameHint"))) {
            hint = label->text();
            // Read while the dialog is open; once it closes, the label no longer counts as
            // visible.
            hint_visible = label->isVisible();
        }
        dialog->selectFile(folder->filePath("session1.csv"));
        // QFileDialog declares accept() as protected, but it is public in QDialog. The call is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();  // as the Save button does
    });
    own->start_recording_button->click();  // returns once the dialog is closed
    QCOMPARE(title, QStringLiteral("Start NORV CSV recording"));
    QCOMPARE(filters, QStringList{QStringLiteral("CSV files (*.csv)")});
    QCOMPARE(preset.size(), 1);
    QVERIFY2(QFileInfo(preset.first()).fileName().startsWith(QStringLiteral("norv_recording_")),
             qPrintable(preset.first()));
    QVERIFY(hint_visible);
    QCOMPARE(hint, QStringLiteral("\"_gradiometer\" is added to the file name: run.csv is saved "
                                  "as run_gradiometer.csv."));
    QVERIFY(own->session().recorder().active());
    // The operator chose session1.csv, yet the recorder writes session1_gradiometer.csv, just as
    // the hint in the dialog announces.
    QCOMPARE(own->session().recorder().path().value_or(QString()),
             QDir::toNativeSeparators(folder->filePath("session1_gradiometer.csv")));
    own->stop_csv_recording();
}

// A session log that cannot be written is told on the status line through the whole
// recording; the recording itself goes on.
void MainWindowRecordingTest::sessionLogFailureIsAddedToTheStatus() {
    // A folder with the session log's name keeps the log from being opened as a file, while the
    // CSV beside it can still be written.
    QVERIFY(QDir(folder->path()).mkdir(QStringLiteral("run_gradiometer_session.csv")));
    test_support::open_gate(*window);
    window->start_csv_recording();
    QVERIFY(window->session().recorder().active());
    const QString error = window->session().recording_events().error();
    QVERIFY(!error.isEmpty());
    const QString failure = QStringLiteral("  •  SESSION LOG ERROR  •  ") + error;
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("RECORDING  •  run_gradiometer.csv") + failure);
    test_support::route_pairs(*window, 100, 2000);
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("RECORDING  •  100 exact timestamp pairs") + failure);
    window->stop_csv_recording();
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("Saved 100 exact timestamp pairs  •  run_gradiometer.csv") + failure);
    // Reads the CSV back to show that the failed log cost no rows.
    const RecordingLoad recording = read_recording(folder->filePath("run_gradiometer.csv"));
    QVERIFY(recording.recording.has_value());
    QCOMPARE(recording.recording->size(), std::size_t(100));

    // The next recording with a writable log shows no failure.
    QVERIFY(QDir(folder->path()).rmdir(QStringLiteral("run_gradiometer_session.csv")));
    window->start_csv_recording();
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("RECORDING  •  run_gradiometer.csv"));
    window->stop_csv_recording();
}

void MainWindowRecordingTest::recordingOpensForReviewBesideTheLiveWindow() {
    test_support::open_gate(*window);
    window->start_csv_recording();
    test_support::route_pairs(*window, 50, 2000);
    window->stop_csv_recording();
    const QString path = folder->filePath("run_gradiometer.csv");

    int asked = 0;
    QString answer;
    // Both variables are captured by reference, so the test can change the answer between clicks
    // and count how often the dialog was asked.
    window->set_open_recording_dialog([&] {
        ++asked;
        return answer;
    });
    // The answer is still empty here, as with a cancelled dialog: the question is asked, but no
    // review window opens.
    window->open_recording_button->click();
    QCOMPARE(asked, 1);
    QVERIFY(window->findChildren<RecordingReviewWindow*>().isEmpty());

    answer = path;
    window->open_recording_button->click();
    // The second click on the same file has to open a second window and not bring the first one
    // forward.
    window->open_recording_button->click();
    const QList<RecordingReviewWindow*> reviews = window->findChildren<RecordingReviewWindow*>();
    QCOMPARE(reviews.size(), 2);
    for (RecordingReviewWindow* review : reviews) {
        QCOMPARE(review->path(), path);
        // The review windows are children of the live window, which is how findChildren() finds
        // them, and yet top-level windows of their own.
        QVERIFY(review->isWindow());
        QVERIFY(review->isVisible());
        // Loaded in the background; its end arrives through the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(review->recording() != nullptr, 10000);
        QCOMPARE(review->recording()->recording().size(), std::size_t(50));
        // The session log's start and stop are marked.
        QStringList marked;
        for (const auto& marker : review->_markers()) marked << marker.second;
        QVERIFY2(
            marked.contains(QStringLiteral("start")) && marked.contains(QStringLiteral("stop")),
            qPrintable(marked.join(", ")));
    }

    // The live window goes on recording while the reviews are open.
    window->start_csv_recording();
    test_support::route_pairs(*window, 10, 9000);
    QCOMPARE(window->session().recorder().rows(), 10);
    window->stop_csv_recording();
    // A closed review leaves the live window's children through the event loop, hence the retry.
    // The other one must stay.
    reviews.constFirst()->close();
    QTRY_COMPARE(window->findChildren<RecordingReviewWindow*>().size(), 1);
}

void MainWindowRecordingTest::droppedFilesAndKeysOpenAndCloseReviews() {
    test_support::open_gate(*window);
    window->start_csv_recording();
    test_support::route_pairs(*window, 50, 2000);
    window->stop_csv_recording();
    const QString path = folder->filePath("run_gradiometer.csv");
    const QString foreign = folder->filePath("notes.txt");
    QFile notes(foreign);
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a recording\n");
    notes.close();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const auto reviews = [this] { return window->findChildren<RecordingReviewWindow*>(); };
    // Sends the enter and drop events directly, without a real drag. The enter event has to be
    // accepted first, as Qt delivers a drop only to a widget that took the drag. A web address is
    // added to each drop, so the window counts below also show that it is skipped.
    const auto drop_on = [](QWidget* target, const QStringList& files) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& file : files) urls << QUrl::fromLocalFile(file);
        urls << QUrl(QStringLiteral("https://example.org/run.csv"));
        data.setUrls(urls);
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        QVERIFY(drop.isAccepted());
    };

    // Two local files dropped on the live window: a review window each; the web address is no
    // file. The one that is no recording says so in its own window.
    drop_on(window.get(), {path, foreign});
    QCOMPARE(reviews().size(), 2);
    // findChildren() is not relied on for the order of the two windows, so they are told apart by
    // path.
    RecordingReviewWindow* recording = reviews()[0]->path() == path ? reviews()[0] : reviews()[1];
    RecordingReviewWindow* refused = recording == reviews()[0] ? reviews()[1] : reviews()[0];
    QTRY_VERIFY_WITH_TIMEOUT(recording->recording() != nullptr, 10000);
    // The load ends on its own thread before the window hears of it: wait for the message.
    QTRY_VERIFY_WITH_TIMEOUT(
        refused->_message_label()->text().contains(QStringLiteral("cannot be reviewed")), 10000);

    // A drop on a review window opens another beside it.
    drop_on(recording, {path});
    QCOMPARE(reviews().size(), 3);

    // Ctrl+O asks for a file from any window.
    int asked = 0;
    window->set_open_recording_dialog([&] {
        ++asked;
        return QString();
    });
    // Key shortcuts go by the active window, so each window is activated before its key is sent.
    QApplication::setActiveWindow(recording);
    QTest::keyClick(recording, Qt::Key_O, Qt::ControlModifier);
    QApplication::setActiveWindow(window.get());
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(asked, 2);

    // F1 opens the user guide.
    bool guide_shown = false;
    // The guide is modal and keeps the key click from returning, so its closing is queued
    // beforehand. If no dialog is up when the timer fires, the flag stays false and the check
    // below fails.
    QTimer::singleShot(0, window.get(), [&guide_shown] {
        if (auto* guide = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            guide_shown = true;
            guide->reject();
        }
    });
    QTest::keyClick(window.get(), Qt::Key_F1);
    QVERIFY(guide_shown);

    // Ctrl+E opens the shown view's EXPORT menu.
    QApplication::setActiveWindow(window.get());
    QTest::keyClick(window.get(), Qt::Key_E, Qt::ControlModifier);
    QTRY_VERIFY(window->time_series->export_button()->export_menu()->isVisible());
    // An open menu is a popup that takes the keyboard, so it is closed before the next shortcut is
    // tried.
    window->time_series->export_button()->export_menu()->close();
    QApplication::setActiveWindow(recording);
    QTest::keyClick(recording, Qt::Key_E, Qt::ControlModifier);
    QTRY_VERIFY(recording->_time_series_export()->export_menu()->isVisible());
    recording->_time_series_export()->export_menu()->close();

    // Escape and Ctrl+W close a review window, and only that one.
    QApplication::setActiveWindow(refused);
    QTest::keyClick(refused, Qt::Key_Escape);
    // Three reviews were open, so two remain after Escape and one after Ctrl+W. The last is the
    // one opened by the drop on the window just closed, which therefore does not take it along.
    QTRY_COMPARE(reviews().size(), 2);
    QApplication::setActiveWindow(recording);
    QTest::keyClick(recording, Qt::Key_W, Qt::ControlModifier);
    QTRY_COMPARE(reviews().size(), 1);
    QVERIFY(window->isVisible());
}

// The cards' commands and connection errors reach the recording's session log through the
// window's own connections.
void MainWindowRecordingTest::sensorCommandsAndErrorsReachTheSessionLog() {
    test_support::open_gate(*window);
    window->start_csv_recording();
    // Emits the signals the card's controller and link would send, so the path into the log is
    // tested without an open port. The log gives the raw command "u" a readable description.
    emit window->sensor_a->controller().command_sent(QByteArray("u"));
    emit window->sensor_b->link().connection_error(QStringLiteral("Input/output error"));
    window->stop_csv_recording();
    const SessionLogRead log = read_session_log(folder->filePath("run_gradiometer_session.csv"));
    QStringList rows;
    // Keeps just the two kinds of event under test, since the log also holds others such as start
    // and stop. Their order in the file is compared too.
    for (const SessionEvent& event : log.events) {
        if (event.event == QLatin1String("command") ||
            event.event == QLatin1String("connection error")) {
            rows << event.event + "|" + event.sensor + "|" + event.detail;
        }
    }
    QCOMPARE(rows, (QStringList{QStringLiteral("command|A|60 Hz notch \"u\""),
                                QStringLiteral("connection error|B|Input/output error")}));
}

// The column header names a serial number at the start of a recording, so readings of another
// sensor must not end up beneath it. The swap is played through the link's signals, and rows must
// stop both while the new serial is unknown and after it proves different.
void MainWindowRecordingTest::replacedSensorIsNotRecordedUnderItsColumn() {
    const auto report_serial = [](SensorPanel* card, const QString& serial) {
        emit card->link().status_line_received(QStringLiteral("#Serial Number: %1").arg(serial));
    };
    const auto header_of = [](const QString& path) {
        QFile file(path);
        // Returns the first line only, or an empty string if the file cannot be opened, which
        // makes the header checks fail.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readLine()) : QString();
    };
    const auto rows = [this] { return window->session().recorder().rows(); };
    test_support::open_gate(*window);
    report_serial(window->sensor_a, QStringLiteral("NORV-A-1001"));
    report_serial(window->sensor_b, QStringLiteral("NORV-B-2002"));
    feed(10, true, true);
    window->start_recording_button->click();
    feed(20, true, true);
    QCOMPARE(rows(), 20);

    // B's cable is pulled and another sensor is plugged in its place; it delivers readings
    // before it answers the query for its serial number.
    SensorPanel* card = window->sensor_b;
    emit card->link().closed();
    emit card->link().opened(QStringLiteral("/dev/ttyUSB1"));
    NORVMeasurement reading;
    reading.value_nt = 49000.0;
    reading.timestamp_ms = next_timestamp;
    reading.host_time = now;
    // Sent through the link so that the card sees it and reports timestamps as available. Missing
    // timestamps therefore cannot be what holds back the pairs that follow.
    emit card->link().measurement_received(reading);
    QCOMPARE(card->timestamp_state(), QStringLiteral("available"));
    feed(50, true, true);
    report_serial(card, QStringLiteral("NORV-B-7777"));
    feed(50, true, true);
    // Of the 100 readings per sensor since the swap, 50 came before the new serial was reported
    // and 50 after it. None may add to the 20 rows.
    QCOMPARE(rows(), 20);
    QCOMPARE(
        window->time_series->plot_difference_tooltip(),
        QStringLiteral("Sensor B replaced: S/N NORV-B-7777, recorded NORV-B-2002. STOP & SAVE."));
    // Runs the panel's refresh by hand, so the label is current without waiting for the panel to
    // update itself.
    QMetaObject::invokeMethod(window->time_series, "_refresh_curves", Qt::DirectConnection);
    QCOMPARE(window->time_series->value_difference_label()->text(),
             QStringLiteral("A − B: not plotting — Sensor B replaced"));

    window->stop_recording_button->click();
    const QString first = folder->filePath("run_gradiometer.csv");
    // The header still carries the serial from the start of the recording, although B had reported
    // another one before the stop.
    QVERIFY(header_of(first).contains(QStringLiteral("sensor_b_nt [NORV-B-2002]")));
    const SessionLogRead log = read_session_log(SessionLog::path_for(first));
    QStringList replaced;
    for (const SessionEvent& event : log.events) {
        if (event.event == QLatin1String("sensor replaced")) {
            replaced << event.sensor + "|" + event.detail;
        }
    }
    // Exactly one event is expected, however many readings arrived after the replacement was
    // noticed.
    QCOMPARE(replaced,
             QStringList({"B|recorded serial NORV-B-2002; connected serial NORV-B-7777"}));

    // A new recording holds the new sensor to its column.
    feed(10, true, true);
    QVERIFY(window->session().recorder().gradiometer_enabled());
    script.path = folder->filePath("second.csv");
    window->start_recording_button->click();
    feed(5, true, true);
    // The count starts over: these are the 5 pairs of the second recording, not added to the
    // earlier 20.
    QCOMPARE(rows(), 5);
    window->stop_recording_button->click();
    const QString header = header_of(folder->filePath("second_gradiometer.csv"));
    QVERIFY2(header.contains(QStringLiteral("sensor_a_nt [NORV-A-1001]")) &&
                 header.contains(QStringLiteral("sensor_b_nt [NORV-B-7777]")),
             qPrintable(header));
}

QTEST_MAIN(MainWindowRecordingTest)
#include "test_main_window_recording.moc"
