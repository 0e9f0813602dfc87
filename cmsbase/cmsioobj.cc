/*
 * Builds a store's path name from its directory and file name: getName fetches the file name,
 * hands it with the directory to the inherited setName, and then lets the base class copy the
 * joined path out. Each failure along the way is also logged on the owner channel.
 */
#include "cmsbase/cmsioobj.h"

#include <algorithm>
#include <cstring>

#include "base/nulog.h"

namespace {
constexpr char kTag[] = "cmsbase/CMSioObj";
}

CMSioObj::~CMSioObj() = default;

int CMSioObj::getName(char* buffer, size_t size) {
  char fileName[1024];
  int result = getFileName(fileName, sizeof fileName);
  // A name cut to the buffer would name some other file: refuse it like an over-long path.
  if (result == 0 && std::strlen(m_file_name.getText()) >= sizeof fileName) result = NUIO_BAD_NAME;
  if (result == 0) result = setName(fileName, m_directory.getText());
  if (result == 0) result = NUioObjList::getName(buffer, size);
  if (result != 0) ownerLog("[%s:%d]ret[%d]", kTag, __LINE__, result);
  return result;
}

int CMSioObj::setFileName(const char* text) { return m_file_name.assign(text); }

int CMSioObj::getFileName(char* buffer, size_t size) {
  if (m_file_name.isEmpty()) return -99;
  if (buffer == nullptr || size == 0) return -99;
  const char* name = m_file_name.getText();
  // The copy is cut to size - 1 bytes so the terminator always fits: with size 4, "message" comes
  // back as "mes".
  size_t length = std::min(std::strlen(name), size - 1);
  std::memcpy(buffer, name, length);
  buffer[length] = '\0';
  return 0;
}

const char* CMSioObj::getDirectory() { return m_directory.getText(); }
