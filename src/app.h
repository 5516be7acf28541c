#pragma once

#include <memory>

class QApplication;

// Creates the application object with the identity, style and style sheet
// the whole program uses. High-DPI attributes are set before it exists.
std::unique_ptr<QApplication> create_app(int& argc, char** argv);

// Entry point: creates the application and the main window, runs the loop.
int run_app(int argc, char** argv);
