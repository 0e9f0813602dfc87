/*
 * Creates a uniquely named directory under scratchBase() by retrying random names, writes binary
 * files into it, and removes the whole tree on destruction. Failures are reported as gtest
 * expectations, not exceptions.
 */
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>

namespace testpeer {

ScratchDir::ScratchDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
    std::error_code ec;
    std::string candidate = scratchBase() + "/tesk-test-" + std::to_string(random());
    // create_directories returns false when the name already exists, so a collision just tries
    // another number. After 100 misses m_path stays empty.
    if (std::filesystem::create_directories(candidate, ec)) m_path = candidate;
  }
  EXPECT_FALSE(m_path.empty()) << "no scratch directory under " << scratchBase();
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // An empty path means nothing was made, so nothing is removed; removal errors are ignored.
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

std::string ScratchDir::write(const std::string& name, const std::string& bytes) const {
  std::string full = file(name);
  FILE* f = std::fopen(full.c_str(), "wb");
  EXPECT_NE(f, nullptr) << full;
  if (f) {
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
  return full;
}

}  // namespace testpeer
