// Uploads the data file as the part "importfile" and starts the server's import job with the
// import settings.
#pragma once

#include <string>

#include "common/teskcomhttp.h"

class TeskHttpImportExec : public TeskComHttp {
 public:
  explicit TeskHttpImportExec(TeskComClient* client);

  std::string m_import_filepath;   // UTF-8: named in messages and the part's file name
  std::string m_import_localpath;  // local text as given: what the file is opened by

  int setParams(TeskParamList& params) override;
  int mapTransportError(int code) override;
  // The system's reason the data file could not be read, as the "$detail$" of the message.
  std::string fileDetailHere() const;
};
