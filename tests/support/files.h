// Files as exact bytes, for tests and for the peers that read what a test wrote.
#pragma once

#include <string>

namespace testpeer {

// The whole file ("" when it cannot be read).
std::string readFile(const std::string& path);
// Writes beside the file and puts it in place in one step, so a peer reading it meanwhile
// sees the old file or the new one.
void writeFile(const std::string& path, const std::string& data);
bool fileExists(const std::string& path);
// Puts from in the place of to in one step (a reader sees the old file or the new one).
bool replaceFile(const std::string& from, const std::string& to);
// Waits up to `ms` for a file to appear.
bool waitForFile(const std::string& path, int ms);

}  // namespace testpeer
