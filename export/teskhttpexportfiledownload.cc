/*
 * Adds the export's separator to the download request's parameters, after the base parameters,
 * when one is set; the client must be a TeskClientExport.
 */
#include "export/teskhttpexportfiledownload.h"

#include "export/teskclientexport.h"

TeskHttpExportFileDownload::TeskHttpExportFileDownload(TeskComClient* client)
    : TeskHttpDownload(client) {}

int TeskHttpExportFileDownload::setParams(TeskParamList& params) {
  int r = TeskComHttp::setParams(params);
  if (r != 0) return r;
  auto* teskexport = static_cast<TeskClientExport*>(m_teskcomclient);
  if (!teskexport->m_char_sep.empty()) params.push_back({"char_sep", teskexport->m_char_sep});
  return 0;
}
