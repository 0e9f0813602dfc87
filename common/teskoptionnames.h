// Telling a mistyped option name from the one meant: a typo must never be taken silently,
// and the refusal should name the option the user most likely wanted.
#pragma once

#include <string>
#include <vector>

// The name of known that name was most likely meant to be, or "" when none is close enough
// or two are equally close. Names are compared without case and without "-" and "_", so
// "-conf" typed as "--conf" and "key_field_name" typed as "keyfield" are found; otherwise a
// name counts as close within a few typing slips (a letter missing, extra, wrong, or two
// swapped), or as the start of a longer option name.
std::string closestOptionName(const std::string& name, const std::vector<std::string>& known);
