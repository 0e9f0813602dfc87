// Windows share modes as the file helpers meet them: a handle another program holds is a real
// share-mode conflict here, not an advisory lock. Within one process two handles conflict the
// same way, so the test holds them itself.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "base/comfile.h"
#include "base/nufileio.h"
#include "base/nuioobj.h"
#include "base/nulog.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace {

using testpeer::readFile;
using testpeer::ScratchDir;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A handle on the file with the given access and sharing, closed with the object.
class Holder {
 public:
  Holder(const std::string& path, DWORD access, DWORD share)
      : m_handle(CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Holder() { release(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool held() const { return m_handle != INVALID_HANDLE_VALUE; }
  void release() {
    if (held()) CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE m_handle;
};

TEST(ComFileWin32Test, LockFileReadMeetsAnExclusiveHandleWithoutWaiting) {
  ScratchDir dir;
  std::string path = dir.write("upload", "payload");
  Holder holder(path, GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_TRUE(holder.held());

  errno = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(comLockFileRead(path.c_str(), 1, 5), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_LT(secondsSince(start), 1.0);

  // Two attempts sleep once between them.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(comLockFileRead(path.c_str(), 2, 1), -1);
  EXPECT_EQ(errno, EACCES);
  double waited = secondsSince(start);
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 3.0);

  holder.release();
  int fd = comLockFileRead(path.c_str(), 1, 0);
  EXPECT_GE(fd, 0);
  if (fd >= 0) _close(fd);
}

// The refusal's debug line carries the system's own error code: a sharing violation is 32.
TEST(ComFileWin32Test, LockFileReadRefusalLogsTheWindowsErrorCode) {
  ScratchDir dir;
  std::string path = dir.write("upload", "payload");
  const std::string channel = dir.file("channel.log");
  Holder holder(path, GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_TRUE(holder.held());

  setTraceChannel(1, channel.c_str());
  EXPECT_EQ(comLockFileRead(path.c_str(), 2, 0), -1);
  setTraceChannel(1, nullptr);

  // After the time stamp ("2026/12/07 05:29:41 ").
  const std::string written = readFile(channel);
  ASSERT_GT(written.size(), 20u) << written;
  EXPECT_EQ(written.substr(20),
            "RETRY[2] SLEEPTIME[0] LOCKMODE[1] ERRNO[13] WINERRNO[32]\n                    FILE[" +
                path + "]\n");
}

TEST(ComFileWin32Test, AWriterSharingReadingKeepsOutOnlyTheLockingRead) {
  ScratchDir dir;
  std::string path = dir.write("upload", "payload");
  Holder writer(path, GENERIC_WRITE, FILE_SHARE_READ);
  ASSERT_TRUE(writer.held());

  // The upload read shares reading only: a writer is a conflict.
  errno = 0;
  EXPECT_EQ(comLockFileRead(path.c_str(), 1, 0), -1);
  EXPECT_EQ(errno, EACCES);
  // The size shares reading and writing, like the C runtime's fopen.
  EXPECT_EQ(comFileSize(path.c_str()), 7.0);
  char* text = readWholeFile(path.c_str());
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "payload");
  free(text);
}

TEST(ComFileWin32Test, SettingsFileHeldExclusivelyCannotBeOpened) {
  ScratchDir dir;
  std::string path = dir.write("tesk.conf", "url=http://127.0.0.1/\n");
  Holder holder(path, GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_TRUE(holder.held());

  NUioObjList store;
  ASSERT_EQ(store.setName("tesk.conf", dir.path().c_str()), 0);
  EXPECT_EQ(NUFileIO().readStore(store), -10);
  errno = 0;
  EXPECT_EQ(comFileSize(path.c_str()), -1.0);
  EXPECT_EQ(errno, EACCES);

  holder.release();
  NUioObjList again;
  ASSERT_EQ(again.setName("tesk.conf", dir.path().c_str()), 0);
  EXPECT_EQ(NUFileIO().readStore(again), 0);
}

TEST(ComFileWin32Test, MissingFileOrFolderIsEnoentAtOnce) {
  ScratchDir dir;
  for (const std::string& missing : {dir.file("absent"), dir.file("nodir\\absent")}) {
    SCOPED_TRACE(missing);
    errno = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(comLockFileRead(missing.c_str(), 3, 5), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_LT(secondsSince(start), 1.0);
    errno = 0;
    EXPECT_EQ(comFileSize(missing.c_str()), -1.0);
    EXPECT_EQ(errno, ENOENT);
  }
}

}  // namespace
