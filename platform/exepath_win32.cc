#include <windows.h>

#include <vector>

#include "platform/exepath.h"

namespace platform {

std::string executablePath() {
  // GetModuleFileNameA cuts a path that does not fit and says so only by filling the
  // buffer: grow it until the path fits with room to spare. The path comes in the ANSI
  // code page, like every other path the tools handle.
  std::vector<char> buffer(MAX_PATH + 1);
  for (;;) {
    DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::string();
    if (length < buffer.size()) return std::string(buffer.data(), length);
    if (buffer.size() >= 65536) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

std::string manualReference(const std::string& page) {
  // The zip's layout: bin\ holds the programs, doc\ the manual pages as text.
  const std::string program = executablePath();
  const size_t bin = program.find_last_of("\\/");
  const size_t root = bin == std::string::npos ? bin : program.find_last_of("\\/", bin - 1);
  const std::string folder = root == std::string::npos ? std::string(".") : program.substr(0, root);
  return folder + "\\doc\\" + page + ".txt";
}

}  // namespace platform
