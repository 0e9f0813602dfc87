/*
 * Implements the list-backed store. Entries go into an NUNVList that is created on the first add,
 * and each value is kept as a text together with its terminator. Continuation text is joined by
 * building a new string from the old value and the text, which then replaces the value at the same
 * index. The path name sits in a fixed 1024-byte buffer that setName fills and getName copies out;
 * readStore calls getName before it reads anything.
 */
#include "base/nuioobj.h"

#include <cstring>
#include <new>

NUioObj::~NUioObj() = default;

// The base store ignores continuation text and reports success, so the reader can call it on any
// store.
int NUioObj::appendToLast(const char*) { return 0; }

NUioObjList::~NUioObjList() = default;

int NUioObjList::getName(char* buffer, size_t size) {
  size_t length = strnlen(m_name, kNameSize);
  if (length == 0) return NUIO_NO_NAME;
  // The buffer must hold the name and its terminator: a 5-byte name needs a size of 6 or more.
  if (!buffer || size <= length) return NUIO_BAD_NAME;
  memcpy(buffer, m_name, length + 1);
  return 0;
}

int NUioObjList::add(const char* name, const char* value) {
  if (!name) return NUIO_BAD_NAME;
  if (!m_list) {
    m_list.reset(new (std::nothrow) NUNVList());
    if (!m_list) return NUIO_NO_MEMORY;
  }
  // The stored length counts the terminator, so the list holds the value as a complete C string.
  return m_list->add(name, value, m_list->valueLength(value) + 1);
}

int NUioObjList::getAt(int index, const char** name, const char** value) {
  if (!m_list || index < 0 || index >= m_list->count()) return NUIO_END;
  void* v = nullptr;
  const char* n = nullptr;
  if (m_list->nameAt(index, &n) != 0 || m_list->valueAt(index, &v) != 0) return NUIO_END;
  if (name) *name = n;
  if (value) *value = static_cast<const char*>(v);
  return 0;
}

int NUioObjList::appendToLast(const char* text) {
  // With no list, the index -1 makes appendAt return NUIO_NO_ENTRY (-7), which readStore treats as
  // nothing to append to rather than as a failure.
  return appendAt(m_list ? m_list->count() - 1 : -1, text);
}

int NUioObjList::appendAt(int index, const char* text) {
  if (!m_list || index < 0 || index >= m_list->count()) return NUIO_NO_ENTRY;
  void* old = nullptr;
  if (m_list->valueAt(index, &old) != 0) return NUIO_NO_ENTRY;
  // An entry added with a null value counts as empty.
  char* joined = m_list->concat(old ? static_cast<const char*>(old) : "", text);
  if (!joined) return NUIO_NO_MEMORY;
  int r = m_list->setAt(joined, m_list->valueLength(joined) + 1, index);
  // The joined block is released here whatever setAt returned.
  m_list->freeValue(joined);
  return r;
}

int NUioObjList::setName(const char* name, const char* directory) {
  if (!name) return NUIO_BAD_NAME;
  size_t nameLength = strlen(name);
  if (directory && directory[0] != '\0') {
    size_t dirLength = strlen(directory);
    if (dirLength + nameLength + 1 >= kNameSize) return NUIO_BAD_NAME;
    // For example, directory "conf" and name "a.ini" give "conf/a.ini", and "conf/" gives the
    // same; the length check above reserves a byte for the "/" even when none is added.
    bool hasSlash = directory[dirLength - 1] == '/';
    char* p = m_name;
    memcpy(p, directory, dirLength);
    p += dirLength;
    if (!hasSlash) *p++ = '/';
    memcpy(p, name, nameLength);
    p[nameLength] = '\0';
    return 0;
  }
  if (nameLength >= kNameSize) return NUIO_BAD_NAME;
  memcpy(m_name, name, nameLength + 1);
  return 0;
}
