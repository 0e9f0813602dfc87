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

}  // namespace platform
