// Commands a test has the shell run: the openssl command, a Python one-liner. Under Wine the
// shell is the Linux one, started by tests/support/peer_broker.py.
#pragma once

#include <string>

namespace testpeer {

// Runs a shell command (sh -c, at most two minutes); its exit status (-1 when it could not
// run or did not end).
int runCommand(const std::string& command);
// Runs a command like runCommand and returns what it wrote to standard output.
std::string commandOutput(const std::string& command);

}  // namespace testpeer
