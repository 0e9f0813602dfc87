#include <csignal>

#include "platform/signals.h"

namespace platform {

namespace {

void (*volatile g_handler)(int) = nullptr;

// The C runtime puts a signal back to its default before it calls the handler, so a second
// Ctrl+C would end the process at once: arm again first, then pass the signal on.
extern "C" void onSignal(int signalNumber) {
  std::signal(signalNumber, onSignal);
  if (g_handler != nullptr) g_handler(signalNumber);
}

}  // namespace

// SIGINT is Ctrl+C (and Ctrl+Break); SIGTERM only raise() sends; Windows has no SIGHUP (a
// closed console ends the process without a signal the C runtime passes on).
void installStopHandler(void (*handler)(int)) {
  g_handler = handler;
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
}

}  // namespace platform
