// Bytes as text, where a test names bytes to a peer or in a message.
#pragma once

#include <string>

namespace testpeer {

// Lowercase hex of the bytes.
std::string hex(const std::string& bytes);

}  // namespace testpeer
