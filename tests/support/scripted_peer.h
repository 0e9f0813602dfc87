// The scripted peer (tests/support/scripted_peer.py) on a free loopback port: plain, TLS, or
// TLS that requires a client certificate from the test CA.
#pragma once

#include <memory>
#include <string>

#include "support/hex.h"
#include "support/process.h"
#include "support/scratch_dir.h"

namespace testpeer {

class ScriptedPeer {
 public:
  struct Tls {
    std::string cert, key, ca;
    bool tls12 = false;  // at most TLS 1.2 (a refused client certificate ends the handshake)
  };
  ScriptedPeer() = default;
  // The peer goes before its directory: it writes there until it is stopped.
  ~ScriptedPeer() { m_process.stop(); }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;
  // Starts (or restarts, in a fresh directory) the peer, listening on host (127.0.0.1 or
  // ::1).
  bool start(const Tls* tls = nullptr, const std::string& host = "127.0.0.1");
  void stop() { m_process.stop(); }
  int port() const { return m_port; }

  // The script for the next connections: lines of scripted_peer.py's language.
  void setScript(const std::string& script);
  // Replies with these bytes after reading the whole request, then closes.
  void reply(const std::string& bytes) { setScript("send " + hex(bytes) + "\n"); }

  // The next connection's recorded request, once the peer has finished with it
  // (waits up to 10 s). Empty when the peer saw no request.
  std::string takeRequest();
  // What the peer recorded about the client certificate of the last taken connection.
  std::string lastPeerSubject() const;
  // "resumed" or "full": how the last taken TLS connection was set up.
  std::string lastTlsSetup() const;
  // The server name the client sent in the last taken connection's handshake ("" for none).
  std::string lastServerName() const;
  int connectionsTaken() const { return m_taken; }

 private:
  std::string file(const std::string& name) const { return m_dir->file(name); }
  Process m_process;
  std::unique_ptr<ScratchDir> m_dir;
  int m_port = 0;
  int m_taken = 0;
};

}  // namespace testpeer
