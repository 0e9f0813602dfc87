#include "common/teskcomclient.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "base/cblock.h"
#include "base/comfile.h"
#include "base/nufileio.h"
#include "base/nuioobj.h"
#include "base/nulog.h"
#include "base/nulogfile.h"
#include "base/textutil.h"
#include "cmsbase/tesklocalize.h"
#include "common/teskcomhttp.h"
#include "common/teskcomhttplogin.h"
#include "common/teskcomhttplogout.h"
#include "common/teskfailuretext.h"
#include "common/teskoptionnames.h"
#include "common/teskretry.h"
#include "http/nuhttp_hostport.h"
#include "http/nuhttp_ssl.h"
#include "platform/exepath.h"
#include "platform/file.h"
#include "platform/filecheck.h"
#include "platform/signals.h"
#include "platform/socket.h"

#ifndef TESK_VERSION
#error "TESK_VERSION comes from the project version in CMakeLists.txt"
#endif

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal(int signalNumber) { stopSignal = signalNumber; }

namespace {

const char kTag[] = "TeskComClient";
// The log warning when the catalogue has no text for it.
const char kLogWarningText[] = "Warning: the log file \"$name$\" could not be written ($reason$).";
// Longest settings path that the store reader can take (its path buffer holds 1024 bytes).
constexpr size_t kMaxConfPath = 1024;

// Every "pattern" replaced left to right without rescanning inserted text (replaceAll).
std::string replaceText(const std::string& text, const std::string& pattern,
                        const std::string& replacement) {
  CText replaced(replaceAll(text.c_str(), pattern.c_str(), replacement.c_str()));
  if (!replaced) {
    throw std::bad_alloc();
  }
  return replaced.get();
}

// First value stored under name, walking the store in file order.
bool storeFind(NUioObj& store, const char* name, std::string& value) {
  for (int i = 0;; ++i) {
    const char* entryName = nullptr;
    const char* entryValue = nullptr;
    if (store.getAt(i, &entryName, &entryValue) != 0) {
      return false;
    }
    if (entryName != nullptr && std::strcmp(entryName, name) == 0) {
      value = entryValue != nullptr ? entryValue : "";
      return true;
    }
  }
}

// A control character in a value that goes into the request line or a header line would
// end that line early and let the rest pass for lines of its own.
bool hasControlCharacter(const std::string& value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F) {
      return true;
    }
  }
  return false;
}

// 0, or the message code for what is wrong with the host part of the url (the text after
// the first "//" up to the next "/"): user information before an "@", which would be
// taken for the host name, a host that is not a name or a bracketed IPv6 literal (an
// unbracketed one's last group would be taken for the port), or a port that is not a
// number up to 65535 as written (a bigger one would wrap to some other port, trailing text
// would be dropped unseen). An empty port or one that reads as 0 is the scheme's default
// port.
int checkUrlHost(const std::string& url) {
  const size_t scheme = url.find("//");
  if (scheme == std::string::npos) {
    return 0;
  }
  const size_t start = scheme + 2;
  const size_t end = url.find('/', start);
  const std::string host = url.substr(start, end == std::string::npos ? end : end - start);
  if (host.find('@') != std::string::npos) {
    return kMsgUrlUserInfo;
  }
  HttpAuthority authority;
  if (!httpSplitAuthority(host, &authority)) {
    return kMsgUrlHost;
  }
  long port = 0;
  for (const char digit : authority.port) {
    if (digit < '0' || digit > '9') {
      return kMsgUrlPort;
    }
    port = port * 10 + (digit - '0');
    if (port > 65535) {
      return kMsgUrlPort;
    }
  }
  return 0;
}

// Text that holds bytes above 0x7F and reads as UTF-8 throughout was almost surely typed in
// UTF-8: Shift_JIS text hardly ever forms valid UTF-8 sequences.
bool typedInUtf8(const std::string& text) {
  const bool high = std::any_of(text.begin(), text.end(),
                                [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  return high && isUtf8(text);
}

// Letters and ":/": a scheme, if perhaps a mistyped one ("https:/host"), which the program
// path check then refuses; "host:8080/ts/teskora.exe" has none.
bool hasScheme(const std::string& url) {
  size_t letters = 0;
  while (letters < url.size() && std::isalpha(static_cast<unsigned char>(url[letters]))) {
    ++letters;
  }
  return letters > 0 && url.compare(letters, 2, ":/") == 0;
}

// Every command's URL is the url with its program name (between the last "/" and the last
// ".") replaced: without a path after the host that span would lie inside the host name,
// and the login with the access key would go to some other host.
bool hasProgramPath(const std::string& url) {
  const size_t path = TeskComHttp::urlPathStart(url);
  if (path >= url.size() || url[path] != '/') {
    return false;
  }
  const size_t slash = url.rfind('/');
  return url.find('.', slash) != std::string::npos;
}

}  // namespace

TeskComClient::TeskComClient() = default;

TeskComClient::~TeskComClient() = default;

int TeskComClient::run(int argc, char** argv) {
  // A server closing the connection early must give a write error, not end the process.
  socketIgnoreSigpipe();
  // Local text (command line, file names, console) follows the system's code page, read once.
  readLocalCodePage();
  m_summary.start();
  m_summary.m_tool = toolInfo().name;
  m_summary.m_version = TESK_VERSION;
  try {
    if (const int answered = answerInfoRequest(argc, argv); answered >= 0) {
      return answered;
    }
    int r = initialize(argc, argv);
    if (r != 0) {
      return finish(r);
    }
    return finish(runSession());
  } catch (...) {
    return finish(kExceptionError);
  }
}

void TeskComClient::loadCatalogue() {
  m_localize = std::make_unique<TeskLocalize>();
  m_localize->setLanguage("ja_JP");
  if (m_localize->addCatalogue("cdb") < 0) {
    throw std::bad_alloc();
  }
  // A missing catalogue only makes every message fall back to its built-in form.
  (void)m_localize->load();
  // Saved as UTF-16, its lines would read as NUL-cut fragments: none of it is used, and
  // the built-in texts say why.
  char path[1024];
  if (m_localize->getName(path, sizeof path) == 0 && comStartsWithUtf16Bom(path)) {
    m_catalogue_utf16 = path;
    m_localize = std::make_unique<TeskLocalize>();
    m_localize->setLanguage("ja_JP");
    if (m_localize->addCatalogue("cdb") < 0) {
      throw std::bad_alloc();
    }
  }
}

int TeskComClient::answerInfoRequest(int argc, char** argv) {
  if (argc > 2) {
    return -1;
  }
  if (argc == 2) {
    const std::string arg = argv[1] != nullptr ? argv[1] : "";
    if (arg == "--version" || arg == "-version") {
      printText(versionLine(), kNewline);
      return 0;
    }
    if (arg != "-h" && arg != "-help" && arg != "--help" && arg != "-?") {
      return -1;
    }
    loadCatalogue();
    printText(usageText(), kNewline);
    return 0;
  }
  // Called without a single argument: the user needs the usage, but a scheduler must see a
  // failure.
  loadCatalogue();
  printText(usageText(), kToStderr | kNewline);
  return 1;
}

std::string TeskComClient::usageText() {
  const TeskToolInfo info = toolInfo();
  std::string text;
  if (!catalogueText(info.usageKey, text)) {
    text = info.usageText;
  }
  char catalogue[1024] = "";
  if (m_localize == nullptr || m_localize->getName(catalogue, sizeof catalogue) != 0) {
    catalogue[0] = '\0';
  }
  // A path is local text; the usage text is UTF-8 until it is printed. The catalogue's path
  // is shown without the lookup's doubled separator; the manual is named as this system has it.
  return substituteKeys(text, {{"catalogue", localToUtf8(platform::displayPath(catalogue))},
                               {"manual", localToUtf8(platform::manualReference(info.name))}});
}

std::string TeskComClient::versionLine() const {
  return std::string(toolInfo().name) + " " + TESK_VERSION + " (" + tlsLibraryVersion() + ")";
}

int TeskComClient::initialize(int argc, char** argv) {
  loadCatalogue();
  int r = parseArguments(argc, argv);
  if (r != 0) {
    return r;
  }
  m_summary.enterPhase(TeskRunSummary::kSettings);
  r = loadSettings();
  if (r != 0) {
    return r;
  }
  // The output paths come from the options: a failure there is the options' failure.
  m_summary.enterPhase(TeskRunSummary::kOptions);
  return checkOutputs();
}

int TeskComClient::checkOutputs() {
  if (!m_log_file.empty() && !platform::canWriteFileAt(m_log_file.c_str())) {
    m_message = getMessage(kMsgLogNotWritable, {{"name", localToUtf8(m_log_file)}});
    noteFailedValue(m_log_file);
    // Nowhere to write it: finish must not try again and report a second failure.
    m_log_file.clear();
    return kOptionError;
  }
  return 0;
}

int TeskComClient::parseArguments(int argc, char** argv) {
  TeskOptionMap options;
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr || arg[0] != '-' || arg[1] == '\0') {
      continue;
    }
    if (i + 1 < argc && argv[i + 1] != nullptr && argv[i + 1][0] != '\0' && argv[i + 1][0] != '-') {
      options.emplace(arg + 1, argv[i + 1]);
      ++i;
    }
  }
  // Taken before anything can fail, so that every failure of the options has its summary.
  if (auto it = options.find("summary"); it != options.end()) {
    m_summary_file = it->second;
  }
  // A mistyped name would otherwise be dropped without a word, and the run would do something
  // else than asked (all rows instead of the filtered ones, an import adding rows it was
  // meant to update): refused before the settings are read or anything is sent.
  const std::vector<std::string> known = optionNames();
  for (const auto& [name, value] : options) {
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    // Shown as typed; in a UTF-8 locale a byte that is no UTF-8 shows as "?".
    std::string shown = localToUtf8(name);
    if (!isUtf8(shown)) {
      for (char& c : shown) {
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
      }
    }
    const std::string meant = closestOptionName(name, known);
    m_message = meant.empty()
                    ? getMessage(kMsgOptionUnknown, {{"name", shown}})
                    : getMessage(kMsgOptionUnknownMeant, {{"name", shown}, {"meant", meant}});
    return kOptionError;
  }
  if (localTextIsUtf8()) {
    // A name typed in another code page (Shift_JIS in a UTF-8 terminal) would reach the server
    // and the messages as mojibake: refuse it, naming the option. An option whose own name is
    // not UTF-8 is no option of ours and was refused above.
    for (const auto& [name, value] : options) {
      if (isUtf8(name) && !isUtf8(value)) {
        m_message = getMessage(kMsgOptionNotUtf8, {{"name", name}});
        return kOptionError;
      }
    }
  }
  return setOptions(std::move(options));
}

int TeskComClient::setOptions(TeskOptionMap options) {
  auto missing = [this](const char* name) {
    m_message = getMessage(kMsgOptionMissing, {{"name", name}});
    return kOptionError;
  };
  if (auto it = options.find("l"); it != options.end()) {
    m_log_file = it->second;
    m_summary.m_log_path = localToUtf8(m_log_file);
  }
  auto it = options.find("conf");
  if (it == options.end()) {
    return missing("conf");
  }
  m_conf = it->second;
  // Without the option the settings file may give it (loadSettings): out of the process
  // list and the scheduler's task definition.
  if (it = options.find("access_key"); it != options.end()) {
    m_access_key = it->second;
  }
  it = options.find("app_alias");
  if (it == options.end()) {
    return missing("app_alias");
  }
  m_app_id = "@" + it->second;
  m_summary.m_app_alias = localToUtf8(it->second);
  return 0;
}

std::vector<std::string> TeskComClient::optionNames() const {
  return {"l", "conf", "access_key", "app_alias", "summary", "max_time"};
}

int TeskComClient::loadSettings() {
  if (m_conf.size() >= kMaxConfPath) {
    return kConfPathTooLong;
  }
  NUioObjList store;
  int r = store.setName(m_conf.c_str(), nullptr);
  if (r == 0) {
    NUFileIO reader;
    r = reader.readStore(store);
  }
  if (r != 0) {
    int savedErrno = errno;
    m_message = getMessage(kMsgFileUnreadable, {{"name", localToUtf8(m_conf)},
                                                {"detail", lastFileDetail(*this, m_conf.c_str())}});
    noteFailedValue(m_conf);
    writeDebugLog("[%s][%d]ret=[%d]errno=[%d]", kTag, __LINE__, r, savedErrno);
    return kOptionError;
  }
  // A settings file saved as UTF-16 reads as lines of NUL-separated bytes: no "url" would
  // be found, a misleading thing to tell.
  if (comStartsWithUtf16Bom(m_conf.c_str())) {
    m_message = getMessage(kSettingsError, {{"detail", utf16Detail(*this)}});
    writeDebugLog("[%s][%d]", kTag, __LINE__);
    return kSettingsError;
  }
  std::string url;
  if (!storeFind(store, "url", url) || url.empty()) {
    m_message = getMessage(kMsgSettingMissing, {{"name", "url"}});
    writeDebugLog("[%s][%d]", kTag, __LINE__);
    return kSettingsError;
  }
  // Refused before login, with the key named: these values go into the request line and
  // header lines as they are.
  // The url itself is not logged: it may hold a password before an "@".
  auto refuse = [this](int message, const char* key, const std::string* value) {
    m_message = getMessage(message, {{"name", key}});
    if (value != nullptr) {
      writeDebugLog("[%s][%d]value=[%s]", kTag, __LINE__, value->c_str());
    } else {
      writeDebugLog("[%s][%d]", kTag, __LINE__);
    }
    return kSettingsError;
  };
  if (hasControlCharacter(url)) {
    return refuse(kMsgSettingControl, "url", nullptr);
  }
  if (int message = checkUrlHost(url); message != 0) {
    return refuse(message, "url", nullptr);
  }
  // Without a scheme no command could reach the server: told as the connection failure it
  // would become, before anything is sent. A url without a host ("/ts/teskora.exe") keeps
  // its fallback to the environment's server name.
  if (!hasScheme(url) && url[0] != '/') {
    m_message = getMessage(kCommandError, {{"detail", noSchemeDetail(*this)}});
    writeDebugLog("[%s][%d]", kTag, __LINE__);
    return kSettingsError;
  }
  if (!hasProgramPath(url)) {
    return refuse(kMsgUrlProgram, "url", nullptr);
  }
  m_uri = url;
  m_summary.m_url = url;
  storeFind(store, "basic_auth_userid", m_basic_auth_userid);
  if (hasControlCharacter(m_basic_auth_userid)) {
    return refuse(kMsgSettingControl, "basic_auth_userid", &m_basic_auth_userid);
  }
  if (!m_basic_auth_userid.empty()) {
    storeFind(store, "basic_auth_password", m_basic_auth_password);
  }
  storeFind(store, "proxy_host", m_proxy_host);
  if (hasControlCharacter(m_proxy_host)) {
    return refuse(kMsgSettingControl, "proxy_host", &m_proxy_host);
  }
  if (!m_proxy_host.empty()) {
    std::string port;
    if (storeFind(store, "proxy_port", port)) {
      // The same atoi-like reading as the reply numbers; it saturates, so a huge
      // value cannot wrap into the valid range.
      const std::int32_t value = TeskComHttp::toInt(port);
      // A TCP port is 1..65535; anything else would wrap or be refused later.
      if (value <= 0 || value > 65535) {
        m_proxy_port = 0;
        m_message = getMessage(kMsgSettingInvalid, {{"name", "proxy_port"}});
        writeDebugLog("[%s][%d]value=[%s]", kTag, __LINE__, port.c_str());
        return kSettingsError;
      }
      m_proxy_port = value;
    }
    storeFind(store, "proxy_auth_userid", m_proxy_auth_userid);
    if (hasControlCharacter(m_proxy_auth_userid)) {
      return refuse(kMsgSettingControl, "proxy_auth_userid", &m_proxy_auth_userid);
    }
    storeFind(store, "proxy_auth_password", m_proxy_auth_password);
  }
  storeFind(store, "cert_file", m_cert_file);
  storeFind(store, "cert_key_file", m_cert_key_file);
  storeFind(store, "cert_password", m_cert_password);
  storeFind(store, "server_ca", m_server_ca);
  std::string problem;
  if (sslCheckServerCa(m_server_ca.c_str(), &problem) != 0) {
    m_message =
        getMessage(kServerCaUnusable, {{"name", "server_ca"}, {"path", localToUtf8(m_server_ca)}});
    writeDebugLog("[%s][%d]server_ca=[%s]problem=[%s]", kTag, __LINE__, m_server_ca.c_str(),
                  problem.c_str());
    return kSettingsError;
  }
  // Whole numbers 0..bound, digits only: a typo must not turn into some other count.
  auto readCount = [this, &store](const char* key, int bound, int* count) {
    std::string text;
    if (!storeFind(store, key, text)) return true;
    int value = 0;
    for (char c : text) {
      if (c < '0' || c > '9' || value > bound) {
        value = bound + 1;
        break;
      }
      value = value * 10 + (c - '0');
    }
    if (text.empty() || value > bound) {
      m_message = getMessage(kMsgSettingInvalid, {{"name", key}});
      writeDebugLog("[%s][%d]value=[%s]", kTag, __LINE__, text.c_str());
      return false;
    }
    *count = value;
    return true;
  };
  if (!readCount("retry", TeskRetry::kMaxRetries, &m_retry) ||
      !readCount("retry_wait", TeskRetry::kMaxWaitSeconds, &m_retry_wait)) {
    return kSettingsError;
  }
  // The option wins over the settings file.
  if (m_access_key.empty()) {
    storeFind(store, "access_key", m_access_key);
  }
  if (m_access_key.empty()) {
    m_message = getMessage(kMsgAccessKeyMissing);
    return kOptionError;
  }
  return 0;
}

void TeskComClient::noteRetry(int retry) {
  ++m_summary.m_retries;
  std::string text;
  if (!catalogueText("retrying", text)) text = "Retrying ($retry$/$retries$)";
  printText(substituteKeys(
                text, {{"retry", std::to_string(retry)}, {"retries", std::to_string(m_retry)}}),
            kNewline);
}

void TeskComClient::installStopHandlers() { platform::installStopHandler(onStopSignal); }

int TeskComClient::runSession() {
  // Stopped while the options, the settings or the attachments were read: nothing was sent,
  // and nothing will be.
  if (stopSignal != 0) {
    m_message = getMessage(kStopped);
    return kStopped;
  }

  m_summary.enterPhase(TeskRunSummary::kLogin);
  TeskComHttpLogin login(this);
  login.m_action = "login";
  login.m_endpoint = "duzudedada.exe";
  if (login.execute() != 0) {
    m_message = login.m_errmsg;
    return kCommandError;
  }
  m_session_id = login.m_rssid;
  m_token = login.m_stoken;

  // A stop that arrived during login skips the job; the session is still closed, but the
  // run must not look like a success.
  const bool skipped = stopSignal != 0;
  if (!skipped) {
    int r = process();
    if (r != 0) {
      return r;
    }
  }

  m_summary.enterPhase(TeskRunSummary::kLogout);
  TeskComHttpLogout logout(this);
  logout.m_action = "logout";
  logout.m_endpoint = "lurmr.exe";
  if (logout.execute() != 0) {
    m_message = logout.m_errmsg;
    return kCommandError;
  }
  if (skipped) {
    m_message = getMessage(kStopped);
    return kStopped;
  }
  return 0;
}

int TeskComClient::finish(int result) {
  if (result != 0 && result != kStopped) {
    if (m_message.empty()) {
      m_message = getMessage(result);
    }
    m_message += localeHint();
    printText(m_message, kToStderr | kNewline);
    appendLog(m_message);
  }
  if (!writeLogFile()) {
    // Checked before the login, yet lost now (a full disk, a folder removed meanwhile): the
    // user must know, but the job's own result stands.
    printText(logWarning(m_log_error), kToStderr | kNewline);
  }
  m_summary.m_log_written = m_log_written;
  summarizeLog();
  const int exitCode = result != 0 ? 1 : completedExitCode();
  writeSummary(result, exitCode);
  return exitCode;
}

int TeskComClient::completedExitCode() const { return 0; }

void TeskComClient::summarizeLog() {}

void TeskComClient::writeSummary(int result, int exitCode) {
  if (m_summary_file.empty()) {
    return;
  }
  TeskRunSummary::Outcome outcome;
  outcome.exitCode = exitCode;
  if (result == 0) {
    outcome.result = m_summary.m_rows_rejected > 0 ? "completed_with_rejected_rows" : "completed";
  } else {
    outcome.result = result == kStopped ? "stopped" : "failed";
    outcome.hasMessage = true;
    outcome.messageCode = result;
    outcome.messageText = m_message.empty() ? getMessage(result) : m_message;
  }
  if (result == 0) {
    // A signal during the logout of a completed job stopped nothing.
    m_summary.m_stopped_by.clear();
  } else if (stopSignal != 0 && m_summary.m_stopped_by.empty()) {
    // Also when the stop itself then failed. Only the three stop requests are handled;
    // SIGHUP has no name on every system.
    m_summary.m_stopped_by = stopSignal == SIGINT    ? "SIGINT"
                             : stopSignal == SIGTERM ? "SIGTERM"
                                                     : "SIGHUP";
  }
  bool written = false;
  try {
    written = TeskRunSummary::writeFile(m_summary_file, m_summary.render(outcome));
  } catch (...) {
    // Out of memory while rendering: the same warning as a full disk.
  }
  if (!written) {
    // The run itself went as its exit code says: a monitoring aid must not change that.
    printText(getMessage(kMsgSummaryWriteFailed, {{"name", localToUtf8(m_summary_file)}}),
              kToStderr | kNewline);
  }
}

bool TeskComClient::writeLogFile() {
  if (m_log_stream != nullptr) {
    m_log_stream->write(m_log_text);
    m_log_written = m_log_stream->close();
    m_log_error = m_log_stream->error();
    return m_log_written;
  }
  if (m_log_file.empty() || m_log_text.empty()) {
    return true;
  }
  errno = 0;
  m_log_written = flushDebugLog(m_log_file, m_log_text) == 0;
  m_log_error = m_log_written ? 0 : (errno != 0 ? errno : EIO);
  return m_log_written;
}

std::string TeskComClient::logWarning(int error) {
  std::string text;
  if (!catalogueText(("message" + std::to_string(kMsgLogWriteFailed)).c_str(), text)) {
    text = kLogWarningText;
  }
  // The system's reason is English ASCII text (the tools never set LC_MESSAGES).
  return substituteKeys(text,
                        {{"name", localToUtf8(m_log_file)}, {"reason", std::strerror(error)}});
}

void TeskComClient::printText(const std::string& text, int flags) {
  std::FILE* stream = (flags & kToStderr) != 0 ? stderr : stdout;
  std::fputs(utf8ToLocal(text).c_str(), stream);
  if ((flags & kNewline) != 0) {
    std::fputc('\n', stream);
  }
  std::fflush(stream);
}

void TeskComClient::noteFailedValue(const std::string& localText) {
  m_failed_values.push_back(localText);
}

std::string TeskComClient::localeHint() {
  if (localTextIsUtf8() ||
      std::none_of(m_failed_values.begin(), m_failed_values.end(), typedInUtf8)) {
    return "";
  }
  return " " + getMessage(kMsgLocaleHint);
}

std::string TeskComClient::getMessage(int code, TeskOptionMap substitutions) {
  // A text that can tell more ("$detail$") reads as before when there is nothing more.
  substitutions.emplace("detail", "");
  return substituteKeys(lookupMessage(code), substitutions);
}

std::string TeskComClient::lookupMessage(int code) const {
  std::string text;
  if (catalogueText(("message" + std::to_string(code)).c_str(), text)) {
    return text;
  }
  if (catalogueText("message_other", text)) {
    return replaceText(text, "$code$", std::to_string(code));
  }
  std::string fallback = "Error[" + std::to_string(code) + "]";
  if (!m_catalogue_utf16.empty()) {
    fallback += " (" + localToUtf8(m_catalogue_utf16) +
                " is saved as UTF-16: save it as Shift_JIS or UTF-8)";
  }
  return fallback;
}

std::string TeskComClient::substituteKeys(std::string text, const TeskOptionMap& substitutions) {
  for (const auto& [key, value] : substitutions) {
    text = replaceText(text, "$" + key + "$", value);
  }
  return text;
}

bool TeskComClient::catalogueText(const char* key, std::string& text) const {
  const char* found = m_localize != nullptr ? m_localize->lookup(key) : nullptr;
  if (found == nullptr) {
    return false;
  }
  text = found;
  return true;
}

void TeskComClient::writeDebugLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vappendDebugLine(m_log_text, format, args);
  va_end(args);
}

bool TeskComClient::streamLog(const char* data, size_t length) {
  if (m_log_file.empty()) {
    return false;
  }
  if (m_log_stream == nullptr) {
    m_log_stream = std::make_unique<NULogFile>(m_log_file);
  }
  // Whatever was collected before these bytes stands before them in the file.
  if (!m_log_text.empty()) {
    m_log_stream->write(m_log_text);
    m_log_text.clear();
  }
  return m_log_stream->write(data, length);
}

void TeskComClient::endStreamedLog() {
  if (m_log_stream != nullptr && m_log_stream->opened() && !m_log_stream->endsWithLineFeed()) {
    m_log_stream->write("\n", 1);
  }
}

bool TeskComClient::logStreamIntact() const {
  return m_log_stream == nullptr || m_log_stream->intact();
}

void TeskComClient::appendLog(const std::string& text) {
  if (text.empty()) {
    return;
  }
  m_log_text += text;
  if (text.back() != '\n') {
    m_log_text += '\n';
  }
}
