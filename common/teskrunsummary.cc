/*
 * Collects the facts of one run and renders them once as a JSON summary. start records the
 * wall-clock start and begins timing the options phase. Each enterPhase charges the monotonic time
 * since the last change to the phase being left. render closes the running phase the same way,
 * then builds an ordered object from the members and the Outcome, with the server url reduced to
 * its parts. writeFile puts the rendered text on disk through a download file that is committed
 * only after the whole text was written.
 */
#include "common/teskrunsummary.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/teskhttpdownload.h"
#include "platform/clock.h"

namespace {

using Json = nlohmann::ordered_json;

// Indexed by Phase, so the names must stay in the enum's order.
const char* const kPhaseNames[TeskRunSummary::kPhaseCount] = {
    "options", "settings", "login", "upload", "job", "download", "logout"};

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  // January and February count as months of the previous year, so a leap day falls at the end of
  // the shifted year. Example: 1970-03-01 gives era 4, year of era 370, day of year 0 and 59 days
  // in all.
  year -= month <= 2 ? 1 : 0;
  // Subtracting 399 first makes the division round down for negative years.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

std::int64_t calendarMs(const platform::CalendarTime& t) {
  return ((daysFromCivil(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute) * 60000 +
         t.second * 1000 + t.millisecond;
}

// The local time now in ISO 8601 with its offset from UTC, "2026-12-13T14:05:09.123+09:00".
// The offset is the difference between the local and the UTC reading, rounded to whole
// minutes (the two are read a moment apart; every zone's offset is whole minutes).
std::string isoTimeNow() {
  const platform::CalendarTime local = platform::localTimeNow();
  const platform::CalendarTime utc = platform::utcTimeNow();
  std::int64_t difference = calendarMs(local) - calendarMs(utc);
  // Rounds half away from zero before the truncating division. A +09:00 zone read 200 ms apart
  // gives 32399800 ms, which becomes 540 minutes, written as +09:00.
  std::int64_t minutes = (difference >= 0 ? difference + 30000 : difference - 30000) / 60000;
  const char sign = minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", local.year,
                local.month, local.day, local.hour, local.minute, local.second, local.millisecond,
                sign, static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
  return text;
}

// scheme, host, port and path of the url; whatever stands before an "@" (a user name and
// password) is never taken, and neither is a query.
Json serverOf(const std::string& url) {
  // No url yet renders as null.
  if (url.empty()) return nullptr;
  std::string scheme;
  std::string rest = url;
  if (const size_t colon = url.find("://"); colon != std::string::npos) {
    scheme = url.substr(0, colon);
    rest = url.substr(colon + 3);
  }
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  // A url without a path reports "/", and any query or fragment is cut from the path.
  std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));
  if (const size_t at = authority.rfind('@'); at != std::string::npos) {
    // The last "@" ends any user name and password, so a password holding "@" is dropped whole.
    authority.erase(0, at + 1);
  }
  std::string host = authority;
  std::string port;
  const size_t close = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  // A colon counts as the port separator only after any "]". So "[::1]:8080" gives host "[::1]"
  // and port 8080, while "[::1]" alone keeps its colons.
  if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  Json server = Json::object();
  server["scheme"] = scheme;
  server["host"] = host;
  if (!port.empty()) {
    server["port"] = std::stol(port);  // digits only, 1..65535: checked with the settings
  } else if (scheme == "https") {
    server["port"] = 443;
  } else {
    server["port"] = 80;
  }
  server["path"] = path;
  return server;
}

Json textOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

}  // namespace

void TeskRunSummary::start() {
  m_started = isoTimeNow();
  m_phase_start = platform::monotonicMilliseconds();
  m_phase = kOptions;
}

void TeskRunSummary::enterPhase(Phase phase) {
  const std::int64_t now = platform::monotonicMilliseconds();
  // start must run first: m_phase_start begins at 0, so otherwise the first phase would be charged
  // the whole monotonic reading.
  m_durations[m_phase] += now - m_phase_start;
  m_phase_start = now;
  m_phase = phase;
}

std::string TeskRunSummary::render(const Outcome& outcome) {
  // Re-entering the current phase adds the time since its last change without moving to another
  // phase.
  enterPhase(m_phase);
  Json summary = Json::object();
  summary["tool"] = m_tool;
  summary["version"] = m_version;
  summary["started"] = m_started;
  summary["ended"] = isoTimeNow();
  summary["exit_code"] = outcome.exitCode;
  summary["result"] = outcome.result;
  if (outcome.hasMessage) {
    summary["message"] = {{"code", outcome.messageCode}, {"text", outcome.messageText}};
  } else {
    summary["message"] = nullptr;
  }
  summary["phase"] = kPhaseNames[m_phase];
  summary["stopped_by"] = textOrNull(m_stopped_by);
  summary["job_stop_sent"] = m_job_stop_sent;
  summary["server"] = serverOf(m_url);
  summary["app_alias"] = textOrNull(m_app_alias);
  summary["retries"] = m_retries;
  if (m_is_import) {
    summary["attachments"] = {{"listed", m_attachments_listed},
                              {"uploaded", m_attachments_uploaded}};
    summary["rows"] = {{"imported", m_rows_imported},
                       {"rejected", m_rows_rejected},
                       {"rejected_in_log", m_rejected_rows_in_log}};
  } else if (m_output_path.empty()) {
    summary["output_file"] = nullptr;
  } else {
    summary["output_file"] = {{"path", m_output_path},
                              {"size", m_output_size >= 0 ? Json(m_output_size) : Json(nullptr)}};
  }
  if (m_log_path.empty()) {
    summary["log_file"] = nullptr;
  } else {
    summary["log_file"] = {{"path", m_log_path}, {"written", m_log_written}};
  }
  Json durations = Json::object();
  // Every phase appears, those never entered with 0.
  for (int i = 0; i < kPhaseCount; ++i) durations[kPhaseNames[i]] = m_durations[i];
  summary["durations_ms"] = durations;
  // A server message may hold bytes that are not UTF-8: they become U+FFFD rather than
  // losing the whole summary.
  return summary.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool TeskRunSummary::writeFile(const std::string& path, const std::string& text) {
  TeskDownloadFile file(path, 0);
  // commit is attempted only after a complete write.
  return file.write(text.data(), text.size()) && file.commit();
}
