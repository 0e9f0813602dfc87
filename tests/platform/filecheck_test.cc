/*
 * Tests the checks made before an output file is written. canWriteFileAt answers whether a file
 * could be made or overwritten at a path, leaving errno to say why not. samePlace compares two
 * paths by the file they reach. Every case runs in the fixture's scratch folder as the current
 * directory. The read-only tests give full access back at their end.
 */
#include "platform/filecheck.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/host_commands.h"
#include "support/local_system.h"
#include "support/scratch_dir.h"

namespace {

using testpeer::ScratchDir;

namespace fs = std::filesystem;

// A scratch folder holding a file, a folder and a hard link to the file, entered as the current
// directory so that relative paths are tried too.
class FileCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_temp.path().empty());
    m_dir = m_temp.path();
    std::ofstream(m_dir / "data.csv") << "x";
    fs::create_directory(m_dir / "sub");
    // A second name for data.csv's own file, which samePlace must treat as the same place.
    fs::create_hard_link(m_dir / "data.csv", m_dir / "hard.csv");
    m_previous = fs::current_path();
    // The current folder is process-wide, so TearDown must put the previous one back or later
    // tests would resolve relative paths here.
    fs::current_path(m_dir);
  }
  void TearDown() override { fs::current_path(m_previous); }

  std::string path(const char* name) const { return (m_dir / name).string(); }

  ScratchDir m_temp;
  fs::path m_dir;
  fs::path m_previous;
};

TEST_F(FileCheckTest, CanWriteFileAt) {
  const struct {
    const char* path;
    bool writable;
    int error;  // errno when not writable
  } cases[] = {
      {"data.csv", true, 0},
      {"new.csv", true, 0},
      {"sub/new.csv", true, 0},
      {"sub\\new.csv", true, 0},  // Windows-style separators are taken too
      {"./new.csv", true, 0},
      {"missing/new.csv", false, ENOENT},
      // Windows reports a path through a file as a missing path.
      {"data.csv/new.csv", false, TESK_WINDOWS ? ENOENT : ENOTDIR},
      {"sub", false, EISDIR},
      {"sub/", false, EISDIR},
      {"", false, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Cleared first, so a value left by an earlier call cannot pass for one this call set.
    errno = 0;
    EXPECT_EQ(c.writable, platform::canWriteFileAt(c.path));
    if (!c.writable) {
      // Per the cases, a missing parent gives ENOENT and a file used as a folder gives ENOTDIR
      // (ENOENT on Windows). A folder, with or without a trailing separator, gives EISDIR, and the
      // empty path gives ENOENT.
      EXPECT_EQ(c.error, errno);
    }
  }
  // An absolute path to a file not yet made, under an existing folder.
  EXPECT_TRUE(platform::canWriteFileAt((m_dir / "sub" / "new.csv").string().c_str()));
  // The null device counts as writable though it is no regular file.
  EXPECT_TRUE(platform::canWriteFileAt(localsystem::nullDevice().c_str()));
}

// Root may write anywhere, so a refusal can only be seen by an ordinary user.
TEST_F(FileCheckTest, ReadOnlyFileIsRefusedUnlessPrivileged) {
  // The skip comes before any change, so a root run leaves data.csv untouched.
  if (localsystem::privileged()) GTEST_SKIP() << "permissions do not bind root";
  ASSERT_TRUE(localsystem::setAccess(path("data.csv"), localsystem::Access::kReadOnly));
  errno = 0;
  EXPECT_FALSE(platform::canWriteFileAt("data.csv"));
  EXPECT_EQ(EACCES, errno);
  // Owner read and write again (0600 on POSIX); its result is not checked.
  localsystem::setAccess(path("data.csv"), localsystem::Access::kFull);
}

TEST_F(FileCheckTest, ReadOnlyFolderIsRefusedUnlessPrivileged) {
  TESK_SKIP_ON_WINDOWS("a folder's read-only attribute does not keep new files out on Windows");
  if (localsystem::privileged()) GTEST_SKIP() << "permissions do not bind root";
  ASSERT_TRUE(localsystem::setAccess(path("sub"), localsystem::Access::kReadOnly));
  errno = 0;
  // sub is now 0500 on POSIX: it can still be entered but takes no new file, so the answer is
  // EACCES rather than ENOENT.
  EXPECT_FALSE(platform::canWriteFileAt("sub/new.csv"));
  EXPECT_EQ(EACCES, errno);
  localsystem::setAccess(path("sub"), localsystem::Access::kFull);
}

TEST_F(FileCheckTest, SamePlace) {
  const std::string absolute = (m_dir / "data.csv").string();
  const struct {
    const char* first;
    const char* second;
    bool same;
  } cases[] = {
      {"data.csv", "data.csv", true},
      {"data.csv", "./data.csv", true},
      {"data.csv", "sub/../data.csv", true},
      {"data.csv", absolute.c_str(), true},
      {"data.csv", "hard.csv", true},
      {"data.csv", "sub\\..\\data.csv", true},
      {"new.csv", "./new.csv", true},  // neither exists yet
      {"sub/new.csv", "sub//new.csv", true},
      {"data.csv", "other.csv", false},
      {"data.csv", "sub/data.csv", false},
      {"new.csv", "sub/new.csv", false},
      {"new.csv", "new.log", false},
      {"missing/a", "missing/a", false},  // cannot be written anyway
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " | " + c.second);
    // Each pair is tried both ways round, so samePlace must be symmetric. Paths match through ".",
    // "..", doubled or backslash separators, an absolute spelling, or a hard link. A missing file
    // matches a spelling of itself, but a path under a missing folder matches nothing, not even
    // itself.
    EXPECT_EQ(c.same, platform::samePlace(c.first, c.second));
    EXPECT_EQ(c.same, platform::samePlace(c.second, c.first));
  }
}

TEST_F(FileCheckTest, SamePlaceSeesThroughSymbolicLinks) {
  TESK_SKIP_ON_WINDOWS("Wine cannot make a symbolic link: its CreateSymbolicLink does nothing");
  ASSERT_TRUE(localsystem::makeSymlink(path("data.csv"), path("link.csv")));
  // link.csv holds an absolute target; both orders must compare the link's destination with the
  // file.
  EXPECT_TRUE(platform::samePlace("data.csv", "link.csv"));
  EXPECT_TRUE(platform::samePlace("link.csv", "data.csv"));
}

}  // namespace
