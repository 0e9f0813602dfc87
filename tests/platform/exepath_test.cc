#include "platform/exepath.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(ExePathTest, NamesTheRunningBinaryInTheBuildsBinFolder) {
  std::filesystem::path path = platform::executablePath();
  EXPECT_TRUE(path.is_absolute()) << path;
  // The stem: Windows names it "platform_test.exe".
  EXPECT_EQ(path.stem(), "platform_test");
  EXPECT_TRUE(std::filesystem::equivalent(path.parent_path(),
                                          std::filesystem::path(TESK_BINARY_DIR) / "bin"))
      << path;
}

}  // namespace
