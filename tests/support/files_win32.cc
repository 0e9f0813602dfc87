#include <windows.h>

#include "support/files.h"

namespace testpeer {

// The C runtime's rename keeps an existing file; the names are in the ANSI code page.
bool replaceFile(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace testpeer
