#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/loopback.h"

namespace testpeer {

StalledListener::StalledListener() {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  m_listener = listener;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
  if (poll(&entry, 1, ms) <= 0) return "";
  char buffer[65536];
  ssize_t got = ::read(static_cast<int>(m_second), buffer, sizeof buffer);
  return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
}

int refusedConnectionCode() { return ECONNREFUSED; }

}  // namespace testpeer
