// The export tool's driver: options, the export job and its progress line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/teskcomclientimex.h"

class TeskClientExport : public TeskComClientImEx {
 public:
  TeskClientExport();
  ~TeskClientExport() override;

  TeskToolInfo toolInfo() const override;
  int setOptions(TeskOptionMap options) override;
  std::vector<std::string> optionNames() const override;
  // The log file's checks, then the export file's folder: it must exist and be writable.
  int checkOutputs() override;
  int process() override;
  int pollProgress(std::int64_t elapsedMs) override;
  int startJob() override;
  int stopJob() override;
  int completeJob() override;

  // Rewrites the progress line with the next animation frame; the final call blanks the frame
  // and ends the line.
  void printProgress(bool final);

  std::string m_group_value_kind = "id";
  std::string m_user_value_kind = "id";
  std::string m_filter;  // compact JSON text, empty for no filter
  std::vector<std::string> m_throbber;
  int32_t m_progress_count = 0;
  int64_t m_next_check = 0;  // job time in ms at which the server is next asked

 private:
  // Reads the "filter" member of a JSON filter file into m_filter: 0, -8010021, -8010201 or -10.
  // detail receives the "$detail$" of the message for a file that cannot be used.
  int readFilterFile(const std::string& path, std::string* detail);
};
