#pragma once

#include <QStringList>
#include <memory>

class QApplication;

// What the command line asks of this run. All arguments are also handed to Qt.
struct LaunchOptions {
    // Quit by itself SMOKE_TEST_QUIT_MS after the window is shown.
    bool smoke_test = false;
    // Offer two simulated sensors, wired by a sync cable, as the first two ports.
    bool simulate = false;
    // Print the usage or the version and exit without opening a window.
    bool help = false;
    bool version = false;
    // Recordings named on the command line, each opened for review beside the live window.
    QStringList recordings;
    // Why the command line was refused; empty when it was not.
    QString error;
};

// Exit status for a command line that cannot be run.
inline constexpr int BAD_ARGUMENTS_EXIT_CODE = 2;

// arguments include the program name, as in argv. Qt's own options (-platform, -style, …)
// are accepted and left for Qt.
LaunchOptions parse_launch_options(const QStringList& arguments);
// The text --help prints.
QString launch_usage();

// Sets the identity, the Fusion style and the application style sheet on an existing
// application object.
void configure_app(QApplication& app);

// Creates the application object (high-DPI attributes set before it exists) and configures it.
std::unique_ptr<QApplication> create_app(int& argc, char** argv);

// Entry point: creates the application and the main window, runs the loop, returns its status.
int run_app(int argc, char** argv);
