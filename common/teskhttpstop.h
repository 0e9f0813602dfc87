// Asks the server to stop the running job; success when "status" is "ok".
#pragma once

#include "common/teskcomhttp.h"

class TeskHttpStop : public TeskComHttp {
 public:
  explicit TeskHttpStop(TeskComClient* client) : TeskComHttp(client) {}
};
