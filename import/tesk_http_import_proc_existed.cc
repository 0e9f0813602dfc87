/*
 * Reads the import job's status reply. The base class's result comes first, and then the counts of
 * imported and rejected rows.
 */
#include "import/tesk_http_import_proc_existed.h"

#include <cstdlib>
#include <string>

TeskHttpImportProcExisted::TeskHttpImportProcExisted(TeskComClient* client)
    : TeskHttpProcExisted(client) {}

int TeskHttpImportProcExisted::readResult(const TeskJson& reply) {
  int r = TeskHttpProcExisted::readResult(reply);
  if (r != 0) return r;
  std::string text;
  // An absent count field keeps the previous value, and a non-numeric one reads as 0.
  if (readText(reply, "import_ok_data", &text)) m_ok_count = static_cast<int32_t>(strtol(text.c_str(), nullptr, 10));
  if (readText(reply, "import_ng_data", &text)) m_ng_count = static_cast<int32_t>(strtol(text.c_str(), nullptr, 10));
  return 0;
}
