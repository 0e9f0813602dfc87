// Host and port as URLs, Host headers and CONNECT lines write them, IPv6 literals in brackets.
#include "http/nuhttp_hostport.h"

#include <gtest/gtest.h>

namespace {

// The port is whatever follows the colon, unchecked ("80x" stays) and empty for a trailing colon,
// while brackets are stripped from an IPv6 host. Rejected are an unbracketed literal with several
// colons, brackets left open or doubled, text between ']' and the port, empty brackets, brackets
// round a plain name, and brackets not at the start.
TEST(NuHttpHostPortTest, AuthoritiesSplitIntoHostAndPort) {
  const struct {
    const char* authority;
    bool ok;
    const char* host;
    const char* port;
  } cases[] = {
      {"h", true, "h", ""},
      {"h.example.com:8080", true, "h.example.com", "8080"},
      {"h:", true, "h", ""},
      {"h:80x", true, "h", "80x"},  // the caller judges the port
      {"127.0.0.1:443", true, "127.0.0.1", "443"},
      {"", true, "", ""},
      {"[2001:db8::5]:8443", true, "2001:db8::5", "8443"},
      {"[::1]", true, "::1", ""},
      {"[::1]:", true, "::1", ""},
      {"[::ffff:127.0.0.1]:80", true, "::ffff:127.0.0.1", "80"},
      // An unbracketed IPv6 literal would lose its last group to the port.
      {"2001:db8::5", false, "", ""},
      {"::1:8080", false, "", ""},
      {"[::1", false, "", ""},
      {"[::1]8080", false, "", ""},
      {"[::1]]:80", false, "", ""},
      {"[]", false, "", ""},
      {"[h]:80", false, "", ""},
      {"h]:80", false, "", ""},
      {"h[::1]", false, "", ""},
  };
  for (const auto& c : cases) {
    HttpAuthority split;
    EXPECT_EQ(c.ok, httpSplitAuthority(c.authority, &split)) << c.authority;
    // On a rejected authority the split result is not read.
    if (!c.ok) continue;
    EXPECT_EQ(c.host, split.host) << c.authority;
    EXPECT_EQ(c.port, split.port) << c.authority;
  }
}

// For the Host header an IPv6 literal is put in brackets, or kept in them; the resolver gets it
// without them. Other hosts pass through unchanged, and empty stays empty.
TEST(NuHttpHostPortTest, HostsAsHeadersAndResolverTakeThem) {
  const struct {
    const char* host;
    const char* header;
    const char* bare;
  } cases[] = {
      {"h.example.com", "h.example.com", "h.example.com"},
      {"127.0.0.1", "127.0.0.1", "127.0.0.1"},
      {"::1", "[::1]", "::1"},
      {"[::1]", "[::1]", "::1"},
      {"2001:db8::5", "[2001:db8::5]", "2001:db8::5"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.header, httpHostForHeader(c.host)) << c.host;
    EXPECT_EQ(c.bare, httpBareHost(c.host)) << c.host;
  }
}

}  // namespace
