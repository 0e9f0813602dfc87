// Driver base shared by import and export: data-file options and the job loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/teskcomclient.h"

class TeskComClientImEx : public TeskComClient {
 public:
  TeskComClientImEx() = default;

  // TeskComClient's options, then "f", "char_code", "delimiter", "title_header",
  // "progress", "fields_file", "max_time".
  int setOptions(TeskOptionMap options) override;
  std::vector<std::string> optionNames() const override;
  // Refuses -f and -l that lead to the same file, then TeskComClient's checks.
  int checkOutputs() override;

  // startJob, then pollProgress every intervalMs until it reports an end (> 0) or a
  // failure (< 0), then completeJob; after a stop signal, or once the job has run for
  // m_max_time_ms, stopJob and kStopped.
  virtual int driveJob(int intervalMs);
  // elapsedMs: job time since startJob returned. < 0 failure, 0 running, > 0 ended.
  virtual int pollProgress(std::int64_t elapsedMs) = 0;
  virtual int startJob();
  virtual int stopJob();
  virtual int completeJob();

  // Sleeps in 50 ms steps until intervalMs have passed since sinceMs (steady clock,
  // milliseconds) or a stop signal is set; returns the clock reading at the end.
  static std::int64_t waitUntil(std::int64_t sinceMs, std::int64_t intervalMs);
  // Monotonic clock in milliseconds.
  static std::int64_t clockMs();
  // Writes a piece of a progress line (the upload line, the progress line, the line end that
  // closes either) unless -progress off asked for none: a scheduler's mail or log file then
  // holds the completion or stop text alone.
  void showProgress(const std::string& text);
  // The retry's text goes below a progress line that is still open, never into it.
  void noteRetry(int retry) override;

  std::string m_file;
  std::string m_char_code = "0";
  std::string m_char_sep = "0";
  std::string m_title_header = "on";
  std::string m_fields;
  bool m_progress = true;  // -progress on|off
  // A progress line was begun and not yet ended by a line feed.
  bool m_progress_open = false;
  // -max_time in milliseconds: how long a job may run before it is stopped; 0: no bound.
  std::int64_t m_max_time_ms = 0;
};
