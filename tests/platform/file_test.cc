/*
 * Exercises the file layer inside a fresh scratch folder for each test. The first test walks the
 * order the replace needs: create a temporary beside the target, write, close, then put it in the
 * target's place. The second test checks which file a write through a path, followed link by link,
 * would reach.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/host_commands.h"
#include "support/local_system.h"
#include "support/scratch_dir.h"

namespace {

using testpeer::ScratchDir;

namespace fs = std::filesystem;

class FileTest : public testing::Test {
 protected:
  // An empty scratch path would make every later path relative to the current folder, so each test
  // stops first.
  void SetUp() override { ASSERT_FALSE(m_temp.path().empty()); }

  std::string path(const char* name) const { return (fs::path(m_temp.path()) / name).string(); }

  // Binary mode returns the bytes untranslated; a file that cannot be opened reads as "".
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  ScratchDir m_temp;
};

TEST_F(FileTest, ReplacedFileKeepsItsPermissionsAndNothingIsLeftBehind) {
  const std::string target = path("out.csv");
  std::ofstream(target, std::ios::binary) << "old";
  // A distinct POSIX mode, so that the comparisons below show the target's own permissions carried
  // over rather than a default.
  if (!TESK_WINDOWS) fs::permissions(target, fs::perms(0640));
  const std::string before = localsystem::permissionsOf(target);

  std::string temp;
  const int fd = platform::fileCreateBeside(target.c_str(), &temp);
  ASSERT_GE(fd, 0);
  // Before any byte of the download reaches it, the new file is no more open than the old.
  EXPECT_EQ(before, localsystem::permissionsOf(temp));
  ASSERT_EQ(3, platform::fileWrite(fd, "new", 3));
  ASSERT_TRUE(platform::fileClose(fd));
  ASSERT_TRUE(platform::fileReplace(temp.c_str(), target.c_str()));

  EXPECT_EQ("new", contents(target));
  EXPECT_EQ(before, localsystem::permissionsOf(target));
  // Exactly one entry remains, so the temporary was consumed by the replace and nothing else was
  // left in the folder.
  EXPECT_EQ(1, std::distance(fs::directory_iterator(m_temp.path()), fs::directory_iterator()));
}

TEST_F(FileTest, FollowLinksLeadsToTheFileAWriteReaches) {
  TESK_SKIP_ON_WINDOWS("Wine cannot make a symbolic link: its CreateSymbolicLink does nothing");
  fs::create_directory(path("sub"));
  std::ofstream(path("sub/real.csv")) << "x";
  ASSERT_TRUE(localsystem::makeSymlink("real.csv", path("sub/rel.csv")));
  ASSERT_TRUE(localsystem::makeSymlink("sub/rel.csv", path("hop.csv")));
  ASSERT_TRUE(localsystem::makeSymlink(path("sub/new.csv"), path("dangling.csv")));
  ASSERT_TRUE(localsystem::makeSymlink("loop.csv", path("loop.csv")));
  const struct {
    std::string path;
    std::string reaches;
  } cases[] = {
      {path("sub/real.csv"), path("sub/real.csv")},  // no link
      {path("sub/rel.csv"), path("sub/real.csv")},   // relative to the link's own folder
      {path("hop.csv"), path("sub/real.csv")},       // a link to a link
      {path("dangling.csv"), path("sub/new.csv")},   // the file a write would make
      {path("loop.csv"), path("loop.csv")},          // left for the open to refuse
      {path("missing.csv"), path("missing.csv")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A relative target is resolved against the link's own folder, and a chain is followed to its
    // end. A dangling link gives the path it names. A looping link and a plain missing path come
    // back unchanged.
    EXPECT_EQ(c.reaches, platform::fileFollowLinks(c.path.c_str()));
  }
}

}  // namespace
