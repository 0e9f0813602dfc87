// Result codes shared by the client core, the drivers and the server command layer.
// Every step returns 0 for success or one of these; the codes marked "message only" never
// leave a step as its result, they only select the catalogue text stored in m_message.
#pragma once

// Results of run's steps.
inline constexpr int kSuccess = 0;
inline constexpr int kExceptionError = -99;      // an exception left the run sequence
inline constexpr int kConfPathTooLong = -1;      // "conf" path of 1024 bytes or more
inline constexpr int kAttachDirError = -101;     // the attachment directory cannot be listed
inline constexpr int kOptionError = -8010000;    // an option or an input file is wrong
inline constexpr int kSettingsError = -8010010;  // settings lack "url" or have a bad "proxy_port"
inline constexpr int kCommandError = -8010020;   // a server command failed
inline constexpr int kStopped = -8010030;        // stopped by SIGINT / SIGTERM
// A command result: the session id from login is longer than a request header can carry.
inline constexpr int kSessionIdTooLong = -8010031;
// A command result: a form value of a multipart upload holds the boundary line.
inline constexpr int kFormHoldsBoundary = -8010035;

// Message only.
inline constexpr int kMsgOptionMissing = -8010001;  // $name$
inline constexpr int kMsgOptionValue = -8010002;  // $name$, $value$ (allowed values joined by "|")
// A UTF-8 locale, and the option's value is not UTF-8 ($name$).
inline constexpr int kMsgOptionNotUtf8 = -8010003;
// A UTF-8 locale, and an attachment's name is not UTF-8 ($name$, invalid bytes shown as "?").
inline constexpr int kMsgAttachNameNotUtf8 = -8010004;
// An option the tool does not take ($name$), and one close to an option it takes ($name$,
// $meant$: the option it most likely was meant to be).
inline constexpr int kMsgOptionUnknown = -8010005;
inline constexpr int kMsgOptionUnknownMeant = -8010006;
// One sentence added to a failure on a value or path that was typed in UTF-8 while local text
// is code page 932 (cron's C locale, a batch file saved as UTF-8).
inline constexpr int kMsgLocaleHint = -8010007;
inline constexpr int kMsgSettingMissing = -8010011;  // $name$
inline constexpr int kMsgSettingInvalid = -8010012;  // $name$
// The access key is neither given by -access_key nor by the settings key access_key.
inline constexpr int kMsgAccessKeyMissing = -8010013;
inline constexpr int kMsgFileUnreadable =
    -8010021;  // $name$ = path in UTF-8 (also a command result)
inline constexpr int kMsgCertUnreadable =
    -8010022;  // client certificate could not be loaded (command result)
inline constexpr int kMsgReplyBroken =
    -8010023;  // the server's reply broke off or cannot be read (command result)
inline constexpr int kMsgReplyTooLarge =
    -8010024;  // a reply beyond its size bound (command result)
inline constexpr int kMsgReplyEncoded =
    -8010025;  // a reply in a transfer or content coding the tools do not read (command result)
inline constexpr int kMsgDownloadTooLarge =
    -8010070;  // import: the rejected rows are more than can be kept (command result)
inline constexpr int kMsgNoFieldsFile =
    -8010101;  // import: match_with_title off without fields file
inline constexpr int kMsgErrorRowsDownload = -8010102;  // import: error rows cannot be downloaded
inline constexpr int kMsgFilterFile = -8010201;         // export: filter file unusable ($name$)
inline constexpr int kMsgUrlUserInfo = -8010032;     // "url" holds a user (and password) before "@"
inline constexpr int kMsgSettingControl = -8010033;  // $name$: the value holds a control character
inline constexpr int kMsgUrlPort = -8010034;  // the port in "url" is not a number up to 65535
// the host in "url" is neither a name nor a bracketed IPv6 literal ("[2001:db8::5]")
inline constexpr int kMsgUrlHost = -8010037;
// $name$ ("url"): no path with a program name after the host, as in https://host/ts/teskora.exe
inline constexpr int kMsgUrlProgram = -8010036;
// Output paths checked before the login, and the log file written at the end ($name$ = the
// path as given, in UTF-8).
inline constexpr int kMsgSameFileAndLog = -8010060;     // -f and -l lead to the same file
inline constexpr int kMsgOutputNotWritable = -8010061;  // export: -f cannot be written there
inline constexpr int kMsgLogNotWritable = -8010062;     // -l cannot be written there
// The warning (not a failure) when the log file cannot be written at the end ($name$, and
// $reason$: the system's words).
inline constexpr int kMsgLogWriteFailed = -8010063;
// The run summary (-summary) could not be written at the end: a warning, the exit code stays.
inline constexpr int kMsgSummaryWriteFailed = -8010064;

// Checking the server's certificate (settings key server_ca) and the server's own refusal
// of the TLS handshake.
inline constexpr int kServerCertRefused = -8010050;       // command result; text: $host$, $reason$
inline constexpr int kMsgServerCertUntrusted = -8010051;  // $host$
inline constexpr int kMsgServerCertExpired = -8010052;    // $host$, $date$
inline constexpr int kMsgServerCertNotYetValid = -8010053;  // $host$, $date$
inline constexpr int kMsgServerCertWrongHost = -8010054;    // $host$
// server_ca cannot be read or holds no certificate: $name$ ("server_ca"), $path$. The
// message of a settings failure, and a command result should the file go away later.
inline constexpr int kServerCaUnusable = -8010055;
inline constexpr int kTlsRefusedByServer = -8010056;  // command result

// Command results besides the ones above: a positive HTTP status other than 200 comes back
// unchanged; a transport time-out is reported as HTTP 408.
inline constexpr int kHttpTimeoutResult = 408;

// Transport codes from NuHttp::request that the command layer maps.
inline constexpr int kTransportTimeout = -11;
inline constexpr int kTransportCertLoad = -104;
inline constexpr int kTransportAttachRead = -8;
inline constexpr int kTransportFieldHoldsBoundary = -131;
