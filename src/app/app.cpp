/*
 * Turns the command line into a run of the windowed program. run_app copies argv and has
 * parse_launch_options reduce it to a LaunchOptions, through a Parser that knows the program's own
 * options and those Qt takes; a bad command line, help and version end the run there with a
 * printed text. Otherwise create_app sets the attributes that must precede the application object
 * and configure_app gives it identity and style. The optional simulated sensors, the main window
 * and the recordings are then set up before the event loop starts. launch_usage reads the same
 * Parser, so help and parsing share one set of options.
 */
#include "app.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QStyleFactory>
#include <QTimer>
#include <csignal>
#include <cstdio>

#include "demo_sensors.h"
#include "main_window.h"
#include "serial_connection.h"
#include "theme.h"
#include "version.h"

namespace {

// The help text of --smoke-test spells out the same 750 ms, so the two change together.
constexpr int SMOKE_TEST_QUIT_MS = 750;

// The options QApplication takes for itself, with a value and without; listed so that they pass
// the check for unknown options and stay out of the usage text.
const char* const QT_VALUE_OPTIONS[] = {"platform",
                                        "platformpluginpath",
                                        "platformtheme",
                                        "plugin",
                                        "qmljsdebugger",
                                        "qwindowgeometry",
                                        "qwindowicon",
                                        "qwindowtitle",
                                        "session",
                                        "display",
                                        "geometry",
                                        "style",
                                        "stylesheet",
                                        "title",
                                        "name",
                                        "visual",
                                        "ncols",
                                        "cmap",
                                        "fn",
                                        "font",
                                        "bg",
                                        "background",
                                        "fg",
                                        "foreground",
                                        "btn",
                                        "button",
                                        "im",
                                        "inputstyle"};
const char* const QT_FLAG_OPTIONS[] = {"reverse", "widgetcount", "nograb",
                                       "dograb",  "sync",        "testability"};

// The options are members so that callers can ask isSet() with the same objects the constructor
// registered. Their initializers run before the constructor body, which hands them to
// addOptions().
struct Parser {
    QCommandLineParser parser;
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the version and exit.")};
    QCommandLineOption simulate{
        QStringLiteral("simulate"),
        QStringLiteral("Offer two simulated sensors, wired by a sync cable, as the first two "
                       "ports.")};
    QCommandLineOption smoke_test{
        QStringLiteral("smoke-test"),
        QStringLiteral("Quit by itself 750 ms after the window is shown (for checks).")};

    Parser() {
        parser.setApplicationDescription(
            QStringLiteral("Two NORV scalar magnetometers on two serial ports as a gradiometer.\n"
                           "Qt's own options (-platform, -style, …) are accepted as well."));
        // Qt's options are written with one dash: "-platform offscreen" is one long option.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({help, version, simulate, smoke_test});
        // Giving a value name makes the parser take the next argument as the value. Without it,
        // "offscreen" in "-platform offscreen" would count as a positional argument and end up
        // among the recordings to open.
        for (const char* name : QT_VALUE_OPTIONS) {
            QCommandLineOption option(QString::fromLatin1(name), QString(),
                                      QStringLiteral("value"));
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(option);
        }
        for (const char* name : QT_FLAG_OPTIONS) {
            QCommandLineOption option(QString::fromLatin1(name));
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(option);
        }
    }
};

}  // namespace

LaunchOptions parse_launch_options(const QStringList& arguments) {
    Parser parser;
    LaunchOptions options;
    // parse() only reports an unknown option or a missing value; it neither prints nor exits. The
    // other fields then keep their defaults, so a caller has to look at error first.
    if (!parser.parser.parse(arguments)) {
        options.error = parser.parser.errorText();
        return options;
    }
    options.recordings = parser.parser.positionalArguments();
    options.help = parser.parser.isSet(parser.help);
    options.version = parser.parser.isSet(parser.version);
    options.simulate = parser.parser.isSet(parser.simulate);
    options.smoke_test = parser.parser.isSet(parser.smoke_test);
    return options;
}

QString launch_usage() {
    // Written out here: QCommandLineParser's own help text needs the application object.
    const Parser parser;
    QString text = QStringLiteral(
                       "Usage: vantrel [options] [FILE.csv …]\n%1\n\n"
                       "Each FILE.csv, a gradiometer recording, opens for review in a "
                       "window of its own\nbeside the live window.\n\nOptions:\n")
                       .arg(parser.parser.applicationDescription());
    for (const QCommandLineOption* option :
         {&parser.help, &parser.version, &parser.simulate, &parser.smoke_test}) {
        QStringList names;
        for (const QString& name : option->names()) {
            // One-letter names get one dash, longer ones two: "h" and "help" become "-h, --help",
            // 10 characters that the width of -20 below pads on the right to 20, so the
            // descriptions line up.
            names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        }
        text += QStringLiteral("  %1%2\n")
                    .arg(names.join(QStringLiteral(", ")), -20)
                    .arg(option->description());
    }
    return text;
}

void configure_app(QApplication& app) {
    app.setApplicationName(QStringLiteral("Vantrel"));
    app.setApplicationVersion(app_version());
    app.setOrganizationName(QStringLiteral("Delroka"));
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setStyleSheet(QString::fromUtf8(theme::APP_STYLESHEET));
}

std::unique_ptr<QApplication> create_app(int& argc, char** argv) {
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    // QApplication keeps references to argc and argv, so both must outlive the returned object,
    // and it removes the options it recognizes from them.
    auto app = std::make_unique<QApplication>(argc, argv);
    configure_app(*app);
    return app;
}

int run_app(int argc, char** argv) {
    // Read before the application object exists: help, version and errors need no display.
    QStringList arguments;
    // Copied while argv is still complete, as QApplication later takes its own options out of it.
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const LaunchOptions options = parse_launch_options(arguments);
    // Errors come first, so an unknown option beside --help prints the error and returns 2; with
    // both --help and --version given, help wins.
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "vantrel: %s\nTry 'vantrel --help' for the options.\n",
                     qPrintable(options.error));
        return BAD_ARGUMENTS_EXIT_CODE;
    }
    if (options.help) {
        std::fputs(qPrintable(launch_usage()), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("Vantrel %s\n", APP_VERSION);
        return 0;
    }

    // A file-size limit (ulimit -f) must fail the write with EFBIG, so that the recording
    // stops cleanly with its complete rows, instead of ending the process mid-row.
    std::signal(SIGXFSZ, SIG_IGN);
    auto app = create_app(argc, argv);
    register_serial_metatypes();

    // Declared before the window so that the sensors outlive the cards reading them.
    std::unique_ptr<DemoSensors> demo;
    QString demo_error;
    if (options.simulate) {
        demo = std::make_unique<DemoSensors>();
        // Failure does not end the program: the reason is copied out before the object holding it
        // is destroyed, and a null demo stands for running without simulated sensors.
        if (!demo->start()) {
            demo_error = demo->error_string();
            demo.reset();
        }
    }

    // Destroyed before demo and app, which are declared earlier, so the application object is
    // still there when the widgets go.
    MainWindow window;
    if (demo) window.add_simulated_ports(demo->ports());
    window.show();
    // A file that cannot be reviewed says why in its own window; the program runs on.
    for (const QString& recording : options.recordings) window.review_recording(recording);
    // The zero timer fires once exec() runs. With the window as its context, the call is dropped
    // if the window is gone by then.
    if (options.simulate && !demo) {
        // After the window is up, so the message has something to sit on.
        QTimer::singleShot(0, &window, [&window, demo_error] {
            QMessageBox::warning(
                &window, QStringLiteral("Simulated sensors unavailable"),
                QStringLiteral("The simulated sensors could not start: %1\n\nVantrel runs "
                               "without them; connect real sensors instead.")
                    .arg(demo_error));
        });
    }
    // quit() also ends nested event loops, so a run with --simulate whose warning box is still
    // open ends after 750 ms too.
    if (options.smoke_test) {
        // Ends the event loop directly; the window's close handling is not involved.
        QTimer::singleShot(SMOKE_TEST_QUIT_MS, app.get(), &QCoreApplication::quit);
    }
    return app->exec();
}
