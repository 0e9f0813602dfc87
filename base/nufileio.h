// Reader for name/value store files (settings file, message catalogue).
//
// One entry per line: name, separator, value. A line led by a tab continues the
// previous value (the tab becomes a line feed). "#" starts a comment where it opens
// the line, or follows a blank before the separator; inside a value only when a tab
// comes earlier in the value. Lines longer than 2047 bytes are read in pieces and
// joined before these rules apply, so a long line means the same as a short one.
// CR LF is read as LF; a UTF-8 byte-order mark at the start of the file is skipped;
// texts are taken byte for byte.
#pragma once

#include <string>

#include "base/nuioobj.h"

enum : int {
  NUFILE_CANNOT_OPEN = -10,
  NUFILE_NOT_FOUND = -16,
};

class NUFileIO {
 public:
  // Fills `store` from the file that store.getName names. 0, -16 (no such file),
  // -10 (cannot open, or a line longer than 1 MiB), or the store's own failure code;
  // entries added before a failure stay.
  int readStore(NUioObj& store);

  // Removes trailing tabs, line feeds, carriage returns and spaces in place.
  static void trimRight(char* text);

  char separator() const { return m_separator; }
  int status() const { return m_status; }

 private:
  // The last entry read, not yet handed to the store: its continuation lines are joined
  // here, so a value of many lines costs time in proportion to its length instead of a
  // copy of the whole value for every line.
  struct PendingEntry {
    bool held = false;
    std::string name;
    std::string value;
    // Hands the entry to the store (once); 0 or the store's failure code.
    int flush(NUioObj& store);
  };

  // Applies the line rules to one whole line (without its line feed).
  int takeLine(char* line, NUioObj& store, PendingEntry& pending) const;

  char m_separator = '=';
  int m_status = 0;
};
