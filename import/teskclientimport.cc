#include "import/teskclientimport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/cblock.h"
#include "base/comfile.h"
#include "base/textutil.h"
#include "common/teskhttpdownload.h"
#include "common/teskhttpstop.h"
#include "import/teskhttpimportexec.h"
#include "import/teskhttpimportfileclean.h"
#include "import/teskhttpimportfileupload.h"
#include "import/teskhttpimportprocexisted.h"
#include "platform/filecheck.h"

namespace {

constexpr const char* kTag = "TeskClientImport";

// Built-in usage text, for a missing catalogue; the catalogue's "usage-import" says the same.
constexpr const char kUsage[] =
    R"(Usage: teskimport -conf FILE [-access_key KEY] -app_alias ALIAS -f CSV [options]
       teskimport -h | --version

Uploads a CSV file (and the files below -attach_dir) to an app of the groupware server,
runs the import there and shows its progress.

Options (each written as -name value):
  -conf FILE              settings file (keys below), required
  -access_key KEY         access key that logs the tool in; required unless the
                          settings file gives it
  -app_alias ALIAS        alias of the app, required
  -f FILE                 CSV file to import, required
  -l FILE                 log file written at the end: failures and rejected rows
  -summary FILE           run summary (JSON) written at the end of every run
  -char_code CODE         sjis (default), utf8n or utf8
  -delimiter SEP          comma (default) or tab
  -title_header on|off    the first row holds the field titles (default on)
  -fields_file FILE       the fields of the columns, in their order
  -attach_dir DIR         upload every file below DIR before the import
  -exec_user login|super  user the server imports as (default login)
  -match_with_title on|off
                          match columns by their titles
                          (default on; off with -fields_file)
  -import_type update|delete
                          what the rows do (default update)
  -key_field_name NAME    field that identifies existing records
  -error_stop on|off      stop at the first row in error (default on)
  -rejected_exit_code N   exit with N (2..125) when the server rejected rows
  -max_time MINUTES       stop the server's job once it has run that long
  -progress on|off        show the upload and progress lines (default on)

Settings file (name=value lines): url (required), access_key, basic_auth_userid,
basic_auth_password, proxy_host, proxy_port, proxy_auth_userid,
proxy_auth_password, cert_file, cert_key_file, cert_password, server_ca.
For scheduled runs put the access key in the settings file (access_key=KEY),
not on the command line where every local user sees it, and make the file
readable by its owner only (chmod 600).

Exit status: 0 when the import completed (N of -rejected_exit_code when rows were
rejected); 1 otherwise, the reason on standard error.

Messages: $catalogue$
Manual: $manual$)";

// True when the last character of a local text is "\", "/" or ":". In code page 932 a trail byte
// equal to 0x5C belongs to a double-byte character and is not a separator; in UTF-8 no
// character holds that byte, so the last byte decides.
bool endsWithSeparator(const std::string& text) {
  const bool sjis = !localTextIsUtf8();
  bool last_is_separator = false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (sjis && ((c >= 0x80 && c <= 0xA0) || c >= 0xE0)) {
      if (i + 1 < text.size()) ++i;  // the pair is one character
      last_is_separator = false;
      continue;
    }
    last_is_separator = (c == '\\' || c == '/' || c == ':');
  }
  return last_is_separator;
}

// The state of one recursive listing. comWalkDir clears the first byte of its context, so the
// context starts with a scratch byte that nothing else reads.
struct AttachmentListing {
  char scratch = 0;
  std::string root;     // the attachment directory, ending with its separator
  std::string current;  // the directory being listed
  std::vector<std::string>* files = nullptr;
  // The directories from the root down to the one being listed. A link back to one of them
  // would list it inside itself again and again, each time uploading its files once more.
  std::vector<platform::FileIdentity> open_directories;
  // Set when a path below the root is too long to be listed: the listing is then refused as a
  // whole rather than uploading part of the tree without a word.
  bool too_long = false;
};

int listEntry(const char* path, void* context, bool is_file) {
  auto* listing = static_cast<AttachmentListing*>(context);
  if (is_file) {
    // The root itself is the root without its separator.
    if (listing->current.size() < listing->root.size()) {
      listing->files->push_back(path);
    } else {
      listing->files->push_back(listing->current.substr(listing->root.size()) + "\\" + path);
    }
    return 0;
  }
  // A subdirectory is listed where it is met; one that cannot be listed adds nothing.
  platform::FileIdentity identity;
  if (!platform::fileIdentity(path, &identity)) return 0;
  for (const platform::FileIdentity& open : listing->open_directories) {
    if (open == identity) return 0;
  }
  std::string saved = listing->current;
  listing->current = path;
  listing->open_directories.push_back(identity);
  if (comWalkDir(path, listing, listEntry) != 0 && errno == ENAMETOOLONG) listing->too_long = true;
  listing->open_directories.pop_back();
  listing->current = saved;
  return listing->too_long ? 1 : 0;
}

// An attachment path as a message shows it: "/" between its levels, and "?" for each byte
// that belongs to no UTF-8 character.
std::string shownPath(const std::string& path) {
  std::string shown;
  size_t i = 0;
  while (i < path.size()) {
    size_t n = 1;
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c >= 0xC2 && c <= 0xF4) n = c < 0xE0 ? 2 : (c < 0xF0 ? 3 : 4);
    const std::string piece = path.substr(i, n);
    if (n > 1 && piece.size() == n && isUtf8(piece)) {
      shown += piece;
      i += n;
    } else {
      shown += c == '\\' ? '/' : (c < 0x80 ? static_cast<char>(c) : '?');
      ++i;
    }
  }
  return shown;
}

}  // namespace

TeskClientImport::TeskClientImport() { m_summary.m_is_import = true; }
TeskClientImport::~TeskClientImport() = default;

TeskToolInfo TeskClientImport::toolInfo() const { return {"teskimport", "usage-import", kUsage}; }

int TeskClientImport::initialize(int argc, char** argv) {
  int r = TeskComClient::initialize(argc, argv);
  if (r != 0) return r;
  if (m_attach_dir.empty()) return 0;
  r = listAttachments();
  if (r != 0) {
    noteFailedValue(m_attach_dir);
    writeDebugLog("[%s][%d]ret[%d]errno[%d]", kTag, __LINE__, r, errno);
    return r;
  }
  m_summary.m_attachments_listed = static_cast<std::int64_t>(m_attach_files.size());
  if (localTextIsUtf8()) {
    // The server is sent each name as UTF-8; a name in another code page (files copied from a
    // Shift_JIS system) would arrive as mojibake and never match the CSV. Refused before login.
    for (const std::string& path : m_attach_files) {
      if (isUtf8(path)) continue;
      m_message = getMessage(kMsgAttachNameNotUtf8,
                             TeskOptionMap{{"name", shownPath(m_attach_dir + path)}});
      writeDebugLog("[%s][%d]", kTag, __LINE__);
      return kOptionError;
    }
  }
  return 0;
}

int TeskClientImport::listAttachments() {
  AttachmentListing listing;
  listing.root = m_attach_dir;
  listing.current = m_attach_dir.substr(0, m_attach_dir.size() - 1);
  listing.files = &m_attach_files;
  std::string top = listing.current;
  platform::FileIdentity identity;
  if (platform::fileIdentity(top.c_str(), &identity)) listing.open_directories.push_back(identity);
  if (comWalkDir(top.c_str(), &listing, listEntry) != 0) return kAttachDirError;
  if (listing.too_long) {
    errno = ENAMETOOLONG;
    return kAttachDirError;
  }
  return 0;
}

int TeskClientImport::setOptions(TeskOptionMap options) {
  int r = TeskComClientImEx::setOptions(options);
  if (r != 0) return r;

  auto rejectValue = [this](const char* name, const std::string& value, const char* values) {
    m_message = getMessage(kMsgOptionValue, TeskOptionMap{{"name", name}, {"value", values}});
    noteFailedValue(value);
    return kOptionError;
  };

  if (auto it = options.find("exec_user"); it != options.end()) {
    if (it->second != "login" && it->second != "super")
      return rejectValue("exec_user", it->second, "login|super");
    m_exec_user = it->second;
  }
  if (auto it = options.find("attach_dir"); it != options.end()) {
    m_attach_dir = it->second;
    if (!endsWithSeparator(m_attach_dir)) m_attach_dir += '\\';
  }
  if (auto it = options.find("match_with_title"); it != options.end()) {
    if (it->second != "on" && it->second != "off")
      return rejectValue("match_with_title", it->second, "on|off");
    m_match_with_title = it->second;
  } else {
    m_match_with_title = m_fields.empty() ? "on" : "off";
  }
  if (auto it = options.find("import_type"); it != options.end()) {
    if (it->second != "update" && it->second != "delete")
      return rejectValue("import_type", it->second, "update|delete");
    m_import_type = it->second;
  }
  if (auto it = options.find("key_field_name"); it != options.end()) {
    m_key_field_name = localToUtf8(it->second);
    m_key_field_local = it->second;
  }
  // Matching columns by position needs the field list that says which column is which.
  if (m_fields.empty() && m_match_with_title == "off") {
    m_message = getMessage(kMsgNoFieldsFile, TeskOptionMap{});
    return kOptionError;
  }
  if (auto it = options.find("error_stop"); it != options.end()) {
    if (it->second != "on" && it->second != "off")
      return rejectValue("error_stop", it->second, "on|off");
    m_error_stop = it->second;
  }
  if (auto it = options.find("rejected_exit_code"); it != options.end()) {
    // 1 is every failure's code, and above 125 shells and schedulers give codes their own
    // meaning (not found, killed by a signal).
    const std::string& text = it->second;
    const bool digits = !text.empty() && text.size() <= 3 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    const int code = digits ? std::atoi(text.c_str()) : 0;
    if (code < 2 || code > 125) return rejectValue("rejected_exit_code", text, "2..125");
    m_rejected_exit_code = code;
  }
  return 0;
}

std::vector<std::string> TeskClientImport::optionNames() const {
  std::vector<std::string> names = TeskComClientImEx::optionNames();
  names.insert(names.end(), {"exec_user", "attach_dir", "match_with_title", "import_type",
                             "key_field_name", "error_stop", "rejected_exit_code"});
  return names;
}

int TeskClientImport::process() {
  int r = uploadAttachments();
  if (r == 0) {
    r = driveJob(2000);
    if (r == 0) return 0;
  }
  cleanFiles();
  return r;
}

int TeskClientImport::uploadAttachments() {
  if (m_attach_files.empty()) return 0;
  m_summary.enterPhase(TeskRunSummary::kUpload);
  std::string tmpl;
  catalogueText("upload_progress", tmpl);
  tmpl = substituteKeys(tmpl, TeskOptionMap{{"total", std::to_string(m_attach_files.size())}});

  int count = 0;
  for (const std::string& path : m_attach_files) {
    TeskHttpImportFileUpload upload(this);
    upload.m_action = "cdbasetcmdimportfileupload";
    upload.m_endpoint = "teskr.exe";
    upload.m_attach_filepath = path;
    if (const int r = upload.execute(); r != 0) {
      m_message = upload.failureText(r);
      // The file's own name, unreadable or refused by the server, may be what went wrong.
      if (upload.m_refused || r == kMsgFileUnreadable) noteFailedValue(m_attach_dir + path);
      showProgress("\n");
      return kCommandError;
    }
    ++count;
    m_summary.m_attachments_uploaded = count;
    // One write per file: the line is redrawn in place as the files go.
    showProgress("\r" + substituteKeys(tmpl, TeskOptionMap{{"succeed", std::to_string(count)}}));
    if (stopSignal != 0) {
      showProgress("\n");
      std::string incomplete;
      if (catalogueText("import_incomplete", incomplete)) printText(incomplete, 2);
      return kStopped;
    }
  }
  showProgress("\n");
  return 0;
}

int TeskClientImport::startJob() {
  TeskHttpImportExec exec(this);
  exec.m_action = "cdbasetcmdimport";
  exec.m_endpoint = "teskr.exe";
  exec.m_import_filepath = localToUtf8(m_file);
  exec.m_import_localpath = m_file;
  if (const int r = exec.execute(); r != 0) {
    m_message = exec.m_errmsg;
    // The server is sent the file's name and the key field's; read in the wrong code page,
    // either is a name it cannot know.
    if (exec.m_refused || r == kMsgFileUnreadable) noteFailedValue(m_file);
    if (exec.m_refused) noteFailedValue(m_key_field_local);
    return kCommandError;
  }
  return 0;
}

int TeskClientImport::pollProgress(std::int64_t /*elapsedMs*/) {
  std::string progress, success, failure;
  catalogueText("import_progress", progress);
  bool has_success = catalogueText("import_success", success);
  bool has_failure = catalogueText("import_failure", failure);

  TeskHttpImportProcExisted check(this);
  check.m_action = "cdbcmdimportprocexisted";
  check.m_endpoint = "teskr.exe";
  const int r = check.execute();
  // Stopped while waiting to ask again: driveJob stops the job as for any stop.
  if (r == kStopped) return 0;
  if (r != 0) {
    m_message = check.m_errmsg;
    showProgress("\n");
    return kCommandError;
  }
  m_summary.m_rows_imported = check.m_ok_count;
  m_summary.m_rows_rejected = check.m_ng_count;
  if (check.m_ok_count > 0 || check.m_ng_count > 0) {
    std::string line = progress;
    if (check.m_ok_count > 0 && has_success) {
      line += substituteKeys(success, TeskOptionMap{{"success", std::to_string(check.m_ok_count)}});
    }
    if (check.m_ng_count > 0 && has_failure) {
      line += substituteKeys(failure, TeskOptionMap{{"failure", std::to_string(check.m_ng_count)}});
    }
    showProgress("\r");
    showProgress(line);
  }
  return check.m_execflg ? 0 : 1;
}

int TeskClientImport::completeJob() {
  showProgress("\n");
  std::string complete;
  if (catalogueText("import_complete", complete)) printText(complete, 2);
  return downloadErrors();
}

int TeskClientImport::stopJob() {
  showProgress("\n");
  TeskHttpStop stop(this);
  stop.m_action = "cdbasetcmdimportstop";
  stop.m_endpoint = "teskr.exe";
  if (stop.execute() != 0) {
    m_message = stop.m_errmsg;
    return kCommandError;
  }
  m_summary.m_job_stop_sent = true;
  std::string incomplete;
  if (catalogueText("import_incomplete", incomplete)) printText(incomplete, 2);
  return downloadErrors();
}

int TeskClientImport::downloadErrors() {
  // The rejected rows only have somewhere to go when a log file was asked for.
  if (m_log_file.empty()) return 0;
  TeskHttpDownload download(this);
  download.m_action = "cdbasetimporterrordownload";
  download.m_endpoint = "teskora.exe";
  // However many rows the server rejected, they go to the log file as they arrive; only a
  // few are held, like every other line, until the end.
  download.streamToLog();
  const int r = download.execute();
  // Rows cut off by a failure end their line too, so the failure's lines start on their own.
  endStreamedLog();
  if (r != 0) {
    m_message = download.m_errmsg + "\n" + getMessage(kMsgErrorRowsDownload, TeskOptionMap{});
    return kCommandError;
  }
  appendLog(download.m_data);
  m_error_rows_fetched = true;
  m_error_rows_streamed = download.logStreamed();
  m_error_rows_streamed_intact = logStreamIntact();
  return 0;
}

bool TeskClientImport::errorRowsInLog() const {
  if (!m_error_rows_fetched) return false;
  return m_error_rows_streamed ? m_error_rows_streamed_intact : m_log_written;
}

void TeskClientImport::summarizeLog() { m_summary.m_rejected_rows_in_log = errorRowsInLog(); }

int TeskClientImport::completedExitCode() const {
  return m_summary.m_rows_rejected > 0 ? m_rejected_exit_code : 0;
}

int TeskClientImport::cleanFiles() {
  TeskHttpImportFileClean clean(this);
  clean.m_action = "cdbasetcmdimportfileclean";
  clean.m_endpoint = "teskr.exe";
  int r = clean.execute();
  // After a server that went away, the clean-up fails the way the job did: the log tells
  // that failure once, when the run ends.
  if (r != 0 && clean.m_errmsg != m_message) appendLog(clean.m_errmsg);
  return r;
}
