#include "common/teskhttpprocexisted.h"

#include <nlohmann/json.hpp>

#include "common/tesk_codes.h"

int TeskHttpProcExisted::readResult(const nlohmann::json& reply) {
  int r = TeskComHttp::readResult(reply);
  if (r != 0) {
    return r;
  }
  std::string text;
  if (readText(reply, "execflg", text)) {
    m_execflg = text != "0";
  }
  if (readText(reply, "self_message", text)) {
    // The server's own reason why the job cannot be followed; an empty one leaves the
    // catalogue text to setMessage.
    m_errmsg = text;
    return kCommandError;
  }
  return 0;
}
