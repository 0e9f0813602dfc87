/*
 * Encodes each byte as two lowercase hex digits, high nibble first: "\x0A\xFF" becomes "0aff".
 * Reading through unsigned char keeps bytes above 0x7f from giving a negative index.
 */
#include "support/hex.h"

namespace testpeer {

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace testpeer
