#include "import/tesk_client_import.h"

int main(int argc, char** argv) {
  TeskClientImport client{};
  return client.run(argc, argv);
}
