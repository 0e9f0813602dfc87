// Login: exchanges the access key for a session id and a token.
#pragma once

#include <string>

#include "common/teskcomhttp.h"

class TeskComHttpLogin : public TeskComHttp {
 public:
  explicit TeskComHttpLogin(TeskComClient* client) : TeskComHttp(client) {}

  // Base parameters, then ("access_key", client's m_access_key).
  int setParams(TeskParamList& params) override;
  // Base envelope, then "rssid" (URL-encoded into m_rssid) and "STOKEN" (m_stoken).
  int readResult(const nlohmann::json& reply) override;

  std::string m_rssid;
  std::string m_stoken;
};
