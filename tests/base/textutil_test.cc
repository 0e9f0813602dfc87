#include "base/textutil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/local_code_page.h"
#include "support/shell_command.h"

namespace {

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};
using CString = std::unique_ptr<char, FreeDeleter>;

std::string take(char* block) {
  CString owned(block);
  EXPECT_NE(owned, nullptr);
  return owned ? std::string(owned.get()) : std::string();
}

// An exactly sized heap copy, so that the sanitizer build sees any read or write
// past the terminator.
std::unique_ptr<char[]> heapCopy(const std::string& text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

std::string toUtf8(const std::string& sjis) { return take(sjisToUtf8(heapCopy(sjis).get())); }
std::string toSjis(const std::string& utf8) { return take(utf8ToSjis(heapCopy(utf8).get())); }

// Independent UTF-8 writer for the expectations.
std::string utf8(std::uint32_t ch) {
  std::string out;
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
  return out;
}

std::string dbcs(unsigned code) {
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

std::string hex(const std::string& bytes) {
  std::string out;
  char buffer[4];
  for (unsigned char c : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X", c);
    out += buffer;
  }
  return out;
}

const std::string kFullwidthQuestion = "\xEF\xBC\x9F";  // U+FF1F

bool isLead(unsigned b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool isTrail(unsigned b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// Every double-byte code the lead and trail ranges allow.
std::vector<unsigned> allDoubleByteCodes() {
  std::vector<unsigned> codes;
  for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
    if (!isLead(lead)) continue;
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
      if (isTrail(trail)) codes.push_back((lead << 8) | trail);
    }
  }
  return codes;
}

// ---------------------------------------------------------------------------
// Code page 932

TEST(Cp932Test, KnownCodesDecode) {
  struct Case {
    std::string sjis;
    std::string utf8;
  };
  const Case cases[] = {
      {dbcs(0x8160), utf8(0xFF5E)},  // wave dash is the fullwidth tilde, not U+301C
      {dbcs(0x817C), utf8(0xFF0D)},
      {dbcs(0x815F), utf8(0xFF3C)},
      {dbcs(0x81CA), utf8(0xFFE2)},
      {dbcs(0x82A0), utf8(0x3042)},
      {dbcs(0x889F), utf8(0x4E9C)},
      {dbcs(0x8790), utf8(0x2252)},
      {dbcs(0x8754), utf8(0x2160)},
      {dbcs(0xED40), utf8(0x7E8A)},
      {dbcs(0xFA5C), utf8(0x7E8A)},
      {dbcs(0xFC4B), utf8(0x9ED1)},
      {dbcs(0xF040), kFullwidthQuestion},  // user-defined area
      {dbcs(0xF9FC), kFullwidthQuestion},
      {dbcs(0x85A0), kFullwidthQuestion},  // no character
      {dbcs(0xFC4C), kFullwidthQuestion},
      {"\x5C\x7E", "\x5C\x7E"},
      {"\xA1\xB1\xDF", utf8(0xFF61) + utf8(0xFF71) + utf8(0xFF9F)},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(toUtf8(c.sjis)), hex(c.utf8)) << "input " << hex(c.sjis);
  }
}

TEST(Cp932Test, KnownCharactersEncode) {
  struct Case {
    std::uint32_t ch;
    std::string sjis;
  };
  const Case cases[] = {
      {0xFF5E, dbcs(0x8160)}, {0x301C, "?"},  // no code, though other tables give it 0x8160
      {0x2160, dbcs(0x8754)},                 // NEC row 13 before the IBM extension
      {0x2170, dbcs(0xFA40)},                 // IBM form, never 0xEEEF
      {0x2252, dbcs(0x81E0)},                 // JIS X 0208 before NEC row 13
      {0x2235, dbcs(0x81E6)},                 // JIS X 0208 before NEC row 13 and IBM
      {0xFFE2, dbcs(0x81CA)},                 // JIS X 0208 before 0xEEF9 and 0xFA54
      {0xFFE4, dbcs(0xFA55)}, {0x7E8A, dbcs(0xFA5C)}, {0xFF1F, dbcs(0x8148)},
      {0xFF61, "\xA1"},       {0xFF9F, "\xDF"},       {0x00A5, "?"},
      {0x0080, "?"},          {0xE000, "?"},  // private use: the user-defined area is never written
      {0x1F600, "?"},         {0x10FFFF, "?"},        {0x5C, "\x5C"},
      {0x7E, "\x7E"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(toSjis(utf8(c.ch))), hex(c.sjis)) << "U+" << std::hex << c.ch;
  }
}

TEST(Cp932Test, EveryDoubleByteCodeComesBackInItsPreferredForm) {
  int mapped = 0;
  for (unsigned code : allDoubleByteCodes()) {
    SCOPED_TRACE(hex(dbcs(code)));
    const std::string text = toUtf8(dbcs(code));
    ASSERT_TRUE(text.size() == 2 || text.size() == 3) << hex(text);  // one character
    if (text == kFullwidthQuestion && code != 0x8148) continue;
    ++mapped;
    const std::string back = toSjis(text);
    ASSERT_EQ(back.size(), 2u);
    ASSERT_EQ(toUtf8(back), text);
    const unsigned lead = code >> 8;
    const unsigned backLead = static_cast<unsigned char>(back[0]);
    const bool backIsJisX0208 = backLead != 0x87 && backLead < 0xED;
    if (lead == 0xED || lead == 0xEE) {
      // Written in the IBM form, unless JIS X 0208 has the character (0xEEF9).
      EXPECT_TRUE(backLead >= 0xFA || backIsJisX0208);
    } else if (lead == 0x87) {
      // Only a twin in JIS X 0208 takes precedence over NEC row 13.
      EXPECT_TRUE(back == dbcs(code) || backIsJisX0208);
    } else if (lead >= 0xFA) {
      EXPECT_TRUE(back == dbcs(code) || backLead < 0xED);
    } else {
      EXPECT_EQ(hex(back), hex(dbcs(code)));
    }
  }
  // Outside the user-defined area, 7724 double-byte codes have a character.
  EXPECT_EQ(mapped, 7724);
}

TEST(Cp932Test, TwinCodesFollowJisOrder) {
  struct Case {
    unsigned code;
    unsigned preferred;
  };
  const Case cases[] = {
      {0x8790, 0x81E0}, {0x879A, 0x81E6}, {0xFA5B, 0x81E6}, {0xED40, 0xFA5C},
      {0xEEF9, 0x81CA}, {0xFA54, 0x81CA}, {0xFA4A, 0x8754}, {0xEEEF, 0xFA40},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(toSjis(toUtf8(dbcs(c.code)))), hex(dbcs(c.preferred))) << hex(dbcs(c.code));
  }
}

TEST(Cp932Test, EveryEncodableCharacterDecodesBack) {
  int encodable = 0;
  for (std::uint32_t ch = 0x80; ch <= 0xFFFF; ++ch) {
    if (ch >= 0xD800 && ch <= 0xDFFF) continue;
    const std::string sjis = toSjis(utf8(ch));
    if (sjis == "?") continue;
    ++encodable;
    ASSERT_TRUE(sjis.size() == 1 || sjis.size() == 2) << "U+" << std::hex << ch;
    ASSERT_NE(static_cast<unsigned char>(sjis[0]), 0xED) << "U+" << std::hex << ch;
    ASSERT_NE(static_cast<unsigned char>(sjis[0]), 0xEE) << "U+" << std::hex << ch;
    ASSERT_EQ(hex(toUtf8(sjis)), hex(utf8(ch))) << "U+" << std::hex << ch;
  }
  // 7326 distinct double-byte characters and 63 half-width katakana.
  EXPECT_EQ(encodable, 7326 + 63);
}

// The decoding table must agree with Python's cp932 decoder (Microsoft's table)
// everywhere except the user-defined area, which has no character here.
TEST(Cp932Test, DecodingMatchesPythonCp932) {
  const std::string command =
      std::string("'") + TESK_PYTHON + "' -c '" +
      "import sys\n"
      "leads = list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))\n"
      "trails = list(range(0x40, 0x7F)) + list(range(0x80, 0xFD))\n"
      "for l in leads:\n"
      "    for t in trails:\n"
      "        try:\n"
      "            s = bytes([l, t]).decode(\"cp932\").encode(\"utf-8\").hex().upper()\n"
      "        except UnicodeDecodeError:\n"
      "            s = \"-\"\n"
      "        sys.stdout.write(\"%02X%02X %s\\n\" % (l, t, s))\n"
      "'";
  std::istringstream lines(testpeer::commandOutput(command));
  std::map<unsigned, std::string> expected;
  for (std::string line; std::getline(lines, line);) {
    unsigned code = 0;
    char bytes[32] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "%4X %31s", &code, bytes), 2) << line;
    expected[code] = bytes;
  }

  const std::vector<unsigned> codes = allDoubleByteCodes();
  ASSERT_EQ(expected.size(), codes.size());
  std::string mismatches;
  for (unsigned code : codes) {
    std::string want = expected[code];
    const unsigned lead = code >> 8;
    if (want == "-" || (lead >= 0xF0 && lead <= 0xF9)) want = hex(kFullwidthQuestion);
    const std::string got = hex(toUtf8(dbcs(code)));
    if (got != want) mismatches += hex(dbcs(code)) + ": " + got + " != " + want + "\n";
  }
  EXPECT_EQ(mismatches, "");
}

TEST(Cp932Test, MalformedShiftJisIsReplacedWithoutSwallowing) {
  struct Case {
    std::string sjis;
    std::string utf8;
  };
  const std::string q = kFullwidthQuestion;
  const Case cases[] = {
      {"\x81", q},  // lone lead byte at the end
      {"A\x9F", "A" + q},
      {"\xFC", q},
      {"\x81"
       "1",
       q + "1"},  // ASCII below the trail range is kept
      {"\x81\x7F", q + "\x7F"},
      {"\x81\x20"
       "b",
       q + " b"},
      {"\x81\xFD", q + "?"},  // invalid trail, then a stray byte
      {"\x81\x81\x81", utf8(0xFF1D) + q},
      {"\x82\xA1", utf8(0x3043)},  // 0xA1 is a trail byte after a lead
      {"\x80", "?"},
      {"\xA0", "?"},
      {"\xFD\xFE\xFF", "???"},
      {"\x80"
       "a\xA0"
       "b",
       "?a?b"},
      {"\x85\x40"
       "x",
       q + "x"},                    // valid shape, no character
      {"\xF0\x40\xF9\xFC", q + q},  // user-defined area
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(toUtf8(c.sjis)), hex(c.utf8)) << "input " << hex(c.sjis);
  }
}

TEST(Cp932Test, MalformedUtf8BecomesOneQuestionMarkPerByte) {
  struct Case {
    std::string utf8;
    std::string sjis;
  };
  const Case cases[] = {
      {"\x80", "?"},  // stray continuation bytes
      {"a\xBF"
       "b",
       "a?b"},
      {"\xC2", "?"},  // truncated at the end
      {"\xE3\x81", "??"},
      {"\xE3\x81"
       "A",
       "??A"},                                 // truncated before ASCII
      {"\xE3\x81\xE3\x81\x82", "??\x82\xA0"},  // truncated before a whole character
      {"\xF0\x9F\x98", "???"},
      {"\xC0\xAF", "??"},  // overlong forms
      {"\xC1\xBF", "??"},
      {"\xE0\x80\xAF", "???"},
      {"\xE0\x9F\xBF", "???"},
      {"\xF0\x80\x80\xAF", "????"},
      {"\xED\xA0\x80", "???"},  // surrogates
      {"\xED\xBF\xBF", "???"},
      {"\xF0\x9F\x98\x80"
       "x",
       "?x"},  // well-formed, above U+FFFF
      {"\xF4\x8F\xBF\xBF", "?"},
      {"\xF4\x90\x80\x80", "????"},  // above U+10FFFF
      {"\xF5\x80\x80\x80", "????"},
      {"\xF8\x88\x80\x80\x80", "?????"},  // five- and six-byte forms
      {"\xFC\x84\x80\x80\x80\x80", "??????"},
      {"\xFE\xFF", "??"},
      {"\xE3\x81\x82"
       "b",
       "\x82\xA0"
       "b"},
      {"\xEF\xBD\xA1", "\xA1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(toSjis(c.utf8)), hex(c.sjis)) << "input " << hex(c.utf8);
  }
}

// Random bytes through both conversions: the results stay within the sizes the
// reserved blocks allow (an overrun would also stop the sanitizer build), and a
// converted text survives the trip to code page 932 and back unchanged.
TEST(Cp932Test, ArbitraryBytesStayInBounds) {
  std::mt19937 random(932);
  std::uniform_int_distribution<int> byte(1, 255);
  std::uniform_int_distribution<int> size(0, 48);
  for (int round = 0; round < 3000; ++round) {
    std::string input(static_cast<size_t>(size(random)), '\0');
    for (char& c : input) c = static_cast<char>(byte(random));
    SCOPED_TRACE(hex(input));
    const std::string decoded = toUtf8(input);
    ASSERT_LE(decoded.size(), 3 * input.size());
    ASSERT_EQ(toUtf8(toSjis(decoded)), decoded);
    ASSERT_LE(toSjis(input).size(), input.size());
  }
}

TEST(Cp932Test, WorstCaseExpansionFits) {
  // Half-width katakana grow the most: one byte to three.
  EXPECT_EQ(toUtf8(std::string(1000, '\xB1')), [] {
    std::string s;
    for (int k = 0; k < 1000; ++k) s += utf8(0xFF71);
    return s;
  }());
  // A two-byte UTF-8 character never grows: U+00A7 is 0x8198.
  std::string section;
  std::string expected;
  for (int k = 0; k < 1000; ++k) {
    section += utf8(0xA7);
    expected += dbcs(0x8198);
  }
  EXPECT_EQ(toSjis(section), expected);
}

TEST(Cp932Test, NullTextGivesNull) {
  EXPECT_EQ(sjisToUtf8(nullptr), nullptr);
  EXPECT_EQ(utf8ToSjis(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Base64, URL encoding, queries, replacement

// Local text in both code pages: a name with a 0x5C trail byte (表), one with the NEC-selected
// code ED 40, half-width katakana, and bytes that are neither UTF-8 nor Shift_JIS.
TEST(LocalTextTest, CodePage932ConvertsExactlyAsTheShiftJisFunctions) {
  LocalCodePageScope cp932(false);
  for (const std::string local : {"\x95\x5C.csv", "\xED\x40", "\xB1\xB2", "a\xFF\x80", ""}) {
    EXPECT_EQ(localToUtf8(local), toUtf8(local)) << local;
  }
  for (const std::string text : {"\xE8\xA1\xA8.csv", "\xE3\x80\x9C", "\xF0\x9F\x98\x80", "a\xFF"}) {
    EXPECT_EQ(utf8ToLocal(text), toSjis(text)) << text;
  }
}

TEST(LocalTextTest, Utf8IsTheIdentity) {
  LocalCodePageScope utf8(true);
  for (const std::string text : {"\xE8\xA1\xA8.csv", "\x95\x5C", "\xED\x40", "a\xFF\x80", ""}) {
    EXPECT_EQ(localToUtf8(text), text);
    EXPECT_EQ(utf8ToLocal(text), text);
  }
}

TEST(LocalTextTest, IsUtf8AcceptsOnlyWellFormedText) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"ascii \\ / :", true},
      {"\xE7\xA4\xBE\xE5\x93\xA1\xE7\x95\xAA\xE5\x8F\xB7", true},  // 社員番号
      {"\xF0\x9F\x98\x80", true},
      {"\x8E\xD0\x88\xF5", false},  // 社員 in Shift_JIS
      {"\xE7\xA4", false},          // cut short
      {"\xC0\xAF", false},          // overlong "/"
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"a\x80", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(isUtf8(text), expected) << text;
}

TEST(TextUtilTest, Base64EncodesWithPadding) {
  struct Case {
    std::string bytes;
    std::string encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFF\xFE\x00", 3), "//4A"},
      {std::string("\xFB\xEF\xBE\x00\x01", 5), "++++AAE="},
  };
  for (const Case& c : cases) {
    const size_t size = 4 * ((c.bytes.size() + 2) / 3) + 1;
    std::string out(size + 4, '#');
    base64Encode(c.bytes.size(), reinterpret_cast<const unsigned char*>(c.bytes.data()),
                 out.data());
    EXPECT_EQ(out, c.encoded + '\0' + std::string(size + 4 - c.encoded.size() - 1, '#'))
        << "input " << hex(c.bytes);
  }
}

TEST(TextUtilTest, Base64DecodeUnpaddedTakesBackWhatTheEncoderGave) {
  struct Case {
    std::string text;
    bool ok;
    std::string bytes;
  };
  const Case cases[] = {
      {"Zg", true, "f"},
      {"Zm8", true, "fo"},
      {"Zm9v", true, "foo"},
      {"Zm9vYmFy", true, "foobar"},
      {"//4A", true, std::string("\xFF\xFE\x00", 3)},
      {"++++AAE", true, std::string("\xFB\xEF\xBE\x00\x01", 5)},
      {"Zh", true, "f"},  // unused low bits are not checked
      {"", false, ""},
      {"Z", false, ""},  // a lone character over
      {"Zm9vY", false, ""},
      {"Zg==", false, ""},  // padding is not part of the unpadded form
      {"Zm 9", false, ""},
      {"Zm-_", false, ""},  // the URL alphabet is another one
      {std::string("Zm\x00v", 4), false, ""},
  };
  for (const Case& c : cases) {
    std::string out = "left over";
    EXPECT_EQ(base64DecodeUnpadded(c.text, &out), c.ok) << c.text;
    EXPECT_EQ(out, c.bytes) << c.text;
  }
}

TEST(TextUtilTest, UrlEncodeKeepsOnlyLettersDigitsAndSpace) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const Case cases[] = {
      {" a-.", "+a%2D%2E"},
      {"", ""},
      {"AZaz09", "AZaz09"},
      {"_~*", "%5F%7E%2A"},
      {"%+&=", "%25%2B%26%3D"},
      {"a b  c", "a+b++c"},
      {"\xE3\x81\x82\x7F\x01", "%E3%81%82%7F%01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(take(urlEncode(heapCopy(c.text).get())), c.encoded) << "input " << hex(c.text);
  }
  EXPECT_EQ(urlEncode(nullptr), nullptr);
}

TEST(TextUtilTest, UrlDecodeInPlace) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  const Case cases[] = {
      {"%2b", "+"},         {"%2B", "+"},       {"+", " "},
      {"a+b%20c", "a b c"}, {"%41%62c", "Abc"}, {"%e3%81%82", "\xE3\x81\x82"},
      {"%", "%"},                          // "%" at the very end
      {"100%", "100%"},     {"%4", "%4"},  // one character after "%"
      {"a%4", "a%4"},       {"%%", "%%"},       {"", ""},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<char[]> buffer = heapCopy(c.text);
    urlDecode(buffer.get());
    EXPECT_EQ(std::string(buffer.get()), c.decoded) << "input " << c.text;
  }
  urlDecode(nullptr);
}

TEST(TextUtilTest, UrlDecodeReversesUrlEncode) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  CString encoded(urlEncode(all.c_str()));
  ASSERT_NE(encoded, nullptr);
  EXPECT_EQ(std::strlen(encoded.get()), 255u + 2 * (255u - 62u - 1u));
  urlDecode(encoded.get());
  EXPECT_EQ(hex(encoded.get()), hex(all));
}

TEST(TextUtilTest, ParseQuerySplitsDecodedPairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string query;
    Pairs pairs;
  };
  const Case cases[] = {
      {"a=1&b=2&c=3&", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"flag", {{"flag", ""}}},
      {"", {{"", ""}}},
      {"&", {{"", ""}}},
      {"a&&b", {{"a", ""}, {"", ""}, {"b", ""}}},
      {"a=&=b", {{"a", ""}, {"", "b"}}},
      {"n%3Dx=y", {{"n", "x=y"}}},  // decoded before the split
      {"a+b=%E3%81%82&c=x%26y", {{"a b", "\xE3\x81\x82"}, {"c", "x&y"}}},
      {"x=%&y=%4", {{"x", "%"}, {"y", "%4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::unique_ptr<char[]> query = heapCopy(c.query);
    char** names = nullptr;
    char** values = nullptr;
    const int count = parseQuery(query.get(), &names, &values);
    ASSERT_EQ(count, static_cast<int>(c.pairs.size()));
    Pairs got;
    for (int k = 0; k < count; ++k) got.emplace_back(names[k], values[k]);
    freeQuery(count, names, values);
    EXPECT_EQ(got, c.pairs);
    EXPECT_STREQ(query.get(), "");  // the query is consumed
  }
}

// A long query of many pairs: every pair comes out once, in order, in time and memory linear
// in the query's length (well within the test's own time bound).
TEST(TextUtilTest, ParseQuerySplitsFourMegabytesOfPairs) {
  constexpr int kPairs = 1 << 21;
  std::string text;
  for (int k = 0; k < kPairs; ++k) text += k == kPairs - 1 ? "b=1" : "a&";
  const std::unique_ptr<char[]> query = heapCopy(text.c_str());
  char** names = nullptr;
  char** values = nullptr;
  ASSERT_EQ(kPairs, parseQuery(query.get(), &names, &values));
  int plain = 0;
  for (int k = 0; k + 1 < kPairs; ++k) {
    if (std::string(names[k]) == "a" && values[k][0] == '\0') ++plain;
  }
  EXPECT_EQ(kPairs - 1, plain);
  EXPECT_STREQ("b", names[kPairs - 1]);
  EXPECT_STREQ("1", values[kPairs - 1]);
  freeQuery(kPairs, names, values);
  EXPECT_STREQ(query.get(), "");
}

TEST(TextUtilTest, ParseQueryRejectsNullArguments) {
  char query[] = "a=1";
  char** names = nullptr;
  char** values = nullptr;
  EXPECT_EQ(parseQuery(nullptr, &names, &values), -9);
  EXPECT_EQ(parseQuery(query, nullptr, &values), -9);
  EXPECT_EQ(parseQuery(query, &names, nullptr), -9);
  EXPECT_STREQ(query, "a=1");
  freeQuery(0, nullptr, nullptr);
}

TEST(TextUtilTest, ReplaceAllReplacesEveryOccurrence) {
  struct Case {
    std::string text, pattern, replacement, result;
  };
  const Case cases[] = {
      {"$file$ and $file$", "$file$", "a.csv", "a.csv and a.csv"},
      {"abc", "", "X", "abc"},
      {"aaaa", "aa", "b", "bb"},
      {"aaa", "aa", "b", "ba"},
      {"abc", "b", "", "ac"},
      {"abc", "x", "yy", "abc"},
      {"ab", "ab", "a longer text", "a longer text"},
      {"", "a", "b", ""},
      {"a$x$b", "$x$", "$x$$x$", "a$x$$x$b"},  // the replacement is not searched again
  };
  for (const Case& c : cases) {
    EXPECT_EQ(take(replaceAll(heapCopy(c.text).get(), c.pattern.c_str(), c.replacement.c_str())),
              c.result)
        << c.text << " / " << c.pattern << " / " << c.replacement;
  }
  EXPECT_EQ(replaceAll(nullptr, "a", "b"), nullptr);
  EXPECT_EQ(replaceAll("a", nullptr, "b"), nullptr);
  EXPECT_EQ(replaceAll("a", "a", nullptr), nullptr);
}

}  // namespace
