// The parts of the file layer that are the same on every system: the listing order and the
// text-mode reader.
#include "platform/file.h"

#include <algorithm>

namespace platform {

namespace {

unsigned char asciiUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// Uppercases only ASCII letters, so the bytes of multibyte names compare raw; a proper prefix
// sorts first, and names equal ignoring case fall back to byte order ("A" before "a"), which keeps
// the order total.
bool lessIgnoringCase(const DirEntry& a, const DirEntry& b) {
  const auto& x = a.name;
  const auto& y = b.name;
  size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char cx = asciiUpper(static_cast<unsigned char>(x[i]));
    unsigned char cy = asciiUpper(static_cast<unsigned char>(y[i]));
    if (cx != cy) return cx < cy;
  }
  if (x.size() != y.size()) return x.size() < y.size();
  return x < y;
}

}  // namespace

void sortDirEntries(std::vector<DirEntry>* entries) {
  std::sort(entries->begin(), entries->end(), lessIgnoringCase);
}

int TextReader::fillBuffer() {
  // A failed read sticks: later calls give -1 without touching the descriptor.
  if (m_error) return -1;
  ssize_t n = fileRead(m_fd, m_buffer, sizeof m_buffer);
  if (n < 0) {
    m_error = true;
    return -1;
  }
  m_pos = 0;
  m_end = static_cast<size_t>(n);
  return n > 0 ? 1 : 0;
}

int TextReader::nextByte() {
  if (m_pos == m_end) {
    int r = fillBuffer();
    if (r <= 0) return r == 0 ? -1 : -2;
  }
  unsigned char c = static_cast<unsigned char>(m_buffer[m_pos++]);
  if (c == '\r') {
    // A CR ending the buffer forces a read ahead; at end of file or on an error it comes back
    // alone.
    if (m_pos == m_end && fillBuffer() <= 0) return c;
    if (m_buffer[m_pos] == '\n') {
      ++m_pos;
      return '\n';
    }
  }
  return c;
}

size_t TextReader::readLine(char* buffer, size_t size) {
  if (size == 0) return 0;
  size_t n = 0;
  // Stops one short of size to leave room for the terminator, so a size of 1 yields an empty
  // string.
  while (n + 1 < size) {
    int c = nextByte();
    if (c < 0) break;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return n;
}

ssize_t TextReader::read(char* buffer, size_t size) {
  size_t n = 0;
  while (n < size) {
    int c = nextByte();
    // Bytes already read are returned first; the next call then reports the error as -1.
    if (c == -2) return n > 0 ? static_cast<ssize_t>(n) : -1;
    if (c < 0) break;
    buffer[n++] = static_cast<char>(c);
  }
  return static_cast<ssize_t>(n);
}

}  // namespace platform
