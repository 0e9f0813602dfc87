// Member names met so far while a JSON text is parsed, one set per object nesting level,
// so that a repeated member can be refused (the first one stays) in linear time: every
// name is hashed once, whatever the object's size.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

class JsonMemberNames {
 public:
  // An object starts at parse depth `depth`: its members will be met at depth + 1.
  void objectStart(int depth) {
    const std::size_t level = static_cast<std::size_t>(depth) + 1;
    if (m_levels.size() <= level) {
      m_levels.resize(level + 1);
    }
    // A set that held many names is replaced, not cleared: clearing walks all its buckets,
    // which many small sibling objects after one large one would pay again and again.
    Names& names = m_levels[level];
    if (names.bucket_count() > kKeepBuckets) {
      Names().swap(names);
    } else {
      names.clear();
    }
  }

  // A member name met at parse depth `depth`: true the first time in its object.
  bool firstTime(int depth, const std::string& name) {
    const std::size_t level = static_cast<std::size_t>(depth);
    if (m_levels.size() <= level) {
      m_levels.resize(level + 1);
    }
    return m_levels[level].insert(name).second;
  }

 private:
  using Names = std::unordered_set<std::string>;
  static constexpr std::size_t kKeepBuckets = 64;
  std::vector<Names> m_levels;
};
