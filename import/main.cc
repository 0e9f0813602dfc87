/*
 * Runs the import tool once and exits with run's result.
 */
#include "import/teskclientimport.h"

int main(int argc, char** argv) {
  TeskClientImport client{};
  return client.run(argc, argv);
}
