/*
 * Tests NUNVList, an array of name/value entries whose values are copied into memory from
 * allocValue unless adopted. Entries keep their order through growth, insertion and removal. find
 * and findNoCase look values up by name, setByName and setAt replace them, and release disables
 * the list until reset. FailingList overrides allocValue so failed copies can be shown to leave
 * entries intact.
 */
#include "base/nunvlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Null names show as "(null)", so unnamed entries stay visible in comparisons.
std::vector<std::string> names(const NUNVList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.count(); ++i) {
    const char* name = nullptr;
    EXPECT_EQ(list.nameAt(i, &name), 0);
    out.push_back(name ? name : "(null)");
  }
  return out;
}

// Values are read as C strings, so lengths passed to add and the setters include the terminator,
// as "anon" with 5.
std::string valueText(const NUNVList& list, int index) {
  void* value = nullptr;
  EXPECT_EQ(list.valueAt(index, &value), 0);
  return value ? static_cast<const char*>(value) : "(null)";
}

// A list whose value allocations can be made to fail.
class FailingList : public NUNVList {
 public:
  bool failAlloc = false;
  // While failAlloc is set, every value allocation returns null.
  void* allocValue(size_t size) override {
    return failAlloc ? nullptr : NUNVList::allocValue(size);
  }
};

// Capacity starts at 128, and only the 129th add doubles it to 256. All 129 entries read back in
// order afterwards.
TEST(NuNvListTest, InsertingThe129thEntryDoublesCapacityKeepingOrder) {
  NUNVList list;
  EXPECT_EQ(list.capacity(), 128);
  for (int i = 0; i < 129; ++i) {
    std::string name = "n" + std::to_string(i);
    std::string value = "v" + std::to_string(i);
    ASSERT_EQ(list.addString(name.c_str(), value.c_str()), 0);
    EXPECT_EQ(list.capacity(), i < 128 ? 128 : 256);
  }
  ASSERT_EQ(list.count(), 129);
  for (int i = 0; i < 129; ++i) {
    const char* name = nullptr;
    ASSERT_EQ(list.nameAt(i, &name), 0);
    EXPECT_EQ(std::string(name), "n" + std::to_string(i));
    EXPECT_EQ(valueText(list, i), "v" + std::to_string(i));
  }
}

// The index runs from 0 to count: 1 lands between a and c, 0 at the front. Index 5 with four
// entries, a negative index or a negative length each give -5 and add nothing.
TEST(NuNvListTest, InsertPlacesEntryAtIndexAndRejectsBadArguments) {
  NUNVList list;
  ASSERT_EQ(list.addString("a", "1"), 0);
  ASSERT_EQ(list.addString("c", "3"), 0);
  ASSERT_EQ(list.insert("b", "2", 2, 1, false), 0);
  ASSERT_EQ(list.insert("z", "0", 2, 0, false), 0);
  EXPECT_EQ(names(list), (std::vector<std::string>{"z", "a", "b", "c"}));
  EXPECT_EQ(valueText(list, 2), "2");

  EXPECT_EQ(list.insert("x", "x", 2, 5, false), -5);
  EXPECT_EQ(list.insert("x", "x", 2, -1, false), -5);
  EXPECT_EQ(list.insert("x", "x", -1, 0, false), -5);
  EXPECT_EQ(list.count(), 4);
}

TEST(NuNvListTest, FailedInsertLeavesMovedEntriesConsistent) {
  FailingList list;
  ASSERT_EQ(list.addString("a", "1"), 0);
  ASSERT_EQ(list.addString("b", "2"), 0);
  ASSERT_EQ(list.addString("c", "3"), 0);
  list.failAlloc = true;
  // The value copy fails, insert returns -6, and the three entries read back unchanged.
  EXPECT_EQ(list.insert("x", "value", 6, 1, false), -6);
  list.failAlloc = false;
  EXPECT_EQ(names(list), (std::vector<std::string>{"a", "b", "c"}));
  // The slot above the last entry must be free again: appending and removing all
  // would free a duplicated pointer twice.
  ASSERT_EQ(list.addString("d", "4"), 0);
  EXPECT_EQ(names(list), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(valueText(list, 3), "4");
  // A null name removes every entry and returns how many, here 4.
  EXPECT_EQ(list.removeByName(nullptr), 4);
}

// addAdopted stores the given pointer itself, so the test never frees text. addString puts a copy
// in new memory.
TEST(NuNvListTest, AdoptedValueIsTakenOverNotCopied) {
  NUNVList list;
  char* text = strdup("owned");
  ASSERT_EQ(list.addAdopted("k", text), 0);
  void* value = nullptr;
  ASSERT_EQ(list.find("k", &value), 1);
  EXPECT_EQ(value, text);
  ASSERT_EQ(list.addString("copy", text), 0);
  ASSERT_EQ(list.find("copy", &value), 1);
  EXPECT_NE(value, text);
  EXPECT_STREQ(static_cast<char*>(value), "owned");
}

// removeByName returns the number matched. Both x entries go, the rest close up in order, and a
// null name removes all.
TEST(NuNvListTest, RemoveByNameClosesGapsKeepingOrder) {
  NUNVList list;
  ASSERT_EQ(list.addString("x", "1"), 0);
  ASSERT_EQ(list.addString("y", "2"), 0);
  ASSERT_EQ(list.addString("x", "3"), 0);
  ASSERT_EQ(list.addString("z", "4"), 0);
  EXPECT_EQ(list.removeByName("x"), 2);
  EXPECT_EQ(names(list), (std::vector<std::string>{"y", "z"}));
  EXPECT_EQ(valueText(list, 0), "2");
  EXPECT_EQ(valueText(list, 1), "4");
  EXPECT_EQ(list.removeByName("missing"), 0);
  EXPECT_EQ(list.removeByName(nullptr), 2);
  EXPECT_EQ(list.count(), 0);
}

// Any index outside the current entries gives -7, here 2 after one removal leaves two.
TEST(NuNvListTest, RemoveAtShiftsFollowingEntriesDown) {
  NUNVList list;
  for (const char* n : {"a", "b", "c"}) ASSERT_EQ(list.addString(n, n), 0);
  ASSERT_EQ(list.removeAt(0), 0);
  EXPECT_EQ(names(list), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(list.removeAt(2), -7);
  EXPECT_EQ(list.removeAt(-1), -7);
}

// find matches names exactly and returns the first hit. findNoCase folds ASCII case and also
// returns the first, so "server_url" finds "first". A null name finds the unnamed entry at index
// 0. find gives 1 or 0, -5 for a null output pointer, and 0 on an empty list.
TEST(NuNvListTest, FindIsExactFindNoCaseIgnoresAsciiCase) {
  NUNVList list;
  ASSERT_EQ(list.add(nullptr, "anon", 5), 0);
  ASSERT_EQ(list.addString("Server_URL", "first"), 0);
  ASSERT_EQ(list.addString("server_url", "second"), 0);
  struct Case {
    const char* name;
    int found;
    const char* value;
    int foundNoCase;
    const char* valueNoCase;
  };
  const Case cases[] = {
      {"Server_URL", 1, "first", 1, "first"}, {"server_url", 1, "second", 1, "first"},
      {"SERVER_URL", 0, nullptr, 1, "first"}, {"server", 0, nullptr, 0, nullptr},
      {nullptr, 1, "anon", 1, "anon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    void* value = nullptr;
    EXPECT_EQ(list.find(c.name, &value), c.found);
    EXPECT_STREQ(static_cast<char*>(value), c.value);
    value = nullptr;
    EXPECT_EQ(list.findNoCase(c.name, &value), c.foundNoCase);
    EXPECT_STREQ(static_cast<char*>(value), c.valueNoCase);
  }
  EXPECT_EQ(list.find("x", nullptr), -5);

  NUNVList empty;
  void* value = nullptr;
  EXPECT_EQ(empty.find(nullptr, &value), 0);
}

// setByName returns the number replaced. A named lookup skips the unnamed entry, a null name
// replaces all three, and a null value with length 0 leaves the matches holding null.
TEST(NuNvListTest, SetByNameReplacesEveryMatchSkippingUnnamedEntries) {
  NUNVList list;
  ASSERT_EQ(list.addString("k", "1"), 0);
  ASSERT_EQ(list.add(nullptr, "anon", 5), 0);
  ASSERT_EQ(list.addString("k", "2"), 0);
  EXPECT_EQ(list.setByName("k", "new", 4), 2);
  EXPECT_EQ(valueText(list, 0), "new");
  EXPECT_EQ(valueText(list, 1), "anon");
  EXPECT_EQ(valueText(list, 2), "new");
  EXPECT_EQ(list.setByName("none", "x", 2), 0);
  EXPECT_EQ(list.setByName(nullptr, "all", 4), 3);
  EXPECT_EQ(valueText(list, 1), "all");
  EXPECT_EQ(list.setByName("k", nullptr, 0), 2);
  EXPECT_EQ(valueText(list, 0), "(null)");
}

// Index 1 with one entry gives -7 and length -1 gives -5. A failed copy gives -6 and keeps the old
// value readable.
TEST(NuNvListTest, SetAtKeepsOldValueWhenCopyFails) {
  FailingList list;
  ASSERT_EQ(list.addString("k", "old"), 0);
  EXPECT_EQ(list.setAt("new", 4, 1), -7);
  EXPECT_EQ(list.setAt("new", -1, 0), -5);
  list.failAlloc = true;
  EXPECT_EQ(list.setAt("new", 4, 0), -6);
  EXPECT_EQ(valueText(list, 0), "old");
  list.failAlloc = false;
  EXPECT_EQ(list.setAt("new", 4, 0), 0);
  EXPECT_EQ(valueText(list, 0), "new");
}

// After release, capacity and count are 0, and add, find, removeByName and grow all give -4. reset
// restores the 128-entry capacity and normal use.
TEST(NuNvListTest, ReleasedListRefusesUntilReset) {
  NUNVList list;
  ASSERT_EQ(list.addString("k", "v"), 0);
  ASSERT_EQ(list.release(), 0);
  EXPECT_EQ(list.capacity(), 0);
  EXPECT_EQ(list.count(), 0);
  void* value = nullptr;
  EXPECT_EQ(list.addString("k", "v"), -4);
  EXPECT_EQ(list.find("k", &value), -4);
  EXPECT_EQ(list.removeByName(nullptr), -4);
  EXPECT_EQ(list.grow(), -4);
  ASSERT_EQ(list.reset(), 0);
  EXPECT_EQ(list.capacity(), 128);
  ASSERT_EQ(list.addString("k", "v"), 0);
  EXPECT_EQ(list.find("k", &value), 1);
}

// concat returns new memory that is given back through freeValue. A null second part counts as
// empty, while a null first part gives null. valueLength of null is 0, and allocValue(0) returns
// null.
TEST(NuNvListTest, ConcatAndValueLength) {
  NUNVList list;
  char* joined = list.concat("ab", "cd");
  ASSERT_NE(joined, nullptr);
  EXPECT_STREQ(joined, "abcd");
  list.freeValue(joined);
  joined = list.concat("ab", nullptr);
  ASSERT_NE(joined, nullptr);
  EXPECT_STREQ(joined, "ab");
  list.freeValue(joined);
  EXPECT_EQ(list.concat(nullptr, "cd"), nullptr);
  EXPECT_EQ(list.valueLength("abc"), 3);
  EXPECT_EQ(list.valueLength(nullptr), 0);
  EXPECT_EQ(list.allocValue(0), nullptr);
}

}  // namespace
