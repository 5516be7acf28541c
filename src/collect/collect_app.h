#pragma once

// The collector's program: returns its exit status.
int run_collector(int argc, char** argv);
