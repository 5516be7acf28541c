/*
 * Runs the collector as a console program. run_collector checks the arguments step by step, and a
 * problem with them goes through refuse, which prints it and gives exit status 2; only then are
 * the settings handed to a StationCollector. From there on signals drive the program: notes go to
 * stderr, while a failed write, a refusal by the broker or a stop request stops the collector and
 * leaves the event loop. The first two also record their status in exit_code, which the function
 * returns after the loop.
 */
#include "collect_app.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <csignal>
#include <cstdio>

#include "station_collector.h"
#include "station_protocol.h"
#include "stop_signals.h"
#include "version.h"

namespace {

// The values are the process's exit statuses and are listed again in USAGE, so the two change
// together.
enum class CollectorExit {
    stopped = 0,
    bad_arguments = 2,
    write_failure = 5,
    // The broker refused the credentials or the certificate (either way round).
    refused = 6,
};

// The text goes in as the argument of "%s", so a percent sign in it is printed as it is. Flushing
// at once keeps lines from waiting in a buffer when the stream is redirected.
void print_line(std::FILE* stream, const QString& text) {
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stream);
}

// Written by hand, since the parser's options below are given no descriptions; an added option has
// to be entered in both places.
constexpr char USAGE[] =
    "Usage: vantrel-collect mqtt[s]://HOST[:PORT] --out FOLDER [--station NAME ...]\n"
    "Collects the recordings that stations publish with vantrel-record --publish: writes\n"
    "each station's recordings and session logs under FOLDER/<station>/ with the names,\n"
    "headers and rows of the station's own files, asks the station again for batches that\n"
    "went missing, and goes on until SIGINT or SIGTERM.\n\n"
    "Options:\n"
    "  --out FOLDER          Where the stations' folders go (created when missing).\n"
    "  --station NAME        Collect this station only; may be given more than once\n"
    "                        (default: every station on the broker).\n"
    "  --cafile FILE         With mqtts:// (port 8883), trust the broker's certificate only\n"
    "                        if this certificate authority (PEM) signed it (default: the\n"
    "                        system's authorities).\n"
    "  --cert FILE           With mqtts://, the collector's client certificate (PEM);\n"
    "                        needs --key.\n"
    "  --key FILE            The private key of --cert (PEM, not encrypted).\n"
    "  --credentials FILE    The broker's user name and password, as two lines\n"
    "                        \"username NAME\" and \"password SECRET\" in a file only its\n"
    "                        owner can read.\n"
    "  --quiet               Print only errors.\n"
    "  -h, --help            Show this help and exit.\n"
    "  -v, --version         Show the version and exit.\n\n"
    "Exit status:\n"
    "  0  stopped by SIGINT or SIGTERM\n"
    "  2  bad arguments\n"
    "  5  a collected file could not be written\n"
    "  6  the broker refused the credentials or the certificate, or the collector did not\n"
    "     trust the broker's certificate\n";

int refuse(const QString& error) {
    print_line(stderr, QStringLiteral("vantrel-collect: %1\nTry 'vantrel-collect --help' for "
                                      "the options.")
                           .arg(error));
    return static_cast<int>(CollectorExit::bad_arguments);
}

}  // namespace

int run_collector(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    const QCommandLineOption out(QStringLiteral("out"), QString(), QStringLiteral("folder"));
    const QCommandLineOption station(QStringLiteral("station"), QString(), QStringLiteral("name"));
    const QCommandLineOption quiet(QStringLiteral("quiet"));
    const QCommandLineOption cafile(QStringLiteral("cafile"), QString(), QStringLiteral("file"));
    const QCommandLineOption cert(QStringLiteral("cert"), QString(), QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("key"), QString(), QStringLiteral("file"));
    const QCommandLineOption credentials(QStringLiteral("credentials"), QString(),
                                         QStringLiteral("file"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOptions({out, station, quiet, cafile, cert, key, credentials, help, version});
    // parse() needs no application object, so bad arguments, help and version end the run before
    // one is created. Help and version come before the checks for the address and --out, which
    // they do not need.
    if (!parser.parse(arguments)) return refuse(parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("vantrel-collect (Vantrel) %s\n", APP_VERSION);
        return 0;
    }
    if (parser.positionalArguments().size() != 1) {
        return refuse(QStringLiteral("Give the broker's address once, as mqtt[s]://HOST[:PORT]."));
    }
    StationCollector::Settings settings;
    QString error;
    const auto address =
        station_protocol::parse_address(parser.positionalArguments().constFirst(), false, &error);
    if (!address) return refuse(error);
    settings.address = *address;
    if (!parser.isSet(out)) return refuse(QStringLiteral("--out FOLDER is needed."));
    // Made absolute once, so a relative folder stays tied to the directory the program was started
    // in.
    settings.folder = QDir(parser.value(out)).absolutePath();
    // Without --station the list stays empty, which stands for every station. The first invalid
    // name ends the run.
    for (const QString& name : parser.values(station)) {
        if (!station_protocol::valid_station(name)) {
            return refuse(QStringLiteral("Invalid station '%1': letters, digits, '-', '_' and "
                                         "'.'.")
                              .arg(name));
        }
        settings.stations << name;
    }
    const bool quiet_run = parser.isSet(quiet);
    // The inner braces fill the four paths by position, so their order matters; an option that was
    // not given arrives as an empty string.
    const auto security = load_broker_security(
        {parser.value(cafile), parser.value(cert), parser.value(key), parser.value(credentials)},
        address->tls, &error);
    if (!security) return refuse(error);
    settings.security = *security;

    // A write to a connection the other side has closed then fails with EPIPE instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    // A write past the file-size limit then fails with EFBIG, so it can be reported as an error
    // instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantrel-collect"));
    StationCollector collector(settings);
    StopSignals stop_signals;
    int exit_code = static_cast<int>(CollectorExit::stopped);
    QObject::connect(&collector, &StationCollector::note, &collector,
                     [quiet_run](const QString& text) {
                         if (!quiet_run) print_line(stderr, text);
                     });
    QObject::connect(&collector, &StationCollector::failed, &collector,
                     [&collector, &exit_code](const QString& text) {
                         print_line(stderr, QStringLiteral("vantrel-collect: %1").arg(text));
                         exit_code = static_cast<int>(CollectorExit::write_failure);
                         collector.stop();
                         QCoreApplication::exit(exit_code);
                     });
    QObject::connect(&collector, &StationCollector::refused, &collector,
                     [&collector, &exit_code](const QString& reason) {
                         print_line(stderr, QStringLiteral("vantrel-collect: the broker refused "
                                                           "the connection: %1.")
                                                .arg(reason));
                         exit_code = static_cast<int>(CollectorExit::refused);
                         collector.stop();
                         QCoreApplication::exit(exit_code);
                     });
    QObject::connect(&stop_signals, &StopSignals::stop_requested, &collector, [&collector](int) {
        collector.stop();
        QCoreApplication::exit(static_cast<int>(CollectorExit::stopped));
    });
    // Started from inside the event loop: QCoreApplication::exit() has no effect before exec()
    // runs, so a failure reported during a direct start() call would leave the loop running.
    QTimer::singleShot(0, &collector, [&collector] { collector.start(); });
    // The loop's own result is not used: if a stop request comes in after a failed write, its
    // exit(0) cannot replace the 5 already in exit_code.
    app.exec();
    return exit_code;
}
