// A catalogue store that remembers which catalogue names were added.
#pragma once

#include "base/nunvlist.h"
#include "cmsbase/cmsioobj.h"

class CMSioObjMsg : public CMSioObj {
 public:
  CMSioObjMsg() = default;
  ~CMSioObjMsg() override;

  // As the store's add; a failure is also reported on the owner channel.
  int add(const char* name, const char* value) override;

  // Places the catalogue directory for a language; the base does nothing and returns 0.
  virtual int setLanguage(const char* language);

  // -99 for a null name; 0 when the name was added before (nothing changes); otherwise the
  // name becomes the file name and is registered: 1, or -10 when registering fails.
  int addCatalogue(const char* name);

 protected:
  NUNVList m_catalogues;
};
