/*
 * Checks the export functions against exact expected text: spectrum and band noise tables, sample
 * files, the arrangement of readings into rows, the statistics summary, and the behaviour when a
 * write fails. The formatting functions return bytes, which the tests parse or split into lines
 * and compare, while the writing functions put files in a temporary folder that the tests read
 * back. Table-driven tests get their cases from a slot of the same name ending in _data, which
 * fills the columns that QFETCH later reads by name. The small builders and parsers in the unnamed
 * namespace are shared, but no state passes from one test to another.
 */
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <limits>
#include <map>

#include "file_size_limit.h"
#include "measurement_export.h"

using namespace measurement_export;

// Qt Test stores each table cell by its metatype, so a type used in addColumn and QFETCH has to be
// declared here, at global scope, first.
Q_DECLARE_METATYPE(Spectrum)
Q_DECLARE_METATYPE(std::vector<measurement_export::ArrivedReading>)

namespace {

// Stands for a missing or undefined value. NaN compares unequal even to itself, so the tests
// compare formatted text rather than the numbers.
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

Spectrum spectrum(std::vector<double> frequencies, std::vector<double> values) {
    return Spectrum{std::move(frequencies), std::move(values)};
}

// The source holds a comma and a line break on purpose: a header entry has to stay on one line.
// The three averaging counts differ so that a mix-up between the traces would show.
SpectrumInfo spectrum_info() {
    SpectrumInfo info;
    info.source = QStringLiteral("recording run_gradiometer.csv,\nlines 2 to 9");
    info.resolution_hz = 0.5;
    info.point_count = 2000;
    info.averaging_counts = {12, 11, 10};
    info.sample_interval_ms = 1.0;
    info.exported_utc = QDateTime(QDate(2025, 1, 31), QTime(9, 5, 7, 42), Qt::UTC);
    info.serial_a = QStringLiteral("12345");
    info.serial_b = QStringLiteral("unknown");
    return info;
}

// Comment lines as key → value, and the table below them as fields.
struct ParsedSpectrum {
    // A key that occurs twice keeps its last value, so finding a key here proves that it is
    // present, not that it was written once.
    std::map<QString, QString> header;
    QStringList columns;
    std::vector<QStringList> rows;
    // Cleared by the first line that lacks a carriage return; input without lines leaves it true.
    bool crlf_everywhere = true;
};

ParsedSpectrum parse_spectrum(const QByteArray& bytes) {
    ParsedSpectrum parsed;
    QList<QByteArray> lines = bytes.split('\n');
    // Text ending in a line feed splits into one extra empty piece, as "a\r\n" gives "a\r" and "".
    // Left in, it would count as a line without a carriage return.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    for (QByteArray line : lines) {
        if (!line.endsWith('\r')) parsed.crlf_everywhere = false;
        // Takes off the last byte whatever it is, so the parsed text is complete only while
        // crlf_everywhere holds.
        line.chop(1);
        const QString text = QString::fromUtf8(line);
        if (text.startsWith(QLatin1String("# "))) {
            // The first ": " divides key from value, so a value may contain another one. In "#
            // data_rate: 1 ms" the colon is at 11, giving the 9 characters from position 2 as key
            // and the rest from 13 as value. A comment line without ": " is skipped.
            const int colon = text.indexOf(QLatin1String(": "));
            if (colon > 0) parsed.header[text.mid(2, colon - 2)] = text.mid(colon + 2);
        } else if (parsed.columns.isEmpty()) {
            // The first line that is not a comment names the columns; each later one is a row.
            parsed.columns = text.split(QLatin1Char(','));
        } else {
            // Empty fields are kept, so "1,0.125,,0.2" still gives four. Quotes are not
            // interpreted, which suits a table of plain numbers.
            parsed.rows.push_back(text.split(QLatin1Char(',')));
        }
    }
    return parsed;
}

// Rows as "timestamp:a/b/a−b", a missing value as "-".
QString rows_text(const std::vector<SampleRow>& rows) {
    const auto value = [](double v) {
        return std::isnan(v) ? QStringLiteral("-") : QString::number(v);
    };
    QStringList parts;
    for (const SampleRow& row : rows) {
        // The timestamp fills the lowest marker, %1, and the three strings then fill %2 to %4
        // together.
        parts << QStringLiteral("%1:%2/%3/%4")
                     .arg(row.timestamp_ms)
                     .arg(value(row.a_nt), value(row.b_nt), value(row.difference_nt));
    }
    // No rows give an empty string, which is what the "nothing shown" case expects.
    return parts.join(QLatin1Char(';'));
}

// Hidden files are listed too, so a leftover temporary file whose name starts with a dot would be
// noticed.
QStringList file_names(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

}  // namespace

// Each slot is one test, run by Qt Test in the order declared. A slot ending in _data is no test
// itself: it runs before the slot with the same name and supplies its rows, so the two names must
// change together.
class MeasurementExportTest : public QObject {
    Q_OBJECT
private slots:
    void spectrumTableCoversEveryBin_data();
    void spectrumTableCoversEveryBin();
    void spectrumHeaderIsComplete();
    void samplesReadBackToTheirNumbers();
    void bandNoiseCsvStatesBandRuleAndSpan();
    void rowsFollowArrivalAndWholeTimestamps_data();
    void rowsFollowArrivalAndWholeTimestamps();
    void statisticsTextShowsEveryFigure();
    void figuresUseFixedDigits_data();
    void figuresUseFixedDigits();
    void failedWriteLeavesNothingUnderTheName_data();
    void failedWriteLeavesNothingUnderTheName();
};

void MeasurementExportTest::spectrumTableCoversEveryBin_data() {
    QTest::addColumn<Spectrum>("a");
    QTest::addColumn<Spectrum>("b");
    // Says whether the difference column is passed on at all; when false, the test hands over
    // nullopt and ignores the spectrum in that column.
    QTest::addColumn<bool>("has_difference");
    QTest::addColumn<Spectrum>("difference");
    // Rows as written: frequency, then the three values, empty where a spectrum lacks the bin.
    QTest::addColumn<QStringList>("rows");

    // The values cover both number styles: 1e-7 is expected as 1e-07, while 2e-3 comes out as
    // 0.002 and 1.0 as 1.
    const Spectrum a = spectrum({0.5, 1.0, 1.5}, {0.25, 0.125, 1e-7});
    QTest::newRow("shared bins") << a << spectrum({0.5, 1.0, 1.5}, {0.5, 0.75, 2e-3}) << true
                                 << spectrum({0.5, 1.0, 1.5}, {0.1, 0.2, 0.3})
                                 << QStringList{"0.5,0.25,0.5,0.1", "1,0.125,0.75,0.2",
                                                "1.5,1e-07,0.002,0.3"};
    // The second spectrum has no bin at 1.0, so its field is empty there, yet the row stays
    // because the other two have the bin.
    QTest::newRow("a bin dropped by one spectrum")
        << a << spectrum({0.5, 1.5}, {0.5, 2e-3}) << true
        << spectrum({0.5, 1.0, 1.5}, {0.1, 0.2, 0.3})
        << QStringList{"0.5,0.25,0.5,0.1", "1,0.125,,0.2", "1.5,1e-07,0.002,0.3"};
    // The first frequency of b is off by 5e-13. It must share the row of 0.5 instead of opening a
    // second one.
    QTest::newRow("bins equal to rounding")
        << a << spectrum({0.5 * (1 + 1e-12), 1.0, 1.5}, {0.5, 0.75, 2e-3}) << true
        << spectrum({0.5, 1.0, 1.5}, {0.1, 0.2, 0.3})
        << QStringList{"0.5,0.25,0.5,0.1", "1,0.125,0.75,0.2", "1.5,1e-07,0.002,0.3"};
    // The trailing comma keeps the fourth column in place although it is empty in each row.
    QTest::newRow("no difference spectrum")
        << a << a << false << Spectrum{}
        << QStringList{"0.5,0.25,0.25,", "1,0.125,0.125,", "1.5,1e-07,1e-07,"};
}

void MeasurementExportTest::spectrumTableCoversEveryBin() {
    QFETCH(Spectrum, a);
    QFETCH(Spectrum, b);
    QFETCH(bool, has_difference);
    QFETCH(Spectrum, difference);
    QFETCH(QStringList, rows);
    const ParsedSpectrum parsed = parse_spectrum(
        spectrum_csv(a, b, has_difference ? std::optional<Spectrum>(difference) : std::nullopt,
                     spectrum_info()));
    QVERIFY(parsed.crlf_everywhere);
    QCOMPARE(parsed.columns, (QStringList{"frequency_hz", "a", "b", "a_minus_b"}));
    QStringList written;
    // Joining the split fields restores the line as written, empty fields included, so one
    // comparison covers the values, the row count and the order.
    for (const QStringList& row : parsed.rows) written << row.join(QLatin1Char(','));
    QCOMPARE(written, rows);
}

void MeasurementExportTest::spectrumHeaderIsComplete() {
    // The sum is the double 0.30000000000000004, which differs from 0.3. Written with too few
    // digits it would read back as another number.
    const Spectrum a = spectrum({0.5}, {0.1 + 0.2});
    const ParsedSpectrum parsed = parse_spectrum(spectrum_csv(a, a, a, spectrum_info()));
    // The line break in the source must become a space, and an interval of 1.0 ms must also be
    // given as a rate, 1000 Hz. The averages 12, 11 and 10 must each land under their own trace.
    const std::map<QString, QString> expected = {
        {"source", "recording run_gradiometer.csv, lines 2 to 9"},
        {"exported_utc", "2025-01-31T09:05:07.042+00:00"},
        {"serial_a", "12345"},
        {"serial_b", "unknown"},
        {"data_rate", "1 ms (1000 Hz)"},
        {"window", "Hann"},
        {"points_per_spectrum", "2000"},
        {"frequency_resolution_hz", "0.5"},
        {"averages_a", "12"},
        {"averages_b", "11"},
        {"averages_a_minus_b", "10"},
    };
    for (const auto& [key, value] : expected) {
        // Tested before at(), which throws on a missing key; this way the failure names the key.
        // Header entries not listed above do not fail the test.
        QVERIFY2(parsed.header.count(key) == 1, qPrintable(key));
        QCOMPARE(parsed.header.at(key), value);
    }
    // Values read back to the same double.
    QCOMPARE(parsed.rows.at(0).at(1).toDouble(), 0.1 + 0.2);

    SpectrumInfo unknown_rate = spectrum_info();
    // Without an interval the entry must still be written, with a word in place of the numbers.
    unknown_rate.sample_interval_ms.reset();
    QCOMPARE(parse_spectrum(spectrum_csv(a, a, a, unknown_rate)).header.at("data_rate"),
             QStringLiteral("unknown"));
}

void MeasurementExportTest::samplesReadBackToTheirNumbers() {
    QTemporaryDir folder;
    Recording recording;
    // The comma forces quotes around the whole column heading, and the empty serial number below
    // must appear as "unknown".
    recording.serial_a = QStringLiteral("S,1");
    recording.serial_b = QString();
    for (int i = 0; i < 5; ++i) {
        recording.utc_ms.push_back(i);
        // Starts at the largest 32-bit value, so the first exported row, index 1, carries
        // 4294967296 and would come out as 0 if cut to 32 bits.
        recording.timestamp_ms.push_back(4294967295ULL + std::uint64_t(i));
        // Steps of 1e-9 show in the ninth decimal. Near 49231 neighbouring doubles lie about 7e-12
        // apart, so that digit is still exact.
        recording.a_nt.push_back(49231.125 + i * 1e-9);
        recording.b_nt.push_back(-0.5 - i);
        recording.difference_nt.push_back(recording.a_nt.back() - recording.b_nt.back());
    }
    const QString path = folder.filePath(QStringLiteral("span.csv"));
    // The end index is exclusive: 1 and 4 select rows 1, 2 and 3 of the five. An empty optional
    // means success.
    QCOMPARE(write_samples_csv(path, recording, 1, 4), std::nullopt);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(),
             QByteArray("timestamp_ms,\"sensor_a_nt [S,1]\",sensor_b_nt [unknown],a_minus_b_nt\r\n"
                        "4294967296,49231.125000001,-1.500000000,49232.625000001\r\n"
                        "4294967297,49231.125000002,-2.500000000,49233.625000002\r\n"
                        "4294967298,49231.125000003,-3.500000000,49234.625000003\r\n"));

    // A live span holds invalid readings: their fields stay empty.
    QCOMPARE(write_samples_csv(
                 path, 2,
                 [](std::size_t i) {
                     // Row 0 lacks a and the difference, giving "10,,2.000000000,"; row 1 lacks
                     // only the difference.
                     return SampleRow{10 + i, i == 0 ? NOT_A_NUMBER : 1.0, 2.0, NOT_A_NUMBER};
                 },
                 QStringLiteral("A1"), QStringLiteral("B1")),
             std::nullopt);
    // This handle was opened on the first export and has been read to its end. Opening the name
    // again reads the second export, which must have replaced the first.
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("timestamp_ms,sensor_a_nt [A1],sensor_b_nt [B1],"
                                        "a_minus_b_nt\r\n10,,2.000000000,\r\n"
                                        "11,1.000000000,2.000000000,\r\n"));
}

void MeasurementExportTest::bandNoiseCsvStatesBandRuleAndSpan() {
    BandNoiseInfo info;
    info.source = QStringLiteral("recording run_gradiometer.csv");
    info.low_hz = 50.0;
    info.high_hz = 60.0;
    // Slightly below 0.25, so 50 / df is about 200.0000000002. A bare ceil would start at bin 201;
    // the 1e-6 allowance in the stated rule keeps 200. Bins 200 to 240 make the 41 given below.
    info.resolution_hz = 0.24999999999969;
    info.point_count = 4000;
    info.averaging_counts = {12, 12, 11};
    info.span_utc =
        QStringLiteral("2025-01-31T09:05:07.042+00:00 to 2025-01-31T09:06:07.042+00:00");
    info.span_device_ms = QStringLiteral("123456 to 183456");
    info.span_file_lines = QStringLiteral("2 to 60002");
    info.exported_utc = QDateTime(QDate(2025, 1, 31), QTime(9, 7, 0), Qt::UTC);
    // The third trace has no result. Its row must remain, with both figures empty, 0 bins and its
    // own average count of 11.
    const std::array<std::optional<BandNoise>, 3> noise = {BandNoise{0.123456789012345, 0.5163, 41},
                                                           BandNoise{0.1, 0.5, 41}, std::nullopt};
    const QStringList lines =
        QString::fromUtf8(band_noise_csv(noise, 42.25, info)).split(QStringLiteral("\r\n"));
    for (const QString& line :
         {QStringLiteral("# band_hz: 50 to 60"),
          QStringLiteral("# band_bins: k = 200 to 240 (50 Hz to 60 Hz)"),
          QStringLiteral("# span_device_timestamps_ms: 123456 to 183456"),
          QStringLiteral("# span_file_lines: 2 to 60002"),
          QStringLiteral("# common_mode_rejection_db: 42.25"),
          QStringLiteral("trace,mean_asd_nt_per_sqrt_hz,band_rms_nt,bins,averages"),
          QStringLiteral("a,0.123456789012345,0.5163,41,12"), QStringLiteral("a_minus_b,,,0,11")}) {
        // Compares whole lines but not their order, so a new header line does not break the test.
        QVERIFY2(lines.contains(line), qPrintable(line));
    }
    // Matches part of a line, so the rest of the rule's wording is left open, but the rule must
    // appear exactly once.
    QVERIFY(lines.filter(QStringLiteral("# band_rule: bins k with ceil(low/df - 1e-6)")).size() ==
            1);
}

void MeasurementExportTest::rowsFollowArrivalAndWholeTimestamps_data() {
    using Trace = std::vector<ArrivedReading>;
    QTest::addColumn<Trace>("a");
    QTest::addColumn<Trace>("b");
    // An entry here carries the arrival number of whichever partner came second, and leaves out
    // the shown field.
    QTest::addColumn<Trace>("difference");
    QTest::addColumn<QString>("rows");
    // Fields: arrival, device timestamp, value, shown.
    QTest::newRow("pairs") << Trace{{1, 10, 1.0, true}, {3, 11, 2.0, true}}
                           << Trace{{2, 10, 5.0, true}, {4, 11, 6.0, true}}
                           << Trace{{2, 10, -4.0}, {4, 11, -4.0}}
                           << QStringLiteral("10:1/5/-4;11:2/6/-4");
    // The row opens with the reading of b, and a joins it later; the columns still stay a, b,
    // difference.
    QTest::newRow("b first, a completes the pair")
        << Trace{{2, 10, 1.0, true}} << Trace{{1, 10, 5.0, true}} << Trace{{2, 10, -4.0}}
        << QStringLiteral("10:1/5/-4");
    QTest::newRow("a reading without its partner")
        << Trace{{1, 10, 1.0, true}} << Trace{{2, 11, 2.0, true}} << Trace{}
        << QStringLiteral("10:1/-/-;11:-/2/-");
    // The first row has both values but no entry in the difference trace, so its field stays
    // missing: 1 − 5 must not be worked out from the row.
    QTest::newRow("a pair the gate did not form has no difference")
        << Trace{{1, 10, 1.0, true}, {3, 11, 2.0, true}}
        << Trace{{2, 10, 5.0, true}, {4, 11, 6.0, true}} << Trace{{4, 11, -4.0}}
        << QStringLiteral("10:1/5/-;11:2/6/-4");
    // Sorting by timestamp would put 0 first; arrival order keeps the reading from before the wrap
    // ahead.
    QTest::newRow("timestamps wrap, arrival order stays")
        << Trace{{1, 4294967295ULL, 1.0, true}, {2, 0, 2.0, true}} << Trace{} << Trace{}
        << QStringLiteral("4294967295:1/-/-;0:2/-/-");
    // The third arrival repeats timestamp 10, but the first row already has its a value, so a new
    // row starts.
    QTest::newRow("a reboot repeats a timestamp in a row of its own")
        << Trace{{1, 10, 1.0, true}, {3, 10, 3.0, true}} << Trace{{2, 10, 5.0, true}}
        << Trace{{2, 10, -4.0}} << QStringLiteral("10:1/5/-4;10:3/-/-");
    // The reading of b at arrival 3 joins the row opened at arrival 1, although timestamp 24 came
    // between. A row keeps the place of its first reading.
    QTest::newRow("rows keep arrival order whatever their plotted times")
        << Trace{{1, 20, 1.0, true}} << Trace{{2, 24, 2.0, true}, {3, 20, 3.0, true}}
        << Trace{{3, 20, -2.0}} << QStringLiteral("20:1/3/-2;24:-/2/-");
    // The shown readings are a at arrival 3 and b at arrival 6, so rows 10 and 11 are written.
    // Their hidden partners 5 and 2 are filled in, while rows 8 and 12 hold nothing shown and fall
    // outside.
    QTest::newRow("the span holds whole rows from the first to the last shown reading")
        << Trace{{1, 8, 0.5, false}, {3, 10, 1.0, true}, {5, 11, 2.0, false}, {7, 12, 7.0, false}}
        << Trace{{2, 8, 0.25, false}, {4, 10, 5.0, false}, {6, 11, 6.0, true}}
        << Trace{{2, 8, 0.25}, {4, 10, -4.0}, {6, 11, -4.0}}
        << QStringLiteral("10:1/5/-4;11:2/6/-4");
    // A difference entry alone does not bring a row into the span.
    QTest::newRow("nothing shown, nothing written")
        << Trace{{1, 10, 1.0, false}} << Trace{{2, 10, 5.0, false}} << Trace{{2, 10, -4.0}}
        << QString();
}

void MeasurementExportTest::rowsFollowArrivalAndWholeTimestamps() {
    using Trace = std::vector<ArrivedReading>;
    QFETCH(Trace, a);
    QFETCH(Trace, b);
    QFETCH(Trace, difference);
    QFETCH(QString, rows);
    // Compared as text because missing values are NaN, which would never compare equal.
    QCOMPARE(rows_text(rows_in_arrival_order(a, b, difference)), rows);
}

void MeasurementExportTest::statisticsTextShowsEveryFigure() {
    TraceStatisticsSet statistics;
    statistics[0] = {60000, 49231.12549, 0.012345, 0.1, 1.5, 49231.1};
    statistics[1] = {60000, 49230.0, 0.02, 0.2, -2.25, 49230.0};
    // A single reading leaves two figures undefined, expected as dashes. The value 1.125 appears
    // twice, with three decimals as the second figure and four as the last.
    statistics[2] = {1, 1.125, NOT_A_NUMBER, 0.0, NOT_A_NUMBER, 1.125};
    StatisticsInfo info;
    info.source = QStringLiteral("live view");
    info.span = QStringLiteral("2025-01-31 09:05:07.042 UTC, 60.000 s");
    info.exported_utc = QDateTime(QDate(2025, 1, 31), QTime(9, 6, 0), Qt::UTC);
    info.serial_a = QStringLiteral("12345");
    info.serial_b = QStringLiteral("67890");
    const QString text = QString::fromUtf8(statistics_text(statistics, info));
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    for (const QString& piece :
         {QStringLiteral("Source:          live view"),
          QStringLiteral("Span:            2025-01-31 09:05:07.042 UTC, 60.000 s"),
          QStringLiteral("Exported:        2025-01-31T09:06:00.000+00:00"),
          QStringLiteral("Serial numbers:  A 12345, B 67890")}) {
        QVERIFY2(lines.contains(piece), qPrintable(piece));
    }
    // Finds a table line by its name and returns its fields without the padding. The first match
    // wins, and "A " also begins the "A − B" line, so this relies on the row for A coming first.
    // An unknown name gives an empty list, which fails the comparison.
    const auto row = [&](const QString& name) {
        for (const QString& line : lines) {
            if (line.startsWith(name + QLatin1Char(' '))) {
                return line.mid(name.size()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            }
        }
        return QStringList();
    };
    // A and B carry no RMS about zero: it is their field level, not a noise figure.
    QCOMPARE(row(QStringLiteral("A")),
             (QStringList{"60,000", "49,231.125", "0.0123", "0.1000", "1.500"}));
    QCOMPARE(row(QStringLiteral("B")),
             (QStringList{"60,000", "49,230.000", "0.0200", "0.2000", "-2.250"}));
    QCOMPARE(row(QStringLiteral("A − B")),
             (QStringList{"1", "1.125", "—", "0.0000", "—", "1.1250"}));
}

// The formatting functions run here, while the table is filled; the test slot only compares the
// finished strings.
void MeasurementExportTest::figuresUseFixedDigits_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("mean") << text::mean(12345.6789) << QStringLiteral("12,345.679");
    // A small negative number rounds to zero but keeps its sign.
    QTest::newRow("negative mean") << text::mean(-0.0004) << QStringLiteral("-0.000");
    QTest::newRow("spread") << text::spread(0.012345) << QStringLiteral("0.0123");
    QTest::newRow("large spread") << text::spread(1234.5) << QStringLiteral("1,234.5000");
    QTest::newRow("trend") << text::trend(-1.5) << QStringLiteral("-1.500");
    QTest::newRow("count") << text::count(3600000) << QStringLiteral("3,600,000");
    QTest::newRow("undefined") << text::spread(NOT_A_NUMBER) << QStringLiteral("—");
    // Infinity is treated like NaN: any figure that is not finite becomes a dash.
    QTest::newRow("infinite") << text::mean(std::numeric_limits<double>::infinity())
                              << QStringLiteral("—");
}

void MeasurementExportTest::figuresUseFixedDigits() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

void MeasurementExportTest::failedWriteLeavesNothingUnderTheName_data() {
    QTest::addColumn<bool>("missing_folder");
    QTest::addColumn<bool>("samples");
    QTest::newRow("text into a missing folder") << true << false;
    QTest::newRow("samples into a missing folder") << true << true;
#ifdef Q_OS_UNIX
    // These cases need FileSizeLimit, which the test uses on Unix only.
    QTest::newRow("text onto a full disk") << false << false;
    QTest::newRow("samples onto a full disk") << false << true;
#endif
}

void MeasurementExportTest::failedWriteLeavesNothingUnderTheName() {
    QFETCH(bool, missing_folder);
    QFETCH(bool, samples);
    QTemporaryDir folder;
    // The folder "gone" is never created, so a file cannot be opened there.
    const QString path = missing_folder ? folder.filePath(QStringLiteral("gone/export.csv"))
                                        : folder.filePath(QStringLiteral("export.csv"));
    // On a full disk a file saved before must survive whole.
    const QByteArray before("saved before\r\n");
    // Must come before the limit is set, since this write has to succeed.
    if (!missing_folder) QCOMPARE(write_file(path, before), std::nullopt);

    std::optional<QString> error;
    {
#ifdef Q_OS_UNIX
        // Lives only to the end of this block, so it is destroyed before the checks below read the
        // folder. It stays empty in the missing folder cases, where the path alone causes the
        // failure.
        std::optional<FileSizeLimit> full_disk;
        if (!missing_folder) full_disk.emplace(4096);
#endif
        if (samples) {
            error = write_samples_csv(
                path, 100000,
                [](std::size_t i) {
                    return SampleRow{i, 49000.0, 48000.0, 1000.0};
                },
                QStringLiteral("A1"), QStringLiteral("B1"));
        } else {
            error = write_file(path, QByteArray(100000, 'x'));
        }
    }
    // Has to come before the next check, which dereferences the optional; QVERIFY leaves the test
    // on failure.
    QVERIFY(error);
    QVERIFY2(error->contains(path), qPrintable(*error));
    if (missing_folder) {
        QVERIFY(!QFileInfo::exists(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        // No temporary file is left beside it either.
        QCOMPARE(file_names(folder.path()), QStringList{QStringLiteral("export.csv")});
    }
}

// Runs the tests without creating an application object. The moc output is included below because
// the Q_OBJECT class is defined in a source file, not a header.
QTEST_APPLESS_MAIN(MeasurementExportTest)
#include "test_measurement_export.moc"
