// The run summary (option -summary): one JSON object per run that a scheduler or a monitoring
// script reads instead of parsing localized console text. Its form is published as
// schema/run-summary.schema.json; the members here are filled while the run goes on and
// rendered once at its end.
#pragma once

#include <cstdint>
#include <string>

class TeskRunSummary {
 public:
  // The steps of a run, in their order; the summary names the one in which the run ended and
  // how long each took.
  enum Phase { kOptions, kSettings, kLogin, kUpload, kJob, kDownload, kLogout, kPhaseCount };

  // Takes the start time and enters kOptions.
  void start();
  // Ends the running phase (its time is added to its total) and starts phase.
  void enterPhase(Phase phase);
  Phase phase() const { return m_phase; }

  // What the run's end says about itself; the rest comes from the members below.
  struct Outcome {
    int exitCode = 0;
    const char* result = "completed";  // completed, completed_with_rejected_rows, failed, stopped
    bool hasMessage = false;
    int messageCode = 0;
    std::string messageText;  // UTF-8
  };
  // The summary as UTF-8 JSON text ending with a line feed; the running phase is closed first.
  std::string render(const Outcome& outcome);
  // Writes text to a new file beside path and renames it over path, so that a reader never
  // sees half a summary. False (errno set) when any step fails; nothing is left behind.
  static bool writeFile(const std::string& path, const std::string& text);

  // Members in UTF-8; an empty string is rendered as null where the member may be absent.
  std::string m_tool;
  std::string m_version;
  std::string m_url;  // the settings' url once accepted; only its scheme, host, port and path show
  std::string m_app_alias;
  std::string m_stopped_by;      // "SIGINT", "SIGTERM", "SIGHUP" or "max_time"; empty: not stopped
  bool m_job_stop_sent = false;  // the server answered the stop command of a stopped job
  std::string m_log_path;
  bool m_log_written = false;
  // Import: attachments and rows. Export: the file written.
  bool m_is_import = false;
  std::int64_t m_attachments_listed = 0;
  std::int64_t m_attachments_uploaded = 0;
  std::int64_t m_rows_imported = 0;
  std::int64_t m_rows_rejected = 0;
  bool m_rejected_rows_in_log = false;
  std::string m_output_path;
  std::int64_t m_output_size = -1;  // -1: not written by this run
  // Requests sent again after a failure (settings "retry").
  std::int64_t m_retries = 0;

 private:
  std::string m_started;
  std::int64_t m_phase_start = 0;
  Phase m_phase = kOptions;
  std::int64_t m_durations[kPhaseCount] = {};
};
