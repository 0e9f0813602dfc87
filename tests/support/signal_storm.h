// SIGALRM every 2 ms for as long as a storm lives, with a handler installed without
// SA_RESTART, so every blocking call of an exchange in that time sees EINTR. Restores the
// previous handler and stops the timer however the test ends.
#pragma once

namespace testpeer {

class SignalStorm {
 public:
  // Whether the system has signals that interrupt a waiting call (Windows has none).
  static bool available();
  SignalStorm();
  ~SignalStorm();
  SignalStorm(const SignalStorm&) = delete;
  SignalStorm& operator=(const SignalStorm&) = delete;

  // Signals delivered since the storm began.
  static int count();
};

}  // namespace testpeer
