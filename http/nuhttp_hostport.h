// Host and port as a URL, a Host header and a CONNECT request write them. An IPv6 literal
// carries brackets in all three ("https://[2001:db8::5]:8443/", "Host: [2001:db8::5]:8443"),
// and goes without them to the resolver, the certificate check and the user's messages'
// host fields.
#pragma once

#include <string>
#include <string_view>

struct HttpAuthority {
  std::string host;  // without brackets
  std::string port;  // the text after the host's ":", empty when there is none
};

// Splits a URL's authority (the text between "//" and the next "/"): "host", "host:port",
// "[v6]" and "[v6]:port". False for anything else: an unclosed "[", text after "]" other
// than ":port", and an IPv6 literal without brackets (more than one ":"), whose last group
// would be taken for a port.
bool httpSplitAuthority(std::string_view authority, HttpAuthority* split);

// The host as a Host header, a CONNECT line or a "host:port" text shows it: an IPv6
// literal (any host with a ":") in brackets, once.
std::string httpHostForHeader(std::string_view host);

// The host without the brackets an IPv6 literal may be written with ("[::1]" as
// proxy_host): what the resolver takes.
std::string httpBareHost(std::string_view host);
