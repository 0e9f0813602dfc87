/*
 * Puts scratch directories under test-scratch in the build tree.
 */
#include "support/scratch_dir.h"

namespace testpeer {

std::string scratchBase() { return std::string(TESK_BINARY_DIR) + "/test-scratch"; }

}  // namespace testpeer
