/*
 * Classifies the last failure and names a folder found at path as kIsFolder unless errno was
 * ENOENT. errno is saved first and restored on both paths, because stat can overwrite it.
 */
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/file.h"
#include "platform/fileproblem.h"

namespace platform {

FileProblem lastFileProblem(const char* path) {
  const int error = errno;
  struct stat st;
  const std::string native = nativePath(path);
  if (path != nullptr && error != ENOENT && stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = error;
    return FileProblem::kIsFolder;
  }
  errno = error;
  return fileProblemOfErrno(error);
}

}  // namespace platform
