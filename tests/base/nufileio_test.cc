/*
 * Checks how NUFileIO::readStore turns a name=value text file into entries of an NUioObjList. A
 * table of cases writes each file into a scratch directory, names the store after it with setName,
 * reads it, and compares the entries (walked in order with getAt) against the expected pairs.
 * Further tests cover these cases: the error codes for a missing file, a directory, a line over
 * one mebibyte, a failing add and an unnamed store; very long continuation values; reading into a
 * store that already holds entries; and trimRight.
 */
#include "base/nufileio.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_dir.h"

namespace {

using testpeer::ScratchDir;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Calls getAt with rising indexes until it returns nonzero, and copies each returned name and
// value into strings at once.
Entries entriesOf(NUioObjList& store) {
  Entries out;
  const char* name = nullptr;
  const char* value = nullptr;
  for (int i = 0; store.getAt(i, &name, &value) == 0; ++i) out.emplace_back(name, value);
  return out;
}

// One parser case. The label names the test and is all PrintTo shows. The content is written to
// the file byte for byte. The expected list gives the entries in store order.
struct StoreCase {
  const char* label;
  std::string content;
  Entries expected;
};

// Lets gtest report a failing case by its label instead of dumping content that can run to several
// thousand bytes.
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.label; }

// 2 + 2045 = 2047, so whatever follows kLong in a case starts the next piece.
const std::string kLong(2045, 'a');  // with "k=" fills one 2047-byte piece

// A name keeps its leading blanks and ends at the first '='. Trailing blanks and line ends are
// trimmed. A tab-led line joins the previous value after a line feed. '#' starts a comment at line
// start, after a blank inside the name, or after a space once the value already holds a tab. A
// line without '=' is dropped.
const StoreCase kStoreCases[] = {
    {"blanks around separator", "  key \t= value \n", {{"  key", " value"}}},
    {"continuation joins with line feed", "k=line1\n\tline2\n", {{"k", "line1\nline2"}}},
    {"lone tab appends line feed", "k=v\n\t\nn=w\n", {{"k", "v\n"}, {"n", "w"}}},
    {"tab and blanks append nothing", "k=v\n\t  \n", {{"k", "v"}}},
    {"continuation keeps inner blanks", "k=v\n\t  x  \n", {{"k", "v\n  x"}}},
    {"continuation before any entry ignored", "\tlost\nk=v\n", {{"k", "v"}}},
    {"hash at line start is comment", "#a=b\nc=d\n", {{"c", "d"}}},
    {"hash after blank before separator is comment", " #a=b\nk\t#x=y\n", {}},
    {"hash after letter is part of name", "ab#c=d\n", {{"ab#c", "d"}}},
    {"hash after space in value stays", "a=b #c\n", {{"a", "b #c"}}},
    {"tab earlier in value makes hash a comment", "a=b\tc #d\n", {{"a", "b\tc"}}},
    {"tab-led line is never a comment", "a=b\n\t#c\n", {{"a", "b\n#c"}}},
    {"name ends at first separator", "a=b=c\n", {{"a", "b=c"}}},
    {"empty value and empty name", "a=\n=v\n", {{"a", ""}, {"", "v"}}},
    {"line without separator skipped", "noseparator\nk=v\n", {{"k", "v"}}},
    {"duplicates kept in order", "a=1\na=2\n", {{"a", "1"}, {"a", "2"}}},
    {"CR LF line ends", "a=b\r\nc=d\r\n\te\r\n", {{"a", "b"}, {"c", "d\ne"}}},
    {"last line without line feed", "a=b\nc=d", {{"a", "b"}, {"c", "d"}}},
    {"empty file", "", {}},
    {"byte-order mark skipped", "\xEF\xBB\xBFurl=x\nk=v\n", {{"url", "x"}, {"k", "v"}}},
    {"byte-order mark alone", "\xEF\xBB\xBF", {}},
    // Further down, the same bytes are text like any other.
    {"byte-order mark only at the start",
     "a=b\n\xEF\xBB\xBF=d\n",
     {{"a", "b"}, {"\xEF\xBB\xBF", "d"}}},
    {"NUL inside a line", std::string("a=b\0c\nd=e\n", 10), {{"a", "b"}, {"d", "e"}}},
    {"texts taken byte for byte", "\x83\x5C=\x82\xa0\n", {{"\x83\x5C", "\x82\xa0"}}},
    {"over-long line joins its pieces",
     "k=" + kLong + "tail\nn=v\n",
     {{"k", kLong + "tail"}, {"n", "v"}}},
    {"over-long line with tab then hash cut", "k=" + kLong + "t\tu #c\n", {{"k", kLong + "t\tu"}}},
    {"over-long line keeps hash after space", "k=" + kLong + "t #c\n", {{"k", kLong + "t #c"}}},
    {"over-long line spanning three pieces",
     "k=" + kLong + std::string(2047, 'b') + "c\n",
     {{"k", kLong + std::string(2047, 'b') + "c"}}},
    {"over-long line keeps blank at piece boundary",
     "k=" + std::string(2044, 'a') + " b\n",
     {{"k", std::string(2044, 'a') + " b"}}},
    {"over-long comment leaves entry before alone",
     "k=v\n#" + std::string(3000, 'c') + "\n",
     {{"k", "v"}}},
    {"over-long value comment dropped whole",
     "k=x\t#" + std::string(3000, 'c') + "\n",
     {{"k", "x"}}},
    {"separator beyond first piece",
     "k=v\n" + std::string(2100, 'n') + "=w\n",
     {{"k", "v"}, {std::string(2100, 'n'), "w"}}},
};

class NuFileIoLineTest : public ::testing::TestWithParam<StoreCase> {};

// Every case, including empty and malformed files, must give 0 from both readStore and status().
TEST_P(NuFileIoLineTest, ReadStoreFollowsLineRules) {
  ScratchDir dir;
  dir.write("store", GetParam().content);
  NUioObjList store;
  ASSERT_EQ(store.setName("store", dir.path().c_str()), 0);
  NUFileIO reader;
  EXPECT_EQ(reader.readStore(store), 0);
  EXPECT_EQ(reader.status(), 0);
  EXPECT_EQ(entriesOf(store), GetParam().expected);
}

// Test names keep only the label's letters and digits, which gtest accepts; the cast keeps isalnum
// defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(Lines, NuFileIoLineTest, ::testing::ValuesIn(kStoreCases),
                         [](const auto& info) {
                           std::string name;
                           for (char c : std::string(info.param.label))
                             if (isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

// A missing file and a missing directory both give -16, and entries() stays null, so no list is
// created. Here the full path goes in as the name with a null directory.
TEST(NuFileIoTest, MissingFileGivesMinus16AndAddsNothing) {
  ScratchDir dir;
  NUFileIO reader;
  for (const std::string& path : {dir.file("absent"), dir.file("nodir/absent")}) {
    NUioObjList store;
    ASSERT_EQ(store.setName(path.c_str(), nullptr), 0);
    EXPECT_EQ(reader.readStore(store), -16) << path;
    EXPECT_EQ(reader.status(), -16);
    EXPECT_EQ(store.entries(), nullptr);
  }
}

// A directory passes setName, but reading it fails with -10.
TEST(NuFileIoTest, DirectoryCannotBeOpenedAsStore) {
  ScratchDir dir;
  NUioObjList store;
  ASSERT_EQ(store.setName(dir.path().c_str(), nullptr), 0);
  EXPECT_EQ(NUFileIO().readStore(store), -10);
}

// The second line holds 2 + 1,048,576 bytes before its line feed. Reading stops there with -10, so
// c=3 is never read, while a=1, added first, stays.
TEST(NuFileIoTest, LineBeyondOneMebibyteIsRefusedKeepingEarlierEntries) {
  ScratchDir dir;
  dir.write("s", "a=1\nb=" + std::string(1 << 20, 'x') + "\nc=3\n");
  NUioObjList store;
  ASSERT_EQ(store.setName("s", dir.path().c_str()), 0);
  EXPECT_EQ(NUFileIO().readStore(store), -10);
  EXPECT_EQ(entriesOf(store), (Entries{{"a", "1"}}));
}

// setName appends '/' even after a trailing backslash, and the file must still be found through
// that mixed path.
TEST(NuFileIoTest, BackslashSeparatedPathIsFound) {
  ScratchDir dir;
  dir.write("conf", "a=b\n");
  NUioObjList store;
  ASSERT_EQ(store.setName("conf", (dir.path() + "\\").c_str()), 0);  // ".../\\/conf"
  EXPECT_EQ(NUFileIO().readStore(store), 0);
  EXPECT_EQ(entriesOf(store), (Entries{{"a", "b"}}));
}

// The -2 from add ends the read and comes out unchanged, through status() too, after two entries
// are stored. An unnamed store gives -11, the same code getName returns when no name is set.
TEST(NuFileIoTest, StoreFailuresEndTheReadAndKeepEarlierEntries) {
  // A store that accepts two entries, then runs out of memory.
  class LimitedStore : public NUioObjList {
   public:
    int add(const char* name, const char* value) override {
      // entries() is null until the first add, hence the check before count().
      return entries() && entries()->count() >= 2 ? -2 : NUioObjList::add(name, value);
    }
  };
  ScratchDir dir;
  dir.write("s", "a=1\nb=2\nc=3\nd=4\n");
  LimitedStore store;
  ASSERT_EQ(store.setName("s", dir.path().c_str()), 0);
  NUFileIO reader;
  EXPECT_EQ(reader.readStore(store), -2);
  EXPECT_EQ(reader.status(), -2);
  EXPECT_EQ(entriesOf(store), (Entries{{"a", "1"}, {"b", "2"}}));

  NUioObjList unnamed;
  EXPECT_EQ(reader.readStore(unnamed), -11);
}

// A value of many continuation lines is gathered whole before it reaches the store, so
// reading it costs time in proportion to its length (80,000 lines, 240 KB).
TEST(NuFileIoTest, ManyContinuationLinesMakeOneValue) {
  ScratchDir dir;
  std::string file = "# many lines\nk=v\n";
  std::string expected = "v";
  // Each pass adds 4 file bytes and 3 value bytes. The comment placed after the 40,001st
  // continuation line does not end the value, and n=w later gets its own continuation.
  for (int i = 0; i < 80000; ++i) {
    file += "\tab\n";
    expected += "\nab";
    if (i == 40000) file += "# a comment between continuation lines\n";
  }
  file += "n=w\n\tx\n";
  dir.write("many", file);
  NUioObjList store;
  ASSERT_EQ(store.setName("many", dir.path().c_str()), 0);
  EXPECT_EQ(NUFileIO().readStore(store), 0);
  EXPECT_EQ(entriesOf(store), (Entries{{"k", expected}, {"n", "w\nx"}}));
}

// A store that already holds entries: a continuation line at the start of the file still
// goes to its last entry.
TEST(NuFileIoTest, LeadingContinuationLineExtendsTheStoresLastEntry) {
  ScratchDir dir;
  dir.write("more", "\tmore\nk=v\n");
  NUioObjList store;
  ASSERT_EQ(store.add("old", "value"), 0);
  ASSERT_EQ(store.setName("more", dir.path().c_str()), 0);
  EXPECT_EQ(NUFileIO().readStore(store), 0);
  EXPECT_EQ(entriesOf(store), (Entries{{"old", "value\nmore"}, {"k", "v"}}));
}

// trimRight cuts only spaces, tabs, CR and LF from the end, in place. A control byte or vertical
// tab stays, an all-blank text becomes empty, and a null pointer is accepted.
TEST(NuFileIoTest, TrimRightRemovesOnlyBlanksAndLineEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"a \t\r\n", "a"}, {" a", " a"},    {"a\x01 ", "a\x01"},
      {"a\v", "a\v"},    {" \t\r\n", ""}, {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    std::string buffer = text;
    NUFileIO::trimRight(buffer.data());
    EXPECT_EQ(std::string(buffer.c_str()), expected);
  }
  NUFileIO::trimRight(nullptr);
}

}  // namespace
