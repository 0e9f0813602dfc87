/*
 * Keeps the entries as heap-allocated NUNVEntry pointers packed in slots 0..count-1 in insertion
 * order, with every slot from count to capacity null. Insertion shifts the tail up one slot,
 * doubling the array when it is full, and removal frees entries and pulls the survivors forward.
 * Values are copied through allocValue and released through freeValue, so a derived list can
 * change both. After release the array is null and every operation that needs it returns
 * NUNV_NO_ARRAY until reset.
 */
#include "base/nunvlist.h"

#include <cstdlib>
#include <cstring>

namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Entries without a name never match a name. Case-blind means ASCII letters only,
// whatever the locale, so that multibyte names compare byte for byte otherwise.
bool namedAs(const NUNVEntry* entry, const char* name, bool ignoreCase) {
  const char* own = entry->name;
  if (!own) return false;
  if (!ignoreCase) return strcmp(own, name) == 0;
  // Stops at the first mismatch or at the end of the entry's name; the comparison below then
  // requires both names to end together, so "Row" against "rowx" is false.
  for (; *own && asciiLower(*own) == asciiLower(*name); ++own, ++name) {
  }
  return asciiLower(*own) == asciiLower(*name);
}

}  // namespace

NUNVList::NUNVList() { init(kInitialCapacity); }

NUNVList::~NUNVList() {
  if (m_slots) {
    removeByName(nullptr);
    free(m_slots);
  }
}

int NUNVList::release() {
  if (!m_slots) return 0;
  removeByName(nullptr);
  free(m_slots);
  m_slots = nullptr;
  m_capacity = 0;
  m_count = 0;
  return 0;
}

int NUNVList::reset() {
  if (m_slots) release();
  return init(kInitialCapacity);
}

int NUNVList::init(int capacity) {
  if (capacity <= 0) return NUNV_BAD_ARGUMENT;
  m_count = 0;
  m_capacity = 0;
  // calloc leaves every slot null; capacity is set only after success, so a failed init leaves
  // capacity 0 and no array.
  m_slots = static_cast<NUNVEntry**>(calloc(static_cast<size_t>(capacity), sizeof(NUNVEntry*)));
  if (!m_slots) return NUNV_NO_MEMORY;
  m_capacity = capacity;
  return 0;
}

int NUNVList::grow() {
  if (!m_slots) return NUNV_NO_ARRAY;
  // Capacities double from 128. At 2^29 the array may still grow to 2^30, but doubling 2^30 would
  // overflow int, so 2^30 slots is the limit.
  if (m_capacity > (1 << 29)) return NUNV_NO_MEMORY;
  int bigger = m_capacity * 2;
  auto* slots = static_cast<NUNVEntry**>(calloc(static_cast<size_t>(bigger), sizeof(NUNVEntry*)));
  if (!slots) return NUNV_NO_MEMORY;
  memcpy(slots, m_slots, static_cast<size_t>(m_capacity) * sizeof(NUNVEntry*));
  free(m_slots);
  m_slots = slots;
  m_capacity = bigger;
  return 0;
}

int NUNVList::insert(const char* name, const void* value, int length, int index, bool adopt) {
  if (!m_slots) return NUNV_NO_ARRAY;
  if (length < 0 || index < 0 || index > m_count) return NUNV_BAD_ARGUMENT;
  if (m_count == m_capacity) {
    int r = grow();
    if (r != 0) return r;
  }
  // Grow has ensured that slot count exists. With count 3 and index 1, slots 1 and 2 move to 2 and
  // 3.
  memmove(&m_slots[index + 1], &m_slots[index],
          static_cast<size_t>(m_count - index) * sizeof(NUNVEntry*));
  // makeEntry writes the slot only on success; until then it must not still point at the entry
  // that was moved up.
  m_slots[index] = nullptr;
  ++m_count;
  int r = makeEntry(&m_slots[index], name, value, length, adopt);
  if (r != 0) {
    // Put the moved entries back so that no pointer sits in two slots.
    --m_count;
    memmove(&m_slots[index], &m_slots[index + 1],
            static_cast<size_t>(m_count - index) * sizeof(NUNVEntry*));
    // The pull-back leaves the last survivor in two slots; clearing the upper one keeps the tail
    // null.
    m_slots[m_count] = nullptr;
  }
  return r;
}

int NUNVList::add(const char* name, const void* value, int length) {
  return insert(name, value, length, m_count, false);
}

int NUNVList::addAdopted(const char* name, char* text) {
  if (!text) return insert(name, nullptr, 0, m_count, true);
  // The +1 keeps the terminator in the stored value, so valueAt yields a NUL-terminated string.
  size_t length = strlen(text) + 1;
  // insert takes an int length; a longer string would wrap to a negative length.
  if (length > static_cast<size_t>(__INT_MAX__)) return NUNV_BAD_ARGUMENT;
  return insert(name, text, static_cast<int>(length), m_count, true);
}

int NUNVList::addString(const char* name, const char* text) {
  if (!text) return add(name, nullptr, 0);
  size_t length = strlen(text) + 1;
  if (length > static_cast<size_t>(__INT_MAX__)) return NUNV_BAD_ARGUMENT;
  return add(name, text, static_cast<int>(length));
}

int NUNVList::setByName(const char* name, const void* value, int length) {
  if (!m_slots) return NUNV_NO_ARRAY;
  if (length < 0) return NUNV_BAD_ARGUMENT;
  int changed = 0;
  for (int i = 0; i < m_count; ++i) {
    NUNVEntry* entry = m_slots[i];
    // A null name selects every entry, nameless ones included.
    if (name && !namedAs(entry, name, false)) continue;
    int r = setEntryValue(entry, value, length);
    // Entries changed before a failure keep their new values.
    if (r != 0) return r;
    ++changed;
  }
  return changed;
}

int NUNVList::setAt(const void* value, int length, int index) {
  if (!m_slots) return NUNV_NO_ARRAY;
  if (length < 0) return NUNV_BAD_ARGUMENT;
  if (index < 0 || index >= m_count || !m_slots[index]) return NUNV_BAD_INDEX;
  return setEntryValue(m_slots[index], value, length);
}

int NUNVList::removeByName(const char* name) {
  if (!m_slots) return NUNV_NO_ARRAY;
  int removed = 0;
  for (int i = 0; i < m_count; ++i) {
    NUNVEntry* entry = m_slots[i];
    if (name && !namedAs(entry, name, false)) continue;
    freeEntry(entry);
    m_slots[i] = nullptr;
    ++removed;
  }
  if (removed == 0) return 0;
  // Pull every survivor forward into the first free slot, keeping their order.
  int next = 0;
  // Compacts in one pass: slots A, -, B, -, C become A, B, C with the tail nulled.
  for (int i = 0; i < m_count; ++i) {
    if (m_slots[i]) {
      NUNVEntry* entry = m_slots[i];
      m_slots[i] = nullptr;
      m_slots[next++] = entry;
    }
  }
  m_count -= removed;
  return removed;
}

int NUNVList::removeAt(int index) {
  if (!m_slots) return NUNV_NO_ARRAY;
  if (index < 0 || index >= m_count) return NUNV_BAD_INDEX;
  freeEntry(m_slots[index]);
  memmove(&m_slots[index], &m_slots[index + 1],
          static_cast<size_t>(m_count - index - 1) * sizeof(NUNVEntry*));
  --m_count;
  m_slots[m_count] = nullptr;
  return 0;
}

int NUNVList::find(const char* name, void** value) const { return findFirst(name, value, false); }

int NUNVList::findNoCase(const char* name, void** value) const {
  return findFirst(name, value, true);
}

int NUNVList::findFirst(const char* name, void** value, bool ignoreCase) const {
  if (!m_slots) return NUNV_NO_ARRAY;
  if (!value) return NUNV_BAD_ARGUMENT;
  for (int i = 0; i < m_count; ++i) {
    const NUNVEntry* entry = m_slots[i];
    // With a null name the first entry matches even when it has no name.
    if (!name || namedAs(entry, name, ignoreCase)) {
      *value = entry->value;
      return 1;
    }
  }
  return 0;
}

int NUNVList::nameAt(int index, const char** name) const {
  if (!m_slots) return NUNV_NO_ARRAY;
  if (!name) return NUNV_BAD_ARGUMENT;
  if (index < 0 || index >= m_count) return NUNV_BAD_INDEX;
  *name = m_slots[index]->name;
  return 0;
}

int NUNVList::valueAt(int index, void** value) const {
  if (!m_slots) return NUNV_NO_ARRAY;
  if (!value) return NUNV_BAD_ARGUMENT;
  if (index < 0 || index >= m_count) return NUNV_BAD_INDEX;
  *value = m_slots[index]->value;
  return 0;
}

// A zero size gives null instead of whatever malloc(0) returns, matching a stored empty value.
void* NUNVList::allocValue(size_t size) { return size == 0 ? nullptr : malloc(size); }

void NUNVList::freeValue(void* block) { free(block); }

char* NUNVList::concat(const char* a, const char* b) {
  if (!a) return nullptr;
  if (!b) b = "";
  size_t la = strlen(a);
  size_t lb = strlen(b);
  auto* out = static_cast<char*>(allocValue(la + lb + 1));
  if (!out) return nullptr;
  memcpy(out, a, la);
  memcpy(out + la, b, lb);
  out[la + lb] = '\0';
  return out;
}

// Unlike the length passed to add, this excludes the terminator.
int NUNVList::valueLength(const void* value) const {
  return value ? static_cast<int>(strlen(static_cast<const char*>(value))) : 0;
}

void NUNVList::freeEntry(NUNVEntry* entry) {
  if (!entry) return;
  free(entry->name);
  // Names come from strdup and are freed directly. Values go through freeValue, whose override may
  // use another allocator.
  if (entry->value) freeValue(entry->value);
  free(entry);
}

int NUNVList::makeEntry(NUNVEntry** out, const char* name, const void* value, int length,
                        bool adopt) {
  if (!out || length < 0) return NUNV_BAD_ARGUMENT;
  auto* entry = static_cast<NUNVEntry*>(calloc(1, sizeof(NUNVEntry)));
  if (!entry) return NUNV_NO_MEMORY;
  if (name) {
    entry->name = strdup(name);
    if (!entry->name) {
      freeEntry(entry);
      return NUNV_NO_MEMORY;
    }
  }
  // An adopted pointer is stored whatever its length, even null. A copied value with zero length
  // or a null source stays null.
  if (adopt) {
    entry->value = const_cast<void*>(value);
  } else if (value && length > 0) {
    entry->value = allocValue(static_cast<size_t>(length));
    if (!entry->value) {
      freeEntry(entry);
      return NUNV_NO_MEMORY;
    }
    memcpy(entry->value, value, static_cast<size_t>(length));
  }
  *out = entry;
  return 0;
}

int NUNVList::setEntryValue(NUNVEntry* entry, const void* value, int length) {
  if (!entry || length < 0) return NUNV_BAD_ARGUMENT;
  // The new block is filled before the old one is freed, so on NUNV_NO_MEMORY the entry keeps its
  // old value.
  void* block = nullptr;
  if (value && length > 0) {
    block = allocValue(static_cast<size_t>(length));
    if (!block) return NUNV_NO_MEMORY;
    memcpy(block, value, static_cast<size_t>(length));
  }
  if (entry->value) freeValue(entry->value);
  entry->value = block;
  return 0;
}
