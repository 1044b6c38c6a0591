// B+-tree maintenance of one index: descent with a recorded path, key
// insertion with page splits and root growth, key removal with balancing or
// merging of under-full upper pages, removal of empty leaves, root collapse,
// and the upkeep of the first-key copies and subtree key counts held by upper
// pages.
//
// Shape. Pages of types ROOT_NODE and INTERNAL_NODE are upper pages whose
// entries name child pages; EXTERNAL_NODE and BOTH_NODE pages are leaves whose
// entries name record slots. The key of an upper entry is a copy of the FIRST
// key of its child (there are no separator keys), and its lower-key count is
// the number of leaf entries in the child's subtree (not kept when the index
// has no key statistics). The pages of one level form a doubly linked list in
// key order through LeftNumber/RightNumber. The root page number of each index
// position is kept in the index header; 0 means the index is empty.
//
// Path. A descent records, for each level (1 = root), the entry chosen there
// (FIndexKeyCounters) and the number of the page one level up (FParentPages,
// 0 at the root). At most MAX_INDEX_LEVELS levels; a deeper descent can only
// come from damaged pages and raises 8965.
//
// Pages. The tree works through TIndexPageStore, which pins a page while the
// tree uses it and hands it back on release; every page fetched is released on
// every path, errors included (TPinnedPage). Structural damage raises 8965
// (VORLEX_INDEXCORRUPT) and never reads outside a page.
//
// Failures. A failed descent (damaged page, missing key, duplicate key) leaves
// the tree as it was: the key counts adjusted on the way down are put back.
// So does a failure while a leaf split is prepared (its neighbour and parent
// are read and its new pages taken before any page changes, so that a full
// file refuses the key cleanly). A failure past that point (an upper page
// that must split in turn, a deletion's merges) is not rolled back; the index
// is then rebuilt by a table repair.
//
// Nothing in the insert, delete and search paths allocates memory: keys that
// must outlive a page's pin are copied into fixed scratch buffers of the tree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "engine/format/indexdefs.h"
#include "engine/format/pages.h"

namespace vorlex {

// Deepest descent from the root (levels 1..64).
inline constexpr int32_t MAX_INDEX_LEVELS = 64;

// Largest key a tree handles: the longest key segments plus the record
// suffix of a non-unique index.
inline constexpr size_t MAX_TREE_KEY_SIZE = MAX_KEYLEN + KEY_RECORDID_SUFFIX_SIZE;

// A page pinned by a store: its decoded contents, its number, and the store's
// own reference to the cached block.
struct TPageHandle {
  TPageData* Page = nullptr;
  void* Token = nullptr;
  int32_t Number = 0;
};

// The pages of an index file as the tree sees them. The owner (the cursor)
// implements it over the index file's block cache.
class TIndexPageStore {
 public:
  virtual ~TIndexPageStore() = default;

  // Pins page `pageNumber` (from 1) of the index file. Raises 8965 for a page
  // number outside the file, or the cache's error when the page cannot be
  // read. The returned page stays valid until it is released.
  virtual TPageHandle FetchPage(int32_t pageNumber) = 0;
  // The pinned page has been changed and must reach the file.
  virtual void MarkPageDirty(const TPageHandle& handle) = 0;
  // Unpins a page; never fails.
  virtual void ReleasePage(const TPageHandle& handle) noexcept = 0;
  // Takes a new page for index position `indexPos`: the head of the free
  // chain, or a new page at the end of the file when the chain is empty. The
  // page comes back pinned, marked dirty and initialised with the key
  // description of the index (no entries, no links).
  virtual TPageHandle AllocatePage(uint8_t indexPos) = 0;
  // Pushes a pinned page that no index uses any more on the free chain. The
  // page stays pinned; the caller still releases it.
  virtual void FreePage(const TPageHandle& handle) = 0;
  virtual int32_t GetRootPage(uint8_t indexPos) const = 0;
  virtual void SetRootPage(uint8_t indexPos, int32_t pageNumber) = 0;
  // Order of two keys of the current index over their first `length` bytes:
  // -1, 0 or +1.
  virtual int CompareKeys(const uint8_t* key1, const uint8_t* key2, size_t length) const = 0;
  // Table name for error messages.
  virtual const std::string& GetTableName() const = 0;
};

// One pinned page, released when the object goes away. Edit() hands out the
// page for changes and tells the store, once, that it is dirty.
class TPinnedPage {
 public:
  TPinnedPage() = default;
  TPinnedPage(TIndexPageStore& store, const TPageHandle& handle) : FStore(&store), FHandle(handle) {}
  ~TPinnedPage() { Release(); }
  TPinnedPage(const TPinnedPage&) = delete;
  TPinnedPage& operator=(const TPinnedPage&) = delete;
  TPinnedPage(TPinnedPage&& other) noexcept { Swap(other); }
  TPinnedPage& operator=(TPinnedPage&& other) noexcept {
    if (this != &other) {
      Release();
      Swap(other);
    }
    return *this;
  }

  explicit operator bool() const { return FHandle.Page != nullptr; }
  int32_t Number() const { return FHandle.Number; }
  const TPageData& Page() const { return *FHandle.Page; }
  TPageData& Edit() {
    if (!FMarked) {
      FStore->MarkPageDirty(FHandle);
      FMarked = true;
    }
    return *FHandle.Page;
  }
  const TPageHandle& Handle() const { return FHandle; }
  void Release() noexcept {
    if (FHandle.Page) FStore->ReleasePage(FHandle);
    FHandle = {};
    FMarked = false;
  }

 private:
  void Swap(TPinnedPage& other) noexcept {
    std::swap(FStore, other.FStore);
    std::swap(FHandle, other.FHandle);
    std::swap(FMarked, other.FMarked);
  }

  TIndexPageStore* FStore = nullptr;
  TPageHandle FHandle;
  bool FMarked = false;
};

// The B-tree of the current index of a cursor.
class TIndexTree {
 public:
  explicit TIndexTree(TIndexPageStore& store);

  // Selects the index the operations work on. The name is used in the
  // duplicate-key message ("Primary" for an unnamed primary index).
  void SetIndex(uint8_t indexPos, const TKeyDescription& keyDescription, std::string_view indexName);
  uint8_t GetIndexPos() const { return FIndexPos; }
  const TKeyDescription& GetKeyDescription() const { return FKey; }

  // ---- operations on the current index ----

  // Whether the index holds a key equal to `key` (whole-key comparison). The
  // path of the descent is left recorded. An empty index gives false.
  bool SearchIndexKeys(const uint8_t* key);
  // Same test, used before a unique index is touched.
  bool CheckForKeyViolation(const uint8_t* key) { return SearchIndexKeys(key); }
  // Adds a key naming a record slot. An equal key already in the index is
  // refused before anything changes: 9729 on a unique index, 8965 on a
  // non-unique one (whose keys carry the record identifier and so always
  // differ).
  void AddIndexKey(const uint8_t* key, int32_t recordNumber);
  // Removes an existing key; 8965 when it is not in the index (nothing
  // changes then).
  void RemoveIndexKey(const uint8_t* key);
  // Removes the old key and adds the new one. When the new key is refused (a
  // duplicate) or its insertion fails before the tree changed, the old key is
  // put back before the error is passed on.
  void UpdateIndexKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber);
  // Frees a page and, for an upper page, every page below it, children in
  // entry order before their parent (dropping an index).
  void DeleteNextIndexPage(int32_t pageNumber);

  // ---- searches inside one page (binary, whole-key comparison) ----

  // Position after which `key` goes: in a leaf the last entry not above it
  // (0 when it is below all), in an upper page the child whose first key is
  // the largest not above it (1 when it is below all). `equal` tells whether
  // an equal key stopped the search (at the returned position).
  int32_t InsertScan(const TPageData& page, const uint8_t* key, bool& equal) const;
  // The entry to follow or remove: the last entry not above `key`, at least 1.
  int32_t DeleteScan(const TPageData& page, const uint8_t* key, bool& equal) const;
  // As DeleteScan; `found` only for an equal key in a leaf.
  int32_t SearchScan(const TPageData& page, const uint8_t* key, bool& found) const;

  // ---- descent path (levels from 1) ----

  int32_t GetRootPage() const;
  int32_t GetCurIndexLevel() const { return FCurIndexLevel; }
  void SetCurIndexLevel(int32_t level);
  // Raises 8965 when the level would pass MAX_INDEX_LEVELS.
  void IncCurIndexLevel();
  // Never goes below 1.
  void DecCurIndexLevel();
  int32_t GetParentNumber(int32_t level) const;
  void SetParentNumber(int32_t level, int32_t pageNumber);
  int32_t GetIndexKeyCounter(int32_t level) const;
  void SetIndexKeyCounter(int32_t level, int32_t keyCounter);
  void ClearParentNumbers() { FParentPages.fill(0); }
  void ClearIndexKeyCounters() { FIndexKeyCounters.fill(0); }

 private:
  enum class TScanMode : uint8_t { Insert, Delete, Search };

  [[noreturn]] void Corrupt() const;
  [[noreturn]] void KeyViolation() const;
  // Array slot of a level; 8965 outside 1..MAX_INDEX_LEVELS.
  int32_t Slot(int32_t level) const;
  int Compare(const uint8_t* a, const uint8_t* b) const { return FStore.CompareKeys(a, b, FKey.KeySize); }
  // Last entry not above key (0 when none); `equal` when it is equal.
  int32_t Scan(const TPageData& page, const uint8_t* key, bool& equal) const;

  TPinnedPage Fetch(int32_t pageNumber);
  TPinnedPage Allocate();
  // Fetches the page of a level and checks it: ROOT_NODE or BOTH_NODE at
  // level 1, INTERNAL_NODE or EXTERNAL_NODE below, with entries.
  TPinnedPage FetchLevelPage(int32_t pageNumber, int32_t level);
  // The parent of the page at `level`, checked to name that page at the
  // parent level's key counter.
  TPinnedPage FetchParentOf(const TPinnedPage& page, int32_t level);

  // Descends from the root recording the path; every upper entry followed
  // gets `countDelta` added to its lower-key count. Returns the leaf, pinned,
  // with its position in the key counter of the leaf's level and `equal`
  // telling whether that entry equals the key. On failure the counts already
  // changed are put back.
  TPinnedPage Descend(const uint8_t* key, TScanMode mode, int32_t countDelta, bool& equal);
  // Adds `delta` to the lower-key counts of the entries followed at levels
  // 1..levels of the recorded path (undoing a descent).
  void AdjustPathCounts(int32_t levels, int32_t delta) noexcept;

  void InsertIndexKey(TPinnedPage& page, const uint8_t* key, int32_t lowerCount, int32_t number);
  // Takes a just-inserted entry out of a leaf again after the split could
  // not be prepared: frees the pages taken for it, restores the first key
  // above and the counts along the path.
  void UndoLeafInsert(TPinnedPage& page, int32_t position, TPinnedPage& newPage, TPinnedPage& newRoot) noexcept;
  // Moves the upper half of a page into a new page linked after it (right:
  // the old right neighbour, pinned, or empty).
  void SplitPage(TPinnedPage& page, TPinnedPage& newPage, TPinnedPage& right);
  // Copies a page's new first key into the parent entries above it, for as
  // long as the changed entry is the first of its page.
  void UpdateUpperIndexKeys(const uint8_t* key);
  void DeleteIndexKey(TPinnedPage& page);
  void DeleteUpperUnderflow(TPinnedPage& page);
  void CollapseRoot(TPinnedPage& page);
  // Takes an emptied page out of the tree (its parent's entry too).
  void RemoveEmptyPage(TPinnedPage& page);
  // Links the page's neighbours to each other and frees the page.
  void UnlinkAndFree(TPinnedPage& page);
  void FreePage(TPinnedPage& page);
  void DeleteSubtree(int32_t pageNumber, int32_t depth);

  // Copies entry `from` of `source` (key, number, lower-key count and
  // compression counts) into `dest` after position `after`.
  static void CopyEntry(const TPageData& source, int32_t from, TPageData& dest, int32_t after);
  // Copies an entry and removes it from the source.
  static void MoveEntry(TPageData& source, int32_t from, TPageData& dest, int32_t after);

  TIndexPageStore& FStore;
  uint8_t FIndexPos = 0;
  TKeyDescription FKey;
  std::string FIndexName;

  int32_t FCurIndexLevel = 1;
  std::array<int32_t, MAX_INDEX_LEVELS> FParentPages{};
  std::array<int32_t, MAX_INDEX_LEVELS> FIndexKeyCounters{};

  // Key being inserted into a parent after a split.
  std::array<uint8_t, MAX_TREE_KEY_SIZE> FSplitKey{};
  // Key being copied into the upper pages.
  std::array<uint8_t, MAX_TREE_KEY_SIZE> FUpperKey{};
  // The last AddIndexKey changed the tree (it failed, if at all, after the
  // point where a failure is undone).
  bool FTreeChanged = false;
};

}  // namespace vorlex
