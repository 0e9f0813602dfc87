/*
 * Tests NUioObjList's name and entry handling. setName joins a directory and a name into one path
 * that getName copies out, add appends name/value pairs that getAt walks by index, and
 * appendToLast or appendAt extend a value in place. Failures come back as negative codes, and a
 * refused name leaves the earlier one in place.
 */
#include "base/nuioobj.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Returns the stored path, or "rc=" plus getName's code on failure, so one comparison covers both
// outcomes.
std::string nameOf(NUioObjList& store) {
  char buffer[1024];
  int r = store.getName(buffer, sizeof buffer);
  return r == 0 ? std::string(buffer) : "rc=" + std::to_string(r);
}

TEST(NuIoObjListTest, SetNameJoinsDirectoryAndName) {
  struct Case {
    const char* name;
    const char* directory;
    int result;
    const char* expected;
  };
  // A '/' is added only when the directory does not already end in one; a trailing backslash does
  // not count. An empty or null directory leaves the name alone. A null name gives -1, and getName
  // then reports -11.
  const Case cases[] = {
      {"cdb", "/opt/local/", 0, "/opt/local/cdb"},
      {"cdb", "/opt/local", 0, "/opt/local/cdb"},
      {"cdb", "C:\\tesk\\", 0, "C:\\tesk\\/cdb"},
      {"cdb", "", 0, "cdb"},
      {"cdb", nullptr, 0, "cdb"},
      {nullptr, "/opt", -1, "rc=-11"},
  };
  for (const auto& c : cases) {
    NUioObjList store;
    EXPECT_EQ(store.setName(c.name, c.directory), c.result);
    EXPECT_EQ(nameOf(store), c.expected) << (c.directory ? c.directory : "(null)");
  }
}

// The path plus its terminator must fit in 1024 bytes: 1000 + '/' + 22 + NUL = 1024. One more
// character gives -1 and keeps the old name. getName refuses a buffer too small for the path.
TEST(NuIoObjListTest, SetNameRefusesNamesThatDoNotFit) {
  NUioObjList store;
  std::string directory(1000, 'd');
  std::string fits(22, 'n');  // 1000 + 22 + 1 = 1023
  ASSERT_EQ(store.setName(fits.c_str(), directory.c_str()), 0);
  EXPECT_EQ(nameOf(store), directory + "/" + fits);
  EXPECT_EQ(store.setName((fits + "n").c_str(), directory.c_str()), -1);
  EXPECT_EQ(nameOf(store), directory + "/" + fits);

  EXPECT_EQ(store.setName(std::string(1023, 'a').c_str(), nullptr), 0);
  EXPECT_EQ(store.setName(std::string(1024, 'a').c_str(), nullptr), -1);
  EXPECT_EQ(nameOf(store), std::string(1023, 'a'));

  char small[8];
  EXPECT_EQ(store.getName(small, sizeof small), -1);
}

// getAt gives -20 for an empty list and for any index outside 0..count-1, negative included. add
// refuses a null name with -1.
TEST(NuIoObjListTest, GetAtWalksEntriesUntilMinus20) {
  NUioObjList store;
  const char* name = nullptr;
  const char* value = nullptr;
  EXPECT_EQ(store.getAt(0, &name, &value), -20);
  EXPECT_EQ(store.add(nullptr, "v"), -1);
  ASSERT_EQ(store.add("a", "1"), 0);
  ASSERT_EQ(store.add("b", "2"), 0);
  std::string walked;
  int i = 0;
  while (store.getAt(i, &name, &value) == 0) {
    walked += std::string(name) + "=" + value + ";";
    ++i;
  }
  EXPECT_EQ(walked, "a=1;b=2;");
  EXPECT_EQ(store.getAt(-1, &name, &value), -20);
}

// Both appends give -7 when no entry exists at the target, whether the list is empty or the index
// is past the end.
TEST(NuIoObjListTest, AppendToLastExtendsOnlyTheLastValue) {
  NUioObjList store;
  EXPECT_EQ(store.appendToLast("x"), -7);
  ASSERT_EQ(store.add("a", "1"), 0);
  ASSERT_EQ(store.add("b", "2"), 0);
  ASSERT_EQ(store.appendToLast("\nmore"), 0);
  ASSERT_EQ(store.appendAt(0, "+"), 0);
  EXPECT_EQ(store.appendAt(2, "+"), -7);
  const char* name = nullptr;
  const char* value = nullptr;
  ASSERT_EQ(store.getAt(0, &name, &value), 0);
  EXPECT_STREQ(value, "1+");
  ASSERT_EQ(store.getAt(1, &name, &value), 0);
  EXPECT_STREQ(value, "2\nmore");
}

}  // namespace
