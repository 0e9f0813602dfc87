// Fixes the local code page for one test and puts back the one before, so that no test depends
// on the locale of the machine or on the tests that ran before it.
#pragma once

#include "base/textutil.h"

class LocalCodePageScope {
 public:
  explicit LocalCodePageScope(bool utf8) : m_was_utf8(localTextIsUtf8()) { setLocalTextUtf8(utf8); }
  ~LocalCodePageScope() { setLocalTextUtf8(m_was_utf8); }
  LocalCodePageScope(const LocalCodePageScope&) = delete;
  LocalCodePageScope& operator=(const LocalCodePageScope&) = delete;

 private:
  bool m_was_utf8;
};
