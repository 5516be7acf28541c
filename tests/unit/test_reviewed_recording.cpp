/*
 * Checks how a finished recording is prepared for viewing: its time axis, thinned plot points,
 * figures over a visible span and averaged spectrum, and the task that loads it from disk. The
 * computing tests build their recordings in memory, where add_run() appends rows and
 * recording_of() turns them into columns, so gaps sit at known row indices. The loading tests work
 * on real files and follow the task through its signals, taking the result after finished has
 * arrived.
 */
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <limits>

#include "csv_recorder.h"
#include "recording_load_task.h"
#include "reviewed_recording.h"
#include "session_log.h"

// Rows of a recording: (host UTC ms, device timestamp ms).
using Rows = std::vector<std::pair<std::int64_t, std::uint64_t>>;
// Lets the row list travel through a test table column; the vector of expected times needs the
// same.
Q_DECLARE_METATYPE(Rows)
Q_DECLARE_METATYPE(std::vector<double>)

namespace {

using Trace = ReviewedRecording::Trace;

// Rows (host UTC ms, device timestamp ms) with the value of A following the row's index.
Recording recording_of(const Rows& rows) {
    Recording recording;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        recording.utc_ms.push_back(rows[i].first);
        recording.timestamp_ms.push_back(rows[i].second);
        recording.a_nt.push_back(double(i));
        recording.b_nt.push_back(0.0);
        // B is 0, so the difference equals A. The columns run in parallel and each row must add
        // one entry to all of them.
        recording.difference_nt.push_back(double(i));
    }
    return recording;
}

// count rows at interval_ms from first_timestamp, host times in bursts of five rows.
void add_run(Rows& rows, std::int64_t first_utc, std::uint64_t first_timestamp, int count,
             int interval_ms) {
    for (int i = 0; i < count; ++i) {
        // The integer division makes the bursts. At 1 ms, rows 0 to 4 share the host time
        // first_utc + 5 and rows 5 to 9 share first_utc + 10, while the device timestamps rise by
        // 1 per row. Runs are appended, so a caller makes a gap by starting the next run at a
        // later timestamp.
        rows.emplace_back(first_utc + (i / 5 + 1) * 5 * interval_ms,
                          first_timestamp + std::uint64_t(i * interval_ms));
    }
}

// A NaN value marks a point where the drawn line is interrupted; its x still has a place on the
// axis.
bool is_break(const PlotPoint& point) { return std::isnan(point.y); }

// Writes a recording through the recorder: runs of (first timestamp, count) at 1 ms, A a slow
// sine, B constant, one row per host millisecond.
QString write_recording(const QString& folder,
                        const std::vector<std::pair<std::uint64_t, int>>& runs) {
    CSVRecorder recorder;
    // The recorder's clock reads this by reference, so host time stands still until the loops
    // below move it. That makes the host times in the file the same on every run.
    qint64 tick = 0;
    const QDateTime start(QDate(2025, 1, 31), QTime(9, 5, 7, 0), Qt::UTC);
    recorder.set_utc_clock([&] { return start.addMSecs(tick); });
    // The path handed on to the tests is the one start() returns, not the name asked for here.
    const QString path = recorder.start(QDir(folder).filePath(QStringLiteral("run.csv")),
                                        QStringLiteral("A-1"), QStringLiteral("B-2"));
    recorder.set_gradiometer_enabled(true);
    for (const auto& [first, count] : runs) {
        for (int i = 0; i < count; ++i) {
            NORVMeasurement a;
            a.timestamp_ms = first + std::uint64_t(i);
            a.value_nt = 49000.0 + std::sin(i * 0.01);
            // Copied from A so that both readings carry the same timestamp and form a pair.
            NORVMeasurement b = a;
            b.value_nt = 48000.0;
            recorder.add_measurement(QStringLiteral("A"), a);
            recorder.add_measurement(QStringLiteral("B"), b);
            ++tick;
        }
        // Puts five seconds of host time between runs, so both the host clock and the device
        // timestamps show a gap.
        tick += 5000;
    }
    recorder.stop();
    return path;
}

}  // namespace

class ReviewedRecordingTest : public QObject {
    Q_OBJECT
private slots:
    void timeline_data();
    void timeline();
    void plotPointsBreakAtEveryGap_data();
    void plotPointsBreakAtEveryGap();
    void plotPointsKeepEachColumnsExtremes();
    void spanFiguresCoverTheVisibleRows();
    void spectrumSkipsSegmentsAcrossAGap();
    void loadTaskLoadsRecordingAndSessionLog();
    void loadTaskCancelled();
    void loadTaskRefusesAForeignFile();
};

// Expected times are seconds from the first row. Device timestamps set the spacing, host times
// step in where the counter restarted, and the axis has to keep rising in all cases.
void ReviewedRecordingTest::timeline_data() {
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<std::vector<double>>("times");

    // Host times in bursts; device timestamps say where the rows lie.
    QTest::newRow("even steps") << Rows{{1000, 500}, {1000, 501}, {1003, 502}, {1003, 503}}
                                << std::vector<double>{0.0, 0.001, 0.002, 0.003};
    // Timestamp 503 is absent, so the step from 502 to 504 stays 2 ms; the 9 ms jump in host time
    // is ignored.
    QTest::newRow("missing pair keeps the device spacing")
        << Rows{{1000, 500}, {1000, 501}, {1000, 502}, {1009, 504}, {1009, 505}}
        << std::vector<double>{0.0, 0.001, 0.002, 0.004, 0.005};
    // The timestamps are 64 bits wide and simply run on past 4294967295, so the rows stay 1 ms
    // apart and no gap appears.
    QTest::newRow("counter wrap is an even step")
        << Rows{{0, 4294967294ULL}, {1, 4294967295ULL}, {2, 4294967296ULL}, {3, 4294967297ULL}}
        << std::vector<double>{0.0, 0.001, 0.002, 0.003};
    // The counter falls from 90002 to 7 and says nothing about the pause. The host times do: 26400
    // - 1000 is 25400 ms, which puts the row at 25.4 s.
    QTest::newRow("restarted counter placed by host time")
        << Rows{{1000, 90000}, {1001, 90001}, {1002, 90002}, {26400, 7}, {26401, 8}}
        << std::vector<double>{0.0, 0.001, 0.002, 25.4, 25.401};
    // The usual step is 10 ms, but 130 to 138 is only 8. That irregular step counts as a gap and
    // is drawn two intervals wide, so the row lands at 0.03 + 0.02 = 0.05 s.
    QTest::newRow("a gap narrower than two intervals is widened")
        << Rows{{0, 100}, {10, 110}, {20, 120}, {30, 130}, {38, 138}, {48, 148}}
        << std::vector<double>{0.0, 0.01, 0.02, 0.03, 0.05, 0.06};
    // Counter and host clock both jump back here, so neither gives a usable distance. The least
    // gap of two intervals applies: 0.002 + 0.002 = 0.004 s.
    QTest::newRow("host clock set back keeps the axis ascending")
        << Rows{{5000, 100}, {5001, 101}, {5002, 102}, {1000, 9}, {1001, 10}}
        << std::vector<double>{0.0, 0.001, 0.002, 0.004, 0.005};
}

void ReviewedRecordingTest::timeline() {
    QFETCH(Rows, rows);
    QFETCH(std::vector<double>, times);
    const Recording recording = recording_of(rows);
    // The axis is built from the gaps found in the device timestamps, so these rows test
    // find_gaps() along with it.
    const std::vector<double> timeline =
        recording_timeline_s(recording, find_gaps(recording.timestamp_ms));
    QCOMPARE(timeline.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        QVERIFY2(std::abs(timeline[i] - times[i]) < 1e-9,
                 qPrintable(QStringLiteral("row %1: %2").arg(i).arg(timeline[i])));
    }
}

// The recording has 5003 rows. 5000 columns leave about one row for each, 40 leave about 125, and
// with 3 columns both gaps fall into the middle one.
void ReviewedRecordingTest::plotPointsBreakAtEveryGap_data() {
    QTest::addColumn<int>("columns");
    QTest::newRow("every row drawn") << 5000;
    QTest::newRow("min and max per column") << 40;
    QTest::newRow("several gaps in one column") << 3;
}

void ReviewedRecordingTest::plotPointsBreakAtEveryGap() {
    QFETCH(int, columns);
    // Three stretches: 2000 rows, 10 missing; 3 rows, 5 missing; 3000 rows.
    Rows rows;
    add_run(rows, 0, 1000, 2000, 1);
    add_run(rows, 2010, 3010, 3, 1);
    add_run(rows, 2018, 3018, 3000, 1);
    const ReviewedRecording review(recording_of(rows));
    // A gap is named by the index of the first row after it, so the row before it is start - 1.
    // The check below relies on this.
    QCOMPARE(review.gaps().starts, (std::vector<std::size_t>{2000, 2003}));
    const std::vector<double>& times = review.times_s();

    const std::vector<PlotPoint> points =
        review.plot_points(Trace::a, review.first_time_s(), review.last_time_s(), columns);
    QVERIFY(!points.empty());
    // A ceiling that keeps the output tied to the plot width: at 40 columns it allows 368 points
    // for 5003 rows.
    QVERIFY(points.size() <= std::size_t(9 * columns + 8));
    // No line may join points on either side of a gap: between them lies a break.
    for (std::size_t k = 1; k < points.size(); ++k) {
        // Equal x values are allowed, but a step back would make the line double back on itself.
        QVERIFY(points[k].x >= points[k - 1].x);
        // A line is drawn between two real points only, so a pair with a break in it cannot cross
        // anything.
        if (is_break(points[k]) || is_break(points[k - 1])) continue;
        for (const std::size_t gap : review.gaps().starts) {
            QVERIFY2(!(points[k - 1].x < times[gap] && points[k].x > times[gap - 1]),
                     qPrintable(QStringLiteral("line across the gap at row %1").arg(gap)));
        }
    }
    int breaks = 0;
    for (const PlotPoint& point : points) breaks += is_break(point) ? 1 : 0;
    // Asks for one break, not two, as both gaps may share a column; the loop above has already
    // ruled out a line across either.
    QVERIFY(breaks >= 1);
}

void ReviewedRecordingTest::plotPointsKeepEachColumnsExtremes() {
    Rows rows;
    add_run(rows, 0, 0, 100000, 1);
    Recording recording = recording_of(rows);
    // A noisy trace with single-row spikes that any thinning but min/max would lose.
    for (std::size_t i = 0; i < recording.size(); ++i) {
        // The sine stays within 1, so a spike of +50 or -40 on a single row is the extreme of its
        // column. A thinning that picks every n-th row or averages would miss it.
        recording.a_nt[i] = std::sin(double(i) * 0.37) + (i % 9973 == 0 ? 50.0 : 0.0) -
                            (i % 7919 == 0 ? 40.0 : 0.0);
    }
    // Copied before the recording is moved into the review, which leaves the local one unusable
    // for comparison.
    const std::vector<double> values = recording.a_nt;
    const ReviewedRecording review(std::move(recording));
    // Both limits lie between two rows, 12.3456 s between the rows at 12.345 and 12.346, so the
    // edges are tested off the sample grid. Each of the 500 columns spans about 150 rows.
    const double from = 12.3456;
    const double to = 87.6543;
    const int columns = 500;
    const std::vector<PlotPoint> points = review.plot_points(Trace::a, from, to, columns);
    // One (min, max) pair per column, plus the row beyond each edge.
    QVERIFY(points.size() <= std::size_t(2 * columns + 2));
    const double width = (to - from) / columns;
    for (int c = 0; c < columns; ++c) {
        // The expected extremes are worked out from the raw rows, independently of plot_points().
        // The range is half open: end is one past the last row.
        const auto [begin, end] = review.rows_between(from + c * width, from + (c + 1) * width);
        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        for (std::size_t i = begin; i < end; ++i) {
            low = std::min(low, values[i]);
            high = std::max(high, values[i]);
        }
        // A column without rows has no extremes to look for.
        if (begin == end) continue;
        bool found_low = false;
        bool found_high = false;
        for (const PlotPoint& point : points) {
            if (point.x < from + c * width || point.x > from + (c + 1) * width) continue;
            // Exact comparison is intended: points must carry values of real rows, not
            // interpolated or averaged ones.
            found_low = found_low || point.y == low;
            found_high = found_high || point.y == high;
        }
        QVERIFY2(found_low && found_high, qPrintable(QStringLiteral("column %1").arg(c)));
    }
}

void ReviewedRecordingTest::spanFiguresCoverTheVisibleRows() {
    Rows rows;
    add_run(rows, 0, 0, 1000, 10);
    const ReviewedRecording review(recording_of(rows));
    // Rows at 0, 0.01, … s; [1.0, 2.0] holds rows 100 to 200.
    const auto [begin, end] = review.rows_between(1.0, 2.0);
    // Row 200 at 2.0 s belongs to the span, so the end index is 201 and the count 101.
    QCOMPARE(begin, std::size_t(100));
    QCOMPARE(end, std::size_t(201));
    QCOMPARE(review.nearest_row(1.004), std::size_t(100));
    QCOMPARE(review.nearest_row(1.006), std::size_t(101));
    // Times outside the recording give the first or last row instead of an index out of range.
    QCOMPARE(review.nearest_row(-5.0), std::size_t(0));
    QCOMPARE(review.nearest_row(50.0), std::size_t(999));

    const std::array<TraceStatistics, 3> statistics = review.statistics(begin, end);
    // A is the row index: 100 … 200 rising by 100 per second.
    QCOMPARE(statistics[0].count, std::size_t(101));
    // The values 100 to 200 average to 150 and span 100. They rise by 1 per 10 ms, which is 100
    // per second or 360000 per hour.
    QCOMPARE(statistics[0].mean_nt, 150.0);
    QCOMPARE(statistics[0].peak_to_peak_nt, 100.0);
    QVERIFY(std::abs(statistics[0].trend_nt_per_hour - 100.0 * 3600.0) < 1e-6);
    // Index 1 is B, which is constant 0 here, so its deviation must be exactly zero.
    QCOMPARE(statistics[1].standard_deviation_nt, 0.0);
}

void ReviewedRecordingTest::spectrumSkipsSegmentsAcrossAGap() {
    Rows rows;
    // 250 rows, 3 missing, 350 rows: segments of 100 are [0,100) [100,200) [200,300) crossing
    // the gap at row 250, [300,400) [400,500) [500,600).
    add_run(rows, 0, 0, 250, 1);
    add_run(rows, 253, 253, 350, 1);
    const ReviewedRecording review(recording_of(rows));
    const SegmentAveragedSpectrum spectrum = review.spectrum(Trace::a, 0, review.size(), 100);
    QCOMPARE(spectrum.used_segments, 5);
    QCOMPARE(spectrum.skipped_segments, 1);
    QVERIFY(!spectrum.spectrum.frequencies.empty());
    // 100 rows at 1 ms last 0.1 s, so the lowest frequency is 10 Hz; the spectrum does not begin
    // with a zero-frequency entry.
    QVERIFY(std::abs(spectrum.spectrum.frequencies.front() - 10.0) < 1e-9);
}

void ReviewedRecordingTest::loadTaskLoadsRecordingAndSessionLog() {
    // Declared before the task, so it is destroyed after it and the files outlast the loading.
    QTemporaryDir folder;
    const QString path = write_recording(folder.path(), {{1000, 300}, {2000, 200}});
    SessionLog log;
    // The task is given just the recording's path, so the log has to lie where path_for() puts it
    // for the task to find it.
    QVERIFY(log.open(SessionLog::path_for(path)));
    QVERIFY(log.append(QStringLiteral("start"), QString(), QStringLiteral("1 ms")));
    log.close();

    RecordingLoadTask task;
    // The spies are connected before start(), so no early signal is missed.
    QSignalSpy finished(&task, &RecordingLoadTask::finished);
    QSignalSpy progressed(&task, &RecordingLoadTask::progressed);
    task.start(path);
    // wait() runs the event loop until a new signal comes, at most 10 s. A finished sent from
    // within start() would not count, so the task has to report later.
    QVERIFY(finished.wait(10000));
    QVERIFY(!progressed.isEmpty());
    RecordingLoadTask::Result result = task.take_result();
    QVERIFY2(result.recording, qPrintable(result.error));
    QCOMPARE(result.recording->size(), std::size_t(500));
    // 300 rows precede the jump from timestamp 1299 to 2000, so the second run begins at row 300.
    QCOMPARE(result.recording->gaps().starts, std::vector<std::size_t>{300});
    QCOMPARE(result.recording->recording().serial_b, QStringLiteral("B-2"));
    QVERIFY(result.session_log_found);
    QCOMPARE(result.session_log.events.size(), std::size_t(1));
}

void ReviewedRecordingTest::loadTaskCancelled() {
    QTemporaryDir folder;
    const QString path = write_recording(folder.path(), {{1000, 300}});
    RecordingLoadTask task;
    QSignalSpy finished(&task, &RecordingLoadTask::finished);
    // Cancelling comes before start(), so the outcome does not hang on how fast a file loads.
    // start() must not clear the request, and finished has to arrive even so.
    task.cancel();
    task.start(path);
    QVERIFY(finished.wait(10000));
    const RecordingLoadTask::Result result = task.take_result();
    QVERIFY(result.cancelled);
    QVERIFY(!result.recording);
}

void ReviewedRecordingTest::loadTaskRefusesAForeignFile() {
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("other.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A well-formed CSV file whose header is not that of a recording: it has to be refused with a
    // message, not loaded as an empty recording.
    file.write("time,value\r\n1,2\r\n");
    file.close();
    RecordingLoadTask task;
    QSignalSpy finished(&task, &RecordingLoadTask::finished);
    task.start(file.fileName());
    QVERIFY(finished.wait(10000));
    const RecordingLoadTask::Result result = task.take_result();
    QVERIFY(!result.recording);
    QVERIFY(result.error.contains(QStringLiteral("not a gradiometer recording")));
}

// The load tests need the QCoreApplication this creates, since waiting for a signal runs an event
// loop.
QTEST_GUILESS_MAIN(ReviewedRecordingTest)
#include "test_reviewed_recording.moc"
