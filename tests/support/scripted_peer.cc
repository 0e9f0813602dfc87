/*
 * Runs scripted_peer.py in a fresh scratch directory and learns its port from the first PORT line
 * on its output. It then reads the per-connection files the peer writes there. takeRequest()
 * advances the counter that names the conn-N files, and the last* readers use that counter's
 * files, so they describe a connection only after takeRequest().
 */
#include "support/scripted_peer.h"

#include <cstdlib>
#include <vector>

#include "support/files.h"

namespace testpeer {

bool ScriptedPeer::start(const Tls* tls, const std::string& host) {
  m_process.stop();
  m_dir = std::make_unique<ScratchDir>();
  // Resetting the count starts numbering again at conn-1 in the new directory.
  m_taken = 0;
  std::vector<std::string> argv = {
      TESK_PYTHON, std::string(TESK_SOURCE_DIR) + "/tests/support/scripted_peer.py",
      "--dir",     m_dir->path(),
      "--script",  file("script"),
      "--host",    host};
  if (tls != nullptr) {
    argv.insert(argv.end(), {"--cert", tls->cert, "--key", tls->key});
    if (!tls->ca.empty()) argv.insert(argv.end(), {"--ca", tls->ca});
    if (tls->tls12) argv.push_back("--tls12");
  }
  std::string port;
  // The port line must arrive within 10 s; any lines before it are discarded.
  if (!m_process.start(argv) || !m_process.readLine("PORT ", 10000, &port)) return false;
  m_port = std::atoi(port.c_str());
  return m_port > 0;
}

void ScriptedPeer::setScript(const std::string& script) { writeFile(file("script"), script); }

std::string ScriptedPeer::takeRequest() {
  ++m_taken;
  std::string base = file("conn-" + std::to_string(m_taken));
  // The .done file marks the connection as finished, so .req is read only once it is complete.
  if (!waitForFile(base + ".done", 10000)) return "(peer did not finish the connection)";
  return readFile(base + ".req");
}

std::string ScriptedPeer::lastPeerSubject() const {
  return readFile(file("conn-" + std::to_string(m_taken) + ".peer"));
}

std::string ScriptedPeer::lastTlsSetup() const {
  return readFile(file("conn-" + std::to_string(m_taken) + ".tls"));
}

std::string ScriptedPeer::lastServerName() const {
  return readFile(file("conn-" + std::to_string(m_taken) + ".sni"));
}

}  // namespace testpeer
