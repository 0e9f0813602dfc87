// One request/reply exchange with a server program. A command is built on the stack with
// the client, given m_action and m_endpoint (and its own inputs), executed once, read and
// destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

#include "http/nuhttp.h"

class TeskComClient;

// Form parameters in request order: (name, value). Names go out as they are (the token
// name is already encoded), values URL-encoded.
using TeskParamList = std::vector<std::pair<std::string, std::string>>;

class TeskComHttp {
 public:
  // Seconds every command waits for the server.
  static constexpr int kTimeoutSeconds = 30;

  explicit TeskComHttp(TeskComClient* client);
  virtual ~TeskComHttp();
  TeskComHttp(const TeskComHttp&) = delete;
  TeskComHttp& operator=(const TeskComHttp&) = delete;

  // makeUrl, setParams, form encoding, sendCommand, readReply. 0 or a result code; on
  // failure m_errmsg holds the text (the driver copies it into m_message). A command
  // without client, server URI or action, or whose URL would not keep the scheme, host and
  // port of the server URI, fails with kCommandError before anything is sent.
  int execute();

  // m_uri with its program name replaced by m_endpoint's base name, then "/action/".
  std::string makeUrl() const;
  // Where url's path starts: after "scheme://host[:port]" (url's size when nothing follows
  // the host), or 0 when url names no host.
  static std::size_t urlPathStart(const std::string& url);
  // name=encodeText(value) joined by "&"; names are written as they are (setParams
  // escapes the one name that is not a fixed word, the login token, with encodeFieldName).
  static std::string encodeForm(const TeskParamList& params);
  // urlEncode of the whole text, an embedded NUL included (as "%00").
  static std::string encodeText(const std::string& text);
  // A field name as sent: only "&", "=", "%", "+", space (as "+"), control bytes, NUL and
  // bytes from 0x80 are escaped ("%XX").
  static std::string encodeFieldName(const std::string& name);
  // Posts body to url with the session cookie; the reply goes to m_body / m_body_len.
  // Returns 0 or mapTransportError's result.
  int sendCommand(const std::string& url, const std::string& body);

  // Base: ("cmd", m_action), (token, "1") when logged in, ("app_id", m_app_id) when set.
  virtual int setParams(TeskParamList& params);
  // Base: m_body must be a JSON object (a mended one, see parseMendedReply), handed to
  // readResult; else kCommandError.
  virtual int readReply();
  // Base: the envelope; "status" exactly "ok" is success, otherwise errorno /
  // errormessage / errmsgadd fill m_errorno and m_errmsg and the result is kCommandError.
  virtual int readResult(const nlohmann::json& reply);
  // HTTP status > 0 unchanged, time-out 408, certificate -8010022, a refused server
  // certificate -8010050, an unusable server_ca -8010055, the server's refusal of the TLS
  // handshake -8010056, a broken reply -8010023, an oversized one -8010024, a coded one
  // -8010025, others -8010020.
  virtual int mapTransportError(int code);
  // Before a retry: forgets what the failed attempt received; false when it cannot be
  // taken back (the retry is then not made).
  virtual bool restartReply();
  // m_errmsg = the client's message for code, unless m_errmsg already holds text.
  virtual void setMessage(int code);
  // m_errmsg = the client's message for code with its "$detail$" filled, unless m_errmsg
  // already holds text or there is no detail.
  void setDetailedMessage(int code, const std::string& detail);
  // For a refused server certificate or an unusable server_ca (transport code): the
  // message naming the host and the reason, or the setting and its path, unless m_errmsg
  // already holds text.
  void describeServerCheck(int code);

  // Parses text as a JSON object (no exceptions; bounded nesting; a repeated member keeps
  // its first value; linear time). False for anything that is not exactly one JSON object.
  static bool parseObject(const char* text, std::size_t length, nlohmann::json& object);
  // For a reply that parseObject refused: the text again with what keeps it from being
  // JSON only through bad bytes replaced by U+FFFD (bytes that are not UTF-8, NUL, raw
  // control bytes inside strings, "\\u" escapes of unpaired surrogates). A reply whose
  // "status" is not "ok" is taken so, and may show the server's refusal. One whose status
  // is "ok" is taken only when undecoded is given: it receives the names of the members
  // that held such bytes, which a command must not read (a mended text never makes a
  // success out of what the command reads).
  static bool parseMendedReply(const char* text, std::size_t length, nlohmann::json& object,
                               std::vector<std::string>* undecoded);
  // parseMendedReply for a refusal only: false for a reply whose "status" is "ok".
  static bool parseMendedFailure(const char* text, std::size_t length, nlohmann::json& object);
  // text with the value of every "access_key" form field replaced by one "*" per byte: the
  // transport logs the post data when a request cannot be sent. The encoded value ends at
  // the next "&" or at the "]" that closes the logged post data.
  static std::string maskAccessKey(std::string text);
  // Member name of object as text: a string as it is, a number below 1e15 as its "%f"
  // text; false when absent or of any other kind.
  static bool valueText(const nlohmann::json& object, const char* name, std::string& text);
  // valueText of the reply being read; a member that held bytes that do not decode reads as
  // absent and fails the command (readReply turns its success into kCommandError).
  bool readText(const nlohmann::json& reply, const char* name, std::string& text);
  // Decimal conversion like atoi/strtol: blanks, sign, digits up to the first other byte;
  // 0 without digits; saturates at the int32 bounds instead of overflowing. Also the
  // client's reading of "proxy_port".
  static std::int32_t toInt(const std::string& text);

  TeskComClient* m_teskcomclient;
  NuHttp m_http;
  char* m_body = nullptr;
  std::size_t m_body_len = 0;
  std::string m_action;
  std::string m_endpoint;
  std::int32_t m_errorno = 0;
  std::string m_errmsg;
  // The server answered and refused the command (its reply's "status" was not "ok"), as
  // against a command that never got an answer.
  bool m_refused = false;
  // The command only reads: sending it again changes nothing on the server (TeskRetry).
  bool m_read_only = false;
  // The last attempt's transport result before mapTransportError, and its reply's
  // Retry-After in seconds (-1: none).
  int m_transport_code = 0;
  int m_retry_after = -1;

 private:
  // Members of the reply being read that held bytes that do not decode, and whether the
  // command read one of them.
  std::vector<std::string> m_undecoded;
  bool m_read_undecoded = false;
};
