// Fetches the file the export job produced.
#pragma once

#include "common/teskhttpdownload.h"

class TeskHttpExportFileDownload : public TeskHttpDownload {
 public:
  explicit TeskHttpExportFileDownload(TeskComClient* client);

  int setParams(TeskParamList& params) override;
};
