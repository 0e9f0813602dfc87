/*
 * Runs programs through Process with a two-minute bound, turning a failed start or a timeout into
 * -1. The shell helpers wrap a command in sh -c.
 */
#include "support/shell_command.h"

#include "support/process.h"

namespace testpeer {

int runProgram(const std::vector<std::string>& argv, std::string* output) {
  Process process;
  int code = -1;
  if (!process.start(argv) || !process.finish(120000, output, &code)) return -1;
  return code;
}

int runCommand(const std::string& command) {
  std::string output;
  return runProgram({"sh", "-c", command}, &output);
}

std::string commandOutput(const std::string& command) {
  std::string output;
  // The exit status is ignored. After a timeout the output holds what arrived in time.
  runProgram({"sh", "-c", command}, &output);
  return output;
}

}  // namespace testpeer
