// The search, insert and delete paths of the tree allocate nothing of their
// own: once the pages have room, keys go in and out without touching the heap.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "btree/memstore.h"
#include "engine/index/btree.h"

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
}  // namespace

// The replacements pair malloc with free; once inlined at -O2 the compiler
// cannot see that and warns about a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vorlex::test {
namespace {

TEST(BTreeAllocationTest, SearchInsertAndRemoveDoNotAllocate) {
  constexpr uint8_t kPos = 1;
  constexpr uint16_t kKeySize = 60;
  TMemoryPageStore store(MIN_PAGE_SIZE, MakeIndex(kKeySize, false, BOTH_COMPRESS), kPos);
  TIndexTree tree(store);
  tree.SetIndex(kPos, store.Definitions().GetKeyDescription(kPos), "ByName");
  std::vector<TKey> keys;
  for (uint32_t v = 0; v < 600; ++v) {
    TKey key(kKeySize, 0);
    key[0] = 1;
    key[1] = static_cast<uint8_t>('a' + v % 7);
    key[2] = static_cast<uint8_t>('a' + v / 7 % 26);
    key[kKeySize - 1] = static_cast<uint8_t>(v);
    key[kKeySize - 2] = static_cast<uint8_t>(v >> 8);
    tree.AddIndexKey(key.data(), static_cast<int32_t>(v + 1));
    keys.push_back(std::move(key));
  }
  // Every page has already held one more entry than it holds now.
  for (const TKey& key : keys) {
    tree.RemoveIndexKey(key.data());
    tree.AddIndexKey(key.data(), 1);
  }

  store.TrackChanges(false);
  gAllocations = 0;
  gCounting = true;
  for (int round = 0; round < 3; ++round) {
    for (const TKey& key : keys) {
      EXPECT_TRUE(tree.SearchIndexKeys(key.data()));
      tree.RemoveIndexKey(key.data());
      tree.AddIndexKey(key.data(), 1);
    }
  }
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0);
  EXPECT_EQ(store.PinnedPages(), 0);
}

}  // namespace
}  // namespace vorlex::test
