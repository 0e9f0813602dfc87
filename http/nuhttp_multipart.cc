#include "http/nuhttp_multipart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/cblock.h"
#include "base/comfile.h"
#include "base/nulog.h"
#include "base/textutil.h"
#include "http/nuhttp_codes.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace {

constexpr const char kDisposition[] = "Content-Disposition: form-data; name=";
constexpr size_t kFieldOverhead = 47;   // CR LF, disposition, quotes, CR LF, CR LF, value's CR LF
constexpr size_t kFileOverhead = 76;    // the same plus "; filename=", quotes, Content-Type line
constexpr size_t kClosingOverhead = 4;  // "--" and CR LF after the last delimiter

// What may stand between the double quotes or on the line of a part header: no quote,
// no line break or other control character but tab.
bool partHeaderTextAllowed(const char* text) {
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == 0x7F || (c < 0x20 && c != '\t')) return false;
  }
  return true;
}

// 30 dashes, the UTC time as YYYYMMDDhhmmss, and a number drawn right after seeding
// the C generator with the minutes and seconds (mmss).
std::string makeDelimiter() {
  const platform::CalendarTime utc = platform::utcTimeNow();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", utc.year, utc.month, utc.day,
                utc.hour, utc.minute, utc.second);
  std::srand(static_cast<unsigned>(utc.minute * 100 + utc.second));
  // The number keeps the range 0..32767 of the generator the tools were first built
  // with, so the boundary has the same shape everywhere.
  return std::string(30, '-') + stamp + std::to_string(std::rand() % 32768);
}

// Gathers the body into writes of up to kMultipartChunk bytes: the request head, the fields,
// a part header, a small file and the closing line all go out in one write (one TLS record)
// instead of one each; a large file goes out a chunk at a time.
class BodyWriter {
 public:
  BodyWriter(int socket, HttpSendFunction send) : m_socket(socket), m_send(send) {}

  // False when the buffer cannot be had.
  bool reserve() {
    try {
      m_buffer.resize(kMultipartChunk);
    } catch (...) {
      return false;
    }
    return true;
  }
  int append(const char* data, size_t length) {
    if (length > room()) {
      if (int rc = flush(); rc != 0) return rc;
      // Larger than the whole buffer (a long field value): sent as it stands.
      if (length > room()) return sendPiece(data, length);
    }
    std::memcpy(m_buffer.data() + m_used, data, length);
    m_used += length;
    return 0;
  }
  int append(const std::string& text) { return append(text.data(), text.size()); }
  int flush() {
    const size_t used = m_used;
    m_used = 0;
    return sendPiece(m_buffer.data(), used);
  }
  char* tail() { return m_buffer.data() + m_used; }
  size_t room() const { return m_buffer.size() - m_used; }
  void grow(size_t length) { m_used += length; }

 private:
  int sendPiece(const char* data, size_t length) {
    if (length == 0) return 0;
    long rc = m_send(m_socket, data, length);
    return rc < 0 ? static_cast<int>(rc) : 0;
  }

  int m_socket;
  HttpSendFunction m_send;
  std::vector<char> m_buffer;
  size_t m_used = 0;
};

// Streams one file through the writer's buffer so that memory stays flat whatever its size.
// With a known size (not negative) exactly that many bytes go out; a file that has shrunk or
// grown since the Content-Length was counted fails instead of breaking the body apart.
int sendFile(BodyWriter& out, const char* path, long long size) {
  int fd = comLockFileRead(path, 1, 0);
  if (fd < 0) return kWireBadFile;
  long long left = size;
  int result = 0;
  for (;;) {
    if (out.room() == 0 && (result = out.flush()) != 0) break;
    size_t want = out.room();
    if (size >= 0 && left < static_cast<long long>(want)) want = static_cast<size_t>(left);
    if (want == 0) {
      char extra = 0;
      ssize_t got = platform::fileRead(fd, &extra, 1);
      if (got != 0) {
        if (got > 0) trace("httpWriteMultipart size changed[%lld]%s\n", size, path);
        result = kWireBadFile;
      }
      break;
    }
    ssize_t got = platform::fileRead(fd, out.tail(), want);
    if (got < 0) {
      result = kWireBadFile;
      break;
    }
    if (got == 0) {
      if (size >= 0) {
        trace("httpWriteMultipart size changed[%lld]%s\n", size, path);
        result = kWireBadFile;
      }
      break;
    }
    if (size >= 0) left -= got;
    out.grow(static_cast<size_t>(got));
  }
  platform::fileClose(fd);
  return result;
}

}  // namespace

NUAttachFileList::~NUAttachFileList() { removeByName(nullptr); }

int NUAttachFileList::addAdopted(const char*, char*) { return -1; }
int NUAttachFileList::addString(const char*, const char*) { return -1; }

void NUAttachFileList::freeValue(void* block) {
  if (block == nullptr) return;
  NUAttachFile* record = nullptr;
  std::memcpy(&record, block, sizeof record);
  delete record;
  std::free(block);
}

char* NUAttachFileList::concat(const char*, const char*) { return nullptr; }
int NUAttachFileList::valueLength(const void*) const { return -1; }

int NUAttachFileList::addRecord(const char* requestName, NUAttachFile* record) {
  int rc = add(requestName, &record, static_cast<int>(sizeof record));
  if (rc != 0) delete record;
  return rc;
}

const NUAttachFile* NUAttachFileList::recordAt(int index, const char** requestName) const {
  void* block = nullptr;
  if (valueAt(index, &block) != 0 || block == nullptr) return nullptr;
  if (requestName != nullptr && nameAt(index, requestName) != 0) return nullptr;
  NUAttachFile* record = nullptr;
  std::memcpy(&record, block, sizeof record);
  return record;
}

int httpAttachCount(const NUAttachFileList* list) { return list == nullptr ? 0 : list->count(); }

HttpFormFields::~HttpFormFields() {
  if (names != nullptr || values != nullptr) freeQuery(count, names, values);
}

bool httpRequestNameAllowed(const char* name) {
  return name != nullptr && name[0] != '\0' && partHeaderTextAllowed(name);
}

int httpAttachFile(NUAttachFileList* list, const char* requestName, const char* filePath,
                   const char* fileName, const char* mimeType, const char* localPath) {
  if (filePath == nullptr || filePath[0] == '\0') {
    list->removeByName(requestName);
    return 0;
  }
  const std::string local = localPath != nullptr ? localPath : utf8ToLocal(filePath);
  if (::access(platform::nativePath(local.c_str()).c_str(), R_OK) != 0) return -1;
  char defaultName[1023];
  if (fileName == nullptr || fileName[0] == '\0') {
    baseName(filePath, defaultName, sizeof defaultName);
    fileName = defaultName;
  }
  if (mimeType == nullptr || mimeType[0] == '\0') mimeType = "application/unknown";
  auto record = std::make_unique<NUAttachFile>();
  int rc = 0;
  if ((rc = record->m_file_path.assign(filePath)) == 0 &&
      (rc = record->m_local_path.assign(local.c_str())) == 0 &&
      (rc = record->m_file_name.assign(fileName)) == 0 &&
      (rc = record->m_mime_type.assign(mimeType)) == 0)
    rc = list->addRecord(requestName, record.release());
  return rc;
}

int httpPrepareMultipart(const char* postData, NUAttachFileList* list, HttpFormFields* fields,
                         std::string* contentLengthLine, std::string* delimiter) {
  if (list == nullptr || fields == nullptr || contentLengthLine == nullptr || delimiter == nullptr)
    return kWireBadArgument;
  int files = list->count();
  for (int i = 0; i < files; ++i) {
    const char* requestName = nullptr;
    const NUAttachFile* record = list->recordAt(i, &requestName);
    if (record == nullptr || requestName == nullptr) return kWireBadFile;
    if (std::strlen(requestName) > kMultipartNameMax ||
        std::strlen(record->m_file_name.getText()) > kMultipartNameMax ||
        std::strlen(record->m_file_path.getText()) > kMultipartPathMax)
      return kWireBadFile;
    // File names here may hold any byte but "/" and NUL; a quote or a line break would
    // end the part header early and let the rest pass for header lines or data.
    if (!partHeaderTextAllowed(record->m_file_name.getText()) ||
        !partHeaderTextAllowed(record->m_mime_type.getText()))
      return kWireBadFile;
  }
  if (postData != nullptr) {
    // parseQuery consumes its text; the caller's post data stays as it was.
    std::string query(postData);
    int count = parseQuery(query.data(), &fields->names, &fields->values);
    if (count < 0) return kWireBadFile;
    fields->count = count;
    for (int i = 0; i < count; ++i)
      if (std::strlen(fields->names[i]) > kMultipartNameMax) return kWireBadFile;
  }
  *delimiter = makeDelimiter();
  // A field value holding the boundary would end its part early for the server's parser,
  // and the rest would pass for parts of their own. Only the form fields are checked:
  // the files are streamed, and checking them would mean reading each one once more.
  const char* boundary = delimiter->c_str() + 2;
  for (int i = 0; i < fields->count; ++i) {
    if (std::strstr(fields->values[i], boundary) != nullptr) return kWireFieldHoldsBoundary;
  }
  const uint64_t b = delimiter->size();
  uint64_t total = b + kClosingOverhead;
  for (int i = 0; i < fields->count; ++i)
    total += b + kFieldOverhead + std::strlen(fields->names[i]) + std::strlen(fields->values[i]);
  for (int i = 0; i < files; ++i) {
    const char* requestName = nullptr;
    const NUAttachFile* record = list->recordAt(i, &requestName);
    double counted = comFileSize(record->m_local_path.getText());
    if (counted < 0) return kWireBadFile;
    // Sizes are whole numbers below 2^53: exact as a double, exact as 64 bits.
    uint64_t size = static_cast<uint64_t>(counted);
    fields->file_sizes.push_back(static_cast<long long>(size));
    total += b + kFileOverhead + std::strlen(requestName) +
             std::strlen(record->m_file_name.getText()) +
             std::strlen(record->m_mime_type.getText()) + size;
  }
  contentLengthLine->assign("Content-Length: ").append(std::to_string(total));
  return 0;
}

int httpWriteMultipart(int socket, const std::string& head, const HttpFormFields* fields,
                       NUAttachFileList* list, const char* delimiter, HttpSendFunction send) {
  if (socket < 0 || list == nullptr || delimiter == nullptr) {
    trace("httpWriteMultipart %d,%d,%d\n", socket, list != nullptr, delimiter != nullptr);
    return kWireBadArgument;
  }
  // httpWrite always hands its own send function down.
  if (send == nullptr) return kWireBadArgument;
  BodyWriter out(socket, send);
  if (!out.reserve()) return kWireNoMemory;
  int rc = out.append(head);
  std::string text;
  for (int i = 0; rc == 0 && fields != nullptr && i < fields->count; ++i) {
    text.assign(delimiter).append("\r\n").append(kDisposition);
    text.append("\"").append(fields->names[i]).append("\"\r\n\r\n");
    text.append(fields->values[i]).append("\r\n");
    rc = out.append(text);
  }
  for (int i = 0; rc == 0 && i < list->count(); ++i) {
    const char* requestName = nullptr;
    const NUAttachFile* record = list->recordAt(i, &requestName);
    if (record == nullptr) return kWireBadFile;
    text.assign(delimiter).append("\r\n").append(kDisposition);
    text.append("\"").append(requestName).append("\"; filename=\"");
    text.append(record->m_file_name.getText()).append("\"\r\nContent-Type: ");
    text.append(record->m_mime_type.getText()).append("\r\n\r\n");
    if ((rc = out.append(text)) != 0) return rc;
    long long size = -1;
    if (fields != nullptr && static_cast<size_t>(i) < fields->file_sizes.size())
      size = fields->file_sizes[static_cast<size_t>(i)];
    if ((rc = sendFile(out, record->m_local_path.getText(), size)) != 0) return rc;
    rc = out.append("\r\n", 2);
  }
  if (rc == 0) rc = out.append(text.assign(delimiter).append("--\r\n"));
  return rc != 0 ? rc : out.flush();
}
