#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/loopback.h"

namespace testpeer {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks bind for any free port; unusedPort and StalledListener read the chosen one back
  // with getsockname.
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

}  // namespace

bool socketsReady() { return true; }

int unusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  // 0 when bind or getsockname fails. The socket is closed either way, so the port is only known
  // to be free at the moment of return.
  return port;
}

std::intptr_t connectToLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address = loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool canConnect(int port) {
  std::intptr_t fd = connectToLoopback(port);
  if (fd < 0) return false;
  ::close(static_cast<int>(fd));
  return true;
}

StalledListener::StalledListener() {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Stored before any check, so the destructor closes the listener even when a later step fails
  // and m_port stays 0.
  m_listener = listener;
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener, 0) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return;
  // One connection, never accepted, fills the queue.
  int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  m_filler = filler;
  if (filler >= 0 && ::connect(filler, reinterpret_cast<sockaddr*>(&address), size) == 0)
    m_port = ntohs(address.sin_port);
}

StalledListener::~StalledListener() {
  if (m_filler >= 0) ::close(static_cast<int>(m_filler));
  if (m_listener >= 0) ::close(static_cast<int>(m_listener));
}

SocketPair::SocketPair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  m_first = fds[0];
  m_second = fds[1];
}

SocketPair::~SocketPair() {
  if (m_first >= 0) ::close(static_cast<int>(m_first));
  if (m_second >= 0) ::close(static_cast<int>(m_second));
}

std::string SocketPair::receiveAtSecond(int ms) {
  pollfd entry{static_cast<int>(m_second), POLLIN, 0};
  // A timeout or poll error yields an empty string, as does a closed peer, where read returns 0.
  if (poll(&entry, 1, ms) <= 0) return "";
  char buffer[65536];
  ssize_t got = ::read(static_cast<int>(m_second), buffer, sizeof buffer);
  return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
}

int refusedConnectionCode() { return ECONNREFUSED; }

}  // namespace testpeer
