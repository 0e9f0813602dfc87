/*
 * Implements the byte-exact file helpers shared by tests and peers. writeFile relies on the
 * platform's replaceFile to swap a finished temporary into place, and waitForFile polls for a file
 * another process makes.
 */
#include "support/files.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace testpeer {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, const std::string& data) {
  // The temporary is in the same folder as the target, so the replace is a rename within one file
  // system.
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  replaceFile(temporary, path);
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  // The error_code overload returns false instead of throwing when the path cannot be checked.
  return std::filesystem::exists(path, ec);
}

bool waitForFile(const std::string& path, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!fileExists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Polls every 5 ms; the file is looked for before the deadline is checked, so ms = 0 still
    // looks once.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testpeer
