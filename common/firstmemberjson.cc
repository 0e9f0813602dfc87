#include "common/firstmemberjson.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace {

using Json = nlohmann::json;

// Builds the value from the parser's events. The object being built is its own set of names
// met so far: one lookup per member, and nothing is ever walked again once it is closed
// (the parser's callback form rescans a container after each value it ends, which makes
// many small objects quadratic).
class FirstMemberBuilder {
 public:
  FirstMemberBuilder(Json& root, int maxDepth) : m_root(root), m_max_depth(maxDepth) {}

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t& /*text*/) {
    return scalar(Json(v));
  }
  bool string(Json::string_t& v) { return scalar(Json(std::move(v))); }
  bool binary(Json::binary_t& /*v*/) { return false; }  // JSON text has none

  bool start_object(std::size_t /*size*/) { return open(Json::value_t::object); }
  bool start_array(std::size_t /*size*/) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    if (m_dropped_depth > 0) {
      return true;
    }
    auto& members = m_open.back()->get_ref<Json::object_t&>();
    auto [member, added] = members.emplace(std::move(name), nullptr);
    m_member = added ? &member->second : nullptr;
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) {
    return false;
  }

 private:
  // Where the next value goes; null for the value of a repeated member.
  Json* place(Json&& value) {
    if (m_open.empty()) {
      m_root = std::move(value);
      return &m_root;
    }
    Json& parent = *m_open.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    Json* member = m_member;
    m_member = nullptr;
    if (member != nullptr) {
      *member = std::move(value);
    }
    return member;
  }

  bool scalar(Json&& value) {
    if (m_dropped_depth == 0) {
      place(std::move(value));
    }
    return true;
  }

  bool open(Json::value_t kind) {
    if (m_depth >= m_max_depth) {
      return false;
    }
    ++m_depth;
    if (m_dropped_depth > 0) {
      ++m_dropped_depth;
      return true;
    }
    Json* container = place(Json(kind));
    if (container == nullptr) {
      m_dropped_depth = 1;  // the container of a repeated member: skipped to its end
    } else {
      m_open.push_back(container);
    }
    return true;
  }

  bool close() {
    --m_depth;
    if (m_dropped_depth > 0) {
      --m_dropped_depth;
    } else {
      m_open.pop_back();
    }
    return true;
  }

  Json& m_root;
  const int m_max_depth;
  int m_depth = 0;
  // Containers being built, innermost last. A container only grows while it is innermost,
  // so the pointers into its parents stay valid.
  std::vector<Json*> m_open;
  Json* m_member = nullptr;
  // Containers open inside a dropped value (0: nothing is being dropped).
  int m_dropped_depth = 0;
};

}  // namespace

bool parseFirstMemberJson(const char* text, std::size_t length, int maxDepth, Json& value) {
  if (text == nullptr) {
    return false;
  }
  Json parsed;
  FirstMemberBuilder builder(parsed, maxDepth);
  if (!Json::sax_parse(text, text + length, &builder)) {
    return false;
  }
  value = std::move(parsed);
  return true;
}
