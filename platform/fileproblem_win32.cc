#include <windows.h>

#include <cerrno>

#include "platform/fileproblem.h"

namespace platform {

FileProblem lastFileProblem(const char* path) {
  const DWORD system = GetLastError();
  const int error = errno;
  if (path != nullptr && error != ENOENT) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      SetLastError(system);
      return FileProblem::kIsFolder;
    }
  }
  SetLastError(system);
  // errno comes from the file layer's own mapping, which folds a sharing violation into
  // EACCES: the last-error value tells them apart while it still belongs to that failure.
  if (error == EACCES && (system == ERROR_SHARING_VIOLATION || system == ERROR_LOCK_VIOLATION)) {
    return FileProblem::kInUse;
  }
  if (system == ERROR_WRITE_PROTECT) return FileProblem::kReadOnly;
  return fileProblemOfErrno(error);
}

}  // namespace platform
