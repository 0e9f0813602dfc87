#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <string>

#include "platform/file.h"

namespace platform {

namespace {

// The errno the file helpers above expect for a Windows error: they tell only "missing",
// "held or denied" and "anything else" apart.
int errnoFor(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

void setErrnoFromLastError() { errno = errnoFor(GetLastError()); }

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// Hands an open handle to the C runtime, which closes it with the descriptor.
int adoptHandle(OwnedHandle handle, int flags) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags | _O_BINARY);
  if (fd < 0) {
    errno = EMFILE;
    return -1;
  }
  handle.release();
  return fd;
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Whether the path ends in a separator, read in the ANSI code page: the 0x5C trail byte of a
// double-byte character (e.g. the last byte of "表" in code page 932) is not one.
bool endsWithSeparator(const std::string& path) {
  bool separator = false;
  for (size_t i = 0; i < path.size(); ++i) {
    if (IsDBCSLeadByte(static_cast<BYTE>(path[i])) && i + 1 < path.size()) {
      ++i;
      separator = false;
    } else {
      separator = path[i] == '\\' || path[i] == '/';
    }
  }
  return separator;
}

struct FindCloser {
  void operator()(HANDLE handle) const { FindClose(handle); }
};

}  // namespace

std::string nativePath(const char* path) { return std::string(path ? path : ""); }

std::string displayPath(const std::string& path) {
  std::string out;
  bool afterSeparator = false;
  for (size_t i = 0; i < path.size(); ++i) {
    if (IsDBCSLeadByte(static_cast<BYTE>(path[i])) && i + 1 < path.size()) {
      out += path[i];
      out += path[++i];
      afterSeparator = false;
      continue;
    }
    const bool separator = path[i] == '\\' || path[i] == '/';
    // A share's two leading separators (\\server\folder) both stay.
    if (separator && afterSeparator && out.size() != 1) continue;
    out += separator ? '\\' : path[i];
    afterSeparator = separator;
  }
  return out;
}

int fileOpenRead(const char* path, bool shareWrite) {
  DWORD share = FILE_SHARE_READ | (shareWrite ? FILE_SHARE_WRITE : 0);
  OwnedHandle handle(CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    // A directory is refused by CreateFile with ERROR_ACCESS_DENIED: EACCES, as wanted.
    setErrnoFromLastError();
    handle.release();
    return -1;
  }
  // Devices (CON, NUL, pipes) are not files to read: refused like a directory.
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) {
    handle.reset();
    SetLastError(ERROR_ACCESS_DENIED);
    errno = EACCES;
    return -1;
  }
  return adoptHandle(std::move(handle), _O_RDONLY);
}

int fileOpenWrite(const char* path, bool /*ownerOnly*/) {
  // No security descriptor of its own: a new file takes what its folder passes on, and an
  // existing one keeps its own (CREATE_ALWAYS truncates it). Shared like the C runtime's
  // fopen(path, "wb").
  OwnedHandle handle(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    setErrnoFromLastError();
    handle.release();
    return -1;
  }
  return adoptHandle(std::move(handle), _O_WRONLY);
}

std::string fileFollowLinks(const char* path) { return std::string(path ? path : ""); }

int fileCreateBeside(const char* path, std::string* created) {
  const std::string base = path ? path : "";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = base + "." + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(attempt) + ".part";
    // Shared for reading only, like the output it replaces; CREATE_NEW never reuses a
    // temporary that another run still writes.
    OwnedHandle handle(CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.get() != INVALID_HANDLE_VALUE) {
      int fd = adoptHandle(std::move(handle), _O_WRONLY);
      if (fd >= 0) *created = name;
      return fd;
    }
    handle.release();
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
      setErrnoFromLastError();
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

bool fileSync(int fd) {
  if (FlushFileBuffers(handleOf(fd))) return true;
  setErrnoFromLastError();
  return false;
}

bool fileStartWriteBack(int, int64_t, int64_t, bool) { return true; }

bool fileReplace(const char* from, const char* to) {
  if (GetFileAttributesA(to) == INVALID_FILE_ATTRIBUTES) {
    // Nothing to replace. Write-through: the rename is on the disk when the call returns, as
    // after the flush.
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    setErrnoFromLastError();
    return false;
  }
  // ReplaceFile gives the new content the old file's security descriptor and attributes.
  // Without a backup name some of its failures leave no file at "to"; with one, the old file
  // is either still at "to" or under the backup name, from where it goes back.
  const std::string backup = std::string(from) + ".old";
  if (ReplaceFileA(to, from, backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    DeleteFileA(backup.c_str());
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) MoveFileExA(backup.c_str(), to, 0);
  // The name is this run's own (from is): whatever is left under it once the old file is back
  // in its place is a leftover.
  if (GetFileAttributesA(to) != INVALID_FILE_ATTRIBUTES) DeleteFileA(backup.c_str());
  SetLastError(error);
  setErrnoFromLastError();
  return false;
}

bool fileRemove(const char* path) {
  if (DeleteFileA(path)) return true;
  setErrnoFromLastError();
  return false;
}

bool fileIsSpecial(const char* path) {
  // Devices (NUL, CON, COM1) and pipes open without any access right; only a disk file can
  // be replaced by a renamed temporary.
  OwnedHandle handle(CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    handle.release();
    return false;
  }
  return GetFileType(handle.get()) != FILE_TYPE_DISK;
}

bool fileLockShared(int /*fd*/) { return true; }

int lastSystemError() { return static_cast<int>(GetLastError()); }

bool fileSize(int fd, int64_t* size) {
  LARGE_INTEGER value;
  if (!GetFileSizeEx(handleOf(fd), &value)) {
    setErrnoFromLastError();
    return false;
  }
  *size = static_cast<int64_t>(value.QuadPart);
  return true;
}

ssize_t fileRead(int fd, void* buffer, size_t size) {
  DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(handleOf(fd), buffer, want, &got, nullptr)) {
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
    setErrnoFromLastError();
    return -1;
  }
  return static_cast<ssize_t>(got);
}

ssize_t fileWrite(int fd, const void* data, size_t size) {
  DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  DWORD put = 0;
  if (!WriteFile(handleOf(fd), data, want, &put, nullptr)) {
    setErrnoFromLastError();
    return -1;
  }
  return static_cast<ssize_t>(put);
}

bool fileClose(int fd) {
  if (fd < 0) return true;
  return _close(fd) == 0;
}

bool listDirectory(const char* path, std::vector<DirEntry>* entries) {
  entries->clear();
  std::string pattern = path ? path : "";
  // An empty path names no folder; the bare pattern would list the current one.
  if (pattern.empty()) {
    errno = ENOENT;
    return false;
  }
  if (!endsWithSeparator(pattern)) pattern += '\\';
  pattern += '*';
  // The ANSI functions take at most MAX_PATH characters of the full path: a deeper folder
  // cannot be listed, and must not pass for a missing one (the walk would silently leave it
  // out). GetFullPathNameA with no buffer tells the full length, its NUL included.
  DWORD fullSize = GetFullPathNameA(pattern.c_str(), 0, nullptr, nullptr);
  if (pattern.size() >= MAX_PATH || fullSize == 0 || fullSize > MAX_PATH) {
    errno = ENAMETOOLONG;
    return false;
  }
  WIN32_FIND_DATAA found;
  HANDLE first = FindFirstFileA(pattern.c_str(), &found);
  if (first == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // Only a directory without even "." and ".." (a drive's empty root) gives this one.
    if (error == ERROR_FILE_NOT_FOUND) return true;
    errno = errnoFor(error);
    return false;
  }
  std::unique_ptr<void, FindCloser> search(first);
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    // A junction or link to a directory carries the directory attribute too: followed.
    bool isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entries->push_back({std::move(name), isDirectory});
  } while (FindNextFileA(search.get(), &found));
  DWORD error = GetLastError();
  if (error != ERROR_NO_MORE_FILES) {
    errno = errnoFor(error);
    return false;
  }
  sortDirEntries(entries);
  return true;
}

void sleepMilliseconds(unsigned milliseconds) { Sleep(milliseconds); }

}  // namespace platform
