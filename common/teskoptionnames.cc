#include "common/teskoptionnames.h"

#include <algorithm>
#include <cstddef>

namespace {

// How far apart a name may be from an option's and still count as meant, by its length:
// one slip in a short name, two in a longer one. Very short option names ("f", "l") are
// only ever found by their spelling alone, else every short typo would point at them.
constexpr std::size_t kShortName = 4;
constexpr std::size_t kTinyOption = 2;
// A typed name shorter than this is not taken as the start of an option name.
constexpr std::size_t kMinPrefix = 3;

std::string spelling(const std::string& name) {
  std::string plain;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    plain += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return plain;
}

// Edits between a and b: letters inserted, removed, replaced, or two neighbours swapped.
std::size_t slips(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// 0 for the same spelling, 1 or 2 for that many slips, 3 for the start of the option's
// name, 4 for no likeness.
int likeness(const std::string& typed, const std::string& option) {
  constexpr int kNone = 4;
  if (typed == option) return 0;
  if (option.size() <= kTinyOption) return kNone;
  const std::size_t allowed = typed.size() <= kShortName ? 1 : 2;
  if (const std::size_t n = slips(typed, option); n <= allowed) return static_cast<int>(n);
  if (typed.size() >= kMinPrefix && startsWith(option, typed)) return 3;
  return kNone;
}

}  // namespace

std::string closestOptionName(const std::string& name, const std::vector<std::string>& known) {
  const std::string typed = spelling(name);
  if (typed.empty()) return "";
  int best = 4;
  std::string found;
  bool tied = false;
  for (const std::string& option : known) {
    const int score = likeness(typed, spelling(option));
    if (score < best) {
      best = score;
      found = option;
      tied = false;
    } else if (score == best && score < 4) {
      tied = true;
    }
  }
  return tied ? "" : found;
}
