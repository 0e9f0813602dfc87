#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file.h"
#include "platform/filecheck.h"

namespace platform {

namespace {

// The folder part of a native path and the name after it; "x" lies in ".", "/x" in "/".
void splitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    *folder = ".";
    *name = path;
  } else {
    *folder = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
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
  std::string folder, name;
  splitPath(native, &folder, &name);
  if (name.empty()) {
    errno = EISDIR;
    return false;
  }
  if (stat(folder.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return access(folder.c_str(), W_OK | X_OK) == 0;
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
  std::string folderA, nameA, folderB, nameB;
  splitPath(a, &folderA, &nameA);
  splitPath(b, &folderB, &nameB);
  if (nameA != nameB || stat(folderA.c_str(), &sa) != 0 || stat(folderB.c_str(), &sb) != 0) {
    return false;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace platform
