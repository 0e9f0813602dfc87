// The log file written piece by piece, for a log whose parts are too large to be held until
// the end of the run (the import's rejected rows).
#pragma once

#include <cstddef>
#include <string>
#include <utility>

class NULogFile {
 public:
  explicit NULogFile(std::string path) : m_path(std::move(path)) {}
  ~NULogFile();  // closes the file if still open
  NULogFile(const NULogFile&) = delete;
  NULogFile& operator=(const NULogFile&) = delete;

  // Writes the bytes through at once. The first bytes open the file as flushDebugLog does
  // (replaced; created readable by its owner only). After a failure nothing more is
  // written and the result stays false.
  bool write(const char* data, size_t length);
  bool write(const std::string& text) { return write(text.data(), text.size()); }
  // Closes the file: false when this or any earlier step failed.
  bool close();

  bool opened() const { return m_opened; }
  // Whether every write so far went through.
  bool intact() const { return m_error == 0; }
  // errno of the first failure; 0 while none.
  int error() const { return m_error; }
  // Whether the last byte written is a line feed (false before the first).
  bool endsWithLineFeed() const { return m_last == '\n'; }

 private:
  void fail(int error);

  std::string m_path;
  int m_fd = -1;
  bool m_opened = false;
  int m_error = 0;
  char m_last = '\0';
};
