/*
 * Checks TeskLocalize, which places a catalogue file under local//<language> beside the folder
 * holding an executable, loads its name=value lines and answers lookup and getAt. Each test calls
 * setLanguageFor or setLanguage, then addCatalogue, then load, before reading entries. The last
 * test compares the shipped catalogue with tests/cmsbase/catalogue_keys.txt. It uses helpers that
 * parse that list and pull $name$ placeholders out of each text.
 */
#include "cmsbase/tesklocalize.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

using testpeer::ScratchDir;

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Any nonzero result gives (none), so a failed placement and a path too long for the buffer read
// the same.
std::string pathName(TeskLocalize& catalogue) {
  char buffer[1024] = "";
  return catalogue.getName(buffer, sizeof buffer) == 0 ? buffer : "(none)";
}

// The catalogue as the tools set it up, for an executable at the given path.
void setUp(TeskLocalize& catalogue, const std::string& executable) {
  ASSERT_EQ(catalogue.setLanguageFor(executable.c_str(), "ja_JP"), 0);
  ASSERT_EQ(catalogue.addCatalogue("cdb"), 1);
}

TEST(TeskLocalizeTest, DirectoryIsBesideTheExecutablesFolder) {
  static const std::string longPath = "/a/b/" + std::string(1024, 'x');
  const struct {
    const char* executable;
    int result;
    const char* path;
  } cases[] = {
      {"/opt/tesk/bin/teskimport", 0, "/opt/tesk/local//ja_JP/cdb"},
      {"C:\\Program Files\\tesk\\bin\\teskimport.exe", 0,
       "C:\\Program Files\\tesk/local//ja_JP/cdb"},
      {"/opt/x\\bin/teskexport", 0, "/opt/x/local//ja_JP/cdb"},
      {"/bin/teskimport", 0, "/local//ja_JP/cdb"},
      {"bin/teskimport", -1, "(none)"},
      {"teskimport", -1, "(none)"},
      {"", -1, "(none)"},
      {longPath.c_str(), -1, "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.executable).substr(0, 50));
    TeskLocalize catalogue;
    EXPECT_EQ(catalogue.setLanguageFor(c.executable, "ja_JP"), c.result);
    catalogue.addCatalogue("cdb");
    EXPECT_EQ(pathName(catalogue), c.path);
  }
}

TEST(TeskLocalizeTest, ConstructedWithRelativeDefaults) {
  TeskLocalize catalogue;
  EXPECT_EQ(pathName(catalogue), "local/ja_JP/message");
}

TEST(TeskLocalizeTest, BuiltCatalogueIsFoundFromTheRunningExecutable) {
  // Test binaries lie in <build>/bin, like the tools, so the build's copy of the catalogue
  // is the one the running executable finds.
  TeskLocalize catalogue;
  ASSERT_EQ(catalogue.setLanguage("ja_JP"), 0);
  ASSERT_EQ(catalogue.addCatalogue("cdb"), 1);
  // The expected prefix is the canonical build directory, so the path found from the running
  // executable must match it exactly.
  std::string expected = fs::canonical(TESK_BINARY_DIR).string() + "/local//ja_JP/cdb";
  EXPECT_EQ(pathName(catalogue), expected);
  EXPECT_EQ(catalogue.load(), 0);
  ASSERT_NE(catalogue.lookup("message_other"), nullptr);
  EXPECT_NE(std::string(catalogue.lookup("message_other")).find("$code$"), std::string::npos);
}

TEST(TeskLocalizeTest, CatalogueOfATreeIsRead) {
  ScratchDir dir;
  writeFile(fs::path(dir.path()) / "local" / "ja_JP" / "cdb",
            "message-1=一\nmessage_other=E$code$\n");
  TeskLocalize catalogue;
  // Only the catalogue file is written. The executable path need not exist, because the directory
  // is taken from the string alone.
  setUp(catalogue, dir.path() + "/bin/teskimport");
  EXPECT_EQ(catalogue.load(), 0);
  ASSERT_NE(catalogue.lookup("message-1"), nullptr);
  EXPECT_STREQ(catalogue.lookup("message-1"), "一");
  EXPECT_STREQ(catalogue.lookup("message_other"), "E$code$");
  EXPECT_EQ(catalogue.lookup("message-2"), nullptr);
}

TEST(TeskLocalizeTest, MissingCatalogueLeavesItEmpty) {
  ScratchDir dir;
  TeskLocalize catalogue;
  setUp(catalogue, dir.path() + "/bin/teskimport");
  // A missing file makes load return -16 and leaves no entries, so getAt fails even at index 0.
  EXPECT_EQ(catalogue.load(), -16);
  EXPECT_EQ(catalogue.lookup("message_other"), nullptr);
  const char* name = nullptr;
  const char* value = nullptr;
  EXPECT_NE(catalogue.getAt(0, &name, &value), 0);
}

TEST(TeskLocalizeTest, UnplacedCatalogueIsNotRead) {
  ScratchDir dir;
  writeFile(fs::path(dir.path()) / "cdb", "message_other=here\n");
  // Only EXPECT checks run while the working directory is changed, so the test always restores it
  // before leaving.
  fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  TeskLocalize catalogue;
  EXPECT_EQ(catalogue.setLanguageFor("teskimport", "ja_JP"), -1);
  catalogue.addCatalogue("cdb");
  EXPECT_NE(catalogue.load(), 0);
  fs::current_path(previous);
  EXPECT_EQ(catalogue.lookup("message_other"), nullptr);
}

TEST(TeskLocalizeTest, CatalogueLinesFollowTheStoreRules) {
  ScratchDir dir;
  writeFile(fs::path(dir.path()) / "local" / "ja_JP" / "cdb",
            "# message_head=a comment line, though it holds \"=\"\n"
            "tabbed=word\t# note\n"
            "spaced=word # note\n"
            " #indented=comment after a blank\n"
            "a#b=name with a hash\n"
            "dup=first\n"
            "dup=second\n"
            "multi=line one\n"
            "\tline two\n"
            "\t\n"
            "crlf=value\r\n"
            "  lead =  value kept  \n"
            "no separator here\n"
            "last=end\n");
  TeskLocalize catalogue;
  setUp(catalogue, dir.path() + "/bin/teskimport");
  ASSERT_EQ(catalogue.load(), 0);

  // A line starting with #, or with a blank and then #, is a comment. A tab ends the value but a
  // space does not. The first of duplicate names wins, and tab-started lines extend the previous
  // value with newlines. A trailing CR is dropped. Spaces before = are trimmed from the name,
  // though its leading ones stay; the value keeps its leading spaces but not its trailing ones. A
  // line without = gives no entry.
  const std::map<std::string, const char*> expected = {
      {"# message_head", nullptr},
      {"tabbed", "word"},
      {"spaced", "word # note"},
      {" #indented", nullptr},
      {"a#b", "name with a hash"},
      {"dup", "first"},
      {"multi", "line one\nline two\n"},
      {"crlf", "value"},
      {"  lead", "  value kept"},
      {"no separator here", nullptr},
      {"last", "end"},
  };
  for (const auto& [key, text] : expected) {
    SCOPED_TRACE(key);
    const char* found = catalogue.lookup(key.c_str());
    if (text == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_STREQ(found, text);
    }
  }
}

// The keys file lists every key the tools look up with the placeholders its text holds.
std::map<std::string, std::set<std::string>> listedKeys() {
  std::map<std::string, std::set<std::string>> keys;
  std::ifstream in(std::string(TESK_SOURCE_DIR) + "/tests/cmsbase/catalogue_keys.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string key, placeholder;
    words >> key;
    while (words >> placeholder) keys[key].insert(placeholder);
    // emplace adds a key that has no placeholders but never replaces a set filled above, and
    // repeated lines for one key merge their placeholders.
    keys.emplace(key, std::set<std::string>());
  }
  return keys;
}

bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Names between two "$" signs, scanned left to right as the tools replace them.
std::set<std::string> placeholders(const std::string& text) {
  std::set<std::string> found;
  size_t start = text.find('$');
  while (start != std::string::npos) {
    size_t end = text.find('$', start + 1);
    if (end == std::string::npos) break;
    std::string name = text.substr(start + 1, end - start - 1);
    if (!name.empty() && std::all_of(name.begin(), name.end(), isWordCharacter)) {
      found.insert(name);
      start = text.find('$', end + 1);
    } else {
      // A non-word span is skipped by treating its closing $ as the next opening one. In "$5
      // $code$" the pair at 0 and 3 fails, then 3 and 8 give code.
      start = end;
    }
  }
  return found;
}

// "message" followed by a result code in signed decimal, or "message_other".
bool isMessageKey(const std::string& key) {
  if (key == "message_other") return true;
  // This is only called for names starting with message, so the substring is in range. message-16
  // and message7 pass; message05, message- and message do not.
  std::string code = key.substr(std::string("message").size());
  if (!code.empty() && code[0] == '-') code.erase(0, 1);
  return !code.empty() && code[0] != '0' &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

TEST(TeskLocalizeTest, ShippedCatalogueHoldsExactlyTheListedKeys) {
  auto keys = listedKeys();
  ASSERT_GT(keys.size(), 30u);

  TeskLocalize catalogue;
  ASSERT_EQ(catalogue.setLanguage("ja_JP"), 0);
  ASSERT_EQ(catalogue.addCatalogue("cdb"), 1);
  ASSERT_EQ(catalogue.load(), 0);

  for (const auto& [key, expected] : keys) {
    SCOPED_TRACE(key);
    const char* text = catalogue.lookup(key.c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_NE(text[0], '\0');
    EXPECT_EQ(placeholders(text), expected) << text;
  }

  std::set<std::string> seen;
  const char* name = nullptr;
  const char* value = nullptr;
  // Walks entries from index 0 until getAt returns nonzero. Each name must be new to the loop and
  // appear in the keys file.
  for (int i = 0; catalogue.getAt(i, &name, &value) == 0; ++i) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(seen.insert(name).second) << "entry given twice";
    EXPECT_EQ(keys.count(name), 1u) << "entry no tool looks up";
    if (std::string(name).rfind("message", 0) == 0) {
      EXPECT_TRUE(isMessageKey(name));
    }
  }

  // Frames are separated by single spaces: none of them may be empty.
  std::string throbber = catalogue.lookup("export_throbber");
  // Together these checks require at least two non-empty frames: no doubled space, no leading
  // space, and at least one space.
  EXPECT_EQ(throbber.find("  "), std::string::npos);
  EXPECT_NE(throbber.front(), ' ');
  EXPECT_GE(std::count(throbber.begin(), throbber.end(), ' '), 1);
}

}  // namespace
