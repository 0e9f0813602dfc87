#include "common/teskdownloadlog.h"

#include "common/teskcomclient.h"

bool TeskDownloadLog::write(const char* data, size_t length) {
  if (!m_streamed && m_head.size() + length < m_keep_head) {
    m_head.append(data, length);
    return true;
  }
  if (!m_streamed) {
    m_streamed = true;
    if (!m_head.empty() && m_client != nullptr) {
      m_client->streamLog(m_head.data(), m_head.size());
      std::string().swap(m_head);
    }
  }
  // The result is the client's to report; the reply is read to its end either way.
  if (m_client != nullptr) m_client->streamLog(data, length);
  return true;
}

bool TeskDownloadLog::restart() {
  if (m_streamed) return false;
  m_head.clear();
  return true;
}
