#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QComboBox>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "main_window.h"
#include "scrolling_curve.h"
#include "time_series_panel.h"

namespace {

NORVMeasurement reading(std::uint64_t timestamp_ms, double value_nt, double origin_s) {
    NORVMeasurement measurement;
    measurement.value_nt = value_nt;
    measurement.timestamp_ms = timestamp_ms;
    measurement.host_time = origin_s + static_cast<double>(timestamp_ms) / 1000.0;
    return measurement;
}

void refresh(TimeSeriesPanel& panel) {
    QMetaObject::invokeMethod(&panel, "_refresh_curves", Qt::DirectConnection);
}

// The size the main window gives its time-series view at the initial 1200 x 1000, so that the
// plots are drawn as large as a user sees them.
QSize panel_size_in_window() {
    static const QSize size = [] {
        MainWindow window;
        window.resize(1200, 1000);
        window.show();
        QApplication::processEvents();
        return window.time_series->size();
    }();
    return size;
}

// A shown panel sized as in the main window at 1200 x 1000, with the 60 s window, the gate open
// and all three buffers full of 1 ms readings.
struct FullPanel {
    std::unique_ptr<TimeSeriesPanel> panel = std::make_unique<TimeSeriesPanel>();
    std::uint64_t timestamp = 0;
    // Sensor noise as large as the slow signal: every pixel column then spans most of the
    // plot's height, as with real sensors, instead of a thin line.
    double noise_nt = 0.0;
    std::uint32_t noise_state = 12345;

    explicit FullPanel(double noise = 0.0) : noise_nt(noise) {
        panel->resize(panel_size_in_window());
        panel->show();
        QApplication::processEvents();
        panel->history_combo()->setCurrentIndex(2);
        panel->set_gradiometer_status(true, "aligned");
        feed(TimeSeriesPanel::MAX_POINTS + 1000);
        refresh(*panel);
    }
    // Both sensors, one reading each per millisecond.
    void feed(int count) {
        for (int i = 0; i < count; ++i, ++timestamp) {
            const double t = static_cast<double>(timestamp) / 1000.0;
            panel->add_measurement("A",
                                   reading(timestamp, 50000.0 + 3.0 * std::sin(t) + noise(), 0.0));
            panel->add_measurement("B",
                                   reading(timestamp, 49990.0 + std::cos(7.0 * t) + noise(), 0.0));
        }
    }
    double noise() {
        noise_state = noise_state * 1664525u + 1013904223u;
        return noise_nt * (static_cast<double>(noise_state >> 8) / double(1u << 24) - 0.5);
    }
};

void BM_MatcherAddPerReading(benchmark::State& state) {
    ExactTimestampMatcher matcher;
    std::uint64_t timestamp = 0;
    for (auto _ : state) {
        // B lags A by 5 readings, so the maps hold a few pending entries.
        benchmark::DoNotOptimize(matcher.add("A", timestamp + 5, 1.0, 0.0));
        benchmark::DoNotOptimize(matcher.add("B", timestamp, 2.0, 0.0));
        ++timestamp;
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_MatcherAddPerReading);

void BM_MatcherAddUnmatchedAtCapacity(benchmark::State& state) {
    ExactTimestampMatcher matcher;
    std::uint64_t timestamp = 0;
    for (; timestamp < ExactTimestampMatcher::MAX_PENDING; ++timestamp)
        matcher.add("A", timestamp, 1.0, 0.0);
    for (auto _ : state) benchmark::DoNotOptimize(matcher.add("A", timestamp++, 1.0, 0.0));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MatcherAddUnmatchedAtCapacity);

void BM_TimebaseMapTime(benchmark::State& state) {
    SensorTimebase timebase;
    NORVMeasurement measurement = reading(0, 1.0, 0.0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(timebase.map_time(measurement, 0.0));
        *measurement.timestamp_ms += 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimebaseMapTime);

// Frames of 40 ms at 2 x 1000 readings/s: 40 readings per sensor and 40 pairs arrive, then the
// view redraws with 3 x 60000 visible points.
void redraw_frames(benchmark::State& state, double noise_nt) {
    FullPanel full(noise_nt);
    for (auto _ : state) {
        state.PauseTiming();
        full.feed(40);
        state.ResumeTiming();
        refresh(*full.panel);
    }
}

void BM_RedrawFrameFullBuffers(benchmark::State& state) { redraw_frames(state, 0.0); }
BENCHMARK(BM_RedrawFrameFullBuffers)->Unit(benchmark::kMillisecond);

// The same frame including the paint event that puts the plot on screen.
void BM_RedrawFramePainted(benchmark::State& state) {
    FullPanel full;
    for (auto _ : state) {
        state.PauseTiming();
        full.feed(40);
        state.ResumeTiming();
        refresh(*full.panel);
        full.panel->plot_canvas()->repaint();
    }
}
BENCHMARK(BM_RedrawFramePainted)->Unit(benchmark::kMillisecond);

// Redraw when nothing arrived since the last one.
void BM_RedrawNothingChanged(benchmark::State& state) {
    FullPanel full;
    for (auto _ : state) refresh(*full.panel);
}
BENCHMARK(BM_RedrawNothingChanged)->Unit(benchmark::kMicrosecond);

// Makes the next replot draw each plot area whole, as after a value axis's rescale.
void draw_whole_next(const TimeSeriesPanel& panel) {
    for (QCPGraph* curve : {panel.curve_a(), panel.curve_b(), panel.curve_difference()}) {
        if (auto* scrolling = dynamic_cast<ScrollingCurve*>(curve)) scrolling->data_replaced();
    }
}

// Rendering alone (no data change), to separate drawing from curve updates: the whole plot
// areas, as drawn when the view opens, the window changes or a value axis rescales.
void BM_ReplotOnlyFullBuffers(benchmark::State& state) {
    FullPanel full;
    for (auto _ : state) {
        draw_whole_next(*full.panel);
        full.panel->plot_canvas()->replot();
    }
}
BENCHMARK(BM_ReplotOnlyFullBuffers)->Unit(benchmark::kMillisecond);

// Rendering alone with noisy curves: dense bands rather than lines.
void BM_ReplotOnlyNoisyBuffers(benchmark::State& state) {
    FullPanel full(4.0);
    for (auto _ : state) {
        draw_whole_next(*full.panel);
        full.panel->plot_canvas()->replot();
    }
    // The drawing area of each plot, to tell which layout a figure was taken on.
    state.counters["plot_width"] = full.panel->plot_a()->rect().width();
    state.counters["plot_height"] = full.panel->plot_a()->rect().height();
}
BENCHMARK(BM_ReplotOnlyNoisyBuffers)->Unit(benchmark::kMillisecond);

// A steady frame of noisy curves: 40 ms of readings arrive and the strip charts move on, drawing
// only their newest columns.
void BM_RedrawFrameNoisyScrolling(benchmark::State& state) { redraw_frames(state, 4.0); }
BENCHMARK(BM_RedrawFrameNoisyScrolling)->Unit(benchmark::kMillisecond);

// Window switches force every curve to be rebuilt from its buffer.
void BM_RedrawAfterWindowChange(benchmark::State& state) {
    FullPanel full;
    int index = 2;
    for (auto _ : state) {
        state.PauseTiming();
        index = index == 2 ? 1 : 2;
        full.panel->history_combo()->setCurrentIndex(index);
        state.ResumeTiming();
        refresh(*full.panel);
    }
}
BENCHMARK(BM_RedrawAfterWindowChange)->Unit(benchmark::kMillisecond);

}  // namespace
