// Real test peers for network tests: processes started and stopped by pid with every
// wait bounded, the scripted HTTP(S) peer, tinyproxy, and a test PKI made with the
// openssl command. Everything binds the loopback (127.0.0.1, ::1 where asked).
//
// The peers are Linux programs. A Windows test program (under Wine) has them started by
// tests/support/peer_broker.py, which runs it; paths handed to peers are then Unix paths,
// which Wine reads as paths on the current drive (Z:, where the build tree is).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testpeer {

// Where TempDir makes its directories: TMPDIR (or /tmp), and under Wine the build tree,
// where the peers can reach them too.
std::string scratchBase();

// A fresh directory under scratchBase(), removed with its files on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
bool fileExists(const std::string& path);
// Puts from in the place of to in one step (a reader sees the old file or the new one).
bool replaceFile(const std::string& from, const std::string& to);
// Waits up to `ms` for a file to appear.
bool waitForFile(const std::string& path, int ms);
// Open descriptors (handles on Windows) of this process.
int openDescriptorCount();
// Milliseconds until deadline, 0 when it has passed.
int msLeft(std::chrono::steady_clock::time_point deadline);
// Lowercase hex of the bytes.
std::string hex(const std::string& bytes);
// Runs a shell command (sh -c, at most two minutes); its exit status (-1 when it could not
// run or did not end).
int runCommand(const std::string& command);
// Runs a command like runCommand and returns what it wrote to standard output.
std::string commandOutput(const std::string& command);

// A child process. The constructor does nothing; start() runs it with stdout on a pipe.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool start(const std::vector<std::string>& argv);
  // Reads stdout until a line starting with prefix arrives (within ms); its rest.
  bool readLine(const std::string& prefix, int ms, std::string* rest);
  // Whether it has exited (within ms); its exit code or -1.
  bool exited(int ms, int* code);
  // Reads its whole output and waits for its end (within ms).
  bool finish(int ms, std::string* output, int* code);
  // SIGTERM, bounded wait, then SIGKILL.
  void stop();
  int pid() const { return m_pid; }

 private:
  // Takes in what arrives within ms; false when nothing more will.
  bool receive(int ms);
  int m_pid = -1;
  std::intptr_t m_channel = -1;  // the output pipe, or the connection to the broker
  std::string m_pending;         // output not yet read
  std::string m_frames;          // broker messages not yet taken apart
  std::optional<int> m_exitCode;
};

// The scripted peer (tests/support/scripted_peer.py): plain, TLS, or TLS that requires a
// client certificate from the test CA.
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
  std::unique_ptr<TempDir> m_dir;
  int m_port = 0;
  int m_taken = 0;
};

// tinyproxy on a free port, optionally with Basic authentication.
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
  TempDir m_dir;
  int m_port = 0;
};

// Certificates made once per test run: a CA, a server and a client certificate signed
// by it, a self-signed server certificate, and the client certificate in every form
// the transport reads.
struct TestPki {
  std::string dir;
  std::string caCert, serverCert, serverKey, selfSignedCert, selfSignedKey;
  std::string clientPem;  // certificate and key in one PEM file
  std::string clientCrt, clientKey;
  std::string clientDer, clientKeyDer, clientCerDer, clientCerPem;
  std::string clientP12, clientPfx, clientLegacyP12;  // pass phrase "secret"
  std::string strangerPem;                            // a client certificate the CA did not sign
  // Server certificates, all with serverKey: signed by another CA; for other.example; for
  // localhost only (no address); self-signed for localhost and 127.0.0.1; expired in 2020
  // and valid only from 2040 (both from the test CA). A PEM file without a certificate.
  std::string otherCaCert, otherCaServerCert, otherNameCert, nameOnlyCert, selfServerCert;
  std::string expiredCert, futureCert, noCertPem;
  bool ok = false;
};
const TestPki& testPki();

}  // namespace testpeer
