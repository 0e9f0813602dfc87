// Retries of requests the network lost (settings "retry" and "retry_wait"). A request is sent
// again only where doing so cannot do anything twice: when none of its bytes reached the
// server, or when it only reads (the running checks, the downloads, the logout) and came to
// grief on the way back or at a gateway.
#pragma once

#include <string>

#include "http/nuhttp_failure.h"

class TeskComHttp;

class TeskRetry {
 public:
  // The longest wait before a retry, in seconds (and the bound of "retry_wait").
  static constexpr int kMaxWaitSeconds = 60;
  // The most extra tries "retry" may ask for.
  static constexpr int kMaxRetries = 100;

  // Whether an attempt that ended with transportCode (NuHttp::request's result; failure is
  // what it ran into) may be sent again: any request when none of its bytes went out and
  // the connection was refused, the host not found or the connect timed out (or a proxy
  // answered its tunnel with a gateway status); a read-only one after its bytes went out
  // when the reply broke off or timed out, or was a gateway's 502, 503 or 504. Never after
  // a refused certificate or any other status.
  static bool safeToRetry(bool readOnly, int transportCode, const NuFailure& failure);
  // Seconds before retry number `retry` (from 1): firstWait doubled for each earlier retry,
  // at most kMaxWaitSeconds; a 503 whose Retry-After (retryAfter >= 0) is within that bound
  // waits as it says instead.
  static int waitSeconds(int firstWait, int retry, int transportCode, int retryAfter);
  // A Retry-After value in seconds (digits, blanks around them), or -1 for anything else (an
  // HTTP date too: the clocks of two machines are no base for a wait).
  static int parseRetryAfter(const char* value);
  // parseRetryAfter of the reply header Retry-After among count names and values; -1 when
  // there is none.
  static int retryAfter(int count, char* const* names, char* const* values);
  // Waits seconds, or less when a stop signal arrives; false when one has.
  static bool wait(int seconds);

  // command.sendCommand(url, body), and again as often as the client's "retry" allows while
  // each failure is safe to retry: every retry is logged, shown on the console and counted
  // in the run summary. A stop signal during a wait ends it with kStopped (the stop's text
  // in m_errmsg).
  static int send(TeskComHttp& command, const std::string& url, const std::string& body);
};
