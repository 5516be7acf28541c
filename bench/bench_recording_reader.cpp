// Reading an hour of recording at 1 ms back for review: parse rate, the memory it takes per row,
// and what the review then does with it (preparing the axis and pyramids, drawing the whole file,
// the statistics of a span), and the review window itself: opening the hour, and a wheel zoom
// over it.
#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "asd_spectrogram.h"
#include "recording_reader.h"
#include "recording_review.h"
#include "reviewed_recording.h"

namespace {

// One hour at the 1 ms data rate.
constexpr std::size_t HOUR_ROWS = 3600000;
constexpr int PLOT_COLUMNS = 1200;

// The file is written once per run, in the recorder's format, and shared by the benchmarks.
const QString& hour_file() {
    static QTemporaryDir folder;
    static const QString path = [] {
        const QString file_path = folder.filePath(QStringLiteral("hour_gradiometer.csv"));
        QFile file(file_path);
        if (!file.open(QIODevice::WriteOnly)) return QString();
        std::string text =
            "pc_time_utc,timestamp_ms,sensor_a_nt [12345],sensor_b_nt [67890],a_minus_b_nt\r\n";
        const QDateTime start(QDate(2025, 1, 31), QTime(9, 0, 0), Qt::UTC);
        char row[256];
        for (std::size_t i = 0; i < HOUR_ROWS; ++i) {
            // The host writes rows in bursts, as the recorder does.
            const QDateTime time = start.addMSecs(qint64(i / 8 * 8));
            const double common = 49000.0 + 3.0 * std::sin(double(i) * 1e-4);
            const double a = common + 0.01 * std::sin(double(i) * 0.37);
            const double b = common + 0.01 * std::cos(double(i) * 0.29);
            const int length = std::snprintf(
                row, sizeof row, "%s+00:00,%llu,%.9f,%.9f,%.9f\r\n",
                time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toLatin1().constData(),
                static_cast<unsigned long long>(1000000 + i), a, b, a - b);
            text.append(row, static_cast<std::size_t>(length));
            if (text.size() > (8u << 20)) {
                file.write(text.data(), qint64(text.size()));
                text.clear();
            }
        }
        file.write(text.data(), qint64(text.size()));
        return file_path;
    }();
    return path;
}

std::size_t column_bytes(const Recording& recording) {
    return recording.utc_ms.capacity() * sizeof(std::int64_t) +
           recording.timestamp_ms.capacity() * sizeof(std::uint64_t) +
           (recording.a_nt.capacity() + recording.b_nt.capacity() +
            recording.difference_nt.capacity()) *
               sizeof(double);
}

void BM_ReadHourRecording(benchmark::State& state) {
    const QString& path = hour_file();
    const qint64 file_bytes = QFile(path).size();
    std::size_t rows = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const RecordingLoad load = read_recording(path);
        if (!load.recording) {
            state.SkipWithError(qPrintable(load.error));
            return;
        }
        rows = load.recording->size();
        bytes = column_bytes(*load.recording);
        benchmark::DoNotOptimize(load.recording->a_nt.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(rows));
    state.SetBytesProcessed(state.iterations() * file_bytes);
    state.counters["rows"] = double(rows);
    // The numbers themselves are 40 bytes a row: two 8-byte times and three doubles.
    state.counters["bytes_per_row"] = double(bytes) / double(rows);
}
BENCHMARK(BM_ReadHourRecording)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(3);

const Recording& hour_recording() {
    static const Recording recording = [] {
        RecordingLoad load = read_recording(hour_file());
        return load.recording ? std::move(*load.recording) : Recording();
    }();
    return recording;
}

void BM_PrepareHourForReview(benchmark::State& state) {
    const Recording& recording = hour_recording();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const ReviewedRecording review{Recording(recording)};
        bytes = review.memory_bytes();
        benchmark::DoNotOptimize(review.times_s().data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(recording.size()));
    // Rows, their time axis and the three pyramids together.
    state.counters["bytes_per_row"] = double(bytes) / double(recording.size());
}
BENCHMARK(BM_PrepareHourForReview)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(3);

const ReviewedRecording& hour_review() {
    static const auto review = std::make_unique<ReviewedRecording>(Recording(hour_recording()));
    return *review;
}

// One redraw of one curve over the whole hour: what a zoom or pan costs per frame at most.
void BM_DrawWholeHour(benchmark::State& state) {
    const ReviewedRecording& review = hour_review();
    for (auto _ : state) {
        benchmark::DoNotOptimize(review.plot_points(ReviewedRecording::Trace::difference,
                                                    review.first_time_s(), review.last_time_s(),
                                                    PLOT_COLUMNS));
    }
}
BENCHMARK(BM_DrawWholeHour)->Unit(benchmark::kMicrosecond);

void BM_StatisticsOfWholeHour(benchmark::State& state) {
    const ReviewedRecording& review = hour_review();
    for (auto _ : state) benchmark::DoNotOptimize(review.statistics(0, review.size()));
    state.SetItemsProcessed(state.iterations() * std::int64_t(review.size()));
}
BENCHMARK(BM_StatisticsOfWholeHour)->Unit(benchmark::kMillisecond);

// The spectrum of the whole hour in segments of 1000 rows, as the review computes it for a view
// of the whole file.
void BM_SpectrumOfWholeHour(benchmark::State& state) {
    const ReviewedRecording& review = hour_review();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            review.spectrum(ReviewedRecording::Trace::difference, 0, review.size(), 1000));
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(review.size()));
}
BENCHMARK(BM_SpectrumOfWholeHour)->Unit(benchmark::kMillisecond)->Iterations(3);

// The spectrogram of the whole hour on a 1600 × 800 pixel plot, with segments of the given
// rows: every segment is transformed once, whatever the number of columns.
void BM_SpectrogramOfWholeHour(benchmark::State& state) {
    const ReviewedRecording& review = hour_review();
    const int points = static_cast<int>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(compute_spectrogram(
            review.times_s(), review.values(ReviewedRecording::Trace::difference),
            review.gaps().starts, 0, review.size(), points, review.first_time_s(),
            review.last_time_s(), double(review.gaps().sample_interval_ms) / 1000.0, 1600, 800));
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(review.size()));
}
BENCHMARK(BM_SpectrogramOfWholeHour)
    ->Arg(1000)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A review window at its initial 1200 x 1000, shown, with the hour loaded and laid out.
std::unique_ptr<RecordingReviewWindow> open_review_window() {
    auto window = std::make_unique<RecordingReviewWindow>(hour_file());
    window->resize(1200, 1000);
    QEventLoop loop;
    QObject::connect(window.get(), &RecordingReviewWindow::load_finished, &loop, &QEventLoop::quit);
    window->show();
    if (window->loading()) loop.exec();
    // The first paint, which lays the plots out and draws them.
    QApplication::processEvents();
    return window;
}

// From opening the window to the hour drawn: what a user waits for. Wall time, since the
// loading runs on a thread of its own.
void BM_OpenHourInReviewWindow(benchmark::State& state) {
    hour_file();
    std::size_t rows = 0;
    for (auto _ : state) {
        const std::unique_ptr<RecordingReviewWindow> window = open_review_window();
        if (window->recording() == nullptr) {
            state.SkipWithError("the hour did not load");
            return;
        }
        rows = window->recording()->size();
        state.PauseTiming();
        window->close();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(rows));
}
BENCHMARK(BM_OpenHourInReviewWindow)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(3);

// One wheel notch over the middle plot with the whole hour shown: the curves' replot, and then
// the figures of the new span that follow once the zoom pauses. CPU time of the process.
void BM_WheelZoomOverWholeHour(benchmark::State& state) {
    static const std::unique_ptr<RecordingReviewWindow> window = open_review_window();
    QCustomPlot* canvas = window->_plot_canvas();
    const bool with_figures = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        window->show_whole_recording();
        window->refresh_span_figures();
        QApplication::processEvents();
        const QPointF centre = canvas->axisRect(1)->rect().center();
        QWheelEvent wheel(centre, canvas->mapToGlobal(centre.toPoint()), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        state.ResumeTiming();
        QApplication::sendEvent(canvas, &wheel);
        // The queued replot of the plots and the overview.
        QApplication::processEvents();
        if (with_figures) window->refresh_span_figures();
    }
}
BENCHMARK(BM_WheelZoomOverWholeHour)
    ->ArgName("with_span_figures")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace
