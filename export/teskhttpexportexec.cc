/*
 * Adds the export job's settings to the request parameters, after the base class's own. Each
 * string setting goes only when it is non-empty. A non-empty filter also sets proc_range to
 * "searched". The client must be a TeskClientExport.
 */
#include "export/teskhttpexportexec.h"

#include "export/teskclientexport.h"

TeskHttpExportExec::TeskHttpExportExec(TeskComClient* client) : TeskComHttp(client) {}

int TeskHttpExportExec::setParams(TeskParamList& params) {
  int r = TeskComHttp::setParams(params);
  if (r != 0) return r;
  // The static_cast assumes this request was built for an export client; any other client type
  // would be read as the wrong object.
  auto* teskexport = static_cast<TeskClientExport*>(m_teskcomclient);
  auto addIfSet = [&params](const char* name, const std::string& value) {
    if (!value.empty()) params.push_back({name, value});
  };
  addIfSet("char_code", teskexport->m_char_code);
  addIfSet("char_sep", teskexport->m_char_sep);
  addIfSet("title_header", teskexport->m_title_header);
  addIfSet("user_value_kind", teskexport->m_user_value_kind);
  addIfSet("group_value_kind", teskexport->m_group_value_kind);
  addIfSet("fields", teskexport->m_fields);
  // The filter and its range go as a pair: with no filter text, neither is sent.
  if (!teskexport->m_filter.empty()) {
    params.push_back({"proc_range", "searched"});
    params.push_back({"filter", teskexport->m_filter});
  }
  return 0;
}
