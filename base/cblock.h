// Ownership of blocks from the C allocator.
#pragma once

#include <cstdlib>
#include <memory>

// Blocks from the C allocator (converted texts, file contents, reply bodies) are handed to
// the caller, who frees them with free(); holding them in a CText frees them on every path.
struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};
using CText = std::unique_ptr<char, FreeDeleter>;
