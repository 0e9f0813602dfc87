/*
 * Finds output lines that start with a prefix, for both process implementations, and turns one
 * deadline into the millisecond waits each platform's receive() takes.
 */
#include "support/process.h"

namespace testpeer {

int msLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Clamped so that a passed deadline means one last check without waiting: a deadline 200 ms ago
  // gives 0, not -200.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

bool Process::readLine(const std::string& prefix, int ms, std::string* rest) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    size_t end;
    while ((end = m_pending.find('\n')) != std::string::npos) {
      std::string line = m_pending.substr(0, end);
      // A line without the prefix is dropped, and a partial line with no newline yet stays pending
      // until receive() adds to it.
      m_pending.erase(0, end + 1);
      if (line.compare(0, prefix.size(), prefix) == 0) {
        *rest = line.substr(prefix.size());
        return true;
      }
    }
    if (!receive(msLeft(deadline))) return false;
  }
}

}  // namespace testpeer
