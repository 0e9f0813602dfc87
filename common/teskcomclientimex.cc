#include "common/teskcomclientimex.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "base/cblock.h"
#include "base/comfile.h"
#include "base/textutil.h"
#include "common/teskfailuretext.h"
#include "platform/filecheck.h"

namespace {

const char kTag[] = "TeskComClientImEx";
// Granularity of the waits between polls: how late a stop signal may be noticed.
constexpr long kWaitStepMs = 50;
// Largest -max_time: a year of minutes, far beyond any job, and no overflow in milliseconds.
constexpr long kMaxTimeMinutes = 525600;

// The whole minutes of a -max_time value, digits only, 1..kMaxTimeMinutes; 0 when it is none.
long maxTimeMinutes(const std::string& text) {
  if (text.empty() || text.size() > 6) return 0;
  long minutes = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    minutes = minutes * 10 + (c - '0');
  }
  return minutes <= kMaxTimeMinutes ? minutes : 0;
}

}  // namespace

int TeskComClientImEx::setOptions(TeskOptionMap options) {
  int r = TeskComClient::setOptions(options);
  if (r != 0) {
    return r;
  }
  auto badValue = [this](const char* name, const std::string& value, const char* allowed) {
    m_message = getMessage(kMsgOptionValue, {{"name", name}, {"value", allowed}});
    noteFailedValue(value);
    return kOptionError;
  };

  auto it = options.find("f");
  if (it == options.end()) {
    m_message = getMessage(kMsgOptionMissing, {{"name", "f"}});
    return kOptionError;
  }
  m_file = it->second;

  if (it = options.find("max_time"); it != options.end()) {
    const long minutes = maxTimeMinutes(it->second);
    if (minutes == 0) {
      return badValue("max_time", it->second, "1..525600");
    }
    m_max_time_ms = static_cast<std::int64_t>(minutes) * 60000;
  }

  if (it = options.find("char_code"); it != options.end()) {
    if (it->second == "sjis") {
      m_char_code = "0";
    } else if (it->second == "utf8n") {
      m_char_code = "1";
    } else if (it->second == "utf8") {
      m_char_code = "2";
    } else {
      return badValue("char_code", it->second, "sjis|utf8n|utf8");
    }
  }
  if (it = options.find("delimiter"); it != options.end()) {
    if (it->second == "comma") {
      m_char_sep = "0";
    } else if (it->second == "tab") {
      m_char_sep = "1";
    } else {
      return badValue("delimiter", it->second, "comma|tab");
    }
  }
  if (it = options.find("title_header"); it != options.end()) {
    if (it->second != "on" && it->second != "off") {
      return badValue("title_header", it->second, "on|off");
    }
    m_title_header = it->second;
  }
  if (it = options.find("progress"); it != options.end()) {
    if (it->second != "on" && it->second != "off") {
      return badValue("progress", it->second, "on|off");
    }
    m_progress = it->second == "on";
  }
  it = options.find("fields_file");
  if (it == options.end()) {
    return 0;
  }
  CText contents(readWholeFile(it->second.c_str()));
  if (!contents || contents.get()[0] == '\0') {
    int savedErrno = contents ? 0 : errno;
    const std::string detail = contents ? std::string() : lastFileDetail(*this, it->second.c_str());
    m_message =
        getMessage(kMsgFileUnreadable, {{"name", localToUtf8(it->second)}, {"detail", detail}});
    noteFailedValue(it->second);
    writeDebugLog("[%s][%d]errno[%d]", kTag, __LINE__, savedErrno);
    return kOptionError;
  }
  // The names go to the server as they stand, and the server reads UTF-8 only: a file
  // saved in Shift_JIS would name fields that do not exist.
  if (!isUtf8(contents.get())) {
    m_message = getMessage(kMsgFileUnreadable,
                           {{"name", localToUtf8(it->second)}, {"detail", notUtf8Detail(*this)}});
    writeDebugLog("[%s][%d]", kTag, __LINE__);
    return kOptionError;
  }
  m_fields = contents.get();
  return 0;
}

std::vector<std::string> TeskComClientImEx::optionNames() const {
  std::vector<std::string> names = TeskComClient::optionNames();
  names.insert(names.end(),
               {"f", "char_code", "delimiter", "title_header", "fields_file", "progress"});
  return names;
}

void TeskComClientImEx::showProgress(const std::string& text) {
  if (!m_progress || text.empty()) return;
  printText(text, 0);
  m_progress_open = text.back() != '\n';
}

void TeskComClientImEx::noteRetry(int retry) {
  if (m_progress_open) showProgress("\n");
  TeskComClient::noteRetry(retry);
}

int TeskComClientImEx::checkOutputs() {
  // The log is written last: over the data file it would replace an export with its own
  // lines, or a user's CSV with the log of its failed import.
  if (!m_log_file.empty() && platform::samePlace(m_file.c_str(), m_log_file.c_str())) {
    m_message = getMessage(kMsgSameFileAndLog, {{"name", localToUtf8(m_log_file)}});
    m_log_file.clear();
    return kOptionError;
  }
  return TeskComClient::checkOutputs();
}

std::int64_t TeskComClientImEx::clockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t TeskComClientImEx::waitUntil(std::int64_t sinceMs, std::int64_t intervalMs) {
  std::int64_t now;
  do {
    // One plain nanosleep: a signal cuts it short, which only makes the check sooner.
    struct timespec step {
      0, kWaitStepMs * 1000000L
    };
    nanosleep(&step, nullptr);
    now = clockMs();
  } while (now - sinceMs < intervalMs && stopSignal == 0);
  return now;
}

int TeskComClientImEx::driveJob(int intervalMs) {
  if (stopSignal != 0) {
    m_message = getMessage(kStopped);
    return kStopped;
  }
  m_summary.enterPhase(TeskRunSummary::kJob);
  int r = startJob();
  if (r != 0) {
    return r;
  }
  const std::int64_t start = clockMs();
  std::int64_t last = start;
  bool outOfTime = false;
  while (stopSignal == 0) {
    std::int64_t wait = intervalMs;
    if (m_max_time_ms > 0 && start + m_max_time_ms - last < wait) {
      wait = start + m_max_time_ms - last;
    }
    std::int64_t now = waitUntil(last, wait);
    // Past the bound the job is stopped as a stop signal stops it: the scheduler's own
    // time limit would kill the tool without a word to the server.
    if (m_max_time_ms > 0 && now - start >= m_max_time_ms) {
      outOfTime = true;
      break;
    }
    if (stopSignal == 0) {
      int rc = pollProgress(now - start);
      if (rc < 0) {
        return rc;
      }
      if (rc > 0) {
        break;
      }
    }
    last = now;
  }
  if (stopSignal != 0 || outOfTime) {
    if (stopSignal == 0) {
      m_summary.m_stopped_by = "max_time";
    }
    r = stopJob();
    if (r != 0) {
      return r;
    }
    m_message = getMessage(kStopped);
    return kStopped;
  }
  m_summary.enterPhase(TeskRunSummary::kDownload);
  return completeJob();
}

int TeskComClientImEx::startJob() { return 0; }

int TeskComClientImEx::stopJob() { return 0; }

int TeskComClientImEx::completeJob() { return 0; }
