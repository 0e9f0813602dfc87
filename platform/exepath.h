// Where the running program lies, as the operating system reports it. The message catalogue
// is found relative to it.
#pragma once

#include <string>

namespace platform {

// Full path of the running executable; empty when the system cannot tell.
std::string executablePath();

// Where a user reads the manual page of page (a program's name) on this system, as a line of
// the usage names it: "man PAGE" where man(1) has it; on Windows the text file
// doc\PAGE.txt of the installation (beside bin\), as a full path.
std::string manualReference(const std::string& page);

}  // namespace platform
