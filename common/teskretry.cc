/*
 * Decides whether a failed request may be sent again and how long to wait first, then performs the
 * resends. send drives the rest: after each failure it asks safeToRetry using the command's
 * read-only flag, transport code and failure record. It takes the wait from waitSeconds, fed with
 * the Retry-After seconds the command kept, and sleeps through wait, which the stopSignal flag
 * cuts short. Nothing else is kept between calls.
 */
#include "common/teskretry.h"

#include <cstdint>

#include "common/tesk_codes.h"
#include "common/teskcomclient.h"
#include "common/teskcomhttp.h"
#include "http/nuhttp_codes.h"
#include "http/nuhttp_wire.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace {

const char kTag[] = "TeskRetry";
// How often a wait looks for a stop signal.
constexpr unsigned kWaitStepMs = 50;

// Only 502, 503 and 504 count here; every other status is final.
bool isGatewayStatus(int code) { return code == 502 || code == 503 || code == 504; }

}  // namespace

bool TeskRetry::safeToRetry(bool readOnly, int transportCode, const NuFailure& failure) {
  if (!failure.requestSent) {
    // Only a connection that failed: a refused certificate or an unusable url fails the
    // same way every time.
    switch (failure.cause) {
      case NuFailureCause::kRefused:
      case NuFailureCause::kHostUnknown:
      case NuFailureCause::kConnectFailed:
      case NuFailureCause::kTimeout:
        // These connect-level causes count only with a negative transport code, never with a
        // status.
        return transportCode < 0;
      default:
        return isGatewayStatus(transportCode);
    }
  }
  // Once bytes went out, a request that writes could already have taken effect, so it is never
  // repeated.
  if (!readOnly) return false;
  switch (transportCode) {
    case kHttpFailed:
    case kHttpTimeout:
    case kHttpSocketError:
    case kHttpSslSend:
    case kHttpSslReceive:
    case kHttpBrokenReply:
      return true;
    default:
      return isGatewayStatus(transportCode);
  }
}

int TeskRetry::waitSeconds(int firstWait, int retry, int transportCode, int retryAfter) {
  // A retryAfter above kMaxWaitSeconds (parseRetryAfter gives 61 for any larger value) falls back
  // to the doubling.
  if (transportCode == 503 && retryAfter >= 0 && retryAfter <= kMaxWaitSeconds) {
    return retryAfter;
  }
  std::int64_t seconds = firstWait < 0 ? 0 : firstWait;
  // Example: firstWait 5 and retry 3 give 5, 10, 20; retry 5 reaches 80 and is capped to 60.
  // Doubling stops once the bound is reached, so the 64-bit value cannot overflow however large
  // retry is.
  for (int i = 1; i < retry && seconds < kMaxWaitSeconds; ++i) seconds *= 2;
  return seconds > kMaxWaitSeconds ? kMaxWaitSeconds : static_cast<int>(seconds);
}

int TeskRetry::parseRetryAfter(const char* value) {
  if (value == nullptr) return -1;
  const char* at = value;
  while (*at == ' ' || *at == '\t') ++at;
  std::int64_t seconds = 0;
  const char* digits = at;
  for (; *at >= '0' && *at <= '9'; ++at) {
    // Digits past the bound are still consumed but no longer added, so "120" gives 120 and a long
    // run of digits cannot overflow.
    if (seconds <= kMaxWaitSeconds) seconds = seconds * 10 + (*at - '0');
  }
  if (at == digits) return -1;
  while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') ++at;
  // Anything after the digits other than blanks and line ends, such as a date, makes the value
  // unusable.
  if (*at != '\0') return -1;
  // Beyond the bound the value only needs to stay beyond it.
  return seconds > kMaxWaitSeconds ? kMaxWaitSeconds + 1 : static_cast<int>(seconds);
}

int TeskRetry::retryAfter(int count, char* const* names, char* const* values) {
  return parseRetryAfter(httpHeaderValue(count, names, values, "Retry-After"));
}

bool TeskRetry::wait(int seconds) {
  const std::int64_t end = platform::monotonicMilliseconds() + std::int64_t{seconds} * 1000;
  while (stopSignal == 0) {
    const std::int64_t left = end - platform::monotonicMilliseconds();
    // A zero or negative wait returns at once, unless a stop is already pending.
    if (left <= 0) return true;
    // The last step sleeps only what is left, so the wait ends on time rather than up to 50 ms
    // late.
    platform::sleepMilliseconds(left < kWaitStepMs ? static_cast<unsigned>(left) : kWaitStepMs);
  }
  return false;
}

int TeskRetry::send(TeskComHttp& command, const std::string& url, const std::string& body) {
  int r = command.sendCommand(url, body);
  // A command without a client has no retry settings, so its first result stands.
  if (r == 0 || command.m_teskcomclient == nullptr) return r;
  TeskComClient& client = *command.m_teskcomclient;
  for (int retry = 1; r != 0 && retry <= client.m_retry; ++retry) {
    const int code = command.m_transport_code;
    if (!safeToRetry(command.m_read_only, code, command.m_http.failure()) ||
        !command.restartReply()) {
      break;
    }
    const int seconds = waitSeconds(client.m_retry_wait, retry, code, command.m_retry_after);
    client.writeDebugLog("[%s][%d]cmd=[%s]ret=[%d]retry=[%d/%d]wait=[%d]", kTag, __LINE__,
                         command.m_action.c_str(), code, retry, client.m_retry, seconds);
    client.noteRetry(retry);
    if (!wait(seconds)) {
      client.writeDebugLog("[%s][%d]cmd=[%s]stopped", kTag, __LINE__, command.m_action.c_str());
      command.m_errmsg = client.getMessage(kStopped);
      return kStopped;
    }
    // The failed attempt's text must not stand for an attempt that may succeed.
    command.m_errmsg.clear();
    r = command.sendCommand(url, body);
  }
  return r;
}
