// Fetches a file the server produced; every HTTP 200 reply is its content.
#pragma once

#include <string>

#include "common/teskcomhttp.h"

class TeskHttpDownload : public TeskComHttp {
 public:
  explicit TeskHttpDownload(TeskComClient* client) : TeskComHttp(client) {}

  // m_data = the whole body, byte for byte (NUL bytes included); no JSON reading.
  int readReply() override;

  std::string m_data;
};
