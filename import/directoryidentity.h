// Which directory a path leads to, whatever links it goes through: the attachment listing uses
// it to avoid listing a directory inside itself.
#pragma once

#include <cstdint>

struct DirectoryIdentity {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  bool operator==(const DirectoryIdentity& other) const {
    return device == other.device && node == other.node;
  }
};

// False when the path (Windows-style separators allowed) cannot be examined.
bool directoryIdentity(const char* path, DirectoryIdentity* identity);
