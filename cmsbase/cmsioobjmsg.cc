/*
 * Adds catalogue bookkeeping to the named store: addCatalogue records each new name in
 * m_catalogues and makes it the store's file name, and the destructor empties that list.
 */
#include "cmsbase/cmsioobjmsg.h"

#include <cerrno>

#include "base/nulog.h"

namespace {
constexpr char kTag[] = "cmsbase/CMSioObjMsg";
}

CMSioObjMsg::~CMSioObjMsg() { m_catalogues.removeByName(nullptr); }

int CMSioObjMsg::add(const char* name, const char* value) {
  int result = CMSioObj::add(name, value);
  if (result != 0) ownerLog("[%s:%d]ret[%d]", kTag, __LINE__, result);
  return result;
}

int CMSioObjMsg::setLanguage(const char*) { return 0; }

int CMSioObjMsg::addCatalogue(const char* name) {
  if (name == nullptr) {
    ownerLog("[%s:%d]ret[%d]errno[%d]fname[%s]", kTag, __LINE__, -99, errno, "");
    return -99;
  }
  void* found = nullptr;
  // A find result of 1 means the name is already registered, so a repeated call leaves the file
  // name as it was.
  if (m_catalogues.find(name, &found) == 1) return 0;
  if (setFileName(name) != 0 || m_catalogues.addString(name, "") != 0) {
    ownerLog("[%s:%d]ret[%d]errno[%d]fname[%s]", kTag, __LINE__, -10, errno, name);
    return -10;
  }
  return 1;
}
