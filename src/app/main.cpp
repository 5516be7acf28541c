/*
 * Hands the command line to run_app and returns its status.
 */
#include "app.h"

int main(int argc, char** argv) { return run_app(argc, argv); }
