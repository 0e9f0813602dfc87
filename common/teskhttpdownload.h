// Fetches a file the server produced; every HTTP 200 reply is its content, unless the
// body is the server's failing reply envelope.
#pragma once

#include <cstddef>
#include <string>

#include "common/teskcomhttp.h"

class TeskHttpDownload : public TeskComHttp {
 public:
  // Largest body that is looked at as a possible refusal: the server's envelope is a few
  // hundred bytes, and a body this size or larger is always content.
  static constexpr std::size_t kMaxRefusalBytes = 64 * 1024;

  explicit TeskHttpDownload(TeskComClient* client) : TeskComHttp(client) {}

  // m_data = the whole body, byte for byte (NUL bytes included); no JSON reading, except
  // that checkRefusal runs first.
  int readReply() override;

  // The server answers a download it refuses with HTTP 200 and its JSON envelope. When
  // the body (length bytes at data, the whole body) is exactly one JSON object whose
  // "status" is present and not "ok", the envelope is read as for any command (m_errmsg,
  // m_errorno) and the result is kCommandError; otherwise 0 and nothing is changed. Only
  // bodies below kMaxRefusalBytes whose first byte after JSON white space is "{" are
  // parsed: a CSV never parses as such an object.
  int checkRefusal(const char* data, std::size_t length);

  std::string m_data;
};
