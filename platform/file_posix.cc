#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/file.h"

namespace platform {

namespace {

bool isSjisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

std::string nativePath(const char* path) {
  std::string out(path ? path : "");
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (isSjisLead(c) && pathsInCodePage932()) {
      ++i;  // the trail byte belongs to the character, whatever its value
    } else if (c == '\\') {
      out[i] = '/';
    }
  }
  return out;
}

std::string displayPath(const std::string& path) {
  const std::string native = nativePath(path.c_str());
  std::string out;
  for (char c : native) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

int fileOpenRead(const char* path, bool /*shareWrite*/) {
  std::string native = nativePath(path);
  // Non-blocking so that a FIFO cannot stall the open; cleared again below.
  int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOTDIR) errno = ENOENT;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

int fileOpenWrite(const char* path, bool ownerOnly) {
  std::string native = nativePath(path);
  return open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY,
              ownerOnly ? 0600 : 0666);
}

int fileCreateBeside(const char* path, std::string* created) {
  std::string native = nativePath(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name =
        native + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".part";
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      *created = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool fileSync(int fd) {
  while (fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool fileReplace(const char* from, const char* to) {
  return rename(nativePath(from).c_str(), nativePath(to).c_str()) == 0;
}

bool fileRemove(const char* path) { return unlink(nativePath(path).c_str()) == 0; }

bool fileIsSpecial(const char* path) {
  struct stat info {};
  return stat(nativePath(path).c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

bool fileLockShared(int fd) {
  while (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

int lastSystemError() { return errno; }

bool fileSize(int fd, int64_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *size = static_cast<int64_t>(st.st_size);
  return true;
}

ssize_t fileRead(int fd, void* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t fileWrite(int fd, const void* data, size_t size) {
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool fileClose(int fd) {
  if (fd < 0) return true;
  // Linux releases the descriptor even when close is interrupted; retrying could close
  // a descriptor opened meanwhile, so EINTR counts as closed.
  return close(fd) == 0 || errno == EINTR;
}

bool listDirectory(const char* path, std::vector<DirEntry>* entries) {
  entries->clear();
  std::string native = nativePath(path);
  std::unique_ptr<DIR, DirCloser> dir(opendir(native.c_str()));
  if (!dir) return false;
  int dirFd = dirfd(dir.get());
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(dir.get());
    if (!entry) {
      if (errno != 0) return false;
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      // Follow links: a link to a directory lists as a directory.
      struct stat st;
      isDirectory = fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    entries->push_back({std::move(name), isDirectory});
  }
  sortDirEntries(entries);
  return true;
}

void sleepMilliseconds(unsigned milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
