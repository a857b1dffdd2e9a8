// The root of the class library and its containers. A collection is a growable
// array of item pointers that owns its items: the freeing operations and the
// destructor destroy them, the removing ones hand them back. A sorted
// collection keeps its items ordered by a key and finds them by binary search.
// Two string containers and a typed owning pointer array complete the family.
//
// Errors of a collection (an index out of range, memory exhausted) go through
// the virtual Error, which raises the text exception `xmsg`; an override that
// returns instead leaves the collection unchanged.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace cvn {

class TkrStream;

// The text exception of the class library.
class xmsg : public std::exception {
 public:
  explicit xmsg(std::string text) : text_(std::move(text)) {}
  const std::string& why() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

class TkrObject {
 public:
  virtual ~TkrObject() = default;
};

class TkrCollection : public TkrObject {
 public:
  using TestFunc = bool (*)(void* item, void* argument);
  using ActionFunc = void (*)(void* item, void* argument);

  // Count 0, no array, then SetCapacity(limit). Growth is linear: a full
  // collection grows by delta slots; with delta 0 it cannot grow, and an
  // insertion into it when full raises the index error.
  TkrCollection(int32_t limit, int32_t delta);
  // Destroys the items (FreeAllItems), then releases the array.
  ~TkrCollection() override;
  TkrCollection(const TkrCollection&) = delete;
  TkrCollection& operator=(const TkrCollection&) = delete;

  // Code -1 (index out of range): "Collection Index out of Range. Index = %d"
  // with info; every other code (-2 memory exhausted): "Collection Error".
  virtual void Error(int32_t code, int32_t info);
  // The index of the first slot holding exactly that pointer; -1 when none.
  virtual int32_t IndexOf(void* item);
  // Appends.
  virtual void Insert(void* item);
  // Destroys the item through its virtual destructor; null is ignored.
  virtual void DeleteItem(void* item);
  // Reallocates the array to n slots (never fewer than Count).
  virtual void SetCapacity(int32_t n);

  void* ItemAt(int32_t index);
  void InsertAt(int32_t index, void* item);
  void RemoveAt(int32_t index);
  void FreeAt(int32_t index);
  void ReplaceAt(int32_t index, void* item);
  void Remove(void* item);
  void* FirstThat(TestFunc test, void* argument);
  // Count is read again before every call: items the action appends are
  // visited too, and removing the current item skips the next one.
  void ForEach(ActionFunc action, void* argument);
  // Destroys the items from the last to the first; Count 0.
  void FreeAllItems();

  int32_t Count = 0;
  void** Items = nullptr;
  int32_t Limit = 0;
  int32_t Delta = 0;

 private:
  bool CheckIndex(int32_t index);
};

class TkrSortedCollection : public TkrCollection {
 public:
  TkrSortedCollection(int32_t limit, int32_t delta) : TkrCollection(limit, delta) {}

  // The first item with an equal key (not necessarily the same object); -1.
  int32_t IndexOf(void* item) override;
  // Inserts at the position that keeps the order; with Duplicates, before the
  // equal items already held. Without Duplicates an item whose key is held
  // already is neither inserted nor destroyed: the caller keeps it.
  void Insert(void* item) override;

  virtual int32_t Compare(void* key1, void* key2) = 0;
  // The item itself.
  virtual void* GetKey(void* item);
  // Binary search. found: index is the equal item met (without Duplicates) or
  // the first of the equal items (with Duplicates); not found: the insertion
  // position.
  virtual bool Search(void* key, int32_t& index);

  bool Duplicates = false;
};

// Sorted new[] strings in the locale's case-sensitive order.
class TkrStrCollection : public TkrSortedCollection {
 public:
  TkrStrCollection(int32_t limit, int32_t delta) : TkrSortedCollection(limit, delta) {}
  ~TkrStrCollection() override;

  void DeleteItem(void* item) override;
  int32_t Compare(void* key1, void* key2) override;
};

// An unsorted list of new[] strings, read and written in the string encoding
// of the streams.
class TkrStringList : public TkrCollection {
 public:
  TkrStringList(int32_t limit, int32_t delta) : TkrCollection(limit, delta) {}
  ~TkrStringList() override;

  void DeleteItem(void* item) override;
  // The index of the first item equal to the text (locale compare); -1.
  virtual int32_t Find(const char* text);
  // One item; null for a stored length 0. The caller owns the result.
  virtual char* ReadItem(TkrStream& stream);
  virtual void WriteItem(TkrStream& stream, const char* item);

  char* ItemAt(int32_t index) { return static_cast<char*>(TkrCollection::ItemAt(index)); }
};

// A typed owning array of pointers to T (T need not derive from TkrObject).
// The other operations are used on the member collection directly.
template <class T>
class TkrPtrArray {
 public:
  explicit TkrPtrArray(int32_t limit = 10, int32_t delta = 10) : Collection(limit, delta) {}
  // Deletes every item as a T, then releases the array.
  ~TkrPtrArray() {
    Collection.ForEach([](void* item, void*) { delete static_cast<T*>(item); }, nullptr);
    Collection.Count = 0;
  }
  TkrPtrArray(const TkrPtrArray&) = delete;
  TkrPtrArray& operator=(const TkrPtrArray&) = delete;

  virtual void Insert(T* item) { Collection.Insert(item); }
  virtual int32_t IndexOf(T* item) { return Collection.IndexOf(item); }
  virtual void Error(int32_t code, int32_t info) { Collection.Error(code, info); }
  virtual void SetCapacity(int32_t n) { Collection.SetCapacity(n); }

  TkrCollection Collection;
};

}  // namespace cvn
