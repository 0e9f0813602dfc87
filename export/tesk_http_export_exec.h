// Starts the server's export job with the export settings.
#pragma once

#include "common/tesk_com_http.h"

class TeskHttpExportExec : public TeskComHttp {
 public:
  explicit TeskHttpExportExec(TeskComClient* client);

 protected:
  int setParams(TeskParamList& params) override;
};
