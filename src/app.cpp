/*
 * Builds the application object with its high-DPI attributes and identity, then shows an empty
 * main window and returns the event loop's status.
 */
#include "app.h"

#include <QApplication>
#include <QMainWindow>

#include "version.h"

std::unique_ptr<QApplication> create_app(int& argc, char** argv) {
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    auto app = std::make_unique<QApplication>(argc, argv);
    app->setApplicationName("Vantrel");
    app->setApplicationVersion(app_version());
    app->setOrganizationName("Delroka");
    return app;
}

int run_app(int argc, char** argv) {
    auto app = create_app(argc, argv);
    // Declared after app, so it is destroyed first.
    QMainWindow window;
    window.show();
    return app->exec();
}
