#include "base/textutil.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "base/cblock.h"
#include "base/cp932_table.h"
#include "platform/codepage.h"
#include "platform/file.h"

namespace {

CText allocate(size_t size) { return CText(static_cast<char*>(std::malloc(size))); }

// The result block of a conversion: factor * strlen(text) + extra bytes. Null for a null
// text, a size that does not exist, or exhausted memory; *length is strlen(text).
CText allocateFor(const char* text, size_t factor, size_t extra, size_t* length) {
  if (text == nullptr) return nullptr;
  *length = std::strlen(text);
  if (*length > (SIZE_MAX - extra) / factor) return nullptr;
  return allocate(factor * *length + extra);
}

// FULLWIDTH QUESTION MARK: what a double-byte code without a character becomes.
constexpr std::uint16_t kNoCharacter = 0xFF1F;

constexpr unsigned char kFirstKatakanaByte = 0xA1;
constexpr unsigned char kLastKatakanaByte = 0xDF;
constexpr std::uint32_t kFirstKatakana = 0xFF61;
constexpr std::uint32_t kLastKatakana = kFirstKatakana + (kLastKatakanaByte - kFirstKatakanaByte);

// Writes a character up to U+FFFF as UTF-8; returns the number of bytes (at most 3).
size_t putUtf8(char* out, std::uint32_t ch) {
  if (ch < 0x80) {
    out[0] = static_cast<char>(ch);
    return 1;
  }
  if (ch < 0x800) {
    out[0] = static_cast<char>(0xC0 | (ch >> 6));
    out[1] = static_cast<char>(0x80 | (ch & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (ch >> 12));
  out[1] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (ch & 0x3F));
  return 3;
}

// Reads one well-formed multi-byte UTF-8 sequence from the `available` bytes at
// `in`. Returns its length, or 0 when the first byte starts no well-formed
// sequence (overlong forms, surrogates and values above U+10FFFF included).
size_t readUtf8(const unsigned char* in, size_t available, std::uint32_t* ch) {
  const unsigned char first = in[0];
  size_t follow;
  std::uint32_t value;
  std::uint32_t minimum;
  if (first >= 0xC2 && first <= 0xDF) {
    follow = 1;
    value = first & 0x1F;
    minimum = 0x80;
  } else if (first >= 0xE0 && first <= 0xEF) {
    follow = 2;
    value = first & 0x0F;
    minimum = 0x800;
  } else if (first >= 0xF0 && first <= 0xF4) {
    follow = 3;
    value = first & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (available < follow + 1) return 0;
  for (size_t k = 1; k <= follow; ++k) {
    if ((in[k] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (in[k] & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *ch = value;
  return follow + 1;
}

// The code-page-932 code written for a character, or 0 when it has none.
std::uint16_t cp932Code(std::uint32_t ch) {
  const cp932::Pair* begin = cp932::kFromUnicode;
  const cp932::Pair* end = begin + cp932::kFromUnicodeCount;
  const cp932::Pair* found = std::lower_bound(
      begin, end, ch,
      [](const cp932::Pair& pair, std::uint32_t key) { return pair.unicode < key; });
  return (found != end && found->unicode == ch) ? found->code : 0;
}

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Escapes are decoded without checking; another character gives its low four bits.
  return c & 0x0F;
}

}  // namespace

// Every input byte gives at most three output bytes (a lone byte gives "?" or a
// three-byte character, a pair of bytes gives one character of at most three
// bytes), so 3 * length + 1 always fits in the reserved 4 * length + 8.
char* sjisToUtf8(const char* text) {
  size_t length = 0;
  CText result = allocateFor(text, 4, 8, &length);
  if (!result) return nullptr;
  char* out = result.get();
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  size_t o = 0;
  size_t i = 0;
  while (i < length) {
    const unsigned char byte = in[i];
    if (byte < 0x80) {
      out[o++] = static_cast<char>(byte);
      ++i;
    } else if (byte >= kFirstKatakanaByte && byte <= kLastKatakanaByte) {
      o += putUtf8(out + o, kFirstKatakana + (byte - kFirstKatakanaByte));
      ++i;
    } else if (const int lead = cp932::leadIndex(byte); lead >= 0) {
      // in[i + 1] is at worst the terminating NUL, which is no trail byte.
      const int trail = cp932::trailIndex(in[i + 1]);
      if (trail < 0) {
        o += putUtf8(out + o, kNoCharacter);
        ++i;
      } else {
        const std::uint16_t ch = cp932::kToUnicode[lead][trail];
        o += putUtf8(out + o, ch != 0 ? ch : kNoCharacter);
        i += 2;
      }
    } else {
      out[o++] = '?';
      ++i;
    }
  }
  out[o] = '\0';
  return result.release();
}

// Every input sequence gives at most as many output bytes as it has (one byte
// gives one, a sequence of two to four bytes gives one or two), so length + 1
// always fits in the reserved length + 12.
char* utf8ToSjis(const char* text) {
  size_t length = 0;
  CText result = allocateFor(text, 1, 12, &length);
  if (!result) return nullptr;
  char* out = result.get();
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  size_t o = 0;
  size_t i = 0;
  while (i < length) {
    if (in[i] < 0x80) {
      out[o++] = static_cast<char>(in[i++]);
      continue;
    }
    std::uint32_t ch = 0;
    const size_t used = readUtf8(in + i, length - i, &ch);
    if (used == 0) {
      out[o++] = '?';
      ++i;
      continue;
    }
    i += used;
    if (ch >= kFirstKatakana && ch <= kLastKatakana) {
      out[o++] = static_cast<char>(kFirstKatakanaByte + (ch - kFirstKatakana));
    } else if (const std::uint16_t code = ch <= 0xFFFF ? cp932Code(ch) : 0; code != 0) {
      out[o++] = static_cast<char>(code >> 8);
      out[o++] = static_cast<char>(code & 0xFF);
    } else {
      out[o++] = '?';
    }
  }
  out[o] = '\0';
  return result.release();
}

void base64Encode(size_t length, const unsigned char* bytes, char* out) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (out == nullptr) return;
  if (bytes == nullptr) length = 0;
  size_t o = 0;
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out[o++] = kAlphabet[(group >> 18) & 0x3F];
    out[o++] = kAlphabet[(group >> 12) & 0x3F];
    out[o++] = kAlphabet[(group >> 6) & 0x3F];
    out[o++] = kAlphabet[group & 0x3F];
  }
  const size_t rest = length - i;
  if (rest > 0) {
    std::uint32_t group = bytes[i] << 16;
    if (rest == 2) group |= bytes[i + 1] << 8;
    out[o++] = kAlphabet[(group >> 18) & 0x3F];
    out[o++] = kAlphabet[(group >> 12) & 0x3F];
    out[o++] = rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out[o++] = '=';
  }
  out[o] = '\0';
}

bool base64DecodeUnpadded(const std::string& text, std::string* out) {
  out->clear();
  if (text.empty() || text.size() % 4 == 1) return false;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) return false;
    group = ((group << 6) | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  *out = std::move(bytes);
  return true;
}

char* urlEncode(const char* text) {
  if (text == nullptr) return nullptr;
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto keeps = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
  };
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  const size_t length = std::strlen(text);
  const size_t escaped = static_cast<size_t>(
      std::count_if(in, in + length, [&](unsigned char c) { return !keeps(c); }));
  if (escaped > (SIZE_MAX - length - 1) / 2) return nullptr;
  CText result = allocate(length + 2 * escaped + 1);
  if (!result) return nullptr;
  char* out = result.get();
  size_t o = 0;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = in[i];
    if (c == ' ') {
      out[o++] = '+';
    } else if (keeps(c)) {
      out[o++] = static_cast<char>(c);
    } else {
      out[o++] = '%';
      out[o++] = kHex[c >> 4];
      out[o++] = kHex[c & 0x0F];
    }
  }
  out[o] = '\0';
  return result.release();
}

void urlDecode(char* text) {
  if (text == nullptr) return;
  char* write = text;
  const char* read = text;
  while (*read != '\0') {
    // read[2] is looked at only when read[1] is not the terminator.
    if (read[0] == '%' && read[1] != '\0' && read[2] != '\0') {
      const int value = hexValue(static_cast<unsigned char>(read[1])) * 16 +
                        hexValue(static_cast<unsigned char>(read[2]));
      *write++ = static_cast<char>(value & 0xFF);
      read += 3;
    } else if (read[0] == '+') {
      *write++ = ' ';
      ++read;
    } else {
      *write++ = *read++;
    }
  }
  *write = '\0';
}

void freeQuery(int count, char** names, char** values) {
  for (int k = 0; k < count; ++k) {
    if (names != nullptr) std::free(names[k]);
    if (values != nullptr) std::free(values[k]);
  }
  std::free(names);
  std::free(values);
}

int parseQuery(char* query, char*** names, char*** values) {
  if (query == nullptr || names == nullptr || values == nullptr) return -9;
  *names = nullptr;
  *values = nullptr;
  const size_t length = std::strlen(query);
  // A "&" in the last position closes the last pair instead of opening another.
  size_t pairs = 1;
  for (size_t i = 0; i + 1 < length; ++i) {
    if (query[i] == '&') ++pairs;
  }
  if (pairs > INT_MAX) return -1;
  const int count = static_cast<int>(pairs);
  auto** nameList = static_cast<char**>(std::calloc(pairs, sizeof(char*)));
  auto** valueList = static_cast<char**>(std::calloc(pairs, sizeof(char*)));
  if (nameList == nullptr || valueList == nullptr) {
    freeQuery(0, nameList, valueList);
    return -1;
  }
  // One pass: each pair is copied out once and the query is only emptied at the end, so a
  // long query of many pairs costs time linear in its length.
  const char* read = query;
  for (int k = 0; k < count; ++k) {
    const size_t piece = std::strcspn(read, "&");
    nameList[k] = static_cast<char*>(std::malloc(piece + 1));
    valueList[k] = static_cast<char*>(std::malloc(piece + 1));
    if (nameList[k] == nullptr || valueList[k] == nullptr) {
      freeQuery(k + 1, nameList, valueList);
      return -1;
    }
    std::memcpy(nameList[k], read, piece);
    nameList[k][piece] = '\0';
    read += piece + (read[piece] == '&' ? 1 : 0);
    // Decoding before splitting lets an encoded "=" split the pair.
    urlDecode(nameList[k]);
    if (char* equals = std::strchr(nameList[k], '='); equals != nullptr) {
      *equals = '\0';
      std::memcpy(valueList[k], equals + 1, std::strlen(equals + 1) + 1);
    } else {
      valueList[k][0] = '\0';
    }
  }
  query[0] = '\0';  // consumed, as callers expect
  *names = nameList;
  *values = valueList;
  return count;
}

char* replaceAll(const char* text, const char* pattern, const char* replacement) {
  if (text == nullptr || pattern == nullptr || replacement == nullptr) return nullptr;
  const size_t textLength = std::strlen(text);
  const size_t patternLength = std::strlen(pattern);
  const size_t replacementLength = std::strlen(replacement);
  size_t occurrences = 0;
  if (patternLength > 0) {
    for (const char* hit = std::strstr(text, pattern); hit != nullptr;
         hit = std::strstr(hit + patternLength, pattern)) {
      ++occurrences;
    }
  }
  // occurrences * patternLength <= textLength, so only the growth can overflow.
  const size_t kept = textLength - occurrences * patternLength;
  if (replacementLength > 0 && occurrences > (SIZE_MAX - kept - 1) / replacementLength)
    return nullptr;
  const size_t resultLength = kept + occurrences * replacementLength;
  CText result = allocate(resultLength + 1);
  if (!result) return nullptr;
  char* out = result.get();
  const char* read = text;
  for (size_t n = 0; n < occurrences; ++n) {
    const char* hit = std::strstr(read, pattern);
    std::memcpy(out, read, static_cast<size_t>(hit - read));
    out += hit - read;
    std::memcpy(out, replacement, replacementLength);
    out += replacementLength;
    read = hit + patternLength;
  }
  std::memcpy(out, read, std::strlen(read) + 1);
  return result.release();
}

namespace {

// -1 while the run has not decided, else 0 (code page 932) or 1 (UTF-8).
int g_local_utf8 = -1;

}  // namespace

bool readLocalCodePage() {
  if (g_local_utf8 < 0) setLocalTextUtf8(platform::localCodePageIsUtf8());
  return g_local_utf8 == 1;
}

bool localTextIsUtf8() { return g_local_utf8 == 1; }

void setLocalTextUtf8(bool utf8) {
  g_local_utf8 = utf8 ? 1 : 0;
  // A 0x5C byte is a Shift_JIS trail byte only in code page 932; in UTF-8 it is always "\".
  platform::setPathsInCodePage932(!utf8);
}

std::string localToUtf8(const std::string& text) {
  if (localTextIsUtf8()) return text;
  CText utf8(sjisToUtf8(text.c_str()));
  return utf8 ? std::string(utf8.get()) : text;
}

std::string utf8ToLocal(const std::string& text) {
  if (localTextIsUtf8()) return text;
  CText local(utf8ToSjis(text.c_str()));
  return local ? std::string(local.get()) : text;
}

bool isUtf8(const std::string& text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t length = text.size();
  size_t i = 0;
  while (i < length) {
    if (in[i] < 0x80) {
      ++i;
      continue;
    }
    std::uint32_t ch = 0;
    const size_t used = readUtf8(in + i, length - i, &ch);
    if (used == 0) return false;
    i += used;
  }
  return true;
}
