// Uploads one attachment file as the part "attach", with its path relative to the attachment
// directory as "file_path".
#pragma once

#include <string>

#include "common/teskcomhttp.h"

class TeskHttpImportFileUpload : public TeskComHttp {
 public:
  explicit TeskHttpImportFileUpload(TeskComClient* client);

  // Relative to the attachment directory, local text exactly as the listing gave it.
  std::string m_attach_filepath;

  int setParams(TeskParamList& params) override;
  int mapTransportError(int code) override;
  // The message for the user after execute returned result: a failure that does not
  // name the attachment already (the server's refusal, a failed exchange) is told as the
  // upload of this attachment, by its path under the attachment folder.
  std::string failureText(int result) const;

 private:
  // The relative path and the full path of the attachment, both UTF-8, the full one with "/"
  // between all its levels (what the server and the messages see).
  void buildPaths(std::string* relative, std::string* full) const;
};
