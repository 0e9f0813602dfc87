#include "base/nufileio.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file.h"

namespace {

constexpr size_t kPieceSize = 2048;  // one read takes at most 2047 bytes
constexpr size_t kPathSize = 1024;
// Longest line gathered; no settings or catalogue line comes near it, and a file that
// holds one (a binary picked by mistake) is refused rather than held in memory whole.
constexpr size_t kMaxLine = 1 << 20;
constexpr int kNoEntry = -7;  // appendToLast with nothing to append to

// Closes the descriptor on every way out of readStore.
struct FdGuard {
  int fd;
  ~FdGuard() { platform::fileClose(fd); }
};

}  // namespace

void NUFileIO::trimRight(char* text) {
  if (!text) return;
  size_t n = strlen(text);
  while (n > 0) {
    char c = text[n - 1];
    if (c != '\t' && c != '\n' && c != '\r' && c != ' ') break;
    --n;
  }
  text[n] = '\0';
}

int NUFileIO::readStore(NUioObj& store) {
  m_status = 0;
  char path[kPathSize] = {};
  int r = store.getName(path, sizeof path);
  if (r != 0) return m_status = r;

  int fd = platform::fileOpenRead(path);
  if (fd < 0) {
    bool missing = errno == ENOENT || errno == ENOTDIR || errno == EBADF;
    return m_status = missing ? NUFILE_NOT_FOUND : NUFILE_CANNOT_OPEN;
  }
  FdGuard guard{fd};
  platform::TextReader reader(fd);

  // The file is read in pieces of at most 2047 bytes, but the rules apply to whole
  // lines: an over-long line is gathered first, so that a blank at a piece boundary
  // stays in the value, and the rest of a comment or of a skipped line never ends up
  // in the value of the entry before it.
  char piece[kPieceSize];
  std::string line;
  PendingEntry pending;
  size_t length;
  bool first = true;
  while ((length = reader.readLine(piece, sizeof piece)) > 0) {
    bool endsLine = piece[length - 1] == '\n';
    line.append(piece, endsLine ? length - 1 : length);
    // Windows editors start a UTF-8 file with a byte-order mark; it belongs to no entry.
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    if (line.size() > kMaxLine) {
      // The entries before the failure stay.
      r = pending.flush(store);
      return m_status = r != 0 ? r : NUFILE_CANNOT_OPEN;
    }
    if (!endsLine) continue;
    r = takeLine(line.data(), store, pending);
    line.clear();
    if (r != 0) return m_status = r;
  }
  if (!line.empty()) {
    r = takeLine(line.data(), store, pending);
    if (r != 0) return m_status = r;
  }
  return m_status = pending.flush(store);
}

int NUFileIO::PendingEntry::flush(NUioObj& store) {
  if (!held) return 0;
  held = false;
  return store.add(name.c_str(), value.c_str());
}

int NUFileIO::takeLine(char* line, NUioObj& store, PendingEntry& pending) const {
  char* hash = strchr(line, '#');
  char* separator = strchr(line, m_separator);
  bool comment = hash && (!separator || hash < separator) && line[0] != '\t' &&
                 (hash == line || hash[-1] == ' ' || hash[-1] == '\t');
  if (comment) return 0;
  if (line[0] == '\t') {
    // Continuation line: the leading tab stands for the line break.
    line[0] = '\n';
    if (line[1] != '\0') trimRight(line);
    if (pending.held) {
      pending.value += line;
      return 0;
    }
    // Nothing read yet in this file: the store's own last entry, if it has one.
    int r = store.appendToLast(line);
    return r == kNoEntry ? 0 : r;
  }
  if (!separator) return 0;
  *separator = '\0';
  char* name = line;
  char* value = separator + 1;
  trimRight(name);
  char* valueHash = strchr(value, '#');
  if (valueHash) {
    char* tab = strchr(value, '\t');
    if (tab && tab < valueHash) *valueHash = '\0';
  }
  trimRight(value);
  int r = pending.flush(store);
  if (r != 0) return r;
  pending.held = true;
  pending.name = name;
  pending.value = value;
  return 0;
}
