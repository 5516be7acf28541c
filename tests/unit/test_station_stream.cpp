/*
 * Checks the path of a station's batches in three stages, without a network: encoding and decoding
 * payloads, keeping them in a PairSpool until they are acknowledged or shed, and writing them in
 * sequence through a CollectedStation. The helpers build a batch from its sequence number alone,
 * so a test can recreate the exact bytes it expects instead of storing them. Restarts are played
 * by opening a second object on the same file or folder, and crashes by cutting or extending the
 * file between two objects.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "collected_station.h"
#include "pair_spool.h"
#include "station_protocol.h"

namespace sp = station_protocol;

// The station's batches on their way: the payloads, the spool beside the recording and the
// collector's ordering of what the broker delivers. No wire.
class StationStreamTest : public QObject {
    Q_OBJECT
private slots:
    void batchSurvivesEncodingByteForByte();
    void malformedPayloadsAreRefused_data();
    void malformedPayloadsAreRefused();
    void addressesAreReadOrRefused_data();
    void addressesAreReadOrRefused();
    void spoolKeepsUnacknowledgedBatchesAcrossARestart();
    void spoolDropsARecordCutShortByACrash();
    void spoolPrunesOnlyOldAcknowledgedBatches();
    void spoolPastItsBoundShedsTheOldestAcknowledgedBatchesFirst_data();
    void spoolPastItsBoundShedsTheOldestAcknowledgedBatchesFirst();
    void collectorWritesBatchesInOrderOnceEach();
    void collectorLogsAGapForBatchesTheStationNoLongerHolds();
    void collectorWritesTheSessionLogWithItsGaps();
    void restartedCollectorCutsOffRowsWrittenAfterItsState();
};

namespace {

// Has no line ending: batches and metas carry it bare, and the collector adds the CRLF when it
// starts a file.
const QByteArray HEADER = "pc_time_utc,timestamp_ms,sensor_a_nt [1],sensor_b_nt [2],a_minus_b_nt";

// Ends in CRLF, so rows can be joined as they are and compared with the file's bytes.
QByteArray row(int timestamp) {
    return "2026-12-17T10:00:00.000+00:00," + QByteArray::number(timestamp) +
           ",50000.000000000,49998.000000000,2.000000000\r\n";
}

// Batch s holds the timestamps 2s and 2s + 1, so batch 3 has 6 and 7. No two batches share a row,
// which makes a lost, repeated or misplaced batch visible in the written file.
sp::Batch batch(std::int64_t sequence,
                const QString& file = QStringLiteral("run_gradiometer.csv")) {
    sp::Batch b;
    b.station = QStringLiteral("st1");
    b.sequence = sequence;
    b.file = file;
    b.header = HEADER;
    b.rows = row(static_cast<int>(sequence * 2)) + row(static_cast<int>(sequence * 2 + 1));
    return b;
}

// Both ends are included, and the header appears once however many batches follow.
QByteArray expected_file(std::int64_t first, std::int64_t last) {
    QByteArray out = HEADER + "\r\n";
    for (std::int64_t s = first; s <= last; ++s) out += batch(s).rows;
    return out;
}

// A file that can't be opened reads as empty, which fails against the expected contents since
// those hold at least a header.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Compares field by field, since a payload that merely decodes could still have lost or shifted
// bytes. The QVERIFY on each decoded result also guards the dereferences after it: it leaves the
// test when there is no value.
void StationStreamTest::batchSurvivesEncodingByteForByte() {
    const sp::Batch sent = batch(42);
    const auto got = sp::decode_batch(sp::encode(sent));
    QVERIFY(got);
    QCOMPARE(got->station, sent.station);
    QCOMPARE(got->sequence, sent.sequence);
    QCOMPARE(got->file, sent.file);
    QCOMPARE(got->header, sent.header);
    QCOMPARE(got->rows, sent.rows);
    QVERIFY(got->log.empty());

    // Session-log bytes follow the rows, whatever they hold; a batch of events alone names no
    // file.
    sp::Batch with_log = batch(43);
    // A line break, an empty line and quotes inside the bytes: a decoder that looked for a line
    // end instead of using the stated length would stop too early. The second entry shows that one
    // batch can carry bytes for two log files.
    with_log.log = {{QStringLiteral("run_gradiometer_session.csv"), "a,stop,,\"x\n\ny\"\r\n"},
                    {QStringLiteral("run_2026-12-18_gradiometer_session.csv"), "h\r\n"}};
    // The second batch has neither file nor rows, only log bytes, and must still decode.
    for (sp::Batch sent_log : {with_log, sp::Batch{QStringLiteral("st1"), 44, QString(), HEADER,
                                                   QByteArray(), with_log.log}}) {
        const auto got_log = sp::decode_batch(sp::encode(sent_log));
        QVERIFY(got_log);
        QCOMPARE(got_log->rows, sent_log.rows);
        QCOMPARE(got_log->file, sent_log.file);
        // Compared before the loop, because a mismatch ends the test here and keeps the index
        // below within both lists.
        QCOMPARE(got_log->log.size(), sent_log.log.size());
        for (std::size_t i = 0; i < sent_log.log.size(); ++i) {
            QCOMPARE(got_log->log[i].file, sent_log.log[i].file);
            QCOMPARE(got_log->log[i].bytes, sent_log.log[i].bytes);
        }
    }
    const auto meta = sp::decode_meta(sp::encode(
        sp::Meta{QStringLiteral("st1"), QStringLiteral("run_gradiometer.csv"), HEADER, 7,
                 QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("1"),
                 QStringLiteral("Master"), QStringLiteral("Slave"), QStringLiteral("1.0.0")}));
    QVERIFY(meta);
    QCOMPARE(meta->first_sequence, std::int64_t{7});
    QCOMPARE(meta->header, HEADER);
    const auto request = sp::decode_resend(sp::encode(sp::ResendRequest{3, 9}));
    QVERIFY(request);
    QCOMPARE(request->last, std::int64_t{9});
}

// Each row damages one thing in a payload that is otherwise good, so a refusal can be put down to
// that change. The replacements depend on the exact header text of the encoding: if that text
// changes, they match nothing, the payload stays good and the test fails.
void StationStreamTest::malformedPayloadsAreRefused_data() {
    QTest::addColumn<QByteArray>("payload");
    const QByteArray good = sp::encode(batch(1));
    // Replace edits in place, hence the copy of good for each row.
    QTest::newRow("another kind") << QByteArray(good).replace("vantrel-pairs 1", "vantrel-pairs 2");
    // The batch holds two rows, so a count of 3 disagrees with the bytes that follow.
    QTest::newRow("row count does not match") << QByteArray(good).replace("rows 2", "rows 3");
    // The name decides where the collector writes, so one that climbs out of its folder must not
    // decode.
    QTest::newRow("file outside the folder")
        << QByteArray(good).replace("file run_gradiometer.csv", "file ../x.csv");
    // Takes off only the final line feed: the row's values are complete, but its ending is not.
    QTest::newRow("last row cut") << good.left(good.size() - 1);
    QTest::newRow("no sequence") << QByteArray(good).replace("sequence 1\n", "");
    QTest::newRow("negative sequence") << QByteArray(good).replace("sequence 1", "sequence -1");
    // A size beyond what memory can hold is refused for what the payload holds, not allocated.
    QTest::newRow("session log longer than any payload") << QByteArray(good).replace(
        "rows 2\n", "rows 2\nlog 2147483647 run_gradiometer_session.csv\n");
}

void StationStreamTest::malformedPayloadsAreRefused() {
    QFETCH(QByteArray, payload);
    QVERIFY(!sp::decode_batch(payload));
}

// Refused rows carry port 0 and an empty station as fillers; the test returns before comparing
// them.
void StationStreamTest::addressesAreReadOrRefused_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("station_required");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("station");
    QTest::newRow("station with port")
        << "mqtt://broker.local:1884/base-1" << true << true << 1884 << "base-1";
    // 1883 and 8883 are the registered ports for MQTT and for MQTT over TLS.
    QTest::newRow("default port") << "mqtt://10.0.0.2/rover" << true << true << 1883 << "rover";
    QTest::newRow("TLS default port")
        << "mqtts://10.0.0.2/rover" << true << true << 8883 << "rover";
    QTest::newRow("TLS with port") << "mqtts://h:9883" << false << true << 9883 << "";
    QTest::newRow("station missing") << "mqtt://10.0.0.2" << true << false << 0 << "";
    QTest::newRow("station with a slash") << "mqtt://h/a/b" << true << false << 0 << "";
    // %2B decodes to a plus sign, MQTT's single-level wildcard, so the check has to look at the
    // decoded name.
    QTest::newRow("wildcard station") << "mqtt://h/%2B" << true << false << 0 << "";
    QTest::newRow("other scheme") << "http://h/a" << true << false << 0 << "";
    QTest::newRow("collector address") << "mqtt://h:1999" << false << true << 1999 << "";
    QTest::newRow("collector given a station") << "mqtt://h/a" << false << false << 0 << "";
}

void StationStreamTest::addressesAreReadOrRefused() {
    QFETCH(QString, text);
    QFETCH(bool, station_required);
    QFETCH(bool, valid);
    QFETCH(int, port);
    QFETCH(QString, station);
    QString error;
    const auto address = sp::parse_address(text, station_required, &error);
    QCOMPARE(address.has_value(), valid);
    // The error text is set exactly when the address is refused.
    QCOMPARE(error.isEmpty(), valid);
    if (!address) return;
    QCOMPARE(address->port, port);
    QCOMPARE(address->station, station);
}

void StationStreamTest::spoolKeepsUnacknowledgedBatchesAcrossARestart() {
    QTemporaryDir dir;
    // The folder "sub" does not exist yet, so open has to create it.
    const QString path = dir.filePath(QStringLiteral("sub/run_gradiometer_spool.dat"));
    {
        PairSpool spool(path);
        // For the spool's open, append, prune and trim a result that tests true is a failure,
        // hence the negations. The collector's on_batch and on_gone are the other way round: true
        // is success.
        QVERIFY(!spool.open());
        QCOMPARE(spool.next_sequence(), std::int64_t{1});
        for (std::int64_t s = 1; s <= 3; ++s) {
            QVERIFY(!spool.append(s, sp::encode(batch(s)), 1000));
        }
        // Acknowledges 2 while 1 is still waiting: acknowledgements count per batch, not as
        // "everything up to here", so 1 and 3 must both be left after the restart.
        spool.mark_acknowledged(2);
        QCOMPARE(spool.unacknowledged_count(), 2);
    }
    PairSpool spool(path);
    QVERIFY(!spool.open());
    // The numbering continues from what the file holds: the highest batch is 3, so the next is 4.
    // Starting again at 1 would make new batches look like redelivered ones to the collector.
    QCOMPARE(spool.next_sequence(), std::int64_t{4});
    QCOMPARE(spool.unacknowledged(), (std::vector<std::int64_t>{1, 3}));
    // Acknowledged batches stay for resend requests.
    QCOMPARE(spool.payload(2).value_or(QByteArray()), sp::encode(batch(2)));
    QCOMPARE(spool.payload(3).value_or(QByteArray()), sp::encode(batch(3)));
}

void StationStreamTest::spoolDropsARecordCutShortByACrash() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("spool.dat"));
    {
        PairSpool spool(path);
        QVERIFY(!spool.open());
        QVERIFY(!spool.append(1, sp::encode(batch(1)), 1000));
        QVERIFY(!spool.append(2, sp::encode(batch(2)), 1000));
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Five bytes less reaches into the record of batch 2 and leaves that of batch 1 whole.
    QVERIFY(file.resize(file.size() - 5));
    file.close();
    PairSpool spool(path);
    QVERIFY(!spool.open());
    // The cut batch is gone entirely, and its number is given out again.
    QCOMPARE(spool.unacknowledged(), (std::vector<std::int64_t>{1}));
    QCOMPARE(spool.next_sequence(), std::int64_t{2});
    // The next batch starts on a record boundary and reads back whole after another restart.
    QVERIFY(!spool.append(2, sp::encode(batch(2)), 1000));
    // The earlier spool is still open here, so the appended record must have reached the file
    // without waiting for it to be closed.
    PairSpool again(path);
    QVERIFY(!again.open());
    QCOMPARE(again.payload(2).value_or(QByteArray()), sp::encode(batch(2)));
}

// Prune is called with the time 10000 and a limit of 5000. Batches appended at 1000 are 9000 old
// and may go once acknowledged; batch 3, appended at 9000, is only 1000 old.
void StationStreamTest::spoolPrunesOnlyOldAcknowledgedBatches() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("spool.dat"));
    PairSpool spool(path);
    QVERIFY(!spool.open());
    QVERIFY(!spool.append(1, sp::encode(batch(1)), 1000));  // old, acknowledged: goes
    QVERIFY(!spool.append(2, sp::encode(batch(2)), 1000));  // old, unacknowledged: stays
    QVERIFY(!spool.append(3, sp::encode(batch(3)), 9000));  // recent: stays
    QVERIFY(!spool.append(4, sp::encode(batch(4)), 1000));  // old, acknowledged: goes
    QVERIFY(!spool.append(5, sp::encode(batch(5)), 1000));  // old, acknowledged later: goes
    QVERIFY(!spool.append(6, sp::encode(batch(6)), 1000));  // newest: stays for the numbering
    // Batch 6 is old and acknowledged as well, yet has to stay: with it gone, a restart could no
    // longer tell that 7 comes next.
    for (const std::int64_t sequence : {1, 3, 4, 6}) spool.mark_acknowledged(sequence);
    // Less would go than stay: the file is not copied yet.
    QVERIFY(!spool.prune(10000, 5000));
    // Only 1 and 4 could go, against four that stay, so both are still held although they are due.
    QVERIFY(spool.holds(1) && spool.holds(4));
    // Now 1, 4 and 5 can go and 2, 3 and 6 stay. The two halves take equal space, which is enough
    // for the file to be rewritten.
    spool.mark_acknowledged(5);
    QVERIFY(!spool.prune(10000, 5000));
    QVERIFY(!spool.holds(1) && !spool.holds(4) && !spool.holds(5));
    QVERIFY(spool.holds(2) && spool.holds(3) && spool.holds(6));
    QCOMPARE(spool.payload(3).value_or(QByteArray()), sp::encode(batch(3)));
    // Reads the rewritten file afresh, to show that the batches, their acknowledgements and the
    // numbering all came through the copy.
    PairSpool reread(path);
    QVERIFY(!reread.open());
    QCOMPARE(reread.unacknowledged(), (std::vector<std::int64_t>{2}));
    QCOMPARE(reread.next_sequence(), std::int64_t{7});
    QCOMPARE(reread.payload(6).value_or(QByteArray()), sp::encode(batch(6)));
    QVERIFY(!reread.holds(1));
}

void StationStreamTest::spoolPastItsBoundShedsTheOldestAcknowledgedBatchesFirst_data() {
    QTest::addColumn<int>("acknowledged");
    QTest::addColumn<double>("bound");  // of the spool's size before the trim
    QTest::addColumn<bool>("unacknowledged_go");
    QTest::newRow("acknowledged batches suffice") << 30 << 0.9 << false;
    // At 0.6 of the size about 16 of the 40 batches must go: the 10 acknowledged ones, then some 6
    // that were never acknowledged.
    QTest::newRow("unacknowledged batches go when they must") << 10 << 0.6 << true;
    QTest::newRow("nothing acknowledged") << 0 << 0.5 << true;
    QTest::newRow("under the bound") << 10 << 1.0 << false;
}

void StationStreamTest::spoolPastItsBoundShedsTheOldestAcknowledgedBatchesFirst() {
    QFETCH(int, acknowledged);
    QFETCH(double, bound);
    QFETCH(bool, unacknowledged_go);
    constexpr std::int64_t BATCHES = 40;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("spool.dat"));
    PairSpool spool(path);
    QVERIFY(!spool.open());
    for (std::int64_t s = 1; s <= BATCHES; ++s) {
        QVERIFY(!spool.append(s, sp::encode(batch(s)), 1000));
        // The acknowledged batches are the oldest ones, 1 to acknowledged, so whatever is shed in
        // the right order is one unbroken run from batch 1. The checks below rely on this.
        if (s <= acknowledged) spool.mark_acknowledged(s);
    }
    const qint64 max_bytes = static_cast<qint64>(static_cast<double>(spool.size()) * bound);
    PairSpool::Trimmed trimmed;
    QVERIFY(!spool.trim(max_bytes, &trimmed));
    QVERIFY(spool.size() <= max_bytes);
    QCOMPARE(trimmed.unacknowledged > 0, unacknowledged_go);
    // A spool exactly as large as its bound is within it and loses nothing.
    if (bound >= 1.0) QCOMPARE(trimmed.acknowledged, 0);
    // The oldest of each kind went; acknowledged ones before any the broker never had.
    const int gone = trimmed.acknowledged + trimmed.unacknowledged;
    // An unacknowledged batch may be shed only after the last acknowledged one has gone.
    if (trimmed.unacknowledged > 0) QCOMPARE(trimmed.acknowledged, acknowledged);
    for (std::int64_t s = 1; s <= BATCHES; ++s) {
        // With 16 gone, batches 1 to 16 are missing and 17 to 40 are held.
        QCOMPARE(spool.holds(s), s > gone);
    }
    QVERIFY(spool.holds(BATCHES));
    // Waiting are the batches beyond both the acknowledged and the shed ones: 10 acknowledged and
    // 16 gone leave 40 - 16 = 24, while 30 acknowledged and 4 gone leave 40 - 30 = 10.
    QCOMPARE(spool.unacknowledged_count(),
             static_cast<int>(BATCHES) - std::max(acknowledged, gone));
    QCOMPARE(spool.payload(BATCHES).value_or(QByteArray()), sp::encode(batch(BATCHES)));

    // What stays is what the next run reads.
    const std::vector<std::int64_t> waiting = spool.unacknowledged();
    PairSpool again(path);
    QVERIFY(!again.open());
    QCOMPARE(again.unacknowledged(), waiting);
    // The newest batch survives any of these trims, so the numbering goes on at 41.
    QCOMPARE(again.next_sequence(), BATCHES + 1);
    for (std::int64_t s = 1; s <= BATCHES; ++s) QCOMPARE(again.holds(s), s > gone);
}

void StationStreamTest::collectorWritesBatchesInOrderOnceEach() {
    QTemporaryDir dir;
    QStringList log;
    CollectedStation station(dir.path(), QStringLiteral("st1"),
                             [&log](const QString& text) { log << text; });
    QVERIFY(!station.open());
    // Batches before the meta wait for it: it says where the recording starts.
    QVERIFY(station.on_batch(batch(5)));
    station.on_meta(
        sp::Meta{QStringLiteral("st1"), QStringLiteral("run_gradiometer.csv"), HEADER, 3});
    // Batch 5 is held and the recording starts at 3, so 3 to 4 is the range to ask for again.
    QCOMPARE(station.missing()->first, std::int64_t{3});
    QCOMPARE(station.missing()->last, std::int64_t{4});
    QVERIFY(station.on_batch(batch(3)));
    // A redelivered batch is still reported as accepted, but its rows are not written a second
    // time.
    QVERIFY(station.on_batch(batch(3)));  // redelivered
    QVERIFY(station.on_batch(batch(4)));
    // Batch 4 closed the gap and let the held batch 5 out, so this copy arrives after 5 was
    // written.
    QVERIFY(station.on_batch(batch(5)));  // redelivered after it was held
    QVERIFY(!station.missing());
    QCOMPARE(read_file(dir.filePath(QStringLiteral("run_gradiometer.csv"))), expected_file(3, 5));
    // Neither waiting for a batch nor dropping a repeat is worth a log line.
    QVERIFY(log.isEmpty());
}

void StationStreamTest::collectorLogsAGapForBatchesTheStationNoLongerHolds() {
    QTemporaryDir dir;
    QStringList log;
    CollectedStation station(dir.path(), QStringLiteral("st1"),
                             [&log](const QString& text) { log << text; });
    QVERIFY(!station.open());
    station.on_meta(
        sp::Meta{QStringLiteral("st1"), QStringLiteral("run_gradiometer.csv"), HEADER, 1});
    QVERIFY(station.on_batch(batch(1)));
    QVERIFY(station.on_batch(batch(5)));
    // Giving up 2 to 4 makes 5 the next batch; it was already held, so it is written at once and
    // the next number becomes 6.
    QVERIFY(station.on_gone(sp::Gone{QStringLiteral("st1"), 2, 4}));
    QCOMPARE(station.next_sequence().value_or(-1), std::int64_t{6});
    QByteArray expected = HEADER + "\r\n" + batch(1).rows + batch(5).rows;
    QCOMPARE(read_file(dir.filePath(QStringLiteral("run_gradiometer.csv"))), expected);
    QCOMPARE(log.size(), 1);
    const QByteArray gaps = read_file(dir.filePath(QLatin1String(CollectedStation::GAPS_FILE)));
    // Only the end of the row is compared: first and last lost batch, then the recording they are
    // missing from.
    QVERIFY2(gaps.contains(",2,4,run_gradiometer.csv\r\n"), gaps.constData());
}

void StationStreamTest::collectorWritesTheSessionLogWithItsGaps() {
    QTemporaryDir dir;
    CollectedStation station(dir.path(), QStringLiteral("st1"), [](const QString&) {});
    QVERIFY(!station.open());
    station.on_meta(
        sp::Meta{QStringLiteral("st1"), QStringLiteral("run_gradiometer.csv"), HEADER, 1});
    const QString log_name = QStringLiteral("run_gradiometer_session.csv");
    const QByteArray start = "pc_time_utc,event,sensor,detail\r\nt1,start,,program Vantrel\r\n";
    const QByteArray closed = "t2,gate closed,,last timestamp written 8 ms\r\n";
    const QByteArray stop = "t3,stop,,rows 6\r\n";
    sp::Batch first = batch(1);
    first.log = {{log_name, start}};
    // Events while no pair was written travel alone.
    const sp::Batch events{QStringLiteral("st1"), 2, QString(), HEADER, QByteArray(),
                           {{log_name, closed}}};
    sp::Batch last = batch(5);
    last.log = {{log_name, stop}};
    // Delivered backwards: 5 and 2 are held until 1 arrives, which releases 1 and 2. Batch 5 waits
    // on until 3 and 4 are declared gone.
    QVERIFY(station.on_batch(last));
    QVERIFY(station.on_batch(events));
    QVERIFY(station.on_batch(first));
    QVERIFY(station.on_gone(sp::Gone{QStringLiteral("st1"), 3, 4}));

    const QList<QByteArray> rows = read_file(dir.filePath(log_name)).split('\n');
    // Two lines from start, one each for closed, the gap and stop make five; the sixth element is
    // the empty text after the last line feed.
    QCOMPARE(rows.size(), 6);
    // Splitting removes only the line feed and leaves the carriage return in each part, so a line
    // feed is all that has to be put back.
    QCOMPARE(rows.at(0) + '\n' + rows.at(1) + '\n', start);
    QCOMPARE(rows.at(2) + '\n', closed);
    QVERIFY2(rows.at(3).contains(",gap,,batches 3 to 4 are no longer held by the station"),
             rows.at(3).constData());
    QCOMPARE(rows.at(4) + '\n', stop);
    // Batch 2 brought no rows and the gap is noted only in the log, so the recording runs straight
    // from batch 1 to batch 5.
    QCOMPARE(read_file(dir.filePath(QStringLiteral("run_gradiometer.csv"))),
             HEADER + "\r\n" + batch(1).rows + batch(5).rows);
}

void StationStreamTest::restartedCollectorCutsOffRowsWrittenAfterItsState() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("run_gradiometer.csv"));
    {
        CollectedStation station(dir.path(), QStringLiteral("st1"), [](const QString&) {});
        QVERIFY(!station.open());
        station.on_meta(
            sp::Meta{QStringLiteral("st1"), QStringLiteral("run_gradiometer.csv"), HEADER, 1});
        QVERIFY(station.on_batch(batch(1)));
        QVERIFY(station.on_batch(batch(2)));
    }
    // A crash between the rows of batch 3 and its state: part of its rows reached the file.
    QFile partial(file);
    QVERIFY(partial.open(QIODevice::Append));
    // Twenty bytes end in the middle of the first row's time, so the file now has an unfinished
    // line.
    partial.write(batch(3).rows.left(20));
    partial.close();
    CollectedStation station(dir.path(), QStringLiteral("st1"), [](const QString&) {});
    QVERIFY(!station.open());
    // No meta is sent this time: the file name, header and position have to come from the saved
    // state, which ends at batch 2.
    QCOMPARE(station.next_sequence().value_or(-1), std::int64_t{3});
    QVERIFY(station.on_batch(batch(3)));
    // Had the partial row stayed, batch 3 would have been written behind its 20 bytes.
    QCOMPARE(read_file(file), expected_file(1, 3));
}

QTEST_GUILESS_MAIN(StationStreamTest)
#include "test_station_stream.moc"
