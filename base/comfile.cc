#include "base/comfile.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/nulog.h"
#include "platform/file.h"

namespace {

constexpr size_t kWalkPathSize = 1024;
constexpr size_t kChunk = 8192;

bool accessDenied(int error) { return error == EACCES || error == EPERM; }

}  // namespace

// Windows opens the file sharing reading only, so the open fails while another
// process has it open for writing (or at all, without sharing). POSIX has no share modes: the
// equivalent here is an advisory lock. We take a shared flock() lock without waiting;
// it fails while a cooperating process holds an exclusive flock() lock on the file
// (that is what "held exclusively" means on this platform), and it is held until the
// returned descriptor is closed, so such a writer cannot start meanwhile. Writers
// that take no lock are not seen, as with any advisory scheme.
int comLockFileRead(const char* path, int attempts, int sleepSeconds) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  int lastError = 0;
  // What the system itself said about the last refusal (Windows's error code), for the log.
  int systemError = 0;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    int fd = platform::fileOpenRead(path, /*shareWrite=*/false);
    if (fd < 0) {
      lastError = errno;
      systemError = platform::lastSystemError();
      if (lastError == ENOENT) return -1;
      if (!accessDenied(lastError)) return -1;
    } else if (platform::fileLockShared(fd)) {
      return fd;
    } else {
      lastError = errno;
      systemError = platform::lastSystemError();
      platform::fileClose(fd);
      if (lastError != EWOULDBLOCK) {
        errno = lastError;
        return -1;
      }
    }
    if (attempt < attempts && sleepSeconds > 0) {
      platform::sleepMilliseconds(static_cast<unsigned>(sleepSeconds) * 1000u);
    }
  }
  traceTo(
      1,
      "RETRY[%d] SLEEPTIME[%d] LOCKMODE[%d] ERRNO[%d] WINERRNO[%d]\n                    FILE[%s]\n",
      attempts, sleepSeconds, 1, EACCES, systemError, path);
  errno = EACCES;
  return -1;
}

int comWalkDir(const char* directory, void* context, ComWalkCallback callback) {
  if (context) static_cast<char*>(context)[0] = '\0';
  if (!directory || !callback) {
    errno = EINVAL;
    return -1;
  }
  size_t dirLength = strlen(directory);
  // The listing pattern directory + "\*.*" has to fit the working buffer.
  if (dirLength + 4 >= kWalkPathSize) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::vector<platform::DirEntry> entries;
  if (!platform::listDirectory(directory, &entries)) {
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    if (accessDenied(errno)) errno = EACCES;
    return -1;
  }
  char path[kWalkPathSize];
  for (const auto& entry : entries) {
    int r;
    if (entry.isDirectory) {
      if (dirLength + 1 + entry.name.size() >= kWalkPathSize) {
        errno = ENAMETOOLONG;
        return -1;
      }
      memcpy(path, directory, dirLength);
      path[dirLength] = '\\';
      memcpy(path + dirLength + 1, entry.name.c_str(), entry.name.size() + 1);
      r = callback(path, context, false);
    } else {
      r = callback(entry.name.c_str(), context, true);
    }
    if (r == 1) break;
  }
  return 0;
}

double comFileSize(const char* path) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  int fd = platform::fileOpenRead(path);
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT) return -1;
    if (accessDenied(error)) error = EACCES;
    trace("size CreateFile path[%s] errno[%d]\r\n", path, error);
    errno = error;
    return -1;
  }
  int64_t size = 0;
  bool ok = platform::fileSize(fd, &size);
  int error = errno;
  platform::fileClose(fd);
  if (!ok) {
    trace("size CreateFile path[%s] errno[%d]\r\n", path, error);
    errno = error;
    return -1;
  }
  return static_cast<double>(size);
}

bool comStartsWithUtf16Bom(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  const int saved = errno;
  const int fd = platform::fileOpenRead(path);
  if (fd < 0) {
    errno = saved;
    return false;
  }
  unsigned char mark[2] = {0, 0};
  const ssize_t got = platform::fileRead(fd, mark, sizeof mark);
  platform::fileClose(fd);
  errno = saved;
  return got == 2 && ((mark[0] == 0xFF && mark[1] == 0xFE) || (mark[0] == 0xFE && mark[1] == 0xFF));
}

char* readWholeFile(const char* path) {
  if (!path || path[0] == '\0') return nullptr;
  // A missing file (or folder) is a failure with ENOENT: read as empty, a mistyped path
  // would pass for a file without content and be reported as unusable content.
  double size = comFileSize(path);
  if (size < 0) return nullptr;
  if (size >= static_cast<double>(SIZE_MAX / 2)) {
    errno = ENOMEM;
    return nullptr;
  }
  size_t total = static_cast<size_t>(size);
  auto* data = static_cast<char*>(malloc(total + 1));
  if (!data) return nullptr;
  data[0] = '\0';
  if (total == 0) return data;

  int fd = platform::fileOpenRead(path);
  if (fd < 0) {
    free(data);
    return nullptr;
  }
  platform::TextReader reader(fd);
  size_t used = 0;
  while (used < total) {
    size_t want = total - used < kChunk ? total - used : kChunk;
    ssize_t n = reader.read(data + used, want);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  data[used] = '\0';
  platform::fileClose(fd);
  return data;
}

int writeWholeFile(const char* data, size_t length, const char* path, bool ownerOnly) {
  if (!data || !path || length == 0) return -1;
  int fd = platform::fileOpenWrite(path, ownerOnly);
  if (fd < 0) return -10;
  size_t done = 0;
  while (done < length) {
    size_t want = length - done < kChunk ? length - done : kChunk;
    ssize_t n = platform::fileWrite(fd, data + done, want);
    if (n <= 0) {
      // No progress (disk full or a write error): give up rather than spin.
      int error = n < 0 ? errno : ENOSPC;
      platform::fileClose(fd);
      errno = error;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return platform::fileClose(fd) ? 0 : -1;
}

void baseName(const char* path, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  buffer[0] = '\0';
  if (!path) return;
  const char* start = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') start = p + 1;
  }
  size_t n = strnlen(start, size - 1);
  memcpy(buffer, start, n);
  buffer[n] = '\0';
}
