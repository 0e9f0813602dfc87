// Questions asked about output paths before a run sends anything: a run that could not
// keep its result, or would write its log over its data, is refused before the login.
#pragma once

namespace platform {

// Whether a file can be created or replaced at path: it is not a folder, and either it
// exists and may be written, or the folder it would lie in exists and may be written.
// errno tells why not (ENOENT, ENOTDIR, EISDIR, EACCES, EROFS...).
bool canWriteFileAt(const char* path);

// Whether two paths lead to the same file: the same file of the same device when both
// exist (whatever links or spellings lead there), the same name in the same folder when
// neither does yet.
bool samePlace(const char* first, const char* second);

}  // namespace platform
