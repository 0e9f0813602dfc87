#include "support/shell_command.h"

#include "support/process.h"

namespace testpeer {

int runCommand(const std::string& command) {
  std::string output;
  return runProgram({"sh", "-c", command}, &output);
}

std::string commandOutput(const std::string& command) {
  std::string output;
  runProgram({"sh", "-c", command}, &output);
  return output;
}

}  // namespace testpeer
