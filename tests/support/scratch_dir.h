// A private directory for one test, removed with everything in it, where the commands and
// peers a test starts can reach it on every system.
#pragma once

#include <string>

namespace testpeer {

// Where ScratchDir makes its directories: TMPDIR (or /tmp), and under Wine the build tree,
// where the peers can reach them too.
std::string scratchBase();

// A fresh directory under scratchBase(), removed with its files on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }
  // Writes bytes exactly as given (binary) to the file name inside; its full path.
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::string m_path;
};

}  // namespace testpeer
