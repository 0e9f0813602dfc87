// Heap string that never hands out a null text.
#pragma once

#include <cstdarg>
#include <cstddef>

class NUString {
 public:
  NUString() = default;
  NUString(const NUString&) = delete;
  NUString& operator=(const NUString&) = delete;

  virtual ~NUString();

  // The stored text, or "" when nothing is stored; never null.
  virtual const char* getText() const;

  // Stores the first `length` bytes of `text` (fewer when its terminator comes first).
  // A null text stands for the empty string. The block is reused when the stored text
  // is at least `length` long. 0, or -2 when memory is exhausted.
  virtual int assign(const char* text, size_t length);
  virtual int assign(const char* text);

  virtual bool isEmpty() const;
  virtual void clear();

  // printf-style into a block of strlen(format) + 8192 bytes (the output is cut to
  // fit). Returns the formatter's result, or 0 with nothing stored when memory is
  // exhausted.
  int format(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
  int vformat(const char* format, va_list args) __attribute__((format(gnu_printf, 2, 0)));

 private:
  char* m_text = nullptr;
  char m_empty = '\0';
};
