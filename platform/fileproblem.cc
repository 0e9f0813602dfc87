/*
 * Maps an errno value to one of the FileProblem kinds. EDQUOT is compiled in only where the system
 * defines it, and any value not listed becomes kOther.
 */
#include "platform/fileproblem.h"

#include <cerrno>

namespace platform {

FileProblem fileProblemOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return FileProblem::kNotFound;
    case EACCES:
    case EPERM:
      return FileProblem::kDenied;
    case ENOSPC:
// Quotas exist on POSIX systems only.
#ifdef EDQUOT
    case EDQUOT:
#endif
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
