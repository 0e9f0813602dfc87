// Programs and shell commands a test runs to their end: the openssl command, a Python script.
// Under Wine they are the Linux ones, started by tests/support/peer_broker.py.
#pragma once

#include <string>
#include <vector>

namespace testpeer {

// Runs a program to its end (at most two minutes) with its standard output in *output; its
// exit status (-1 when it could not run or did not end).
int runProgram(const std::vector<std::string>& argv, std::string* output);

// Runs a shell command (sh -c, at most two minutes); its exit status (-1 when it could not
// run or did not end).
int runCommand(const std::string& command);
// Runs a command like runCommand and returns what it wrote to standard output.
std::string commandOutput(const std::string& command);

}  // namespace testpeer
