// Questions asked about output paths before a run sends anything: a run that could not
// keep its result, or would write its log over its data, is refused before the login.
#pragma once

#include <cstdint>

namespace platform {

// Which file or folder a path leads to, whatever links or spellings lead there: the device
// (volume) and the file's number on it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && node == other.node;
  }
};

// False when the path (Windows-style separators allowed) cannot be examined.
bool fileIdentity(const char* path, FileIdentity* identity);

// Whether a file can be created or replaced at path (links followed to the file they lead
// to): it is not a folder, and either it exists and may be written (in place, should its
// folder refuse a new file beside it), or the folder it would lie in exists and may be
// written.
// errno tells why not (ENOENT, ENOTDIR, EISDIR, EACCES, EROFS...).
bool canWriteFileAt(const char* path);

// Whether two paths lead to the same file: the same file of the same device when both
// exist (whatever links or spellings lead there), the same name in the same folder when
// neither does yet.
bool samePlace(const char* first, const char* second);

}  // namespace platform
