/*
 * Checks three path helpers against the build tree and the host system: where the running test
 * binary lies, how the manual for a tool is referenced, and how a path is rewritten for display.
 * Expected values switch on TESK_WINDOWS, so the same cases cover both builds.
 */
#include "platform/exepath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file.h"

namespace {

TEST(ExePathTest, NamesTheRunningBinaryInTheBuildsBinFolder) {
  std::filesystem::path path = platform::executablePath();
  EXPECT_TRUE(path.is_absolute()) << path;
  // The stem: Windows names it "platform_test.exe".
  EXPECT_EQ(path.stem(), "platform_test");
  // equivalent compares the folders on disk, so a different spelling of the build's bin folder
  // still matches.
  EXPECT_TRUE(std::filesystem::equivalent(path.parent_path(),
                                          std::filesystem::path(TESK_BINARY_DIR) / "bin"))
      << path;
}

TEST(ExePathTest, ManualIsManOnPosixAndTheTextFileBesideBinOnWindows) {
  const std::string manual = platform::manualReference("teskimport");
  if (!TESK_WINDOWS) {
    EXPECT_EQ(manual, "man teskimport");
    return;
  }
  // The build tree has the installation's layout: bin\ above, doc\ beside it.
  const std::string root =
      std::filesystem::path(platform::executablePath()).parent_path().parent_path().string();
  // With the binary at root\bin\platform_test.exe, the manual is expected at
  // root\doc\teskimport.txt.
  EXPECT_EQ(manual, root + "\\doc\\teskimport.txt");
}

TEST(DisplayPathTest, SystemsSeparatorsAndNoRunOfThem) {
  struct Case {
    const char* path;
    const char* posix;
    const char* windows;
  };
  const Case cases[] = {
      {"/usr/lib/tesk/local//ja_JP/cdb", "/usr/lib/tesk/local/ja_JP/cdb",
       "\\usr\\lib\\tesk\\local\\ja_JP\\cdb"},
      {"C:\\tesk/local//ja_JP/cdb", "C:/tesk/local/ja_JP/cdb", "C:\\tesk\\local\\ja_JP\\cdb"},
      {"\\\\server\\share//local", "/server/share/local", "\\\\server\\share\\local"},
      // "表" is 0x95 0x5C in code page 932: its trail byte is no separator.
      {"C:\\\x95\\\\local//cdb", "C:/\x95\\/local/cdb", "C:\\\x95\\\\local\\cdb"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // On POSIX every backslash and every run of separators folds to one slash, even a leading
    // pair. On Windows slashes become backslashes, runs fold, and the leading pair of a share name
    // stays. Empty stays empty.
    EXPECT_EQ(platform::displayPath(c.path), TESK_WINDOWS ? c.windows : c.posix) << c.path;
  }
}

}  // namespace
