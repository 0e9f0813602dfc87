/*
 * Converts between a URL's authority and the host forms used elsewhere: httpSplitAuthority yields
 * the bare host and the port text, httpHostForHeader brackets any host holding a colon, and
 * httpBareHost strips one pair of brackets.
 */
#include "http/nuhttp_hostport.h"

namespace {

bool bracketed(std::string_view host) {
  return host.size() >= 2 && host.front() == '[' && host.back() == ']';
}

}  // namespace

bool httpSplitAuthority(std::string_view authority, HttpAuthority* split) {
  split->host.clear();
  split->port.clear();
  std::string_view rest;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // "[::1]:80": close is 4, so the host is "::1" and rest is ":80".
    split->host = std::string(authority.substr(1, close - 1));
    // Only an IPv6 literal goes in brackets.
    if (split->host.find(':') == std::string::npos) return false;
    rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
  } else {
    const size_t colon = authority.find(':');
    // A second colon means an unbracketed IPv6 literal, refused rather than split.
    if (colon != std::string_view::npos && authority.find(':', colon + 1) != std::string_view::npos)
      return false;
    if (authority.find_first_of("[]") != std::string_view::npos) return false;
    split->host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) rest = authority.substr(colon);
  }
  // "host:" leaves the port empty, the same as no port at all.
  if (!rest.empty()) split->port = std::string(rest.substr(1));
  return true;
}

std::string httpHostForHeader(std::string_view host) {
  // "::1" becomes "[::1]", while "[::1]" and "example" stay as they are.
  if (bracketed(host) || host.find(':') == std::string_view::npos) return std::string(host);
  return "[" + std::string(host) + "]";
}

std::string httpBareHost(std::string_view host) {
  return std::string(bracketed(host) ? host.substr(1, host.size() - 2) : host);
}
