/*
 * Unit tests of the index tree over an in-memory page store, each built on a TTree that pairs the
 * store, the tree, a checker and a map of the keys the index should hold. A test drives
 * insertions, removals and updates through the tree, reads pages straight from the store to check
 * their type, counts and links, and then lets the checker compare the whole tree against the map.
 * Damaged trees are assembled page by page, and failures are injected into store operations with
 * FailAfter, to check that errors leave no pinned pages and no unmarked changes.
 */
#include "engine/index/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "btree/memstore.h"

namespace vorlex::test {
namespace {

// Every tree, checker and root lookup in these tests uses this one index position.
constexpr uint8_t kPos = 1;

// A unique key of `keySize` bytes: indicator byte, the value big-endian, zeros.
TKey KeyOf(uint32_t value, uint16_t keySize) {
  // Storing the value big-endian after the indicator byte makes byte-wise key order match numeric
  // order: 258 gives bytes 1, 0, 0, 1, 2 followed by zeros.
  TKey key(keySize, 0);
  key[0] = 1;
  for (int i = 0; i < 4; ++i) key[1 + i] = static_cast<uint8_t>(value >> (8 * (3 - i)));
  return key;
}

// One index in an in-memory file, with the keys it should hold.
struct TTree {
  // The tree and the checker both work on this store, so a page changed through Page() is what the
  // next tree operation reads.
  TMemoryPageStore Store;
  TIndexTree Tree;
  TTreeChecker Checker;
  // Reference contents mapping each key to its record number; Add and Remove update it only after
  // the tree call returns, so a thrown error leaves it without the change.
  std::map<TKey, int32_t> Expected;
  uint16_t KeySize;

  explicit TTree(uint16_t keySize, bool unique = true, uint8_t compression = NO_COMPRESS,
                 uint32_t pageSize = MIN_PAGE_SIZE)
      : Store(pageSize, MakeIndex(keySize, unique, compression)),
        Tree(Store),
        Checker(Store, kPos),
        KeySize(keySize) {
    // The name given here is the one reported in engine errors, as the key violation test checks.
    Tree.SetIndex(kPos, Store.Definitions().GetKeyDescription(kPos), "ByCode");
  }

  void Add(uint32_t value) {
    const TKey key = KeyOf(value, KeySize);
    // Record numbers are the value plus 1000 so they cannot be mistaken for keys: adding 7 stores
    // record 1007.
    Tree.AddIndexKey(key.data(), static_cast<int32_t>(value) + 1000);
    Expected[key] = static_cast<int32_t>(value) + 1000;
  }
  void Remove(uint32_t value) {
    const TKey key = KeyOf(value, KeySize);
    Tree.RemoveIndexKey(key.data());
    Expected.erase(key);
  }
  int32_t Root() { return Store.GetRootPage(kPos); }
  TPageData& Page(int32_t number) { return Store.Page(number); }
  // The checker compares the tree with Expected and returns its number of levels: 1 for a single
  // root leaf, 2 after the first root split.
  int Check() { return Checker.Check(Expected); }
};

TEST(BTreeTest, FirstInsertMakesASingleBothNodeRoot) {
  TTree t(20);
  const TKey key = KeyOf(7, 20);
  // On an empty index the search finds nothing, and the first insertion takes page 1 as a root
  // that is also a leaf.
  EXPECT_FALSE(t.Tree.SearchIndexKeys(key.data()));
  t.Add(7);
  ASSERT_EQ(t.Root(), 1);
  EXPECT_EQ(t.Page(1).GetPageType(), BOTH_NODE);
  EXPECT_EQ(t.Page(1).GetNumberOfKeys(), 1);
  EXPECT_EQ(t.Page(1).GetRecordNumber(1), 1007);
  EXPECT_TRUE(t.Tree.SearchIndexKeys(key.data()));
  // CheckForKeyViolation answers true here because the key is already present.
  EXPECT_TRUE(t.Tree.CheckForKeyViolation(key.data()));
  EXPECT_EQ(t.Check(), 1);
}

// KeySize 150 on 1024-byte pages: a leaf holds (1024 - 13) div 154 = 6 keys,
// so the seventh overflows it.
TEST(BTreeTest, FirstRootSplitKeepsTheLargerHalfAndGrowsANewRoot) {
  TTree t(150);
  for (uint32_t v = 1; v <= 6; ++v) t.Add(v * 10);
  ASSERT_EQ(t.Page(1).GetMaximumKeys(), 6);
  EXPECT_EQ(t.Page(1).GetPageType(), BOTH_NODE);
  // The seven keys in order are 10, 20, 30, 35, 40, 50, 60; the split keeps 10 to 35 in page 1,
  // moves 40 to 60 to the new page 2 and takes page 3 for the new root.
  t.Add(35);  // lands in the middle of the old root

  ASSERT_EQ(t.Root(), 3);
  TPageData& root = t.Page(3);
  EXPECT_EQ(root.GetPageType(), ROOT_NODE);
  ASSERT_EQ(root.GetNumberOfKeys(), 2);
  EXPECT_EQ(root.GetRecordNumber(1), 1);
  EXPECT_EQ(root.GetRecordNumber(2), 2);
  // Each root entry counts the keys below it, 4 and 3 here, and names its child in the record
  // number.
  EXPECT_EQ(root.GetLowerKeyCount(1), 4);
  EXPECT_EQ(root.GetLowerKeyCount(2), 3);

  TPageData& left = t.Page(1);
  TPageData& right = t.Page(2);
  EXPECT_EQ(left.GetPageType(), EXTERNAL_NODE);
  EXPECT_EQ(right.GetPageType(), EXTERNAL_NODE);
  EXPECT_EQ(left.GetNumberOfKeys(), 4);
  EXPECT_EQ(right.GetNumberOfKeys(), 3);
  EXPECT_EQ(left.GetRightNumber(), 2);
  EXPECT_EQ(right.GetLeftNumber(), 1);
  EXPECT_EQ(TKey(right.GetKey(1), right.GetKey(1) + 150), KeyOf(40, 150));
  EXPECT_EQ(t.Check(), 2);
}

TEST(BTreeTest, KeyBelowEveryKeyBecomesTheFirstKeyOnItsWholePath) {
  TTree t(150);
  for (uint32_t v = 100; v < 160; ++v) t.Add(v);
  ASSERT_GE(t.Check(), 3);
  t.Add(1);
  const TKey smallest = KeyOf(1, 150);
  int32_t number = t.Root();
  for (;;) {
    TPageData& page = t.Page(number);
    // Following the first entry downward from the root, every page must begin with the new
    // smallest key, so each upper entry carries the lowest key of its child.
    EXPECT_EQ(TKey(page.GetKey(1), page.GetKey(1) + 150), smallest) << "page " << number;
    if (page.IsLeaf()) break;
    number = page.GetRecordNumber(1);
  }
  t.Check();
}

TEST(BTreeTest, DeletingTheLastKeyEmptiesTheIndexAndFreesItsPage) {
  TTree t(20);
  t.Add(5);
  t.Remove(5);
  EXPECT_EQ(t.Root(), 0);
  // The freed page heads the free chain, and a right number of 0 ends that chain.
  EXPECT_EQ(t.Store.Definitions().GetNextFreePage(), 1);
  EXPECT_EQ(t.Page(1).GetRightNumber(), 0);
  t.Check();
  // The freed page is taken again before the file grows.
  t.Add(6);
  EXPECT_EQ(t.Root(), 1);
  EXPECT_EQ(t.Store.PageCount(), 1);
  t.Check();
}

TEST(BTreeTest, EmptyingANonRootLeafUnlinksItAndCollapsesTheRoot) {
  TTree t(150);
  for (uint32_t v = 1; v <= 7; ++v) t.Add(v);  // leaves 1 (keys 1..4) and 2 (5..7), root 3
  ASSERT_EQ(t.Check(), 2);
  t.Remove(5);
  t.Remove(7);
  // Removing 5, 7 and 6 in this order empties leaf 2 only with its last key, which is what
  // triggers the unlink.
  t.Remove(6);
  // Leaf 2 went away with its root entry; the root was left with one child,
  // which became the root.
  EXPECT_EQ(t.Root(), 1);
  EXPECT_EQ(t.Page(1).GetPageType(), BOTH_NODE);
  EXPECT_EQ(t.Page(1).GetRightNumber(), 0);
  EXPECT_EQ(t.Check(), 1);
  // Freed last-freed-first: the old root (3) was freed after leaf 2.
  EXPECT_EQ(t.Store.FreedPages(), (std::vector<int32_t>{2, 3}));
}

TEST(BTreeTest, DuplicateKeyInAUniqueIndexIsRefusedBeforeAnythingChanges) {
  TTree t(150);
  for (uint32_t v = 1; v <= 40; ++v) t.Add(v);
  ASSERT_GE(t.Check(), 3);
  const TKey key = KeyOf(17, 150);
  EXPECT_TRUE(t.Tree.CheckForKeyViolation(key.data()));
  try {
    t.Tree.AddIndexKey(key.data(), 99);
    ADD_FAILURE() << "no error";
  } catch (const EVORLEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VORLEX_KEYVIOL);
    EXPECT_EQ(e.ErrorIndexName(), "ByCode");
    EXPECT_EQ(e.ErrorTableName(), "Stock");
  }
  // Check also checks the lower key counts, so it fails if the counts raised on the way down were
  // left raised after the refusal.
  t.Check();  // counts on the path were put back

  // The primary index, which has no name, is reported as "Primary".
  t.Tree.SetIndex(0, t.Store.Definitions().GetKeyDescription(kPos), "");
  t.Store.SetRootPage(0, t.Root());
  try {
    t.Tree.AddIndexKey(key.data(), 99);
    ADD_FAILURE() << "no error";
  } catch (const EVORLEXEngineError& e) {
    EXPECT_EQ(e.ErrorIndexName(), "Primary");
  }
}

TEST(BTreeTest, EqualKeyInANonUniqueIndexMeansADamagedIndex) {
  TTree t(24, false);
  for (uint32_t v = 1; v <= 30; ++v) t.Add(v);
  const TKey key = KeyOf(9, 24);
  // KeyOf fills only the first five bytes, so the record suffix of both keys is zero and the new
  // key equals a stored one byte for byte, which a non-unique index reports as damage rather than
  // as a key violation.
  EXPECT_EQ(RaisedCode([&] { t.Tree.AddIndexKey(key.data(), 5); }), VORLEX_INDEXCORRUPT);
  t.Check();
}

TEST(BTreeTest, RemovingAMissingKeyFailsAndChangesNothing) {
  TTree t(150);
  const TKey missing = KeyOf(1000, 150);
  EXPECT_EQ(RaisedCode([&] { t.Tree.RemoveIndexKey(missing.data()); }), VORLEX_INDEXCORRUPT);
  for (uint32_t v = 1; v <= 60; v += 2) t.Add(v);
  // Values 0 and 1000 fall below and above every key, 2 and 30 between odd keys, so every place a
  // scan can stop is tried.
  for (uint32_t v : {0u, 2u, 30u, 1000u}) {
    const TKey key = KeyOf(v, 150);
    EXPECT_EQ(RaisedCode([&] { t.Tree.RemoveIndexKey(key.data()); }), VORLEX_INDEXCORRUPT) << v;
  }
  t.Check();
  // An update whose old key is missing fails in the same way.
  EXPECT_EQ(RaisedCode([&] { t.Tree.UpdateIndexKey(missing.data(), KeyOf(2000, 150).data(), 1); }),
            VORLEX_INDEXCORRUPT);
  t.Check();
}

TEST(BTreeTest, UpdateMovesAKeyAndKeepsTheOldOneWhenTheNewOneIsTaken) {
  TTree t(150);
  for (uint32_t v = 1; v <= 30; ++v) t.Add(v);
  const TKey oldKey = KeyOf(3, 150);
  const TKey newKey = KeyOf(300, 150);
  t.Tree.UpdateIndexKey(oldKey.data(), newKey.data(), 1003);
  t.Expected.erase(oldKey);
  t.Expected[newKey] = 1003;
  t.Check();

  const TKey taken = KeyOf(4, 150);
  // Moving key 300 onto key 4, which exists, is refused, and key 300 must still be found
  // afterwards.
  EXPECT_EQ(RaisedCode([&] { t.Tree.UpdateIndexKey(newKey.data(), taken.data(), 1003); }), VORLEX_KEYVIOL);
  EXPECT_TRUE(t.Tree.SearchIndexKeys(newKey.data()));
  t.Check();
}

TEST(BTreeTest, ReleasingAnIndexFreesEveryPageChildrenFirst) {
  TTree t(150);
  for (uint32_t v = 1; v <= 80; ++v) t.Add(v);
  ASSERT_GE(t.Check(), 3);
  const int32_t root = t.Root();
  // DeleteNextIndexPage frees the pages but leaves the index's root page number as it was, so the
  // test clears it itself.
  t.Tree.DeleteNextIndexPage(root);
  t.Store.SetRootPage(kPos, 0);
  t.Expected.clear();
  // The freed count equals the page count, so every page of the file belonged to this tree.
  EXPECT_EQ(t.Store.FreedPages().size(), size_t(t.Store.PageCount()));
  EXPECT_EQ(t.Store.FreedPages().back(), root);
  t.Check();  // every page is on the free chain
  // The pages come back last-freed-first.
  t.Add(1);
  // Because the root was freed last, it is the first page taken back.
  EXPECT_EQ(t.Root(), root);
  t.Check();
}

TEST(BTreeTest, UpperPagesBalanceAndMergeWhileKeysGo) {
  // Upper pages of this index hold (1024 - 13) div 158 = 6 entries and go
  // below half at 2.
  TTree t(150);
  std::vector<uint32_t> values(400);
  std::iota(values.begin(), values.end(), 1);
  std::mt19937 rng(11);
  // The fixed seed makes both shuffles, and so the tree shapes, repeat from run to run.
  std::shuffle(values.begin(), values.end(), rng);
  for (uint32_t v : values) t.Add(v);
  int height = t.Check();
  EXPECT_GE(height, 4);
  std::shuffle(values.begin(), values.end(), rng);
  for (size_t i = 0; i < values.size(); ++i) {
    t.Remove(values[i]);
    const int h = t.Check();
    // A removal may lower the tree or keep its height but never raise it.
    ASSERT_LE(h, height);
    height = h;
    // Stops at the first failing removal instead of reporting one failure for each of the
    // remaining keys.
    if (::testing::Test::HasFailure()) FAIL() << "after removing " << i + 1 << " keys";
  }
  EXPECT_EQ(t.Root(), 0);
}

// A compressing leaf splits by count and then moves entries across until both
// halves fit by stored size. With trailing-zero compression and KeySize 260,
// a key of two significant bytes takes 11 bytes (at most 254 zeros are
// dropped) and a key without zeros 265.
TEST(BTreeTest, CompressedSplitMovesEntriesUntilBothHalvesFit) {
  struct TCase {
    const char* Name;
    bool LongKeysFirst;
    int32_t LeftCount;
    int32_t RightCount;
  };
  for (const TCase& c : {TCase{"long keys in the kept half", true, 3, 5},
                         TCase{"long keys in the moved half", false, 5, 3}}) {
    SCOPED_TRACE(c.Name);
    TTree t(260, true, TRAILBYTE_COMPRESS);
    auto shortKey = [&](uint8_t v) {
      TKey key(260, 0);
      key[0] = 1;
      // The 0x10 and 0x80 bases decide which kind sorts first: with LongKeysFirst the long keys
      // take 0x11 to 0x14 and sort before the short keys at 0x81 to 0x84.
      key[1] = static_cast<uint8_t>((c.LongKeysFirst ? 0x80 : 0x10) + v);
      return key;
    };
    auto longKey = [&](uint8_t v) {
      TKey key(260, 0xEE);
      key[0] = 1;
      key[1] = static_cast<uint8_t>((c.LongKeysFirst ? 0x10 : 0x80) + v);
      return key;
    };
    int32_t record = 1;
    auto add = [&](const TKey& key) {
      t.Tree.AddIndexKey(key.data(), record);
      t.Expected[key] = record++;
    };
    for (uint8_t v = 1; v <= 4; ++v) add(shortKey(v));
    for (uint8_t v = 1; v <= 3; ++v) add(longKey(v));
    // 4 short keys at 11 bytes and 3 long keys at 265 make 839 bytes on page 1.
    ASSERT_EQ(t.Page(1).GetCompressedSize(), 4 * 11 + 3 * 265);
    add(longKey(4));  // 8 entries, 1104 bytes: a 4 / 4 split leaves one half too big

    ASSERT_EQ(t.Check(), 2);
    EXPECT_EQ(t.Page(1).GetNumberOfKeys(), c.LeftCount);
    EXPECT_EQ(t.Page(2).GetNumberOfKeys(), c.RightCount);
    EXPECT_EQ(t.Page(3).GetLowerKeyCount(1), c.LeftCount);
    // With long keys first, a 4 / 4 split puts 4 long keys, 1060 bytes, in the left half, more
    // than the page holds, so one moves right: 3 / 5. With short keys first the right half holds
    // the 4 long keys and one moves left: 5 / 3.
    EXPECT_EQ(t.Page(3).GetLowerKeyCount(2), c.RightCount);
  }
}

// ---- damaged trees -------------------------------------------------------------------

struct TDamagedTree : TTree {
  TDamagedTree() : TTree(20) {}

  // Page `number` becomes an upper page of the given type with one entry.
  void MakeUpper(int32_t number, uint8_t type, uint32_t keyValue, int32_t child, int32_t count) {
    TPageData& page = Page(number);
    page.SetPageType(type);
    int32_t position = 0;
    // InsertKey leaves the new entry's slot in position, which the record number and the lower
    // count then use.
    page.InsertKey(KeyOf(keyValue, 20).data(), position);
    page.SetRecordNumber(position, child);
    page.SetLowerKeyCount(position, count);
  }
};

TEST(BTreeTest, ADescentDeeperThanTheLevelLimitFails) {
  // The root leads to an internal page whose only entry names itself.
  TDamagedTree t;
  const int32_t root = t.Store.AddPage(kPos);
  const int32_t loop = t.Store.AddPage(kPos);
  t.MakeUpper(root, ROOT_NODE, 5, loop, 7);
  // Page loop names itself as its only child, so a descent never reaches a leaf and can only stop
  // at the level limit.
  t.MakeUpper(loop, INTERNAL_NODE, 5, loop, 7);
  t.Store.SetRootPage(kPos, root);

  const TKey key = KeyOf(9, 20);
  EXPECT_EQ(RaisedCode([&] { t.Tree.SearchIndexKeys(key.data()); }), VORLEX_INDEXCORRUPT);
  EXPECT_EQ(RaisedCode([&] { t.Tree.AddIndexKey(key.data(), 1); }), VORLEX_INDEXCORRUPT);
  EXPECT_EQ(RaisedCode([&] { t.Tree.RemoveIndexKey(key.data()); }), VORLEX_INDEXCORRUPT);
  EXPECT_EQ(RaisedCode([&] { t.Tree.DeleteNextIndexPage(root); }), VORLEX_INDEXCORRUPT);
  EXPECT_EQ(t.Store.PinnedPages(), 0);
  // A failed operation must neither hold a page nor leave a change on a page that was not marked.
  EXPECT_EQ(t.Store.UnmarkedChanges(), 0);
  // The counts changed on the way down were put back.
  EXPECT_EQ(t.Page(root).GetLowerKeyCount(1), 7);
  EXPECT_EQ(t.Page(loop).GetLowerKeyCount(1), 7);
}

TEST(BTreeTest, DamagedPagesOnTheWayDownFail) {
  struct TCase {
    const char* Name;
    uint8_t RootType;
    uint8_t ChildType;
    int32_t ChildNumber;  // 0: the child page made for the case
    bool EmptyChild;
  };
  const TCase cases[] = {
      {"root of a child's type", INTERNAL_NODE, EXTERNAL_NODE, 0, false},
      {"child of a root's type", ROOT_NODE, BOTH_NODE, 0, false},
      {"child that is a data page", ROOT_NODE, DATA_NODE, 0, false},
      {"child without entries", ROOT_NODE, EXTERNAL_NODE, 0, true},
      {"child outside the file", ROOT_NODE, EXTERNAL_NODE, 40, false},
      {"child number zero", ROOT_NODE, EXTERNAL_NODE, -1, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDamagedTree t;
    const int32_t root = t.Store.AddPage(kPos);
    const int32_t child = t.Store.AddPage(kPos);
    // A ChildNumber of -1 stands for page number 0, and 40 names a page past the two pages this
    // case adds.
    const int32_t target = c.ChildNumber == 0 ? child : (c.ChildNumber < 0 ? 0 : c.ChildNumber);
    t.MakeUpper(root, c.RootType, 1, target, 3);
    TPageData& leaf = t.Page(child);
    leaf.SetPageType(c.ChildType);
    // The data page and the empty-child case both keep the child without entries.
    if (!c.EmptyChild && c.ChildType != DATA_NODE) {
      int32_t position = 0;
      leaf.InsertKey(KeyOf(1, 20).data(), position);
      leaf.SetRecordNumber(position, 1);
    }
    t.Store.SetRootPage(kPos, root);
    const TKey key = KeyOf(2, 20);
    EXPECT_EQ(RaisedCode([&] { t.Tree.SearchIndexKeys(key.data()); }), VORLEX_INDEXCORRUPT);
    EXPECT_EQ(RaisedCode([&] { t.Tree.AddIndexKey(key.data(), 2); }), VORLEX_INDEXCORRUPT);
    EXPECT_EQ(RaisedCode([&] { t.Tree.RemoveIndexKey(KeyOf(1, 20).data()); }), VORLEX_INDEXCORRUPT);
    // The release is tried only when the root has a valid root type, so that the descent reaches
    // the bad child.
    if (c.RootType == ROOT_NODE) {
      EXPECT_EQ(t.Page(root).GetLowerKeyCount(1), 3);
      // Releasing the index stops at the bad child before freeing anything
      // that links to it.
      EXPECT_EQ(RaisedCode([&] { t.Tree.DeleteNextIndexPage(root); }), VORLEX_INDEXCORRUPT);
      EXPECT_EQ(t.Store.Frees(), 0);
    }
    EXPECT_EQ(t.Store.PinnedPages(), 0);
    EXPECT_EQ(t.Store.UnmarkedChanges(), 0);
  }
}

TEST(BTreeTest, ARootWithoutEntriesFails) {
  TDamagedTree t;
  const int32_t root = t.Store.AddPage(kPos);
  t.Page(root).SetPageType(BOTH_NODE);
  t.Store.SetRootPage(kPos, root);
  const TKey key = KeyOf(2, 20);
  EXPECT_EQ(RaisedCode([&] { t.Tree.SearchIndexKeys(key.data()); }), VORLEX_INDEXCORRUPT);
  EXPECT_EQ(RaisedCode([&] { t.Tree.AddIndexKey(key.data(), 2); }), VORLEX_INDEXCORRUPT);
  // A root with no entries fails the release as well as the search and the insertion.
  EXPECT_EQ(RaisedCode([&] { t.Tree.DeleteNextIndexPage(root); }), VORLEX_INDEXCORRUPT);
  EXPECT_EQ(t.Store.PinnedPages(), 0);
}

TEST(BTreeTest, ABrokenLevelLinkFailsTheSplitBeforeItMovesEntries) {
  TTree t(150);
  for (uint32_t v = 1; v <= 7; ++v) t.Add(v * 10);  // leaves 1 and 2
  ASSERT_EQ(t.Check(), 2);
  t.Page(2).SetLeftNumber(0);  // leaf 1 still names 2 as its right neighbour
  // Adding 1 and 2 brings leaf 1 to 1, 2, 10, 20, 30, 40, so the next key forces it to split.
  for (uint32_t v = 1; v <= 2; ++v) t.Add(v);  // leaf 1 back to 6 keys
  // The split reads the neighbour named by leaf 1, finds that its left link does not lead back,
  // and fails.
  EXPECT_EQ(RaisedCode([&] { t.Add(3); }), VORLEX_INDEXCORRUPT);
  EXPECT_EQ(t.Store.PinnedPages(), 0);
  // The key went out of the leaf again; with the link repaired the tree is
  // whole.
  t.Page(2).SetLeftNumber(1);
  t.Check();
}

// A failure while a leaf split is being prepared (reading the neighbour or
// the parent, taking new pages) leaves the index as it was; past that point
// the insertion completes.
TEST(BTreeTest, AFailedLeafSplitLeavesTheIndexAsItWas) {
  struct TCase {
    const char* Name;
    std::vector<uint32_t> Keys;
    uint32_t NewKey;
  };
  const TCase cases[] = {
      {"root leaf grows a new root", {10, 20, 30, 40, 50, 60}, 5},
      {"leaf with a right neighbour under a parent", {10, 20, 30, 40, 50, 60, 70, 11, 12}, 13},
      {"rightmost leaf under a parent", {10, 20, 30, 40, 50, 60, 70, 71, 72, 73}, 74},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTree t(150);
    for (uint32_t v : c.Keys) t.Add(v);
    t.Check();
    // Each attempt starts from this copy, so a failure at one point cannot leak into the next
    // attempt.
    const TMemoryPageStore before = t.Store;
    const auto expected = t.Expected;
    int failures = 0;
    for (int after = 0; after < 12; ++after) {
      t.Store = before;
      t.Expected = expected;
      // The failure moves one operation later on each pass until the insertion completes and the
      // loop breaks.
      t.Store.FailAfter(after);
      const uint16_t code = RaisedCode([&] { t.Add(c.NewKey); });
      t.Store.FailAfter(-1);
      if (code == 0) break;
      EXPECT_EQ(code, VORLEX_READERR);
      ++failures;
      // t.Add threw before updating Expected, so this compares the tree against the reference
      // without the new key.
      t.Check();  // the reference without the new key
    }
    // At least three attempts must fail before one succeeds, so the failure has hit the
    // preparation of the split at several points.
    EXPECT_GE(failures, 3);
    t.Check();  // the reference with it
  }
}

// ---- path ------------------------------------------------------------------------------

TEST(BTreeTest, PathLevelsStayWithinTheirLimits) {
  TTree t(20);
  // Lowering the level from the start leaves it at 1, the lowest level.
  t.Tree.DecCurIndexLevel();
  EXPECT_EQ(t.Tree.GetCurIndexLevel(), 1);
  for (int i = 1; i < MAX_INDEX_LEVELS; ++i) t.Tree.IncCurIndexLevel();
  EXPECT_EQ(t.Tree.GetCurIndexLevel(), MAX_INDEX_LEVELS);
  EXPECT_EQ(RaisedCode([&] { t.Tree.IncCurIndexLevel(); }), VORLEX_INDEXCORRUPT);
  EXPECT_EQ(RaisedCode([&] { t.Tree.SetParentNumber(MAX_INDEX_LEVELS + 1, 3); }), VORLEX_INDEXCORRUPT);
  // Levels count from 1, so level 0 has no key counter.
  EXPECT_EQ(RaisedCode([&] { t.Tree.GetIndexKeyCounter(0); }), VORLEX_INDEXCORRUPT);
  t.Tree.SetParentNumber(MAX_INDEX_LEVELS, 3);
  EXPECT_EQ(t.Tree.GetParentNumber(MAX_INDEX_LEVELS), 3);
  t.Tree.ClearParentNumbers();
  EXPECT_EQ(t.Tree.GetParentNumber(MAX_INDEX_LEVELS), 0);
}

TEST(BTreeTest, SearchRecordsThePathToTheLeaf) {
  TTree t(150);
  for (uint32_t v = 1; v <= 60; ++v) t.Add(v);
  const int height = t.Check();
  const TKey key = KeyOf(33, 150);
  ASSERT_TRUE(t.Tree.SearchIndexKeys(key.data()));
  ASSERT_EQ(t.Tree.GetCurIndexLevel(), height);
  // The root, at level 1, has no parent.
  EXPECT_EQ(t.Tree.GetParentNumber(1), 0);
  int32_t number = t.Root();
  for (int level = 1; level <= height; ++level) {
    TPageData& page = t.Page(number);
    const int32_t k = t.Tree.GetIndexKeyCounter(level);
    if (page.IsLeaf()) {
      EXPECT_EQ(TKey(page.GetKey(k), page.GetKey(k) + 150), key);
      break;
    }
    // The parent recorded for each level is the page the search passed through one level above,
    // and the key counter at that level names the entry it followed.
    EXPECT_EQ(t.Tree.GetParentNumber(level + 1), number);
    number = page.GetRecordNumber(k);
  }
}

TEST(BTreeTest, PageScansFindThePositionAfterWhichAKeyGoes) {
  TTree t(20);
  for (uint32_t v : {10u, 20u, 30u}) t.Add(v);
  TPageData& leaf = t.Page(t.Root());
  struct TCase {
    uint32_t Value;
    int32_t Insert;
    int32_t Delete;
    bool Equal;
  };
  // With keys 10, 20, 30, InsertScan gives the position after which a key goes, 0 for a key below
  // all; DeleteScan and SearchScan give 1 there instead, and all three give the equal key's
  // position when it is present.
  for (const TCase& c : {TCase{5, 0, 1, false}, TCase{10, 1, 1, true}, TCase{15, 1, 1, false},
                         TCase{30, 3, 3, true}, TCase{35, 3, 3, false}}) {
    const TKey key = KeyOf(c.Value, 20);
    bool equal = false;
    EXPECT_EQ(t.Tree.InsertScan(leaf, key.data(), equal), c.Insert) << c.Value;
    EXPECT_EQ(equal, c.Equal) << c.Value;
    EXPECT_EQ(t.Tree.DeleteScan(leaf, key.data(), equal), c.Delete) << c.Value;
    bool found = false;
    EXPECT_EQ(t.Tree.SearchScan(leaf, key.data(), found), c.Delete) << c.Value;
    EXPECT_EQ(found, c.Equal) << c.Value;
  }
  // An upper page never answers 0, and an equal key there is no match.
  leaf.SetPageType(ROOT_NODE);
  bool equal = false;
  // On an upper page a key below all lands in position 1, which is why a new smallest key replaces
  // the first key of each upper page on its path.
  EXPECT_EQ(t.Tree.InsertScan(leaf, KeyOf(5, 20).data(), equal), 1);
  bool found = true;
  t.Tree.SearchScan(leaf, KeyOf(10, 20).data(), found);
  EXPECT_FALSE(found);
  leaf.SetNumberOfKeys(0);
  // A page with no keys cannot be scanned at all.
  EXPECT_EQ(RaisedCode([&] { t.Tree.InsertScan(leaf, KeyOf(5, 20).data(), equal); }), VORLEX_INDEXCORRUPT);
}

}  // namespace
}  // namespace vorlex::test
