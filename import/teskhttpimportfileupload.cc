#include "import/teskhttpimportfileupload.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <memory>

#include "base/cblock.h"
#include "base/textutil.h"
#include "import/teskclientimport.h"

namespace {

constexpr const char* kTag = "TeskHttpImportFileUpload";
// Result of a step that ran out of memory.
constexpr int kOutOfMemory = -10;

}  // namespace

TeskHttpImportFileUpload::TeskHttpImportFileUpload(TeskComClient* client) : TeskComHttp(client) {}

bool TeskHttpImportFileUpload::buildPaths(std::string* relative, std::string* full) {
  auto* teskimport = static_cast<TeskClientImport*>(m_teskcomclient);
  CText rel(sjisToUtf8(m_attach_filepath.c_str()));
  CText dir(sjisToUtf8(teskimport->m_attach_dir.c_str()));
  if (!rel || !dir) return false;
  // In UTF-8 a 0x5C byte is always a real backslash, so the separators can be swapped safely.
  std::string joined = std::string(dir.get()) + rel.get();
  for (char& c : joined) {
    if (c == '\\') c = '/';
  }
  *relative = rel.get();
  *full = joined;
  return true;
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
  if (!buildPaths(&relative, &full)) {
    m_errmsg = m_teskcomclient->getMessage(
        kOutOfMemory, TeskOptionMap{{"name", sjisToUtf8Text(m_attach_filepath)}});
    m_teskcomclient->writeDebugLog("[%s][%d]", kTag, __LINE__);
    return kOutOfMemory;
  }
  r = m_http.addAttachFile("attach", full.c_str(), nullptr, nullptr);
  if (r != 0) {
    m_errmsg = m_teskcomclient->getMessage(kMsgFileUnreadable, TeskOptionMap{{"name", full}});
    m_teskcomclient->writeDebugLog("[%s][%d]ret[%d]", kTag, __LINE__, r);
    return kMsgFileUnreadable;
  }
  params.push_back({"file_path", relative});
  return 0;
}

int TeskHttpImportFileUpload::mapTransportError(int code) {
  if (code != kTransportAttachRead) return TeskComHttp::mapTransportError(code);
  int saved_errno = errno;
  std::string relative, full;
  if (!buildPaths(&relative, &full)) return kCommandError;
  m_errmsg = m_teskcomclient->getMessage(kMsgFileUnreadable, TeskOptionMap{{"name", full}});
  m_teskcomclient->writeDebugLog("[%s][%d]ret[%d]errno=[%d]", kTag, __LINE__, code, saved_errno);
  return kMsgFileUnreadable;
}
