// Reaching a host: the resolver's addresses for both families, and the connect that goes on to
// the next address when one refuses or does not answer.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/loopback.h"
#include "support/scripted_peer.h"

namespace {

std::vector<SocketAddress> resolved(const char* host, int port) {
  std::vector<SocketAddress> addresses;
  EXPECT_EQ(socketResolve(host, port, &addresses), 0) << host;
  return addresses;
}

class SocketConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testpeer::socketsReady());
    ASSERT_EQ(socketAcquire(), 0);
  }
  void TearDown() override { socketRelease(); }
};

TEST_F(SocketConnectTest, LiteralsOfBothFamiliesResolveToThemselves) {
  const std::vector<SocketAddress> v4 = resolved("127.0.0.1", 80);
  const std::vector<SocketAddress> v6 = resolved("::1", 80);
  ASSERT_EQ(v4.size(), 1u);
  ASSERT_EQ(v6.size(), 1u);
  EXPECT_NE(v4[0].family, v6[0].family);
  std::vector<SocketAddress> none;
  // No host is not this machine (Windows' resolver would give its own addresses for "").
  for (const char* host : {"no-such-host.invalid", ""}) {
    EXPECT_NE(socketResolve(host, 80, &none), 0) << host;
    EXPECT_TRUE(none.empty()) << host;
  }
}

// The first address refuses or never answers; the second, listening one is connected, well
// within the bound of a few seconds that the stalled one alone would use up.
TEST_F(SocketConnectTest, ConnectGoesOnToTheNextAddress) {
  testpeer::ScriptedPeer peer;
  ASSERT_TRUE(peer.start());
  peer.setScript("read none\n");
  testpeer::StalledListener stalled;
  ASSERT_NE(stalled.port(), 0);
  for (int first : {testpeer::unusedPort(), stalled.port()}) {
    std::vector<SocketAddress> addresses = resolved("127.0.0.1", first);
    addresses.push_back(resolved("127.0.0.1", peer.port()).at(0));
    SocketConnectFailure failure = SocketConnectFailure::Timeout;
    const int socket = socketConnectAny(addresses, 5, &failure);
    EXPECT_GE(socket, 0) << first;
    EXPECT_EQ(failure, SocketConnectFailure::None) << first;
    if (socket >= 0) socketShutdownClose(socket);
    EXPECT_NE(peer.takeRequest(), "(peer did not finish the connection)") << first;
  }
}

// A name with addresses of both families: the IPv4 one is refused, the IPv6 one answers.
TEST_F(SocketConnectTest, ConnectGoesOnToTheOtherFamily) {
  testpeer::ScriptedPeer peer;
  if (!peer.start(nullptr, "::1")) GTEST_SKIP() << "no IPv6 loopback (::1) to listen on here";
  peer.setScript("read none\n");
  std::vector<SocketAddress> addresses = resolved("127.0.0.1", peer.port());
  addresses.push_back(resolved("::1", peer.port()).at(0));
  SocketConnectFailure failure = SocketConnectFailure::Timeout;
  const int socket = socketConnectAny(addresses, 5, &failure);
  if (socket < 0 && failure == SocketConnectFailure::Failed && addresses.size() == 2) {
    peer.stop();
    GTEST_SKIP() << "the IPv6 loopback cannot be reached from here (error " << socketLastError()
                 << ")";
  }
  ASSERT_GE(socket, 0);
  EXPECT_EQ(failure, SocketConnectFailure::None);
  socketShutdownClose(socket);
  EXPECT_EQ(peer.takeRequest(), "");
}

TEST_F(SocketConnectTest, FailuresSayWhy) {
  testpeer::StalledListener stalled;
  ASSERT_NE(stalled.port(), 0);
  SocketConnectFailure failure = SocketConnectFailure::None;
  EXPECT_EQ(socketConnectAny(resolved("127.0.0.1", stalled.port()), 1, &failure), -1);
  EXPECT_EQ(failure, SocketConnectFailure::Timeout);
  EXPECT_EQ(socketLastError(), ETIMEDOUT);

  EXPECT_EQ(socketConnectAny(resolved("127.0.0.1", testpeer::unusedPort()), 5, &failure), -1);
  EXPECT_EQ(failure, SocketConnectFailure::Failed);
  EXPECT_TRUE(socketErrorIsRefused(socketLastError())) << socketLastError();

  EXPECT_EQ(socketConnectAny({}, 5, &failure), -1);
  EXPECT_EQ(failure, SocketConnectFailure::NoSocket);
}

}  // namespace
