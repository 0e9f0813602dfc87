/*
 * Adds the import's accepted and rejected row counts to the base running check, read only once the
 * base accepts the reply.
 */
#include "import/teskhttpimportprocexisted.h"

#include <nlohmann/json.hpp>
#include <string>

TeskHttpImportProcExisted::TeskHttpImportProcExisted(TeskComClient* client)
    : TeskHttpProcExisted(client) {}

int TeskHttpImportProcExisted::readResult(const nlohmann::json& reply) {
  int r = TeskHttpProcExisted::readResult(reply);
  if (r != 0) return r;
  std::string text;
  // A missing key leaves the count as it was, zero unless an earlier reply set it.
  if (readText(reply, "import_ok_data", text)) m_ok_count = toInt(text);
  if (readText(reply, "import_ng_data", text)) m_ng_count = toInt(text);
  return 0;
}
