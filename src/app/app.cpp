#include "app.h"

#include <QApplication>
#include <QMessageBox>
#include <QStyleFactory>
#include <QTimer>

#include "demo_sensors.h"
#include "main_window.h"
#include "serial_connection.h"
#include "theme.h"
#include "version.h"

namespace {

constexpr int SMOKE_TEST_QUIT_MS = 750;

}  // namespace

LaunchOptions parse_launch_options(const QStringList& arguments) {
    LaunchOptions options;
    options.smoke_test = arguments.contains(QStringLiteral("--smoke-test"));
    options.simulate = arguments.contains(QStringLiteral("--simulate"));
    return options;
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
    auto app = std::make_unique<QApplication>(argc, argv);
    configure_app(*app);
    return app;
}

int run_app(int argc, char** argv) {
    auto app = create_app(argc, argv);
    register_serial_metatypes();
    const LaunchOptions options = parse_launch_options(QApplication::arguments());

    // Declared before the window so that the sensors outlive the cards reading them.
    std::unique_ptr<DemoSensors> demo;
    QString demo_error;
    if (options.simulate) {
        demo = std::make_unique<DemoSensors>();
        if (!demo->start()) {
            demo_error = demo->error_string();
            demo.reset();
        }
    }

    MainWindow window;
    if (demo) window.add_simulated_ports(demo->ports());
    window.show();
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
    if (options.smoke_test) {
        // Ends the event loop directly; the window's close handling is not involved.
        QTimer::singleShot(SMOKE_TEST_QUIT_MS, app.get(), &QCoreApplication::quit);
    }
    return app->exec();
}
