#include <signal.h>

#include <initializer_list>

#include "platform/signals.h"

namespace platform {

void installStopHandler(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait that a stop interrupts must come back so that the run sees it.
  action.sa_flags = 0;

  sigset_t stops;
  sigemptyset(&stops);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    if (number == SIGHUP) {
      // Started under nohup: the user asked for the run to outlive the terminal.
      struct sigaction inherited {};
      if (sigaction(SIGHUP, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    }
    sigaction(number, &action, nullptr);
    sigaddset(&stops, number);
  }
  // A parent that started the tool with these blocked would leave it unstoppable; a stop
  // that is already pending is delivered here, to the handler just installed.
  sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

}  // namespace platform
