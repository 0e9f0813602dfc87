#include "export/teskclientexport.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/cblock.h"
#include "base/comfile.h"
#include "base/textutil.h"
#include "common/jsonmembernames.h"
#include "common/teskfailuretext.h"
#include "common/teskhttpprocexisted.h"
#include "common/teskhttpstop.h"
#include "export/teskhttpexportexec.h"
#include "export/teskhttpexportfiledownload.h"
#include "platform/filecheck.h"

namespace {

constexpr const char* kTag = "TeskClientExport";
// Result of a step that ran out of memory; its message names what could not be processed.
constexpr int kOutOfMemory = -10;
constexpr int kMaxFilterDepth = 512;

// Built-in usage text, for a missing catalogue; the catalogue's "usage-export" says the same.
constexpr const char kUsage[] =
    R"(Usage: teskexport -conf FILE [-access_key KEY] -app_alias ALIAS -f FILE [options]
       teskexport -h | --version

Runs an export of an app's data on the groupware server, shows its progress and
writes the file the server produced.

Options (each written as -name value):
  -conf FILE              settings file (keys below), required
  -access_key KEY         access key that logs the tool in; required unless the
                          settings file gives it
  -app_alias ALIAS        alias of the app, required
  -f FILE                 file to write (its folder must exist), required
  -l FILE                 log file written at the end, after a failure
  -summary FILE           run summary (JSON) written at the end of every run
  -char_code CODE         sjis (default), utf8n or utf8
  -delimiter SEP          comma (default) or tab
  -title_header on|off    write the field titles as the first row (default on)
  -fields_file FILE       the fields to export, in their order
  -group id|name|org_code how group values are written (default id)
  -user id|name|login     how user values are written (default id)
  -filter_file FILE       JSON file whose "filter" member selects the rows
  -max_time MINUTES       stop the server's job once it has run that long
  -progress on|off        show the progress animation (default on)

Settings file (name=value lines): url (required), access_key, basic_auth_userid,
basic_auth_password, proxy_host, proxy_port, proxy_auth_userid,
proxy_auth_password, cert_file, cert_key_file, cert_password, server_ca.
For scheduled runs put the access key in the settings file (access_key=KEY),
not on the command line where every local user sees it, and make the file
readable by its owner only (chmod 600).

Exit status: 0 when the file was written; 1 otherwise, the reason on standard error.

Messages: $catalogue$
Manual: $manual$)";

// Which of the accepted values text is, by its first letter; false when it is none of them.
bool pickKind(const std::string& text, const char* const (&accepted)[3], std::string* kind) {
  for (const char* value : accepted) {
    if (text == value) {
      *kind = std::string(1, value[0]);
      return true;
    }
  }
  return false;
}

}  // namespace

TeskClientExport::TeskClientExport() = default;
TeskClientExport::~TeskClientExport() = default;

TeskToolInfo TeskClientExport::toolInfo() const { return {"teskexport", "usage-export", kUsage}; }

int TeskClientExport::checkOutputs() {
  int r = TeskComClientImEx::checkOutputs();
  if (r != 0) return r;
  // Found out only after the whole export had run on the server, this would leave the
  // session open and the work lost.
  if (!platform::canWriteFileAt(m_file.c_str())) {
    int saved_errno = errno;
    m_message = getMessage(kMsgOutputNotWritable,
                           TeskOptionMap{{"name", localToUtf8(m_file)},
                                         {"detail", lastFileDetail(*this, m_file.c_str())}});
    noteFailedValue(m_file);
    writeDebugLog("[%s][%d]errno[%d]", kTag, __LINE__, saved_errno);
    return kOptionError;
  }
  return 0;
}

int TeskClientExport::setOptions(TeskOptionMap options) {
  int r = TeskComClientImEx::setOptions(options);
  if (!m_file.empty()) m_summary.m_output_path = localToUtf8(m_file);
  if (r != 0) return r;

  static const char* const kGroupKinds[3] = {"id", "name", "org_code"};
  static const char* const kUserKinds[3] = {"id", "name", "login"};
  if (auto it = options.find("group"); it != options.end()) {
    if (!pickKind(it->second, kGroupKinds, &m_group_value_kind)) {
      noteFailedValue(it->second);
      m_message = getMessage(kMsgOptionValue,
                             TeskOptionMap{{"name", "group"}, {"value", "id|org_code|name"}});
      return kOptionError;
    }
  }
  if (auto it = options.find("user"); it != options.end()) {
    if (!pickKind(it->second, kUserKinds, &m_user_value_kind)) {
      noteFailedValue(it->second);
      m_message =
          getMessage(kMsgOptionValue, TeskOptionMap{{"name", "user"}, {"value", "id|login|name"}});
      return kOptionError;
    }
  }
  if (auto it = options.find("filter_file"); it != options.end()) {
    std::string detail;
    r = readFilterFile(it->second, &detail);
    if (r != 0) {
      m_message =
          getMessage(r, TeskOptionMap{{"name", localToUtf8(it->second)}, {"detail", detail}});
      if (r == kMsgFileUnreadable) noteFailedValue(it->second);
      return kOptionError;
    }
  }
  return 0;
}

std::vector<std::string> TeskClientExport::optionNames() const {
  std::vector<std::string> names = TeskComClientImEx::optionNames();
  names.insert(names.end(), {"group", "user", "filter_file"});
  return names;
}

int TeskClientExport::readFilterFile(const std::string& path, std::string* detail) {
  CText text(readWholeFile(path.c_str()));
  if (!text) {
    const int error = errno;
    *detail = lastFileDetail(*this, path.c_str());
    writeDebugLog("[%s][%d]errno[%d]", kTag, __LINE__, error);
    return kMsgFileUnreadable;
  }
  // Valid JSON in Shift_JIS is still no filter the server can read: said as such, not as
  // a syntax error.
  if (!isUtf8(text.get())) {
    *detail = notUtf8Detail(*this);
    writeDebugLog("[%s][%d]", kTag, __LINE__);
    return kMsgFilterFile;
  }
  // Ordered, so the filter goes out with its members in the order the file gives them.
  using Json = nlohmann::ordered_json;
  // Writing the value back recurses once per level: a file nested deeper than any filter
  // could be would exhaust the stack, so it is refused like any other unusable filter.
  bool too_deep = false;
  // A repeated member keeps its first value, as in the server's replies.
  JsonMemberNames names;
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) -> bool {
    if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
      if (depth >= kMaxFilterDepth) {
        too_deep = true;
        return false;
      }
      if (event == Json::parse_event_t::object_start) names.objectStart(depth);
    } else if (event == Json::parse_event_t::key) {
      return names.firstTime(depth, parsed.get_ref<const std::string&>());
    }
    return true;
  };
  Json document = Json::parse(text.get(), callback, /*allow_exceptions=*/false);
  if (too_deep || document.is_discarded() || !document.is_object()) return kMsgFilterFile;
  auto filter = document.find("filter");
  if (filter == document.end()) return 0;
  std::string compact;
  try {
    compact = filter->dump();
  } catch (const std::exception&) {
    return kOutOfMemory;
  }
  // The server expects "/" escaped; in compact JSON a "/" can only stand inside a string.
  m_filter.clear();
  m_filter.reserve(compact.size());
  for (char c : compact) {
    if (c == '/') m_filter += '\\';
    m_filter += c;
  }
  return 0;
}

int TeskClientExport::process() {
  m_throbber.clear();
  std::string frames;
  if (catalogueText("export_throbber", frames)) {
    size_t start = 0;
    for (;;) {
      size_t space = frames.find(' ', start);
      if (space == std::string::npos) {
        m_throbber.push_back(frames.substr(start));
        break;
      }
      m_throbber.push_back(frames.substr(start, space - start));
      start = space + 1;
    }
  }
  m_progress_count = 0;
  m_next_check = 2000;
  return driveJob(400);
}

void TeskClientExport::printProgress(bool final) {
  std::string line;
  if (!m_progress || m_throbber.empty() || !catalogueText("export_progress", line)) return;
  std::string frame = final ? "  " : m_throbber[m_progress_count % m_throbber.size()];
  line = substituteKeys(line, TeskOptionMap{{"export_throbber", frame}});
  printText("\r", 0);
  printText(line, final ? 2 : 0);
  m_progress_open = !final;
  ++m_progress_count;
}

int TeskClientExport::startJob() {
  TeskHttpExportExec exec(this);
  exec.m_action = "cdbasetcmdexport";
  exec.m_endpoint = "teskr.exe";
  int r = exec.execute();
  if (r != 0) {
    m_message = exec.m_errmsg;
    writeDebugLog("[%s][%d]ret=[%d]", kTag, __LINE__, r);
    return kCommandError;
  }
  return 0;
}

int TeskClientExport::pollProgress(std::int64_t elapsedMs) {
  printProgress(false);
  if (m_next_check >= elapsedMs) return 0;
  TeskHttpProcExisted check(this);
  check.m_action = "cdbasetcmdexportprocexisted";
  check.m_endpoint = "teskr.exe";
  int r = check.execute();
  // Stopped while waiting to ask again: driveJob stops the job as for any stop.
  if (r == kStopped) return 0;
  if (r != 0) {
    m_message = check.m_errmsg;
    printProgress(true);
    writeDebugLog("[%s][%d]ret=[%d]", kTag, __LINE__, r);
    return kCommandError;
  }
  if (check.m_execflg) {
    m_next_check += 2000;
    return 0;
  }
  return 1;
}

int TeskClientExport::stopJob() {
  printProgress(true);
  TeskHttpStop stop(this);
  stop.m_action = "cdbasetcmdexportstop";
  stop.m_endpoint = "teskr.exe";
  if (stop.execute() != 0) {
    m_message = stop.m_errmsg;
    return kCommandError;
  }
  m_summary.m_job_stop_sent = true;
  std::string incomplete;
  if (catalogueText("export_incomplete", incomplete)) {
    printText(incomplete, 2);
    appendLog(incomplete);
  }
  return 0;
}

int TeskClientExport::completeJob() {
  printProgress(true);
  TeskHttpExportFileDownload download(this);
  download.m_action = "cdbasetexportfiledownload";
  download.m_endpoint = "teskora.exe";
  // Written to disk as it arrives, and in the file's place only once complete.
  download.setTarget(m_file);
  int r = download.execute();
  if (r != 0) {
    m_message = download.m_errmsg;
    if (r == kMsgFileUnreadable) noteFailedValue(m_file);
    writeDebugLog("[%s][%d]ret=[%d]", kTag, __LINE__, r);
    return kCommandError;
  }
  m_summary.m_output_size = static_cast<std::int64_t>(download.bytesWritten());
  std::string complete;
  if (catalogueText("export_complete", complete)) {
    printText(complete, 2);
    appendLog(complete);
  }
  return 0;
}
