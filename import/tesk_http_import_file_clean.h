// Asks the server to discard what a failed or stopped import uploaded.
#pragma once

#include "common/tesk_com_http.h"

class TeskHttpImportFileClean : public TeskComHttp {
 public:
  explicit TeskHttpImportFileClean(TeskComClient* client);
};
