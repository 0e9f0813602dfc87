// multipart/form-data uploads: the attachment list that NuHttp keeps, and the two steps
// httpWrite takes when the list has entries (compute the exact length up front, then
// stream fields and files through the send function, never holding a file in memory).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/nunvlist.h"
#include "base/nustring.h"
#include "http/nuhttp_send.h"

// One registered file.
struct NUAttachFile {
  NUString m_file_path;   // as the caller gave it (UTF-8)
  NUString m_local_path;  // what the file is opened by: local text, byte for byte
  NUString m_file_name;   // sent in the part header
  NUString m_mime_type;   // sent as the part's Content-Type
};

// Entries: name = request name (form field of the part), value = a block holding one
// NUAttachFile pointer, owned by the list. Insertion order, names may repeat.
class NUAttachFileList : public NUNVList {
 public:
  NUAttachFileList() = default;
  ~NUAttachFileList() override;

  // String values are not records: refused.
  int addAdopted(const char* name, char* text) override;
  int addString(const char* name, const char* text) override;
  void freeValue(void* block) override;
  char* concat(const char* a, const char* b) override;
  int valueLength(const void* value) const override;

  // Takes ownership of the record (also on failure, when it is deleted). 0 or a list code.
  int addRecord(const char* requestName, NUAttachFile* record);
  // The record and request name at index; null when out of range.
  const NUAttachFile* recordAt(int index, const char** requestName) const;
};

// Whether a request name can stand in a part header: not empty, no quote, no line break
// or other control character but tab.
bool httpRequestNameAllowed(const char* name);

// Registers a file under requestName as NuHttp::addAttachFile describes (a valid request
// name assumed). 0, or the failing step's code: -1 for a file that cannot be read,
// else the code of a string or of the list.
int httpAttachFile(NUAttachFileList* list, const char* requestName, const char* filePath,
                   const char* fileName, const char* mimeType, const char* localPath);

// Entries in the list; 0 for null.
int httpAttachCount(const NUAttachFileList* list);

// Form fields split from the post data for one multipart request.
struct HttpFormFields {
  int count = 0;
  char** names = nullptr;
  char** values = nullptr;
  // Each attachment's size as the Content-Length counted it, in list order: exactly
  // this many bytes of the file are sent.
  std::vector<long long> file_sizes;
  HttpFormFields() = default;
  HttpFormFields(const HttpFormFields&) = delete;
  HttpFormFields& operator=(const HttpFormFields&) = delete;
  ~HttpFormFields();
};

inline constexpr size_t kMultipartNameMax = 255;  // request name, file name, field name
inline constexpr size_t kMultipartPathMax = 1024;
// Bytes of a file read and sent at once (16 TLS records of 16 KiB).
inline constexpr size_t kMultipartChunk = size_t{256} << 10;

// Checks the attachments, splits the post data into fields, makes the delimiter (the
// line that opens each part; the boundary parameter is it without its first two
// dashes) and the "Content-Length: N" line (no line end). 0, -8, -9, -10, or -131 when a
// field's value holds the boundary.
int httpPrepareMultipart(const char* postData, NUAttachFileList* list, HttpFormFields* fields,
                         std::string* contentLengthLine, std::string* delimiter);

// Writes the request head, the fields, the files and the closing delimiter line, gathered
// into writes of up to kMultipartChunk bytes. A file whose size no longer matches the
// announced one fails with -8 (the request would otherwise carry a body of another length
// than announced). 0, the send function's first negative code, -8, -9 (also for no send
// function) or -10.
int httpWriteMultipart(int socket, const std::string& head, const HttpFormFields* fields,
                       NUAttachFileList* list, const char* delimiter, HttpSendFunction send);
