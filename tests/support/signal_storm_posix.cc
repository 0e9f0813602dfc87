/*
 * Installs a counting SIGALRM handler without SA_RESTART and arms a repeating 2 ms real-time
 * timer. The destructor disarms the timer before restoring the saved handler, so no alarm reaches
 * the old handler.
 */
#include <sys/time.h>

#include <csignal>

#include "support/signal_storm.h"

namespace testpeer {

namespace {

volatile sig_atomic_t g_count = 0;
struct sigaction g_previous {};

}  // namespace

bool SignalStorm::available() { return true; }

SignalStorm::SignalStorm() {
  g_count = 0;
  struct sigaction action {};
  action.sa_handler = [](int) { g_count = g_count + 1; };
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGALRM, &action, &g_previous);
  itimerval every2ms{{0, 2000}, {0, 2000}};
  setitimer(ITIMER_REAL, &every2ms, nullptr);
}

SignalStorm::~SignalStorm() {
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &g_previous, nullptr);
}

int SignalStorm::count() { return g_count; }

}  // namespace testpeer
