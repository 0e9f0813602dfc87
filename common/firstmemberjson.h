// Parsing a JSON text in which a repeated member name keeps its first value, in time linear
// in the text's length whatever its shape (many members, many small objects, deep nesting).
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>

// Parses text[0, length) as exactly one JSON value into value (no exceptions for a bad
// text). In every object a member whose name was already met is dropped with its whole
// value. False for a text that is not JSON, or that opens more than maxDepth arrays and
// objects inside one another.
bool parseFirstMemberJson(const char* text, std::size_t length, int maxDepth,
                          nlohmann::json& value);
