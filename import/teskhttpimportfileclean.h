// Asks the server to discard what a failed or stopped import uploaded.
#pragma once

#include "common/teskcomhttp.h"

class TeskHttpImportFileClean : public TeskComHttp {
 public:
  explicit TeskHttpImportFileClean(TeskComClient* client);
};
