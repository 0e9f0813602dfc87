/*
 * Entry point of tesk-decode-log; runDecodeLog's result is the exit status.
 */
#include "decodelog/decodelogcommand.h"

int main(int argc, char** argv) { return runDecodeLog(argc, argv); }
