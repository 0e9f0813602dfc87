/*
 * Download request for the exported file: it adds the export's separator to the request and takes
 * the reply body whole.
 */
#include "export/tesk_http_export_file_download.h"

#include "export/tesk_client_export.h"

TeskHttpExportFileDownload::TeskHttpExportFileDownload(TeskComClient* client)
    : TeskHttpDownload(client) {}

int TeskHttpExportFileDownload::setParams(TeskParamList& params) {
  int r = TeskComHttp::setParams(params);
  if (r != 0) return r;
  // The client must be a TeskClientExport; char_sep is sent only when set.
  auto* teskexport = static_cast<TeskClientExport*>(m_teskcomclient);
  if (!teskexport->m_char_sep.empty()) params.push_back({"char_sep", teskexport->m_char_sep});
  return 0;
}

int TeskHttpExportFileDownload::readReply() {
  if (m_body == nullptr) {
    m_data.clear();
  } else {
    m_data.assign(m_body, m_body_len);
  }
  return 0;
}
