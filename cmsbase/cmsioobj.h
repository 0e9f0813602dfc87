// A store whose path name is built from a directory and a file name.
#pragma once

#include <cstddef>

#include "base/nuioobj.h"
#include "base/nustring.h"

class CMSioObj : public NUioObjList {
 public:
  CMSioObj() = default;
  ~CMSioObj() override;

  // Path name = directory + "/" + file name (no second "/" when the directory ends in
  // one), copied into buffer. -99 without a file name, -11 for an empty path name, -1 for
  // a file name longer than 1023 bytes, or the failure of setName.
  int getName(char* buffer, size_t size) override;

  virtual int setFileName(const char* text);
  // -99 without a file name; otherwise the name, cut to size - 1 bytes.
  virtual int getFileName(char* buffer, size_t size);
  virtual const char* getDirectory();

 protected:
  NUString m_file_name;
  NUString m_directory;
};
