// The numbers that mark each diagnostic NuHttp writes to its log text, "[source][site]":
// the debug log's readers (and their searches) know a failure by them, so they never
// change. Source "nuhttp" (the request's steps) and "nuhttp_ssl" (client certificate, TLS).
#pragma once

// nuhttp: the request and its connection.
inline constexpr int kLogOpenFailed = 148;        // request: open gave up
inline constexpr int kLogSocketStartup = 263;     // open: the socket library did not start
inline constexpr int kLogConnectUrlFailed = 279;  // open: connectUrl gave no socket
inline constexpr int kLogTunnelAuth = 304;        // open: proxy credentials not encodable
inline constexpr int kLogTunnelSend = 331;        // open: the CONNECT request not sent
inline constexpr int kLogTunnelRefused = 337;     // open: the CONNECT reply was not 200
inline constexpr int kLogProxyHostTooLong = 408;  // connectUrl
inline constexpr int kLogNoUrl = 418;             // connectUrl
inline constexpr int kLogHostUnusable = 439;      // connectUrl
inline constexpr int kLogConnectFailed = 501;     // connectUrl: the TCP connect failed
inline constexpr int kLogSendFailed = 659;        // sendRequest
inline constexpr int kLogReadFailed = 746;        // readResponse
inline constexpr int kLogAttachFailed = 223;      // addAttachFile

// nuhttp_ssl: recording the client certificate.
inline constexpr int kLogCertNoExtension = 137;
inline constexpr int kLogCertUnknownExtension = 200;
inline constexpr int kLogCertNotStored = 155;
inline constexpr int kLogPkcs12NotStored = 194;
inline constexpr int kLogKeyNoExtension = 164;
inline constexpr int kLogKeyUnknownExtension = 177;
inline constexpr int kLogKeyNotStored = 183;
inline constexpr int kLogPasswordNotStored = 207;

// nuhttp_ssl: the TLS context with the client certificate.
inline constexpr int kLogContextNew = 296;
inline constexpr int kLogCertLoad = 326;
inline constexpr int kLogKeyLoad = 351;
inline constexpr int kLogPkcs12Bio = 364;
inline constexpr int kLogPkcs12Open = 371;
inline constexpr int kLogPkcs12Read = 382;
inline constexpr int kLogPkcs12Parse = 390;
inline constexpr int kLogPkcs12UseCert = 401;
inline constexpr int kLogPkcs12UseKey = 413;

// nuhttp_ssl: the connection.
inline constexpr int kLogSslNew = 425;
inline constexpr int kLogServerCheck = 436;  // server name or server check not set up
inline constexpr int kLogServerCaUnusable = 438;
inline constexpr int kLogSetSocket = 447;
inline constexpr int kLogHandshakeTimeout = 458;
inline constexpr int kLogHandshakeFailed = 463;
inline constexpr int kLogServerRefused = 466;  // the server's certificate was refused
inline constexpr int kLogTlsSendFailed = 584;
inline constexpr int kLogTlsReceiveFailed = 735;
