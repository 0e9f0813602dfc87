#include <langinfo.h>
#include <strings.h>

#include <clocale>
#include <string>

#include "platform/codepage.h"

namespace platform {

// The locale's character set decides; a C/POSIX locale (cron, no LANG at all) or any non-UTF-8
// set keeps the tools on code page 932, which is what they have always written. The process's
// own LC_CTYPE is put back afterwards so that ctype calls elsewhere stay byte-wise.
bool localCodePageIsUtf8() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr &&
           (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

}  // namespace platform
