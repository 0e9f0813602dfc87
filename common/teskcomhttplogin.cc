#include "common/teskcomhttplogin.h"

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/textutil.h"
#include "common/tesk_codes.h"
#include "common/teskcomclient.h"

int TeskComHttpLogin::setParams(TeskParamList& params) {
  int r = TeskComHttp::setParams(params);
  if (r != 0) {
    return r;
  }
  // The client refuses to run without an access key; a login without one is a caller's
  // fault, reported as a failed command rather than by ending the process.
  if (m_teskcomclient->m_access_key.empty()) {
    m_teskcomclient->writeDebugLog("[%s][%d]", "TeskComHttpLogin", __LINE__);
    return kCommandError;
  }
  params.emplace_back("access_key", m_teskcomclient->m_access_key);
  return 0;
}

int TeskComHttpLogin::readResult(const nlohmann::json& reply) {
  int r = TeskComHttp::readResult(reply);
  if (r != 0) {
    return r;
  }
  std::string text;
  if (readText(reply, "rssid", text)) {
    // The session id goes into the cookie exactly as request values are encoded.
    std::unique_ptr<char, decltype(&std::free)> encoded(urlEncode(text.c_str()), &std::free);
    if (encoded) {
      m_rssid = encoded.get();
    }
  }
  if (readText(reply, "STOKEN", text)) {
    m_stoken = text;
  }
  return 0;
}
