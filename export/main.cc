#include "export/tesk_client_export.h"

int main(int argc, char** argv) {
  TeskClientExport client{};
  return client.run(argc, argv);
}
