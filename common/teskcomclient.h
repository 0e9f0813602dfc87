// Base of every tool's driver object: run sequence, options, settings, messages, log text.
#pragma once

#include <csignal>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/tesk_codes.h"
#include "common/teskrunsummary.h"

class NULogFile;
class TeskLocalize;

// Option name (argument without its leading "-") -> value; byte-wise ordered, first insert
// wins. Also carries message substitutions (key -> value).
using TeskOptionMap = std::map<std::string, std::string>;

// Number of the stop signal that arrived (SIGINT 2, SIGTERM 15, SIGHUP 1); 0 while none. Never
// reset by the tools; tests may clear it.
extern volatile std::sig_atomic_t stopSignal;

// The handler installed for every stop request: stores the number, nothing else.
extern "C" void onStopSignal(int signalNumber);

// What a tool tells about itself when asked for help or its version.
struct TeskToolInfo {
  const char* name;       // program name, e.g. "teskimport"
  const char* usageKey;   // catalogue key of the localized usage text
  const char* usageText;  // built-in English usage text, for a missing catalogue
};

class TeskComClient {
 public:
  // printText flags
  static constexpr int kToStderr = 1;
  static constexpr int kNewline = 2;

  TeskComClient();
  virtual ~TeskComClient();
  TeskComClient(const TeskComClient&) = delete;
  TeskComClient& operator=(const TeskComClient&) = delete;

  // Whole run: initialize, runSession, finish. Returns the exit code (0 or 1). A command line
  // that asks for help or the version is answered instead (answerInfoRequest).
  int run(int argc, char** argv);

  // Help and version, asked by the only argument: -h, -help, --help or -? print the usage
  // text on standard output, --version or -version the version line, both exit 0; no
  // argument at all prints the usage text on standard error and fails. Returns that exit
  // code, or -1 for any other command line (a run).
  int answerInfoRequest(int argc, char** argv);
  // The usage text with its placeholders filled: catalogue text, else the built-in one.
  std::string usageText();
  // "teskimport 1.1.0 (OpenSSL 3.0.13)": the tool's version and the TLS library's in use.
  std::string versionLine() const;
  // This tool's name and usage texts; each tool supplies its own.
  virtual TeskToolInfo toolInfo() const = 0;

  // Catalogue, parseArguments, loadSettings, checkOutputs.
  virtual int initialize(int argc, char** argv);
  // Takes this class's options; subclasses call their base's version first.
  virtual int setOptions(TeskOptionMap options);
  // Every option name this tool takes: this class's, and each subclass adds its own to its
  // base's. parseArguments refuses any other name.
  virtual std::vector<std::string> optionNames() const;
  // Refuses, before anything is sent, output paths the run could not write: the log
  // file's (-l) here; subclasses add theirs and call this version.
  virtual int checkOutputs();
  // The tool's job between login and logout.
  virtual int process() = 0;
  // Prints the pending message for a failure (other than a stop), writes the log file and
  // the run summary, returns the exit code. A log file or summary that cannot be written
  // leaves the exit code alone: a job the server completed must not look failed to a
  // scheduler that would run it again. One warning line on stderr names the log and the
  // system's reason, after the failure line if there is one (that line is the log's last,
  // so it is printed first).
  virtual int finish(int result);
  // The exit code of a run whose job completed: 0 here; the import may ask for another one
  // when rows were rejected.
  virtual int completedExitCode() const;
  // Once the log file is written: lets a driver record in the summary what reached it.
  virtual void summarizeLog();
  // Writes the run summary to m_summary_file (when given) for a run that ends with exitCode.
  void writeSummary(int result, int exitCode);
  // Writes the log file at the end: the log text, after what streamLog already put there
  // (or alone, with flushDebugLog); sets m_log_written and m_log_error. False only when the
  // file could not be written.
  bool writeLogFile();
  // The warning line for a log file that could not be written (errno error): the catalogue's
  // text, else a built-in English one, as for the usage text.
  std::string logWarning(int error);
  // Writes text to the console in the local code page; flags: kToStderr, kNewline.
  virtual void printText(const std::string& text, int flags);

  // Logs in, runs process, logs out; a stop that arrived before the login sends nothing.
  int runSession();
  // Creates m_localize and loads the catalogue beside the executable (initialize's first
  // steps; throws std::bad_alloc when the catalogue cannot be registered).
  void loadCatalogue();
  int parseArguments(int argc, char** argv);
  int loadSettings();

  // A failing step names the local text (an option value, a path) its failure is about:
  // finish adds the locale hint when that text was plainly typed in UTF-8 while local text
  // is code page 932.
  void noteFailedValue(const std::string& localText);
  // " " and the hint's text when one of the noted values calls for it, else "".
  std::string localeHint();

  // lookupMessage + substituteKeys.
  std::string getMessage(int code, TeskOptionMap substitutions = {});
  // "message<code>", else "message_other" with $code$ replaced, else "Error[<code>]".
  std::string lookupMessage(int code) const;
  // Replaces "$key$" by value for each entry in ascending key order.
  static std::string substituteKeys(std::string text, const TeskOptionMap& substitutions);
  // Catalogue text of key (first entry); false when there is no catalogue or no such key.
  bool catalogueText(const char* key, std::string& text) const;

  // One encrypted, time-stamped line appended to m_log_text.
  void writeDebugLog(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
  // Plain text appended to m_log_text, with "\n" added unless it ends with one.
  void appendLog(const std::string& text);
  // Bytes too many to be held until the end (the import's rejected rows) written to the log
  // file at once, where appendLog would have put them: the first call writes the text
  // collected so far, and later text follows at the end. False when there is no log file or
  // it cannot be written (the bytes are then lost; finish says so).
  bool streamLog(const char* data, size_t length);
  // Ends the streamed bytes as appendLog ends a text: with "\n" unless they end with one.
  void endStreamedLog();
  // Whether every byte streamed so far reached the log file (true when none was streamed).
  bool logStreamIntact() const;

  // A request is about to be sent again (retry of m_retry): logs nothing itself (TeskRetry
  // does), counts it in the summary and shows the catalogue's "retrying" text on a line of
  // its own.
  virtual void noteRetry(int retry);

  // Installs onStopSignal for every stop request (SIGINT, SIGTERM, SIGHUP; no SA_RESTART).
  // The entry points call it before anything else, so that a stop at any time ends the run
  // with exit code 1.
  static void installStopHandlers();

  std::string m_access_key;
  std::string m_app_id;
  std::string m_session_id;
  std::string m_token;
  std::string m_uri;
  std::string m_basic_auth_userid;
  std::string m_basic_auth_password;
  std::string m_proxy_host;
  int m_proxy_port = 0;
  std::string m_proxy_auth_userid;
  std::string m_proxy_auth_password;
  std::string m_cert_file;
  std::string m_cert_key_file;
  std::string m_cert_password;
  // Trusted certificates for the server's (a PEM file, or "system"); empty: not checked.
  std::string m_server_ca;
  // Settings "retry" (extra tries of a request that failed where another try is safe) and
  // "retry_wait" (seconds before the first retry; doubled for each further one).
  int m_retry = 0;
  int m_retry_wait = 5;
  std::string m_conf;
  std::string m_message;
  std::unique_ptr<TeskLocalize> m_localize;
  // The catalogue's path when it was found saved as UTF-16 (and left unused); else empty.
  std::string m_catalogue_utf16;
  std::string m_log_file;
  std::string m_log_text;
  // Local texts the failure is about (noteFailedValue).
  std::vector<std::string> m_failed_values;
  // -summary: where the run summary goes (local code page); empty: no summary.
  std::string m_summary_file;
  TeskRunSummary m_summary;
  // The log file once streamLog has opened it; what m_log_text holds then follows it.
  std::unique_ptr<NULogFile> m_log_stream;
  // How the log file fared, set by finish: written whole, or the errno of the failure (0
  // also when there was no log file or nothing to write).
  bool m_log_written = false;
  int m_log_error = 0;
};
