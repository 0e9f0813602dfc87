// Logout: base request, success when "status" is "ok".
#pragma once

#include "common/teskcomhttp.h"

class TeskComHttpLogout : public TeskComHttp {
 public:
  explicit TeskComHttpLogout(TeskComClient* client) : TeskComHttp(client) { m_read_only = true; }
};
