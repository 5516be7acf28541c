/*
 * Hands the command line to run_recorder and returns its exit code.
 */
#include "record_app.h"

int main(int argc, char** argv) { return run_recorder(argc, argv); }
