/*
 * Runs the recording station, the broker and the collector as separate processes and compares the
 * files the two programs leave behind. One test takes the broker away and replaces the collector
 * in the middle of a recording; the other starts the station before there is a broker. Both read
 * the station's files once it has exited, poll the collector's copies until they match or time
 * runs out, then stop the collector and compare. The port is picked once per test, so that every
 * process meets at the same address.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "broker_fixture.h"

// A station publishing through a real Mosquitto broker on 127.0.0.1 into the collector, with
// the broker killed and started again and the collector restarted: the collected recording
// must equal the station's own, row for row.
class StationBrokerTest : public QObject {
    Q_OBJECT
private slots:
    void collectedRecordingEqualsTheStationsAcrossBrokerCrashAndCollectorRestart();
    void stationStartedWithoutABrokerRecordsAndPublishesOnceItComes();
};

namespace {

// A minute of publishing with the broker gone for a third of it.
constexpr int RECORD_SECONDS = 60;
// The steps must fit into the recording: 10 s up, 20 s down and 5 s more put the collector's
// restart at about 35 s, which leaves some 25 s of live publishing for the second collector.
constexpr int BROKER_UP_FIRST_MS = 10000;
constexpr int BROKER_DOWN_MS = 20000;
constexpr int COLLECTOR_RESTART_AFTER_MS = 5000;
// An upper bound for polling, not a fixed delay: the loops stop as soon as the files match.
constexpr int CATCH_UP_MS = 30000;
// The limit is exclusive: timestamps 4000 and 4999 pass as neighbours, 4000 and 5000 do not.
constexpr qint64 MAX_STEP_MS = 1000;

}  // namespace

void StationBrokerTest::collectedRecordingEqualsTheStationsAcrossBrokerCrashAndCollectorRestart() {
    if (TestBroker::binary().isEmpty())
        QFAIL("mosquitto is not installed: run scripts/install-deps.sh");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const int port = free_port();
    QVERIFY(port > 0);
    TestBroker broker(dir.path(), port);
    QVERIFY(broker.start());

    const QString address = QStringLiteral("mqtt://127.0.0.1:%1").arg(port);
    const QString collected = dir.filePath(QStringLiteral("collected"));
    // Both collector runs get these same arguments, so the second one goes on in the folder the
    // first one left.
    const QStringList collect_arguments{address, QStringLiteral("--out"), collected,
                                        QStringLiteral("--station"), QStringLiteral("st1")};
    auto collector = std::make_unique<QProcess>();
    // The collector's error output goes straight to that of the test, where it helps to explain a
    // failure.
    collector->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    collector->start(program_path("vantrel-collect"), collect_arguments);
    QVERIFY(collector->waitForStarted(10000));

    QProcess station;
    station.start(program_path("vantrel-record"),
                  {QStringLiteral("--simulate"), QStringLiteral("--out"),
                   dir.filePath(QStringLiteral("station/run.csv")), QStringLiteral("--publish"),
                   address + QStringLiteral("/st1"), QStringLiteral("--duration"),
                   QString::number(RECORD_SECONDS)});
    QVERIFY(station.waitForStarted(10000));
    QString station_err;
    QElapsedTimer waited;
    waited.start();
    QByteArray station_out;
    // The output is gathered over several reads because the phrase may arrive in pieces. The timed
    // steps begin only after it is seen, so a slow start does not eat into the recording; a
    // station that exits or stays silent for 60 s fails the test.
    while (!station_out.contains("Recording to")) {
        QVERIFY2(waited.elapsed() < 60000 && station.state() == QProcess::Running,
                 "the station never began to record");
        station.waitForReadyRead(100);
        station_out += station.readAllStandardOutput();
    }

    QTest::qWait(BROKER_UP_FIRST_MS);
    broker.kill();
    QTest::qWait(BROKER_DOWN_MS);
    // The broker comes back on the same port, the only address the station and the collector were
    // given.
    QVERIFY(broker.start());
    QTest::qWait(COLLECTOR_RESTART_AFTER_MS);
    // On Unix this sends SIGTERM. A process that dies of the signal is reported as a crash, so the
    // checks below require the collector to catch it and leave with 0.
    collector->terminate();
    QVERIFY(collector->waitForFinished(10000));
    QCOMPARE(collector->exitStatus(), QProcess::NormalExit);
    QCOMPARE(collector->exitCode(), 0);
    collector = std::make_unique<QProcess>();
    collector->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    collector->start(program_path("vantrel-collect"), collect_arguments);
    QVERIFY(collector->waitForStarted(10000));

    // About 25 s of recording remain here; the rest of the 90 s is room for publishing what piled
    // up.
    QVERIFY(station.waitForFinished(90000));
    // Read after the exit, this holds the error output of the whole run. The pattern below wants a
    // count that starts with a non-zero digit: "12 batches wait for the broker" matches, "0
    // batches wait for the broker" does not.
    station_err = QString::fromLocal8Bit(station.readAllStandardError());
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
    QVERIFY2(station.exitCode() == 0, qPrintable(station_err));
    // While the broker was away the progress line counted the batches waiting in the spool.
    QVERIFY2(station_err.contains(QRegularExpression(QStringLiteral("[1-9][0-9]* batches wait "
                                                                    "for the broker"))),
             qPrintable(station_err));

    const QString local = dir.filePath(QStringLiteral("station/run_gradiometer.csv"));
    const QString remote = QDir(collected).filePath(QStringLiteral("st1/run_gradiometer.csv"));
    const QByteArray expected = file_bytes(local);
    // The session log travels in the same batches: the collector's equals the station's.
    const QString log_name = QStringLiteral("run_gradiometer_session.csv");
    const QByteArray expected_log = file_bytes(dir.filePath(QStringLiteral("station/") + log_name));
    const QString remote_log = QDir(collected).filePath(QStringLiteral("st1/") + log_name);
    QElapsedTimer catching_up;
    catching_up.start();
    // Running out of time does not fail here; the comparisons after the loop do, and they can name
    // the row that differs.
    while ((file_bytes(remote) != expected || file_bytes(remote_log) != expected_log) &&
           catching_up.elapsed() < CATCH_UP_MS) {
        QTest::qWait(200);
    }
    // The collector is stopped before its files are read for the last time, so they cannot change
    // between the checks.
    collector->terminate();
    QVERIFY(collector->waitForFinished(10000));

    // The newline at the end of the file leaves an empty last element after the split, and the
    // header is element 0. For 60 s the check below asks for more than 6000 elements.
    const QList<QByteArray> rows = expected.split('\n');
    const QList<QByteArray> got = file_bytes(remote).split('\n');
    // Pairs at the simulated rate with no second missing in the station's own file: the
    // recording went on while the broker was away.
    QVERIFY2(rows.size() > RECORD_SECONDS * 100, qPrintable(QString::number(rows.size())));
    // Starts at 2 to compare the first two data rows and stops before the empty last element.
    // Column 1 is the timestamp in milliseconds; a row without it reads as 0 and fails after a
    // positive one.
    for (int i = 2; i + 1 < rows.size(); ++i) {
        const qint64 previous = rows.at(i - 1).split(',').value(1).toLongLong();
        const qint64 now = rows.at(i).split(',').value(1).toLongLong();
        QVERIFY2(now > previous && now - previous < MAX_STEP_MS,
                 qPrintable(QStringLiteral("row %1").arg(i)));
    }
    // The sizes must agree first, as at(i) may not go past the end of the shorter list.
    QCOMPARE(got.size(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        QVERIFY2(got.at(i) == rows.at(i), qPrintable(QStringLiteral("row %1 differs").arg(i)));
    }
    // Makes sure that the log being compared reaches the end of the recording, so that equality
    // covers the stop entry too.
    QVERIFY(expected_log.contains(",stop,,"));
    QCOMPARE(file_bytes(remote_log), expected_log);
}

void StationBrokerTest::stationStartedWithoutABrokerRecordsAndPublishesOnceItComes() {
    if (TestBroker::binary().isEmpty())
        QFAIL("mosquitto is not installed: run scripts/install-deps.sh");
    constexpr int SHORT_RECORD_SECONDS = 10;
    // Has to stay well below the recording time: 4 s of 10 s leave about 6 s of recording with the
    // broker present.
    constexpr int BROKER_ABSENT_MS = 4000;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const int port = free_port();
    QVERIFY(port > 0);
    const QString address = QStringLiteral("mqtt://127.0.0.1:%1").arg(port);
    QProcess station;
    station.start(program_path("vantrel-record"),
                  {QStringLiteral("--simulate"), QStringLiteral("--out"),
                   dir.filePath(QStringLiteral("station/run.csv")), QStringLiteral("--publish"),
                   address + QStringLiteral("/st2"), QStringLiteral("--duration"),
                   QString::number(SHORT_RECORD_SECONDS)});
    QVERIFY(station.waitForStarted(10000));
    QTest::qWait(BROKER_ABSENT_MS);
    // A station that gave up on the refused connection would have exited by now.
    QCOMPARE(station.state(), QProcess::Running);
    TestBroker broker(dir.path(), port);
    QVERIFY(broker.start());
    const QString collected = dir.filePath(QStringLiteral("collected"));
    QProcess collector;
    collector.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    collector.start(program_path("vantrel-collect"), {address, QStringLiteral("--out"), collected});
    QVERIFY(collector.waitForStarted(10000));
    QVERIFY(station.waitForFinished(60000));
    QCOMPARE(station.exitCode(), 0);

    // The collector came after the first batches were published: it starts from the first
    // sequence number in the retained meta and asks the station for what it missed.
    const QByteArray expected =
        file_bytes(dir.filePath(QStringLiteral("station/run_gradiometer.csv")));
    const QString remote = QDir(collected).filePath(QStringLiteral("st2/run_gradiometer.csv"));
    // More than 500 lines for 10 s, so that a nearly empty recording cannot pass by being copied
    // correctly.
    QVERIFY(expected.count('\n') > SHORT_RECORD_SECONDS * 50);
    const QString log_name = QStringLiteral("run_gradiometer_session.csv");
    const QByteArray expected_log = file_bytes(dir.filePath(QStringLiteral("station/") + log_name));
    const QString remote_log = QDir(collected).filePath(QStringLiteral("st2/") + log_name);
    QElapsedTimer catching_up;
    catching_up.start();
    while ((file_bytes(remote) != expected || file_bytes(remote_log) != expected_log) &&
           catching_up.elapsed() < CATCH_UP_MS) {
        QTest::qWait(200);
    }
    collector.terminate();
    QVERIFY(collector.waitForFinished(10000));
    QCOMPARE(file_bytes(remote), expected);
    QCOMPARE(file_bytes(remote_log), expected_log);
}

QTEST_GUILESS_MAIN(StationBrokerTest)
#include "test_station_broker.moc"
