#include "export/teskclientexport.h"

int main(int argc, char** argv) {
  // Before anything else: a stop at any moment must end the run with exit code 1, never
  // kill it halfway.
  TeskComClient::installStopHandlers();
  TeskClientExport client{};
  return client.run(argc, argv);
}
