#include "asd_computation.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <type_traits>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int MIN_ASD_POINTS = 4;
// Largest deviation of an interval from the median interval, as a fraction of it.
constexpr double SPACING_TOLERANCE = 0.05;
constexpr double MIN_SPACING_TOLERANCE_S = 1e-9;
// A value is finite and positive when it lies in (0, LARGEST]; NaN fails both comparisons.
constexpr double LARGEST = std::numeric_limits<double>::max();

struct FftwFree {
    void operator()(void* memory) const { fftw_free(memory); }
};
struct FftwPlanDestroy {
    void operator()(fftw_plan plan) const { fftw_destroy_plan(plan); }
};
using FftwPlan = std::unique_ptr<std::remove_pointer_t<fftw_plan>, FftwPlanDestroy>;
template <typename T>
using FftwArray = std::unique_ptr<T[], FftwFree>;

template <typename T>
FftwArray<T> fftw_array(std::size_t count) {
    void* memory = fftw_malloc(sizeof(T) * std::max<std::size_t>(count, 1));
    if (memory == nullptr) throw std::bad_alloc();
    return FftwArray<T>(static_cast<T*>(memory));
}

FftwPlan checked(fftw_plan plan) {
    if (plan == nullptr) throw std::bad_alloc();
    return FftwPlan(plan);
}

int largest_prime_factor(int n) {
    int largest = 1;
    for (int p = 2; p * p <= n; ++p) {
        while (n % p == 0) {
            largest = p;
            n /= p;
        }
    }
    return n > 1 ? std::max(largest, n) : largest;
}

// Smallest length of at least n whose only prime factors are 2, 3, 5 and 7.
int smooth_length(int n) {
    for (int m = n;; ++m) {
        int rest = m;
        for (int p : {2, 3, 5, 7}) {
            while (rest % p == 0) rest /= p;
        }
        if (rest == 1) return m;
    }
}

// Unnormalised DFT of n real samples, bins 0 ... n/2, with the arrays, the plans, the Hann
// window of that length and scratch space, so that repeated spectra allocate nothing.
// FFTW's own handling of a large prime factor is slow to plan and to run, so such lengths
// go through a chirp-z convolution of smooth length instead.
class FftWorkspace {
public:
    // Below this largest prime factor FFTW's real transform is at least as fast.
    static constexpr int CHIRP_MIN_PRIME_FACTOR = 1000;

    explicit FftWorkspace(int n)
        : length(n),
          input(fftw_array<double>(static_cast<std::size_t>(n))),
          output(fftw_array<fftw_complex>(static_cast<std::size_t>(n / 2 + 1))),
          window(static_cast<std::size_t>(n)),
          intervals(static_cast<std::size_t>(n - 1)) {
        // FFTW_ESTIMATE leaves the arrays alone while planning.
        if (largest_prime_factor(n) < CHIRP_MIN_PRIME_FACTOR) {
            _plan = checked(fftw_plan_dft_r2c_1d(n, input.get(), output.get(), FFTW_ESTIMATE));
        } else {
            _prepare_chirp();
        }
        for (int i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * PI * i / (n - 1));
            window[static_cast<std::size_t>(i)] = w;
            window_power += w * w;
        }
    }

    // Transforms input into output.
    void execute() {
        if (_plan) {
            fftw_execute(_plan.get());
            return;
        }
        // X[k] = conj(c[k]) * sum over j of (y[j] conj(c[j])) c[k - j], c[j] = exp(i pi j^2 / n).
        const std::size_t n = static_cast<std::size_t>(length);
        fftw_complex* work = _work.get();
        for (std::size_t j = 0; j < n; ++j) {
            work[j][0] = input[j] * _chirp[j].real();
            work[j][1] = -input[j] * _chirp[j].imag();
        }
        std::fill(&work[n][0], &work[0][0] + 2 * _chirp_length, 0.0);
        fftw_execute(_forward.get());
        for (std::size_t k = 0; k < _chirp_length; ++k) {
            const std::complex<double> product =
                std::complex<double>(work[k][0], work[k][1]) * _filter[k];
            work[k][0] = product.real();
            work[k][1] = product.imag();
        }
        fftw_execute(_backward.get());
        for (std::size_t k = 0; k <= n / 2; ++k) {
            const std::complex<double> bin =
                std::conj(_chirp[k]) * std::complex<double>(work[k][0], work[k][1]);
            output[k][0] = bin.real();
            output[k][1] = bin.imag();
        }
    }

    const int length;
    const FftwArray<double> input;
    const FftwArray<fftw_complex> output;
    std::vector<double> window;
    double window_power = 0.0;
    std::vector<double> intervals;

private:
    void _prepare_chirp() {
        const std::size_t n = static_cast<std::size_t>(length);
        _chirp_length = static_cast<std::size_t>(smooth_length(2 * length - 1));
        _work = fftw_array<fftw_complex>(_chirp_length);
        const int m = static_cast<int>(_chirp_length);
        _forward =
            checked(fftw_plan_dft_1d(m, _work.get(), _work.get(), FFTW_FORWARD, FFTW_ESTIMATE));
        _backward =
            checked(fftw_plan_dft_1d(m, _work.get(), _work.get(), FFTW_BACKWARD, FFTW_ESTIMATE));
        // j^2 reduced modulo 2n keeps the phase exact for every length.
        _chirp.resize(n);
        const std::int64_t period = 2 * static_cast<std::int64_t>(n);
        for (std::size_t j = 0; j < n; ++j) {
            const std::int64_t jj = static_cast<std::int64_t>(j);
            _chirp[j] = std::polar(
                1.0, PI * static_cast<double>((jj * jj) % period) / static_cast<double>(n));
        }
        // The transformed chirp filter, with the 1/m of the inverse transform folded in.
        fftw_complex* work = _work.get();
        std::fill(&work[0][0], &work[0][0] + 2 * _chirp_length, 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            work[j][0] = _chirp[j].real();
            work[j][1] = _chirp[j].imag();
            if (j > 0) {
                work[_chirp_length - j][0] = _chirp[j].real();
                work[_chirp_length - j][1] = _chirp[j].imag();
            }
        }
        fftw_execute(_forward.get());
        _filter.resize(_chirp_length);
        for (std::size_t k = 0; k < _chirp_length; ++k) {
            _filter[k] = std::complex<double>(work[k][0], work[k][1]) / static_cast<double>(m);
        }
    }

    FftwPlan _plan;
    std::size_t _chirp_length = 0;
    FftwArray<fftw_complex> _work;
    FftwPlan _forward;
    FftwPlan _backward;
    std::vector<std::complex<double>> _chirp;
    std::vector<std::complex<double>> _filter;
};

// Most recently used workspaces. Typing a point count passes through several lengths
// (70, 700, 7000, 70000), so the cache is small and evicts the least recently used.
class FftWorkspaceCache {
public:
    static constexpr std::size_t CAPACITY = 4;

    FftWorkspace& get(int n) {
        for (auto it = _entries.begin(); it != _entries.end(); ++it) {
            if ((*it)->length == n) {
                _entries.splice(_entries.begin(), _entries, it);
                return *_entries.front();
            }
        }
        if (_entries.size() >= CAPACITY) _entries.pop_back();
        _entries.push_front(std::make_unique<FftWorkspace>(n));
        return *_entries.front();
    }

private:
    std::list<std::unique_ptr<FftWorkspace>> _entries;
};

// FFTW's planner is not thread-safe; spectra are computed on the GUI thread only.
FftWorkspaceCache& workspace_cache() {
    static FftWorkspaceCache cache;
    return cache;
}

using SampleRuns = std::array<RingBuffer<AsdSample>::Run, 2>;

std::optional<Spectrum> calculate_asd_impl(const SampleRuns& runs, int point_count) {
    const int n = point_count;
    FftWorkspace& work = workspace_cache().get(n);
    double* x = work.input.get();
    double* d = work.intervals.data();

    // One pass: copy the values, form the intervals and their extremes.
    double sum = 0.0;
    double previous_time = 0.0;
    double min_interval = 0.0;
    double max_interval = 0.0;
    int i = 0;
    for (const RingBuffer<AsdSample>::Run& run : runs) {
        for (std::size_t r = 0; r < run.size; ++r, ++i) {
            const AsdSample& sample = run.data[r];
            if (!std::isfinite(sample.first) || !std::isfinite(sample.second)) return std::nullopt;
            x[i] = sample.second;
            sum += sample.second;
            if (i > 0) {
                const double interval = sample.first - previous_time;
                d[i - 1] = interval;
                if (i == 1 || interval < min_interval) min_interval = interval;
                if (i == 1 || interval > max_interval) max_interval = interval;
            }
            previous_time = sample.first;
        }
    }
    if (min_interval <= 0.0) return std::nullopt;

    const std::size_t count = static_cast<std::size_t>(n - 1);
    const std::size_t middle = count / 2;
    std::nth_element(d, d + middle, d + count);
    double dt = d[middle];
    if (count % 2 == 0) dt = (*std::max_element(d, d + middle) + dt) / 2.0;

    // The extremes are the intervals farthest from the median on either side.
    const double tolerance = std::max(SPACING_TOLERANCE * dt, MIN_SPACING_TOLERANCE_S);
    if (max_interval - dt > tolerance || dt - min_interval > tolerance) return std::nullopt;

    const double fs = 1.0 / dt;
    const double mean = sum / n;
    const double* w = work.window.data();
    for (int j = 0; j < n; ++j) x[j] = (x[j] - mean) * w[j];
    work.execute();

    const double scale = 1.0 / std::sqrt(fs * work.window_power);
    const double one_sided = std::sqrt(2.0);
    // Every bin but 0 is doubled (in power), except the Nyquist bin of an even length.
    const int last_doubled = (n % 2 == 0) ? n / 2 - 1 : (n - 1) / 2;
    const int bins = n / 2 + 1;
    const double spacing = n * dt;

    // Written in place, in passes the compiler can vectorise; bins that are not positive and
    // finite are taken out afterwards, which almost never happens.
    Spectrum spectrum;
    const auto count_out = static_cast<std::size_t>(bins - 1);
    spectrum.frequencies.resize(count_out);
    spectrum.values.resize(count_out);
    double* frequencies = spectrum.frequencies.data();
    double* values = spectrum.values.data();
    const fftw_complex* out = work.output.get();
    for (int k = 1; k < bins; ++k) {
        const double re = out[k][0];
        const double im = out[k][1];
        values[k - 1] = one_sided * std::sqrt(re * re + im * im) * scale;
        frequencies[k - 1] = k / spacing;
    }
    // The Nyquist bin of an even length is not doubled.
    for (int k = last_doubled + 1; k < bins; ++k) {
        const double re = out[k][0];
        const double im = out[k][1];
        values[k - 1] = std::sqrt(re * re + im * im) * scale;
    }
    bool all_kept = true;
    for (std::size_t b = 0; b < count_out; ++b) {
        all_kept &= frequencies[b] > 0.0 && values[b] > 0.0 && values[b] <= LARGEST;
    }
    if (!all_kept) {
        std::size_t kept = 0;
        for (std::size_t b = 0; b < spectrum.values.size(); ++b) {
            const double asd = values[b];
            if (frequencies[b] > 0.0 && asd > 0.0 && asd <= LARGEST) {
                frequencies[kept] = frequencies[b];
                values[kept] = asd;
                ++kept;
            }
        }
        spectrum.frequencies.resize(kept);
        spectrum.values.resize(kept);
    }
    return spectrum;
}

bool enough_samples(std::size_t available, int point_count) {
    return point_count >= MIN_ASD_POINTS && available >= static_cast<std::size_t>(point_count);
}

}  // namespace

std::optional<Spectrum> calculate_asd(const std::vector<AsdSample>& samples, int point_count) {
    if (!enough_samples(samples.size(), point_count)) return std::nullopt;
    const std::size_t first = samples.size() - static_cast<std::size_t>(point_count);
    return calculate_asd_impl(
        {RingBuffer<AsdSample>::Run{samples.data() + first, static_cast<std::size_t>(point_count)},
         RingBuffer<AsdSample>::Run{}},
        point_count);
}

std::optional<Spectrum> calculate_asd(const RingBuffer<AsdSample>& samples, int point_count) {
    if (!enough_samples(samples.size(), point_count)) return std::nullopt;
    return calculate_asd_impl(
        samples.runs_from(samples.size() - static_cast<std::size_t>(point_count)), point_count);
}

std::optional<std::pair<double, double>> nearest_spectrum_value(
    const std::vector<double>& frequencies, const std::vector<double>& values,
    double target_frequency) {
    if (frequencies.empty() || frequencies.size() != values.size()) return std::nullopt;
    if (!std::isfinite(target_frequency)) return std::nullopt;
    if (target_frequency < frequencies.front() || target_frequency > frequencies.back()) {
        return std::nullopt;
    }
    const auto it = std::lower_bound(frequencies.begin(), frequencies.end(), target_frequency);
    std::size_t winner = static_cast<std::size_t>(it - frequencies.begin());
    if (winner == frequencies.size() ||
        (winner > 0 &&
         target_frequency - frequencies[winner - 1] <= frequencies[winner] - target_frequency)) {
        --winner;
    }
    return std::make_pair(frequencies[winner], values[winner]);
}
