// Shared by the common tests: a driver whose job steps the test scripts, the message texts it
// expects, and the stop flag put back after a test.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cmsbase/tesklocalize.h"
#include "common/teskcomclientimex.h"
#include "support/own_process.h"

// Driver whose job steps are scripted by the test.
class TestClient : public TeskComClientImEx {
 public:
  TeskToolInfo toolInfo() const override {
    return {"tesktest", "usage-test", "Usage: tesktest -conf FILE\nMessages: $catalogue$"};
  }
  int process() override {
    ++processCalls;
    return processHook ? processHook() : 0;
  }
  int pollProgress(std::int64_t elapsedMs) override {
    polls.push_back(elapsedMs);
    return pollHook ? pollHook(static_cast<int>(polls.size())) : 0;
  }
  int startJob() override {
    ++starts;
    return startResult;
  }
  int stopJob() override {
    ++stops;
    return stopResult;
  }
  int completeJob() override {
    ++completes;
    return 0;
  }

  // Replaces the catalogue by the given entries, in order.
  void useCatalogue(const std::vector<std::pair<std::string, std::string>>& entries) {
    m_localize = std::make_unique<TeskLocalize>();
    for (const auto& [key, text] : entries) {
      m_localize->add(key.c_str(), text.c_str());
    }
  }

  std::function<int()> processHook;
  std::function<int(int)> pollHook;
  int processCalls = 0;
  int starts = 0;
  int stops = 0;
  int completes = 0;
  int startResult = 0;
  int stopResult = 0;
  std::vector<std::int64_t> polls;
};

// The message texts the tests expect; the shipped catalogue's wording is not tested here.
inline const std::vector<std::pair<std::string, std::string>>& testCatalogue() {
  static const std::vector<std::pair<std::string, std::string>> entries = {
      {"message-8010001", "missing $name$"},
      {"message-8010002", "bad $name$ ($value$)"},
      {"message-8010011", "no key $name$"},
      {"message-8010012", "bad setting $name$"},
      {"message-8010020", "command failed"},
      {"message-8010021", "cannot read $name$"},
      {"message-8010022", "certificate unusable"},
      {"message500", "server error"},
      {"message-8010031", "session id too long"},
      {"message-8010032", "no user in url"},
      {"message-8010033", "control character in $name$"},
      {"message-8010034", "bad port in url"},
      {"message-8010037", "bad host in url"},
      {"message-8010005", "unknown -$name$"},
      {"message-8010006", "unknown -$name$, meant -$meant$"},
      {"message-8010007", "(hint)"},
      {"message-8010013", "no access key"},
      {"message-8010036", "no program path in $name$"},
  };
  return entries;
}

// Clears the stop flag and the handlers a test installed.
class StopSignalGuard {
 public:
  StopSignalGuard() { stopSignal = 0; }
  ~StopSignalGuard() {
    stopSignal = 0;
    testpeer::restoreStopDefaults();
  }
};
