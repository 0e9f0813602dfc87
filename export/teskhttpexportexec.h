// Starts the server's export job with the export settings.
#pragma once

#include "common/teskcomhttp.h"

class TeskHttpExportExec : public TeskComHttp {
 public:
  explicit TeskHttpExportExec(TeskComClient* client);

  int setParams(TeskParamList& params) override;
};
