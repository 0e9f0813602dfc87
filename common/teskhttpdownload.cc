#include "common/teskhttpdownload.h"

#include <nlohmann/json.hpp>

#include "common/tesk_codes.h"

int TeskHttpDownload::readReply() {
  m_data.clear();
  if (m_body == nullptr) {
    return 0;
  }
  int r = checkRefusal(m_body, m_body_len);
  if (r != 0) {
    return r;
  }
  // The content is written to a file byte for byte, so it is kept by its length: a NUL
  // byte in the data is content, not its end.
  m_data.assign(m_body, m_body_len);
  return 0;
}

int TeskHttpDownload::checkRefusal(const char* data, std::size_t length) {
  if (data == nullptr || length >= kMaxRefusalBytes) {
    return 0;
  }
  std::size_t first = 0;
  while (first < length && (data[first] == ' ' || data[first] == '\t' || data[first] == '\r' ||
                            data[first] == '\n')) {
    ++first;
  }
  if (first == length || data[first] != '{') {
    return 0;
  }
  nlohmann::json reply;
  if (!parseObject(data, length, reply) && !parseMendedFailure(data, length, reply)) {
    return 0;
  }
  auto status = reply.find("status");
  if (status == reply.end() ||
      (status->is_string() && status->get_ref<const std::string&>() == "ok")) {
    return 0;
  }
  // readResult reads the envelope the way every command does; "status" is not "ok",
  // so it fails with the server's message.
  return readResult(reply);
}
