// An index file held in memory for the B-tree tests: pages in a deque, the
// header fields and descriptors in a TIndexDefinitions, and checks of how the
// tree uses its pages (pins, dirty marks, free-page order), plus failure
// injection and a full structural check of a tree against a sorted reference.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/raisedcode.h"
#include "engine/index/btree.h"
#include "engine/errors/errors.h"
#include "engine/format/indexdefs.h"
#include "engine/format/pages.h"

namespace vorlex::test {

using TKey = std::vector<uint8_t>;

// A function-local static, so every page and every error gets the same string at one fixed
// address. Pages keep a pointer to it through SetErrorTableName, so it must outlive them.
inline const std::string& StoreTableName() {
  static const std::string name = "Stock";
  return name;
}

// Builds a definition whose key is field 1 of the table alone. The name and flags passed in are
// stored as given; other members keep their defaults.
inline TIndexDefinition MakeIndex(uint16_t keySize, bool unique, uint8_t compression, bool noStatistics = false,
                                  std::string name = "ByCode") {
  TIndexDefinition d;
  d.IndexName = std::move(name);
  d.KeySize = keySize;
  d.KeyUnique = unique;
  d.KeyCompressionType = compression;
  d.NoKeyStatistics = noStatistics;
  d.KeyFieldCount = 1;
  d.KeyFields[0] = 1;
  return d;
}

// Serves pages to the tree from memory and records how they are used. Pins and releases are
// counted per page. With tracking on, a page's bytes at its first pin are compared with those at
// its last release, to find changes made without MarkPageDirty. Allocations are checked against
// the order of freed pages, and MaybeFail lets a test make any fetch or allocation raise.
class TMemoryPageStore : public TIndexPageStore {
 public:
  // An index position outside 1..MAX_USER_INDEXES leaves the index count at 0; the definition is
  // still stored at that position.
  TMemoryPageStore(uint32_t pageSize, const TIndexDefinition& definition, uint8_t indexPos = 1)
      : FPageSize(pageSize) {
    FDefinitions.Clear();
    FDefinitions.SetTableName(StoreTableName());
    FDefinitions.SetIndexCount(indexPos >= 1 && indexPos <= MAX_USER_INDEXES ? indexPos : 0);
    FDefinitions.SetIndexDefinition(indexPos, definition);
  }

  // ---- TIndexPageStore ----

  TPageHandle FetchPage(int32_t pageNumber) override {
    // MaybeFail comes before the counter, so a fetch that raises is not counted in Operations.
    MaybeFail();
    ++FFetches;
    // Only numbers from 1 up to one below the next ending page exist. Anything else is raised as a
    // corrupt index.
    if (pageNumber < 1 || pageNumber >= FDefinitions.GetNextEndingPage()) {
      RaiseError(VORLEX_INDEXCORRUPT, {.TableName = StoreTableName()});
    }
    return Pin(pageNumber);
  }

  // The mark holds until the last release of the page, which clears it.
  void MarkPageDirty(const TPageHandle& handle) override { FState[handle.Number - 1].Marked = true; }

  void ReleasePage(const TPageHandle& handle) noexcept override {
    TPageState& s = FState[handle.Number - 1];
    // A release without a pin is counted, not applied, so Pins never goes below zero and noexcept
    // holds.
    if (s.Pins == 0) {
      ++FBadReleases;
      return;
    }
    if (--s.Pins == 0) {
      // Only the last release compares, against the snapshot taken at the first pin. Nested pins
      // of one page are therefore judged as one span.
      if (FTrackChanges && !s.Marked && Snapshot(FPages[handle.Number - 1]) != s.Snapshot) ++FUnmarkedChanges;
      s.Marked = false;
    }
  }

  TPageHandle AllocatePage(uint8_t indexPos) override {
    MaybeFail();
    const int32_t number = FDefinitions.GetNextFreePageNumber();
    // When the next free number equals the next ending page, the file grows by one page and one
    // state slot. If a freed page is still in FFreed at that point, it was passed over, which
    // counts as a reuse violation.
    if (number == FDefinitions.GetNextEndingPage()) {
      if (!FFreed.empty()) ++FReuseViolations;
      FPages.emplace_back(FPageSize);
      FPages.back().SetErrorTableName(&StoreTableName());
      FState.emplace_back();
      FDefinitions.SetNextEndingPage(number + 1);
    } else {
      // The free chain hands pages back last-freed-first.
      if (FFreed.empty() || FFreed.back() != number) ++FReuseViolations;
      if (!FFreed.empty()) FFreed.pop_back();
    }
    // Both branches end here, so a grown page and a reused one go through the same TakeFreePage
    // step with the index's key description.
    TakeFreePage(FDefinitions, number, FPages[number - 1], FDefinitions.GetKeyDescription(indexPos));
    ++FAllocations;
    TPageHandle handle = Pin(number);
    // Pin clears Marked and takes the snapshot, so Marked is set after it. A new page counts as
    // dirty, and its first contents are not reported as an unmarked change.
    FState[number - 1].Marked = true;
    return handle;
  }

  void FreePage(const TPageHandle& handle) override {
    // Freeing a page that is not pinned counts as a bad release. The page goes back through
    // ReleasePage on the definitions, and its number goes onto FFreed for the reuse check in
    // AllocatePage.
    if (FState[handle.Number - 1].Pins == 0) ++FBadReleases;
    vorlex::ReleasePage(FDefinitions, handle.Number, FPages[handle.Number - 1]);
    FFreed.push_back(handle.Number);
    ++FFrees;
  }

  int32_t GetRootPage(uint8_t indexPos) const override { return FDefinitions.GetRootPageNumber(indexPos); }
  void SetRootPage(uint8_t indexPos, int32_t pageNumber) override {
    FDefinitions.SetRootPageNumber(indexPos, pageNumber);
  }

  // memcmp compares as unsigned bytes; the result is narrowed to -1, 0 or 1.
  int CompareKeys(const uint8_t* key1, const uint8_t* key2, size_t length) const override {
    const int c = std::memcmp(key1, key2, length);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }

  const std::string& GetTableName() const override { return StoreTableName(); }

  // ---- test access ----

  // The next `count` fetches and allocations succeed, the one after raises a
  // read error. Negative: never.
  void FailAfter(int64_t count) { FFailCountdown = count; }
  // Whether pages are compared at their last release with how they were
  // pinned (costly: copies every page pinned).
  void TrackChanges(bool on) { FTrackChanges = on; }
  // Only calls that got past MaybeFail are counted. After a run of N operations, FailAfter(N - 1)
  // makes the last of them raise, and FailAfter(0) makes the first raise.
  int64_t Operations() const { return FFetches + FAllocations; }

  TIndexDefinitions& Definitions() { return FDefinitions; }
  int32_t PageCount() const { return static_cast<int32_t>(FPages.size()); }
  // at() throws for a number outside 1..PageCount.
  TPageData& Page(int32_t number) { return FPages.at(number - 1); }
  // Adds a page at the end of the file, initialised for the index (for
  // building damaged trees by hand).
  int32_t AddPage(uint8_t indexPos) {
    // Unlike AllocatePage, the page is not pinned, marked or counted, and the free chain and
    // FFreed are left alone.
    const int32_t number = FDefinitions.GetNextEndingPage();
    FPages.emplace_back(FPageSize);
    FPages.back().SetErrorTableName(&StoreTableName());
    FPages.back().Initialize(FDefinitions.GetKeyDescription(indexPos));
    FState.emplace_back();
    FDefinitions.SetNextEndingPage(number + 1);
    return number;
  }

  int32_t PinnedPages() const {
    int32_t n = 0;
    // A sum over all pages, so one page pinned twice counts 2.
    for (const auto& s : FState) n += s.Pins;
    return n;
  }
  int64_t BadReleases() const { return FBadReleases; }
  int64_t UnmarkedChanges() const { return FUnmarkedChanges; }
  int64_t ReuseViolations() const { return FReuseViolations; }
  int64_t Frees() const { return FFrees; }
  int64_t Allocations() const { return FAllocations; }
  // Pages freed and not taken again, in freeing order.
  const std::vector<int32_t>& FreedPages() const { return FFreed; }

 private:
  // Per page: how many handles are out, whether it was marked dirty since its first pin, and, when
  // tracking is on, its snapshot from that pin.
  struct TPageState {
    int32_t Pins = 0;
    bool Marked = false;
    std::vector<uint8_t> Snapshot;
  };

  // The snapshot is the encoded header, then the compressed size as four bytes low first (0x0102
  // gives 02 01 00 00), then, for index pages, the bytes of every entry from 1 to the key count.
  // Data pages contribute only the header and the size.
  static std::vector<uint8_t> Snapshot(const TPageData& page) {
    std::vector<uint8_t> out(PAGE_HEADER_SIZE);
    EncodePageHeader(page.GetHeader(), out.data());
    // The wide compressed size is not fully in the encoded header.
    const uint32_t size = static_cast<uint32_t>(page.GetCompressedSize());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
    if (!page.IsDataPage()) {
      for (int32_t k = 1; k <= page.GetNumberOfKeys(); ++k) {
        const auto e = page.GetEntry(k);
        out.insert(out.end(), e.begin(), e.end());
      }
    }
    return out;
  }

  // Counts down one per call; the call that finds 0 raises and switches failure off. With
  // FailAfter(2), the first two calls pass (2 to 1, then 1 to 0) and the third raises
  // VORLEX_READERR.
  void MaybeFail() {
    if (FFailCountdown == 0) {
      FFailCountdown = -1;
      RaiseError(VORLEX_READERR, {.TableName = StoreTableName()});
    }
    if (FFailCountdown > 0) --FFailCountdown;
  }

  TPageHandle Pin(int32_t number) {
    TPageState& s = FState[number - 1];
    // Only the first pin resets the dirty mark and takes the snapshot; later pins share them.
    if (s.Pins++ == 0) {
      s.Marked = false;
      if (FTrackChanges) s.Snapshot = Snapshot(FPages[number - 1]);
    }
    // The handle points into the deques. A deque keeps element addresses when it grows at the end,
    // so handles stay valid while AllocatePage or AddPage appends pages.
    return {.Page = &FPages[number - 1], .Token = &s, .Number = number};
  }

  uint32_t FPageSize;
  TIndexDefinitions FDefinitions;
  // Page n is at index n - 1, as in FState.
  std::deque<TPageData> FPages;
  std::deque<TPageState> FState;
  // Freed page numbers in freeing order; AllocatePage expects to take them from the back.
  std::vector<int32_t> FFreed;
  // -1 means never fail; see MaybeFail.
  int64_t FFailCountdown = -1;
  bool FTrackChanges = true;
  int64_t FFetches = 0;
  int64_t FAllocations = 0;
  int64_t FFrees = 0;
  int64_t FBadReleases = 0;
  int64_t FUnmarkedChanges = 0;
  int64_t FReuseViolations = 0;
};

// Checks the whole tree of an index against the keys it should hold (key ->
// record number, in key order) and reports every broken rule as a test
// failure. Returns the tree's height (0 for an empty index).
class TTreeChecker {
 public:
  // Holds the store by reference; Check resets its own state first, so it can be called again.
  TTreeChecker(TMemoryPageStore& store, uint8_t indexPos) : FStore(store), FIndexPos(indexPos) {}

  // The store's counters are checked first, so pins left behind, bad releases, unmarked changes
  // and reuse violations show up even when the tree itself is sound.
  int Check(const std::map<TKey, int32_t>& expected) {
    FLevels.clear();
    FLeafKeys.clear();
    // Indexed by page number, so slot 0 stays unused. Walk and CheckFreeChain both mark pages
    // here, which is how a page found in both places, or in neither, is detected.
    FSeen.assign(FStore.PageCount() + 1, false);
    const TIndexDefinition& def = FStore.Definitions().GetIndexDefinition(FIndexPos);
    FKeySize = def.KeySize;
    FStatistics = !def.NoKeyStatistics;
    EXPECT_EQ(FStore.PinnedPages(), 0) << "pages left pinned";
    EXPECT_EQ(FStore.BadReleases(), 0);
    EXPECT_EQ(FStore.UnmarkedChanges(), 0) << "a page changed without being marked dirty";
    EXPECT_EQ(FStore.ReuseViolations(), 0) << "free pages not reused last-freed-first";

    const int32_t root = FStore.GetRootPage(FIndexPos);
    int height = 0;
    if (root == 0) {
      EXPECT_TRUE(expected.empty()) << "empty index but " << expected.size() << " keys expected";
    } else {
      int leafDepth = -1;
      Walk(root, 0, nullptr, leafDepth);
      // Depth counts from 0 at the root. A root that is itself a leaf gives height 1, and a root
      // over leaves gives 2.
      height = leafDepth + 1;
      CheckLinks();
      // The leaves in order hold exactly the expected keys.
      EXPECT_EQ(FLeafKeys.size(), expected.size());
      auto it = expected.begin();
      // Stops at the first mismatch so that one difference does not become a failure for every
      // later entry. A difference in length is reported by the check above.
      for (size_t i = 0; i < FLeafKeys.size() && it != expected.end(); ++i, ++it) {
        if (FLeafKeys[i].first != it->first || FLeafKeys[i].second != it->second) {
          ADD_FAILURE() << "leaf entry " << i << " differs from the reference";
          break;
        }
      }
    }
    // Runs for an empty index too, where every page must be on the free chain.
    CheckFreeChain();
    return height;
  }

 private:
  // Returns the number of keys in the subtree.
  int64_t Walk(int32_t number, int depth, const uint8_t* expectedFirst, int& leafDepth) {
    if (number < 1 || number > FStore.PageCount()) {
      ADD_FAILURE() << "page number " << number << " outside the file";
      return 0;
    }
    // Catches cycles and shared children before recursing.
    if (FSeen[number]) {
      ADD_FAILURE() << "page " << number << " reached twice";
      return 0;
    }
    FSeen[number] = true;
    TPageData& page = FStore.Page(number);
    const int32_t n = page.GetNumberOfKeys();
    const uint8_t type = page.GetPageType();
    if (depth == 0) {
      EXPECT_TRUE(type == ROOT_NODE || type == BOTH_NODE) << "root type " << int(type);
      // The root has no siblings, so both of its links are 0.
      EXPECT_EQ(page.GetLeftNumber(), 0);
      EXPECT_EQ(page.GetRightNumber(), 0);
      // A root with a single child would have handed the root over to it.
      if (type == ROOT_NODE) {
        EXPECT_GE(n, 2) << "root page " << number;
      }
    } else {
      EXPECT_TRUE(type == INTERNAL_NODE || type == EXTERNAL_NODE) << "page " << number << " type " << int(type);
    }
    EXPECT_GT(n, 0) << "page " << number << " without entries";
    EXPECT_EQ(page.KeySize(), FKeySize);
    EXPECT_FALSE(page.PageDataOverflowed()) << "page " << number << " overflowed";
    // An empty page was already reported; stopping here keeps GetKey(1) off it.
    if (n == 0) return 0;
    // In an internal page, each entry's key equals the first key of the child it points to.
    if (expectedFirst) {
      EXPECT_EQ(std::memcmp(page.GetKey(1), expectedFirst, FKeySize), 0)
          << "upper key differs from the first key of page " << number;
    }
    // Keys strictly increase within a page, so no key appears twice on it.
    for (int32_t k = 2; k <= n; ++k) {
      EXPECT_LT(std::memcmp(page.GetKey(k - 1), page.GetKey(k), FKeySize), 0)
          << "page " << number << " out of order at " << k;
    }
    // The walk is depth-first, left to right, so each level's list comes out in key order;
    // CheckLinks relies on this.
    if (FLevels.size() <= size_t(depth)) FLevels.resize(depth + 1);
    FLevels[depth].push_back(number);

    if (page.IsLeaf()) {
      // The first leaf reached fixes the depth that every other leaf must have.
      if (leafDepth < 0) leafDepth = depth;
      EXPECT_EQ(leafDepth, depth) << "leaves at different depths";
      for (int32_t k = 1; k <= n; ++k) {
        // Leaves are visited in key order, so FLeafKeys ends up sorted like the reference map.
        FLeafKeys.emplace_back(TKey(page.GetKey(k), page.GetKey(k) + FKeySize), page.GetRecordNumber(k));
      }
      CheckCompression(page, number);
      return n;
    }
    int64_t total = 0;
    for (int32_t k = 1; k <= n; ++k) {
      const TKey key(page.GetKey(k), page.GetKey(k) + FKeySize);
      // In an internal page the record number is the child's page number. Example: children with 3
      // and 4 keys need lower-key counts of 3 and 4, and this page then returns 7.
      const int64_t below = Walk(page.GetRecordNumber(k), depth + 1, key.data(), leafDepth);
      if (FStatistics) {
        EXPECT_EQ(page.GetLowerKeyCount(k), below) << "lower-key count of page " << number << " entry " << k;
      } else {
        // Without statistics, the counts stay 0.
        EXPECT_EQ(page.GetLowerKeyCount(k), 0);
      }
      total += below;
    }
    return total;
  }

  void CheckCompression(TPageData& page, int32_t number) {
    // A page that does not compress keeps a compressed size of 0.
    if (!page.IsCompressing()) {
      EXPECT_EQ(page.GetCompressedSize(), 0);
      return;
    }
    // The duplicate and trailing byte counts stored for each entry must equal what the page
    // computes afresh.
    for (int32_t k = 1; k <= page.GetNumberOfKeys(); ++k) {
      const uint8_t d = page.CalculateDuplicateByteCount(k);
      EXPECT_EQ(page.GetDuplicateByteCount(k), d) << "page " << number << " entry " << k;
      EXPECT_EQ(page.GetTrailingByteCount(k), page.CalculateTrailingByteCount(k, d))
          << "page " << number << " entry " << k;
    }
    // The recalculation runs on a copy so the page under check is not changed.
    TPageData copy = page;
    copy.RecalculateTotalCompressedSize();
    EXPECT_EQ(page.GetCompressedSize(), copy.GetCompressedSize()) << "compressed size of page " << number;
    // Encoding the page and decoding its header shows that the compressed size survives the trip
    // to stored form.
    std::vector<uint8_t> stored(page.PageSize());
    page.Encode(stored.data(), stored.size());
    EXPECT_EQ(DecodePageHeader(stored.data()).CompressedSize, page.GetCompressedSize());
  }

  void CheckLinks() {
    // The pages on one level form a chain: each links left to the one before and right to the one
    // after, with 0 at both ends.
    for (size_t level = 0; level < FLevels.size(); ++level) {
      const auto& pages = FLevels[level];
      for (size_t i = 0; i < pages.size(); ++i) {
        TPageData& page = FStore.Page(pages[i]);
        EXPECT_EQ(page.GetLeftNumber(), i == 0 ? 0 : pages[i - 1]) << "left link of page " << pages[i];
        EXPECT_EQ(page.GetRightNumber(), i + 1 == pages.size() ? 0 : pages[i + 1])
            << "right link of page " << pages[i];
      }
    }
  }

  // Every page is either in the tree or on the free chain, never both.
  void CheckFreeChain() {
    int32_t number = FStore.Definitions().GetNextFreePage();
    int guard = 0;
    // The guard allows at most PageCount + 1 steps, so a loop ends the walk with a nonzero number,
    // which is reported below.
    while (number != 0 && guard++ <= FStore.PageCount()) {
      if (number < 1 || number > FStore.PageCount()) {
        ADD_FAILURE() << "free chain leaves the file";
        return;
      }
      EXPECT_FALSE(FSeen[number]) << "page " << number << " both free and in use";
      FSeen[number] = true;
      // A free page holds no keys, and its right link is the next free page.
      EXPECT_EQ(FStore.Page(number).GetNumberOfKeys(), 0);
      number = FStore.Page(number).GetRightNumber();
    }
    EXPECT_EQ(number, 0) << "free chain loops";
    // Together with Walk's marks, every page in the file must be accounted for.
    for (int32_t p = 1; p <= FStore.PageCount(); ++p) EXPECT_TRUE(FSeen[p]) << "page " << p << " lost";
  }

  TMemoryPageStore& FStore;
  uint8_t FIndexPos;
  uint16_t FKeySize = 0;
  bool FStatistics = true;
  // Page numbers per depth, in left-to-right order.
  std::vector<std::vector<int32_t>> FLevels;
  // Key and record number of every leaf entry, in walk order.
  std::vector<std::pair<TKey, int32_t>> FLeafKeys;
  std::vector<bool> FSeen;
};

}  // namespace vorlex::test
