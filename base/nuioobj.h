// Store interface filled by the store-file reader (NUFileIO::readStore), and its
// list-backed implementation.
#pragma once

#include <cstddef>
#include <memory>

#include "base/nunvlist.h"

class NUioObj {
 public:
  virtual ~NUioObj();
  // Copies the store's path name into `buffer`.
  virtual int getName(char* buffer, size_t size) = 0;
  virtual int add(const char* name, const char* value) = 0;
  virtual int getAt(int index, const char** name, const char** value) = 0;
  // Appends text to the value of the last entry.
  virtual int appendToLast(const char* text);
};

// Result codes (0 is success).
enum : int {
  NUIO_BAD_NAME = -1,  // null name; path name too long (or buffer too small)
  NUIO_NO_MEMORY = -2,
  NUIO_NO_ENTRY = -7,  // appendAt: no entry at that index
  NUIO_NO_NAME = -11,  // getName: the store has no path name
  NUIO_END = -20,      // getAt: no entry at that index
};

class NUioObjList : public NUioObj {
 public:
  static constexpr size_t kNameSize = 1024;

  NUioObjList() = default;
  NUioObjList(const NUioObjList&) = delete;
  NUioObjList& operator=(const NUioObjList&) = delete;
  ~NUioObjList() override;

  int getName(char* buffer, size_t size) override;
  int add(const char* name, const char* value) override;
  int getAt(int index, const char** name, const char** value) override;
  int appendToLast(const char* text) override;

  // Path name: directory + name, with a "/" between unless the directory ends in one.
  virtual int setName(const char* name, const char* directory);

  int appendAt(int index, const char* text);

  // The entry list, null until the first add.
  NUNVList* entries() const { return m_list.get(); }

 protected:
  std::unique_ptr<NUNVList> m_list;
  char m_name[kNameSize] = {};
};
