// Multipart uploads, checked on the peer's side by Python's email parser and byte-level
// rules (tests/support/multipart_check.py), not by our own code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "http_fixture.h"
#include "support/files.h"
#include "support/hex.h"
#include "support/local_code_page.h"
#include "support/own_process.h"
#include "support/scratch_dir.h"
#include "support/scripted_peer.h"
#include "support/shell_command.h"
#include "support/test_pki.h"

namespace {

using testpeer::ScratchDir;
using testpeer::ScriptedPeer;

const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

// A file of size bytes ending in end (one NUL when empty), written only there: sparse, so
// it costs no disk.
bool sparseFile(const std::string& path, std::int64_t size, std::string end) {
  if (end.empty()) end.push_back('\0');
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.seekp(size - static_cast<std::int64_t>(end.size()));
  out << end;
  return out.good();
}

std::string bytePattern(size_t size) {
  std::string data;
  for (size_t i = 0; i < size; ++i) data.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  return data;
}

struct UploadFile {
  const char* requestName;
  const char* diskName;
  std::string content;
  const char* fileName;  // null: the default
  const char* mimeType;  // null: the default
};

struct MultipartCase {
  const char* name;
  const char* post;
  std::vector<UploadFile> files;
  std::string parts;  // what the checker reports, after "length ok"
  bool tls = false;
};
void PrintTo(const MultipartCase& c, std::ostream* out) { *out << c.name; }

std::string fieldLine(const char* name, const std::string& value) {
  return std::string("part name=") + name + " filename=- type=- payload=" + testpeer::hex(value) +
         "\n";
}

std::string fileLine(const char* name, const char* fileName, const char* type,
                     const std::string& content) {
  return std::string("part name=") + name + " filename=" + fileName + " type=" + type +
         " payload=" + testpeer::hex(content) + "\n";
}

std::vector<MultipartCase> multipartCases() {
  const std::string csv = "a,b\r\n1,2\r\n--x\r\n\r\n";
  const std::string binary = bytePattern(10000);  // several 4096-byte chunks, every byte value
  std::vector<UploadFile> mixed = {
      {"importfile", "data.csv", csv, "upload.csv", "text/csv"},
      {"attach", "bytes.bin", binary, nullptr, nullptr},
      {"attach", "empty.dat", "", nullptr, nullptr},
  };
  std::string mixedParts = fieldLine("cmd", "cdbasetcmdimport") + fieldLine("v", "a+b c") +
                           fieldLine("flag", "") +
                           fileLine("importfile", "upload.csv", "text/csv", csv) +
                           fileLine("attach", "bytes.bin", "application/unknown", binary) +
                           fileLine("attach", "empty.dat", "application/unknown", "");
  return {
      {"FieldsAndFiles", "cmd=cdbasetcmdimport&v=a%2Bb+c&flag", mixed, mixedParts},
      {"FieldsAndFilesOverTls", "cmd=cdbasetcmdimport&v=a%2Bb+c&flag", mixed, mixedParts, true},
      {"OneEmptyFileNoFields",
       nullptr,
       {{"attach", "empty.dat", "", nullptr, nullptr}},
       fileLine("attach", "empty.dat", "application/unknown", "")},
      {"TrailingAmpersandMakesNoField",
       "a=1&",
       {{"attach", "one.txt", "1", "one.txt", "text/plain"}},
       fieldLine("a", "1") + fileLine("attach", "one.txt", "text/plain", "1")},
  };
}

// The value of the first head line "name: value" (empty when there is none).
std::string headerValue(const std::string& request, const std::string& name) {
  size_t at = request.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  at += name.size() + 4;
  return request.substr(at, request.find("\r\n", at) - at);
}

// 28 dashes, the 14-digit UTC stamp and a number of 1 to 5 digits.
bool boundaryShapeOk(const std::string& boundary) {
  if (boundary.size() < 28 + 15 || boundary.size() > 28 + 19) return false;
  if (boundary.find_first_not_of('-') != 28) return false;
  return boundary.find_first_not_of("0123456789", 28) == std::string::npos;
}

std::string checkMultipart(const std::string& request) {
  ScratchDir dir;
  testpeer::writeFile(dir.file("request"), request);
  return testpeer::commandOutput(std::string(TESK_PYTHON) + " '" + TESK_SOURCE_DIR +
                                 "/tests/support/multipart_check.py' '" + dir.file("request") +
                                 "'");
}

class NuHttpMultipartTest : public ::testing::TestWithParam<MultipartCase> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(s_plain.start());
    ASSERT_TRUE(testpeer::testPki().ok);
    ScriptedPeer::Tls tls{testpeer::testPki().selfSignedCert, testpeer::testPki().selfSignedKey,
                          ""};
    ASSERT_TRUE(s_tls.start(&tls));
  }
  static void TearDownTestSuite() {
    s_tls.stop();
    s_plain.stop();
  }
  static RequestArgs upload(const ScriptedPeer& peer, bool tls, const char* post) {
    RequestArgs args;
    args.url = withPort(std::string(tls ? "https" : "http") + "://127.0.0.1:{P}/cgi/teskr.exe",
                        peer.port());
    args.post = post;
    args.extra = {{"Cookie", "lrzSid=abc;"}};
    return args;
  }
  static ScriptedPeer s_plain, s_tls;
  ScratchDir m_dir;
};
ScriptedPeer NuHttpMultipartTest::s_plain, NuHttpMultipartTest::s_tls;

TEST_P(NuHttpMultipartTest, PeerParsesEveryPart) {
  const MultipartCase& c = GetParam();
  ScriptedPeer& peer = c.tls ? s_tls : s_plain;
  NuHttp http;
  for (const UploadFile& f : c.files) {
    testpeer::writeFile(m_dir.file(f.diskName), f.content);
    ASSERT_EQ(
        http.addAttachFile(f.requestName, m_dir.file(f.diskName).c_str(), f.fileName, f.mimeType),
        0)
        << http.logText();
  }
  peer.reply(kOk);
  Outcome out = runRequest(http, upload(peer, c.tls, c.post));
  EXPECT_EQ(out.rc, 0) << out.log;
  EXPECT_EQ(out.body, "ok");
  std::string request = peer.takeRequest();
  EXPECT_EQ(checkMultipart(request), "length ok\n" + c.parts);
  // Head: the exact layout, with the length and the boundary taken from it.
  std::string length = headerValue(request, "Content-Length");
  std::string boundary = headerValue(request, "Content-Type");
  const std::string typePrefix = "multipart/form-data; boundary=";
  ASSERT_EQ(boundary.substr(0, typePrefix.size()), typePrefix);
  boundary.erase(0, typePrefix.size());
  EXPECT_TRUE(boundaryShapeOk(boundary)) << boundary;
  EXPECT_EQ(request.substr(0, request.find("\r\n\r\n") + 4 + boundary.size() + 4),
            "POST /cgi/teskr.exe HTTP/1.0\r\nContent-Length: " + length +
                "\r\nCookie: lrzSid=abc;\r\nContent-Type: " + typePrefix + boundary +
                "\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n\r\n--" + boundary +
                "\r\n");
  // The registrations stay for the next request of the same object.
  EXPECT_EQ(http.attachList().count(), static_cast<int>(c.files.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, NuHttpMultipartTest, ::testing::ValuesIn(multipartCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NuHttpMultipartTest, FileProblemsFailAfterTheRequestLine) {
  testpeer::writeFile(m_dir.file("gone.csv"), "x");
  testpeer::writeFile(m_dir.file("kept.csv"), "x");
  const std::string longName(256, 'n');
  struct Case {
    const char* path;
    const char* fileName;
    bool removeFirst;
  } cases[] = {
      {"gone.csv", nullptr, true},
      {"kept.csv", longName.c_str(), false},
      {"kept.csv", "quote\".csv", false},
      {"kept.csv", "line\r\nX-Injected: 1.csv", false},
  };
  for (const Case& c : cases) {
    NuHttp http;
    ASSERT_EQ(http.addAttachFile("importfile", m_dir.file(c.path).c_str(), c.fileName, nullptr), 0);
    if (c.removeFirst) std::filesystem::remove(m_dir.file(c.path));
    s_plain.reply(kOk);
    Outcome out = runRequest(http, upload(s_plain, false, "cmd=x"));
    EXPECT_EQ(out.rc, kHttpBadFile) << c.path << " " << (c.fileName ? c.fileName : "");
    // The head goes out in one write once every file is counted: nothing is sent.
    EXPECT_EQ(s_plain.takeRequest(), "");
  }
}

// A form value that holds the boundary would split its part for the server's parser: the
// upload fails instead. The boundary follows the clock, so the value is built from the
// boundary of a first call and checked by a second one within the same second.
TEST(NuHttpMultipartPrepareTest, FieldValueHoldingTheBoundaryIsRefused) {
  NUAttachFileList list;
  bool checked = false;
  for (int attempt = 0; attempt < 50 && !checked; ++attempt) {
    HttpFormFields plain;
    std::string length, delimiter;
    ASSERT_EQ(httpPrepareMultipart("cmd=x&v=plain", &list, &plain, &length, &delimiter), 0);
    std::string encoded;  // the boundary as a form value: "-" is written "%2D"
    for (char c : delimiter.substr(2)) encoded += c == '-' ? std::string("%2D") : std::string(1, c);
    const std::string post = "cmd=x&v=before" + encoded + "after&w=1";
    HttpFormFields fields;
    std::string secondLength, secondDelimiter;
    const int rc =
        httpPrepareMultipart(post.c_str(), &list, &fields, &secondLength, &secondDelimiter);
    if (secondDelimiter != delimiter) continue;  // a new second began in between
    EXPECT_EQ(rc, kWireFieldHoldsBoundary);
    checked = true;
  }
  EXPECT_TRUE(checked);
}

TEST_F(NuHttpMultipartTest, AddAttachFileRules) {
  testpeer::writeFile(m_dir.file("a.txt"), "a");
  const std::string path = m_dir.file("a.txt");
  NuHttp http;
  EXPECT_EQ(http.addAttachFile("a\"b", path.c_str(), nullptr, nullptr), kHttpBadArgument);
  EXPECT_EQ(http.addAttachFile("", path.c_str(), nullptr, nullptr), kHttpBadArgument);
  EXPECT_EQ(http.addAttachFile(nullptr, path.c_str(), nullptr, nullptr), kHttpBadArgument);
  EXPECT_EQ(http.addAttachFile("a\x7f", path.c_str(), nullptr, nullptr), kHttpBadArgument);
  EXPECT_EQ(http.addAttachFile("tab\tname", path.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(http.addAttachFile("attach", path.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(http.addAttachFile("attach", path.c_str(), "b.txt", "text/plain"), 0);
  EXPECT_EQ(http.attachList().count(), 3);
  EXPECT_EQ(http.logText(), "");

  EXPECT_EQ(http.addAttachFile("attach", "/nonexistent/x.csv", nullptr, nullptr), kWireBadArgument);
  EXPECT_EQ(http.logText(),
            "\n[nuhttp][223]ret=[-1] errno=[2] cpreqest_name=[attach] "
            "cpfilepath=[/nonexistent/x.csv] cpfilename=[] cpmimetype=[]\n");

  EXPECT_EQ(http.addAttachFile("attach", "", nullptr, nullptr), 0);
  EXPECT_EQ(http.attachList().count(), 1);
  EXPECT_EQ(http.addAttachFile("none", nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(http.attachList().count(), 1);
  const char* name = nullptr;
  const NUAttachFile* record = http.attachList().recordAt(0, &name);
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(name, "tab\tname");
  EXPECT_STREQ(record->m_file_name.getText(), "a.txt");
  EXPECT_STREQ(record->m_mime_type.getText(), "application/unknown");
  // String values are not records.
  NUAttachFileList list;
  EXPECT_EQ(list.addString("x", "y"), -1);
  EXPECT_EQ(list.count(), 0);
}

// A file that changes size after the Content-Length was counted: the request fails
// rather than carry a body of another length than it announced.
TEST_F(NuHttpMultipartTest, FileChangedAfterCountingFails) {
  const std::string path = m_dir.file("changing.csv");
  for (bool grow : {true, false}) {
    testpeer::writeFile(path, std::string(5000, 'x'));
    NUAttachFileList list;
    auto* record = new NUAttachFile;
    ASSERT_EQ(record->m_file_path.assign(path.c_str()), 0);
    ASSERT_EQ(record->m_local_path.assign(path.c_str()), 0);
    ASSERT_EQ(record->m_file_name.assign("changing.csv"), 0);
    ASSERT_EQ(record->m_mime_type.assign("text/csv"), 0);
    ASSERT_EQ(list.addRecord("importfile", record), 0);
    HttpFormFields fields;
    std::string lengthLine, delimiter;
    ASSERT_EQ(httpPrepareMultipart("cmd=x", &list, &fields, &lengthLine, &delimiter), 0);
    if (grow) {
      std::ofstream(path, std::ios::binary | std::ios::app) << "3,4\r\n";
    } else {
      std::filesystem::resize_file(path, 2);
    }
    // The socket is not used by the send function given.
    const HttpSendFunction discard = [](int, const char*, size_t length) {
      return static_cast<long>(length);
    };
    EXPECT_EQ(httpWriteMultipart(0, "POST /x HTTP/1.0\r\n\r\n", &fields, &list, delimiter.c_str(),
                                 discard),
              kWireBadFile)
        << (grow ? "grown" : "shrunk");
  }
}

// A Shift_JIS name with the NEC-selected code ED 40 (纊) comes back from UTF-8 as FA 5C, a name
// the folder does not hold: the file is opened by the local name the caller gives, and only
// the part's file name is UTF-8.
TEST_F(NuHttpMultipartTest, FileIsOpenedByItsExactLocalName) {
  LocalCodePageScope cp932(false);
  const std::string local = m_dir.file("\xED\x40.txt");
  testpeer::writeFile(local, "nec");
  const std::string utf8 = m_dir.file("\xE7\xBA\x8A.txt");

  // Windows keeps names in Unicode, where ED 40 and FA 5C are one character: there the
  // round trip names the same file.
  NuHttp roundTrip;
  if (!TESK_WINDOWS) {
    EXPECT_EQ(roundTrip.addAttachFile("attach", utf8.c_str(), nullptr, nullptr), kWireBadArgument);
  }

  NuHttp http;
  ASSERT_EQ(http.addAttachFile("attach", utf8.c_str(), nullptr, nullptr, local.c_str()), 0);
  s_plain.reply(kOk);
  Outcome out = runRequest(http, upload(s_plain, false, "cmd=x"));
  EXPECT_EQ(out.rc, 0) << out.log;
  const std::string request = s_plain.takeRequest();
  EXPECT_NE(request.find("; filename=\"\xE7\xBA\x8A.txt\"\r\nContent-Type: "
                         "application/unknown\r\n\r\nnec\r\n"),
            std::string::npos)
      << request;
}

// A file of several hundred megabytes goes out in fixed chunks: the process's peak
// memory does not grow with it.
// Every write the request makes, as the send function saw them.
std::vector<std::string> g_writes;
long recordWrite(int, const char* data, size_t length) {
  g_writes.emplace_back(data, length);
  return static_cast<long>(length);
}

// The head goes out in one write (a small form body with it); a multipart request goes out in
// writes of kMultipartChunk bytes (head, fields, part headers and file data together) and the
// rest, so a small upload is one write: a request never trickles out in small writes that wait
// for the peer's acknowledgement.
TEST_F(NuHttpMultipartTest, RequestGoesOutInWholeChunks) {
  g_writes.clear();
  ASSERT_EQ(httpWrite(0, "http://h/x", "cmd=login&app_id=7", "u", "p", nullptr, nullptr, "h", 80,
                      nullptr, 0, nullptr, nullptr, false, nullptr, recordWrite, 0),
            0);
  ASSERT_EQ(g_writes.size(), 1u);
  EXPECT_EQ(g_writes[0].substr(g_writes[0].size() - 18), "cmd=login&app_id=7");

  // file size, writes
  const std::pair<size_t, size_t> cases[] = {{4096, 1}, {kMultipartChunk * 2 + 123, 3}};
  for (const auto& [fileSize, writes] : cases) {
    SCOPED_TRACE(fileSize);
    testpeer::writeFile(m_dir.file("big.csv"), std::string(fileSize, 'x'));
    NUAttachFileList list;
    auto* record = new NUAttachFile;
    ASSERT_EQ(record->m_file_path.assign(m_dir.file("big.csv").c_str()), 0);
    ASSERT_EQ(record->m_local_path.assign(m_dir.file("big.csv").c_str()), 0);
    ASSERT_EQ(record->m_file_name.assign("big.csv"), 0);
    ASSERT_EQ(record->m_mime_type.assign("text/csv"), 0);
    ASSERT_EQ(list.addRecord("importfile", record), 0);
    g_writes.clear();
    ASSERT_EQ(httpWrite(0, "http://h/x", "cmd=x&a=1", nullptr, nullptr, nullptr, nullptr, "h", 80,
                        &list, 0, nullptr, nullptr, false, nullptr, recordWrite, 0),
              0);
    ASSERT_EQ(g_writes.size(), writes);
    for (size_t i = 0; i + 1 < writes; ++i) EXPECT_EQ(g_writes[i].size(), kMultipartChunk);
    std::string request;
    for (const std::string& write : g_writes) request += write;
    EXPECT_EQ(request.rfind("POST /x HTTP/1.0\r\nContent-Length: ", 0), 0u);
    const size_t file = request.find("Content-Type: text/csv\r\n\r\n") + 26;
    EXPECT_NE(request.find("name=\"a\"\r\n\r\n1\r\n"), std::string::npos);
    EXPECT_EQ(request.substr(file, fileSize), std::string(fileSize, 'x'));
    EXPECT_EQ(request.substr(file + fileSize, 4), "\r\n--");
    EXPECT_EQ(request.substr(request.size() - 4), "--\r\n");
  }
}

TEST_F(NuHttpMultipartTest, LargeFileIsStreamed) {
  constexpr std::int64_t kSize = 300LL * 1024 * 1024;
  const std::string path = m_dir.file("large.bin");
  ASSERT_TRUE(sparseFile(path, kSize, "END!"));

  NuHttp http;
  ASSERT_EQ(http.addAttachFile("importfile", path.c_str(), nullptr, "text/csv"), 0);
  s_plain.setScript("digest\nsend " + testpeer::hex(kOk) + "\n");
  long before = testpeer::peakMemoryKb();
  auto started = std::chrono::steady_clock::now();
  RequestArgs args = upload(s_plain, false, "cmd=cdbasetcmdimport");
  args.timeout = 30;
  Outcome out = runRequest(http, args);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  long after = testpeer::peakMemoryKb();
  std::cout << "upload of " << kSize << " bytes: " << seconds << " s, max RSS " << before
            << " kB before, " << after << " kB after\n";
  RecordProperty("max_rss_growth_kb", std::to_string(after - before));
  EXPECT_EQ(out.rc, 0) << out.log;
  EXPECT_LT(after - before, 16 * 1024) << "memory grew with the file";

  std::string summary = s_plain.takeRequest();
  // The peer kept the head, the body's size and its last bytes.
  std::string boundary = headerValue(summary, "Content-Type");
  boundary.erase(0, boundary.find('=') + 1);
  const std::string marker = "[body ";
  size_t at = summary.rfind(marker);
  ASSERT_NE(at, std::string::npos) << summary.substr(0, 500);
  std::string received = summary.substr(at + marker.size());
  received.resize(received.find(' '));
  EXPECT_EQ(headerValue(summary, "Content-Length"), received)
      << "announced length equals the bytes received";
  EXPECT_GT(std::stoll(received), static_cast<long long>(kSize));
  std::string tail = testpeer::hex("END!\r\n--" + boundary + "--\r\n") + "]";
  EXPECT_EQ(summary.substr(summary.size() - tail.size()), tail);
}

// A peer that stops reading in the middle of an upload: the send waits are bounded by the
// time-out too, so the request ends instead of hanging.
TEST_F(NuHttpMultipartTest, PeerThatStopsReadingTimesOut) {
  constexpr std::int64_t kSize = 64LL * 1024 * 1024;  // far more than the socket buffers hold
  const std::string path = m_dir.file("big.bin");
  ASSERT_TRUE(sparseFile(path, kSize, ""));
  NuHttp http;
  ASSERT_EQ(http.addAttachFile("importfile", path.c_str(), nullptr, nullptr), 0);
  s_plain.setScript("read none\nsleep 6000\n");
  RequestArgs args = upload(s_plain, false, "cmd=x");
  args.timeout = 1;
  auto started = std::chrono::steady_clock::now();
  Outcome out = runRequest(http, args);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(out.rc, kHttpTimeout) << out.log;
  EXPECT_LT(seconds, 4.5) << "bounded by the 1 s time-out, not by the peer's 6 s pause";
  s_plain.takeRequest();
}

}  // namespace
