// Fetching the next record, building keys and comparing them allocate
// nothing once the caches hold the table.
#include <atomic>
#include <cstdlib>
#include <new>

#include "cursor/cursortest.h"

namespace {
// Switched on only around the measured stretches, so that setup and the test framework's own
// allocations are not counted.
std::atomic<bool> gCounting{false};
// Counts calls, not bytes, and is reset to 0 before each measured stretch.
std::atomic<long> gAllocations{0};
}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Every plain form is replaced, so that allocation and release always pair
// up (sanitizers check that).
namespace {
void* CountedAllocation(std::size_t size) noexcept {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which the throwing forms would report as bad_alloc. Asking for at
  // least one byte avoids that.
  return std::malloc(size ? size : 1);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = CountedAllocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = CountedAllocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocation(size); }
// Every delete form releases with free to match the malloc above. The sized forms ignore the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace vorlex::test {
namespace {

// The bool parameter is passed to Open, and the instantiation below runs the suite with both
// values.
class AllocationTest : public CursorTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AllocationTest, StepsSearchesAndKeysDoNotAllocate) {
  Create("t", StandardTable());
  TDataCursor& c = Open("t", GetParam());
  // Few enough records for the caches to hold them all.
  for (int32_t code = 1; code <= 200; ++code) {
    // code % 37 repeats names, so the name index holds duplicate keys. Odd codes get Lima and even
    // codes get Oslo.
    auto r = Record(c, code, Numbered("name", code % 37), code % 2 ? "Lima" : "Oslo");
    c.AppendRecord(r.data());
  }
  std::vector<uint8_t> r(c.GetRecordSize());
  // A search record holding only the code 150 and an empty name.
  auto key = Record(c, 150, "");
  std::vector<uint8_t> k1(KEY_BUFFER_SIZE), k2(KEY_BUFFER_SIZE);
  // Index 0, index 1 and the physical order are each measured.
  for (uint8_t pos : {uint8_t{0}, uint8_t{1}, PHYSICAL_INDEX_POS}) {
    c.SetIndexPos(pos);
    Codes(c);  // warms the caches
    c.SetToBegin();
    gAllocations = 0;
    gCounting = true;
    int32_t count = 0;
    while (c.GetNextRecord(r.data()) == 0) ++count;
    while (c.GetPriorRecord(r.data()) == 0) --count;
    gCounting = false;
    // A forward walk to the end and a backward walk to the start each pass 200 records, so the
    // count returns to 0.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(gAllocations.load(), 0) << "index " << int(pos);
  }
  c.SetIndexPos(0);
  gAllocations = 0;
  gCounting = true;
  for (int i = 0; i < 50; ++i) {
    // Each round finds code 150, builds keys from the found record and from the search record, and
    // expects them to compare equal, all without allocating.
    EXPECT_TRUE(c.Find(false, key.data(), 0, false, 0, r.data()));
    GetKeyValues(c.GetKeyInformation(), std::span<const uint8_t>(r.data(), r.size()), k1.data());
    GetKeyValues(c.GetKeyInformation(), std::span<const uint8_t>(key.data(), key.size()), k2.data());
    EXPECT_EQ(CompareKeys(c.GetKeyInformation(), k1.data(), k2.data(), c.GetKeyInformation().KeySize), 0);
  }
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(SharedAndExclusive, AllocationTest, ::testing::Bool());

}  // namespace
}  // namespace vorlex::test
