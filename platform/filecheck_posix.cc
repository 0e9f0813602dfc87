#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file.h"
#include "platform/filecheck.h"

namespace platform {

namespace {

// The folder part of a native path and the name after it; "x" lies in ".", "/x" in "/".
struct PathParts {
  std::string folder;
  std::string name;
};

PathParts splitPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {std::string("."), path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

bool canWriteFileAt(const char* path) {
  const std::string native = nativePath(path);
  if (native.empty()) {
    errno = ENOENT;
    return false;
  }
  struct stat st;
  if (stat(native.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return false;
    }
    return access(native.c_str(), W_OK) == 0;
  }
  if (errno != ENOENT) return false;
  const PathParts parts = splitPath(native);
  if (parts.name.empty()) {
    errno = EISDIR;
    return false;
  }
  if (stat(parts.folder.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return access(parts.folder.c_str(), W_OK | X_OK) == 0;
}

bool samePlace(const char* first, const char* second) {
  const std::string a = nativePath(first);
  const std::string b = nativePath(second);
  struct stat sa, sb;
  const bool aExists = stat(a.c_str(), &sa) == 0;
  const bool bExists = stat(b.c_str(), &sb) == 0;
  if (aExists || bExists) {
    return aExists && bExists && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  const PathParts pa = splitPath(a);
  const PathParts pb = splitPath(b);
  if (pa.name != pb.name || stat(pa.folder.c_str(), &sa) != 0 ||
      stat(pb.folder.c_str(), &sb) != 0) {
    return false;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace platform
