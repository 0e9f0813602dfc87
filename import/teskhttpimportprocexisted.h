// The import's running check, which also reports how many rows were imported and rejected.
#pragma once

#include <cstdint>

#include "common/teskhttpprocexisted.h"

class TeskHttpImportProcExisted : public TeskHttpProcExisted {
 public:
  explicit TeskHttpImportProcExisted(TeskComClient* client);

  int32_t m_ok_count = 0;
  int32_t m_ng_count = 0;

  int readResult(const nlohmann::json& reply) override;
};
