#include "platform/exepath.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(ExePathTest, NamesTheRunningBinaryInTheBuildsBinFolder) {
  std::filesystem::path path = platform::executablePath();
  EXPECT_TRUE(path.is_absolute()) << path;
  EXPECT_EQ(path.filename(), "platform_test");
  EXPECT_EQ(path.parent_path(), std::filesystem::canonical(TESK_BINARY_DIR) / "bin");
}

}  // namespace
