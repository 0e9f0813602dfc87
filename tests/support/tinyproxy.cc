/*
 * Starts tinyproxy in the foreground with a generated config on a port from unusedPort(), and
 * treats a successful connect as ready. The port can be taken between picking it and binding it,
 * so up to five ports are tried.
 */
#include "support/tinyproxy.h"

#include <chrono>

#include "support/files.h"
#include "support/loopback.h"

namespace testpeer {

bool Tinyproxy::start(const std::string& user, const std::string& password) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    m_port = unusedPort();
    std::string config = "Port " + std::to_string(m_port) +
                         "\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\nLogLevel Info\n"
                         "LogFile \"" +
                         m_dir.file("tinyproxy.log") +
                         "\"\nAllow 127.0.0.1\nDisableViaHeader Yes\n";
    if (!user.empty()) config += "BasicAuth " + user + " " + password + "\n";
    writeFile(m_dir.file("tinyproxy.conf"), config);
    if (!m_process.start({"tinyproxy", "-d", "-c", m_dir.file("tinyproxy.conf")})) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int code = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (canConnect(m_port)) return true;
      // Each 20 ms exit check paces the connect attempts. If the proxy exits early, this port
      // failed and the next attempt picks another.
      if (m_process.exited(20, &code)) break;  // port taken (71): try another
    }
    // The proxy is also stopped after the 5 s limit passes, so the next attempt starts with no
    // proxy running.
    m_process.stop();
  }
  return false;
}

std::string Tinyproxy::log() const { return readFile(m_dir.file("tinyproxy.log")); }

}  // namespace testpeer
