// Ordered list of name/value entries. Names are NUL-terminated copies (or null);
// values are byte blocks whose length only the caller knows (string values carry
// their terminator). All memory for names and values comes from the C allocator.
#pragma once

#include <cstddef>

struct NUNVEntry {
  char* name;   // heap copy, or null
  void* value;  // heap block, or null
};

// Result codes (0 is success).
enum : int {
  NUNV_NO_ARRAY = -4,      // no slot array (after release)
  NUNV_BAD_ARGUMENT = -5,  // null output pointer, negative length, bad insertion index
  NUNV_NO_MEMORY = -6,
  NUNV_BAD_INDEX = -7,  // index outside 0..count-1
};

class NUNVList {
 public:
  static constexpr int kInitialCapacity = 128;

  NUNVList();
  NUNVList(const NUNVList&) = delete;
  NUNVList& operator=(const NUNVList&) = delete;

  // Removes every entry and frees the slot array. Virtual calls do not reach a
  // derived class from here: a list whose freeValue is overridden must empty itself
  // in its own destructor (removeByName(nullptr)).
  virtual ~NUNVList();

  // Removes every entry and frees the slot array; capacity and count become 0 and
  // operations that need the array give -4 until reset.
  virtual int release();
  // Empties the list (releasing it first when needed) and starts over with 128 slots.
  virtual int reset();

  // Inserts an entry at index 0..count. With `adopt` the list takes over `value`
  // (a block from the C allocator) instead of copying `length` bytes of it. On
  // failure the list is unchanged and an adopted block still belongs to the caller.
  virtual int insert(const char* name, const void* value, int length, int index, bool adopt);
  virtual int add(const char* name, const void* value, int length);
  virtual int addAdopted(const char* name, char* text);
  virtual int addString(const char* name, const char* text);

  // Replaces the value of every entry named exactly `name` (null: every entry).
  // Returns the number changed, or the first failure.
  virtual int setByName(const char* name, const void* value, int length);
  virtual int setAt(const void* value, int length, int index);

  // Removes every entry named exactly `name` (null: every entry), keeping the order
  // of the rest. Returns the number removed.
  virtual int removeByName(const char* name);
  virtual int removeAt(int index);

  // The value of the first entry named `name` (null: the first entry).
  // 1 when found, 0 when not.
  virtual int find(const char* name, void** value) const;
  // As find, ignoring ASCII letter case.
  virtual int findNoCase(const char* name, void** value) const;

  // Pointers still owned by the list.
  virtual int nameAt(int index, const char** name) const;
  virtual int valueAt(int index, void** value) const;

  // Doubles the slot array.
  virtual int grow();

  // A block of `size` bytes from the C allocator, or null when size is 0.
  virtual void* allocValue(size_t size);
  virtual void freeValue(void* block);
  // a followed by b in a block from allocValue; null when a is null, null b is "".
  virtual char* concat(const char* a, const char* b);
  // strlen of a string value, 0 for null.
  virtual int valueLength(const void* value) const;

  // For a fresh or released list only: frees no entries.
  virtual int init(int capacity);
  virtual void freeEntry(NUNVEntry* entry);
  virtual int makeEntry(NUNVEntry** entry, const char* name, const void* value, int length,
                        bool adopt);
  virtual int setEntryValue(NUNVEntry* entry, const void* value, int length);

  int count() const { return m_count; }
  int capacity() const { return m_capacity; }

 protected:
  int findFirst(const char* name, void** value, bool ignoreCase) const;

  int m_capacity = 0;
  int m_count = 0;
  NUNVEntry** m_slots = nullptr;
};
