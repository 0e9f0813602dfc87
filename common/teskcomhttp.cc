#include "common/teskcomhttp.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/cblock.h"
#include "base/textutil.h"
#include "common/tesk_codes.h"
#include "common/teskcomclient.h"

namespace {

const char kTag[] = "TeskComHttp";
// Deeper replies are refused rather than parsed: no server reply nests this far.
constexpr int kMaxJsonDepth = 512;
// A reply number is kept as its "%f" text only below this bound and within 30 characters.
constexpr double kMaxReplyNumber = 1e15;
constexpr size_t kNumberField = 31;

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
  TeskParamList params;
  int r = setParams(params);
  if (r != 0) {
    setMessage(r);
    return r;
  }
  r = sendCommand(url, encodeForm(params));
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

std::string TeskComHttp::encodeForm(const TeskParamList& params) {
  std::string body;
  for (const auto& [name, value] : params) {
    if (!body.empty()) {
      body += '&';
    }
    CText encoded(urlEncode(value.c_str()));
    if (!encoded) {
      throw std::bad_alloc();
    }
    body += name;
    body += '=';
    body += encoded.get();
  }
  return body;
}

int TeskComHttp::setParams(TeskParamList& params) {
  if (m_teskcomclient == nullptr || m_action.empty()) {
    return kCommandError;  // execute has already refused such a command
  }
  params.emplace_back("cmd", m_action);
  if (!m_teskcomclient->m_token.empty()) {
    params.emplace_back(m_teskcomclient->m_token, "1");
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
    headerValues[0] = cookie.c_str();
    headerCount = 1;
  }

  int code = 0;
  if (!client.m_cert_file.empty()) {
    code = m_http.setClientCert(client.m_cert_file.c_str(), client.m_cert_key_file.c_str(),
                                client.m_cert_password.c_str());
  }
  if (code == 0) {
    code = m_http.request(url.c_str(), body.c_str(), kTimeoutSeconds, &m_body, &m_body_len, nullptr,
                          nullptr, nullptr, client.m_proxy_host.c_str(), client.m_proxy_port,
                          client.m_basic_auth_userid.c_str(), client.m_basic_auth_password.c_str(),
                          client.m_proxy_auth_userid.c_str(), client.m_proxy_auth_password.c_str(),
                          headerCount, headerNames, headerValues, nullptr, 1);
  }
  if (code == 0) {
    return 0;
  }
  const int savedErrno = errno;
  client.writeDebugLog("%s", m_http.logText().c_str());
  client.writeDebugLog("[%s][%d]cmd=[%s]ret=[%d]errno[%d]", kTag, __LINE__, m_action.c_str(), code,
                       savedErrno);
  return mapTransportError(code);
}

int TeskComHttp::readReply() {
  if (m_teskcomclient == nullptr) {
    return kCommandError;
  }
  nlohmann::json reply;
  if (m_body != nullptr && parseObject(m_body, std::strlen(m_body), reply)) {
    return readResult(reply);
  }
  m_teskcomclient->writeDebugLog("[%s][%d]", kTag, __LINE__);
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
  if (readText(reply, "errorno", text)) {
    m_errorno = toInt(text);
  }
  if (readText(reply, "errormessage", text)) {
    const unsigned char first = text.size() >= 2 ? static_cast<unsigned char>(text[0]) : 0;
    if (((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) && text[1] == ':') {
      text.erase(0, 2);
    }
    m_errmsg = text;
  }
  if (readText(reply, "errmsgadd", text)) {
    m_errmsg += "(" + text + ")";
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
  return kCommandError;
}

void TeskComHttp::setMessage(int code) {
  if (m_errmsg.empty() && m_teskcomclient != nullptr) {
    m_errmsg = m_teskcomclient->getMessage(code);
  }
}

bool TeskComHttp::parseObject(const char* text, std::size_t length, nlohmann::json& object) {
  using Json = nlohmann::json;
  if (text == nullptr) {
    return false;
  }
  bool tooDeep = false;
  // Member names seen so far, one set per object nesting level.
  std::vector<std::vector<std::string>> seen;
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        if (depth >= kMaxJsonDepth) {
          tooDeep = true;
          return false;
        }
        if (event == Json::parse_event_t::object_start) {
          if (seen.size() < static_cast<size_t>(depth) + 2) {
            seen.resize(static_cast<size_t>(depth) + 2);
          }
          seen[static_cast<size_t>(depth) + 1].clear();
        }
        return true;
      case Json::parse_event_t::key: {
        if (seen.size() < static_cast<size_t>(depth) + 1) {
          seen.resize(static_cast<size_t>(depth) + 1);
        }
        auto& names = seen[static_cast<size_t>(depth)];
        const std::string& name = parsed.get_ref<const std::string&>();
        for (const auto& known : names) {
          if (known == name) {
            return false;  // a repeated member: the first one stays
          }
        }
        names.push_back(name);
        return true;
      }
      default:
        return true;
    }
  };
  Json parsed = Json::parse(text, text + length, callback, /*allow_exceptions=*/false);
  if (tooDeep || parsed.is_discarded() || !parsed.is_object()) {
    return false;
  }
  object = std::move(parsed);
  return true;
}

bool TeskComHttp::readText(const nlohmann::json& object, const char* name, std::string& text) {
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
