/*
 * Checks NUString's text handling: getText never returns null, assign copies a whole or
 * length-capped C string and reuses its block when the new text fits, and format fills the text
 * printf-style but caps how much it stores.
 */
#include "base/nustring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(NuStringTest, NewAndClearedStringsYieldEmptyTextNeverNull) {
  NUString s;
  ASSERT_NE(s.getText(), nullptr);
  EXPECT_STREQ(s.getText(), "");
  EXPECT_TRUE(s.isEmpty());

  ASSERT_EQ(s.assign("abc"), 0);
  EXPECT_FALSE(s.isEmpty());
  s.clear();
  ASSERT_NE(s.getText(), nullptr);
  EXPECT_STREQ(s.getText(), "");
  EXPECT_TRUE(s.isEmpty());

  ASSERT_EQ(s.assign(nullptr), 0);
  EXPECT_STREQ(s.getText(), "");
  EXPECT_TRUE(s.isEmpty());
}

// The block sized for six characters holds abc and later xy in place. Only eightchr, at eight
// characters, needs a new block, so its pointer differs.
TEST(NuStringTest, ShorterTextReusesBlockLongerTextReallocates) {
  NUString s;
  ASSERT_EQ(s.assign("sixsix"), 0);
  const char* six = s.getText();
  ASSERT_EQ(s.assign("abc"), 0);
  EXPECT_EQ(s.getText(), six);
  EXPECT_STREQ(s.getText(), "abc");

  ASSERT_EQ(s.assign("xy"), 0);
  const char* two = s.getText();
  ASSERT_EQ(s.assign("eightchr"), 0);
  EXPECT_NE(s.getText(), two);
  EXPECT_STREQ(s.getText(), "eightchr");
}

TEST(NuStringTest, AssignCopiesAtMostLengthBytesStoppingAtTerminator) {
  struct Case {
    const char* text;
    size_t length;
    const char* expected;
  };
  const Case cases[] = {
      {"abcdef", 3, "abc"}, {"ab", 5, "ab"}, {"abc", 0, ""}, {nullptr, 4, ""}, {"", 0, ""},
  };
  for (const auto& c : cases) {
    NUString s;
    ASSERT_EQ(s.assign("previous text"), 0);
    ASSERT_EQ(s.assign(c.text, c.length), 0);
    EXPECT_STREQ(s.getText(), c.expected) << (c.text ? c.text : "(null)") << " " << c.length;
  }
}

TEST(NuStringTest, AssignFromItsOwnTextIsSafe) {
  NUString s;
  ASSERT_EQ(s.assign("prefix-tail"), 0);
  // Offset 7 skips "prefix-", so the source lies inside the very block being overwritten.
  ASSERT_EQ(s.assign(s.getText() + 7), 0);
  EXPECT_STREQ(s.getText(), "tail");
  // Longer length than the text forces a new block while reading the old one.
  ASSERT_EQ(s.assign(s.getText(), 100), 0);
  EXPECT_STREQ(s.getText(), "tail");
}

TEST(NuStringTest, FormatBuildsTextAndCutsOverlongOutput) {
  NUString s;
  ASSERT_EQ(s.assign("old"), 0);
  EXPECT_EQ(s.format("%s/local//%s", "/opt/tesk", "ja_JP"), 22);
  EXPECT_STREQ(s.getText(), "/opt/tesk/local//ja_JP");

  std::string big(10000, 'x');
  EXPECT_EQ(s.format("%s", big.c_str()), 10000);
  // format still returns the full 10000, but the stored text stops at 2 + 8191 = 8193 characters,
  // the first 8193 of the input.
  EXPECT_EQ(strlen(s.getText()), strlen("%s") + 8191);
  EXPECT_EQ(std::string(s.getText()), big.substr(0, 8193));
}

}  // namespace
