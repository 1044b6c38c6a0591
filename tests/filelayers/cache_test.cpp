/*
 * Checks the block cache of a buffered file through a test subclass. Blocks are fetched with
 * GetBuffer and handed back with PutBuffer, and blocks marked dirty are queued. The tests cover
 * flushing in runs, recycling or growing once the memory budget is full, read-ahead windows, short
 * reads, size limits, locking, failed flushes and encryption. Each test writes a raw image with
 * MakeFileImage, opens it through the fixture and compares cached and on-disk blocks with
 * Pattern(number, size, generation). TFakeHost settings such as ReadAhead, Transaction, MaxSize
 * and LockResult are set before the calls they affect, and it counts lock calls for the tests to
 * check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>

#include "common/testutil.h"
#include "fixtures.h"

namespace vorlex::test {
namespace {

// Block n lies at kHeader + (n - 1) * kBlock in the image, so block 3 starts at 64 + 32 = 96.
constexpr int32_t kBlock = 16;
constexpr int64_t kHeader = 64;
// (16 + 44) * 4 <= 250 < (16 + 44) * 5: a data cache of four blocks.
constexpr int32_t kFourBlockBudget = 250;

// Each test gets its own temporary directory, engine and host, so cache budgets and host settings
// changed by one test never reach another.
class CacheTest : public ::testing::Test {
 protected:
  // A file of `onDisk` blocks whose header says `used` blocks are in use.
  std::unique_ptr<TTestFile> Open(int32_t onDisk, int32_t used, bool exclusive,
                                  const TBufferedFileConstants& constants = kDataFileConstants) {
    // The image is written before OpenFile, so the file opens on exactly onDisk numbered blocks.
    WriteRaw(path, MakeFileImage(kHeader, kBlock, onDisk));
    auto file = std::make_unique<TTestFile>(engine, &host, kBlock, kHeader, constants);
    file->FFileName = path;
    file->FExclusive = exclusive;
    file->OpenFile();
    // FNextEnding is set after OpenFile and before InitializeBuffers; used 5 gives 6, and
    // ShortReads passes 5 on disk with 10 in use so the header claims blocks the file lacks.
    file->FNextEnding = used + 1;
    // The capacity comes from the engine budget at this point, which is why tests set
    // engine.FMaxDataBufferSize before calling Open.
    file->InitializeBuffers();
    return file;
  }

  // Fetches and at once gives the block back, so it is never left pinned; the copy is taken before
  // PutBuffer, and a missing buffer yields an empty vector.
  std::vector<uint8_t> Get(TTestFile& file, int32_t number, bool readAhead = false, int direction = READ_CURRENT) {
    TBuffer* b = nullptr;
    EXPECT_TRUE(file.GetBuffer(nullptr, 0, number, readAhead, direction, b));
    if (!b) return {};
    std::vector<uint8_t> content(b->Data(), b->Data() + b->FSize);
    file.PutBuffer(b);
    return content;
  }

  // ASSERT_TRUE here only leaves this helper, not the calling test; setting FIsDirty before
  // PutBuffer is what the tests expect to queue the block.
  void Modify(TTestFile& file, int32_t number, int generation) {
    TBuffer* b = nullptr;
    ASSERT_TRUE(file.GetBuffer(nullptr, 0, number, false, READ_CURRENT, b));
    auto content = Pattern(number, kBlock, generation);
    std::memcpy(b->Data(), content.data(), content.size());
    b->FIsDirty = true;
    file.PutBuffer(b);
  }

  // Reads the file afresh on each call, so it shows only what a flush has written, never the
  // cache.
  std::vector<uint8_t> DiskBlock(int32_t number) {
    auto image = ReadRaw(path);
    size_t at = static_cast<size_t>(kHeader + (number - 1) * kBlock);
    // A block past the end returns empty instead of reading out of range; block 6 of a five-block
    // file needs 64 + 80 + 16 = 160 bytes but the image has 144.
    if (image.size() < at + kBlock) return {};
    return std::vector<uint8_t>(image.begin() + at, image.begin() + at + kBlock);
  }

  // dir is declared before path because path is built from it during member initialization.
  TempDir dir;
  std::string path = dir.File("cache.dat");
  TDataEngine engine;
  TFakeHost host;
};

// Block 6 of a five-block file is new, so no read and no lock happen and the fetch counts as a hit
// with zeroed data.
TEST_F(CacheTest, AppendingPastTheLastBlockReadsNothingAndAdvancesTheHeader) {
  auto file = Open(5, 5, false);
  TBuffer* b = nullptr;
  ASSERT_TRUE(file->GetBuffer(nullptr, 0, 6, true, READ_FORWARD, b));
  EXPECT_EQ(b->FNumber, 6);
  EXPECT_EQ(b->FUseCount, 1);
  EXPECT_TRUE(std::all_of(b->Data(), b->Data() + b->FSize, [](uint8_t c) { return c == 0; }));
  EXPECT_EQ(file->FNextEnding, 7);
  EXPECT_TRUE(file->FHeaderDirty);
  EXPECT_EQ(file->GetReads(), 0);
  EXPECT_EQ(file->GetCacheMisses(), 0);
  EXPECT_EQ(file->GetCacheHits(), 1);
  EXPECT_EQ(host.LockCalls, 0);

  // The block reaches the file at the next flush, right after block 5.
  auto content = Pattern(6, kBlock, 1);
  std::memcpy(b->Data(), content.data(), content.size());
  b->FIsDirty = true;
  file->PutBuffer(b);
  // Until the flush the image still ends after block 5: 64 + 5 * 16 = 144 bytes.
  EXPECT_EQ(ReadRaw(path).size(), static_cast<size_t>(kHeader + 5 * kBlock));
  EXPECT_TRUE(file->FlushBuffers());
  EXPECT_EQ(DiskBlock(6), content);
  EXPECT_EQ(DiskBlock(5), Pattern(5, kBlock));
}

TEST_F(CacheTest, QueuedWritesGoOutInRunsOfConsecutiveBlocks) {
  struct Case {
    bool exclusive;
    std::vector<int32_t> order;
    int64_t writes;
  };
  // Expected writes count runs of consecutive numbers: {7, 8, 9, 12} makes 7-9 and 12, two writes;
  // {12, 1, 11, 2, 10, 3} sorted makes 1-3 and 10-12, also two.
  const Case cases[] = {
      {false, {7, 8, 9, 12}, 2},
      {false, {1, 2, 3, 4, 5, 6}, 1},
      {false, {3, 5}, 2},
      // An exclusive file writes its changed blocks in block order.
      {true, {12, 9, 8, 7}, 2},
      {true, {12, 1, 11, 2, 10, 3}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "exclusive " << c.exclusive << " first " << c.order.front());
    auto file = Open(12, 12, c.exclusive);
    for (int32_t n : c.order) Modify(*file, n, 1);
    // Each modified block is queued exactly once.
    EXPECT_EQ(file->GetQueuedCount(), c.order.size());
    EXPECT_TRUE(file->FlushBuffers());
    EXPECT_EQ(file->GetWrites(), c.writes);
    EXPECT_EQ(file->GetQueuedCount(), 0u);
    for (int32_t n = 1; n <= 12; ++n) {
      bool changed = std::find(c.order.begin(), c.order.end(), n) != c.order.end();
      // Changed blocks must carry generation 1 and every other block its original pattern, so a
      // run may not spill over its neighbours.
      EXPECT_EQ(DiskBlock(n), Pattern(n, kBlock, changed ? 1 : 0)) << "block " << n;
    }
    // Nothing left to write.
    EXPECT_FALSE(file->FlushBuffers());
    file->CloseFile();
  }
}

TEST_F(CacheTest, CapacityAndReadAheadFollowTheMemoryBudget) {
  struct Case {
    const TBufferedFileConstants* constants;
    int32_t blockSize;
    int32_t maxCount;  // 0: engine default
    int32_t capacity;
    int32_t readAhead;
  };
  // For the data-file rows the expected read-ahead is a quarter of the capacity rounded down, with
  // one as the floor: 234 gives 58, 100 gives 25, 1 gives 1.
  const Case cases[] = {
      {&kDataFileConstants, 96, 0, 234, 58},      // 32768 div (96 + 44)
      {&kIndexFileConstants, 4096, 0, 15, 1},     // 65536 div (4083 + 64)
      {&kBlobFileConstants, 512, 0, 58, 1},       // 32768 div (494 + 64)
      {&kDataFileConstants, 0, 0, 8192, 2048},    // no buffer size: the block count limit
      {&kDataFileConstants, 40000, 0, 1, 1},      // larger than the budget: still one block
      {&kDataFileConstants, 8, 100, 100, 25},     // 32768 div 52 = 630, cut to the count limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "block size " << c.blockSize);
    TDataEngine local;
    // A zero maxCount leaves the engine's default count limit in place.
    if (c.maxCount) local.FMaxDataBufferCount = c.maxCount;
    // No file is opened here; capacity and read-ahead are computed from the block size, constants
    // and engine alone.
    TTestFile file(local, &host, c.blockSize, 512, *c.constants);
    EXPECT_EQ(file.CalculateCapacity(), c.capacity);
    EXPECT_EQ(file.CalculateReadAhead(), c.readAhead);
    file.InitializeBuffers();
    // InitializeBuffers must arrive at the same values the Calculate methods returned.
    EXPECT_EQ(file.GetBufferCapacity(), c.capacity);
    EXPECT_EQ(file.FReadAheadBuffers, c.readAhead);
  }
}

TEST_F(CacheTest, FreeBuffersDiscardsQueuedBlocksWithoutWriting) {
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive);
    auto file = Open(6, 6, exclusive);
    Modify(*file, 2, 1);
    Modify(*file, 3, 1);
    TBuffer* appended = nullptr;
    // Block 7 is one past the six in use, so this fetch appends; it is then dirtied to be queued
    // with blocks 2 and 3.
    ASSERT_TRUE(file->GetBuffer(nullptr, 0, 7, false, READ_CURRENT, appended));
    appended->FIsDirty = true;
    file->PutBuffer(appended);

    file->FreeBuffers();
    EXPECT_EQ(file->GetBufferCount(), 0u);
    EXPECT_EQ(file->GetQueuedCount(), 0u);
    EXPECT_FALSE(file->FlushBuffers());
    EXPECT_EQ(file->GetWrites(), 0);
    // The image stays byte for byte as written, so no dropped block was written on the way out.
    EXPECT_EQ(ReadRaw(path), MakeFileImage(kHeader, kBlock, 6));
    // The next fetch reads what the file holds.
    EXPECT_EQ(Get(*file, 2), Pattern(2, kBlock));
    file->CloseFile();
  }
}

TEST_F(CacheTest, ReadAheadWindowIsCutAtBothEndsOfTheFile) {
  struct Case {
    int32_t number;
    bool readAhead;
    int direction;
    int32_t first, last;  // blocks read in the one operation
  };
  // With host.ReadAhead 8, forward from 10 covers 10 to 17; from 97 backward only 97 to 100 are in
  // use, four blocks, so the window is 94 to 97.
  const Case cases[] = {
      {10, true, READ_FORWARD, 10, 17},
      {98, true, READ_FORWARD, 98, 100},
      {50, true, READ_BACKWARD, 43, 50},
      {3, true, READ_BACKWARD, 1, 3},
      // The window is also cut to the blocks from Number to the last in use.
      {100, true, READ_BACKWARD, 100, 100},
      {97, true, READ_BACKWARD, 94, 97},
      {10, true, READ_CURRENT, 10, 10},
      {10, false, READ_FORWARD, 10, 10},
  };
  host.ReadAhead = 8;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "block " << c.number << " direction " << c.direction);
    auto file = Open(100, 100, false);
    EXPECT_EQ(Get(*file, c.number, c.readAhead, c.direction), Pattern(c.number, kBlock));
    EXPECT_EQ(file->GetReads(), 1);
    EXPECT_EQ(file->GetCacheMisses(), 1);
    // Total reads are counted in bytes: the window 10 to 17 gives 8 * 16 = 128.
    EXPECT_EQ(file->GetTotalReads(), int64_t{c.last - c.first + 1} * kBlock);
    EXPECT_EQ(file->GetBufferCount(), static_cast<size_t>(c.last - c.first + 1));
    for (int32_t n = c.first; n <= c.last; ++n) {
      TBuffer* cached = file->FindCachedBuffer(n);
      ASSERT_NE(cached, nullptr) << n;
      EXPECT_EQ(std::vector<uint8_t>(cached->Data(), cached->Data() + kBlock), Pattern(n, kBlock)) << n;
    }
    // The blocks of the window are now hits.
    for (int32_t n = c.first; n <= c.last; ++n) Get(*file, n);
    EXPECT_EQ(file->GetReads(), 1);
    file->CloseFile();
  }
}

TEST_F(CacheTest, RecyclingWhenTheCacheIsFull) {
  struct Case {
    const char* name;
    bool exclusive;
    bool bufferAll;
    bool dirty;
    int64_t writes;       // flushes forced by the fetch of block 5
    size_t count;         // blocks cached afterwards
    int32_t capacity;
  };
  // The budget allows four blocks; a shared file cannot recycle its queued blocks, so its capacity
  // grows by 64, while an exclusive file flushes blocks 1 to 4 in one write and then recycles.
  const Case cases[] = {
      {"exclusive, clean: least recently used recycled", true, false, false, 0, 4, 4},
      {"exclusive, all dirty: flushed, then recycled", true, false, true, 1, 4, 4},
      {"shared, clean: recycled", false, false, false, 0, 4, 4},
      {"shared, all queued: grows by the step", false, false, true, 0, 5, 4 + 64},
      {"buffer all: grows", true, true, false, 0, 5, 4 + 64},
  };
  engine.FMaxDataBufferSize = kFourBlockBudget;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = Open(10, 10, c.exclusive);
    file->FBufferAll = c.bufferAll;
    // kFourBlockBudget gives capacity 4, so fetching block 5 finds the cache full.
    ASSERT_EQ(file->GetBufferCapacity(), 4);
    for (int32_t n = 1; n <= 4; ++n) {
      if (c.dirty) {
        Modify(*file, n, 1);
      } else {
        Get(*file, n);
      }
    }
    EXPECT_EQ(Get(*file, 5), Pattern(5, kBlock));
    EXPECT_EQ(file->GetWrites(), c.writes);
    EXPECT_EQ(file->GetBufferCount(), c.count);
    EXPECT_EQ(file->GetBufferCapacity(), c.capacity);
    if (c.writes) {
      // After the forced flush, blocks 1 to 4 on disk hold generation 1.
      for (int32_t n = 1; n <= 4; ++n) EXPECT_EQ(DiskBlock(n), Pattern(n, kBlock, 1)) << n;
    }
    if (c.count == 4) {
      // The least recently used block (1) made room.
      EXPECT_EQ(file->FindCachedBuffer(1), nullptr);
      // The MRU order lists the most recently used block first.
      EXPECT_EQ(file->GetMRUOrder(), (std::vector<int32_t>{5, 4, 3, 2}));
    }
    // Every changed block still reads back with its change.
    for (int32_t n = 1; n <= 5; ++n) EXPECT_EQ(Get(*file, n), Pattern(n, kBlock, c.dirty && n <= 4 ? 1 : 0)) << n;
    file->FlushBuffers();
    file->CloseFile();
  }
}

// A full exclusive cache recycles its least recently used clean, unpinned
// block, however many dirty or pinned blocks were used before it, and
// writes nothing for it.
TEST_F(CacheTest, RecyclesTheLeastRecentlyUsedCleanBlock) {
  enum Step : uint8_t { kGet, kModify, kPin, kFlush };
  struct Case {
    const char* name;
    std::vector<std::pair<Step, int32_t>> steps;
    // Pinned blocks are given back before block 5 is fetched.
    bool release;
    int32_t recycled;
    int64_t writes;
  };
  // In the flush case blocks 1 to 4 are clean after the flush; by last use the order is 3, 4, 2,
  // 1, so 3 is the oldest and goes; its one write comes from the flush, not from fetching block 5.
  const Case cases[] = {
      {"older dirty blocks are passed over",
       {{kModify, 1}, {kModify, 2}, {kGet, 3}, {kGet, 4}},
       false,
       3,
       0},
      {"a clean block used again moves up",
       {{kGet, 1}, {kGet, 2}, {kModify, 3}, {kGet, 4}, {kGet, 1}},
       false,
       2,
       0},
      {"a flush makes the dirty blocks candidates again, in their order of use",
       {{kModify, 1}, {kModify, 2}, {kModify, 3}, {kModify, 4}, {kFlush, 0}, {kGet, 2}, {kGet, 1}},
       false,
       3,
       1},
      {"a pinned block is passed over",
       {{kPin, 1}, {kGet, 2}, {kGet, 3}, {kGet, 4}},
       false,
       2,
       0},
      {"a block given back after others were used keeps its place by its use",
       {{kPin, 1}, {kGet, 2}, {kGet, 3}, {kGet, 4}, {kGet, 2}, {kGet, 3}, {kGet, 4}},
       true,
       1,
       0},
  };
  engine.FMaxDataBufferSize = kFourBlockBudget;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = Open(10, 10, true);
    ASSERT_EQ(file->GetBufferCapacity(), 4);
    // Pinned blocks stay out of the cache until PutBuffer, which makes them ineligible for
    // recycling.
    std::vector<TBuffer*> pinned;
    for (const auto& [step, n] : c.steps) {
      switch (step) {
        case kGet:
          Get(*file, n);
          break;
        case kModify:
          Modify(*file, n, 1);
          break;
        case kPin: {
          TBuffer* b = nullptr;
          ASSERT_TRUE(file->GetBuffer(nullptr, 0, n, false, READ_CURRENT, b));
          pinned.push_back(b);
          break;
        }
        case kFlush:
          file->FlushBuffers();
          break;
      }
    }
    // In the release case block 1 was last used when pinned, before the later fetches of 2, 3 and
    // 4, so it is the one recycled.
    if (c.release) {
      for (TBuffer* b : pinned) file->PutBuffer(b);
      pinned.clear();
    }
    const int64_t writesBefore = file->GetWrites();
    EXPECT_EQ(Get(*file, 5), Pattern(5, kBlock));
    // Fetching block 5 must write nothing, which shows a clean block was chosen over any dirty
    // one.
    EXPECT_EQ(file->GetWrites() - writesBefore, 0);
    EXPECT_EQ(file->GetWrites(), c.writes);
    EXPECT_EQ(file->GetBufferCount(), 4u);
    EXPECT_EQ(file->FindCachedBuffer(c.recycled), nullptr);
    // Pins still held are given back only after block 5 was fetched, so the loop below can fetch
    // those blocks again.
    for (TBuffer* b : pinned) file->PutBuffer(b);
    // Nothing changed was lost.
    for (int32_t n = 1; n <= 5; ++n) {
      const bool modified = std::any_of(c.steps.begin(), c.steps.end(),
                                        [n](const auto& s) { return s.first == kModify && s.second == n; });
      EXPECT_EQ(Get(*file, n), Pattern(n, kBlock, modified ? 1 : 0)) << n;
    }
    file->FlushBuffers();
    file->CloseFile();
  }
}

TEST_F(CacheTest, AdjustBuffersShrinksBackToTheCapacity) {
  engine.FMaxDataBufferSize = kFourBlockBudget;
  // A shared file cannot recycle queued blocks, so eight modified blocks make the cache grow past
  // its capacity of four.
  auto file = Open(10, 10, false);
  for (int32_t n = 1; n <= 8; ++n) Modify(*file, n, 1);
  EXPECT_EQ(file->GetBufferCount(), 8u);
  // Queued blocks are never dropped.
  file->AdjustBuffers();
  EXPECT_EQ(file->GetBufferCount(), 8u);
  file->FlushBuffers();
  // Once the flush has cleared the queue, AdjustBuffers drops the least recently used blocks until
  // four remain.
  file->AdjustBuffers();
  EXPECT_EQ(file->GetBufferCount(), 4u);
  EXPECT_EQ(file->GetBufferCapacity(), 4);
  EXPECT_EQ(file->GetMRUOrder(), (std::vector<int32_t>{8, 7, 6, 5}));
}

// A flush forced by recycling in the middle of distributing a read-ahead
// window must not let the window's older copy of a just-written block back
// into the cache.
TEST_F(CacheTest, BlocksWrittenWhileAWindowIsDistributedKeepTheirNewContent) {
  engine.FMaxDataBufferSize = kFourBlockBudget;
  // Blocks 2 to 5 are modified first, filling the four-block cache with dirty blocks before the
  // read of block 1.
  auto file = Open(8, 8, true);
  for (int32_t n = 2; n <= 5; ++n) Modify(*file, n, 1);
  host.ReadAhead = 4;
  file->FReadAheadBuffers = 4;
  // The forward window reads blocks 1 to 4 from disk, where 2 to 4 still hold their old content;
  // making room for them forces the one flush of 2 to 5.
  EXPECT_EQ(Get(*file, 1, true, READ_FORWARD), Pattern(1, kBlock));
  EXPECT_EQ(file->GetWrites(), 1);
  for (int32_t n = 2; n <= 5; ++n) {
    EXPECT_EQ(DiskBlock(n), Pattern(n, kBlock, 1)) << n;
    EXPECT_EQ(Get(*file, n), Pattern(n, kBlock, 1)) << n;
  }
  for (int32_t n = 2; n <= 5; ++n) {
    if (TBuffer* b = file->FindCachedBuffer(n)) {
      // No block among 2 to 5 left in the cache may keep FReadFlag set after the fetch.
      EXPECT_FALSE(b->FReadFlag) << n;
    }
  }
}

TEST_F(CacheTest, ShortReads) {
  struct Case {
    const char* name;
    bool exclusive;
    bool transaction;
    bool written;
    int32_t number;
    int direction;
    uint16_t error;
  };
  // Five blocks on disk, ten in use according to the header.
  const Case cases[] = {
      {"shared file: read error", false, false, false, 7, READ_CURRENT, VORLEX_READERR},
      {"shared, backward window ending past the end", false, false, false, 7, READ_BACKWARD, VORLEX_READERR},
      {"exclusive, backward window ending past the end", true, false, false, 7, READ_BACKWARD, VORLEX_FILECORRUPT},
      {"transaction without writes: read error", false, true, false, 7, READ_CURRENT, VORLEX_READERR},
      {"exclusive: accepted, but no block results", true, false, false, 7, READ_CURRENT, VORLEX_FILECORRUPT},
      {"transaction after writes: accepted", false, true, true, 7, READ_CURRENT, VORLEX_FILECORRUPT},
      {"exclusive window partly read", true, false, false, 4, READ_FORWARD, 0},
      // Read-ahead beyond what the file holds is cut; the block asked for was read.
      {"shared window partly read", false, false, false, 4, READ_FORWARD, 0},
  };
  host.ReadAhead = 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The header claims ten blocks while the file holds five, so a fetch of block 7 reaches past
    // the end of the file.
    auto file = Open(5, 10, c.exclusive);
    host.Transaction = c.transaction;
    host.Written = c.written;
    TBuffer* b = nullptr;
    // CodeOf runs the call and yields the error code it raised, or 0 for the rows where the call
    // succeeds.
    EXPECT_EQ(CodeOf([&] { file->GetBuffer(nullptr, 0, c.number, true, c.direction, b); }), c.error);
    if (c.error == 0) {
      ASSERT_NE(b, nullptr);
      // Forward from 4 with ReadAhead 4 asks for 4 to 7 but only 4 and 5 exist; block 4 is
      // returned, 5 is cached, 6 is not.
      EXPECT_EQ(std::vector<uint8_t>(b->Data(), b->Data() + kBlock), Pattern(4, kBlock));
      EXPECT_NE(file->FindCachedBuffer(5), nullptr);
      EXPECT_EQ(file->FindCachedBuffer(6), nullptr);
      file->PutBuffer(b);
    }
    // Blocks that were read stay cached; nothing is invented for the others.
    EXPECT_EQ(file->FindCachedBuffer(6), nullptr);
    EXPECT_EQ(file->FindCachedBuffer(7), nullptr);
    file->CloseFile();
  }
}

TEST_F(CacheTest, CorruptRequestsAndFullTables) {
  struct Case {
    const char* name;
    const TBufferedFileConstants* constants;
    int32_t number;
    int64_t maxRecords;
    int64_t maxSize;
    uint16_t error;
  };
  // Five blocks in use: logical size 64 + 5 * 16 = 144.
  const Case cases[] = {
      {"record 0", &kDataFileConstants, 0, 1000, 100000, VORLEX_FILECORRUPT},
      {"page 0", &kIndexFileConstants, 0, 1000, 100000, VORLEX_INDEXCORRUPT},
      {"BLOB block 0", &kBlobFileConstants, 0, 1000, 100000, VORLEX_MEMOCORRUPT},
      {"negative number", &kDataFileConstants, -3, 1000, 100000, VORLEX_FILECORRUPT},
      {"record limit reached", &kDataFileConstants, 6, 5, 100000, VORLEX_TABLEFULL},
      {"size limit exceeded", &kDataFileConstants, 6, 1000, 143, VORLEX_TABLEFULL},
      {"size limit reached", &kDataFileConstants, 6, 1000, 144, 0},
      {"record limit does not bind an index file", &kIndexFileConstants, 6, 5, 100000, 0},
      {"size limit binds an index file", &kIndexFileConstants, 6, 1000, 100, VORLEX_TABLEFULL},
      {"existing block under a reached limit", &kDataFileConstants, 3, 5, 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.MaxRecords = c.maxRecords;
    host.MaxSize = c.maxSize;
    auto file = Open(5, 5, false, *c.constants);
    TBuffer* b = nullptr;
    EXPECT_EQ(CodeOf([&] { file->GetBuffer(nullptr, 0, c.number, false, READ_CURRENT, b); }), c.error);
    // Only a successful append of block 6 moves FNextEnding from 6 to 7; errors and fetches of
    // existing blocks leave it.
    EXPECT_EQ(file->FNextEnding, c.error == 0 && c.number == 6 ? 7 : 6);
    file->PutBuffer(b);
    file->CloseFile();
  }
}

TEST_F(CacheTest, MissTakesTheReadLockAndRestartsWhenChangesWereFound) {
  auto file = Open(10, 10, false);
  Get(*file, 3);
  // Only a miss takes the read lock; the first fetch of block 3 is one.
  EXPECT_EQ(host.LockCalls, 1);
  Get(*file, 3);  // hit: no lock
  EXPECT_EQ(host.LockCalls, 1);

  // Another process changed the table: the lock discards the caches.
  host.LockResult = false;
  // OnLock runs during the lock call, so the caches are freed just as a changed table would free
  // them.
  host.OnLock = [&] { file->FreeBuffers(); };
  // A non-null starting value shows that GetBuffer clears b when it gives up.
  TBuffer* b = reinterpret_cast<TBuffer*>(1);
  EXPECT_FALSE(file->GetBuffer(nullptr, 0, 4, true, READ_FORWARD, b));
  EXPECT_EQ(b, nullptr);
  // The read count stays at 1: after the lock reports changes, no read is made.
  EXPECT_EQ(file->GetReads(), 1);
  EXPECT_EQ(file->GetBufferCount(), 0u);

  // With strict change detection the cursor holds the lock already.
  host.LockResult = true;
  host.OnLock = nullptr;
  host.Strict = true;
  int calls = host.LockCalls;
  EXPECT_EQ(Get(*file, 4), Pattern(4, kBlock));
  // With host.Strict set the miss reads block 4 without another lock call.
  EXPECT_EQ(host.LockCalls, calls);
}

// A block whose encoding fails once, to interrupt a flush.
class TFailingBuffer : public TBuffer {
 public:
  // The buffer keeps a pointer to the file's FailOn, so a value set after the buffers exist still
  // takes effect.
  TFailingBuffer(TBufferedFile* file, int32_t* failOn) : TBuffer(file), FFailOn(failOn) {}
  void Write(uint8_t* writeBuffer) override {
    // FailOn 0 matches no fetched block, since fetches of block 0 are refused as corrupt.
    if (FNumber == *FFailOn) throw std::runtime_error("encoding failed");
    TBuffer::Write(writeBuffer);
  }
  int32_t* FFailOn;
};

class TFailingFile : public TTestFile {
 public:
  using TTestFile::TTestFile;
  // Every buffer this file creates is a TFailingBuffer, so the failure can hit any queued block.
  std::unique_ptr<TBuffer> CreateBuffer() override { return std::make_unique<TFailingBuffer>(this, &FailOn); }
  int32_t FailOn = 0;
};

TEST_F(CacheTest, BlocksNotWrittenByAFailedFlushStayQueued) {
  WriteRaw(path, MakeFileImage(kHeader, kBlock, 8));
  TFailingFile file(engine, &host, kBlock, kHeader);
  file.FFileName = path;
  file.OpenFile();
  file.FNextEnding = 9;
  file.InitializeBuffers();
  // Blocks 1, 2, 5 and 6 form two runs, 1-2 and 5-6; failing on 5 breaks the second run only.
  for (int32_t n : {1, 2, 5, 6}) Modify(file, n, 1);
  file.FailOn = 5;
  EXPECT_THROW(file.FlushBuffers(), std::runtime_error);
  // The first run reached the file; the rest waits.
  EXPECT_EQ(DiskBlock(1), Pattern(1, kBlock, 1));
  EXPECT_EQ(DiskBlock(5), Pattern(5, kBlock));
  EXPECT_EQ(file.GetQueuedCount(), 2u);
  for (int32_t n : {5, 6}) {
    // Both unwritten blocks keep FIsDirty and FWriteFlag, so the next flush picks them up again.
    EXPECT_TRUE(file.FindCachedBuffer(n)->FIsDirty);
    EXPECT_TRUE(file.FindCachedBuffer(n)->FWriteFlag);
  }
  EXPECT_FALSE(file.FindCachedBuffer(1)->FIsDirty);
  file.FailOn = 0;
  // With the failure cleared, the retry writes the leftover run and empties the queue.
  EXPECT_TRUE(file.FlushBuffers());
  EXPECT_EQ(DiskBlock(5), Pattern(5, kBlock, 1));
  EXPECT_EQ(DiskBlock(6), Pattern(6, kBlock, 1));
  EXPECT_EQ(file.GetQueuedCount(), 0u);
}

TEST_F(CacheTest, PinnedBlockOutlivesDiscardedCache) {
  auto file = Open(4, 4, false);
  TBuffer* b = nullptr;
  ASSERT_TRUE(file->GetBuffer(nullptr, 0, 2, false, READ_CURRENT, b));
  // Block 2 is still pinned when the cache is discarded.
  file->FreeBuffers();
  EXPECT_EQ(file->GetBufferCount(), 0u);
  // The holder may still look at it and give it back.
  EXPECT_EQ(std::vector<uint8_t>(b->Data(), b->Data() + kBlock), Pattern(2, kBlock));
  b->FIsDirty = true;
  file->PutBuffer(b);
  // Dirtying and returning a block from a discarded cache queues nothing, so its change never
  // reaches the file.
  EXPECT_EQ(file->GetQueuedCount(), 0u);
  EXPECT_FALSE(file->FlushBuffers());
  EXPECT_EQ(Get(*file, 2), Pattern(2, kBlock));
}

TEST_F(CacheTest, EncryptedBlocksAreStoredEnciphered) {
  host.Encrypted = true;
  // The image is only a zero-filled header, so blocks 1 to 3 are all appended.
  WriteRaw(path, std::vector<uint8_t>(kHeader, 0));
  TTestFile file(engine, &host, kBlock, kHeader);
  file.FFileName = path;
  file.OpenFile();
  file.InitializeBuffers();
  for (int32_t n = 1; n <= 3; ++n) {
    TBuffer* b = nullptr;
    ASSERT_TRUE(file.GetBuffer(nullptr, 0, n, false, READ_CURRENT, b));
    auto content = Pattern(n, kBlock);
    std::memcpy(b->Data(), content.data(), kBlock);
    b->FIsDirty = true;
    file.PutBuffer(b);
  }
  file.FlushBuffers();
  // Block 2 on disk must differ from its plain pattern, while each block reads back as written
  // after the cache is freed.
  EXPECT_NE(DiskBlock(2), Pattern(2, kBlock));
  file.FreeBuffers();
  // The forward read-ahead decodes several blocks in one read, not just single ones.
  for (int32_t n = 1; n <= 3; ++n) EXPECT_EQ(Get(file, n, true, READ_FORWARD), Pattern(n, kBlock)) << n;
}

TEST_F(CacheTest, ClearHeaderCutsTheFileAtItsHeader) {
  auto file = Open(6, 6, true);
  host.WrittenToCalls = 0;
  file->ClearHeader();
  EXPECT_EQ(ReadRaw(path).size(), static_cast<size_t>(kHeader));
  // Truncating the file is reported to the host exactly once through its written-to count.
  EXPECT_EQ(host.WrittenToCalls, 1);
  EXPECT_EQ(file->GetFileSize(), kHeader + 6 * kBlock);  // the header counters are the subclass's
}

// Random fetches, changes, appends, flushes and shrinks against a plain model
// of the file, in both sharing modes and with a cache far smaller than the
// file.
TEST_F(CacheTest, RandomOperationsAgreeWithAModel) {
  struct Case {
    int32_t budget;
    int32_t blocks;  // in the file
    int32_t window;  // largest read-ahead
  };
  // The budgets give caches of eight and a hundred blocks, since (16 + 44) * 8 = 480 fits in 500.
  const Case cases[] = {
      // Windows of up to six blocks in a cache of eight.
      {kFourBlockBudget * 2, 40, 6},
      // A cache of a hundred blocks over a file four times as large: many
      // blocks found, recycled and added by number.
      {(kBlock + 44) * 100, 400, 24},
  };
  for (const Case& k : cases)
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "exclusive " << exclusive << ", file of " << k.blocks);
    engine.FMaxDataBufferSize = k.budget;
    // Fixed seeds make each run repeat the same operations.
    std::mt19937 random(exclusive ? 7 : 11);
    auto file = Open(k.blocks, k.blocks, exclusive);
    file->FReadAheadBuffers = k.window;
    std::map<int32_t, std::vector<uint8_t>> model;
    for (int32_t n = 1; n <= k.blocks; ++n) model[n] = Pattern(n, kBlock);
    int generation = 1;
    for (int step = 0; step < 3000; ++step) {
      int32_t used = file->GetIOBlocksUsed();
      int op = static_cast<int>(random() % 100);
      // Each step picks a read-ahead from 1 to the window size, so windows of every length are
      // tried.
      host.ReadAhead = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(k.window));
      if (op < 2) {
        file->FlushBuffers();
      } else if (op < 4) {
        file->FlushBuffers();
        file->AdjustBuffers();
      } else {
        // Ops 4 to 7 append the block after the last in use; the rest fetch a random block from 1
        // to used.
        int32_t number = op < 8 ? used + 1 : 1 + static_cast<int32_t>(random() % used);
        int direction = static_cast<int>(random() % 3);
        TBuffer* b = nullptr;
        ASSERT_TRUE(file->GetBuffer(nullptr, 0, number, true, direction, b));
        // A new block comes back zeroed, so the model records zeros before the comparison.
        if (number > used) model[number] = std::vector<uint8_t>(kBlock, 0);
        ASSERT_EQ(std::vector<uint8_t>(b->Data(), b->Data() + kBlock), model[number]) << "step " << step;
        // A new block is always filled in, as a new record or page is.
        if (number > used || random() % 3 == 0) {
          auto content = Pattern(number, kBlock, ++generation);
          std::memcpy(b->Data(), content.data(), kBlock);
          b->FIsDirty = true;
          model[number] = content;
        }
        file->PutBuffer(b);
      }
      // The MRU list and the lookup by number hold the same blocks.
      auto order = file->GetMRUOrder();
      // A block in one structure but not the other would show here as a size or lookup mismatch.
      ASSERT_EQ(order.size(), file->GetBufferCount());
      for (int32_t n : order) ASSERT_NE(file->FindCachedBuffer(n), nullptr);
    }
    file->FlushBuffers();
    file->CloseFile();
    auto image = ReadRaw(path);
    // Appends are only ever at used + 1, so the model holds every block from 1 up and the file
    // must be exactly the header plus that many blocks.
    ASSERT_EQ(image.size(), static_cast<size_t>(kHeader + kBlock * (model.size())));
    for (const auto& [n, content] : model) EXPECT_EQ(DiskBlock(n), content) << n;
  }
}

}  // namespace
}  // namespace vorlex::test
