#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "file_size_limit.h"
#include "main_window.h"
#include "main_window_fixture.h"
#include "sensor_panel.h"

#ifdef Q_OS_UNIX
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#endif

namespace {

// Records what the modal steps of starting a recording were asked, and answers them.
struct DialogScript {
    QString path;  // empty: the operator cancels the save dialog
    bool overwrite = true;
    QStringList overwrite_questions;
    QStringList start_errors;
};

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


}  // namespace

class MainWindowRecordingTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void elapsedTime_data();
    void elapsedTime();
    void recordingRunsUntilStopped();
    void cancelledOrDeclinedStartChangesNothing_data();
    void cancelledOrDeclinedStartChangesNothing();
    void startFailureIsReportedAndKeepsTheBarIdle();
    void progressIsShownEveryHundredRows();
    void writeFailureEndsTheRecording_data();
    void writeFailureEndsTheRecording();

private:
    bool bar_is_idle() const;

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QTemporaryDir> folder;
    DialogScript script;
};

void MainWindowRecordingTest::initTestCase() { register_serial_metatypes(); }

void MainWindowRecordingTest::init() {
    window = test_support::make_portless_window();
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    script = DialogScript{folder->filePath("run.csv")};
    window->set_recording_dialogs(scripted(script));
}

void MainWindowRecordingTest::cleanup() {
    test_support::set_cards(*window, {false}, {false});
    window.reset();
    folder.reset();
}

bool MainWindowRecordingTest::bar_is_idle() const {
    return window->start_recording_button->isEnabled() &&
           !window->stop_recording_button->isEnabled() &&
           !window->recording_led->property("active").toBool() &&
           !window->recording_timer_label->property("active").toBool();
}

void MainWindowRecordingTest::elapsedTime_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << 0.0 << "00:00:00";
    QTest::newRow("fraction cut off") << 3725.9 << "01:02:05";
    QTest::newRow("hours beyond two digits") << 360000.0 << "100:00:00";
    QTest::newRow("negative counts as zero") << -5.0 << "00:00:00";
    QTest::newRow("just under a minute") << 59.999 << "00:00:59";
}

void MainWindowRecordingTest::elapsedTime() {
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(MainWindow::_format_elapsed_time(seconds), text);
}

void MainWindowRecordingTest::recordingRunsUntilStopped() {
    test_support::open_gate(*window);
    QVERIFY(bar_is_idle());
    QCOMPARE(window->recording_timer_label->text(), QStringLiteral("Not recording"));
    QCOMPARE(window->recording_status_label->text(), QStringLiteral("Exact-pair gradiometer CSV"));

    window->start_recording_button->click();
    QVERIFY(window->csv_recorder.active());
    QVERIFY(!window->start_recording_button->isEnabled());
    QVERIFY(window->stop_recording_button->isEnabled());
    QVERIFY(window->recording_led->property("active").toBool());
    QCOMPARE(window->recording_timer_label->text(), QStringLiteral("REC  00:00:00"));
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("RECORDING  •  run_gradiometer.csv"));
    QVERIFY(script.overwrite_questions.isEmpty());

    QVERIFY(window->_recording_started_at.has_value());
    // A coarse timer would tick up to 5 % early.
    QCOMPARE(window->_recording_elapsed_timer->timerType(), Qt::PreciseTimer);
    window->_update_recording_elapsed(*window->_recording_started_at + 3725.9);
    QCOMPARE(window->recording_timer_label->text(), QStringLiteral("REC  01:02:05"));

    test_support::route_pairs(*window, 3, 2000);
    window->stop_recording_button->click();
    QVERIFY(bar_is_idle());
    QVERIFY(!window->csv_recorder.active());
    QCOMPARE(window->recording_timer_label->text(), QStringLiteral("Not recording"));
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("Saved 3 exact timestamp pairs  •  run_gradiometer.csv"));
    // Idle, the clock's timer leaves the label alone.
    window->_update_recording_elapsed(1e9);
    QCOMPARE(window->recording_timer_label->text(), QStringLiteral("Not recording"));
}

void MainWindowRecordingTest::cancelledOrDeclinedStartChangesNothing_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("save dialog cancelled") << true;
    QTest::newRow("overwrite declined") << false;
}

void MainWindowRecordingTest::cancelledOrDeclinedStartChangesNothing() {
    QFETCH(bool, cancel);
    const QString existing = folder->filePath("run_gradiometer.csv");
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();
    if (cancel) script.path.clear();
    script.overwrite = false;

    window->start_csv_recording();
    QVERIFY(bar_is_idle());
    QVERIFY(!window->csv_recorder.active());
    QCOMPARE(window->recording_status_label->text(), QStringLiteral("Exact-pair gradiometer CSV"));
    QCOMPARE(script.overwrite_questions,
             cancel ? QStringList() : QStringList{QDir::toNativeSeparators(existing)});
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me"));
}

void MainWindowRecordingTest::startFailureIsReportedAndKeepsTheBarIdle() {
    // A file where the folder should be: the folder cannot be created.
    QFile blocker(folder->filePath("blocked"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    script.path = folder->filePath("blocked/run.csv");
    window->recording_status_label->setText(
        QStringLiteral("Saved 5 exact timestamp pairs  •  a.csv"));

    window->start_csv_recording();
    QCOMPARE(script.start_errors.size(), 1);
    QVERIFY(!script.start_errors.first().isEmpty());
    QVERIFY(bar_is_idle());
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("Saved 5 exact timestamp pairs  •  a.csv"));
}

void MainWindowRecordingTest::progressIsShownEveryHundredRows() {
    test_support::open_gate(*window);
    window->start_csv_recording();
    const QString started = window->recording_status_label->text();
    test_support::route_pairs(*window, 99, 2000);
    QCOMPARE(window->recording_status_label->text(), started);
    test_support::route_pairs(*window, 1, 2000 + 99 * 8);
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("RECORDING  •  100 exact timestamp pairs"));
    test_support::route_pairs(*window, 99, 2000 + 100 * 8);
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("RECORDING  •  100 exact timestamp pairs"));
    test_support::route_pairs(*window, 801, 2000 + 199 * 8);
    QCOMPARE(window->csv_recorder.rows(), 1000);
    QCOMPARE(window->recording_status_label->text(),
             QStringLiteral("RECORDING  •  1,000 exact timestamp pairs"));
}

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
        const FileSizeLimit limit(QFileInfo(folder->filePath("run_gradiometer.csv")).size() + 100);
        test_support::route_pairs(*window, pairs, 2000);
        QCOMPARE(window->csv_recorder.active(), stopped_by_user);
        if (stopped_by_user) window->stop_csv_recording();
    }
    QVERIFY(!window->csv_recorder.active());
    QVERIFY(bar_is_idle());
    QCOMPARE(window->recording_timer_label->text(), QStringLiteral("Recording stopped"));
    QCOMPARE(
        window->recording_status_label->text(),
        QStringLiteral("RECORDING ERROR  •  %1").arg(QString::fromLocal8Bit(std::strerror(EFBIG))));
    QCOMPARE(window->csv_recorder.last_error(), QString::fromLocal8Bit(std::strerror(EFBIG)));
#endif
}

QTEST_MAIN(MainWindowRecordingTest)
#include "test_main_window_recording.moc"
