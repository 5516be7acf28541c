/*
 * Checks the session log that accompanies a recording: where its file goes, what its CSV rows look
 * like, and how it behaves when the disk refuses a write. A log must be opened before events are
 * appended, and a failed open leaves it closed with a reason in last_error(). The tests work on
 * real files, since they are about what reaches the disk and when.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "session_log.h"

class SessionLogTest : public QObject {
    Q_OBJECT
private slots:
    void pathSitsBesideTheRecording_data();
    void pathSitsBesideTheRecording();
    void eventsAreWrittenAndFlushedAsTheyHappen();
    void writeFailureEndsTheLogWithAReason();
};

void SessionLogTest::pathSitsBesideTheRecording_data() {
    QTest::addColumn<QString>("recording");
    QTest::addColumn<QString>("log");
    QTest::newRow("usual") << "/data/run_gradiometer.csv"
                           << "/data/run_gradiometer_session.csv";
    // Only a dot in the file name starts a suffix; splitting at the dot in "v1.2" would put the
    // log in another folder.
    QTest::newRow("dotted folder") << "/data/v1.2/run.csv"
                                   << "/data/v1.2/run_session.csv";
    QTest::newRow("no suffix") << "run"
                               << "run_session";
    // A name that begins with its only dot has no suffix, so the addition goes at the end.
    QTest::newRow("leading dot") << ".csv"
                                 << ".csv_session";
}

void SessionLogTest::pathSitsBesideTheRecording() {
    QFETCH(QString, recording);
    QFETCH(QString, log);
    QCOMPARE(SessionLog::path_for(recording), log);
}

void SessionLogTest::eventsAreWrittenAndFlushedAsTheyHappen() {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("run_gradiometer_session.csv"));
    SessionLog log;
    // A fixed clock makes the time column predictable; both rows carry 09:05:07.042.
    log.set_clock([] { return QDateTime(QDate(2025, 1, 31), QTime(9, 5, 7, 42), Qt::UTC); });
    QVERIFY(log.open(path));
    QVERIFY(log.append(QStringLiteral("start"), QString(), QStringLiteral("version 1.0.0")));
    // The comma and the quotes force the detail into quotes, with each inner quote doubled.
    QVERIFY(log.append(QStringLiteral("status"), QStringLiteral("A"),
                       QStringLiteral("#Serial Number: 1,2 \"x\"")));

    // Read while the log is still open: every event is already in the file.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(
        file.readAll(),
        QByteArray("pc_time_utc,event,sensor,detail\r\n"
                   "2025-01-31T09:05:07.042+00:00,start,,version 1.0.0\r\n"
                   "2025-01-31T09:05:07.042+00:00,status,A,\"#Serial Number: 1,2 \"\"x\"\"\"\r\n"));
}

void SessionLogTest::writeFailureEndsTheLogWithAReason() {
    // Skipping leaves the whole slot, so the missing-folder check at its end does not run either.
    if (!QFile::exists(QStringLiteral("/dev/full"))) QSKIP("needs /dev/full");
    SessionLog log;
    // /dev/full accepts the open and refuses every write.
    QVERIFY(!log.open(QStringLiteral("/dev/full")));
    QVERIFY(!log.last_error().isEmpty());
    QVERIFY(!log.is_open());
    // After the failure, append() reports false instead of appearing to record the event.
    QVERIFY(!log.append(QStringLiteral("stop"), QString(), QString()));

    QTemporaryDir folder;
    // Missing folders are not created; the open fails with a reason.
    QVERIFY(!log.open(folder.filePath(QStringLiteral("missing/folder/x_session.csv"))));
    QVERIFY(!log.last_error().isEmpty());
}

QTEST_APPLESS_MAIN(SessionLogTest)
#include "test_session_log.moc"
