#include "base/nulogfile.h"

#include <cerrno>

#include "platform/file.h"

NULogFile::~NULogFile() {
  if (m_fd >= 0) platform::fileClose(m_fd);
}

void NULogFile::fail(int error) {
  // A failure without errno is still a failure: say at least that output broke.
  if (m_error == 0) m_error = error != 0 ? error : EIO;
}

bool NULogFile::write(const char* data, size_t length) {
  if (m_error != 0) return false;
  if (length == 0) return true;
  if (!m_opened) {
    m_opened = true;
    // The log may name users and hosts: a new log file is readable by its owner only.
    m_fd = platform::fileOpenWrite(m_path.c_str(), /*ownerOnly=*/true);
    if (m_fd < 0) {
      fail(errno);
      return false;
    }
  }
  size_t done = 0;
  while (done < length) {
    ssize_t n = platform::fileWrite(m_fd, data + done, length - done);
    if (n <= 0) {
      // No progress (disk full or a write error): give up rather than spin.
      fail(n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  m_last = data[length - 1];
  return true;
}

bool NULogFile::close() {
  if (m_fd >= 0) {
    const int fd = m_fd;
    m_fd = -1;
    // A delayed write error (network file systems, quotas) shows only when closing.
    if (!platform::fileClose(fd)) fail(errno);
  }
  return m_error == 0;
}
