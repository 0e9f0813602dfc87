/*
 * Support code for tests that drive real peer processes: file helpers shared by test and peers,
 * shell command runners built on Process, and setup for ScriptedPeer, Tinyproxy and the test PKI.
 * Test and peer exchange files in a TempDir. The test writes the script with writeFile, and the
 * peer leaves numbered conn-N files, which takeRequest waits for in order. ScriptedPeer::start
 * reads the port the peer announces from the child's stdout lines. testPki() builds its
 * certificates once per build tree and sets up its paths once per process.
 */
#include "support/peer_process.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "support/loopback.h"

namespace testpeer {

namespace {

using Clock = std::chrono::steady_clock;

std::string sourceDir() { return TESK_SOURCE_DIR; }

}  // namespace

TempDir::TempDir() {
  std::random_device random;
  // Up to 100 random names are tried. create_directories returns true only when it made the
  // directory, so a name already in use is passed over. After 100 misses m_path stays empty and
  // the destructor removes nothing.
  for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
    std::error_code ec;
    std::string candidate = scratchBase() + "/tesk-test-" + std::to_string(random());
    if (std::filesystem::create_directories(candidate, ec)) m_path = candidate;
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, const std::string& data) {
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  // The inner block closes the stream, flushing the data, before replaceFile moves it into place,
  // so a reader sees the old file or the whole new one.
  replaceFile(temporary, path);
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool waitForFile(const std::string& path, int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!fileExists(path)) {
    if (Clock::now() >= deadline) return false;
    // Polls every 5 ms; with ms of 0 the file is checked once before giving up.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // A passed deadline clamps to 0 instead of a negative count.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High nibble first: a byte 0x41 gives '4' then '1'.
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

bool Process::readLine(const std::string& prefix, int ms, std::string* rest) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    size_t end;
    while ((end = m_pending.find('\n')) != std::string::npos) {
      std::string line = m_pending.substr(0, end);
      // Each scanned line is consumed, so lines without the prefix are discarded, while text after
      // the matching line stays in m_pending for the next call.
      m_pending.erase(0, end + 1);
      if (line.compare(0, prefix.size(), prefix) == 0) {
        *rest = line.substr(prefix.size());
        return true;
      }
    }
    // The time left, never negative, bounds each receive; the loop returns only on a matching line
    // or when receive reports false.
    if (!receive(msLeft(deadline))) return false;
  }
}

int runCommand(const std::string& command) {
  Process process;
  std::string output;
  int code = -1;
  // 120000 ms bounds the command; the result is -1 when it could not start or did not finish in
  // time, otherwise its exit code.
  if (!process.start({"sh", "-c", command}) || !process.finish(120000, &output, &code)) return -1;
  return code;
}

std::string commandOutput(const std::string& command) {
  Process process;
  std::string output;
  int code = -1;
  // && skips finish when start fails; the exit code is dropped and whatever output was collected
  // is returned.
  process.start({"sh", "-c", command}) && process.finish(120000, &output, &code);
  return output;
}

bool ScriptedPeer::start(const Tls* tls, const std::string& host) {
  // The old peer is stopped before its directory is replaced, since it writes there until it
  // exits; m_taken restarts so takeRequest looks for conn-1 again.
  m_process.stop();
  m_dir = std::make_unique<TempDir>();
  m_taken = 0;
  std::vector<std::string> argv = {TESK_PYTHON, sourceDir() + "/tests/support/scripted_peer.py",
                                   "--dir",     m_dir->path(),
                                   "--script",  file("script"),
                                   "--host",    host};
  if (tls != nullptr) {
    argv.insert(argv.end(), {"--cert", tls->cert, "--key", tls->key});
    if (!tls->ca.empty()) argv.insert(argv.end(), {"--ca", tls->ca});
    if (tls->tls12) argv.push_back("--tls12");
  }
  std::string port;
  // The peer announces its listening port on a "PORT " line; 10 s bounds the wait.
  if (!m_process.start(argv) || !m_process.readLine("PORT ", 10000, &port)) return false;
  m_port = std::atoi(port.c_str());
  // atoi yields 0 for text that is not a number, which counts as failure.
  return m_port > 0;
}

void ScriptedPeer::setScript(const std::string& script) { writeFile(file("script"), script); }

std::string ScriptedPeer::takeRequest() {
  // The count advances even when the wait times out, so each call moves on to the next
  // connection's files and the last* accessors use the same number.
  ++m_taken;
  std::string base = file("conn-" + std::to_string(m_taken));
  // The .done file marks that the peer finished the connection; only then is its .req read.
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

bool Tinyproxy::start(const std::string& user, const std::string& password) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    // A port that was free when probed can be taken before tinyproxy binds it, so up to five ports
    // are tried.
    m_port = unusedPort();
    std::string config = "Port " + std::to_string(m_port) +
                         "\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\nLogLevel Info\n"
                         "LogFile \"" +
                         m_dir.file("tinyproxy.log") +
                         "\"\nAllow 127.0.0.1\nDisableViaHeader Yes\n";
    // BasicAuth is added only for a non-empty user, so the default arguments start tinyproxy
    // without authentication.
    if (!user.empty()) config += "BasicAuth " + user + " " + password + "\n";
    writeFile(m_dir.file("tinyproxy.conf"), config);
    // Failing to start the program at all ends the attempts at once instead of retrying.
    if (!m_process.start({"tinyproxy", "-d", "-c", m_dir.file("tinyproxy.conf")})) return false;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    int code = 0;
    // Each pass tries a connection, then waits up to 20 ms for an exit. A proxy that never accepts
    // is stopped after 5 s and another port is tried.
    while (Clock::now() < deadline) {
      if (canConnect(m_port)) return true;
      if (m_process.exited(20, &code)) break;  // port taken (71): try another
    }
    m_process.stop();
  }
  return false;
}

std::string Tinyproxy::log() const { return readFile(m_dir.file("tinyproxy.log")); }

// ctest runs every case in its own process, so the files are made once per build tree
// (under a lock, for parallel runs) and reused while their stamp is there.
const TestPki& testPki() {
  // A function-local static, so this setup runs once per process and concurrent first calls wait
  // for it.
  static TestPki pki = [] {
    TestPki p;
    p.dir = std::string(TESK_BINARY_DIR) + "/test-pki";
    std::filesystem::create_directories(p.dir);
    auto f = [&](const char* name) { return p.dir + "/" + name; };
    // set -e stops at the first failing command, so the complete-2 stamp touched last exists only
    // when every file was made; exec sends all openssl output to openssl.log.
    std::string script =
        "set -e; cd '" + p.dir +
        "'\n"
        "exec >openssl.log 2>&1\n"
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 3650 "
        "-subj '/CN=Test CA' -addext 'basicConstraints=critical,CA:TRUE' "
        "-addext 'keyUsage=critical,keyCertSign,cRLSign'\n"
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "
        "'/CN=localhost'\n"
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n"
        "extendedKeyUsage=serverAuth\\n' > server.ext\n"
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 3650 "
        "-extfile server.ext -out server.crt\n"
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.crt -days 3650 "
        "-subj '/CN=self-signed.test'\n"
        "openssl req -newkey rsa:2048 -nodes -keyout client.key -out client.csr "
        "-subj '/O=Test Org/CN=test-client'\n"
        "printf 'basicConstraints=CA:FALSE\\nextendedKeyUsage=clientAuth\\n' > client.ext\n"
        "openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 3650 "
        "-extfile client.ext -out client.crt\n"
        "cat client.crt client.key > client.pem\n"
        "openssl x509 -in client.crt -outform DER -out client.der\n"
        "openssl pkey -in client.key -outform DER -out client-key.der\n"
        "cp client.der client-der.cer\n"
        "cp client.crt client-pem.cer\n"
        "openssl pkcs12 -export -inkey client.key -in client.crt -certfile ca.crt "
        "-passout pass:secret -out client.p12\n"
        "cp client.p12 client.pfx\n"
        "openssl pkcs12 -export -legacy -inkey client.key -in client.crt -certfile ca.crt "
        "-passout pass:secret -out client-legacy.p12\n"
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout stranger.key -out stranger.crt "
        "-days 3650 -subj '/CN=stranger'\n"
        "cat stranger.crt stranger.key > stranger.pem\n"
        // Server certificates for checking the server: all with server.key.
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.crt "
        "-days 3650 -subj '/CN=Other CA' -addext 'basicConstraints=critical,CA:TRUE' "
        "-addext 'keyUsage=critical,keyCertSign,cRLSign'\n"
        "openssl x509 -req -in server.csr -CA other-ca.crt -CAkey other-ca.key -CAcreateserial "
        "-days 3650 -extfile server.ext -out other-ca-server.crt\n"
        "printf 'subjectAltName=DNS:other.example\\nbasicConstraints=CA:FALSE\\n"
        "extendedKeyUsage=serverAuth\\n' > other-name.ext\n"
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 3650 "
        "-extfile other-name.ext -out other-name.crt\n"
        "printf 'subjectAltName=DNS:localhost\\nbasicConstraints=CA:FALSE\\n"
        "extendedKeyUsage=serverAuth\\n' > name-only.ext\n"
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 3650 "
        "-extfile name-only.ext -out name-only.crt\n"
        "openssl req -x509 -key server.key -out self-server.crt -days 3650 -subj '/CN=localhost' "
        "-addext 'subjectAltName=DNS:localhost,IP:127.0.0.1'\n"
        // Fixed past and future validity needs the ca command and its small database.
        "mkdir -p ca-db && : > ca-db/index.txt && echo 01 > ca-db/serial\n"
        "printf '[ca]\\ndefault_ca=test\\n[test]\\ndatabase=ca-db/index.txt\\n"
        "serial=ca-db/serial\\nnew_certs_dir=ca-db\\ndefault_md=sha256\\npolicy=any\\n"
        "unique_subject=no\\n[any]\\ncommonName=supplied\\n' > ca-db/ca.cnf\n"
        "openssl ca -batch -notext -config ca-db/ca.cnf -cert ca.crt -keyfile ca.key "
        "-in server.csr -startdate 20200101000000Z -enddate 20200201000000Z "
        "-extfile server.ext -out expired.crt\n"
        "openssl ca -batch -notext -config ca-db/ca.cnf -cert ca.crt -keyfile ca.key "
        "-in server.csr -startdate 20400101000000Z -enddate 20410101000000Z "
        "-extfile server.ext -out future.crt\n"
        "printf 'no certificate here\\n' > no-cert.pem\n"
        "touch complete-2\n";
    // The flock command holds the lock: a Windows test program cannot take a POSIX lock.
    if (fileExists(f("complete-2"))) {
      p.ok = true;
    } else {
      // Each process its own copy of the script: another may be writing its own.
      TempDir mine;
      // The script checks the stamp again first, so a process that waited on the lock while
      // another built the files exits at once.
      writeFile(mine.file("make.sh"), "[ -f '" + f("complete-2") + "' ] && exit 0\n" + script);
      // flock holds the lock file while sh runs the script, so parallel test processes build the
      // directory one at a time; ok is true only for exit status 0.
      p.ok = runCommand("flock '" + f("lock") + "' sh '" + mine.file("make.sh") + "'") == 0;
    }
    // The paths are filled in whether or not generation succeeded; only ok tells which.
    p.caCert = f("ca.crt");
    p.serverCert = f("server.crt");
    p.serverKey = f("server.key");
    p.selfSignedCert = f("self.crt");
    p.selfSignedKey = f("self.key");
    p.clientPem = f("client.pem");
    p.clientCrt = f("client.crt");
    p.clientKey = f("client.key");
    p.clientDer = f("client.der");
    p.clientKeyDer = f("client-key.der");
    p.clientCerDer = f("client-der.cer");
    p.clientCerPem = f("client-pem.cer");
    p.clientP12 = f("client.p12");
    p.clientPfx = f("client.pfx");
    p.clientLegacyP12 = f("client-legacy.p12");
    p.strangerPem = f("stranger.pem");
    p.otherCaCert = f("other-ca.crt");
    p.otherCaServerCert = f("other-ca-server.crt");
    p.otherNameCert = f("other-name.crt");
    p.nameOnlyCert = f("name-only.crt");
    p.selfServerCert = f("self-server.crt");
    p.expiredCert = f("expired.crt");
    p.futureCert = f("future.crt");
    p.noCertPem = f("no-cert.pem");
    return p;
  }();
  return pki;
}

}  // namespace testpeer
