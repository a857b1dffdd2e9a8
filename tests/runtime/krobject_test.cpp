/*
 * Exercises the pointer collections: growth, index errors, iteration, sorting, string ordering,
 * streaming and ownership. A collection stores bare pointers and destroys the items it still holds
 * when it goes out of scope. Tests that insert addresses of local variables therefore set Count to
 * 0 first, which makes the collection forget them; without that the destructor would try to free
 * stack memory. Heap items are left in place, or logged through Tracked, to show when and in which
 * order they are destroyed.
 */
#include "runtime/krlib/krobject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/krlib/krcollate.h"
#include "runtime/krlib/krstream.h"

namespace cvn {
namespace {

// An item that records its destruction.
struct Tracked : TkrObject {
  Tracked(int id, std::vector<int>* log) : id(id), log(log) {}
  ~Tracked() override {
    if (log) log->push_back(id);
  }
  int id;
  // Borrowed and may be null for items whose destruction is of no interest; otherwise it must
  // outlive the item, whose destructor appends to it.
  std::vector<int>* log;
};

// A sorted collection of int keys held as Tracked items.
class IntCollection : public TkrSortedCollection {
 public:
  IntCollection() : TkrSortedCollection(10, 10) {}
  // The collection passes untyped pointers, so whatever is inserted or used as a search probe here
  // must be a Tracked. Comparing instead of subtracting keeps the result right for ids far apart,
  // where a difference could overflow.
  int32_t Compare(void* a, void* b) override {
    int x = static_cast<Tracked*>(a)->id, y = static_cast<Tracked*>(b)->id;
    return x < y ? -1 : (x > y ? 1 : 0);
  }
};

// Turns a raised xmsg into its text so that a test can compare it. A call that raises nothing
// yields "(no error)" and fails the comparison, while exceptions of other types pass through.
std::string ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const xmsg& e) {
    return e.why();
  }
  return "(no error)";
}

// Allocates with new[], so a copy that no collection takes over has to be released with delete[].
char* NewText(const char* text) {
  char* p = new char[std::strlen(text) + 1];
  std::strcpy(p, text);
  return p;
}

TEST(KrCollectionTest, GrowsLinearlyAndKeepsCapacityRules) {
  TkrCollection c(10, 10);
  EXPECT_EQ(c.Count, 0);
  EXPECT_EQ(c.Limit, 10);
  for (int i = 0; i < 10; ++i) c.Insert(nullptr);
  EXPECT_EQ(c.Limit, 10);
  // The eleventh item meets a full collection (Count 10, Limit 10), which adds Delta once: 10 + 10
  // = 20.
  c.Insert(nullptr);
  EXPECT_EQ(c.Limit, 20);  // exactly Delta more, never doubled
  EXPECT_EQ(c.Count, 11);

  c.SetCapacity(3);  // below Count: Count
  EXPECT_EQ(c.Limit, 11);
  void** items = c.Items;
  c.SetCapacity(11);  // equal: nothing reallocated
  EXPECT_EQ(c.Items, items);
  c.Count = 0;

  // A limit of 0 means no array at all, so Items stays null until the first insertion grows the
  // limit from 0 to 5.
  TkrCollection empty(0, 5);
  EXPECT_EQ(empty.Items, nullptr);
  empty.SetCapacity(0);
  EXPECT_EQ(empty.Items, nullptr);
  EXPECT_EQ(empty.Limit, 0);
  empty.Insert(nullptr);
  EXPECT_EQ(empty.Limit, 5);
  empty.Count = 0;
}

TEST(KrCollectionTest, InsertRemoveAndReplaceMoveThePointers) {
  TkrCollection c(2, 2);
  int a, b, x, d;
  c.Insert(&a);
  c.Insert(&b);
  // Count equals Limit (2) at this point, so this insertion has to enlarge the array and also
  // shift b up by one.
  c.InsertAt(1, &x);        // a x b
  c.InsertAt(c.Count, &d);  // appends: a x b d
  ASSERT_EQ(c.Count, 4);
  EXPECT_EQ(c.ItemAt(0), &a);
  EXPECT_EQ(c.ItemAt(1), &x);
  EXPECT_EQ(c.ItemAt(3), &d);
  c.RemoveAt(1);  // a b d
  EXPECT_EQ(c.ItemAt(1), &b);
  c.Remove(&a);  // b d
  EXPECT_EQ(c.ItemAt(0), &b);
  c.ReplaceAt(1, &x);
  EXPECT_EQ(c.ItemAt(1), &x);
  EXPECT_EQ(c.IndexOf(&x), 1);
  EXPECT_EQ(c.IndexOf(&a), -1);
  c.Count = 0;  // the items are borrowed
}

TEST(KrCollectionTest, IndexErrorsRaiseAndLeaveTheCollectionAlone) {
  TkrCollection c(10, 10);
  int a, b;
  c.Insert(&a);
  c.Insert(&b);
  // Each call must fail on the same two-item collection. InsertAt(3) is one past the valid append
  // position 2, and removing a pointer that is not held reports the -1 of the failed lookup. A
  // code other than the index error's, as in Error(-2, 100), gives the general text without a
  // number.
  struct Case {
    std::function<void()> call;
    const char* text;
  } cases[] = {
      {[&] { c.ItemAt(-1); }, "Collection Index out of Range. Index = -1"},
      {[&] { c.ItemAt(2); }, "Collection Index out of Range. Index = 2"},
      {[&] { c.InsertAt(3, &a); }, "Collection Index out of Range. Index = 3"},
      {[&] { c.InsertAt(-1, &a); }, "Collection Index out of Range. Index = -1"},
      {[&] { c.RemoveAt(5); }, "Collection Index out of Range. Index = 5"},
      {[&] { c.FreeAt(2); }, "Collection Index out of Range. Index = 2"},
      {[&] { c.ReplaceAt(7, &a); }, "Collection Index out of Range. Index = 7"},
      {[&] { c.Remove(&c); }, "Collection Index out of Range. Index = -1"},
      {[&] { c.Error(-2, 100); }, "Collection Error"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(ErrorText(k.call), k.text);
    EXPECT_EQ(c.Count, 2);
    EXPECT_EQ(c.ItemAt(0), &a);
    EXPECT_EQ(c.ItemAt(1), &b);
  }
  c.Count = 0;
}

// An owner whose Error returns instead of raising.
class QuietCollection : public TkrCollection {
 public:
  QuietCollection(int32_t limit, int32_t delta) : TkrCollection(limit, delta) {}
  // Returning from here lets the failed operation continue, so it has to stop by itself. The
  // recorded info is the offending index.
  void Error(int32_t code, int32_t info) override { errors.push_back(info); }
  std::vector<int32_t> errors;
};

TEST(KrCollectionTest, AnErrorThatReturnsStopsTheOperation) {
  QuietCollection c(2, 2);
  int a;
  c.Insert(&a);
  EXPECT_EQ(c.ItemAt(4), nullptr);
  c.RemoveAt(4);
  c.ReplaceAt(-3, &a);
  c.InsertAt(9, &a);
  c.Remove(&c);
  // One entry for each failed call, in call order; the last -1 comes from removing an item that is
  // not held.
  EXPECT_EQ(c.errors, (std::vector<int32_t>{4, 4, -3, 9, -1}));
  EXPECT_EQ(c.Count, 1);
  EXPECT_EQ(c.ItemAt(0), &a);
  c.Count = 0;
}

TEST(KrCollectionTest, WithoutGrowthStepAFullCollectionRefusesInsertion) {
  // With a Delta of 0 the limit cannot grow, so the third insertion is refused and reports the
  // index it would have used, 2.
  TkrCollection c(2, 0);
  int a;
  c.Insert(&a);
  c.Insert(&a);
  EXPECT_EQ(ErrorText([&] { c.Insert(&a); }), "Collection Index out of Range. Index = 2");
  EXPECT_EQ(c.Count, 2);
  EXPECT_EQ(c.Limit, 2);
  c.Count = 0;
}

TEST(KrCollectionTest, FreeingDestroysFromLastToFirstAndRemovingHandsBack) {
  std::vector<int> log;
  Tracked* kept = new Tracked(99, &log);
  {
    TkrCollection c(10, 10);
    for (int i = 1; i <= 4; ++i) c.Insert(new Tracked(i, &log));
    c.Insert(nullptr);  // null items are ignored when freed
    c.Insert(kept);
    c.Remove(kept);  // handed back, not destroyed
    c.FreeAt(0);
    EXPECT_EQ(log, (std::vector<int>{1}));
    // What is left is 2, 3, 4 and a null. Going from the end, the null is passed over and 4, 3, 2
    // are logged after the 1 already freed.
    c.FreeAllItems();
    EXPECT_EQ(c.Count, 0);
    EXPECT_EQ(log, (std::vector<int>{1, 4, 3, 2}));
    c.Insert(new Tracked(7, &log));
  }  // the destructor destroys what is left
  EXPECT_EQ(log, (std::vector<int>{1, 4, 3, 2, 7}));
  // Deleted only after the log was compared, because this destructor appends 99 to it.
  delete kept;
}

TEST(KrCollectionTest, ForEachReadsCountBeforeEveryCall) {
  TkrCollection c(10, 10);
  // Only the addresses matter; the values are never read.
  int items[6];
  for (int i = 0; i < 3; ++i) c.Insert(&items[i]);
  struct Visit {
    TkrCollection* c;
    int* extra;
    std::vector<void*> seen;
  } appender{&c, &items[3], {}};
  // The first call appends a fourth item while the loop is running. It is visited too, because the
  // end is not fixed when the loop starts.
  c.ForEach(
      [](void* item, void* arg) {
        auto* v = static_cast<Visit*>(arg);
        v->seen.push_back(item);
        if (v->seen.size() == 1) v->c->Insert(v->extra);
      },
      &appender);
  EXPECT_EQ(appender.seen, (std::vector<void*>{&items[0], &items[1], &items[2], &items[3]}));

  Visit remover{&c, nullptr, {}};  // removes the current item: the next is skipped
  // Removing index 0 from 0 1 2 3 moves item 1 to the front, so index 1 now holds item 2. Removing
  // that leaves 1 and 3, and index 2 is past the end.
  c.ForEach(
      [](void* item, void* arg) {
        auto* v = static_cast<Visit*>(arg);
        v->seen.push_back(item);
        v->c->Remove(item);
      },
      &remover);
  EXPECT_EQ(remover.seen, (std::vector<void*>{&items[0], &items[2]}));
  EXPECT_EQ(c.Count, 2);

  auto is = [](void* item, void* arg) { return item == arg; };
  EXPECT_EQ(c.FirstThat(is, &items[3]), &items[3]);
  EXPECT_EQ(c.FirstThat(is, &items[5]), nullptr);
  c.Count = 0;
}

TEST(KrSortedCollectionTest, SearchWithoutDuplicates) {
  IntCollection c;
  Tracked k10(10, nullptr), k20(20, nullptr), k30(30, nullptr);
  c.Insert(&k30);
  c.Insert(&k10);
  c.Insert(&k20);
  ASSERT_EQ(c.Count, 3);
  EXPECT_EQ(c.ItemAt(0), &k10);
  EXPECT_EQ(c.ItemAt(2), &k30);

  // For a key that is not found, the index is where it would have to be inserted: among 10, 20, 30
  // the key 25 belongs at 2 and 35 at 3, which equals Count.
  struct Case {
    int key;
    bool found;
    int32_t index;
  } cases[] = {{20, true, 1}, {25, false, 2}, {5, false, 0}, {35, false, 3}, {10, true, 0}};
  for (const Case& k : cases) {
    Tracked probe(k.key, nullptr);
    int32_t index = -7;
    EXPECT_EQ(c.Search(&probe, index), k.found) << k.key;
    EXPECT_EQ(index, k.index) << k.key;
  }

  Tracked second20(20, nullptr);
  c.Insert(&second20);  // refused; the caller keeps it
  EXPECT_EQ(c.Count, 3);
  EXPECT_EQ(c.IndexOf(&second20), 1);  // equal key, another object
  Tracked absent(15, nullptr);
  EXPECT_EQ(c.IndexOf(&absent), -1);
  c.Count = 0;
}

TEST(KrSortedCollectionTest, DuplicatesGoFirstAndAreFoundLeftmost) {
  IntCollection c;
  c.Duplicates = true;
  Tracked k10(10, nullptr), a(20, nullptr), b(20, nullptr), d(20, nullptr), k30(30, nullptr);
  for (Tracked* t : {&k10, &a, &b, &d, &k30}) c.Insert(t);
  // Each 20 went before the ones already held: 10 d b a 30.
  EXPECT_EQ(c.ItemAt(1), &d);
  EXPECT_EQ(c.ItemAt(3), &a);

  Tracked probe(20, nullptr);
  int32_t index = -1;
  EXPECT_TRUE(c.Search(&probe, index));
  EXPECT_EQ(index, 1);
  Tracked another(20, nullptr);
  c.Insert(&another);
  EXPECT_EQ(c.ItemAt(1), &another);
  EXPECT_EQ(c.Count, 6);
  EXPECT_EQ(c.IndexOf(&a), 1);  // the first equal key, not the object

  // Removing a held item removes that very item, not the first equal one.
  c.Remove(&a);
  EXPECT_EQ(c.Count, 5);
  // The base class lookup compares pointers, which shows that this very object is gone. The sorted
  // lookup compares keys and would still find another 20.
  EXPECT_EQ(c.TkrCollection::IndexOf(&a), -1);
  EXPECT_EQ(c.ItemAt(1), &another);
  c.Count = 0;
}

TEST(KrSortedCollectionTest, BinarySearchFindsEveryKeyOfALargeCollection) {
  IntCollection c;
  std::vector<Tracked> items;
  items.reserve(1000);
  // 7919 shares no factor with 1000, so the remainders run through 0 to 999 once each in scattered
  // order. Doubled, they give every even key from 0 to 1998.
  for (int i = 0; i < 1000; ++i) items.emplace_back((i * 7919) % 1000 * 2, nullptr);
  // Addresses are taken only once the vector is complete, since growing it could move the items.
  for (Tracked& t : items) c.Insert(&t);
  ASSERT_EQ(c.Count, 1000);
  for (int key = -1; key <= 2000; ++key) {
    Tracked probe(key, nullptr);
    int32_t index;
    bool found = c.Search(&probe, index);
    EXPECT_EQ(found, key >= 0 && key <= 1998 && key % 2 == 0) << key;
    // An even key sits at half its value. An odd key gets the insertion point: for 7 the smaller
    // keys are 0, 2, 4 and 6, so the index is 4.
    EXPECT_EQ(index, key < 0 ? 0 : (key + 1) / 2) << key;
  }
  c.Count = 0;
}

TEST(KrStrCollectionTest, OrdersByTheGermanCollationAndOwnsItsStrings) {
  TkrStrCollection c(10, 10);
  // The literal is split after \xDF because a following e is a hexadecimal digit and would become
  // part of the escape.
  for (const char* s : {"Zebra", "\xC4pfel", "apfel", "Apfel", "Bahn",
                        "Stra\xDF"
                        "e",
                        "Strasse"})
    c.Insert(NewText(s));
  std::vector<std::string> order;
  for (int i = 0; i < c.Count; ++i) order.push_back(static_cast<char*>(c.ItemAt(i)));
  // Umlauts next to their base letter, not after "Z" as their bytes would sort.
  EXPECT_EQ(order, (std::vector<std::string>{"Apfel", "apfel", "\xC4pfel", "Bahn", "Strasse",
                                             "Stra\xDF"
                                             "e",
                                             "Zebra"}));
  char* dup = NewText("Bahn");
  c.Insert(dup);  // refused: the caller keeps it
  EXPECT_EQ(c.Count, 7);
  delete[] dup;
}

TEST(KrCollateTest, LocaleCompareCasesAndLongTexts) {
  std::string longA(300, 'a'), longB(300, 'a');
  // The only difference lies at index 280, so a comparison limited to the first 256 characters
  // would call the texts equal.
  longB[280] = 'b';
  struct Case {
    std::string a, b;
    int sign;
  } cases[] = {
      {"abc", "abc", 0},
      {"abc", "abd", -1},
      {"A", "a", -1},
      {"apfel", "Bahn", -1},
      {"a", "B", -1},
      {"\xE4", "b", -1},
      {"\xE4", "a", 1},
      {"", "a", -1},
      {"Stra\xDF"
       "e",
       "Strasse", 1},
      {longA, longB, -1},
      {longA, longA.substr(0, 299), 1},
  };
  for (const Case& k : cases) {
    int32_t c = CompareStringsLocale(k.a.c_str(), k.b.c_str());
    // Only the sign of the result is part of the contract, so it is reduced to -1, 0 or 1.
    // Swapping the arguments must reverse it.
    EXPECT_EQ((c > 0) - (c < 0), k.sign) << k.a << " / " << k.b;
    int32_t r = CompareStringsLocale(k.b.c_str(), k.a.c_str());
    EXPECT_EQ((r > 0) - (r < 0), -k.sign) << k.b << " / " << k.a;
  }
  EXPECT_EQ(CompareStringsLocale(nullptr, ""), 0);
}

TEST(KrStringListTest, FindsTheFirstEqualAndStreamsItems) {
  TkrStringList list(10, 10);
  for (const char* s : {"eins", "zwei", "drei", "zwei"}) list.Insert(NewText(s));
  EXPECT_EQ(list.Find("zwei"), 1);
  EXPECT_EQ(list.Find("ZWEI"), -1);  // case counts
  EXPECT_EQ(list.Find("vier"), -1);
  EXPECT_STREQ(list.ItemAt(2), "drei");

  TMemStream stream(256, 256);
  list.WriteItem(stream, list.ItemAt(0));
  // A null item is written as well and must come back as null, so the reader can tell it from a
  // text.
  list.WriteItem(stream, nullptr);
  stream.Seek(0);
  char* first = list.ReadItem(stream);
  EXPECT_STREQ(first, "eins");
  EXPECT_EQ(list.ReadItem(stream), nullptr);
  EXPECT_EQ(stream.Status, 0);
  list.Insert(first);  // the list frees it
}

TEST(KrPtrArrayTest, DeletesItsItemsAsTheirOwnType) {
  // Static because a local struct cannot use the automatic variables of the function around it;
  // the reset below keeps repeated runs independent.
  static int destroyed = 0;
  struct Plain {  // not a TkrObject
    ~Plain() { ++destroyed; }
  };
  destroyed = 0;
  {
    TkrPtrArray<Plain> array;
    EXPECT_EQ(array.Collection.Limit, 10);
    EXPECT_EQ(array.Collection.Delta, 10);
    Plain* p = new Plain;
    array.Insert(p);
    array.Insert(nullptr);
    array.Insert(new Plain);
    EXPECT_EQ(array.IndexOf(p), 0);
    EXPECT_EQ(ErrorText([&] { array.Error(-1, 8); }), "Collection Index out of Range. Index = 8");
  }
  // Three insertions but two destructions, as the null item has nothing to delete.
  EXPECT_EQ(destroyed, 2);
}

}  // namespace
}  // namespace cvn
