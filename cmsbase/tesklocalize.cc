/*
 * Places the message catalogue relative to the running executable. setLanguage asks the platform
 * for the executable's path, and setLanguageFor turns that path into the directory. getName
 * refuses to build a path while the last placement has failed, load reads the file through the
 * store reader, and lookup returns entry text from what was read.
 */
#include "cmsbase/tesklocalize.h"

#include <cstring>

#include "base/nufileio.h"
#include "base/nulog.h"
#include "platform/exepath.h"

namespace {
constexpr char kTag[] = "cmsbase/CMSioObjLocalize";
constexpr size_t kMaxExecutablePath = 1023;
}  // namespace

TeskLocalize::TeskLocalize() {
  // Replaced by setLanguage and addCatalogue before the catalogue is read.
  m_directory.format("%slocal/%s", "", "ja_JP");
  m_file_name.assign("message");
}

TeskLocalize::~TeskLocalize() = default;

int TeskLocalize::setLanguage(const char* language) {
  std::string executable = platform::executablePath();
  return setLanguageFor(executable.c_str(), language);
}

int TeskLocalize::setLanguageFor(const char* executable, const char* language) {
  // Cleared before any check, so a failed call makes getName refuse rather than use the
  // constructor's directory or an earlier one.
  m_placed = false;
  if (executable == nullptr || language == nullptr) return -1;
  size_t length = std::strlen(executable);
  if (length == 0 || length > kMaxExecutablePath) return -1;
  // Drop the executable's name and the folder that holds it ("bin").
  std::string base(executable, length);
  // For example, "/opt/t/bin/tool" is cut to "/opt/t/bin" and then to "/opt/t", which gives the
  // directory "/opt/t/local//ja_JP".
  for (int cut = 0; cut < 2; ++cut) {
    size_t separator = base.find_last_of("/\\");
    if (separator == std::string::npos) return -1;
    base.resize(separator);
  }
  m_directory.format("%s/local//%s", base.c_str(), language);
  m_placed = true;
  return 0;
}

int TeskLocalize::getName(char* buffer, size_t size) {
  if (!m_placed) {
    ownerLog("[%s:%d]ret[%d]", kTag, __LINE__, -11);
    return -11;
  }
  return CMSioObjLocalize::getName(buffer, size);
}

int TeskLocalize::load() {
  NUFileIO reader;
  return reader.readStore(*this);
}

const char* TeskLocalize::lookup(const char* key) const {
  if (key == nullptr || entries() == nullptr) return nullptr;
  void* value = nullptr;
  if (entries()->find(key, &value) != 1) return nullptr;
  return static_cast<const char*>(value);
}
