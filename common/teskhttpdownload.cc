#include "common/teskhttpdownload.h"

int TeskHttpDownload::readReply() {
  // The content is written to a file byte for byte, so it is kept by its length: a NUL
  // byte in the data is content, not its end.
  if (m_body != nullptr) {
    m_data.assign(m_body, m_body_len);
  } else {
    m_data.clear();
  }
  return 0;
}
