/*
 * Answers the output-path questions with stat and access. canWriteFileAt checks write permission
 * on an existing file; when nothing exists there, it checks write and search permission on the
 * folder the file would lie in. samePlace compares device and inode numbers, and when neither path
 * exists it compares the name and the folder's identity. splitPath supplies the folder for both
 * fallbacks.
 */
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

// For example, "a/b/c" splits into "a/b" and "c", and "out/" gives an empty name.
PathParts splitPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {std::string("."), path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

bool canWriteFileAt(const char* path) {
  // A link is written through: what counts is the file it leads to and that file's folder.
  const std::string native = fileFollowLinks(path);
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
  // Any other stat failure, such as EACCES or ENOTDIR on a folder along the way, keeps stat's
  // errno.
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
  // Adding an entry to a folder needs search (X_OK) permission as well as write permission.
  return access(parts.folder.c_str(), W_OK | X_OK) == 0;
}

bool fileIdentity(const char* path, FileIdentity* identity) {
  struct stat st;
  if (stat(nativePath(path).c_str(), &st) != 0) return false;
  identity->device = static_cast<std::uint64_t>(st.st_dev);
  identity->node = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

bool samePlace(const char* first, const char* second) {
  FileIdentity a, b;
  const bool aExists = fileIdentity(first, &a);
  const bool bExists = fileIdentity(second, &b);
  // When only one of the two exists, they cannot be the same place.
  if (aExists || bExists) return aExists && bExists && a == b;
  const PathParts pa = splitPath(nativePath(first));
  const PathParts pb = splitPath(nativePath(second));
  return pa.name == pb.name && fileIdentity(pa.folder.c_str(), &a) &&
         fileIdentity(pb.folder.c_str(), &b) && a == b;
}

}  // namespace platform
