#include <windows.h>

#include "platform/codepage.h"

namespace platform {

// The system's ANSI code page is what the narrow command line, paths and console carry. The
// programs declare no code page of their own (no manifest), so on a Japanese system it is 932.
bool localCodePageIsUtf8() { return GetACP() == CP_UTF8; }

}  // namespace platform
