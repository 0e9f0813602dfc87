// Windows interrupts no waiting call with a signal: a stop request runs its handler on a
// thread of its own. There is no storm to make, and the tests that need one skip.
#include "support/signal_storm.h"

namespace testpeer {

bool SignalStorm::available() { return false; }
SignalStorm::SignalStorm() = default;
SignalStorm::~SignalStorm() = default;
int SignalStorm::count() { return 0; }

}  // namespace testpeer
