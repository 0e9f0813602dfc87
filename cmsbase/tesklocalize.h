// The tools' message catalogue: the file "<catalogue name>" in "D/local//<language>", D being
// the directory above the one that holds the running executable.
#pragma once

#include <string>

#include "cmsbase/cmsioobjlocalize.h"

class TeskLocalize : public CMSioObjLocalize {
 public:
  TeskLocalize();
  ~TeskLocalize() override;

  // Places the directory beside the running executable. -1 when the executable's path is
  // unknown, longer than 1023 bytes, or has fewer than two separators; the catalogue then
  // cannot be found (getName fails) rather than being looked for somewhere unrelated.
  int setLanguage(const char* language) override;

  // As setLanguage, for a given executable path.
  int setLanguageFor(const char* executable, const char* language);

  int getName(char* buffer, size_t size) override;

  // Reads the catalogue file; the reader's result (0, or its failure code).
  int load();

  // The text of the first entry named key, or null when there is none.
  const char* lookup(const char* key) const;

 private:
  bool m_placed = true;
};
