// The import tool's driver: options, attachment listing and the import job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/teskcomclientimex.h"

class TeskClientImport : public TeskComClientImEx {
 public:
  TeskClientImport();
  ~TeskClientImport() override;

  TeskToolInfo toolInfo() const override;
  int initialize(int argc, char** argv) override;
  int setOptions(TeskOptionMap options) override;
  std::vector<std::string> optionNames() const override;
  int process() override;
  int pollProgress(std::int64_t elapsedMs) override;
  int startJob() override;
  int stopJob() override;
  int completeJob() override;
  // -rejected_exit_code when the job ended with rejected rows, else 0.
  int completedExitCode() const override;
  // The summary's rows.rejected_in_log, known once finish has written the log.
  void summarizeLog() override;

  // Fills m_attach_files from m_attach_dir: 0, or -101 when the top directory cannot be read
  // or a path below it is too long to be listed.
  int listAttachments();
  int uploadAttachments();
  int downloadErrors();
  int cleanFiles();
  // Whether the rejected rows reached the log file whole: fetched, and either streamed
  // without a write failure or held until finish wrote the log (so only meaningful after
  // finish in that case).
  bool errorRowsInLog() const;

  // Attachment paths relative to m_attach_dir, with "\" between directory levels, in the order
  // the file system listed them (a subdirectory's files where the subdirectory was met).
  std::vector<std::string> m_attach_files;
  std::string m_attach_dir;  // ends with a separator once set
  std::string m_exec_user = "login";
  std::string m_match_with_title = "on";
  std::string m_import_type = "update";
  std::string m_key_field_name;   // UTF-8
  std::string m_key_field_local;  // as given, for the locale hint
  std::string m_error_stop = "on";
  int m_rejected_exit_code = 0;  // 0: rejected rows end the run with 0 like any completed job
  // How the rejected rows went (downloadErrors): fetched at all, streamed to the log file
  // as they arrived, and whether every streamed byte was written.
  bool m_error_rows_fetched = false;
  bool m_error_rows_streamed = false;
  bool m_error_rows_streamed_intact = false;
};
