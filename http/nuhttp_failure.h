// What the last request of a NuHttp object ran into, in terms a user can act on: where it
// was going (the server's host and port, and the proxy's when one was used) and why the
// exchange failed, as far as the transport can tell. Filled by every request; the cause
// stays kNone when the request succeeded or failed in a way with no plainer name.
#pragma once

#include <string>

enum class NuFailureCause {
  kNone,
  kRefused,           // the TCP connect was refused
  kHostUnknown,       // the host name did not resolve
  kConnectFailed,     // the TCP connect failed for another reason (systemError tells)
  kTimeout,           // no connect or no answer within the time-out
  kTlsAnsweredPlain,  // the TLS handshake was answered in plain HTTP
  kPlainAnsweredTls,  // a plain request was answered with a TLS record
  kClosedEmpty,       // the peer closed the connection without a byte of reply
  kNotHttp,           // the reply does not start like HTTP (replyStart holds its first bytes)
};

struct NuFailure {
  NuFailureCause cause = NuFailureCause::kNone;
  std::string host;  // the server's host as the URL names it
  int port = 0;
  std::string proxyHost;  // empty without a proxy
  int proxyPort = 0;
  int systemError = 0;     // the system's error number at the failing call, 0 when none
  std::string replyStart;  // the first bytes of a reply that was not HTTP
  // Whether writing the request itself began: until then no byte of it reached the server
  // (a proxy's CONNECT is not the request).
  bool requestSent = false;
};
