// Fetches the file the export job produced.
#pragma once

#include "common/tesk_http_download.h"

class TeskHttpExportFileDownload : public TeskHttpDownload {
 public:
  explicit TeskHttpExportFileDownload(TeskComClient* client);

 protected:
  int setParams(TeskParamList& params) override;
  // The exported file may hold any byte, NUL included: the content is the whole body by its
  // length, not the body up to its first NUL.
  int readReply() override;
};
