// Which character set the system uses for local text: the command line, file names and the
// console. Everything else (the server, the catalogue, the CSV's own -char_code) has a fixed
// character set and does not ask.
#pragma once

namespace platform {

// true when local text is UTF-8; otherwise it is code page 932. Asks the system each time;
// callers that need one answer for the whole run keep the first.
bool localCodePageIsUtf8();

}  // namespace platform
