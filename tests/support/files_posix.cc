/*
 * replaceFile is a plain rename here, since POSIX rename replaces an existing target in one step.
 */
#include <cstdio>

#include "support/files.h"

namespace testpeer {

bool replaceFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace testpeer
