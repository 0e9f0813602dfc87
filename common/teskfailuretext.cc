/*
 * Turns a failure into one sentence for the user. Each text comes from the client's catalogue
 * through detailText, which fills in placeholders such as "target", "proxy" and "title".
 * targetText builds the "host:port" part, causeKey picks the catalogue key for a transport cause,
 * and titleOf pulls the page title out of an HTML reply. When a case is not covered or the
 * catalogue lacks the key, the public functions return an empty string rather than a made-up
 * sentence.
 */
#include "common/teskfailuretext.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/teskcomclient.h"
#include "http/nuhttp_hostport.h"

namespace {

// Bounds of an HTML title shown to the user.
constexpr std::size_t kTitleMax = 120;
// How far into a reply the HTML markers are looked for.
constexpr std::size_t kHtmlProbe = 4096;

// The catalogue text of key with the substitutions made; empty when the key is missing.
std::string detailText(const TeskComClient& client, const char* key,
                       const TeskOptionMap& substitutions) {
  std::string text;
  if (!client.catalogueText(key, text)) {
    return std::string();
  }
  return TeskComClient::substituteKeys(text, substitutions);
}

std::string hostPort(const std::string& host, int port) {
  return httpHostForHeader(host) + ":" + std::to_string(port);
}

// "host:port", and the proxy's "host:port" beside it when the request went through one.
std::string targetText(const TeskComClient& client, const NuFailure& failure) {
  const std::string server = hostPort(failure.host, failure.port);
  if (failure.proxyHost.empty()) {
    return server;
  }
  std::string via =
      detailText(client, "detail-via-proxy",
                 {{"target", server}, {"proxy", hostPort(failure.proxyHost, failure.proxyPort)}});
  // If the catalogue has no "detail-via-proxy" text, the bare server "host:port" is shown and the
  // proxy is left out.
  return via.empty() ? server : via;
}

const char* causeKey(NuFailureCause cause) {
  switch (cause) {
    case NuFailureCause::kRefused:
      return "detail-refused";
    case NuFailureCause::kHostUnknown:
      return "detail-host-unknown";
    case NuFailureCause::kConnectFailed:
      return "detail-connect-failed";
    case NuFailureCause::kTimeout:
      return "detail-timeout";
    case NuFailureCause::kTlsAnsweredPlain:
      return "detail-tls-answered-plain";
    case NuFailureCause::kPlainAnsweredTls:
      return "detail-plain-answered-tls";
    case NuFailureCause::kClosedEmpty:
      return "detail-closed-empty";
    case NuFailureCause::kNotHttp:
      return "detail-not-http";
    case NuFailureCause::kNone:
      break;
  }
  // kNone, like any unlisted value, yields nullptr, which transportDetail turns into an empty
  // detail.
  return nullptr;
}

std::string lowered(const char* text, std::size_t length) {
  std::string low(text, length);
  std::transform(low.begin(), low.end(), low.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return low;
}

// The text of the first <title> element, blanks folded, bounded; empty when none.
std::string titleOf(const char* body, std::size_t length) {
  // Lowering keeps every byte at its position, so the indexes found in low are used straight on
  // body below.
  const std::string low = lowered(body, length);
  std::size_t open = low.find("<title");
  if (open == std::string::npos) {
    return std::string();
  }
  // open moves to the '>' that closes the opening tag, which skips any attributes. For "<title
  // lang=en>Hi</title>" the copy starts at "H".
  open = low.find('>', open);
  const std::size_t close = open == std::string::npos ? open : low.find("</title", open);
  if (close == std::string::npos) {
    return std::string();
  }
  std::string title;
  bool blank = false;
  // The length is capped at kTitleMax bytes, and the cap can fall inside a multibyte character.
  for (std::size_t at = open + 1; at < close && title.size() < kTitleMax; ++at) {
    const unsigned char c = static_cast<unsigned char>(body[at]);
    // Control bytes and spaces only set a flag, and a single space is added before the next
    // visible byte. Leading and trailing blanks therefore vanish and inner runs shrink to one, so
    // " A \n  B " becomes "A B".
    if (c < 0x20 || c == ' ') {
      blank = !title.empty();
      continue;
    }
    if (blank) {
      title += ' ';
      blank = false;
    }
    title += static_cast<char>(c);
  }
  // A cut in the middle of a UTF-8 sequence would print as garbage.
  while (!title.empty() && (static_cast<unsigned char>(title.back()) & 0xC0) == 0x80) {
    title.pop_back();
  }
  if (!title.empty() && static_cast<unsigned char>(title.back()) >= 0xC0) {
    title.pop_back();
  }
  return title;
}

}  // namespace

std::string transportDetail(const TeskComClient& client, const NuFailure& failure, int result,
                            const std::string& uri) {
  // A URI without "://" always gets the no-scheme sentence, whatever the transport reported.
  if (uri.find("://") == std::string::npos) {
    return noSchemeDetail(client);
  }
  // An empty host means no failure was recorded, so there is nothing to place.
  if (failure.host.empty()) {
    return std::string();
  }
  NuFailureCause cause = failure.cause;
  // A 408 result code overrides the transport's cause, so it reads as a time-out.
  if (result == 408) {
    cause = NuFailureCause::kTimeout;
  }
  const char* key = causeKey(cause);
  if (key == nullptr) {
    return std::string();
  }
  return detailText(client, key, {{"target", targetText(client, failure)}});
}

std::string htmlReplyDetail(const TeskComClient& client, const NuFailure& failure, const char* body,
                            std::size_t length) {
  if (body == nullptr || failure.host.empty()) {
    return std::string();
  }
  // Only the first kHtmlProbe bytes are checked for the HTML markers, while the title is searched
  // in the whole body.
  const std::string head = lowered(body, std::min(length, kHtmlProbe));
  if (head.find("<html") == std::string::npos && head.find("<!doctype html") == std::string::npos) {
    return std::string();
  }
  const std::string target = targetText(client, failure);
  const std::string title = titleOf(body, length);
  if (!title.empty()) {
    std::string text =
        detailText(client, "detail-html-title", {{"target", target}, {"title", title}});
    if (!text.empty()) {
      return text;
    }
  }
  return detailText(client, "detail-html", {{"target", target}});
}

std::string fileDetail(const TeskComClient& client, platform::FileProblem problem) {
  const char* key = nullptr;
  switch (problem) {
    case platform::FileProblem::kNotFound:
      key = "detail-file-not-found";
      break;
    case platform::FileProblem::kDenied:
      key = "detail-file-denied";
      break;
    case platform::FileProblem::kDiskFull:
      key = "detail-file-disk-full";
      break;
    case platform::FileProblem::kReadOnly:
      key = "detail-file-read-only";
      break;
    case platform::FileProblem::kIsFolder:
      key = "detail-file-is-folder";
      break;
    case platform::FileProblem::kInUse:
      key = "detail-file-in-use";
      break;
    case platform::FileProblem::kOther:
      // kOther returns at once, so no catalogue lookup is made with a null key.
      return std::string();
  }
  return detailText(client, key, {});
}

std::string lastFileDetail(const TeskComClient& client, const char* path) {
  return fileDetail(client, platform::lastFileProblem(path));
}

std::string notUtf8Detail(const TeskComClient& client) {
  return detailText(client, "detail-file-not-utf8", {});
}

std::string noSchemeDetail(const TeskComClient& client) {
  return detailText(client, "detail-no-scheme", {});
}

std::string utf16Detail(const TeskComClient& client) {
  return detailText(client, "detail-file-utf16", {});
}

std::string replyStartText(const char* bytes, std::size_t length, std::size_t limit) {
  std::string text;
  for (std::size_t at = 0; bytes != nullptr && at < length && at < limit; ++at) {
    const unsigned char c = static_cast<unsigned char>(bytes[at]);
    // The backslash is escaped too, becoming "\x5C", so every "\x" in the output marks an escape.
    // For example, the bytes 'A', 0x0A give "A\x0A".
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += static_cast<char>(c);
    } else {
      // Five chars hold "\xHH" plus the terminating NUL.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text;
}
