#pragma once

// Entry point of vantrel-record: reads the command line, runs the recorder in a
// QCoreApplication (no display needed) and returns its exit status (RecorderExit).
int run_recorder(int argc, char** argv);
