/*
 * Identifies a path's directory by the device and inode that stat reports after following links;
 * if stat fails it returns false and leaves the identity untouched.
 */
#include <sys/stat.h>

#include <string>

#include "import/directoryidentity.h"
#include "platform/file.h"

bool directoryIdentity(const char* path, DirectoryIdentity* identity) {
  std::string native = platform::nativePath(path);
  struct stat st;
  if (stat(native.c_str(), &st) != 0) return false;
  identity->device = static_cast<std::uint64_t>(st.st_dev);
  identity->node = static_cast<std::uint64_t>(st.st_ino);
  return true;
}
