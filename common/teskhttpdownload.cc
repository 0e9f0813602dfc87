#include "common/teskhttpdownload.h"

#include <cerrno>

#include "base/textutil.h"
#include "common/tesk_codes.h"
#include "common/teskcomclient.h"
#include "platform/file.h"

namespace {

const char kTag[] = "TeskHttpDownload";

}  // namespace

TeskDownloadFile::~TeskDownloadFile() {
  if (m_fd >= 0) platform::fileClose(m_fd);
  if (!m_temp.empty()) platform::fileRemove(m_temp.c_str());
}

bool TeskDownloadFile::write(const char* data, size_t length) {
  if (m_fd < 0) {
    // A device or pipe cannot be replaced by a rename: it is written as it stands.
    m_direct = platform::fileIsSpecial(m_target.c_str());
    m_fd = m_direct ? platform::fileOpenWrite(m_target.c_str())
                    : platform::fileCreateBeside(m_target.c_str(), &m_temp);
    if (m_fd < 0) return false;
  }
  size_t done = 0;
  while (done < length) {
    ssize_t n = platform::fileWrite(m_fd, data + done, length - done);
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;  // no progress: give up rather than spin
      return false;
    }
    done += static_cast<size_t>(n);
  }
  m_written += length;
  return true;
}

bool TeskDownloadFile::commit() {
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
  if (ok && !m_direct) {
    ok = platform::fileReplace(m_temp.c_str(), m_target.c_str());
    error = errno;
    if (ok) m_temp.clear();
  }
  errno = error;
  return ok;
}

TeskHttpDownload::TeskHttpDownload(TeskComClient* client) : TeskComHttp(client) {
  m_http.setBodyMemoryLimit(kMemoryLimit);
}

void TeskHttpDownload::setTarget(const std::string& path) {
  m_target = path;
  m_file = std::make_unique<TeskDownloadFile>(path);
  m_http.setBodySink(m_file.get());
}

int TeskHttpDownload::readReply() {
  if (m_file == nullptr) {
    // The content is written to a file byte for byte, so it is kept by its length: a
    // NUL byte in the data is content, not its end.
    if (m_body != nullptr) {
      m_data.assign(m_body, m_body_len);
    } else {
      m_data.clear();
    }
    return 0;
  }
  // An empty 200 reply is no file: the server's reply broke off before its content.
  if (m_file->written() == 0) {
    if (m_teskcomclient != nullptr) m_teskcomclient->writeDebugLog("[%s][%d]", kTag, __LINE__);
    return kMsgReplyBroken;
  }
  if (!m_file->commit()) {
    int error = errno;
    if (m_teskcomclient != nullptr) {
      m_teskcomclient->writeDebugLog("[%s][%d]errno[%d]", kTag, __LINE__, error);
      m_errmsg = m_teskcomclient->getMessage(kMsgFileUnreadable,
                                             TeskOptionMap{{"name", localToUtf8(m_target)}});
    }
    return kMsgFileUnreadable;
  }
  return 0;
}

int TeskHttpDownload::mapTransportError(int code) {
  if (code == kHttpSinkFailed && m_teskcomclient != nullptr) {
    m_teskcomclient->writeDebugLog("[%s][%d]errno[%d]", kTag, __LINE__, errno);
    m_errmsg = m_teskcomclient->getMessage(kMsgFileUnreadable,
                                           TeskOptionMap{{"name", localToUtf8(m_target)}});
    return kMsgFileUnreadable;
  }
  if (code == kHttpReplyTooLarge && m_file == nullptr) return kMsgDownloadTooLarge;
  return TeskComHttp::mapTransportError(code);
}
