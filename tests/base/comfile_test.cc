/*
 * Tests the file helpers of base/comfile against real files in a scratch directory: base names,
 * sizes, whole-file reads and writes, directory walks and the locking read. Paths are joined with
 * backslashes as well as slashes. Several cases switch the local code page, which decides which
 * 0x5C bytes split a path. Error cases check both the return value and the errno left behind. Walk
 * results reach the free function record through the global g_seen, so each walk test points it at
 * its own Seen first and clears it at the end.
 */
#include "base/comfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "support/files.h"
#include "support/host_commands.h"
#include "support/local_code_page.h"
#include "support/local_system.h"
#include "support/scratch_dir.h"

namespace {

using testpeer::readFile;
using testpeer::ScratchDir;

// readWholeFile's block is released with free, so CText frees it even when an assertion ends a
// test early.
struct FreeDeleter {
  void operator()(char* p) const { free(p); }
};
using CText = std::unique_ptr<char, FreeDeleter>;

// Another process holding a file so that a locking read is refused, until it is stopped.
class FileHolder {
 public:
  // A pid of 0 or less means the holder did not start, which holding() reports.
  explicit FileHolder(const std::string& path) : m_pid(localsystem::startFileHolder(path)) {}
  ~FileHolder() { stop(); }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  bool holding() const { return m_pid > 0; }
  // Can be called early to release the file mid-test; m_pid becomes -1, so holding() is false
  // afterwards.
  void stop() {
    localsystem::stopProcess(m_pid);
    m_pid = -1;
  }

 private:
  int m_pid;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ComFileTest, BaseNameTakesTextAfterLastSeparator) {
  struct Case {
    const char* path;
    size_t size;
    const char* expected;
  };
  // The last two cases truncate: size 4 keeps "abc" plus the terminator, and size 1 leaves only
  // the terminator.
  const Case cases[] = {
      {"C:\\data\\sub\\file.txt", 64, "file.txt"},
      {"dir/sub/file", 64, "file"},
      {"C:file", 64, "file"},
      {"mixed\\a/b", 64, "b"},
      {"plain.csv", 64, "plain.csv"},
      {"dir\\", 64, ""},
      {"dir/", 64, ""},
      {"", 64, ""},
      {"C:\\abcdef", 4, "abc"},
      {"abc", 1, ""},
  };
  for (const auto& c : cases) {
    char buffer[64];
    // Filled with 'X' so an unterminated result, for example an empty one, shows up as trailing
    // X's.
    memset(buffer, 'X', sizeof buffer);
    baseName(c.path, buffer, c.size);
    EXPECT_STREQ(buffer, c.expected) << c.path << " size " << c.size;
  }
}

TEST(ComFileTest, FileSizeReportsBytesOrMinusOneWithErrno) {
  ScratchDir dir;
  dir.write("f", std::string(12345, 'z'));
  EXPECT_EQ(comFileSize(dir.file("f").c_str()), 12345.0);
  // Both "/" and "\\" joins must reach the same file.
  EXPECT_EQ(comFileSize((dir.path() + "\\f").c_str()), 12345.0);

  errno = 0;
  EXPECT_EQ(comFileSize(dir.file("absent").c_str()), -1.0);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(comFileSize(dir.file("nodir\\absent").c_str()), -1.0);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  // A directory gives EACCES rather than a size.
  EXPECT_EQ(comFileSize(dir.path().c_str()), -1.0);  // a directory is not a file
  EXPECT_EQ(errno, EACCES);
}

// If the trail byte were split off as a separator, the lookup would search a folder that does not
// exist and fail.
TEST(ComFileTest, BackslashInShiftJisTrailByteIsNotASeparator) {
  ScratchDir dir;
  // 0x83 0x5C is one Shift_JIS character whose second byte equals "\".
  const std::string name = "\x83\x5C.txt";
  dir.write(name, "abc");
  std::string path = dir.path() + "\\" + name;
  EXPECT_EQ(comFileSize(path.c_str()), 3.0);
  CText text(readWholeFile(path.c_str()));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text.get(), "abc");
}

// Which 0x5C bytes of a path separate depends on the local code page: in code page 932 the
// trail byte of 表 does not; in UTF-8 every one does, also after 添付 (E6 B7 BB E4 BB 98), whose
// last byte would pass for a Shift_JIS lead byte.
struct SeparatorCase {
  const char* label;
  bool utf8;
  std::string folder;
  std::string name;
  // Whether the backslash-joined path must find the file; false when a 0x5C byte is taken as part
  // of a character and the separator is lost.
  bool found;
};
// Makes gtest print the label instead of the raw bytes of the case.
void PrintTo(const SeparatorCase& c, std::ostream* os) { *os << c.label; }

class ComFileSeparatorTest : public testing::TestWithParam<SeparatorCase> {};

TEST_P(ComFileSeparatorTest, SeparatorsFollowTheLocalCodePage) {
  const SeparatorCase& c = GetParam();
  if (c.utf8) {
    TESK_SKIP_ON_WINDOWS(
        "Windows reads every path in its ANSI code page (932 here), whatever the tools' text "
        "is in");
  }
  LocalCodePageScope scope(c.utf8);
  ScratchDir dir;
  ASSERT_TRUE(localsystem::makeDirectory(dir.file(c.folder)));
  // The file is written with "/" and looked up with "\\", so only the lookup decides how each 0x5C
  // byte is read.
  dir.write(c.folder + "/" + c.name, "abc");
  const std::string path = dir.path() + "\\" + c.folder + "\\" + c.name;
  EXPECT_EQ(comFileSize(path.c_str()), c.found ? 3.0 : -1.0) << path;
}

const std::string kTenpu = "\xE6\xB7\xBB\xE4\xBB\x98";       // 添付 in UTF-8
const std::string kYamada = "\xE5\xB1\xB1\xE7\x94\xB0.png";  // 山田.png in UTF-8

INSTANTIATE_TEST_SUITE_P(
    CodePages, ComFileSeparatorTest,
    testing::Values(SeparatorCase{"ShiftJisTrailByte", false, "\x95\x5C", "a.txt", true},  // 表
                    SeparatorCase{"Utf8", true, kTenpu, kYamada, true},
                    SeparatorCase{"Utf8ReadAsShiftJis", false, kTenpu, kYamada, false}),
    [](const testing::TestParamInfo<SeparatorCase>& info) {
      // gtest names must be plain identifiers, which the byte strings are not, so each case is
      // named by its label.
      return std::string(info.param.label);
    });

TEST(ComFileTest, UnreadablePathsGiveEacces) {
  TESK_SKIP_ON_WINDOWS(
      "Windows has no permission bits, and Wine does not enforce the access lists that would "
      "deny reading");
  if (localsystem::privileged()) GTEST_SKIP() << "permission checks do not apply to root";
  ScratchDir dir;
  std::string path = dir.write("secret", "x");
  ASSERT_TRUE(localsystem::setAccess(path, localsystem::Access::kNone));
  errno = 0;
  EXPECT_EQ(comFileSize(path.c_str()), -1.0);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(readWholeFile(path.c_str()), nullptr);
  ASSERT_TRUE(localsystem::makeDirectory(dir.file("closed")));
  ASSERT_TRUE(localsystem::setAccess(dir.file("closed"), localsystem::Access::kNone));
  errno = 0;
  // An unreadable directory fails with -1 and EACCES, unlike a missing one, which returns 0 (see
  // WalkDirOfMissingDirectoryOrFileCallsNothing).
  EXPECT_EQ(
      comWalkDir(dir.file("closed").c_str(), nullptr, [](const char*, void*, bool) { return 0; }),
      -1);
  EXPECT_EQ(errno, EACCES);
  // Full access is given back; otherwise the entries of the closed directory could not be removed
  // afterwards.
  localsystem::setAccess(dir.file("closed"), localsystem::Access::kFull);
}

TEST(ComFileTest, ReadWholeFileContents) {
  ScratchDir dir;
  struct Case {
    const char* label;
    std::string content;
    std::string expected;
  };
  std::string big;
  for (int i = 0; i < 3000; ++i) big += "line " + std::to_string(i) + "\n";
  // In the last case, 8191 'x' bytes put the CR at offset 8191 and the LF at 8192, on either side
  // of an 8 KiB boundary.
  const Case cases[] = {
      {"empty", "", ""},
      {"CR LF read as LF, lone CR kept", "a\r\nb\rc\r\n", "a\nb\rc\n"},
      {"larger than one chunk", big, big},
      {"CR LF across chunks", std::string(8191, 'x') + "\r\n" + std::string(9000, 'y'),
       std::string(8191, 'x') + "\n" + std::string(9000, 'y')},
  };
  for (const auto& c : cases) {
    std::string path = dir.write("f", c.content);
    CText text(readWholeFile(path.c_str()));
    ASSERT_NE(text, nullptr) << c.label;
    EXPECT_EQ(std::string(text.get()), c.expected) << c.label;
  }
  // NUL bytes inside: the block still holds every byte and ends with a terminator.
  std::string path = dir.write("with-nul", std::string("ab\0cd", 5));
  CText text(readWholeFile(path.c_str()));
  ASSERT_NE(text, nullptr);
  // Six bytes are compared, the file's five and the terminator, because strlen would stop at the
  // embedded NUL.
  EXPECT_EQ(std::string(text.get(), 6), std::string("ab\0cd\0", 6));
}

// A missing file is a failure its callers report as unreadable, not an empty file.
TEST(ComFileTest, ReadWholeFileMissingOrDirectoryGivesNull) {
  ScratchDir dir;
  for (const std::string& path : {dir.file("absent"), dir.file("nodir/absent")}) {
    errno = 0;
    EXPECT_EQ(readWholeFile(path.c_str()), nullptr) << path;
    EXPECT_EQ(errno, ENOENT) << path;
  }
  // A directory, an empty path and a null pointer all give null; errno is not checked for them.
  EXPECT_EQ(readWholeFile(dir.path().c_str()), nullptr);
  EXPECT_EQ(readWholeFile(""), nullptr);
  EXPECT_EQ(readWholeFile(nullptr), nullptr);
}

TEST(ComFileTest, WriteWholeFileReplacesFileWithExactBytes) {
  ScratchDir dir;
  std::string path = dir.file("out");
  std::string data;
  // Bytes 0 to 255 repeated, including NUL, CR and LF, so any text-mode translation or truncation
  // would show.
  for (int i = 0; i < 20000; ++i) data += static_cast<char>(i % 256);
  ASSERT_EQ(writeWholeFile(data.data(), data.size(), path.c_str()), 0);
  EXPECT_EQ(readFile(path), data);
  // The shorter second write proves the old content is cut off, and CR LF is written unchanged,
  // unlike on reading.
  ASSERT_EQ(writeWholeFile("a\r\nb", 4, path.c_str()), 0);
  EXPECT_EQ(readFile(path), "a\r\nb");

  // Bad arguments return -1 and leave the file as it was; a target that cannot be opened returns
  // -10 instead.
  EXPECT_EQ(writeWholeFile("x", 0, path.c_str()), -1);
  EXPECT_EQ(writeWholeFile(nullptr, 1, path.c_str()), -1);
  EXPECT_EQ(writeWholeFile("x", 1, nullptr), -1);
  EXPECT_EQ(readFile(path), "a\r\nb");
  EXPECT_EQ(writeWholeFile("x", 1, dir.file("nodir/out").c_str()), -10);
  EXPECT_EQ(writeWholeFile("x", 1, dir.path().c_str()), -10);
}

TEST(ComFileTest, WriteWholeFileFailsWhenWritesMakeNoProgress) {
  const std::string full = localsystem::fullDevice();
  if (full.empty()) GTEST_SKIP() << "this system has no device that is always full (/dev/full)";
  std::string data(10000, 'd');
  errno = 0;
  // The always-full device takes the open, but every write fails with ENOSPC; writeWholeFile must
  // give up with -1.
  EXPECT_EQ(writeWholeFile(data.data(), data.size(), full.c_str()), -1);
  EXPECT_EQ(errno, ENOSPC);
}

struct Seen {
  std::vector<std::pair<std::string, bool>> calls;
  // The call count at which record returns 1; with 0 it never does, since the count is at least 1
  // when compared.
  int stopAfter = 0;
};
// record ignores its context argument (the first walk passes a char buffer there), so calls are
// collected through this pointer.
Seen* g_seen = nullptr;

int record(const char* path, void*, bool isFile) {
  g_seen->calls.emplace_back(path, isFile);
  return static_cast<int>(g_seen->calls.size()) == g_seen->stopAfter ? 1 : 0;
}

TEST(ComFileTest, WalkDirListsFilesByNameAndSubdirectoriesByPath) {
  ScratchDir dir;
  dir.write("b.txt", "b");
  dir.write("A.txt", "a");
  ASSERT_TRUE(localsystem::makeDirectory(dir.file("sub")));
  dir.write("sub/c.txt", "c");
  ASSERT_TRUE(localsystem::makeDirectory(dir.file("sub/deeper")));

  Seen seen;
  g_seen = &seen;
  // Prefilled so the test sees the walk write a terminator into context's first byte.
  char context[16] = "leftover";
  EXPECT_EQ(comWalkDir(dir.path().c_str(), context, record), 0);
  EXPECT_EQ(context[0], '\0');
  using Calls = std::vector<std::pair<std::string, bool>>;
  // Files come first as bare names, then the subdirectory as a full backslash-joined path with
  // isFile false; only one level is listed.
  EXPECT_EQ(seen.calls, (Calls{{"A.txt", true}, {"b.txt", true}, {dir.path() + "\\sub", false}}));

  // The subdirectory path handed out is listable in turn.
  seen.calls.clear();
  EXPECT_EQ(comWalkDir((dir.path() + "\\sub").c_str(), nullptr, record), 0);
  EXPECT_EQ(seen.calls, (Calls{{"c.txt", true}, {dir.path() + "\\sub\\deeper", false}}));

  seen.calls.clear();
  seen.stopAfter = 1;
  // Returning 1 stops the walk after the first entry, and the walk still returns 0.
  EXPECT_EQ(comWalkDir(dir.path().c_str(), nullptr, record), 0);
  EXPECT_EQ(seen.calls.size(), 1u);
  g_seen = nullptr;
}

TEST(ComFileTest, WalkDirOfMissingDirectoryOrFileCallsNothing) {
  ScratchDir dir;
  std::string file = dir.write("f", "x");
  Seen seen;
  g_seen = &seen;
  // A missing directory, a plain file and an empty path all return 0 without any callback.
  EXPECT_EQ(comWalkDir(dir.file("absent").c_str(), nullptr, record), 0);
  EXPECT_EQ(comWalkDir(file.c_str(), nullptr, record), 0);
  EXPECT_EQ(comWalkDir("", nullptr, record), 0);
  EXPECT_TRUE(seen.calls.empty());
  g_seen = nullptr;
}

TEST(ComFileTest, WalkDirRefusesPathsBeyondItsBuffer) {
  ScratchDir dir;
  Seen seen;
  g_seen = &seen;
  std::string tooLong = dir.path() + "/" + std::string(1100, 'd');
  errno = 0;
  EXPECT_EQ(comWalkDir(tooLong.c_str(), nullptr, record), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_TRUE(seen.calls.empty());
  g_seen = nullptr;
}

// A directory that fits, holding a subdirectory whose full path would not.
TEST(ComFileTest, WalkDirRefusesSubdirectoryPathsBeyondItsBuffer) {
  TESK_SKIP_ON_WINDOWS(
      "Windows's ANSI file functions stop at MAX_PATH (260 bytes), long before the walk's "
      "buffer: such a folder cannot be made or listed there");
  ScratchDir dir;
  Seen seen;
  g_seen = &seen;
  std::string base = dir.path();
  // Nested 200-byte folders until the path passes 900 bytes, so base ends at 901 bytes and the
  // child's full path would be 901 + 1 + 200 = 1102.
  while (base.size() < 900) {
    base += "/" + std::string(std::min<size_t>(200, 900 - base.size()), 'p');
    ASSERT_TRUE(localsystem::makeDirectory(base)) << base;
  }
  ASSERT_TRUE(localsystem::makeDirectory(base + "/" + std::string(200, 's')));
  errno = 0;
  // The whole walk fails before any callback, though the directory itself is within bounds.
  EXPECT_EQ(comWalkDir(base.c_str(), nullptr, record), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_TRUE(seen.calls.empty());
  g_seen = nullptr;
}

TEST(ComFileTest, LockFileReadOpensSharedAndReportsMissingFile) {
  ScratchDir dir;
  std::string path = dir.write("upload", "payload");
  // The second argument is the number of attempts and the third the seconds slept between them.
  int fd = comLockFileRead(path.c_str(), 1, 0);
  ASSERT_GE(fd, 0);
  // A second reader is not kept out.
  int second = comLockFileRead(path.c_str(), 1, 0);
  EXPECT_GE(second, 0);
  char buffer[16] = {};
  EXPECT_EQ(platform::fileRead(fd, buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "payload");
  platform::fileClose(fd);
  platform::fileClose(second);

  for (const std::string& missing : {dir.file("absent"), dir.file("nodir\\absent")}) {
    errno = 0;
    auto start = std::chrono::steady_clock::now();
    // A missing file is not retried: three attempts with 5 s sleeps would take at least 10 s, and
    // the bound is 1 s.
    EXPECT_EQ(comLockFileRead(missing.c_str(), 3, 5), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_LT(secondsSince(start), 1.0);
  }
  errno = 0;
  // Zero attempts make no open and fail with EACCES, like a refused lock.
  EXPECT_EQ(comLockFileRead(path.c_str(), 0, 0), -1);
  EXPECT_EQ(errno, EACCES);
}

TEST(ComFileTest, LockFileReadFailsWhileAnotherProcessHoldsTheFile) {
  ScratchDir dir;
  std::string path = dir.write("upload", "payload");
  FileHolder holder(path);
  ASSERT_TRUE(holder.holding());

  // One attempt: no wait at all, whatever the sleep time.
  errno = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(comLockFileRead(path.c_str(), 1, 5), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_LT(secondsSince(start), 1.0);

  // Two attempts sleep once between them.
  start = std::chrono::steady_clock::now();
  // Two attempts with a 1 s sleep; the 0.9 to 3.0 s range leaves room for clock and scheduling
  // slack.
  EXPECT_EQ(comLockFileRead(path.c_str(), 2, 1), -1);
  EXPECT_EQ(errno, EACCES);
  double waited = secondsSince(start);
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 3.0);

  holder.stop();
  // Once the other process stops, a single attempt succeeds.
  int fd = comLockFileRead(path.c_str(), 1, 0);
  EXPECT_GE(fd, 0);
  platform::fileClose(fd);
}

}  // namespace
