// tinyproxy on a free loopback port, optionally with Basic authentication.
#pragma once

#include <string>

#include "support/process.h"
#include "support/scratch_dir.h"

namespace testpeer {

class Tinyproxy {
 public:
  Tinyproxy() = default;
  ~Tinyproxy() { m_process.stop(); }
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;
  bool start(const std::string& user = "", const std::string& password = "");
  void stop() { m_process.stop(); }
  int port() const { return m_port; }
  std::string log() const;

 private:
  Process m_process;
  ScratchDir m_dir;
  int m_port = 0;
};

}  // namespace testpeer
