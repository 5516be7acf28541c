/*
 * Turns the recorder's argument list into a checked RecorderOptions and builds the text that
 * --help prints. Both jobs create a Parser, whose option objects serve as the one source for
 * recognising the command line and for listing the options. Parsing runs from top to bottom and
 * stops at the first problem, which it leaves as a message in the error field; nothing is printed
 * and no file or port is opened here. Checks that depend on another option come after that option
 * has been read, so the order of the blocks matters: --split before --keep-days, --publish before
 * the spool and broker file options.
 */
#include "recorder_options.h"

#include <QCommandLineParser>
#include <algorithm>
#include <cmath>

#include "retention.h"
#include "sensor_controller.h"
#include "station_protocol.h"

namespace {

// Less USAGE_INDENT, this leaves 80 - 26 = 54 columns for each line of a description.
constexpr int USAGE_WIDTH = 80;
// Column where descriptions start: two leading spaces, a name column of 22 and two more spaces.
// The format string in recorder_usage() has those four spaces written in, hence its USAGE_INDENT -
// 4.
constexpr int USAGE_INDENT = 26;

// Keeps the options as members so that parse_recorder_options() can query them by name and
// recorder_usage() can walk them through listed. The pointers in listed refer to this very object,
// so it must stay where it was built; QCommandLineParser cannot be copied, which rules out copies
// of the struct as well.
struct Parser {
    QCommandLineParser parser;
    // Help and version are ordinary options here instead of Qt's built-in ones, so asking for them
    // only sets a flag and the caller decides what to print.
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the version and exit.")};
    // The third constructor argument names the value and makes the parser demand one. Options
    // without it, such as --simulate and --quiet, are plain flags.
    QCommandLineOption port_a{QStringLiteral("port-a"),
                              QStringLiteral("Serial port of sensor A, for example /dev/ttyUSB0."),
                              QStringLiteral("port")};
    QCommandLineOption port_b{QStringLiteral("port-b"), QStringLiteral("Serial port of sensor B."),
                              QStringLiteral("port")};
    QCommandLineOption simulate{
        QStringLiteral("simulate"),
        QStringLiteral("Record two simulated sensors, wired by a sync cable, instead of ports.")};
    // The default is only mentioned in the text, not given to the option: it repeats
    // RecorderOptions::DEFAULT_BAUDRATE by hand, so change both together. The same goes for
    // --sync-timeout and DEFAULT_SYNC_TIMEOUT_S.
    QCommandLineOption baud{QStringLiteral("baud"),
                            QStringLiteral("Baud rate of both ports (default 115200)."),
                            QStringLiteral("rate")};
    QCommandLineOption rate{
        QStringLiteral("rate"),
        QStringLiteral("Data rate to set, in ms per sample: 1, 2, 4, 8, 16, 32, 64, 128, 1000 "
                       "or 2000 (default: as the sensors are)."),
        QStringLiteral("ms")};
    QCommandLineOption master{
        QStringLiteral("master"),
        QStringLiteral("The sensor with the sync cable on Sync Out, a or b (default a); the "
                       "other becomes the Slave."),
        QStringLiteral("a|b")};
    QCommandLineOption out{
        QStringLiteral("out"),
        QStringLiteral("Recording file; the data go to NAME_gradiometer.csv beside it (default "
                       "norv_recording_<date>_<time>.csv here)."),
        QStringLiteral("file")};
    QCommandLineOption duration{
        QStringLiteral("duration"),
        QStringLiteral("Seconds to record, from the start of the recording; without it, until "
                       "Ctrl-C or SIGTERM."),
        QStringLiteral("seconds")};
    QCommandLineOption sync_timeout{
        QStringLiteral("sync-timeout"),
        QStringLiteral("Seconds to wait for the timing to be OK after the sync trigger "
                       "(default 30)."),
        QStringLiteral("seconds")};
    QCommandLineOption overwrite{
        QStringLiteral("overwrite"),
        QStringLiteral("Replace a recording and session log of the same name; without it the "
                       "recorder refuses to start when either exists.")};
    QCommandLineOption split{
        QStringLiteral("split"),
        QStringLiteral("Start a new file at each UTC day or hour: NAME_<YYYY-MM-DD>[T<HH>]_"
                       "gradiometer.csv; a restart within the period continues in a part file "
                       "(….2, ….3)."),
        QStringLiteral("day|hour")};
    QCommandLineOption keep_days{
        QStringLiteral("keep-days"),
        QStringLiteral("With --split, remove this recorder's own files (recordings and session "
                       "logs of the same --out name) of periods more than N days before today "
                       "(UTC), at the start and at every split."),
        QStringLiteral("N")};
    QCommandLineOption min_free{
        QStringLiteral("min-free"),
        QStringLiteral("Free space to keep on the output file system (K, M or G, powers of "
                       "1024): below it the oldest own files go when --keep-days is given, then "
                       "the recording stops with exit status 5."),
        QStringLiteral("size")};
    QCommandLineOption metrics_file{
        QStringLiteral("metrics-file"),
        QStringLiteral("Write the recorder's metrics every 10 s to this file (replaced "
                       "atomically) in the Prometheus text format, for node exporter's textfile "
                       "collector."),
        QStringLiteral("path")};
    QCommandLineOption publish{
        QStringLiteral("publish"),
        QStringLiteral("Also publish the pairs, state, meta data and events through the MQTT "
                       "broker at mqtt://HOST[:PORT]/STATION (port 1883) or mqtts://… (TLS, port "
                       "8883), under vantrel/STATION/; batches wait in a spool beside the "
                       "recording while the broker is away."),
        QStringLiteral("url")};
    QCommandLineOption spool_keep{
        QStringLiteral("spool-keep"),
        QStringLiteral("How long the spool keeps acknowledged batches for resend requests: a "
                       "number with s, m, h or d (default 24h)."),
        QStringLiteral("time")};
    QCommandLineOption spool_max{
        QStringLiteral("spool-max"),
        QStringLiteral("The most the spool may hold (K, M or G, powers of 1024): past it the "
                       "oldest acknowledged batches go first, then the oldest unacknowledged "
                       "ones; the recording itself stays complete."),
        QStringLiteral("size")};
    QCommandLineOption cafile{
        QStringLiteral("cafile"),
        QStringLiteral("With mqtts://, trust the broker's certificate only if this certificate "
                       "authority (PEM) signed it (default: the system's authorities)."),
        QStringLiteral("file")};
    QCommandLineOption cert{
        QStringLiteral("cert"),
        QStringLiteral("With mqtts://, the station's client certificate (PEM); needs --key."),
        QStringLiteral("file")};
    QCommandLineOption key{QStringLiteral("key"),
                           QStringLiteral("The private key of --cert (PEM, not encrypted)."),
                           QStringLiteral("file")};
    QCommandLineOption credentials{
        QStringLiteral("credentials"),
        QStringLiteral("The broker's user name and password, as two lines \"username NAME\" "
                       "and \"password SECRET\" in a file only its owner can read."),
        QStringLiteral("file")};
    QCommandLineOption quiet{
        QStringLiteral("quiet"),
        QStringLiteral("Print only the file's path, errors and the summary; no progress lines.")};

    // Sets both what the parser accepts and the order of the help text. A new option must be added
    // here too, or it is refused as unknown and missing from the usage.
    const QList<const QCommandLineOption*> listed = {
        &port_a,      &port_b,     &simulate,     &baud,      &rate,     &master,
        &out,         &overwrite,  &split,        &keep_days, &min_free, &metrics_file,
        &publish,     &spool_keep, &spool_max,    &cafile,    &cert,     &key,
        &credentials, &duration,   &sync_timeout, &quiet,     &help,     &version};

    Parser() {
        for (const QCommandLineOption* option : listed) parser.addOption(*option);
    }
};

// A whole positive number, or nothing.
std::optional<int> positive_int(const QString& text) {
    // toInt() also clears ok for empty text, fractions and overflow, so "1.5" and "3000000000" are
    // refused just like "0" and "-5".
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value <= 0) return std::nullopt;
    return value;
}

// A whole number of seconds, minutes, hours or days, as milliseconds.
std::optional<qint64> parse_time_span_ms(const QString& text) {
    // Units are matched by case, so "24h" is read and "24H" is not.
    static const QList<QPair<QChar, qint64>> units = {{QLatin1Char('s'), 1000LL},
                                                      {QLatin1Char('m'), 60LL * 1000},
                                                      {QLatin1Char('h'), 3600LL * 1000},
                                                      {QLatin1Char('d'), 24LL * 3600 * 1000}};
    // The shortest valid text is one digit and its unit; a lone "h" ends here.
    if (text.size() < 2) return std::nullopt;
    for (const auto& [unit, ms] : units) {
        if (text.endsWith(unit)) {
            bool ok = false;
            const qint64 count = text.chopped(1).toLongLong(&ok);
            // Zero is accepted. The upper limit, 315,360,000, applies to the count before it is
            // multiplied, so the product cannot overflow: even in days it gives about 2.7e16 ms,
            // far below the qint64 maximum of about 9.2e18.
            if (!ok || count < 0 || count > 3650LL * 24 * 3600) return std::nullopt;
            // For "24h" this is 24 * 3,600,000 = 86,400,000 ms.
            return count * ms;
        }
    }
    // Reached when the last character is no known unit, so a bare number such as "24" is refused
    // rather than given a default unit.
    return std::nullopt;
}

}  // namespace

// The caller must look at error first: after a refusal the result holds whatever was read up to
// that point, and the remaining fields still have their defaults.
RecorderOptions parse_recorder_options(const QStringList& arguments) {
    Parser p;
    RecorderOptions options;
    // parse() reports a failure through errorText(), whereas process() would print it and end the
    // program itself. A line that does not parse ends here, even if it also holds --help.
    if (!p.parser.parse(arguments)) {
        options.error = p.parser.errorText();
        return options;
    }
    if (!p.parser.positionalArguments().isEmpty()) {
        options.error = QStringLiteral("Unexpected argument '%1'.")
                            .arg(p.parser.positionalArguments().constFirst());
        return options;
    }
    // When either flag is set the function returns before the port checks, so "--help" alone is
    // valid and the other fields keep their defaults.
    options.help = p.parser.isSet(p.help);
    options.version = p.parser.isSet(p.version);
    // Help and version answer whatever else the line holds.
    if (options.help || options.version) return options;

    options.simulate = p.parser.isSet(p.simulate);
    // value() gives an empty string for an option that was not given, which is what the checks
    // below and the empty-means-absent fields rely on.
    options.port_a = p.parser.value(p.port_a);
    options.port_b = p.parser.value(p.port_b);
    options.out = p.parser.value(p.out);
    options.quiet = p.parser.isSet(p.quiet);
    options.metrics_file = p.parser.value(p.metrics_file);
    options.overwrite = p.parser.isSet(p.overwrite);
    // Asks whether the options were given, not whether their values are empty, so "--simulate
    // --port-a=" is still a contradiction.
    const bool any_port = p.parser.isSet(p.port_a) || p.parser.isSet(p.port_b);
    if (options.simulate && any_port) {
        options.error = QStringLiteral("--simulate replaces the ports; give one or the other.");
        return options;
    }
    if (!options.simulate && (options.port_a.isEmpty() || options.port_b.isEmpty())) {
        options.error = QStringLiteral("Both --port-a and --port-b are needed (or --simulate).");
        return options;
    }
    // Compares the names exactly as typed. Simulated runs skip this, since both names are empty
    // there.
    if (!options.simulate && options.port_a == options.port_b) {
        options.error = QStringLiteral("Sensor A and sensor B need two different ports.");
        return options;
    }
    if (p.parser.isSet(p.baud)) {
        const std::optional<int> baud = positive_int(p.parser.value(p.baud));
        if (!baud) {
            options.error = QStringLiteral("Invalid baud rate '%1'.").arg(p.parser.value(p.baud));
            return options;
        }
        options.baudrate = *baud;
    }
    if (p.parser.isSet(p.rate)) {
        const std::optional<int> rate = positive_int(p.parser.value(p.rate));
        // The accepted rates come from SensorController, but the error below and the help text of
        // --rate spell them out and must follow any change to that list.
        const auto& rates = SensorController::DATA_RATES_MS;
        if (!rate || std::find(rates.begin(), rates.end(), *rate) == rates.end()) {
            options.error = QStringLiteral(
                                "Invalid data rate '%1': the sensors offer 1, 2, 4, 8, 16, 32, 64, "
                                "128, 1000 and 2000 ms.")
                                .arg(p.parser.value(p.rate));
            return options;
        }
        options.data_rate_ms = rate;
    }
    if (p.parser.isSet(p.master)) {
        // Upper case is accepted too, while the error quotes the value as it was typed.
        const QString master = p.parser.value(p.master).toLower();
        if (master != QLatin1String("a") && master != QLatin1String("b")) {
            options.error =
                QStringLiteral("Invalid --master '%1': a or b.").arg(p.parser.value(p.master));
            return options;
        }
        options.master = master == QLatin1String("a") ? SensorId::a : SensorId::b;
        // Must come after simulate has been read. The default master is already a, so the check is
        // only needed when --master was given.
        if (options.simulate && options.master == SensorId::b) {
            options.error = QStringLiteral(
                "The simulated cable runs from sensor A's Sync Out: "
                "--simulate takes --master a only.");
            return options;
        }
    }
    if (p.parser.isSet(p.split)) {
        const QString split = p.parser.value(p.split).toLower();
        if (split != QLatin1String("day") && split != QLatin1String("hour")) {
            options.error =
                QStringLiteral("Invalid --split '%1': day or hour.").arg(p.parser.value(p.split));
            return options;
        }
        options.split = split == QLatin1String("day") ? SplitPeriod::day : SplitPeriod::hour;
    }
    if (p.parser.isSet(p.keep_days)) {
        bool ok = false;
        // Not positive_int(), because 0 is a valid answer here: it makes every period before today
        // old enough to remove.
        const int days = p.parser.value(p.keep_days).toInt(&ok);
        if (!ok || days < 0) {
            options.error = QStringLiteral("Invalid --keep-days '%1': a whole number of days.")
                                .arg(p.parser.value(p.keep_days));
            return options;
        }
        // Looks at the result of the --split block above, so the order of the two options on the
        // command line does not matter.
        if (options.split == SplitPeriod::none) {
            options.error = QStringLiteral(
                "--keep-days needs --split: only files named by their period are removed.");
            return options;
        }
        options.keep_days = days;
    }
    if (p.parser.isSet(p.min_free)) {
        const std::optional<qint64> bytes = parse_size(p.parser.value(p.min_free));
        if (!bytes) {
            options.error = QStringLiteral(
                                "Invalid --min-free '%1': a size such as 500M or 1G (powers of "
                                "1024).")
                                .arg(p.parser.value(p.min_free));
            return options;
        }
        options.min_free_bytes = bytes;
    }
    if (p.parser.isSet(p.publish)) {
        QString error;
        // An invalid address returns at once, so in the checks below an absent publish can only
        // mean that --publish was not given.
        options.publish = station_protocol::parse_address(p.parser.value(p.publish), true, &error);
        if (!options.publish) {
            options.error = QStringLiteral("Invalid --publish: %1").arg(error);
            return options;
        }
    }
    if (p.parser.isSet(p.spool_keep)) {
        const std::optional<qint64> ms = parse_time_span_ms(p.parser.value(p.spool_keep));
        // One test covers two mistakes, and the message is chosen by publish: "--spool-keep 5x"
        // without --publish is told about the missing --publish, not about the bad value.
        if (!ms || !options.publish) {
            options.error = options.publish ? QStringLiteral(
                                                  "Invalid --spool-keep '%1': a number with s, "
                                                  "m, h or d, such as 24h.")
                                                  .arg(p.parser.value(p.spool_keep))
                                            : QStringLiteral("--spool-keep needs --publish.");
            return options;
        }
        options.spool_keep_ms = *ms;
    }
    if (p.parser.isSet(p.spool_max)) {
        const std::optional<qint64> bytes = parse_size(p.parser.value(p.spool_max));
        // The minimum itself is allowed: 1M, or 1,048,576 bytes, passes and 1023K does not. The
        // test for an absent value must come first because the next one reads it.
        if (!bytes || *bytes < RecorderOptions::MIN_SPOOL_MAX_BYTES || !options.publish) {
            options.error = options.publish ? QStringLiteral(
                                                  "Invalid --spool-max '%1': a size of at least "
                                                  "1M, such as 500M or 2G (powers of 1024).")
                                                  .arg(p.parser.value(p.spool_max))
                                            : QStringLiteral("--spool-max needs --publish.");
            return options;
        }
        options.spool_max_bytes = *bytes;
    }
    // Filled by position with four strings, so a swapped pair would still compile. Only the paths
    // are stored here.
    options.broker_files = {p.parser.value(p.cafile), p.parser.value(p.cert), p.parser.value(p.key),
                            p.parser.value(p.credentials)};
    if (options.broker_files.any() && !options.publish) {
        options.error = QStringLiteral("--cafile, --cert, --key and --credentials need --publish.");
        return options;
    }
    if (p.parser.isSet(p.duration)) {
        bool ok = false;
        const double seconds = p.parser.value(p.duration).toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds < 0.001 ||
            seconds > RecorderOptions::MAX_DURATION_S) {
            // The 'f' format without decimals prints the limit as 2000000 instead of in exponent
            // form.
            options.error =
                QStringLiteral("Invalid duration '%1': a positive number of seconds, at most %2.")
                    .arg(p.parser.value(p.duration))
                    .arg(RecorderOptions::MAX_DURATION_S, 0, 'f', 0);
            return options;
        }
        options.duration_s = seconds;
    }
    if (p.parser.isSet(p.sync_timeout)) {
        const std::optional<int> seconds = positive_int(p.parser.value(p.sync_timeout));
        if (!seconds) {
            options.error =
                QStringLiteral("Invalid sync time-out '%1': a whole positive number of seconds.")
                    .arg(p.parser.value(p.sync_timeout));
            return options;
        }
        options.sync_timeout_s = *seconds;
    }
    // Reached only when every check passed, so error is still empty.
    return options;
}

// Builds a Parser just for its option list and parses nothing. Each option becomes a padded name
// column followed by its description, wrapped word by word.
QString recorder_usage() {
    // Written out here: QCommandLineParser's own help text needs the application object.
    const Parser p;
    QString text = QStringLiteral(
        "Usage: vantrel-record --port-a PORT --port-b PORT [options]\n"
        "       vantrel-record --simulate [options]\n"
        "Records exact timestamp pairs of two NORV sensors without a window: connects both,\n"
        "sets the roles, syncs them, waits for the timing to be OK, then records.\n\n"
        "Options:\n");
    for (const QCommandLineOption* option : p.listed) {
        QStringList names;
        for (const QString& name : option->names()) {
            // One-letter names get a single dash and longer ones two, which gives "-h, --help".
            names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        }
        QString left = names.join(QStringLiteral(", "));
        if (!option->valueName().isEmpty()) left += QStringLiteral(" ") + option->valueName();
        // Descriptions wrap at a terminal's 80 columns, under their own start.
        QStringList lines{QString()};
        for (const QString& word : option->description().split(QLatin1Char(' '))) {
            // The 1 counts the joining space: a line of 50 characters still takes a word of 3 (54
            // in all), but a word of 4 starts a new line. A word longer than 54 is not broken and
            // stands on a line of its own.
            if (!lines.last().isEmpty() &&
                lines.last().size() + 1 + word.size() > USAGE_WIDTH - USAGE_INDENT) {
                lines << QString();
            }
            if (!lines.last().isEmpty()) lines.last() += QLatin1Char(' ');
            lines.last() += word;
        }
        // The negative width pads the names on the right to 22 columns. Longer names are not cut
        // but push their description out of line; "--sync-timeout seconds" fills the column
        // exactly, so a longer entry needs a larger USAGE_INDENT.
        text +=
            QStringLiteral("  %1  %2\n")
                .arg(left, -(USAGE_INDENT - 4))
                .arg(lines.join(QStringLiteral("\n") + QString(USAGE_INDENT, QLatin1Char(' '))));
    }
    // Written by hand to match the values of RecorderExit; a new or changed status has to be
    // entered in both places.
    text += QStringLiteral(
        "\nExit status:\n"
        "  0  the recording ended as asked (duration over, or SIGINT/SIGTERM)\n"
        "  2  bad arguments\n"
        "  3  sensor or port error (a port cannot be opened, a sensor does not answer)\n"
        "  4  sync failure (roles not confirmed, or the timing not OK in time)\n"
        "  5  write failure or free space below --min-free (the file holds every row up to\n"
        "     the last complete one)\n"
        "  6  recorded, not published: the recording ended as asked, but the broker\n"
        "     refused the station's credentials, certificate or a publish (its access\n"
        "     rules), or the station did not trust the broker's certificate\n"
        "With --publish a broker that is away never changes the exit status: the\n"
        "recording goes on without it and what it missed waits in the spool.\n");
    return text;
}
