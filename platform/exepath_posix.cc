#include <unistd.h>

#include <vector>

#include "platform/exepath.h"

namespace platform {

std::string executablePath() {
  // readlink neither terminates nor reports truncation, so grow the buffer until the link
  // fits with room to spare.
  std::vector<char> buffer(1024);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::string();
    if (static_cast<size_t>(length) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(length));
    if (buffer.size() >= 65536) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

std::string manualReference(const std::string& page) { return "man " + page; }

}  // namespace platform
