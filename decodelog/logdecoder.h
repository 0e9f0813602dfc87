// A log file of the tools turned into text a person can read.
#pragma once

#include <string>

// The whole log, line by line (lines end in "\n"; a CR before it belongs to the line): an
// enciphered debug line becomes its plain text, without the CR; every other line (the final
// message, the rows the server returned) stays as it is. A line that is UTF-8 is then given
// in the local code page, as the tools print their texts; a line that is not (rows in
// Shift_JIS) goes out unchanged. The line ends stay where they were, a missing last one
// included.
std::string decodeLogText(const std::string& log);
