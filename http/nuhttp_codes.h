// Result codes of the HTTP transport. Two families: what the wire functions return
// (kWire*), and what NuHttp hands to its callers after mapError (kHttp*). A positive
// result of NuHttp::request is the HTTP status of a reply other than 200.
#pragma once

// Wire layer: httpConnect, httpSend, httpRead*, httpWrite, httpReadHead and multipart.
inline constexpr int kWireFailed = -1;       // send/receive failed, no status line, socket()
inline constexpr int kWireSocketError = -2;  // connect refused, or a wait ended with an error
inline constexpr int kWireTimeout = -3;      // a wait timed out; or a name did not resolve
inline constexpr int kWireBadFile = -8;      // attachment missing, unreadable or over a limit
inline constexpr int kWireBadArgument = -9;  // argument missing, limit or character rule broken
inline constexpr int kWireNoMemory = -10;
// The TCP connect did not complete within the I/O time-out (a host that drops the attempts).
inline constexpr int kWireConnectTimeout = -130;
// A multipart form field's value holds the boundary (NuHttp::request passes it unchanged).
inline constexpr int kWireFieldHoldsBoundary = -131;

// Reply checks shared by the plain and the TLS reader; NuHttp passes them on unchanged.
inline constexpr int kWireBrokenReply = -120;    // head cut off, no status line, bad length
inline constexpr int kWireReplyTooLarge = -121;  // head over 1 MiB or body over the caller's bound
inline constexpr int kWireReplyEncoded = -122;   // a 200 reply chunked or compressed
inline constexpr int kWireSinkFailed = -123;     // the body sink refused bytes (disk full, ...)

// TLS reader codes before mapping.
inline constexpr int kSslNoStatus = -3;  // reply without status line (becomes kHttpTimeout)
inline constexpr int kSslHeaderMemory =
    -2;  // memory while storing headers (becomes kHttpSocketError)

// NuHttp results.
inline constexpr int kHttpOk = 0;
inline constexpr int kHttpFailed = -1;         // send/receive failed, or no status line
inline constexpr int kHttpConnectFailed = -2;  // URL/host unusable, not resolved, or no connection
inline constexpr int kHttpWrongState = -4;
inline constexpr int kHttpUrlUnusable = -5;  // connectUrl: proxy host, URL or host part too long
inline constexpr int kHttpTcpConnect = -6;   // connectUrl: the TCP connect itself failed
inline constexpr int kHttpConnectTimeout = -130;  // connectUrl: the TCP connect timed out
inline constexpr int kHttpBadFile = -8;
inline constexpr int kHttpNoMemory = -10;
inline constexpr int kHttpTimeout = -11;  // wait timed out, or TLS reply without status line
inline constexpr int kHttpSocketError = -12;
inline constexpr int kHttpBadArgument = -99;  // no URL, or an argument the wire layer refused
inline constexpr int kHttpSslSetup = -100;    // TLS context, connection, SNI, binding or handshake
inline constexpr int kHttpSslSend = -101;
inline constexpr int kHttpSslReceive = -102;  // TLS read failed or timed out, or head without end
// Proxy credentials not encodable, the CONNECT request not sent, or its reply unreadable.
inline constexpr int kHttpTunnel = -103;
inline constexpr int kHttpClientCert = -104;  // client certificate or key unusable
inline constexpr int kHttpBrokenReply = kWireBrokenReply;
inline constexpr int kHttpReplyTooLarge = kWireReplyTooLarge;
inline constexpr int kHttpReplyEncoded = kWireReplyEncoded;
inline constexpr int kHttpSinkFailed = kWireSinkFailed;
// The server's certificate, checked because server_ca is set, was refused (nothing was
// sent): NuHttp::certRefusal() tells the host and, for the dates, the date.
inline constexpr int kHttpCertUntrusted = -110;     // no chain to a trusted certificate
inline constexpr int kHttpCertExpired = -111;       // date: its end of validity
inline constexpr int kHttpCertNotYetValid = -112;   // date: its start of validity
inline constexpr int kHttpCertWrongHost = -113;     // issued for another name or address
inline constexpr int kHttpCertRejected = -114;      // any other reason (the library's text)
inline constexpr int kHttpServerCaUnusable = -115;  // server_ca unreadable or without certificate
// The server ended the handshake with an alert about certificates (a client certificate
// missing or not accepted); with TLS 1.3 it arrives at the first read or write.
inline constexpr int kHttpSslRefused = -116;

// NuHttp connection states.
inline constexpr int kHttpStateOpen = 1;
inline constexpr int kHttpStateSent = 2;
inline constexpr int kHttpStateRead = 3;
inline constexpr int kHttpStateClosed = 9;
