// Asks whether the server job still runs.
#pragma once

#include "common/teskcomhttp.h"

class TeskHttpProcExisted : public TeskComHttp {
 public:
  explicit TeskHttpProcExisted(TeskComClient* client) : TeskComHttp(client) { m_read_only = true; }

  // Base envelope; "execflg" present and not exactly "0" sets m_execflg; a "self_message"
  // is the failure text (kCommandError).
  int readResult(const nlohmann::json& reply) override;

  bool m_execflg = false;
};
