/*
 * Maintains one index's B+-tree on top of a page store. Descend walks from the root to a leaf,
 * recording in FParentPages and FIndexKeyCounters the page and entry taken at each level, and
 * adjusts lower-key counts on the way. Insertion, deletion and lookup all start with that descent
 * and then climb back through the recorded path, so every method that climbs needs a current
 * descent and FCurIndexLevel set to the level of the page it is given. Splits recurse into the
 * parent and may grow a new root; deletions recurse through emptied pages and merges or
 * rebalancing of upper pages, and may collapse the root. Pages are held through TPinnedPage so
 * pins end on every exit, and damage found anywhere raises the index-corrupt error.
 */
#include "engine/index/btree.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/errors/errors.h"

namespace vorlex {

namespace {

// Saturates instead of wrapping: a 64-bit value past either int32 limit becomes that limit.
int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Subtree totals are written through int32_t lower-key counts of a parent entry, so a larger total
// is clamped rather than truncated.
int32_t TotalCount(const TPageData& page) { return ClampToInt32(page.GetTotalLowerKeyCount()); }

// Level-1 pages: an upper root, or a root that is also the only leaf.
bool IsRootType(uint8_t type) { return type == ROOT_NODE || type == BOTH_NODE; }

}  // namespace

TIndexTree::TIndexTree(TIndexPageStore& store) : FStore(store) {}

void TIndexTree::Corrupt() const {
  RaiseError(VORLEX_INDEXCORRUPT, {.TableName = FStore.GetTableName()});
}

void TIndexTree::KeyViolation() const {
  RaiseError(VORLEX_KEYVIOL, {.IndexName = FIndexName, .TableName = FStore.GetTableName()});
}

void TIndexTree::SetIndex(uint8_t indexPos, const TKeyDescription& keyDescription, std::string_view indexName) {
  // Checked before anything is assigned, so an oversized key description leaves the previous index
  // selected; the scratch key buffers are MAX_TREE_KEY_SIZE long.
  if (keyDescription.KeySize > MAX_TREE_KEY_SIZE) Corrupt();
  FIndexPos = indexPos;
  FKey = keyDescription;
  // Only position 0 with no name gets the primary name for messages.
  if (indexName.empty() && indexPos == 0) indexName = PRIMARY_INDEX_NAME;
  FIndexName.assign(indexName);
  // A path recorded for the previous index means nothing for the new one.
  FCurIndexLevel = 1;
  ClearParentNumbers();
  ClearIndexKeyCounters();
}

// ---- path ---------------------------------------------------------------------------

int32_t TIndexTree::Slot(int32_t level) const {
  // Levels count from 1 at the root; path accesses go through here so a bad level raises 8965
  // instead of indexing past the arrays.
  if (level < 1 || level > MAX_INDEX_LEVELS) Corrupt();
  return level - 1;
}

int32_t TIndexTree::GetRootPage() const { return FStore.GetRootPage(FIndexPos); }

// Slot raises for a level outside 1..MAX_INDEX_LEVELS, so an invalid level never becomes current.
void TIndexTree::SetCurIndexLevel(int32_t level) { FCurIndexLevel = Slot(level) + 1; }

void TIndexTree::IncCurIndexLevel() {
  if (FCurIndexLevel >= MAX_INDEX_LEVELS) Corrupt();
  ++FCurIndexLevel;
}

void TIndexTree::DecCurIndexLevel() {
  if (FCurIndexLevel > 1) --FCurIndexLevel;
}

int32_t TIndexTree::GetParentNumber(int32_t level) const { return FParentPages[Slot(level)]; }
void TIndexTree::SetParentNumber(int32_t level, int32_t pageNumber) { FParentPages[Slot(level)] = pageNumber; }
int32_t TIndexTree::GetIndexKeyCounter(int32_t level) const { return FIndexKeyCounters[Slot(level)]; }
void TIndexTree::SetIndexKeyCounter(int32_t level, int32_t keyCounter) {
  FIndexKeyCounters[Slot(level)] = keyCounter;
}

// ---- searches inside one page ---------------------------------------------------------

int32_t TIndexTree::Scan(const TPageData& page, const uint8_t* key, bool& equal) const {
  equal = false;
  const int32_t n = page.GetNumberOfKeys();
  // An empty page cannot be searched (GetKey(n) below would read a missing entry), nor can a page
  // of another type.
  if (n == 0 || !(page.IsUpper() || page.IsLeaf())) Corrupt();
  // Keys arriving in ascending order (appends, index builds from sorted
  // keys) go after the last entry: one comparison settles it.
  const int last = Compare(page.GetKey(n), key);
  // The last key is at or below the key: with keys 10, 20, 30, key 35 returns 3 with equal false
  // and key 30 returns 3 with equal true.
  if (last <= 0) {
    equal = last == 0;
    return n;
  }
  // Entry n is known to be above the key, so only 1..n-1 remain. Keys 10, 20, 30 and key 25: mid 1
  // (10 below, result 1), mid 2 (20 below, result 2), then low passes high and 2 is returned; key
  // 5 returns 0.
  int32_t low = 1;
  int32_t high = n - 1;
  int32_t result = 0;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    const int c = Compare(page.GetKey(mid), key);
    if (c == 0) {
      equal = true;
      return mid;
    }
    if (c < 0) {
      result = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return result;
}

int32_t TIndexTree::InsertScan(const TPageData& page, const uint8_t* key, bool& equal) const {
  const int32_t result = Scan(page, key, equal);
  // An upper page must give a child to follow, so a key below every first key goes into child 1; a
  // leaf keeps 0, meaning insertion before entry 1.
  return page.IsUpper() ? std::max(result, 1) : result;
}

int32_t TIndexTree::DeleteScan(const TPageData& page, const uint8_t* key, bool& equal) const {
  // Deletion follows or removes an existing entry, so 0 is raised to 1; whether the key is there
  // is left to the equal flag.
  return std::max(Scan(page, key, equal), 1);
}

int32_t TIndexTree::SearchScan(const TPageData& page, const uint8_t* key, bool& found) const {
  const int32_t result = std::max(Scan(page, key, found), 1);
  // An equal key in an upper page only says some child starts with it; the answer comes from the
  // leaf.
  found = found && page.IsLeaf();
  return result;
}

// ---- pages ----------------------------------------------------------------------------

TPinnedPage TIndexTree::Fetch(int32_t pageNumber) {
  // 0 means no page, and negative numbers are rejected as well.
  if (pageNumber <= 0) Corrupt();
  TPinnedPage page(FStore, FStore.FetchPage(pageNumber));
  // A page decoded for another index (a stray page number) cannot be read
  // with this index's key size.
  if (!page || page.Page().KeySize() != FKey.KeySize) Corrupt();
  return page;
}

TPinnedPage TIndexTree::Allocate() {
  // A reused free page must match this index's key size like any fetched page.
  TPinnedPage page(FStore, FStore.AllocatePage(FIndexPos));
  if (!page || page.Page().KeySize() != FKey.KeySize) Corrupt();
  return page;
}

TPinnedPage TIndexTree::FetchLevelPage(int32_t pageNumber, int32_t level) {
  TPinnedPage page = Fetch(pageNumber);
  const TPageData& d = page.Page();
  const uint8_t type = d.GetPageType();
  // Only level 1 may carry a root type, and every page the tree walks through holds at least one
  // entry.
  const bool typeOk = level == 1 ? IsRootType(type) : (type == INTERNAL_NODE || type == EXTERNAL_NODE);
  if (!typeOk || d.GetNumberOfKeys() == 0) Corrupt();
  return page;
}

void TIndexTree::FreePage(TPinnedPage& page) {
  // Links are cleared before the page goes on the free chain, so it points nowhere into the tree.
  TPageData& d = page.Edit();
  d.SetLeftNumber(0);
  d.SetRightNumber(0);
  // The store's FreePage leaves the page pinned, so the pin is dropped here.
  FStore.FreePage(page.Handle());
  page.Release();
}

void TIndexTree::CopyEntry(const TPageData& source, int32_t from, TPageData& dest, int32_t after) {
  // InsertKey places the key after pos and leaves pos on the new entry, which the setters below
  // then address.
  int32_t pos = after;
  dest.InsertKey(source.GetKey(from), pos);
  dest.SetRecordNumber(pos, source.GetRecordNumber(from));
  dest.SetLowerKeyCount(pos, source.GetLowerKeyCount(from));
  // Duplicate and trailing byte counts describe leaf compression, so they pass only between two
  // leaves.
  if (dest.IsLeaf() && source.IsLeaf()) {
    dest.SetDuplicateByteCount(pos, source.GetDuplicateByteCount(from));
    dest.SetTrailingByteCount(pos, source.GetTrailingByteCount(from));
  }
}

// ---- descent ----------------------------------------------------------------------------

TPinnedPage TIndexTree::Descend(const uint8_t* key, TScanMode mode, int32_t countDelta, bool& equal) {
  // Each descent starts a fresh path; stale levels would misdirect the count undo and the upward
  // key updates.
  FCurIndexLevel = 1;
  ClearParentNumbers();
  ClearIndexKeyCounters();
  // Upper levels whose followed entry has had countDelta applied.
  int32_t adjusted = 0;
  // Any raise in the loop (damaged page, failed fetch, too deep a tree) reaches the catch, which
  // takes back the counts already changed.
  try {
    int32_t number = GetRootPage();
    for (;;) {
      TPinnedPage page = FetchLevelPage(number, FCurIndexLevel);
      const TPageData& d = page.Page();
      int32_t position;
      switch (mode) {
        case TScanMode::Insert:
          position = InsertScan(d, key, equal);
          break;
        case TScanMode::Delete:
          position = DeleteScan(d, key, equal);
          break;
        default:
          position = SearchScan(d, key, equal);
          break;
      }
      // Recorded for every level, leaf included; InsertIndexKey and DeleteIndexKey read the leaf's
      // position from here.
      FIndexKeyCounters[Slot(FCurIndexLevel)] = position;
      if (d.IsLeaf()) return page;
      // Equality met in an upper page is no answer; only the leaf's scan may leave equal true when
      // the loop returns.
      equal = false;
      const int32_t child = d.GetRecordNumber(position);
      // A tree deeper than the path can record only comes from pages that
      // link back into themselves.
      if (FCurIndexLevel >= MAX_INDEX_LEVELS) Corrupt();
      // Each upper entry followed counts the leaf entries beneath it, so an insertion adds 1 and a
      // removal takes 1 on the way down, before the leaf has accepted the change.
      if (countDelta != 0 && !d.KeyDescription().NoKeyStatistics) {
        if (countDelta > 0) {
          page.Edit().IncLowerKeyCount(position);
        } else {
          page.Edit().DecLowerKeyCount(position);
        }
      }
      // Set only after the count changed, so the undo covers exactly the levels already edited.
      adjusted = FCurIndexLevel;
      ++FCurIndexLevel;
      // The parent is stored under the child's level: the entry for level L holds the page at
      // level L-1.
      FParentPages[Slot(FCurIndexLevel)] = number;
      number = child;
    }
  } catch (...) {
    // The opposite delta undoes the walk; the pinned page of the current level is released as the
    // exception unwinds.
    AdjustPathCounts(adjusted, -countDelta);
    throw;
  }
}

void TIndexTree::AdjustPathCounts(int32_t levels, int32_t delta) noexcept {
  if (delta == 0) return;
  // FParentPages[level] is the parent recorded for level+1, that is the page at this level, and
  // FIndexKeyCounters[level-1] its entry; the bound keeps level+1 within MAX_INDEX_LEVELS.
  for (int32_t level = 1; level <= levels && level < MAX_INDEX_LEVELS; ++level) {
    try {
      TPinnedPage page = Fetch(FParentPages[level]);  // the page at `level`
      // Pages that no longer match the recorded path are skipped rather than raising; their counts
      // stay as they are.
      if (!page.Page().IsUpper() || page.Page().KeyDescription().NoKeyStatistics) continue;
      const int32_t position = FIndexKeyCounters[level - 1];
      if (position < 1 || position > page.Page().GetNumberOfKeys()) continue;
      if (delta > 0) {
        page.Edit().IncLowerKeyCount(position);
      } else {
        page.Edit().DecLowerKeyCount(position);
      }
    } catch (...) {
      // Best effort: the error that started the undo is the one reported.
    }
  }
}

// ---- lookup -------------------------------------------------------------------------------

bool TIndexTree::SearchIndexKeys(const uint8_t* key) {
  // An empty index needs no descent; the path is still reset so readers of it see no stale levels.
  if (GetRootPage() == 0) {
    FCurIndexLevel = 1;
    ClearParentNumbers();
    ClearIndexKeyCounters();
    return false;
  }
  bool found = false;
  // The leaf is pinned only until return; the path stays recorded.
  TPinnedPage leaf = Descend(key, TScanMode::Search, 0, found);
  return found;
}

// ---- insertion ------------------------------------------------------------------------------

void TIndexTree::AddIndexKey(const uint8_t* key, int32_t recordNumber) {
  // Reset first so UpdateIndexKey can tell whether this call got past the point after which
  // failures are not undone.
  FTreeChanged = false;
  if (GetRootPage() == 0) {
    FCurIndexLevel = 1;
    ClearParentNumbers();
    ClearIndexKeyCounters();
    // The first key of an empty index makes a one-entry root that is also the leaf.
    TPinnedPage page = Allocate();
    FTreeChanged = true;
    TPageData& d = page.Edit();
    d.SetPageType(BOTH_NODE);
    int32_t position = 0;
    d.InsertKey(key, position);
    d.SetRecordNumber(position, recordNumber);
    // Its compressed size is computed as for any new entry so the page's running total includes
    // it.
    d.CalculateCompressedSize(position, true);
    FIndexKeyCounters[0] = position;
    FStore.SetRootPage(FIndexPos, page.Number());
    return;
  }
  bool equal = false;
  // Counts are raised on the way down; both refusals below must take them back before raising.
  TPinnedPage leaf = Descend(key, TScanMode::Insert, 1, equal);
  if (equal) {
    // The leaf pin ends before the upper pages are fetched again for the undo.
    leaf.Release();
    AdjustPathCounts(FCurIndexLevel - 1, -1);
    if (FKey.KeyUnique) KeyViolation();
    // Keys of a non-unique index end in the record identifier: the record
    // is indexed already.
    Corrupt();
  }
  // Starts at the leaf level with the position InsertScan left in its key counter; lower count 0
  // since a leaf entry names a record slot, not a subtree.
  InsertIndexKey(leaf, key, 0, recordNumber);
}

void TIndexTree::InsertIndexKey(TPinnedPage& page, const uint8_t* key, int32_t lowerCount, int32_t number) {
  // Serves leaves and, recursively, parents after a split; FCurIndexLevel must name the level of
  // page.
  const int32_t level = FCurIndexLevel;
  const int32_t slot = Slot(level);
  const bool leaf = page.Page().IsLeaf();
  const bool wasRoot = IsRootType(page.Page().GetPageType());
  // In a parent this is the entry followed to the page that split, so the new page's entry lands
  // right after it.
  int32_t position = FIndexKeyCounters[slot];
  {
    TPageData& d = page.Edit();
    d.InsertKey(key, position);
    FIndexKeyCounters[slot] = position;
    d.SetRecordNumber(position, number);
    d.SetLowerKeyCount(position, lowerCount);
    d.CalculateCompressedSize(position, true);
  }
  // The entry is written first; whether the page then exceeds its data area decides the split.
  const bool overflowed = page.Page().PageDataOverflowed();

  // Everything a split needs from the file is fetched or allocated before
  // the first page changes, so that in a leaf a failure can still be undone.
  TPinnedPage right;
  TPinnedPage newPage;
  TPinnedPage above;  // the new root, or the parent
  try {
    if (overflowed) {
      // The right neighbour must link back, be at the same level and hold entries; checking it
      // before the split changes anything keeps the undo possible.
      const int32_t rightNumber = page.Page().GetRightNumber();
      if (rightNumber != 0) {
        right = Fetch(rightNumber);
        if (right.Page().GetLeftNumber() != page.Number() || right.Page().IsUpper() != page.Page().IsUpper() ||
            right.Page().GetNumberOfKeys() == 0) {
          Corrupt();
        }
      }
      newPage = Allocate();
      // A root needs a fresh page to become the new root; otherwise the parent is fetched and
      // checked to name this page.
      above = wasRoot ? Allocate() : FetchParentOf(page, level);
    }
    // A new entry 1 changes the key copies above; done last in the try so a failed fetch or
    // allocation leaves the parents untouched.
    if (position == 1) UpdateUpperIndexKeys(page.Page().GetKey(1));
  } catch (...) {
    // For a non-root page, above was fetched, not allocated, so newPage is passed twice and
    // UndoLeafInsert frees it once. An upper page's insertion is not undone.
    if (leaf) UndoLeafInsert(page, position, newPage, wasRoot ? above : newPage);
    throw;
  }
  // Past this point UpdateIndexKey no longer puts the old key back.
  FTreeChanged = true;
  if (!overflowed) return;

  // The split also splices newPage into the level's list between page and its old right neighbour.
  SplitPage(page, newPage, right);
  right.Release();

  if (wasRoot) {
    // The tree grows by one level.
    TPageData& r = above.Edit();
    r.SetPageType(ROOT_NODE);
    int32_t at = 0;
    // The new root's two entries copy the first keys of the two halves, with their subtree totals
    // as counts.
    r.InsertKey(page.Page().GetKey(1), at);
    r.SetRecordNumber(at, page.Number());
    r.SetLowerKeyCount(at, TotalCount(page.Page()));
    r.InsertKey(newPage.Page().GetKey(1), at);
    r.SetRecordNumber(at, newPage.Number());
    r.SetLowerKeyCount(at, TotalCount(newPage.Page()));
    FStore.SetRootPage(FIndexPos, above.Number());
    FIndexKeyCounters[slot] = at;
    return;
  }

  // The parent gets the new page after the split one.
  const int32_t pageTotal = TotalCount(page.Page());
  const int32_t newNumber = newPage.Number();
  const int32_t newTotal = TotalCount(newPage.Page());
  // newPage's pin ends before the parent insertion, so its first key is copied into the tree's own
  // buffer.
  std::memcpy(FSplitKey.data(), newPage.Page().GetKey(1), FKey.KeySize);
  newPage.Release();
  page.Release();
  // The recursion works on the parent's level and key counter; the level is put back for the
  // caller afterwards.
  FCurIndexLevel = level - 1;
  // The followed entry counted the whole page plus the new key; after the split it holds the left
  // half's total and the new entry gets the right half's, so their sum is unchanged.
  above.Edit().SetLowerKeyCount(FIndexKeyCounters[Slot(level - 1)], pageTotal);
  InsertIndexKey(above, FSplitKey.data(), newTotal, newNumber);
  FCurIndexLevel = level;
}

void TIndexTree::UndoLeafInsert(TPinnedPage& page, int32_t position, TPinnedPage& newPage,
                                TPinnedPage& newRoot) noexcept {
  try {
    // Pages taken for the split go back on the free chain in reverse order,
    // so that the chain is as it was.
    if (newRoot && &newRoot != &newPage) FreePage(newRoot);
    if (newPage) FreePage(newPage);
  } catch (...) {
  }
  try {
    TPageData& d = page.Edit();
    // The entry's compressed size leaves the running total before the entry itself goes, mirroring
    // the insertion.
    d.CalculateCompressedSize(position, false);
    d.DeleteKey(position);
    // Deleting entry 1 brings the old first key back, and the parents' copies are restored to it.
    if (position == 1 && d.GetNumberOfKeys() > 0) {
      FIndexKeyCounters[Slot(FCurIndexLevel)] = 1;
      UpdateUpperIndexKeys(d.GetKey(1));
    }
  } catch (...) {
  }
  // Descend added 1 at each upper level above the leaf; those are taken back after the page
  // changes.
  AdjustPathCounts(FCurIndexLevel - 1, -1);
}

void TIndexTree::SplitPage(TPinnedPage& page, TPinnedPage& newPage, TPinnedPage& right) {
  TPageData& p = page.Edit();
  TPageData& q = newPage.Edit();
  const int32_t n = p.GetNumberOfKeys();
  // The left page keeps the larger half: 7 entries keep 4 and move 3, 8 keep 4 and move 4.
  const int32_t keep = n - n / 2;
  // Both halves lose any root type; the caller builds the new root when the split page was the
  // root.
  const uint8_t type = p.IsUpper() ? INTERNAL_NODE : EXTERNAL_NODE;
  p.SetPageType(type);
  q.SetPageType(type);
  // Entries keep+1..n are appended to q in their order, at counting 0, 1, 2 and so on.
  for (int32_t k = keep + 1, at = 0; k <= n; ++k, ++at) CopyEntry(p, k, q, at);
  // Lowering the count drops the moved entries from p.
  p.SetNumberOfKeys(static_cast<uint16_t>(keep));

  if (right) {
    right.Edit().SetLeftNumber(newPage.Number());
    q.SetRightNumber(right.Number());
  }
  p.SetRightNumber(newPage.Number());
  q.SetLeftNumber(page.Number());

  if (p.IsCompressing()) {
    // Q's first entry lost its predecessor; everything else kept its own.
    p.RecalculateTotalCompressedSize();
    q.CalculateCompressedSize(1, true, true);
    q.RecalculateTotalCompressedSize();
    // An even split by count may still leave one half over its data area under compression;
    // entries then cross the boundary one at a time until it fits, each page keeping at least one.
    const int64_t buffer = p.DataAreaSize();
    if (p.GetCompressedSize() > buffer) {
      // Moves p's last entry to the front of q.
      while (p.GetCompressedSize() > buffer && p.GetNumberOfKeys() > 1) {
        int32_t last = p.GetNumberOfKeys();
        CopyEntry(p, last, q, 0);
        q.CalculateCompressedSize(1, true);
        p.CalculateCompressedSize(last, false);
        p.DeleteKey(last);
      }
    } else {
      // Moves q's first entry to the end of p.
      while (q.GetCompressedSize() > buffer && q.GetNumberOfKeys() > 1) {
        const int32_t at = p.GetNumberOfKeys();
        CopyEntry(q, 1, p, at);
        p.CalculateCompressedSize(at + 1, true);
        q.CalculateCompressedSize(1, false);
        int32_t first = 1;
        q.DeleteKey(first);
      }
    }
  }
  // A page that still does not fit after this shifting cannot hold its entries at all.
  if (p.PageDataOverflowed() || q.PageDataOverflowed()) Corrupt();
}

void TIndexTree::UpdateUpperIndexKeys(const uint8_t* key) {
  int32_t level = FCurIndexLevel;
  int32_t position = FIndexKeyCounters[Slot(level)];
  // Only entry 1 of a non-root page is copied into its parent.
  if (level == 1 || FParentPages[Slot(level)] == 0 || position != 1) return;
  // The key may lie in a page that changes or is released on the way up.
  std::memmove(FUpperKey.data(), key, FKey.KeySize);
  // Each parent entry updated is a copy too; when it is entry 1 of its own page, the page above
  // holds a copy of it and the walk goes on.
  while (level > 1 && position == 1) {
    const int32_t parentNumber = FParentPages[Slot(level)];
    if (parentNumber == 0) break;
    TPinnedPage parent = FetchLevelPage(parentNumber, level - 1);
    if (!parent.Page().IsUpper()) Corrupt();
    --level;
    // The counter of the parent level names the entry followed to the child; 0 is lifted to 1.
    position = std::max(FIndexKeyCounters[Slot(level)], 1);
    if (position > parent.Page().GetNumberOfKeys()) Corrupt();
    // Entries already equal are not edited, so their pages are not marked dirty.
    if (std::memcmp(parent.Page().GetKey(position), FUpperKey.data(), FKey.KeySize) != 0) {
      parent.Edit().UpdateKey(FUpperKey.data(), position);
    }
  }
}

// ---- deletion --------------------------------------------------------------------------------

void TIndexTree::RemoveIndexKey(const uint8_t* key) {
  // An empty index cannot hold the key, so the key and the records disagree.
  if (GetRootPage() == 0) Corrupt();
  bool equal = false;
  // Counts are lowered on the way down; a missing key puts them back with +1 below.
  TPinnedPage leaf = Descend(key, TScanMode::Delete, -1, equal);
  if (!equal) {
    leaf.Release();
    AdjustPathCounts(FCurIndexLevel - 1, 1);
    Corrupt();
  }
  DeleteIndexKey(leaf);
}

void TIndexTree::DeleteIndexKey(TPinnedPage& page) {
  // Serves the leaf and, recursively, parents; FCurIndexLevel and its key counter must name page
  // and the entry to delete.
  const int32_t level = FCurIndexLevel;
  const int32_t slot = Slot(level);
  {
    TPageData& d = page.Edit();
    int32_t position = FIndexKeyCounters[slot];
    const bool first = position == 1;
    d.CalculateCompressedSize(position, false);
    d.DeleteKey(position);
    // Keeps the counter on the position DeleteKey left.
    FIndexKeyCounters[slot] = position;
    // The new entry 1 must be copied upward; an emptied page has no first key and is removed
    // instead.
    if (first && d.GetNumberOfKeys() > 0) UpdateUpperIndexKeys(d.GetKey(1));
  }
  // Only upper pages are balanced; leaves may stay partly full and go only when empty.
  if (page.Page().IsUpper()) {
    DeleteUpperUnderflow(page);
  } else if (page.Page().GetNumberOfKeys() == 0) {
    RemoveEmptyPage(page);
  }
}

void TIndexTree::CollapseRoot(TPinnedPage& page) {
  // The only child becomes the root; when it is an upper page with a single
  // entry itself (pages that hold two or three entries), so does its child.
  TPinnedPage root = std::move(page);
  while (root.Page().IsUpper() && root.Page().GetNumberOfKeys() == 1) {
    // Level 2 makes FetchLevelPage demand a non-root type before the child is promoted.
    TPinnedPage child = FetchLevelPage(root.Page().GetRecordNumber(1), 2);
    TPageData& c = child.Edit();
    // A promoted leaf becomes a root that is also the leaf; links are cleared as a root has no
    // neighbours.
    c.SetPageType(c.IsLeaf() ? BOTH_NODE : ROOT_NODE);
    c.SetLeftNumber(0);
    c.SetRightNumber(0);
    FStore.SetRootPage(FIndexPos, child.Number());
    // The old root is freed only after the root number moved to the child.
    FreePage(root);
    root = std::move(child);
  }
}

void TIndexTree::UnlinkAndFree(TPinnedPage& page) {
  const int32_t leftNumber = page.Page().GetLeftNumber();
  const int32_t rightNumber = page.Page().GetRightNumber();
  TPinnedPage left;
  TPinnedPage right;
  // Both neighbours are fetched and their back-links checked before either is edited, so a damaged
  // link raises with nothing changed.
  if (leftNumber != 0) {
    left = Fetch(leftNumber);
    if (left.Page().GetRightNumber() != page.Number()) Corrupt();
  }
  if (rightNumber != 0) {
    right = Fetch(rightNumber);
    if (right.Page().GetLeftNumber() != page.Number()) Corrupt();
  }
  if (left) left.Edit().SetRightNumber(rightNumber);
  if (right) right.Edit().SetLeftNumber(leftNumber);
  left.Release();
  right.Release();
  FreePage(page);
}

TPinnedPage TIndexTree::FetchParentOf(const TPinnedPage& page, int32_t level) {
  const int32_t parentNumber = FParentPages[Slot(level)];
  // The root has no parent; asking for one means the path and the pages disagree.
  if (parentNumber == 0 || level == 1) Corrupt();
  TPinnedPage parent = FetchLevelPage(parentNumber, level - 1);
  const int32_t position = FIndexKeyCounters[Slot(level - 1)];
  // The parent's recorded entry must name this very page, or the path does not match the tree.
  if (!parent.Page().IsUpper() || position < 1 || position > parent.Page().GetNumberOfKeys() ||
      parent.Page().GetRecordNumber(position) != page.Number()) {
    Corrupt();
  }
  return parent;
}

void TIndexTree::RemoveEmptyPage(TPinnedPage& page) {
  const int32_t level = FCurIndexLevel;
  if (level == 1 || FParentPages[Slot(level)] == 0) {
    // The root held the last key: the index is empty.
    FreePage(page);
    FStore.SetRootPage(FIndexPos, 0);
    return;
  }
  // The parent is fetched and checked before the page is freed; its entry is then deleted the same
  // way, which may empty or under-fill the parent in turn.
  TPinnedPage parent = FetchParentOf(page, level);
  UnlinkAndFree(page);
  FCurIndexLevel = level - 1;
  DeleteIndexKey(parent);
  FCurIndexLevel = level;
}

// Recalculates no compression counts; used only when balancing upper pages.
void TIndexTree::MoveEntry(TPageData& source, int32_t from, TPageData& dest, int32_t after) {
  CopyEntry(source, from, dest, after);
  int32_t position = from;
  source.DeleteKey(position);
}

void TIndexTree::DeleteUpperUnderflow(TPinnedPage& page) {
  const int32_t level = FCurIndexLevel;
  const int32_t n = page.Page().GetNumberOfKeys();
  const int32_t maximum = page.Page().GetMaximumKeys();

  if (level == 1 || FParentPages[Slot(level)] == 0) {
    // The root: a root with one child hands the root over to that child; a
    // root left without children leaves the index empty.
    if (n == 1) {
      CollapseRoot(page);
    } else if (n == 0) {
      RemoveEmptyPage(page);
    }
    return;
  }
  // Half-full pages stay: with maximum 10, 5 entries are kept and 4 lead to a merge or a balance.
  if (n > 0 && n >= maximum / 2) return;

  TPinnedPage parent = FetchParentOf(page, level);
  // b is the parent entry naming this page; its left sibling sits at b-1, its right at b+1.
  const int32_t b = FIndexKeyCounters[Slot(level - 1)];
  const int32_t parentCount = parent.Page().GetNumberOfKeys();
  // The left sibling is preferred; the right one serves only the parent's first child.
  const bool useLeft = b > 1;
  const bool useRight = b == 1 && parentCount > 1;
  // DeleteIndexKey calls below act on the parent level.
  FCurIndexLevel = level - 1;

  if (!useLeft && !useRight) {
    // The only child of its parent: nothing to balance with. An empty page
    // goes away like an empty leaf; otherwise it stays as it is.
    if (n == 0) {
      UnlinkAndFree(page);
      DeleteIndexKey(parent);
    }
    FCurIndexLevel = level;
    return;
  }

  const int32_t siblingNumber = useLeft ? page.Page().GetLeftNumber() : page.Page().GetRightNumber();
  // The neighbour must share the parent, be named by the adjacent parent entry and link back.
  if (siblingNumber == 0 || parent.Page().GetRecordNumber(useLeft ? b - 1 : b + 1) != siblingNumber) Corrupt();
  TPinnedPage sibling = Fetch(siblingNumber);
  if (!sibling.Page().IsUpper() || sibling.Page().GetNumberOfKeys() == 0 ||
      (useLeft ? sibling.Page().GetRightNumber() : sibling.Page().GetLeftNumber()) != page.Number()) {
    Corrupt();
  }
  const int32_t s = sibling.Page().GetNumberOfKeys();

  // Merge when both fit in one page: maximum 10 with n 3 and s 6 gives 9 and merges; s 7 gives 10
  // and balances.
  if (n + s < maximum) {
    // Merge P into its sibling and drop P's entry from the parent.
    TPageData& p = page.Edit();
    TPageData& sd = sibling.Edit();
    if (useLeft) {
      // Into a left sibling P's entries go after S's last.
      for (int32_t k = 1; k <= n; ++k) CopyEntry(p, k, sd, sd.GetNumberOfKeys());
      parent.Edit().SetLowerKeyCount(b - 1, TotalCount(sd));
    } else {
      // Into a right sibling P's entries go in front, in order, so S's first key and its parent
      // copy change.
      for (int32_t k = 1; k <= n; ++k) CopyEntry(p, k, sd, k - 1);
      TPageData& pd = parent.Edit();
      pd.UpdateKey(sd.GetKey(1), b + 1);
      pd.SetLowerKeyCount(b + 1, TotalCount(sd));
    }
    p.SetNumberOfKeys(0);
    sibling.Release();
    UnlinkAndFree(page);
    // The parent's counter still names b, P's entry; if b is 1 the deletion copies the parent's
    // new first key upward.
    DeleteIndexKey(parent);
    FCurIndexLevel = level;
    return;
  }

  // Balance: share the entries of the two pages.
  TPageData& p = page.Edit();
  TPageData& sd = sibling.Edit();
  const int32_t total = n + s;
  TPageData& pd = parent.Edit();
  if (useLeft) {
    // S (left) keeps the larger half.
    const int32_t target = (total + 1) / 2;
    while (sd.GetNumberOfKeys() > target) MoveEntry(sd, sd.GetNumberOfKeys(), p, 0);
    while (sd.GetNumberOfKeys() < target) MoveEntry(p, 1, sd, sd.GetNumberOfKeys());
    // P's first key changed, but b is above 1, so the parent's first key and everything above stay
    // as they are.
    pd.UpdateKey(p.GetKey(1), b);
    pd.SetLowerKeyCount(b, TotalCount(p));
    pd.SetLowerKeyCount(b - 1, TotalCount(sd));
    sibling.Release();
    page.Release();
  } else {
    // P (left) keeps the smaller half.
    const int32_t target = total / 2;
    while (p.GetNumberOfKeys() < target) MoveEntry(sd, 1, p, p.GetNumberOfKeys());
    while (p.GetNumberOfKeys() > target) MoveEntry(p, p.GetNumberOfKeys(), sd, 0);
    pd.SetLowerKeyCount(b, TotalCount(p));
    pd.UpdateKey(sd.GetKey(1), b + 1);
    pd.SetLowerKeyCount(b + 1, TotalCount(sd));
    // P was empty: its first key is new, and so is the parent's when P is
    // the parent's first child.
    const bool firstChanged = pd.UpdateKey(p.GetKey(1), b);
    sibling.Release();
    page.Release();
    // Only the parent's entry 1 is copied further up.
    if (firstChanged && b == 1) UpdateUpperIndexKeys(pd.GetKey(1));
  }
  FCurIndexLevel = level;
}

// ---- update and release -----------------------------------------------------------------------

void TIndexTree::UpdateIndexKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber) {
  // Removing first lets a new key equal to the old one pass the duplicate check.
  RemoveIndexKey(oldKey);
  try {
    AddIndexKey(newKey, recordNumber);
  } catch (...) {
    // Refused before the tree changed (a duplicate, a damaged path): the old
    // key goes back so that the record stays indexed.
    if (!FTreeChanged) {
      try {
        AddIndexKey(oldKey, recordNumber);
      } catch (...) {
      }
    }
    throw;
  }
}

void TIndexTree::DeleteNextIndexPage(int32_t pageNumber) { DeleteSubtree(pageNumber, 1); }

void TIndexTree::DeleteSubtree(int32_t pageNumber, int32_t depth) {
  // The depth cap stops recursion on pages that link back into their own subtree.
  if (depth > MAX_INDEX_LEVELS) Corrupt();
  TPinnedPage page = Fetch(pageNumber);
  const TPageData& d = page.Page();
  if (depth > 1) {
    // Children are non-root pages with entries; anything else (a free page,
    // a root, a data page) means the tree links outside itself.
    if ((d.GetPageType() != INTERNAL_NODE && d.GetPageType() != EXTERNAL_NODE) || d.GetNumberOfKeys() == 0) {
      Corrupt();
    }
  } else if (!d.IsDataPage() && d.GetNumberOfKeys() == 0) {
    Corrupt();
  }
  if (d.IsUpper()) {
    // Children are freed in entry order before the parent itself.
    for (int32_t k = 1; k <= d.GetNumberOfKeys(); ++k) DeleteSubtree(d.GetRecordNumber(k), depth + 1);
  }
  FreePage(page);
}

}  // namespace vorlex
