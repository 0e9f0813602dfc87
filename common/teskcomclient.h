// Base of every tool's driver object: run sequence, options, settings, messages, log text.
#pragma once

#include <csignal>
#include <map>
#include <memory>
#include <string>

#include "common/tesk_codes.h"

class TeskLocalize;

// Option name (argument without its leading "-") -> value; byte-wise ordered, first insert
// wins. Also carries message substitutions (key -> value).
using TeskOptionMap = std::map<std::string, std::string>;

// Number of the stop signal that arrived (SIGINT 2, SIGTERM 15); 0 while none. Never reset by
// the tools; tests may clear it.
extern volatile std::sig_atomic_t stopSignal;

// The handler installed for SIGINT and SIGTERM: stores the number, nothing else.
extern "C" void onStopSignal(int signalNumber);

class TeskComClient {
 public:
  // printText flags
  static constexpr int kToStderr = 1;
  static constexpr int kNewline = 2;

  TeskComClient();
  virtual ~TeskComClient();
  TeskComClient(const TeskComClient&) = delete;
  TeskComClient& operator=(const TeskComClient&) = delete;

  // Whole run: initialize, runSession, finish. Returns the exit code (0 or 1).
  int run(int argc, char** argv);

  // Catalogue, parseArguments, loadSettings.
  virtual int initialize(int argc, char** argv);
  // Takes this class's options; subclasses call their base's version first.
  virtual int setOptions(TeskOptionMap options);
  // The tool's job between login and logout.
  virtual int process() = 0;
  // Prints the pending message for a failure (other than a stop), writes the log file,
  // returns the exit code.
  virtual int finish(int result);
  // Writes text to the console in the local code page; flags: kToStderr, kNewline.
  virtual void printText(const std::string& text, int flags);

  // Installs the stop handlers, logs in, runs process, logs out.
  int runSession();
  // Creates m_localize and loads the catalogue beside the executable (initialize's first
  // steps; throws std::bad_alloc when the catalogue cannot be registered).
  void loadCatalogue();
  int parseArguments(int argc, char** argv);
  int loadSettings();

  // lookupMessage + substituteKeys.
  std::string getMessage(int code, TeskOptionMap substitutions = {});
  // "message<code>", else "message_other" with $code$ replaced, else "Error[<code>]".
  std::string lookupMessage(int code) const;
  // Replaces "$key$" by value for each entry in ascending key order.
  static std::string substituteKeys(std::string text, const TeskOptionMap& substitutions);
  // Catalogue text of key (first entry); false when there is no catalogue or no such key.
  bool catalogueText(const char* key, std::string& text) const;

  // One encrypted, time-stamped line appended to m_log_text.
  void writeDebugLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Plain text appended to m_log_text, with "\n" added unless it ends with one.
  void appendLog(const std::string& text);

  // Installs onStopSignal for SIGINT and SIGTERM (no SA_RESTART).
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
  std::string m_conf;
  std::string m_message;
  std::unique_ptr<TeskLocalize> m_localize;
  std::string m_log_file;
  std::string m_log_text;
};
