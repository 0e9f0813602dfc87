// The command line of tesk-decode-log: tesk-decode-log [LOGFILE] | -h | --help.
#pragma once

// Writes the readable form of LOGFILE (standard input without it) on standard output.
// 0 when it was written; 1 when the log could not be read or the output not written, with a
// line on standard error; 2 for a command line it does not take (the usage on standard
// error). -h and --help print the usage on standard output, exit code 0.
int runDecodeLog(int argc, char** argv);
