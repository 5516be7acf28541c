#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "asd_computation.h"
#include "band_noise.h"
#include "recording_reader.h"
#include "trace_statistics.h"

// Files a user saves from a view for a lab report: the spectra, the statistics and the samples of
// a span. Every writer replaces the chosen file in one step (a temporary file beside it, renamed
// onto the name only when everything was written), so a failure leaves no half-written file
// under that name, and returns the reason in plain words, or nothing when the file was saved.

namespace measurement_export {

// All spectra of this program use the symmetric Hann window.
inline constexpr char WINDOW_NAME[] = "Hann";

// How the exported spectra were made; written as comment lines ("# key: value") above the table.
struct SpectrumInfo {
    // Where the spectra come from ("live view", "recording run_gradiometer.csv, …").
    QString source;
    double resolution_hz = 0.0;
    int point_count = 0;
    // Spectra averaged into A, B and A − B, in that order.
    std::array<long long, 3> averaging_counts{};
    // The sensors' sample interval; nothing when it is not known.
    std::optional<double> sample_interval_ms;
    QDateTime exported_utc;
    QString serial_a;
    QString serial_b;
};

// The three spectra (A, B, A − B) as one table over the union of their bins: a spectrum without a
// bin at a row's frequency leaves its field empty. Values in nT/√Hz, numbers in their shortest
// exact form. CR LF line ends.
QByteArray spectrum_csv(const std::optional<Spectrum>& a, const std::optional<Spectrum>& b,
                        const std::optional<Spectrum>& difference, const SpectrumInfo& info);

// What a band-noise result was computed from, written above its table.
struct BandNoiseInfo {
    QString source;
    double low_hz = 0.0;
    double high_hz = 0.0;
    double resolution_hz = 0.0;
    int point_count = 0;
    // Spectra averaged into A, B and A − B, in that order.
    std::array<long long, 3> averaging_counts{};
    // The data the averaged spectra cover: UTC, device timestamps and, for a recording, the
    // lines of its file; an empty text is written as "unknown" (lines: left out).
    QString span_utc;
    QString span_device_ms;
    QString span_file_lines;
    QDateTime exported_utc;
    QString serial_a;
    QString serial_b;
};

// The band noise of A, B and A − B (absent where a spectrum had no bin in the band) and the
// rejection, with the band, the rule that chose its bins, Δf, the averages and the span, as a
// CSV table under "# key: value" lines. CR LF line ends.
QByteArray band_noise_csv(const std::array<std::optional<BandNoise>, 3>& noise,
                          const std::optional<double>& rejection_db, const BandNoiseInfo& info);

// What the statistics were taken over, written above the table.
struct StatisticsInfo {
    QString source;
    // The span in words ("2025-01-31 09:05:07.042 UTC, 60.000 s").
    QString span;
    QDateTime exported_utc;
    QString serial_a;
    QString serial_b;
};

// A, B and A − B in that order.
using TraceStatisticsSet = std::array<TraceStatistics, 3>;

// The statistics as aligned plain text (UTF-8), with the same digits as the statistics strip.
QByteArray statistics_text(const TraceStatisticsSet& statistics, const StatisticsInfo& info);

// One row of a samples export; a non-finite value (an invalid reading) is written as an empty
// field.
struct SampleRow {
    std::uint64_t timestamp_ms = 0;
    double a_nt = 0.0;
    double b_nt = 0.0;
    double difference_nt = 0.0;
};

// A reading as a live view holds it: its place among all readings of A and B that the view took
// (counting up from one), its device timestamp, its value and whether its plotted time lies in the
// span the view shows. An A − B reading carries the place of the reading that completed its pair.
struct ArrivedReading {
    std::uint64_t arrival = 0;
    std::uint64_t timestamp_ms = 0;
    double value_nt = 0.0;
    bool shown = false;
};

// One row per device timestamp of A or B, in the order the readings arrived, so that a counter
// wrap or a reboot keeps its place. A and B are filled exactly where a reading of that sensor is
// held, A − B exactly where the pair was formed. The span runs from the first row with a shown
// reading of A or B to the last, whole rows only: each trace's own timeline does not cut it.
std::vector<SampleRow> rows_in_arrival_order(const std::vector<ArrivedReading>& a,
                                             const std::vector<ArrivedReading>& b,
                                             const std::vector<ArrivedReading>& difference);

// Header row "timestamp_ms,sensor_a_nt [serial],sensor_b_nt [serial],a_minus_b_nt" as in a
// recording, then row(0) … row(count − 1), values with nine decimals. CR LF line ends.
std::optional<QString> write_samples_csv(const QString& path, std::size_t count,
                                         const std::function<SampleRow(std::size_t)>& row,
                                         const QString& serial_a, const QString& serial_b);
// The rows [begin, end) of a recording read back.
std::optional<QString> write_samples_csv(const QString& path, const Recording& recording,
                                         std::size_t begin, std::size_t end);

// Replaces the file at path with bytes in one step.
std::optional<QString> write_file(const QString& path, const QByteArray& bytes);

// Texts of the statistics, shared by the strip and the text export so that both show the same
// digits. A figure that is not defined (too few samples) reads "—".
namespace text {
QString count(std::size_t count);
// Field level: three decimals, as the live value readouts.
QString mean(double value_nt);
// Deviation, peak-to-peak and RMS of quiet differences are fractions of a nanotesla: four
// decimals.
QString spread(double value_nt);
QString trend(double value_nt_per_hour);
}  // namespace text

}  // namespace measurement_export
