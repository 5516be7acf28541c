/*
 * Times the amplitude spectral density path at three depths: the calculation on a ready-made ring
 * buffer, the bare FFTW transform of the same length, and a refresh of the whole panel with or
 * without drawing. The first two share their lengths, so their difference approximates what the
 * calculation spends outside the transform. The panel benchmark builds widgets, so a QApplication
 * must exist before it runs.
 */
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QSpinBox>
#include <cmath>
#include <memory>
#include <random>

#include "asd_panel.h"

namespace {

RingBuffer<AsdSample> uniform_stream(int count) {
    // The fixed seed gives every run the same noise, so timings stay comparable.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 0.05);
    RingBuffer<AsdSample> stream(ASDSpectrumPanel::MAX_POINTS);
    // Wrap the ring once, as a long-running view does.
    for (int i = 0; i < count + 1234; ++i) {
        stream.append({i * 0.001, 49000.0 + std::sin(0.01 * i) + noise(random)});
    }
    return stream;
}

void BM_CalculateAsd(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const RingBuffer<AsdSample> stream = uniform_stream(n);
    for (auto _ : state) {
        auto spectrum = calculate_asd(stream, n);
        benchmark::DoNotOptimize(spectrum);
    }
}
// 70000 factors into 2, 5 and 7, which FFTW handles fastest; 69997 is prime and shows the cost of
// an awkward length.
BENCHMARK(BM_CalculateAsd)->Arg(70000)->Arg(69997)->Unit(benchmark::kMicrosecond);

// The transform alone, planned the same way, for comparison.
void BM_FftwExecute(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    double* in = fftw_alloc_real(static_cast<std::size_t>(n));
    // A real input of n values yields n / 2 + 1 complex bins: 35001 for 70000, 34999 for 69997.
    fftw_complex* out = fftw_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    for (int i = 0; i < n; ++i) in[i] = std::sin(0.01 * i);
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(out[1][0]);
    }
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
}
BENCHMARK(BM_FftwExecute)->Arg(70000)->Arg(69997)->Unit(benchmark::kMicrosecond);

// One refresh with three full streams at the largest point count; each iteration adds a
// sample to every stream so each spectrum enters its average. Arg 1 includes the replot.
void BM_AsdViewRefresh(benchmark::State& state) {
    const bool with_replot = state.range(0) != 0;
    ASDSpectrumPanel panel;
    panel.resize(1200, 1000);
    panel.show();
    QApplication::processEvents();
    panel.set_gradiometer_status(true, QString());

    std::uint64_t timestamp = 0;
    double elapsed = 0.0;
    // Captures by reference, so timestamp and elapsed carry on across calls and the single samples
    // added later continue the initial fill.
    const auto add_samples = [&](int count) {
        for (int i = 0; i < count; ++i) {
            NORVMeasurement m;
            m.value_nt = 49000.0 + std::sin(0.01 * static_cast<double>(timestamp));
            m.timestamp_ms = timestamp;
            m.host_time = 10.0 + static_cast<double>(timestamp) / 1000.0;
            panel.add_measurement(QStringLiteral("A"), m);
            // B reuses A's reading, keeping its timestamp and host time, and differs only by this
            // small cosine.
            m.value_nt += 0.5 * std::cos(0.02 * static_cast<double>(timestamp));
            panel.add_measurement(QStringLiteral("B"), m);
            panel.add_gradiometer_sample(elapsed, std::sin(0.03 * elapsed));
            timestamp += 1;
            elapsed += 0.001;
        }
    };
    add_samples(ASDSpectrumPanel::MAX_POINTS);
    panel.point_count_spin->setValue(ASDSpectrumPanel::MAX_POINTS);
    panel.plot_widget->replot();

    for (auto _ : state) {
        // Feeding the new sample is kept out of the measured time.
        state.PauseTiming();
        add_samples(1);
        state.ResumeTiming();
        panel.refresh_spectra();
        if (with_replot) panel.plot_widget->replot();
    }
}
BENCHMARK(BM_AsdViewRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
