// Uploads one attachment file as the part "attach", with its path relative to the attachment
// directory as "file_path".
#pragma once

#include <string>

#include "common/teskcomhttp.h"

class TeskHttpImportFileUpload : public TeskComHttp {
 public:
  explicit TeskHttpImportFileUpload(TeskComClient* client);

  std::string m_attach_filepath;  // relative to the attachment directory, Shift_JIS

  int setParams(TeskParamList& params) override;
  int mapTransportError(int code) override;

 private:
  // The relative path and the full path of the attachment, both UTF-8, the full one with "/"
  // between all its levels; false when a conversion fails.
  bool buildPaths(std::string* relative, std::string* full);
};
