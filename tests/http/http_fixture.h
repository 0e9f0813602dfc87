// Shared by the transport tests: one request through NuHttp with everything it gave
// back, and the check that every request, whatever its result, leaves nothing open.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "http/nuhttp.h"
#include "platform/socket.h"
#include "support/own_process.h"
#include "support/signal_storm.h"

// A peer that closes must not kill the test process (TLS writes use write(2)).
inline const bool kSigpipeIgnored = (socketIgnoreSigpipe(), true);

struct RequestArgs {
  std::string url;
  const char* post = nullptr;
  const char* method = nullptr;
  std::vector<std::pair<std::string, std::string>> extra;
  const char* basicUser = nullptr;
  const char* basicPassword = nullptr;
  const char* proxyHost = nullptr;
  int proxyPort = 0;
  const char* proxyUser = nullptr;
  const char* proxyPassword = nullptr;
  int tunnel = 1;
  int timeout = 5;
  bool wantHeaders = false;
};

struct Outcome {
  int rc = 0;
  bool hasBody = false;
  std::string body;
  std::string headers;  // "name: value\n" per header received
  std::string log;
};

// "{P}" in a text becomes the port.
inline std::string withPort(std::string text, int port) {
  for (size_t at; (at = text.find("{P}")) != std::string::npos;)
    text.replace(at, 3, std::to_string(port));
  return text;
}

inline Outcome runRequest(NuHttp& http, const RequestArgs& args) {
  std::vector<const char*> names, values;
  for (const auto& header : args.extra) {
    names.push_back(header.first.c_str());
    values.push_back(header.second.c_str());
  }
  int descriptors = testpeer::openDescriptorCount();
  char* body = nullptr;
  size_t length = 0;
  char** headerNames = nullptr;
  char** headerValues = nullptr;
  int headerCount = 0;
  Outcome out;
  out.rc = http.request(
      args.url.c_str(), args.post, args.timeout, &body, &length,
      args.wantHeaders ? &headerNames : nullptr, args.wantHeaders ? &headerValues : nullptr,
      args.wantHeaders ? &headerCount : nullptr, args.proxyHost, args.proxyPort, args.basicUser,
      args.basicPassword, args.proxyUser, args.proxyPassword, static_cast<int>(names.size()),
      names.data(), values.data(), args.method, args.tunnel);
  if (body != nullptr) {
    out.hasBody = true;
    out.body.assign(body, length);
    EXPECT_EQ(body[length], '\0') << "body block is NUL-terminated after its bytes";
    std::free(body);
  }
  for (int i = 0; i < headerCount; ++i)
    out.headers += std::string(headerNames[i]) + ": " + headerValues[i] + "\n";
  httpFreeHeaders(headerCount, headerNames, headerValues);
  out.log = http.logText();
  // Whatever the result, the connection is gone.
  EXPECT_EQ(http.state(), kHttpStateClosed);
  EXPECT_EQ(http.socket(), -1);
  EXPECT_EQ(socketOpenCount(), 0);
  EXPECT_EQ(testpeer::openDescriptorCount(), descriptors);
  EXPECT_FALSE(http.isSsl());
  return out;
}

using testpeer::SignalStorm;

// Said by the tests that need a signal storm where the system has none.
inline const char kNoSignalStorm[] =
    "Windows has no signals that interrupt a waiting call: a stop request runs its handler "
    "on a thread of its own";
