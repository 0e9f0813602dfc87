#include "common/teskcomhttp.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/cblock.h"
#include "base/textutil.h"
#include "common/firstmemberjson.h"
#include "common/tesk_codes.h"
#include "common/teskcomclient.h"
#include "common/teskfailuretext.h"
#include "common/teskretry.h"
#include "http/nuhttp_wire.h"

namespace {

const char kTag[] = "TeskComHttp";
// Deeper replies are refused rather than parsed: no server reply nests this far.
constexpr int kMaxJsonDepth = 512;
// A reply number is kept as its "%f" text only below this bound and within 30 characters.
constexpr double kMaxReplyNumber = 1e15;
constexpr size_t kNumberField = 31;
// How much of a reply that is not JSON the debug log shows.
constexpr size_t kReplyShown = 64;

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Length of the well-formed UTF-8 sequence at text[at] (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when the byte there does not start one.
size_t utf8SequenceLength(const unsigned char* text, size_t at, size_t length) {
  const unsigned char lead = text[at];
  size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0x01 && lead <= 0x7F) {
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (at + need >= length) {
    return 0;
  }
  for (size_t i = 1; i <= need; ++i) {
    const unsigned char c = text[at + i];
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) {
      return 0;
    }
  }
  return need + 1;
}

// The value of the four hexadecimal digits at text[at], or -1.
long hex4(const char* text, size_t at, size_t length) {
  if (at + 4 > length) {
    return -1;
  }
  long value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

// text with every byte that keeps it from being JSON for encoding reasons replaced by
// `raw`, every "\\u" escape of an unpaired surrogate by `escape` (both JSON string text);
// one pass, so its cost is linear in the reply's size.
std::string mendJsonText(const char* text, size_t length, const char* raw, const char* escape) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::string mended;
  mended.reserve(length + length / 2);
  bool inString = false;
  for (size_t at = 0; at < length;) {
    const unsigned char c = bytes[at];
    if (inString && c == '\\' && at + 1 < length) {
      if (text[at + 1] == 'u') {
        const long unit = hex4(text, at + 2, length);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool lowSurrogate = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && at + 7 < length && text[at + 6] == '\\' && text[at + 7] == 'u') {
          const long next = hex4(text, at + 8, length);
          if (next >= 0xDC00 && next <= 0xDFFF) {
            mended.append(text + at, 12);
            at += 12;
            continue;
          }
        }
        if (high || lowSurrogate) {
          mended += escape;
          at += 6;
          continue;
        }
      }
      mended.append(text + at, 2);
      at += 2;
      continue;
    }
    if (c == '"') {
      inString = !inString;
    }
    if (c == 0 || (inString && c < 0x20)) {
      mended += raw;
      ++at;
      continue;
    }
    const size_t n = utf8SequenceLength(bytes, at, length);
    if (n == 0) {
      mended += raw;
      ++at;
    } else {
      mended.append(text + at, n);
      at += n;
    }
  }
  return mended;
}

// A server text as far as it can be shown: a NUL (from a "\\u0000" escape) would end the
// message early wherever it is printed.
std::string withoutNul(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    if (c == '\0') {
      shown += kReplacement;
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

TeskComHttp::TeskComHttp(TeskComClient* client) : m_teskcomclient(client) {}

TeskComHttp::~TeskComHttp() { std::free(m_body); }

int TeskComHttp::execute() {
  // The callers guarantee a client, a server URI and an action. Should one of them break
  // that, an unattended run still ends with a message, the log file and exit code 1
  // instead of a core dump; the debug line tells which check failed.
  if (m_teskcomclient == nullptr) {
    return kCommandError;  // no client: the run reports the text for the code
  }
  if (m_teskcomclient->m_uri.empty()) {
    m_teskcomclient->writeDebugLog("[%s][%d]", kTag, __LINE__);
    setMessage(kCommandError);
    return kCommandError;
  }
  if (m_action.empty()) {
    m_teskcomclient->writeDebugLog("[%s][%d]", kTag, __LINE__);
    setMessage(kCommandError);
    return kCommandError;
  }
  const std::string url = makeUrl();
  // Only the path may change: a request must never go to another scheme, host or port than
  // the configured one (the settings refuse a url whose program name lies in its host).
  if (url.compare(0, urlPathStart(url), m_teskcomclient->m_uri, 0,
                  urlPathStart(m_teskcomclient->m_uri)) != 0) {
    m_teskcomclient->writeDebugLog("[%s][%d]", kTag, __LINE__);
    setMessage(kCommandError);
    return kCommandError;
  }
  TeskParamList params;
  int r = setParams(params);
  if (r != 0) {
    setMessage(r);
    return r;
  }
  r = TeskRetry::send(*this, url, encodeForm(params));
  if (r != 0) {
    setMessage(r);
    return r;
  }
  r = readReply();
  if (r != 0) {
    setMessage(r);
  }
  return r;
}

std::string TeskComHttp::makeUrl() const {
  std::string url = m_teskcomclient != nullptr ? m_teskcomclient->m_uri : std::string();
  if (!m_endpoint.empty()) {
    const std::string base = m_endpoint.substr(0, m_endpoint.rfind('.'));
    const size_t slash = url.rfind('/');
    const size_t dot = url.rfind('.');
    if (slash != std::string::npos && dot != std::string::npos && slash < dot) {
      url.replace(slash + 1, dot - slash - 1, base);
    }
  }
  if (!m_action.empty()) {
    url += "/" + m_action + "/";
  }
  return url;
}

std::size_t TeskComHttp::urlPathStart(const std::string& url) {
  const size_t scheme = url.find("//");
  if (scheme == std::string::npos) {
    return 0;
  }
  const size_t path = url.find('/', scheme + 2);
  return path == std::string::npos ? url.size() : path;
}

std::string TeskComHttp::encodeText(const std::string& text) {
  // urlEncode stops at a NUL; a NUL inside the text is written as "%00" between the
  // encoded pieces, so it can neither cut the form short nor vanish.
  std::string encoded;
  size_t start = 0;
  for (;;) {
    const size_t nul = text.find('\0', start);
    const std::string piece = text.substr(start, nul == std::string::npos ? nul : nul - start);
    CText part(urlEncode(piece.c_str()));
    if (!part) {
      throw std::bad_alloc();
    }
    encoded += part.get();
    if (nul == std::string::npos) {
      return encoded;
    }
    encoded += "%00";
    start = nul + 1;
  }
}

std::string TeskComHttp::encodeForm(const TeskParamList& params) {
  std::string body;
  for (const auto& [name, value] : params) {
    if (!body.empty()) {
      body += '&';
    }
    body += name;
    body += '=';
    body += encodeText(value);
  }
  return body;
}

std::string TeskComHttp::encodeFieldName(const std::string& name) {
  // Servers take the token as a field name as they receive it, and not every one decodes
  // names: only the bytes that would split or change the form are escaped.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      encoded += '+';
    } else if (c < 0x20 || c >= 0x7F || c == '&' || c == '=' || c == '%' || c == '+') {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    } else {
      encoded += ch;
    }
  }
  return encoded;
}

int TeskComHttp::setParams(TeskParamList& params) {
  if (m_teskcomclient == nullptr || m_action.empty()) {
    return kCommandError;  // execute has already refused such a command
  }
  params.emplace_back("cmd", m_action);
  if (!m_teskcomclient->m_token.empty()) {
    // The token is the server's text: "&", "=" or a NUL in it must not add fields or cut
    // the body short.
    params.emplace_back(encodeFieldName(m_teskcomclient->m_token), "1");
  }
  if (!m_teskcomclient->m_app_id.empty()) {
    params.emplace_back("app_id", m_teskcomclient->m_app_id);
  }
  return 0;
}

int TeskComHttp::sendCommand(const std::string& url, const std::string& body) {
  if (m_teskcomclient == nullptr) {
    return kCommandError;
  }
  TeskComClient& client = *m_teskcomclient;

  std::string cookie;
  const char* headerNames[1] = {"Cookie"};
  const char* headerValues[1] = {nullptr};
  int headerCount = 0;
  if (!client.m_session_id.empty()) {
    // Built to its full length: a session id cut to fit a fixed buffer would only be
    // refused by the server as a session it never issued.
    cookie = "lrzSid=" + client.m_session_id + ";";
    // The wire layer leaves out a header value longer than it can carry; a request
    // without its session would fail in some other, misleading way.
    if (cookie.size() > kHttpHeaderValueMax) {
      client.writeDebugLog("[%s][%d]cmd=[%s]ret=[%d]", kTag, __LINE__, m_action.c_str(),
                           kSessionIdTooLong);
      return kSessionIdTooLong;
    }
    headerValues[0] = cookie.c_str();
    headerCount = 1;
  }

  int code = 0;
  m_http.setServerCa(client.m_server_ca.c_str());
  if (!client.m_cert_file.empty()) {
    code = m_http.setClientCert(client.m_cert_file.c_str(), client.m_cert_key_file.c_str(),
                                client.m_cert_password.c_str());
  }
  // The reply's headers are kept only for a 503's Retry-After.
  char** replyNames = nullptr;
  char** replyValues = nullptr;
  int replyCount = 0;
  if (code == 0) {
    const HttpRequest request{.url = url.c_str(),
                              .postData = body.c_str(),
                              .timeout = kTimeoutSeconds,
                              .proxyHost = client.m_proxy_host.c_str(),
                              .proxyPort = client.m_proxy_port,
                              .basicUser = client.m_basic_auth_userid.c_str(),
                              .basicPassword = client.m_basic_auth_password.c_str(),
                              .proxyUser = client.m_proxy_auth_userid.c_str(),
                              .proxyPassword = client.m_proxy_auth_password.c_str(),
                              .extraCount = headerCount,
                              .extraNames = headerNames,
                              .extraValues = headerValues,
                              .tunnel = 1};
    // A request that fails before its reply is read leaves the body as it was.
    HttpReply reply{.wantHeaders = true, .body = m_body, .length = m_body_len};
    code = m_http.request(request, &reply);
    m_body = reply.body;
    m_body_len = reply.length;
    replyNames = reply.headerNames;
    replyValues = reply.headerValues;
    replyCount = reply.headerCount;
  }
  m_transport_code = code;
  m_retry_after = code == 503 ? TeskRetry::retryAfter(replyCount, replyNames, replyValues) : -1;
  httpFreeHeaders(replyCount, replyNames, replyValues);
  if (code == 0) {
    return 0;
  }
  // The error number is the one the failing call left; errno itself may be left over from
  // some earlier call that failed harmlessly (an HTTP status comes with none).
  const NuFailure& failure = m_http.failure();
  client.writeDebugLog("%s", maskAccessKey(m_http.logText()).c_str());
  client.writeDebugLog("[%s][%d]cmd=[%s]ret=[%d]errno[%d]", kTag, __LINE__, m_action.c_str(), code,
                       failure.systemError);
  if (!failure.replyStart.empty()) {
    client.writeDebugLog(
        "[%s][%d]reply=[%s]", kTag, __LINE__,
        replyStartText(failure.replyStart.data(), failure.replyStart.size(), kReplyShown).c_str());
  }
  describeServerCheck(code);
  const int result = mapTransportError(code);
  if (result < 0 || result == kHttpTimeoutResult) {
    setDetailedMessage(result, transportDetail(client, failure, result, client.m_uri));
  }
  return result;
}

int TeskComHttp::readReply() {
  if (m_teskcomclient == nullptr) {
    return kCommandError;
  }
  nlohmann::json reply;
  m_undecoded.clear();
  m_read_undecoded = false;
  if (m_body != nullptr && (parseObject(m_body, std::strlen(m_body), reply) ||
                            parseMendedReply(m_body, m_body_len, reply, &m_undecoded))) {
    const int r = readResult(reply);
    if (r != 0 || !m_read_undecoded) {
      return r;
    }
    // A success whose members the command reads hold bytes that do not decode: nothing
    // it took from them can be trusted.
  }
  m_teskcomclient->writeDebugLog("[%s][%d]reply=[%s]", kTag, __LINE__,
                                 replyStartText(m_body, m_body_len, kReplyShown).c_str());
  setDetailedMessage(kCommandError,
                     htmlReplyDetail(*m_teskcomclient, m_http.failure(), m_body, m_body_len));
  return kCommandError;
}

int TeskComHttp::readResult(const nlohmann::json& reply) {
  if (m_teskcomclient == nullptr) {
    return kCommandError;
  }
  std::string text;
  if (readText(reply, "status", text) && text == "ok") {
    return 0;
  }
  m_refused = true;
  if (readText(reply, "errorno", text)) {
    m_errorno = toInt(text);
  }
  if (readText(reply, "errormessage", text)) {
    const unsigned char first = text.size() >= 2 ? static_cast<unsigned char>(text[0]) : 0;
    if (((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) && text[1] == ':') {
      text.erase(0, 2);
    }
    m_errmsg = withoutNul(text);
  }
  if (readText(reply, "errmsgadd", text)) {
    m_errmsg += "(" + withoutNul(text) + ")";
  }
  m_teskcomclient->writeDebugLog("[%s][%d]cmd=[%s]ret=[%d]", kTag, __LINE__, m_action.c_str(),
                                 m_errorno);
  return kCommandError;
}

int TeskComHttp::mapTransportError(int code) {
  if (code > 0) {
    return code;
  }
  if (code == kTransportTimeout) {
    return kHttpTimeoutResult;
  }
  if (code == kTransportCertLoad) {
    return kMsgCertUnreadable;
  }
  if (code == kHttpBrokenReply) {
    return kMsgReplyBroken;
  }
  if (code == kHttpReplyTooLarge) {
    return kMsgReplyTooLarge;
  }
  if (code == kHttpReplyEncoded) {
    return kMsgReplyEncoded;
  }
  if (code == kTransportFieldHoldsBoundary) {
    return kFormHoldsBoundary;
  }
  switch (code) {
    case kHttpCertUntrusted:
    case kHttpCertExpired:
    case kHttpCertNotYetValid:
    case kHttpCertWrongHost:
    case kHttpCertRejected:
      return kServerCertRefused;
    case kHttpServerCaUnusable:
      return kServerCaUnusable;
    case kHttpSslRefused:
      return kTlsRefusedByServer;
    default:
      return kCommandError;
  }
}

void TeskComHttp::describeServerCheck(int code) {
  if (!m_errmsg.empty() || m_teskcomclient == nullptr) {
    return;
  }
  TeskComClient& client = *m_teskcomclient;
  const NuCertRefusal& refusal = m_http.certRefusal();
  switch (code) {
    case kHttpCertUntrusted:
      m_errmsg = client.getMessage(kMsgServerCertUntrusted, {{"host", refusal.host}});
      break;
    case kHttpCertExpired:
      m_errmsg = client.getMessage(kMsgServerCertExpired,
                                   {{"host", refusal.host}, {"date", refusal.date}});
      break;
    case kHttpCertNotYetValid:
      m_errmsg = client.getMessage(kMsgServerCertNotYetValid,
                                   {{"host", refusal.host}, {"date", refusal.date}});
      break;
    case kHttpCertWrongHost:
      m_errmsg = client.getMessage(kMsgServerCertWrongHost, {{"host", refusal.host}});
      break;
    case kHttpCertRejected:
      m_errmsg = client.getMessage(kServerCertRefused,
                                   {{"host", refusal.host}, {"reason", refusal.reason}});
      break;
    case kHttpServerCaUnusable:
      m_errmsg = client.getMessage(
          kServerCaUnusable, {{"name", "server_ca"}, {"path", localToUtf8(client.m_server_ca)}});
      break;
    default:
      break;
  }
}

void TeskComHttp::setDetailedMessage(int code, const std::string& detail) {
  if (m_errmsg.empty() && m_teskcomclient != nullptr && !detail.empty()) {
    m_errmsg = m_teskcomclient->getMessage(code, {{"detail", detail}});
  }
}

bool TeskComHttp::restartReply() {
  std::free(m_body);
  m_body = nullptr;
  m_body_len = 0;
  return true;
}

void TeskComHttp::setMessage(int code) {
  if (m_errmsg.empty() && m_teskcomclient != nullptr) {
    m_errmsg = m_teskcomclient->getMessage(code);
  }
}

bool TeskComHttp::parseObject(const char* text, std::size_t length, nlohmann::json& object) {
  nlohmann::json parsed;
  if (!parseFirstMemberJson(text, length, kMaxJsonDepth, parsed) || !parsed.is_object()) {
    return false;
  }
  object = std::move(parsed);
  return true;
}

std::string TeskComHttp::maskAccessKey(std::string text) {
  static const char kField[] = "access_key=";
  for (size_t at = text.find(kField); at != std::string::npos; at = text.find(kField, at)) {
    at += sizeof kField - 1;
    for (; at < text.size() && text[at] != '&' && text[at] != ']'; ++at) {
      text[at] = '*';
    }
  }
  return text;
}

bool TeskComHttp::parseMendedReply(const char* text, std::size_t length, nlohmann::json& object,
                                   std::vector<std::string>* undecoded) {
  if (text == nullptr) {
    return false;
  }
  const std::string mended = mendJsonText(text, length, kReplacement, "\\ufffd");
  nlohmann::json parsed;
  if (!parseObject(mended.data(), mended.size(), parsed)) {
    return false;
  }
  std::string status;
  if (valueText(parsed, "status", status) && status == "ok") {
    if (undecoded == nullptr) {
      return false;
    }
    // The same text mended with another replacement: a member whose value (or name)
    // differs between the two held bytes that do not decode; every other one is exact.
    const std::string other = mendJsonText(text, length, "?", "?");
    nlohmann::json otherParsed;
    if (!parseObject(other.data(), other.size(), otherParsed)) {
      return false;
    }
    for (const auto& [name, value] : parsed.items()) {
      const auto it = otherParsed.find(name);
      if (it == otherParsed.end() || *it != value) {
        undecoded->push_back(name);
      }
    }
  }
  object = std::move(parsed);
  return true;
}

bool TeskComHttp::parseMendedFailure(const char* text, std::size_t length, nlohmann::json& object) {
  return parseMendedReply(text, length, object, nullptr);
}

bool TeskComHttp::readText(const nlohmann::json& reply, const char* name, std::string& text) {
  if (std::find(m_undecoded.begin(), m_undecoded.end(), name) != m_undecoded.end()) {
    m_read_undecoded = true;
    return false;
  }
  return valueText(reply, name, text);
}

bool TeskComHttp::valueText(const nlohmann::json& object, const char* name, std::string& text) {
  if (!object.is_object()) {
    return false;
  }
  auto it = object.find(name);
  if (it == object.end()) {
    return false;
  }
  if (it->is_string()) {
    text = it->get_ref<const std::string&>();
    return true;
  }
  if (it->is_number()) {
    const double value = it->get<double>();
    if (!std::isfinite(value) || !(value < kMaxReplyNumber)) {
      return false;
    }
    char field[kNumberField];
    const int n = std::snprintf(field, sizeof field, "%f", value);
    if (n < 0 || static_cast<size_t>(n) >= sizeof field) {
      return false;  // a huge negative number: treated as absent rather than cut
    }
    text = field;
    return true;
  }
  return false;
}

std::int32_t TeskComHttp::toInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 2147483648LL) {
      value = 2147483648LL;
    }
  }
  if (negative) {
    value = -value;
  }
  if (value > 2147483647LL) {
    value = 2147483647LL;
  }
  return static_cast<std::int32_t>(value);
}
