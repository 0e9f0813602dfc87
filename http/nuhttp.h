// One complete HTTP/1.0 exchange per request: parse the URL, connect directly or
// through a proxy (with a CONNECT tunnel for https), TLS where needed, write the
// request, read the whole reply, close. Results: 0 for a 200 reply, the HTTP status of
// any other reply that comes back (the proxy's, when it refused the CONNECT), or a
// negative kHttp* code (http/nuhttp_codes.h).
// Diagnostics of the last request collect in logText().
//
// One way down: NuHttp holds the connection and its settings and hands them to the free
// functions below it, TLS (nuhttp_ssl.h, with NuHttp as its log sink), the wire layer
// (nuhttp_wire.h) and the multipart writer (nuhttp_multipart.h); none of them knows NuHttp.
#pragma once

#include <cstddef>
#include <string>

#include "base/nustring.h"
#include "http/nuhttp_codes.h"
#include "http/nuhttp_failure.h"
#include "http/nuhttp_multipart.h"
#include "http/nuhttp_ssl.h"
#include "http/nuhttp_wire.h"

class NuHttp {
 public:
  NuHttp() = default;
  NuHttp(const NuHttp&) = delete;
  NuHttp& operator=(const NuHttp&) = delete;
  // Closes an open connection as close() does; frees the attachment list.
  ~NuHttp();

  // One exchange (the parts of a request and a reply: http/nuhttp_wire.h). On success (0,
  // or a status below 404 whose body was read) the reply holds the body and, when
  // wanted, the headers. reply may be null: nothing is taken but the status.
  int request(const HttpRequest& request, HttpReply* reply);
  // The same with every part as an argument of its own. The header outputs may be null
  // (all three); so may body and length (both).
  virtual int request(const char* url, const char* postData, int timeout, char** body,
                      size_t* length, char*** headerNames, char*** headerValues, int* headerCount,
                      const char* proxyHost, int proxyPort, const char* basicUser,
                      const char* basicPassword, const char* proxyUser, const char* proxyPassword,
                      int extraCount, const char* const* extraNames, const char* const* extraValues,
                      const char* method, int tunnel);

  // Records the client certificate (".pem", ".der", ".cer", ".crt", ".p12", ".pfx"), its
  // key file (".pem", ".der", ".key"; the certificate file when null or empty) and pass
  // phrase; nothing is read until a TLS connection is made. Null or empty certFile
  // removes the certificate. 0, -10 or -104.
  virtual int setClientCert(const char* certFile, const char* keyFile, const char* password);
  // Every TLS error collected while the object lived, one per line; null when none.
  virtual const char* sslErrorText() const;

  // Trusted certificates for checking the server's: a PEM file, "system", or null or
  // empty for no check (any certificate is accepted). Kept for later requests like the
  // client certificate; read at each TLS connection.
  void setServerCa(const char* serverCa) { m_server_ca = serverCa != nullptr ? serverCa : ""; }
  // Why the last handshake refused the server's certificate (a kHttpCert* result).
  const NuCertRefusal& certRefusal() const { return m_cert_refusal; }
  // Where the last request went and, when it failed, why in plain terms.
  const NuFailure& failure() const { return m_failure; }

  virtual int connectUrl(const char* url, const char* proxyHost, int proxyPort, char* hostName,
                         size_t hostNameSize, int* port);
  virtual int open(const char* url, int timeout, const char* proxyHost, int proxyPort,
                   const char* proxyUser, const char* proxyPassword, char* hostName,
                   size_t hostNameSize, int* port, int tunnel);
  virtual void close();
  // Writes the request on the open connection to the host and port open found.
  int sendRequest(const HttpRequest& request, const char* hostName, int port);
  virtual int sendRequest(const char* url, const char* postData, const char* hostName, int port,
                          const char* basicUser, const char* basicPassword, const char* proxyHost,
                          const char* proxyUser, const char* proxyPassword, int extraCount,
                          const char* const* extraNames, const char* const* extraValues,
                          const char* method, int tunnel);
  virtual int readResponse(char** body, size_t* length, char*** headerNames, char*** headerValues,
                           int* headerCount);
  // Appends one printf-style diagnostic (at most 8191 characters) to the log text.
  virtual void log(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
  virtual bool isSsl() const;
  virtual bool isHttpsUrl(const char* url) const;

  // The TLS steps: each hands the object's handles, settings and log to the free
  // functions of nuhttp_ssl.h and keeps what they give back.
  virtual int sslConnect(int socket, NuTlsConnection** connection, NuTlsContext** context,
                         int timeout, const char* hostName);
  virtual int sslReadResponse(NuTlsConnection* connection, char** body, size_t* length,
                              char*** headerNames, char*** headerValues, int* headerCount);
  virtual void sslFree(NuTlsConnection* connection, NuTlsContext* context);
  virtual void collectSslErrors();
  // Wire-layer code to result code.
  virtual int mapError(int code) const;

  // Registers a file to upload as a part named requestName. filePath is UTF-8; null or
  // empty removes every file of that name. fileName defaults to the path's last component,
  // mimeType to "application/unknown". The file is opened by localPath, the exact bytes a
  // directory listing or the command line gave, when the caller has it (a name need not
  // survive the round trip through UTF-8: Shift_JIS ED 40 comes back as FA 5C); without it,
  // by filePath converted to the local code page. 0, -9 (file unreadable, logged) or -99
  // (bad name).
  int addAttachFile(const char* requestName, const char* filePath, const char* fileName,
                    const char* mimeType, const char* localPath = nullptr);

  // Where the body of a 200 reply goes instead of memory (null: memory), and the most
  // a body kept in memory may hold (kHttpBodyMemoryDefault unless set). Kept for every
  // later request of the object.
  void setBodySink(HttpBodySink* sink) { m_body_policy.sink = sink; }
  void setBodyMemoryLimit(uint64_t limit) { m_body_policy.memoryLimit = limit; }

  const std::string& logText() const { return m_log; }
  int socket() const { return m_socket; }
  int state() const { return m_state; }
  int certType() const { return m_cert_type; }
  int keyType() const { return m_key_type; }
  const NUAttachFileList& attachList() const { return m_attach_list; }
  NuTlsConnection* tlsConnection() const { return m_ssl; }

 private:
  // The plain-language cause of a failed connect (httpConnect's code) or reply read.
  void noteConnectFailure(int wireCode);
  void noteReplyFailure(int wireCode, const std::string& start);
  // Waits for the reply and peeks at its first bytes (at most kReplyStartMax) without
  // taking them; kWireTimeout when nothing came in time, else 0.
  int peekReplyStart(std::string* start);
  static constexpr size_t kReplyStartMax = 64;
  // The exchange behind both forms of request: the outputs are readResponse's.
  int exchange(const HttpRequest& request, char** body, size_t* length, char*** headerNames,
               char*** headerValues, int* headerCount);
  // Frees TLS handles and the socket whatever the state (close() and failed opens).
  void releaseConnection();

  int m_socket = -1;
  int m_state = kHttpStateClosed;
  NuTlsConnection* m_ssl = nullptr;
  NuTlsContext* m_ssl_ctx = nullptr;
  std::string m_ssl_error;
  std::string m_server_ca;
  NuCertRefusal m_cert_refusal;
  NuFailure m_failure;
  NUString m_cert_file;
  NUString m_key_file;
  NUString m_cert_password;
  int m_cert_type = 0;
  int m_key_type = 0;
  NUAttachFileList m_attach_list;
  HttpBodyPolicy m_body_policy;
  std::string m_tls_session_key;  // the server and check a resumed TLS session belongs to
  std::string m_log;
};
