/*
 * Checks how CMSioObj joins its directory and file name into a path, and how CMSioObjMsg registers
 * catalogue names. DirectoryStore only fills the inherited m_directory. The tests then call
 * setFileName before getName or getFileName.
 */
#include "cmsbase/cmsioobj.h"

#include <gtest/gtest.h>

#include <string>

#include "cmsbase/cmsioobjmsg.h"

namespace {

class DirectoryStore : public CMSioObj {
 public:
  explicit DirectoryStore(const char* directory) { m_directory.assign(directory); }
};

struct PathCase {
  const char* directory;
  const char* fileName;
  int result;
  const char* path;
};

TEST(CmsIoObjTest, PathNameJoinsDirectoryAndFileName) {
  static const std::string longDirectory(1020, 'd');
  static const std::string longFileName(1030, 'f');
  // The directory is used as given, with doubled slashes and backslashes kept. A slash is added
  // only when the directory does not already end in one, and an empty directory gives the bare
  // name. A missing or empty name yields -99. A path that would not fit gives -1 and leaves the
  // buffer empty: 1020 + 1 + 3 = 1024 characters leaves no room for the terminator.
  const PathCase cases[] = {
      {"/opt/tesk/local//ja_JP", "cdb", 0, "/opt/tesk/local//ja_JP/cdb"},
      {"/opt/tesk/local/", "cdb", 0, "/opt/tesk/local/cdb"},
      {"C:\\tesk\\local", "cdb", 0, "C:\\tesk\\local/cdb"},
      {"", "cdb", 0, "cdb"},
      {"/opt", nullptr, -99, ""},
      {"/opt", "", -99, ""},
      {longDirectory.c_str(), "cdb", -1, ""},  // does not fit 1024 bytes
      {"", longFileName.c_str(), -1, ""},      // refused, not cut to another file's name
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(std::string(c.directory).substr(0, 40));
    DirectoryStore store(c.directory);
    if (c.fileName != nullptr) store.setFileName(c.fileName);
    char buffer[1024] = "";
    EXPECT_EQ(store.getName(buffer, sizeof buffer), c.result);
    EXPECT_STREQ(buffer, c.path);
  }
}

TEST(CmsIoObjTest, FileNameIsCutToTheBuffer) {
  DirectoryStore store("/d");
  char buffer[4] = "";
  // -99 before any name is set. Afterwards a four-byte buffer takes three characters and the
  // terminator, and the call still returns 0.
  EXPECT_EQ(store.getFileName(buffer, sizeof buffer), -99);
  store.setFileName("catalogue");
  EXPECT_EQ(store.getFileName(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "cat");
  EXPECT_STREQ(store.getDirectory(), "/d");
}

TEST(CmsIoObjMsgTest, AddCatalogueRegistersEachNameOnce) {
  CMSioObjMsg catalogue;
  char name[64] = "";
  // -99 for null, 1 for a new name, which also becomes the file name, and 0 for a name seen
  // before.
  EXPECT_EQ(catalogue.addCatalogue(nullptr), -99);
  EXPECT_EQ(catalogue.addCatalogue("cdb"), 1);
  ASSERT_EQ(catalogue.getFileName(name, sizeof name), 0);
  EXPECT_STREQ(name, "cdb");

  // A name registered before changes nothing, not even a file name set since.
  catalogue.setFileName("other");
  EXPECT_EQ(catalogue.addCatalogue("cdb"), 0);
  ASSERT_EQ(catalogue.getFileName(name, sizeof name), 0);
  EXPECT_STREQ(name, "other");

  EXPECT_EQ(catalogue.addCatalogue("second"), 1);
  ASSERT_EQ(catalogue.getFileName(name, sizeof name), 0);
  EXPECT_STREQ(name, "second");
}

}  // namespace
