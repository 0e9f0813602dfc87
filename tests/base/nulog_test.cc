/*
 * Tests the debug log helpers. appendDebugLine and debugLine stamp a printf-style message with
 * timeStamp, encrypt it with encryptLogLine into one Base64 line, and flushDebugLog writes the
 * gathered text to a file. The cipher text is checked against the openssl command and a decode
 * script, and decryptLogLine is checked to undo it. The trace functions are checked to write only
 * while a file, channel or owner string is set, and maskSecret to keep only a length.
 */
#include "base/nulog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/host_commands.h"
#include "support/local_system.h"
#include "support/scratch_dir.h"
#include "support/shell_command.h"

namespace {

using testpeer::readFile;
using testpeer::ScratchDir;

namespace fs = std::filesystem;

// Deciphers one log line with the openssl command, which derives key and IV from the pass
// phrase on its own.
std::string opensslDecrypt(const std::string& line) {
  ScratchDir dir;
  // Log lines carry no '=' padding, so it is restored until the length is a multiple of 4 before
  // openssl decodes the Base64.
  std::string padded = line;
  while (padded.size() % 4 != 0) padded += '=';
  dir.write("line", padded);
  // Error output is discarded, so a line that fails to decrypt yields empty or partial text rather
  // than a message.
  return testpeer::commandOutput(
      "openssl enc -d -aes-128-cbc -md md5 -nosalt -pass pass:QefAsnGxcNwc9874 -a -A -in '" +
      dir.file("line") + "' 2>/dev/null");
}

// Whether text has the shape of pattern, each "9" of which stands for a decimal digit.
bool hasShape(const std::string& text, const std::string& pattern) {
  // Lengths must match exactly, so a one-digit month fails against "99".
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

// 10 date characters, a space and 12 time characters make 23. A stamped message therefore starts
// at offset 24.
const std::string kStampShape = "9999/99/99 99:99:99.999";

// Splits "stamp space message"; false when the line does not start that way.
bool splitStamped(const std::string& line, std::string& stamp, std::string& message) {
  // A line of exactly 24 characters passes with an empty message. The stamp's digits are checked
  // only after both parts are filled in.
  if (line.size() <= kStampShape.size() || line[kStampShape.size()] != ' ') return false;
  stamp = line.substr(0, kStampShape.size());
  message = line.substr(kStampShape.size() + 1);
  return hasShape(stamp, kStampShape);
}

// Only the 64 alphabet characters pass. '=' is refused, so padded text fails, and empty text fails
// too.
bool isBase64Text(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

std::string now() {
  char stamp[64];
  timeStamp(stamp, sizeof stamp);
  return stamp;
}

TEST(NuLogTest, DebugLineDecryptsToStampSpaceMessage) {
  std::string before = now();
  std::string log;
  appendDebugLine(log, "[%s][%d]ret=[%d]errno=[%d]", "TeskComClient", 12, -16, 2);
  std::string after = now();

  // The written line ends in exactly one line feed, has no inner line feed, and keeps no Base64
  // padding.
  ASSERT_FALSE(log.empty());
  ASSERT_EQ(log.back(), '\n');
  std::string line = log.substr(0, log.size() - 1);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('='), std::string::npos);

  std::string stamp, message;
  std::string plain = opensslDecrypt(line);
  ASSERT_TRUE(splitStamped(plain, stamp, message)) << plain;
  EXPECT_EQ(message, "[TeskComClient][12]ret=[-16]errno=[2]");
  // Stamps of one format compare as text in time order.
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);
}

TEST(NuLogTest, CipherTextIsUnpaddedBase64OfWholeBlocks) {
  // Lengths around the 16-byte block size, plus empty text.
  for (size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 100u}) {
    SCOPED_TRACE(length);
    std::string plain;
    for (size_t i = 0; i < length; ++i) plain += static_cast<char>('a' + i % 26);
    char* cipher = nullptr;
    ASSERT_EQ(encryptLogLine(plain.c_str(), &cipher), 0);
    std::string line(cipher);
    std::free(cipher);

    size_t bytes = (length / 16 + 1) * 16;  // PKCS#7 always adds 1..16 bytes
    // For 16 plain bytes, 32 cipher bytes result. Unpadded Base64 needs ceil(32*4/3) = 43
    // characters, and (32*4 + 2)/3 gives 43.
    EXPECT_EQ(line.size(), (bytes * 4 + 2) / 3);
    EXPECT_TRUE(isBase64Text(line)) << line;
    EXPECT_EQ(opensslDecrypt(line), plain);
  }
}

// The test expects equal plain texts to give equal lines, as openssl's -nosalt derivation implies,
// and a one-digit change to give a different line.
TEST(NuLogTest, SamePlainTextGivesSameCipherText) {
  char* first = nullptr;
  char* second = nullptr;
  char* other = nullptr;
  ASSERT_EQ(encryptLogLine("2026/12/07 05:29:41.123 [TeskComHttp][7]", &first), 0);
  ASSERT_EQ(encryptLogLine("2026/12/07 05:29:41.123 [TeskComHttp][7]", &second), 0);
  ASSERT_EQ(encryptLogLine("2026/12/07 05:29:41.124 [TeskComHttp][7]", &other), 0);
  EXPECT_STREQ(first, second);
  EXPECT_STRNE(first, other);
  std::free(first);
  std::free(second);
  std::free(other);
}

// Each line, from empty text to multibyte UTF-8, must decrypt back exactly, with the output string
// overwritten rather than appended to.
TEST(NuLogTest, DecryptTakesBackEveryLineAndOnlyThose) {
  for (const std::string plain : {"", "2026/12/07 05:29:41.123 [TeskComHttp][7]",
                                  "0123456789abcdef", "\xE3\x82\xB5\xE3\x83\xBC"}) {
    char* cipher = nullptr;
    ASSERT_EQ(encryptLogLine(plain.c_str(), &cipher), 0);
    std::string line(cipher);
    std::free(cipher);
    std::string back = "left over";
    EXPECT_TRUE(decryptLogLine(line, &back)) << line;
    EXPECT_EQ(back, plain);
  }
  // Lines that are no debug line: plain texts, Base64 of no whole block, whole blocks whose
  // padding comes out wrong (enciphered with another pass phrase by the openssl command).
  const std::string other = testpeer::commandOutput(
      "printf 'another pass phrase' | openssl enc -e -aes-128-cbc -md md5 -nosalt "
      "-pass pass:another -a -A 2>/dev/null");
  // Each refused line must also empty the output, so stale contents never pass for a result.
  for (const std::string line : {"", "id,name,error", "QUJD", "abcd", "Zg==", other.c_str()}) {
    std::string back = "left over";
    EXPECT_FALSE(decryptLogLine(line, &back)) << line;
    EXPECT_EQ(back, "");
  }
}

// The starting value 1 shows that refusal writes null to the output pointer rather than leaving it
// unchanged.
TEST(NuLogTest, NullTextIsRefused) {
  char* cipher = reinterpret_cast<char*>(1);
  EXPECT_EQ(encryptLogLine(nullptr, &cipher), -1);
  EXPECT_EQ(cipher, nullptr);
}

// 20,000 characters overflow the line buffer. The plain line is cut to kDebugLineSize - 1 bytes,
// 24 of them stamp and space, rather than dropped.
TEST(NuLogTest, OverlongMessageIsCutNotDropped) {
  std::string message(20000, 'x');
  std::string line = debugLine("%s", message.c_str());
  ASSERT_FALSE(line.empty());

  std::string stamp, cut;
  std::string plain = opensslDecrypt(line);
  ASSERT_TRUE(splitStamped(plain, stamp, cut));
  EXPECT_EQ(plain.size(), kDebugLineSize - 1);
  EXPECT_EQ(cut, std::string(kDebugLineSize - 1 - 24, 'x'));
}

// A 5-byte buffer receives the stamp's first 4 characters and a terminator.
TEST(NuLogTest, TimeStampFormatAndCut) {
  EXPECT_TRUE(hasShape(now(), kStampShape)) << now();
  char small[5];
  timeStamp(small, sizeof small);
  EXPECT_EQ(std::string(small), now().substr(0, 4));
}

// An empty path or empty text writes nothing and leaves an existing file as it was. With both set,
// the file is replaced, not appended to, byte for byte including NUL and CR.
TEST(NuLogTest, FlushWritesOnlyWithPathAndText) {
  ScratchDir dir;
  std::string path = dir.file("run.log");

  EXPECT_EQ(flushDebugLog(path, ""), 0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(flushDebugLog("", "text\n"), 0);
  EXPECT_FALSE(fs::exists(path));

  dir.write("run.log", "an older and much longer log text\n");
  EXPECT_EQ(flushDebugLog(path, ""), 0);
  EXPECT_EQ(readFile(path), "an older and much longer log text\n");

  std::string text = "line one\n";
  text.push_back('\0');
  text += "\r\nline two\n";
  EXPECT_EQ(flushDebugLog(path, text), 0);
  EXPECT_EQ(readFile(path), text);
}

// The log may hold user and host names: a log file it creates is for its owner only; an
// existing file keeps the permissions its owner gave it.
TEST(NuLogTest, NewLogFileIsReadableByItsOwnerOnly) {
  TESK_SKIP_ON_WINDOWS("POSIX permission bits (a Windows log file is made like any other file)");
  ScratchDir dir;
  const std::string created = dir.file("new.log");
  ASSERT_EQ(flushDebugLog(created, "text\n"), 0);
  // Only the nine permission bits are compared.
  EXPECT_EQ(fs::status(created).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string existing = dir.write("old.log", "old\n");
  fs::permissions(existing, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(flushDebugLog(existing, "text\n"), 0);
  EXPECT_EQ(fs::status(existing).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(readFile(existing), "text\n");
}

// A log written by a task running as another account (SYSTEM, a service) must stay readable
// to whoever may read that folder's files: no access list of its own.
TEST(NuLogTest, NewWindowsLogFileTakesItsFoldersPermissions) {
  // permissionsOf gives the file's access list as text. The new log must match a plain file made
  // in the same folder.
  if (!TESK_WINDOWS) GTEST_SKIP() << "Windows access lists (POSIX keeps mode 0600, see above)";
  ScratchDir dir;
  const std::string plain = dir.write("plain.txt", "text\n");
  const std::string created = dir.file("new.log");
  ASSERT_EQ(flushDebugLog(created, "text\n"), 0);
  const std::string permissions = localsystem::permissionsOf(created);
  EXPECT_FALSE(permissions.empty());
  EXPECT_EQ(localsystem::permissionsOf(plain), permissions);
}

// One '*' per character; null and empty both give empty text.
TEST(NuLogTest, MaskSecretKeepsTheLengthOnly) {
  EXPECT_EQ(maskSecret("s3cret"), "******");
  EXPECT_EQ(maskSecret(""), "");
  EXPECT_EQ(maskSecret(nullptr), "");
}

// The tool must decrypt the stamped lines and pass the unencrypted line through unchanged. That
// line holds no '9', so hasShape compares it literally.
TEST(NuLogTest, LogDecodesWithDecodeLogTool) {
  ScratchDir dir;
  std::string log;
  appendDebugLine(log, "[%s][%d]value=[%s]", "TeskComClient", 5, "proxy_port");
  log += "サーバーとの通信に失敗しました。\n";
  appendDebugLine(log, "[%s][%d]", "TeskComHttp", 9);
  ASSERT_EQ(flushDebugLog(dir.file("run.log"), log), 0);

  std::string plain = testpeer::commandOutput(std::string(TESK_PYTHON) +
                                              " '" TESK_SOURCE_DIR "/tools/decode-log' '" +
                                              dir.file("run.log") + "'");
  const std::string expected = kStampShape + " [TeskComClient][5]value=[proxy_port]\n" +
                               "サーバーとの通信に失敗しました。\n" + kStampShape +
                               " [TeskComHttp][9]\n";
  EXPECT_TRUE(hasShape(plain, expected)) << plain;
}

// Before any file, channel or owner is set, nothing is written and ownerLog gives -99. The
// expected shapes show trace stamping with milliseconds and traceTo with whole seconds. A channel
// never set is ignored, and passing null switches output off again.
TEST(NuLogTest, TraceChannelsWriteOnlyWhenSwitchedOn) {
  ScratchDir dir;
  std::string path = dir.file("trace.log");
  trace("off %d\n", 1);
  traceTo(1, "off %d\n", 1);
  EXPECT_EQ(ownerLog("off %d", 1), -99);

  setTraceFile(path.c_str());
  trace("key length must be %d\n", 16);
  setTraceFile(nullptr);
  trace("off again\n");

  setTraceChannel(1, path.c_str());
  traceTo(2, "no such channel\n");
  traceTo(1, "RETRY[%d]\n", 1);
  setTraceChannel(1, nullptr);
  traceTo(1, "off again\n");

  const std::string expected =
      kStampShape + " key length must be 16\n" + "9999/99/99 99:99:99 RETRY[1]\n";
  std::string written = readFile(path);
  EXPECT_TRUE(hasShape(written, expected)) << written;

  // ownerLog appends one encrypted line with a line feed after the owner's existing text, and the
  // message inside carries no stamp.
  std::string owner = "earlier\n";
  setLogOwner(&owner);
  EXPECT_EQ(ownerLog("[%s:%d]ret[%d]", "cmsbase/CMSioObj", 40, -11), 0);
  setLogOwner(nullptr);
  ASSERT_EQ(owner.rfind("earlier\n", 0), 0u);
  ASSERT_EQ(owner.back(), '\n');
  // Skips the 8 bytes of "earlier\n" and the final line feed before decrypting.
  EXPECT_EQ(opensslDecrypt(owner.substr(8, owner.size() - 9)), "[cmsbase/CMSioObj:40]ret[-11]");
}

}  // namespace
