/*
 * Uses TMPDIR when it is set and not empty, otherwise /tmp.
 */
#include <cstdlib>

#include "support/scratch_dir.h"

namespace testpeer {

std::string scratchBase() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

}  // namespace testpeer
