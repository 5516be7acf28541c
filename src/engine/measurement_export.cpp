/*
 * Turns analysis results into lab files: spectra and band noise as commented CSV, statistics as
 * aligned text, samples as a CSV table. The spectrum, band-noise and statistics builders only
 * return UTF-8 bytes, which write_file can put on disk. Sample rows can be far larger, so
 * write_samples_csv formats and writes them piece by piece, asking a callback for one row at a
 * time. Both ways of writing go through write_atomically, which alone opens, commits or abandons
 * the target. For live data, rows_in_arrival_order first joins the separate A, B and difference
 * readings into whole rows.
 */
#include "measurement_export.h"

#include <QSaveFile>
#include <QStringList>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "csv_text.h"
#include "number_format.h"
#include "shared_limits.h"

namespace measurement_export {

namespace {

// Bins of spectra of one length and rate agree to rounding; this much relative difference still
// counts as the same bin.
constexpr double SAME_BIN_TOLERANCE = 1e-9;
// Rows are handed to the file in pieces of about this size, so a long span never sits in memory
// as text.
constexpr std::size_t WRITE_PIECE_BYTES = 1 << 20;
// Held as UTF-8 bytes, so it has to be read with QString::fromUtf8; QLatin1String would turn the
// dash into several wrong characters.
constexpr char NOT_DEFINED[] = "—";

bool same_frequency(double x, double y) {
    // The allowance grows with the larger magnitude: at 50 Hz it is 50 × 1e-9 = 5e-8 Hz. The
    // comparison is <= rather than < so that two bins at 0 Hz, where the allowance is itself zero,
    // still match.
    return std::abs(x - y) <= SAME_BIN_TOLERANCE * std::max(std::abs(x), std::abs(y));
}

// The shortest text that reads back to the same double.
void append_number(std::string& out, double value) {
    char buffer[32];
    // to_chars writes no terminating zero, so the text ends at result.ptr and is appended by that
    // range. It also ignores the locale, which keeps the decimal point from becoming a comma
    // inside a CSV.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_fixed9(std::string& out, double value) {
    // Appending nothing for NaN or infinity is what makes the field empty; the caller writes the
    // commas around it, so the column count stays the same.
    if (!std::isfinite(value)) return;
    char buffer[64];
    const int length = std::snprintf(buffer, sizeof buffer, "%.9f", value);
    out.append(buffer, static_cast<std::size_t>(length));
}

// A comment value stays on its line.
QString one_line(QString text) {
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// A serial made only of blanks counts as unknown, but any other serial is kept as given, outer
// spaces included. The finished heading goes through csv_text::field because the serial is free
// text inside a CSV cell.
QString sensor_header(const QString& letter, const QString& serial) {
    const QString shown = serial.trimmed().isEmpty() ? QStringLiteral("unknown") : serial;
    return csv_text::field(QStringLiteral("sensor_%1_nt [%2]").arg(letter, shown));
}

QString failure(const QString& path, const QSaveFile& file) {
    // Path and error text are filled in by one arg call. With two chained calls, a path containing
    // "%2" would have the error text inserted into it.
    return QStringLiteral("Could not save %1: %2").arg(path, file.errorString());
}

// Opens, lets fill write the content in pieces, then commits; the temporary file is removed on
// any failure.
std::optional<QString> write_atomically(const QString& path,
                                        const std::function<bool(QSaveFile&)>& fill) {
    // Nothing appears under path until commit succeeds. Each earlier return destroys the QSaveFile
    // uncommitted, which discards the temporary file and leaves an existing file at path as it
    // was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return failure(path, file);
    if (!fill(file)) {
        // The message is built before cancelWriting because cancelling sets an error of its own on
        // the file, which would hide the real cause.
        const QString message = failure(path, file);
        file.cancelWriting();
        return message;
    }
    // Commit can still fail after every write reported success, for example when buffered data
    // cannot be flushed or the rename is refused, so its result decides whether the export was
    // saved.
    if (!file.commit()) return failure(path, file);
    return std::nullopt;
}

// A short write counts as a failure just like the -1 that QIODevice returns on error.
bool write_piece(QSaveFile& file, const std::string& piece) {
    return file.write(piece.data(), static_cast<qint64>(piece.size())) ==
           static_cast<qint64>(piece.size());
}

}  // namespace

// Writes the comment lines and the heading first, then walks the three bin lists side by side.
// Each list must be in ascending frequency order, since only its next unread bin is looked at.
QByteArray spectrum_csv(const std::optional<Spectrum>& a, const std::optional<Spectrum>& b,
                        const std::optional<Spectrum>& difference, const SpectrumInfo& info) {
    QStringList lines;
    const auto comment = [&lines](const char* key, const QString& value) {
        lines << QStringLiteral("# %1: %2").arg(QLatin1String(key), one_line(value));
    };
    lines << QStringLiteral("# Vantrel amplitude spectral densities in nT/sqrt(Hz)");
    comment("source", info.source);
    comment("exported_utc", csv_text::utc_time(info.exported_utc));
    comment("serial_a", info.serial_a);
    comment("serial_b", info.serial_b);
    // A missing, zero or negative interval gives "unknown", which also keeps the division from
    // running with zero. An interval of 8 ms gives 1000 / 8 = 125 Hz.
    comment("data_rate", info.sample_interval_ms && *info.sample_interval_ms > 0.0
                             ? QStringLiteral("%1 ms (%2 Hz)")
                                   .arg(number_format::general(*info.sample_interval_ms),
                                        number_format::general(1000.0 / *info.sample_interval_ms))
                             : QStringLiteral("unknown"));
    comment("window", QLatin1String(WINDOW_NAME));
    comment("points_per_spectrum", QString::number(info.point_count));
    comment("frequency_resolution_hz", number_format::general(info.resolution_hz, 10));
    comment("averages_a", QString::number(info.averaging_counts[0]));
    comment("averages_b", QString::number(info.averaging_counts[1]));
    comment("averages_a_minus_b", QString::number(info.averaging_counts[2]));
    lines << QStringLiteral("frequency_hz,a,b,a_minus_b");
    QByteArray out = lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";

    // Merge the three sorted bin lists; a bin present in any spectrum gets a row.
    const Spectrum* spectra[3] = {a ? &*a : nullptr, b ? &*b : nullptr,
                                  difference ? &*difference : nullptr};
    // Position of the next unread bin in each list; it moves on only when that bin has been
    // written to a row.
    std::size_t next[3] = {0, 0, 0};
    // The shorter of the two arrays sets the length, so a frequency without a value is not read.
    // An absent spectrum has length zero and drops out of the merge without a special case.
    const auto size_of = [&](int i) {
        return spectra[i] ? std::min(spectra[i]->frequencies.size(), spectra[i]->values.size())
                          : std::size_t{0};
    };
    std::string row;
    // Each pass writes one row at the lowest unread frequency. With A at 0.1 and 0.2 Hz and B at
    // 0.1 and 0.3 Hz, the rows are 0.1 with both values, 0.2 with only A and 0.3 with only B.
    while (true) {
        double frequency = 0.0;
        bool any = false;
        for (int i = 0; i < 3; ++i) {
            if (next[i] >= size_of(i)) continue;
            const double candidate = spectra[i]->frequencies[next[i]];
            if (!any || candidate < frequency) frequency = candidate;
            any = true;
        }
        if (!any) break;
        row.clear();
        append_number(row, frequency);
        for (int i = 0; i < 3; ++i) {
            row += ',';
            // The list that supplied the lowest finite frequency matches itself with a difference
            // of zero, so at least one position advances and the loop comes to an end. A list
            // whose next bin lies higher leaves its field empty and keeps that bin for a later
            // row.
            if (next[i] < size_of(i) &&
                same_frequency(spectra[i]->frequencies[next[i]], frequency)) {
                append_number(row, spectra[i]->values[next[i]]);
                ++next[i];
            }
        }
        row += "\r\n";
        out.append(row.data(), static_cast<int>(row.size()));
    }
    return out;
}

QByteArray band_noise_csv(const std::array<std::optional<BandNoise>, 3>& noise,
                          const std::optional<double>& rejection_db, const BandNoiseInfo& info) {
    QStringList lines;
    const auto comment = [&lines](const char* key, const QString& value) {
        lines << QStringLiteral("# %1: %2").arg(QLatin1String(key), one_line(value));
    };
    const auto known = [](const QString& text) {
        return text.isEmpty() ? QStringLiteral("unknown") : text;
    };
    // Band edges and results use the shortest exact digits, so a reader can recompute with the
    // same doubles; the rounded number_format texts are used for the derived frequencies.
    const auto number = [](double value) {
        std::string text;
        append_number(text, value);
        return QString::fromStdString(text);
    };
    lines << QStringLiteral("# Vantrel band noise");
    comment("source", info.source);
    comment("exported_utc", csv_text::utc_time(info.exported_utc));
    comment("serial_a", info.serial_a);
    comment("serial_b", info.serial_b);
    comment("band_hz", QStringLiteral("%1 to %2").arg(number(info.low_hz), number(info.high_hz)));
    comment("band_rule", QLatin1String(BAND_RULE_TEXT));
    // The bin range is worked out here from the resolution and band edges in info, not taken from
    // noise, so info must describe the same run that produced the noise values.
    const std::optional<BandBins> bins = band_bins(info.resolution_hz, info.low_hz, info.high_hz);
    // Both a missing result and an empty range, with last below first, read "none". Otherwise each
    // edge is its bin number times the resolution: bins 2 to 10 at 0.5 Hz read 1 Hz to 5 Hz.
    comment("band_bins",
            bins && bins->last >= bins->first
                ? QStringLiteral("k = %1 to %2 (%3 Hz to %4 Hz)")
                      .arg(bins->first)
                      .arg(bins->last)
                      .arg(number_format::general(bins->first * info.resolution_hz, 10),
                           number_format::general(bins->last * info.resolution_hz, 10))
                : QStringLiteral("none"));
    comment("frequency_resolution_hz", number_format::general(info.resolution_hz, 10));
    comment("window", QLatin1String(WINDOW_NAME));
    comment("points_per_spectrum", QString::number(info.point_count));
    comment("averages_a", QString::number(info.averaging_counts[0]));
    comment("averages_b", QString::number(info.averaging_counts[1]));
    comment("averages_a_minus_b", QString::number(info.averaging_counts[2]));
    comment("span_utc", known(info.span_utc));
    comment("span_device_timestamps_ms", known(info.span_device_ms));
    if (!info.span_file_lines.isEmpty()) comment("span_file_lines", info.span_file_lines);
    comment("common_mode_rejection_db",
            rejection_db ? number_format::fixed(*rejection_db, 2) : QStringLiteral("none"));
    lines << QStringLiteral("trace,mean_asd_nt_per_sqrt_hz,band_rms_nt,bins,averages");
    // The order has to match both noise and averaging_counts, which are read with the same index.
    const char* const names[3] = {"a", "b", "a_minus_b"};
    for (std::size_t t = 0; t < noise.size(); ++t) {
        QString row = QLatin1String(names[t]) + QLatin1Char(',');
        if (noise[t]) {
            row += QStringLiteral("%1,%2,%3")
                       .arg(number(noise[t]->mean_asd), number(noise[t]->rms_nt))
                       .arg(noise[t]->bin_count);
        } else {
            // Together with the comma already in the row this gives "a,,,0": empty mean, empty
            // RMS, zero bins. The averages column therefore stays in place.
            row += QStringLiteral(",,0");
        }
        row += QLatin1Char(',') + QString::number(info.averaging_counts[t]);
        lines << row;
    }
    return lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

QByteArray statistics_text(const TraceStatisticsSet& statistics, const StatisticsInfo& info) {
    const QStringList headings = {QStringLiteral("Trace"),
                                  QStringLiteral("n"),
                                  QStringLiteral("mean (nT)"),
                                  QStringLiteral("σ n−1 (nT)"),
                                  QStringLiteral("peak-to-peak (nT)"),
                                  QStringLiteral("trend (nT/h)"),
                                  QStringLiteral("RMS about zero (nT)")};
    const QString names[3] = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("A − B")};
    // The headings are row 0 of the table, so they take part in the column widths like any other
    // row.
    std::vector<QStringList> table = {headings};
    for (int i = 0; i < 3; ++i) {
        const TraceStatistics& s = statistics[static_cast<std::size_t>(i)];
        // RMS about zero says something only of the difference: for A and B it is their level.
        table.push_back({names[i], text::count(s.count), text::mean(s.mean_nt),
                         text::spread(s.standard_deviation_nt), text::spread(s.peak_to_peak_nt),
                         text::trend(s.trend_nt_per_hour),
                         i == 2 ? text::spread(s.rms_nt) : QString()});
    }
    // Widths need a full pass over the table before any line is built, because each cell is padded
    // to the longest text in its column.
    std::vector<int> widths(static_cast<std::size_t>(headings.size()), 0);
    for (const QStringList& line : table) {
        for (int c = 0; c < line.size(); ++c) {
            widths[static_cast<std::size_t>(c)] =
                std::max(widths[static_cast<std::size_t>(c)], int(line[c].size()));
        }
    }
    QStringList lines;
    lines << QStringLiteral("Vantrel statistics");
    lines << QStringLiteral("Source:          %1").arg(one_line(info.source));
    lines << QStringLiteral("Span:            %1").arg(one_line(info.span));
    lines << QStringLiteral("Exported:        %1").arg(csv_text::utc_time(info.exported_utc));
    lines << QStringLiteral("Serial numbers:  A %1, B %2")
                 .arg(one_line(info.serial_a), one_line(info.serial_b));
    lines << QString();
    for (std::size_t r = 0; r < table.size(); ++r) {
        QStringList cells;
        for (int c = 0; c < table[r].size(); ++c) {
            const int width = widths[static_cast<std::size_t>(c)];
            // Names and headings read from the left, numbers line up on their last digit.
            cells << (c == 0 || r == 0 ? table[r][c].leftJustified(width)
                                       : table[r][c].rightJustified(width));
        }
        // Trimming removes the padding at the line end, including the whole empty RMS column of A
        // and B. The left edge is not shifted, as the first cell is left-justified and begins with
        // text.
        lines << cells.join(QStringLiteral("   ")).trimmed();
    }
    lines << QStringLiteral(
        "σ n−1: standard deviation with n − 1; trend: slope of a straight line "
        "fitted to the span.");
    return lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

// Builds the rows in three steps: merge A and B by arrival, attach the differences to the rows
// their readings landed in, then cut the result to the shown span. The cut comes last because it
// needs the flags of the completed rows.
std::vector<SampleRow> rows_in_arrival_order(const std::vector<ArrivedReading>& a,
                                             const std::vector<ArrivedReading>& b,
                                             const std::vector<ArrivedReading>& difference) {
    // NaN marks a field that no reading has filled; take tests for it, and the CSV writer leaves
    // such a field empty.
    constexpr double missing = std::numeric_limits<double>::quiet_NaN();
    std::vector<SampleRow> rows;
    // Runs parallel to rows, so both must grow together; the cut at the end turns positions in one
    // into positions in the other.
    std::vector<bool> shown;
    // A row waits for the other sensor's reading of its timestamp as long as a pair could still
    // be formed with it; a later reading of the same sensor at that timestamp (after a wrap or a
    // reboot) starts a row of its own.
    std::unordered_map<std::uint64_t, std::size_t> open_row;
    // Remembers which row each reading went to, since a timestamp alone may belong to several rows
    // after a wrap or reboot.
    std::unordered_map<std::uint64_t, std::size_t> row_of_arrival;
    const auto take = [&](const ArrivedReading& reading, double SampleRow::*field) {
        const auto found = open_row.find(reading.timestamp_ms);
        std::size_t index = rows.size();
        // A reading joins an earlier row only if its own field there is still empty and the row is
        // near enough, counted in rows. With 8 rows held and the open one at position 5, the
        // distance is 8 − 5 = 3.
        if (found != open_row.end() && std::isnan(rows[found->second].*field) &&
            index - found->second <= PENDING_PAIR_CAPACITY) {
            index = found->second;
        } else {
            rows.push_back({reading.timestamp_ms, missing, missing, missing});
            shown.push_back(false);
            // Replaces any older entry for this timestamp, so a partner arriving later joins the
            // newest row and not one from before the wrap.
            open_row[reading.timestamp_ms] = index;
        }
        rows[index].*field = reading.value_nt;
        // The flag is only ever set, so one shown reading is enough to make the row count as shown
        // even if its partner is not.
        if (reading.shown) shown[index] = true;
        row_of_arrival[reading.arrival] = index;
    };
    // Both traces are in arrival order; merge them.
    std::size_t ia = 0;
    std::size_t ib = 0;
    while (ia < a.size() || ib < b.size()) {
        // Testing for the end of b first keeps b[ib] from being read past the end. If a is used up
        // instead, the second test fails and the reading comes from b.
        if (ib == b.size() || (ia < a.size() && a[ia].arrival < b[ib].arrival)) {
            take(a[ia++], &SampleRow::a_nt);
        } else {
            take(b[ib++], &SampleRow::b_nt);
        }
    }
    // A difference is placed through the reading that completed its pair, and one whose arrival is
    // not held is skipped. Its own shown flag is not consulted.
    for (const ArrivedReading& pair : difference) {
        const auto found = row_of_arrival.find(pair.arrival);
        if (found != row_of_arrival.end()) rows[found->second].difference_nt = pair.value_nt;
    }
    const auto first = std::find(shown.begin(), shown.end(), true);
    if (first == shown.end()) return {};
    const auto last = std::find(shown.rbegin(), shown.rend(), true);
    // The reverse iterator distance gives the position just after the last shown row. For flags 0,
    // 1, 0, 1, 0 the range is 1 to 4, end excluded, so the unshown row between two shown ones is
    // kept.
    return std::vector<SampleRow>(rows.begin() + (first - shown.begin()),
                                  rows.begin() + (shown.rend() - last));
}

std::optional<QString> write_samples_csv(const QString& path, std::size_t count,
                                         const std::function<SampleRow(std::size_t)>& row,
                                         const QString& serial_a, const QString& serial_b) {
    return write_atomically(path, [&](QSaveFile& file) {
        std::string piece = QStringLiteral("timestamp_ms,%1,%2,a_minus_b_nt\r\n")
                                .arg(sensor_header(QStringLiteral("a"), serial_a),
                                     sensor_header(QStringLiteral("b"), serial_b))
                                .toStdString();
        // The size is tested only after a whole row has been added, so a piece runs somewhat past
        // the limit; the extra bytes leave room for that without growing the buffer.
        piece.reserve(WRITE_PIECE_BYTES + 256);
        for (std::size_t i = 0; i < count; ++i) {
            const SampleRow sample = row(i);
            char stamp[24];
            const auto stamp_end = std::to_chars(stamp, stamp + sizeof stamp, sample.timestamp_ms);
            piece.append(stamp, stamp_end.ptr);
            piece += ',';
            append_fixed9(piece, sample.a_nt);
            piece += ',';
            append_fixed9(piece, sample.b_nt);
            piece += ',';
            append_fixed9(piece, sample.difference_nt);
            piece += "\r\n";
            if (piece.size() >= WRITE_PIECE_BYTES) {
                // Returning false makes write_atomically give up the file, so the remaining rows
                // are never requested.
                if (!write_piece(file, piece)) return false;
                piece.clear();
            }
        }
        // Writes what is left below the piece size. With a count of zero this is the heading line
        // alone, which still makes a valid table.
        return write_piece(file, piece);
    });
}

std::optional<QString> write_samples_csv(const QString& path, const Recording& recording,
                                         std::size_t begin, std::size_t end) {
    end = std::min(end, recording.size());
    // The end is clamped first and begin then to that end, so end - begin cannot wrap around as an
    // unsigned value. For 100 rows and a request of 120 to 150 both become 100, and only the
    // heading is written.
    begin = std::min(begin, end);
    return write_samples_csv(
        path, end - begin,
        [&](std::size_t i) {
            // The writer counts from zero, so the start of the span is added back here. The
            // recording is captured by reference, which is enough because all rows are fetched
            // before the call returns.
            const std::size_t at = begin + i;
            return SampleRow{recording.timestamp_ms[at], recording.a_nt[at], recording.b_nt[at],
                             recording.difference_nt[at]};
        },
        recording.serial_a, recording.serial_b);
}

std::optional<QString> write_file(const QString& path, const QByteArray& bytes) {
    return write_atomically(
        path, [&](QSaveFile& file) { return file.write(bytes) == qint64(bytes.size()); });
}

namespace text {

QString count(std::size_t count) { return number_format::grouped(static_cast<long long>(count)); }

// A mean that is NaN or infinite becomes the dash, so the strip and the export never show "nan" as
// a figure; spread and trend do the same.
QString mean(double value_nt) {
    return std::isfinite(value_nt) ? number_format::fixed(value_nt, 3, true)
                                   : QString::fromUtf8(NOT_DEFINED);
}

QString spread(double value_nt) {
    return std::isfinite(value_nt) ? number_format::fixed(value_nt, 4, true)
                                   : QString::fromUtf8(NOT_DEFINED);
}

QString trend(double value_nt_per_hour) {
    return std::isfinite(value_nt_per_hour) ? number_format::fixed(value_nt_per_hour, 3, true)
                                            : QString::fromUtf8(NOT_DEFINED);
}

}  // namespace text

}  // namespace measurement_export
