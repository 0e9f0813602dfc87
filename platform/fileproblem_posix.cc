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
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return FileProblem::kNotFound;
    case EACCES:
    case EPERM:
      return FileProblem::kDenied;
    case ENOSPC:
    case EDQUOT:
      return FileProblem::kDiskFull;
    case EROFS:
      return FileProblem::kReadOnly;
    case EISDIR:
      return FileProblem::kIsFolder;
    case ETXTBSY:
      return FileProblem::kInUse;
    default:
      return FileProblem::kOther;
  }
}

}  // namespace platform
