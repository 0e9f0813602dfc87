// Processes a test starts (peers, commands), stopped by pid with every wait bounded.
//
// They are Linux programs. A Windows test program (under Wine) has them started by
// tests/support/peer_broker.py, which runs it; paths handed to them are then Unix paths,
// which Wine reads as paths on the current drive (Z:, where the build tree is).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testpeer {

// Milliseconds until deadline, 0 when it has passed.
int msLeft(std::chrono::steady_clock::time_point deadline);

// A child process. The constructor does nothing; start() runs it with stdout on a pipe.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool start(const std::vector<std::string>& argv);
  // Reads stdout until a line starting with prefix arrives (within ms); its rest.
  bool readLine(const std::string& prefix, int ms, std::string* rest);
  // Whether it has exited (within ms); its exit code or -1.
  bool exited(int ms, int* code);
  // Reads its whole output and waits for its end (within ms).
  bool finish(int ms, std::string* output, int* code);
  // SIGTERM, bounded wait, then SIGKILL.
  void stop();
  int pid() const { return m_pid; }

 private:
  // Takes in what arrives within ms; false when nothing more will.
  bool receive(int ms);
  int m_pid = -1;
  std::intptr_t m_channel = -1;  // the output pipe, or the connection to the broker
  std::string m_pending;         // output not yet read
  std::string m_frames;          // broker messages not yet taken apart
  std::optional<int> m_exitCode;
};

}  // namespace testpeer
