#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "platform/file.h"

namespace platform {

namespace {

bool isSjisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The folder a native path lies in, "." for a bare name.
std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Whether a sticky folder (/tmp, a shared drop folder) would let this process rename a new
// file over old: only the owner of the folder or of the old file, or root, may.
bool mayReplaceIn(const std::string& path, const struct stat& old) {
  struct stat folder;
  if (stat(folderOf(path).c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) return true;
  const uid_t self = geteuid();
  return self == 0 || folder.st_uid == self || old.st_uid == self;
}

// Gives a new file the owner, group and permission bits of the file it is to replace. A
// process that may not hand a file to another owner keeps at least the group if it may (a
// member of the group), and else its own: the bits still apply. Set-user and set-group bits
// are not copied onto a file of possibly another owner.
bool takeAttributes(int fd, const struct stat& old) {
  if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    if (errno != EPERM) return false;
    if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM) return false;
  }
  return fchmod(fd, old.st_mode & 0777) == 0;
}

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

std::string fileFollowLinks(const char* path) {
  std::string current = nativePath(path);
  // As many links as the kernel itself follows before it gives up with ELOOP.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(current.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) return current;
    target.resize(static_cast<size_t>(length));
    if (target[0] != '/' && current.find('/') != std::string::npos) {
      target = folderOf(current) + "/" + target;
    }
    current = target;
  }
  return current;
}

int fileCreateBeside(const char* path, std::string* created) {
  std::string native = nativePath(path);
  struct stat old;
  const bool replacing = stat(native.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (replacing && !mayReplaceIn(native, old)) {
    errno = EPERM;
    return -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name =
        native + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".part";
    // Made for its owner alone until it has the old file's attributes: the download must
    // not be readable by more people than the file it replaces.
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                  replacing ? 0600 : 0666);
    if (fd >= 0) {
      if (replacing && !takeAttributes(fd, old)) {
        const int saved = errno;
        close(fd);
        unlink(name.c_str());
        errno = saved;
        return -1;
      }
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

bool fileStartWriteBack(int fd, int64_t offset, int64_t length, bool wait) {
  const unsigned flags =
      wait ? SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER
           : SYNC_FILE_RANGE_WRITE;
  while (sync_file_range(fd, offset, length, flags) != 0) {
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
