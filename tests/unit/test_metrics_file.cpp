/*
 * Checks the text that MetricsFile produces, first straight from MetricsFile::text() and then
 * through the file on disk. StrictReader parses the bytes once, in its constructor, and keeps the
 * first broken rule, the family types and the samples, so a test looks at error() before it
 * compares values. Both tests start from the metrics of sample_metrics(). The second hands them by
 * reference to a MetricsFile driven by ManualTimers, changes them between clock steps and reads
 * the file again after each step.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <optional>

#include "manual_timers.h"
#include "metrics_file.h"

// The metrics file as a textfile collector reads it, checked by a strict reader of the text
// format, with the write interval on a clock moved by hand.
class MetricsFileTest : public QObject {
    Q_OBJECT
private slots:
    void everySeriesIsAValidSampleWithHelpAndType();
    void writtenEveryIntervalByRenameWithMonotonicCounters();
};

namespace {

// One file read by the rules of the Prometheus text format; error() says where it breaks them.
class StrictReader {
public:
    // Reads everything at once. Broken input is not thrown but left in error(), and samples() may
    // then be incomplete.
    explicit StrictReader(const QByteArray& bytes) { _read(bytes); }

    const QString& error() const { return _error; }
    // Series "name{label="value",…}" (labels as written, unescaped) to their values.
    const QMap<QString, double>& samples() const { return _samples; }
    // Empty for a family without a TYPE line, so a comparison with an expected type also fails
    // when the family is absent.
    QString type(const QString& family) const { return _types.value(family); }

private:
    // Keeps the first error only, because reading goes on after a fault and later errors may
    // merely follow from it.
    void _fail(int line, const QString& why) {
        if (_error.isEmpty()) _error = QStringLiteral("line %1: %2").arg(line).arg(why);
    }

    // Returns nothing for text that is not a number. The special values pass only in these exact
    // spellings, so a lower-case nan is refused.
    static std::optional<double> _value(const QString& text) {
        if (text == QLatin1String("NaN")) return std::nan("");
        if (text == QLatin1String("+Inf")) return HUGE_VAL;
        if (text == QLatin1String("-Inf")) return -HUGE_VAL;
        // Checked before the conversion so that the accepted forms are set here: 12, 12. and .5e-3
        // pass, a lone point or 1,234 does not.
        static const QRegularExpression number(
            QStringLiteral("^[-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?$"));
        if (!number.match(text).hasMatch()) return std::nullopt;
        return text.toDouble();
    }

    // Goes through the lines in order, since the HELP and TYPE of a family must stand before its
    // samples and its lines must stay together.
    void _read(const QByteArray& bytes) {
        if (!bytes.endsWith('\n')) _fail(0, QStringLiteral("no line feed at the end"));
        static const QRegularExpression comment(
            QStringLiteral("^# (HELP|TYPE) ([a-zA-Z_:][a-zA-Z0-9_:]*) (.*)$"));
        // Captures the name, the text between the braces, the value and an optional whole-number
        // timestamp. The label text is matched greedily, so a brace inside a quoted value does not
        // end it; its pairs are checked one by one below.
        static const QRegularExpression sample(
            QStringLiteral("^([a-zA-Z_:][a-zA-Z0-9_:]*)(\\{(.*)\\})? (\\S+)( -?\\d+)?$"));
        // Matches one pair at the start of the text. Inside the quotes a backslash must be
        // followed by a backslash, a quote or n, and after them comes a comma or the end.
        static const QRegularExpression label(
            QStringLiteral("^([a-zA-Z_][a-zA-Z0-9_]*)=\"((?:[^\"\\\\\\n]|\\\\[\\\\\"n])*)\"(,|$)"));
        const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
        QString current_family;
        QSet<QString> finished_families;
        // The final line feed splits off an empty last piece, which this bound leaves out: two
        // lines give three pieces. An empty line elsewhere is taken for a sample and fails.
        for (int i = 0; i + 1 < lines.size(); ++i) {
            const QString& line = lines.at(i);
            const int number = i + 1;
            if (line.startsWith(QLatin1Char('#'))) {
                const QRegularExpressionMatch match = comment.match(line);
                if (!match.hasMatch()) {
                    _fail(number, QStringLiteral("not a HELP or TYPE line: ") + line);
                    continue;
                }
                const QString family = match.captured(2);
                // A change of family closes the one before. Lines for A, then B, then A again fail
                // here, because A is already among the finished families.
                if (family != current_family) {
                    if (finished_families.contains(family) || _helps.contains(family)) {
                        _fail(number, QStringLiteral("family again: ") + family);
                    }
                    if (!current_family.isEmpty()) finished_families.insert(current_family);
                    current_family = family;
                }
                if (match.captured(1) == QLatin1String("HELP")) {
                    if (_helps.contains(family)) _fail(number, QStringLiteral("second HELP"));
                    _helps.insert(family);
                } else {
                    static const QStringList types{"counter", "gauge", "histogram", "summary",
                                                   "untyped"};
                    if (_types.contains(family)) _fail(number, QStringLiteral("second TYPE"));
                    if (!types.contains(match.captured(3))) _fail(number, QStringLiteral("type"));
                    _types.insert(family, match.captured(3));
                }
                continue;
            }
            const QRegularExpressionMatch match = sample.match(line);
            if (!match.hasMatch()) {
                _fail(number, QStringLiteral("not a sample: ") + line);
                continue;
            }
            const QString name = match.captured(1);
            // A sample must carry exactly the name of the family announced last, so suffixed
            // series such as the _bucket ones of a histogram would be refused.
            if (name != current_family || !_helps.contains(name) || !_types.contains(name)) {
                _fail(number, QStringLiteral("sample without its HELP and TYPE: ") + name);
            }
            if (_types.value(name) == QLatin1String("counter") &&
                !name.endsWith(QLatin1String("_total"))) {
                _fail(number, QStringLiteral("counter not named _total"));
            }
            QStringList labels;
            QString rest = match.captured(3);
            QSet<QString> label_names;
            // Each turn takes one pair off the front, comma included. A bad pair must leave the
            // loop, since nothing would be removed and it would never end.
            while (!rest.isEmpty()) {
                const QRegularExpressionMatch pair = label.match(rest);
                if (!pair.hasMatch()) {
                    _fail(number, QStringLiteral("bad label in: ") + line);
                    break;
                }
                if (label_names.contains(pair.captured(1))) _fail(number, QStringLiteral("label"));
                label_names.insert(pair.captured(1));
                QString value = pair.captured(2);
                value.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
                value.replace(QStringLiteral("\\\""), QStringLiteral("\""));
                value.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
                labels << QStringLiteral("%1=\"%2\"").arg(pair.captured(1), value);
                rest = rest.mid(pair.capturedLength());
            }
            const std::optional<double> value = _value(match.captured(4));
            if (!value) _fail(number, QStringLiteral("bad value: ") + match.captured(4));
            // Labels keep their written order in the key, so a lookup has to name them in that
            // order, such as sensor before state.
            const QString series = labels.isEmpty() ? name
                                                    : QStringLiteral("%1{%2}").arg(
                                                          name, labels.join(QLatin1Char(',')));
            if (_samples.contains(series)) _fail(number, QStringLiteral("series again: ") + series);
            // A bad value is stored as 0, with its error already recorded.
            _samples.insert(series, value.value_or(0.0));
        }
        // Finds a family that has HELP but neither TYPE nor samples, which the check at each
        // sample cannot notice.
        for (const QString& family : _helps) {
            if (!_types.contains(family)) _fail(0, QStringLiteral("no TYPE for ") + family);
        }
    }

    QString _error;
    QSet<QString> _helps;
    QMap<QString, QString> _types;
    QMap<QString, double> _samples;
};

// The free space is 5 * 2^30 = 5368709120 bytes, more than 32 bits hold. The second sensor is
// closed and has no stream health.
RecorderMetrics sample_metrics() {
    RecorderMetrics metrics;
    metrics.pairs_written = 12345;
    metrics.interruptions = 2;
    metrics.seconds_without_pairs = 3.75;
    metrics.gate_open = true;
    metrics.timing_ok = true;
    metrics.disk_free_bytes = std::int64_t{5} << 30;
    metrics.sensors[0] = {true, StreamHealth::valid};
    metrics.sensors[1] = {false, std::nullopt};
    // A path with the characters a label value escapes.
    metrics.recording_file = QStringLiteral("/data/a \"quoted\" \\ name_gradiometer.csv");
    return metrics;
}

// Gives 0 for a file that cannot be examined.
ino_t inode(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

}  // namespace

void MetricsFileTest::everySeriesIsAValidSampleWithHelpAndType() {
    const RecorderMetrics metrics = sample_metrics();
    const StrictReader reader(MetricsFile::text(metrics).toUtf8());
    QVERIFY2(reader.error().isEmpty(), qPrintable(reader.error()));
    const QMap<QString, double>& s = reader.samples();
    // The default of -1 is none of the expected values, so a missing series fails instead of
    // passing for a 0.
    QCOMPARE(s.value("vantrel_pairs_written_total", -1), 12345.0);
    QCOMPARE(s.value("vantrel_interruptions_total", -1), 2.0);
    QCOMPARE(s.value("vantrel_seconds_without_pairs_total", -1), 3.75);
    QCOMPARE(s.value("vantrel_gate_open", -1), 1.0);
    QCOMPARE(s.value("vantrel_timing_ok", -1), 1.0);
    QCOMPARE(s.value("vantrel_disk_free_bytes", -1), 5.0 * 1024 * 1024 * 1024);
    QCOMPARE(s.value("vantrel_sensor_connected{sensor=\"A\"}", -1), 1.0);
    QCOMPARE(s.value("vantrel_sensor_connected{sensor=\"B\"}", -1), 0.0);
    // One series per state, 1 for the current one; a closed port has none at 1.
    for (const QString state : {"checking", "valid", "silent", "garbled", "unrecognized"}) {
        QCOMPARE(s.value(QStringLiteral("vantrel_sensor_stream_health{sensor=\"A\",state=\"%1\"}")
                             .arg(state),
                         -1),
                 state == QLatin1String("valid") ? 1.0 : 0.0);
        QCOMPARE(s.value(QStringLiteral("vantrel_sensor_stream_health{sensor=\"B\",state=\"%1\"}")
                             .arg(state),
                         -1),
                 0.0);
    }
    // The reader has undone the escapes, so the plain path is the key. A quote left unescaped in
    // the text would already have failed as a bad label.
    QCOMPARE(
        s.value(QStringLiteral("vantrel_recording_info{file=\"%1\"}").arg(metrics.recording_file),
                -1),
        1.0);
    for (const char* counter : {"vantrel_pairs_written_total", "vantrel_interruptions_total",
                                "vantrel_seconds_without_pairs_total"}) {
        QCOMPARE(reader.type(QLatin1String(counter)), QStringLiteral("counter"));
    }
    for (const char* gauge :
         {"vantrel_gate_open", "vantrel_timing_ok", "vantrel_disk_free_bytes",
          "vantrel_sensor_connected", "vantrel_sensor_stream_health", "vantrel_recording_info"}) {
        QCOMPARE(reader.type(QLatin1String(gauge)), QStringLiteral("gauge"));
    }
}

void MetricsFileTest::writtenEveryIntervalByRenameWithMonotonicCounters() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vantrel.prom"));
    test_support::ManualTimers timers;
    RecorderMetrics metrics = sample_metrics();
    MetricsFile file(path, timers, [&] { return metrics; });
    file.start();
    // A file that cannot be opened reads as empty, which the reader reports as a missing final
    // line feed.
    const auto read = [&] {
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    };
    const StrictReader first(read());
    QVERIFY2(first.error().isEmpty(), qPrintable(first.error()));
    // Writing into the same file would keep its inode. The old and the new file exist side by side
    // until the rename, so their numbers differ.
    const ino_t first_inode = inode(path);

    metrics.pairs_written += 2500;
    metrics.interruptions += 1;
    metrics.seconds_without_pairs += 1.5;
    metrics.gate_open = false;
    // One millisecond short of the interval the file still holds the old values, though the
    // metrics have changed. The next millisecond brings the write.
    timers.advance(MetricsFile::WRITE_INTERVAL_MS - 1);
    QCOMPARE(StrictReader(read()).samples(), first.samples());
    timers.advance(1);
    const StrictReader second(read());
    QVERIFY2(second.error().isEmpty(), qPrintable(second.error()));
    for (const char* counter : {"vantrel_pairs_written_total", "vantrel_interruptions_total",
                                "vantrel_seconds_without_pairs_total"}) {
        QVERIFY2(second.samples().value(counter) > first.samples().value(counter), counter);
    }
    QCOMPARE(second.samples().value("vantrel_gate_open"), 0.0);
    // A new file renamed over the old one, and no temporary file left beside it.
    QVERIFY(inode(path) != first_inode);
    // Hidden files are listed too, so a temporary file with a leading dot would be noticed.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("vantrel.prom")});

    // The last write at the stop, whenever it comes.
    metrics.pairs_written += 7;
    timers.advance(3000);
    // The file must hold 12345 + 2500 + 7 = 14852 pairs as soon as stop() returns, with no further
    // step of the clock.
    file.stop();
    QCOMPARE(StrictReader(read()).samples().value("vantrel_pairs_written_total"),
             static_cast<double>(metrics.pairs_written));
    // A timer left running could write again after the last write.
    QVERIFY(!timers.is_active(QLatin1String(MetricsFile::WRITE_TIMER)));
}

QTEST_GUILESS_MAIN(MetricsFileTest)
#include "test_metrics_file.moc"
