/*
 * Splits a log at line feeds and makes each line readable on its own, keeping the line feeds in
 * place.
 */
#include "decodelog/logdecoder.h"

#include "base/nulog.h"
#include "base/textutil.h"

namespace {

std::string readableLine(const std::string& line) {
  std::string body = line;
  if (!body.empty() && body.back() == '\r') body.pop_back();
  std::string plain;
  // The CR is dropped only for a deciphered line; a line that does not decipher keeps it.
  std::string text = decryptLogLine(body, &plain) ? plain : line;
  // The conversion works on C strings: a NUL would cut the line short.
  if (text.find('\0') != std::string::npos || !isUtf8(text)) return text;
  return utf8ToLocal(text);
}

}  // namespace

std::string decodeLogText(const std::string& log) {
  std::string out;
  out.reserve(log.size());
  size_t start = 0;
  while (true) {
    const size_t end = log.find('\n', start);
    // An npos length takes the rest, so a last line without a line feed is still decoded.
    out += readableLine(log.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}
