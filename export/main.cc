#include "export/teskclientexport.h"

int main(int argc, char** argv) {
  TeskClientExport client{};
  return client.run(argc, argv);
}
