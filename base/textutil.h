// Text conversions over NUL-terminated byte strings: code page 932 <-> UTF-8,
// Base64, URL encoding and query splitting, substring replacement.
// Every returned char* is a new block from the C allocator; the caller frees it
// with free().
#pragma once

#include <cstddef>
#include <string>

// Code page 932 (Shift_JIS with Microsoft's extensions) to UTF-8.
// The result block is 4 * strlen(text) + 8 bytes; null for null or no memory.
// Malformed input never stops the conversion and never swallows a following byte:
// - a lead byte (0x81-0x9F, 0xE0-0xFC) with a trail byte (0x40-0x7E, 0x80-0xFC)
//   whose code has no character (user-defined area 0xF0-0xF9 included) gives
//   U+FF1F;
// - a lead byte followed by anything else (end of text included) gives U+FF1F
//   and the next byte is converted on its own;
// - a byte that starts nothing (0x80, 0xA0, 0xFD-0xFF) gives "?".
char* sjisToUtf8(const char* text);

// UTF-8 to code page 932. The result block is strlen(text) + 12 bytes; null for
// null or no memory. A character with several codes gets the first in JIS order
// (JIS X 0208, NEC row 13, IBM extensions 0xFA-0xFC; never 0xED/0xEE).
// A character up to U+FFFF without a code, and any well-formed character above
// U+FFFF, gives one "?". Each byte that does not belong to a well-formed
// sequence (stray continuation, truncated sequence, overlong form, surrogate,
// 0xF5-0xFF) gives its own "?", and the next byte is converted on its own.
char* utf8ToSjis(const char* text);

// Standard Base64 with "=" padding and no line breaks. out must hold
// 4 * ceil(length / 3) + 1 bytes; it receives the encoding and a NUL.
void base64Encode(size_t length, const unsigned char* bytes, char* out);

// The reverse for Base64 without its "=" padding (as the debug log writes it): true and the
// bytes in *out when text is one or more characters of the standard alphabet and its length
// leaves no lone character over (length % 4 != 1); false otherwise, *out then empty. Unused
// low bits of the last character are ignored.
bool base64DecodeUnpadded(const std::string& text, std::string* out);

// Letters, digits and the space stay (the space as "+"); every other byte becomes
// "%XX" with upper-case digits. Null for null or no memory.
char* urlEncode(const char* text);

// In place: "%" and the next two characters become one byte (the digits are not
// checked), "+" becomes a space. A "%" with fewer than two characters after it
// is copied unchanged.
void urlDecode(char* text);

// Splits "name=value&..." into decoded pairs, consuming query. An empty query
// is one pair with an empty name and value; a trailing "&" adds no pair.
// Returns the number of pairs, -9 for a null argument, -1 for no memory (the
// outputs are then null). Release the pairs with freeQuery.
int parseQuery(char* query, char*** names, char*** values);
void freeQuery(int count, char** names, char** values);

// Replaces every non-overlapping occurrence of pattern, left to right. An empty
// pattern gives a copy of text. Null for a null argument or no memory.
char* replaceAll(const char* text, const char* pattern, const char* replacement);

// Local text: the command line, file and directory names, the console. It is in the system's
// code page: UTF-8 when the locale (on Windows the ANSI code page) says so, code page 932
// otherwise. The run reads that once at start-up with readLocalCodePage; until then, and in
// tests that do not set it, local text is code page 932.
bool readLocalCodePage();
bool localTextIsUtf8();
// Fixes the local code page for the rest of the run (tests, and readLocalCodePage itself).
// Also tells the platform's path layer which bytes of a path can be separators.
void setLocalTextUtf8(bool utf8);

// Local text to UTF-8 (messages, what is sent to the server) and back (the console): the
// identity while local text is UTF-8, sjisToUtf8 / utf8ToSjis while it is code page 932. When
// the conversion gives nothing (exhausted memory), the text comes back unchanged.
std::string localToUtf8(const std::string& text);
std::string utf8ToLocal(const std::string& text);

// True when text is well-formed UTF-8 throughout (no stray or truncated sequences, overlong
// forms, surrogates or values above U+10FFFF).
bool isUtf8(const std::string& text);
