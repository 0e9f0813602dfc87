#include "common/teskhttpdownload.h"

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "base/textutil.h"
#include "common/tesk_codes.h"
#include "common/teskcomclient.h"
#include "common/teskfailuretext.h"
#include "platform/file.h"

namespace {

const char kTag[] = "TeskHttpDownload";

bool writeAll(int fd, const char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = platform::fileWrite(fd, data + done, length - done);
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;  // no progress: give up rather than spin
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TeskDownloadFile::~TeskDownloadFile() {
  if (m_fd >= 0) platform::fileClose(m_fd);
  if (!m_temp.empty()) platform::fileRemove(m_temp.c_str());
}

bool TeskDownloadFile::open() {
  m_path = platform::fileFollowLinks(m_target.c_str());
  // A device or pipe cannot be replaced by a rename: it is written as it stands.
  m_direct = platform::fileIsSpecial(m_path.c_str());
  if (m_direct) {
    m_fd = platform::fileOpenWrite(m_path.c_str());
    return m_fd >= 0;
  }
  m_fd = platform::fileCreateBeside(m_path.c_str(), &m_temp);
  if (m_fd < 0) {
    m_in_place = true;
    m_in_place_cause = errno;
  }
  return true;
}

bool TeskDownloadFile::openInPlace() {
  // Until now the bytes were only held in m_head (fewer than m_keep_head of them).
  m_fd = platform::fileOpenWrite(m_path.c_str());
  return m_fd >= 0 && writeAll(m_fd, m_head.data(), static_cast<size_t>(m_written));
}

bool TeskDownloadFile::write(const char* data, size_t length) {
  if (m_fd < 0 && !m_in_place && !open()) return false;
  if (m_head.size() < m_keep_head) {
    m_head.append(data, std::min(length, m_keep_head - m_head.size()));
  }
  if (m_in_place && m_fd < 0) {
    // Written in place, the old file is gone once opened: a reply that may still turn out
    // to be a refusal (or empty) is held back so that it never reaches the file.
    if (m_written + length < m_keep_head) {
      m_written += length;
      return true;
    }
    if (!openInPlace()) return false;
  }
  if (!writeAll(m_fd, data, length)) return false;
  m_written += length;
  if (!m_direct) startWriteBack();
  return true;
}

void TeskDownloadFile::startWriteBack() {
  // Each stretch starts on its way to the disk as soon as it is written; the one before it
  // is waited for, so that no more than two stretches are ever unwritten in memory and the
  // flush before the rename has at most those left to do. Failures here are only lost
  // advice: the flush reports whatever cannot reach the disk.
  while (m_written - m_write_back_end >= kWriteBackStretch) {
    const auto start = static_cast<int64_t>(m_write_back_end);
    const auto stretch = static_cast<int64_t>(kWriteBackStretch);
    platform::fileStartWriteBack(m_fd, start, stretch, false);
    if (start >= stretch) platform::fileStartWriteBack(m_fd, start - stretch, stretch, true);
    m_write_back_end += kWriteBackStretch;
  }
}

bool TeskDownloadFile::commit() {
  if (m_in_place && m_fd < 0 && m_written > 0 && !openInPlace()) {
    const int error = errno;
    if (m_fd >= 0) platform::fileClose(m_fd);
    m_fd = -1;
    errno = error;
    return false;
  }
  if (m_fd < 0) return false;
  bool ok = m_direct || platform::fileSync(m_fd);
  int error = errno;
  int fd = m_fd;
  m_fd = -1;
  // A delayed write error (network file systems, quotas) shows only when closing.
  if (!platform::fileClose(fd) && ok) {
    ok = false;
    error = errno;
  }
  if (ok && !m_direct && !m_in_place) {
    ok = platform::fileReplace(m_temp.c_str(), m_path.c_str());
    error = errno;
    if (ok) m_temp.clear();
  }
  errno = error;
  return ok;
}

bool TeskDownloadFile::restart() {
  if (m_written == 0) return true;
  if (m_direct) return false;
  m_head.clear();
  m_written = 0;
  m_write_back_end = 0;
  if (m_fd < 0) return true;  // written in place, but only held back so far
  platform::fileClose(m_fd);
  m_fd = platform::fileOpenWrite(m_in_place ? m_path.c_str() : m_temp.c_str());
  return m_fd >= 0;
}

TeskHttpDownload::TeskHttpDownload(TeskComClient* client) : TeskComHttp(client) {
  m_http.setBodyMemoryLimit(kMemoryLimit);
  m_read_only = true;
}

bool TeskHttpDownload::restartReply() {
  if (m_file != nullptr && !m_file->restart()) return false;
  if (m_log != nullptr && !m_log->restart()) return false;
  m_data.clear();
  return TeskComHttp::restartReply();
}

void TeskHttpDownload::setTarget(const std::string& path) {
  m_target = path;
  m_file = std::make_unique<TeskDownloadFile>(path, kMaxRefusalBytes);
  m_http.setBodySink(m_file.get());
}

void TeskHttpDownload::streamToLog() {
  m_log = std::make_unique<TeskDownloadLog>(m_teskcomclient, kMaxRefusalBytes);
  m_http.setBodySink(m_log.get());
}

int TeskHttpDownload::readReply() {
  if (m_log != nullptr) {
    m_data.clear();
    if (m_log->streamed()) return 0;
    int r = checkRefusal(m_log->head().data(), m_log->head().size());
    if (r != 0) return r;
    m_data = m_log->head();
    return 0;
  }
  if (m_file == nullptr) {
    m_data.clear();
    if (m_body == nullptr) {
      return 0;
    }
    int r = checkRefusal(m_body, m_body_len);
    if (r != 0) {
      return r;
    }
    // The content is written to a file byte for byte, so it is kept by its length: a
    // NUL byte in the data is content, not its end.
    m_data.assign(m_body, m_body_len);
    return 0;
  }
  // An empty 200 reply is no file: the server's reply broke off before its content.
  if (m_file->written() == 0) {
    if (m_teskcomclient != nullptr) m_teskcomclient->writeDebugLog("[%s][%d]", kTag, __LINE__);
    return kMsgReplyBroken;
  }
  // A refusal is never put in the file's place (the temporary file goes with m_file).
  if (m_file->written() < kMaxRefusalBytes) {
    int r = checkRefusal(m_file->head().data(), m_file->head().size());
    if (r != 0) {
      return r;
    }
  }
  noteInPlace();
  if (!m_file->commit()) {
    int error = errno;
    if (m_teskcomclient != nullptr) {
      const std::string detail = lastFileDetail(*m_teskcomclient, m_target.c_str());
      m_teskcomclient->writeDebugLog("[%s][%d]errno[%d]", kTag, __LINE__, error);
      m_errmsg = m_teskcomclient->getMessage(
          kMsgFileUnreadable, TeskOptionMap{{"name", localToUtf8(m_target)}, {"detail", detail}});
    }
    return kMsgFileUnreadable;
  }
  return 0;
}

int TeskHttpDownload::mapTransportError(int code) {
  if (code == kHttpSinkFailed && m_teskcomclient != nullptr) {
    const int error = errno;
    const std::string detail = lastFileDetail(*m_teskcomclient, m_target.c_str());
    noteInPlace();
    m_teskcomclient->writeDebugLog("[%s][%d]errno[%d]", kTag, __LINE__, error);
    m_errmsg = m_teskcomclient->getMessage(
        kMsgFileUnreadable, TeskOptionMap{{"name", localToUtf8(m_target)}, {"detail", detail}});
    return kMsgFileUnreadable;
  }
  if (code == kHttpReplyTooLarge && m_file == nullptr) return kMsgDownloadTooLarge;
  return TeskComHttp::mapTransportError(code);
}

void TeskHttpDownload::noteInPlace() {
  // Written in place, a failure can leave the old file cut short: the log says why no new
  // file was made beside it.
  if (m_file != nullptr && m_file->inPlace() && m_teskcomclient != nullptr) {
    m_teskcomclient->writeDebugLog("[%s][%d]in place errno[%d]", kTag, __LINE__,
                                   m_file->inPlaceCause());
  }
}

int TeskHttpDownload::checkRefusal(const char* data, std::size_t length) {
  if (data == nullptr || length >= kMaxRefusalBytes) {
    return 0;
  }
  std::size_t first = 0;
  while (first < length && (data[first] == ' ' || data[first] == '\t' || data[first] == '\r' ||
                            data[first] == '\n')) {
    ++first;
  }
  if (first == length || data[first] != '{') {
    return 0;
  }
  nlohmann::json reply;
  if (!parseObject(data, length, reply) && !parseMendedFailure(data, length, reply)) {
    return 0;
  }
  auto status = reply.find("status");
  if (status == reply.end() ||
      (status->is_string() && status->get_ref<const std::string&>() == "ok")) {
    return 0;
  }
  // readResult reads the envelope the way every command does; "status" is not "ok",
  // so it fails with the server's message.
  return readResult(reply);
}
