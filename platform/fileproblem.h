// Why a file could not be opened, read or written, in the few kinds a user can act on.
#pragma once

namespace platform {

enum class FileProblem {
  kOther,     // none of the kinds below (the debug line keeps the number)
  kNotFound,  // the file or a folder on its way is missing
  kDenied,    // no permission
  kDiskFull,  // no space left on the disk (or the quota is used up)
  kReadOnly,  // the file system is mounted (or the disk is protected) read-only
  kIsFolder,  // a folder where a file was expected
  kInUse,     // another program holds the file (Windows sharing or lock violation)
};

// Why the last call of the file layer failed, read straight after the failure: errno, and
// on Windows the last-error value, which alone tells a sharing violation from a denied
// access. path is the file the call was about: a folder found there is named as such,
// whatever error the system gave for it.
FileProblem lastFileProblem(const char* path);

// The kind an errno value stands for (shared by both systems' lastFileProblem).
FileProblem fileProblemOfErrno(int error);

}  // namespace platform
