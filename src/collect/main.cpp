/*
 * Hands the command line to run_collector and returns its result as the exit code.
 */
#include "collect_app.h"

int main(int argc, char** argv) { return run_collector(argc, argv); }
