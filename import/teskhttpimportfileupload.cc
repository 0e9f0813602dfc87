#include "import/teskhttpimportfileupload.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <memory>

#include "base/textutil.h"
#include "common/teskfailuretext.h"
#include "import/teskclientimport.h"

namespace {

constexpr const char* kTag = "TeskHttpImportFileUpload";

}  // namespace

TeskHttpImportFileUpload::TeskHttpImportFileUpload(TeskComClient* client) : TeskComHttp(client) {}

void TeskHttpImportFileUpload::buildPaths(std::string* relative, std::string* full) const {
  const auto* teskimport = static_cast<const TeskClientImport*>(m_teskcomclient);
  *relative = localToUtf8(m_attach_filepath);
  // In UTF-8 a 0x5C byte is always a real backslash, so the separators can be swapped safely.
  *full = localToUtf8(teskimport->m_attach_dir) + *relative;
  for (char& c : *full) {
    if (c == '\\') c = '/';
  }
}

int TeskHttpImportFileUpload::setParams(TeskParamList& params) {
  int r = TeskComHttp::setParams(params);
  if (r != 0) return r;
  // The driver only uploads files it listed below a non-empty attachment directory; a command
  // built otherwise is refused rather than uploading from the working directory.
  const auto* teskimport = static_cast<const TeskClientImport*>(m_teskcomclient);
  if (m_attach_filepath.empty() || teskimport->m_attach_dir.empty()) {
    m_teskcomclient->writeDebugLog("[%s][%d]", kTag, __LINE__);
    return kCommandError;
  }
  std::string relative, full;
  buildPaths(&relative, &full);
  // Opened by the exact bytes the listing gave: converted to UTF-8 and back, a name may come
  // out as another one (Shift_JIS ED 40 as FA 5C). Only the server is sent the UTF-8 form.
  const std::string local = teskimport->m_attach_dir + m_attach_filepath;
  r = m_http.addAttachFile("attach", full.c_str(), nullptr, nullptr, local.c_str());
  if (r != 0) {
    m_errmsg = m_teskcomclient->getMessage(
        kMsgFileUnreadable,
        TeskOptionMap{{"name", full}, {"detail", lastFileDetail(*m_teskcomclient, local.c_str())}});
    m_teskcomclient->writeDebugLog("[%s][%d]ret[%d]", kTag, __LINE__, r);
    return kMsgFileUnreadable;
  }
  params.push_back({"file_path", relative});
  return 0;
}

std::string TeskHttpImportFileUpload::failureText(int result) const {
  std::string text;
  if (result == kMsgFileUnreadable || !m_teskcomclient->catalogueText("upload_failure", text)) {
    return m_errmsg;
  }
  std::string relative, full;
  buildPaths(&relative, &full);
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  return TeskComClient::substituteKeys(text, {{"message", m_errmsg}, {"name", relative}});
}

int TeskHttpImportFileUpload::mapTransportError(int code) {
  if (code != kTransportAttachRead) return TeskComHttp::mapTransportError(code);
  int saved_errno = errno;
  const auto* teskimport = static_cast<const TeskClientImport*>(m_teskcomclient);
  const std::string detail =
      lastFileDetail(*m_teskcomclient, (teskimport->m_attach_dir + m_attach_filepath).c_str());
  std::string relative, full;
  buildPaths(&relative, &full);
  m_errmsg = m_teskcomclient->getMessage(kMsgFileUnreadable,
                                         TeskOptionMap{{"name", full}, {"detail", detail}});
  m_teskcomclient->writeDebugLog("[%s][%d]ret[%d]errno=[%d]", kTag, __LINE__, code, saved_errno);
  return kMsgFileUnreadable;
}
