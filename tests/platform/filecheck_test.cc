#include "platform/filecheck.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A scratch folder holding a file, a folder, a link to the file and a hard link to it, entered
// as the current directory so that relative paths are tried too.
class FileCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tesk-filecheck-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    std::ofstream(m_dir / "data.csv") << "x";
    fs::create_directory(m_dir / "sub");
    fs::create_symlink(m_dir / "data.csv", m_dir / "link.csv");
    fs::create_hard_link(m_dir / "data.csv", m_dir / "hard.csv");
    m_previous = fs::current_path();
    fs::current_path(m_dir);
  }
  void TearDown() override {
    fs::current_path(m_previous);
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }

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
      {"data.csv/new.csv", false, ENOTDIR},
      {"sub", false, EISDIR},
      {"sub/", false, EISDIR},
      {"", false, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    EXPECT_EQ(c.writable, platform::canWriteFileAt(c.path));
    if (!c.writable) {
      EXPECT_EQ(c.error, errno);
    }
  }
  EXPECT_TRUE(platform::canWriteFileAt((m_dir / "sub" / "new.csv").c_str()));
  EXPECT_TRUE(platform::canWriteFileAt("/dev/null"));
}

TEST_F(FileCheckTest, ReadOnlyFolderIsRefusedUnlessPrivileged) {
  // Root may write anywhere, so the refusal can only be seen by an ordinary user.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  ASSERT_EQ(0, chmod((m_dir / "sub").c_str(), 0555));
  errno = 0;
  EXPECT_FALSE(platform::canWriteFileAt("sub/new.csv"));
  EXPECT_EQ(EACCES, errno);
  chmod((m_dir / "sub").c_str(), 0755);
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
      {"data.csv", "link.csv", true},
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
    EXPECT_EQ(c.same, platform::samePlace(c.first, c.second));
    EXPECT_EQ(c.same, platform::samePlace(c.second, c.first));
  }
}

}  // namespace
