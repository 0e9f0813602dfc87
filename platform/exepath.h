// Where the running program lies, as the operating system reports it. The message catalogue
// is found relative to it.
#pragma once

#include <string>

namespace platform {

// Full path of the running executable; empty when the system cannot tell.
std::string executablePath();

}  // namespace platform
