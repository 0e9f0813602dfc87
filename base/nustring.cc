#include "base/nustring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

NUString::~NUString() { free(m_text); }

const char* NUString::getText() const { return m_text ? m_text : &m_empty; }

int NUString::assign(const char* text, size_t length) {
  if (!text) text = "";
  size_t n = strnlen(text, length);
  if (m_text && strlen(m_text) >= length) {
    // Long enough already; memmove because a caller may pass part of our own text.
    memmove(m_text, text, n);
    m_text[n] = '\0';
    return 0;
  }
  // Only n bytes are ever copied, so a block of n + 1 holds everything the caller
  // can observe. The new block is filled before the old one goes, for the same
  // self-assignment reason.
  auto* block = static_cast<char*>(malloc(n + 1));
  if (!block) return -2;
  memcpy(block, text, n);
  block[n] = '\0';
  free(m_text);
  m_text = block;
  return 0;
}

int NUString::assign(const char* text) { return assign(text, text ? strlen(text) : 0); }

bool NUString::isEmpty() const { return !m_text || m_text[0] == '\0'; }

void NUString::clear() {
  free(m_text);
  m_text = nullptr;
}

int NUString::format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = vformat(format, args);
  va_end(args);
  return result;
}

int NUString::vformat(const char* format, va_list args) {
  clear();
  if (!format) return 0;
  size_t size = strlen(format) + 8192;
  char* block = static_cast<char*>(malloc(size));
  if (!block) return 0;
  int result = vsnprintf(block, size, format, args);
  m_text = block;
  return result;
}
