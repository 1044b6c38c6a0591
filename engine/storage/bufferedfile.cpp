/*
 * Caches fixed-size blocks of a table's data, index or BLOB file on top of TEngineFile. FBuffers
 * owns every cached block; an open-addressed hash table finds them by number, a list keeps them in
 * most-recently-used order, and a second list holds the clean, unqueued, unpinned ones from which
 * victims are taken once capacity is reached. GetBuffer pins a block, reading a window of
 * neighbours on a miss, PutBuffer unpins it and queues it for writing when dirty, and FlushBuffers
 * writes the queue in runs of consecutive blocks. Blocks dropped while still pinned live on as
 * orphans until their last PutBuffer.
 */
#include "engine/storage/bufferedfile.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "engine/platform/critsec.h"
#include "engine/storage/dataengine.h"

namespace vorlex {

namespace {
// Set by every cursor open, read by every data file miss.
std::atomic<TReadAheadRecordsHook> gReadAheadRecordsHook{nullptr};
}  // namespace

void SetReadAheadRecordsHook(TReadAheadRecordsHook hook) noexcept {
  if (gReadAheadRecordsHook.load(std::memory_order_relaxed) != hook) {
    gReadAheadRecordsHook.store(hook, std::memory_order_relaxed);
  }
}

TReadAheadRecordsHook GetReadAheadRecordsHook() noexcept {
  return gReadAheadRecordsHook.load(std::memory_order_relaxed);
}

TBufferedFile::TBufferedFile(TDataEngine& engine, TBufferedFileHost* dataTable,
                             const TBufferedFileConstants& constants)
    : TEngineFile(engine), FDataTable(dataTable), FConstants(constants) {}

TBufferedFile::~TBufferedFile() = default;

std::string TBufferedFile::GetProperFileName() const {
  return FDataTable ? FDataTable->GetErrorTableName() : TEngineFile::GetProperFileName();
}

std::string TBufferedFile::GetErrorDatabaseName() const {
  return FDataTable ? FDataTable->GetErrorDatabaseName() : TEngineFile::GetErrorDatabaseName();
}

// FReservedSize restarts at 0, so the first ReserveSpace after opening reserves from the start of
// the file.
void TBufferedFile::OpenFile() {
  if (FIsOpen) return;
  FReservedSize = 0;
  TEngineFile::OpenFile();
}

void TBufferedFile::CloseFile() {
  // Cached blocks are dropped without being written, since FreeBuffers discards pending writes;
  // changes must be flushed before closing to reach the file.
  FreeBuffers();
  FTruncatePending = false;
  TEngineFile::CloseFile();
}

void TBufferedFile::CreateFile() {
  FreeBuffers();
  FReservedSize = 0;
  TEngineFile::CreateFile();
}

// Reserves the logical size plus an eighth: at size 80000 with nothing reserved it reserves
// 0..90000, and a later call at 85000 does nothing. When that fails with an engine error, only up
// to the current size is reserved, and a failure there propagates.
void TBufferedFile::ReserveSpace() {
  if (FInMemory || FReadOnly || !FIsOpen) return;
  const int64_t size = GetFileSize();
  if (size <= FReservedSize) return;
  try {
    Reserve(FReservedSize, size + size / 8 - FReservedSize);
    FReservedSize = size + size / 8;
  } catch (const EVORLEXEngineError&) {
    // A nearly full disk may still hold what is needed now.
    Reserve(FReservedSize, size - FReservedSize);
    FReservedSize = size;
  }
}

// ---- block objects and capacity ------------------------------------------------

std::unique_ptr<TBuffer> TBufferedFile::CreateBuffer() { return std::make_unique<TBuffer>(this); }

void TBufferedFile::Write(const void* buffer, int64_t numBytes) {
  // The table's BeforeWrite hook runs before every write through this method, including the
  // truncations in ClearHeader and ApplyTruncation.
  if (FDataTable) FDataTable->BeforeWrite(*this);
  TEngineFile::Write(buffer, numBytes);
}

void TBufferedFile::CorruptError() { RaiseFileError(FConstants.CorruptErrorCode); }

void TBufferedFile::CheckMaxBuffers() {
  // Limits come from the table when one is attached, else from the engine; the block-count limit
  // applies only to data files.
  int64_t maxRecords = FDataTable ? FDataTable->MaximumNumRecords() : FDataEngine.FMaximumNumRecords;
  int64_t maxSize = FDataTable ? FDataTable->MaximumFileSize() : FDataEngine.FMaximumFileSize;
  bool full = GetFileSize() > maxSize;
  if (FConstants.Kind == TBufferedFileKind::Data && GetIOBlocksUsed() >= maxRecords) full = true;
  if (full) RaiseFileError(VORLEX_TABLEFULL);
}

// The memory budget divided by the bytes each block costs, capped by the count limit and never
// below 1: a 1048576-byte budget with 4000-byte blocks and 96 bytes of object size gives 256, cut
// to 200 by a count limit of 200.
int32_t TBufferedFile::CalculateCapacity() {
  int64_t maxCount = GetMaxBufferCount();
  int64_t bufferSize = GetBufferSize();
  if (bufferSize <= 0) return static_cast<int32_t>(std::max<int64_t>(maxCount, 1));
  int64_t byBudget = GetMaxBufferSize() / (bufferSize + GetBlockObjectSize());
  return static_cast<int32_t>(std::max<int64_t>(std::min(byBudget, maxCount), 1));
}

int32_t TBufferedFile::CalculateReadAhead() {
  // A quarter of the capacity, at least 1: a capacity of 200 gives windows of up to 50 blocks.
  if (FConstants.Kind == TBufferedFileKind::Data) return std::max(CalculateCapacity() / 4, 1);
  return 1;
}

int32_t TBufferedFile::GetBufferSize() { return GetIOBlockSize() - FConstants.BlockOverhead; }

int32_t TBufferedFile::GetMRUBuffers() { return FConstants.MRUBuffers; }

int32_t TBufferedFile::GetBufferExpand() { return FConstants.BufferExpand; }

int32_t TBufferedFile::GetReadAheadBuffers(TDataCursor* cursor, int32_t number, int direction) {
  if (FConstants.Kind == TBufferedFileKind::Data && FDataTable) {
    // The table's answer is capped further in GetBuffer by FReadAheadBuffers and the end of the
    // file.
    return FDataTable->GetNumReadAheadRecords(cursor, number, direction, FReadAheadBuffers);
  }
  return 1;
}

void TBufferedFile::InitializeBuffers() {
  FCacheHits = 0;
  FCacheMisses = 0;
  FReads = 0;
  FTotalReads = 0;
  FWrites = 0;
  FBufferCapacity = CalculateCapacity();
  FReadAheadBuffers = CalculateReadAhead();
  // Reserving to capacity avoids reallocating both lists while the cache fills.
  FBuffers.reserve(static_cast<size_t>(FBufferCapacity));
  FWriteBuffers.reserve(static_cast<size_t>(FBufferCapacity));
}

int32_t TBufferedFile::GetBlockObjectSize() { return FConstants.BlockObjectSize; }

int32_t TBufferedFile::GetMaxBufferSize() {
  switch (FConstants.Kind) {
    case TBufferedFileKind::Data:
      return FDataEngine.FMaxDataBufferSize;
    case TBufferedFileKind::Index:
      return FDataEngine.FMaxIndexBufferSize;
    case TBufferedFileKind::Blob:
      return FDataEngine.FMaxBlobBufferSize;
  }
  return 0;
}

int32_t TBufferedFile::GetMaxBufferCount() {
  switch (FConstants.Kind) {
    case TBufferedFileKind::Data:
      return FDataEngine.FMaxDataBufferCount;
    case TBufferedFileKind::Index:
      return FDataEngine.FMaxIndexBufferCount;
    case TBufferedFileKind::Blob:
      return FDataEngine.FMaxBlobBufferCount;
  }
  return 1;
}

// ---- header ----------------------------------------------------------------------

void TBufferedFile::ClearHeader() {
  {
    // Seek and the zero-length write run under the file section, so nothing else on this file runs
    // between them; the file is cut back to its header. Cached blocks are not dropped here.
    TSectionGuard guard(FileSection());
    Seek(FROM_BOF, GetHeaderSize());
    Write(nullptr, 0);
  }
  // The reservation restarts, so space is reserved again as the file regrows.
  FReservedSize = 0;
  if (FDataTable && FDataTable->ForceBufferFlush()) Flush();
  if (FDataTable) FDataTable->SetWrittenTo();
}

void TBufferedFile::ApplyTruncation() {
  if (!FTruncatePending || !FIsOpen) return;
  {
    TSectionGuard guard(FileSection());
    // Cuts the file to header plus blocks used, dropping any blocks past that count.
    Seek(FROM_BOF, GetFileSize());
    Write(nullptr, 0);
  }
  FTruncatePending = false;
  if (FDataTable && FDataTable->ForceBufferFlush()) Flush();
}

bool TBufferedFile::RepairHeader(TDataCursor* /*cursor*/, bool /*verifyOnly*/) { return false; }

int64_t TBufferedFile::GetFileSize() {
  // Counts blocks that exist only in the cache so far: a 512-byte header with 10 blocks of 4096
  // gives 41472.
  return GetHeaderSize() + static_cast<int64_t>(GetIOBlocksUsed()) * GetIOBlockSize();
}

// ---- lists -------------------------------------------------------------------------

TBuffer* TBufferedFile::TBlockTable::Find(int32_t number) const {
  if (FEntries.empty()) return nullptr;
  // The table size is always a power of two (64, doubled on growth), so masking wraps the probe.
  // Number 0 marks an empty slot, which is why GetBuffer rejects numbers below 1; the loop ends
  // because the table is never more than half full.
  const size_t mask = FEntries.size() - 1;
  for (size_t i = Home(number);; i = (i + 1) & mask) {
    const TEntry& e = FEntries[i];
    if (e.Number == number) return e.Buffer;
    if (e.Number == 0) return nullptr;
  }
}

void TBufferedFile::TBlockTable::Insert(TBuffer* buffer) {
  // Grows before more than half the slots are used: 64 slots hold at most 32 blocks. No duplicate
  // check is made; blocks are inserted only after a lookup found none of that number.
  if ((FCount + 1) * 2 > FEntries.size()) Grow();
  const size_t mask = FEntries.size() - 1;
  size_t i = Home(buffer->FNumber);
  while (FEntries[i].Number != 0) i = (i + 1) & mask;
  FEntries[i] = {buffer->FNumber, buffer};
  ++FCount;
}

void TBufferedFile::TBlockTable::Erase(int32_t number) {
  if (FEntries.empty()) return;
  const size_t mask = FEntries.size() - 1;
  size_t i = Home(number);
  while (FEntries[i].Number != number) {
    if (FEntries[i].Number == 0) return;
    i = (i + 1) & mask;
  }
  // Close the gap: move back every later entry of the run whose home lies
  // cyclically outside (i, j].
  for (size_t j = (i + 1) & mask; FEntries[j].Number != 0; j = (j + 1) & mask) {
    const size_t home = Home(FEntries[j].Number);
    // The second form handles a run that wraps past the end of the array, where i is greater than
    // j.
    const bool staysPut = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (staysPut) continue;
    FEntries[i] = FEntries[j];
    i = j;
  }
  FEntries[i] = {};
  --FCount;
}

void TBufferedFile::TBlockTable::Clear() {
  std::fill(FEntries.begin(), FEntries.end(), TEntry{});
  FCount = 0;
}

void TBufferedFile::TBlockTable::Grow() {
  std::vector<TEntry> old = std::move(FEntries);
  const size_t size = old.empty() ? 64 : old.size() * 2;
  FEntries.assign(size, TEntry{});
  // For use by Home: 64 slots give a shift of 26. Reinsertion cannot grow again, as the new table
  // is at most a quarter full.
  FShift = 32 - static_cast<uint32_t>(std::countr_zero(size));
  FCount = 0;
  for (const TEntry& e : old) {
    if (e.Number != 0) Insert(e.Buffer);
  }
}

TBuffer* TBufferedFile::FindCachedBuffer(int32_t number) const { return FBlockTable.Find(number); }

std::vector<int32_t> TBufferedFile::GetMRUOrder() const {
  std::vector<int32_t> order;
  for (const TBuffer* b = FFirstBuffer; b; b = b->FNextBuffer) order.push_back(b->FNumber);
  return order;
}

void TBufferedFile::LinkFront(TBuffer* buffer) {
  buffer->FPrevBuffer = nullptr;
  buffer->FNextBuffer = FFirstBuffer;
  if (FFirstBuffer) FFirstBuffer->FPrevBuffer = buffer;
  FFirstBuffer = buffer;
  if (!FLastBuffer) FLastBuffer = buffer;
  // Stamps only increase, so they order blocks by last move to the front; the recyclable list is
  // kept in that order.
  buffer->FUsedStamp = ++FUseStamp;
}

void TBufferedFile::Unlink(TBuffer* buffer) {
  if (buffer->FPrevBuffer) {
    buffer->FPrevBuffer->FNextBuffer = buffer->FNextBuffer;
  } else if (FFirstBuffer == buffer) {
    FFirstBuffer = buffer->FNextBuffer;
  }
  if (buffer->FNextBuffer) {
    buffer->FNextBuffer->FPrevBuffer = buffer->FPrevBuffer;
  } else if (FLastBuffer == buffer) {
    FLastBuffer = buffer->FPrevBuffer;
  }
  buffer->FNextBuffer = nullptr;
  buffer->FPrevBuffer = nullptr;
}

void TBufferedFile::MoveToFront(TBuffer* buffer) {
  if (FFirstBuffer == buffer) return;
  Unlink(buffer);
  LinkFront(buffer);
  if (buffer->FRecyclable) {
    // Now the most recently used of the recyclable blocks too.
    UnlinkRecyclable(buffer);
    UpdateRecyclable(buffer);
  }
}

// A pinned block leaves the recyclable list and returns through PutBuffer once its use count falls
// to 0.
TBuffer* TBufferedFile::Pin(TBuffer* buffer) {
  ++buffer->FUseCount;
  if (buffer->FRecyclable) UnlinkRecyclable(buffer);
  return buffer;
}

void TBufferedFile::UnlinkRecyclable(TBuffer* buffer) {
  if (!buffer->FRecyclable) return;
  if (buffer->FPrevRecyclable) {
    buffer->FPrevRecyclable->FNextRecyclable = buffer->FNextRecyclable;
  } else {
    FFirstRecyclable = buffer->FNextRecyclable;
  }
  if (buffer->FNextRecyclable) {
    buffer->FNextRecyclable->FPrevRecyclable = buffer->FPrevRecyclable;
  } else {
    FLastRecyclable = buffer->FPrevRecyclable;
  }
  buffer->FNextRecyclable = nullptr;
  buffer->FPrevRecyclable = nullptr;
  buffer->FRecyclable = false;
}

void TBufferedFile::UpdateRecyclable(TBuffer* buffer) {
  // IsRecyclable decides membership; a block that no longer qualifies is taken out.
  if (!IsRecyclable(buffer)) {
    UnlinkRecyclable(buffer);
    return;
  }
  if (buffer->FRecyclable) return;
  // Its place by last use; usually the front, as blocks are given back
  // right after their use.
  TBuffer* next = FFirstRecyclable;
  while (next && next->FUsedStamp > buffer->FUsedStamp) next = next->FNextRecyclable;
  TBuffer* prev = next ? next->FPrevRecyclable : FLastRecyclable;
  buffer->FNextRecyclable = next;
  buffer->FPrevRecyclable = prev;
  if (prev) {
    prev->FNextRecyclable = buffer;
  } else {
    FFirstRecyclable = buffer;
  }
  if (next) {
    next->FPrevRecyclable = buffer;
  } else {
    FLastRecyclable = buffer;
  }
  buffer->FRecyclable = true;
}

void TBufferedFile::RebuildRecyclable() {
  for (TBuffer* b = FFirstRecyclable; b;) {
    TBuffer* next = b->FNextRecyclable;
    b->FNextRecyclable = nullptr;
    b->FPrevRecyclable = nullptr;
    b->FRecyclable = false;
    b = next;
  }
  FFirstRecyclable = nullptr;
  FLastRecyclable = nullptr;
  // The most-recently-used order is also stamp order, so one pass rebuilds the list already
  // sorted.
  for (TBuffer* b = FFirstBuffer; b; b = b->FNextBuffer) {
    if (!IsRecyclable(b)) continue;
    b->FPrevRecyclable = FLastRecyclable;
    if (FLastRecyclable) {
      FLastRecyclable->FNextRecyclable = b;
    } else {
      FFirstRecyclable = b;
    }
    FLastRecyclable = b;
    b->FRecyclable = true;
  }
}

TBuffer* TBufferedFile::AddCached(std::unique_ptr<TBuffer> owned) {
  TBuffer* buffer = owned.get();
  // FSlot records the index for constant-time removal. If the hash insert throws while growing,
  // the block is dropped again so FBuffers and the table stay in step.
  buffer->FSlot = FBuffers.size();
  FBuffers.push_back(std::move(owned));
  try {
    FBlockTable.Insert(buffer);
  } catch (...) {
    FBuffers.pop_back();
    throw;
  }
  LinkFront(buffer);
  UpdateRecyclable(buffer);
  return buffer;
}

std::unique_ptr<TBuffer> TBufferedFile::RemoveCached(TBuffer* buffer) {
  const size_t slot = buffer->FSlot;
  if (slot >= FBuffers.size() || FBuffers[slot].get() != buffer) CorruptError();
  UnlinkRecyclable(buffer);
  Unlink(buffer);
  FBlockTable.Erase(buffer->FNumber);
  std::unique_ptr<TBuffer> owned = std::move(FBuffers[slot]);
  // Removal swaps the last block into the gap instead of shifting the list, and updates the moved
  // block's FSlot. Ownership is returned so GetNewBuffer can reuse the object.
  if (slot + 1 != FBuffers.size()) {
    FBuffers[slot] = std::move(FBuffers.back());
    FBuffers[slot]->FSlot = slot;
  }
  FBuffers.pop_back();
  return owned;
}

// The returned object is destroyed here.
void TBufferedFile::DeleteBuffer(TBuffer* buffer) { RemoveCached(buffer); }

TBuffer* TBufferedFile::FindBufferToDelete() {
  // Victims come from the least recently used end; entries that stopped qualifying are pruned on
  // the way.
  while (TBuffer* b = FLastRecyclable) {
    if (IsRecyclable(b)) return b;
    // Its state changed behind the cache's back; it is no candidate.
    UnlinkRecyclable(b);
  }
  return nullptr;
}

// ---- fetching --------------------------------------------------------------------

bool TBufferedFile::GetBuffer(TDataCursor* cursor, int definitionPos, int32_t number, bool readAhead,
                              int direction, TBuffer*& buffer) {
  buffer = nullptr;
  // Returns false only when the table refuses the read lock for a miss; otherwise the block comes
  // back pinned and must be given back with PutBuffer.
  if (number <= 0) CorruptError();

  int32_t used = GetIOBlocksUsed();
  // With 10 blocks used, number 11 is a new block appended at the end.
  if (number == used + 1) {
    // A new block at the end: nothing to read, it reaches the file at the
    // next flush.
    CheckMaxBuffers();
    TBuffer* b = FindCachedBuffer(number);
    if (b) {
      // A left-over block of that number (the file was cut back): reuse it.
      if (b->FUseCount > 0) CorruptError();
      b->Initialize(definitionPos);
      MoveToFront(b);
    } else {
      b = GetNewBuffer(definitionPos, number);
    }
    IncNextBuffer();
    ++FCacheHits;
    buffer = Pin(b);
    return true;
  }

  // Most recently used first, then the sorted list.
  TBuffer* probe = FFirstBuffer;
  // Only the first GetMRUBuffers blocks are scanned before the hash lookup.
  for (int32_t i = GetMRUBuffers(); probe && i > 0; --i, probe = probe->FNextBuffer) {
    if (probe->FNumber == number) {
      MoveToFront(probe);
      ++FCacheHits;
      buffer = Pin(probe);
      return true;
    }
  }
  if (TBuffer* cached = FindCachedBuffer(number)) {
    MoveToFront(cached);
    ++FCacheHits;
    buffer = Pin(cached);
    return true;
  }

  // Miss: the table read lock makes the header current before the file is
  // read.
  if (FDataTable && !FDataTable->StrictChangeDetection()) {
    if (!FDataTable->TakeReadLockForMiss(cursor)) return false;
  }
  // Read again because taking the read lock can change the header and so the block count.
  used = GetIOBlocksUsed();
  int32_t count = 1;
  if (readAhead && direction != READ_CURRENT) {
    // Example: with 100 blocks used, a forward read of block 95 with a suggestion of 50 reads
    // blocks 95..100; a backward read of block 3 reads blocks 1..3.
    count = std::min({GetReadAheadBuffers(cursor, number, direction), std::max(FReadAheadBuffers, 1),
                      used - number + 1});
    // A backward window never starts before block 1.
    if (direction == READ_BACKWARD) count = std::min(count, number);
    count = std::max(count, 1);
  }
  ReadBuffers(definitionPos, number, direction, count);

  TBuffer* b = FindCachedBuffer(number);
  // ReadBuffers must leave the block cached; its temporary pin there is already dropped, and Pin
  // takes it again.
  if (!b) CorruptError();
  MoveToFront(b);
  buffer = Pin(b);
  return true;
}

void TBufferedFile::ReadBuffers(int definitionPos, int32_t number, int direction, int32_t count) {
  ++FCacheMisses;
  int64_t blockSize = GetIOBlockSize();
  if (blockSize <= 0 || count <= 0) CorruptError();
  // A backward window ends at the requested block: number 10 with count 4 reads blocks 7..10 from
  // header plus 6 block sizes.
  int32_t first = direction == READ_BACKWARD ? number - count + 1 : number;
  int64_t position = GetHeaderSize() + static_cast<int64_t>(first - 1) * blockSize;
  int64_t size = static_cast<int64_t>(count) * blockSize;
  if (FReadBuffer.size() < static_cast<size_t>(size)) FReadBuffer.resize(static_cast<size_t>(size));

  int64_t got = ReadAt(position, FReadBuffer.data(), size, true);
  // Read-ahead past the end of the file is simply cut (the blocks beyond may
  // be appended ones that exist only in the cache so far). The requested
  // block itself may be missing only when this open can have appended it:
  // an exclusive file, or a transaction that has written.
  int64_t needed = static_cast<int64_t>(number - first + 1) * blockSize;
  if (got < needed) {
    bool mayBeShort = FExclusive || (FDataTable && FDataTable->InTransaction() && FDataTable->WrittenSinceOpen());
    if (!mayBeShort) RaiseFileError(VORLEX_READERR);
  }
  ++FReads;
  FTotalReads += got;

  // Only whole blocks are distributed; a partial block at the end is ignored.
  int32_t blocks = static_cast<int32_t>(got / blockSize);
  // The window is recorded so a flush started while making room for a block here can patch
  // FReadBuffer through NoteWrittenRun.
  FReadFilePos = position;
  FReadSize = static_cast<int64_t>(blocks) * blockSize;
  // The requested block stays pinned while the rest of the window is
  // distributed, so that making room for a later block never recycles it.
  struct TWindowReset {
    TBufferedFile* File;
    int32_t First, Count;
    TBuffer* Requested = nullptr;
    // Runs on normal return and on exceptions alike, dropping the temporary pin and clearing the
    // window and every FReadFlag in it.
    ~TWindowReset() {
      if (Requested) {
        --Requested->FUseCount;
        File->UpdateRecyclable(Requested);
      }
      File->ForgetReadWindow(First, Count);
    }
  } windowReset{this, first, blocks};

  for (int32_t i = 0; i < blocks; ++i) {
    int32_t blockNumber = first + i;
    const uint8_t* slice = FReadBuffer.data() + static_cast<size_t>(i) * static_cast<size_t>(blockSize);
    if (TBuffer* b = FindCachedBuffer(blockNumber)) {
      if (b->FReadFlag) {
        // Written while this window was being distributed: newer than it.
        b->FReadFlag = false;
      } else if (b->FUseCount == 0 && !b->FIsDirty && !b->FWriteFlag) {
        try {
          b->Read(slice);
        } catch (...) {
          // A block whose refresh failed is removed instead of being left half-decoded.
          DeleteBuffer(b);
          throw;
        }
      }
      if (blockNumber == number) windowReset.Requested = Pin(b);
    } else {
      // May evict another block; the requested one is pinned once met, so it is never the victim.
      TBuffer* fresh = GetNewBuffer(definitionPos, blockNumber);
      try {
        fresh->Read(slice);
      } catch (...) {
        // Never leave a block with undecoded content in the cache.
        DeleteBuffer(fresh);
        throw;
      }
      if (blockNumber == number) windowReset.Requested = Pin(fresh);
    }
  }
}

void TBufferedFile::ForgetReadWindow(int32_t first, int32_t count) {
  FReadSize = 0;
  FReadFilePos = -1;
  for (int32_t i = 0; i < count; ++i) {
    if (TBuffer* b = FindCachedBuffer(first + i)) b->FReadFlag = false;
  }
}

TBuffer* TBufferedFile::GetNewBuffer(int definitionPos, int32_t number) {
  std::unique_ptr<TBuffer> owned;
  // Below capacity a new object is made; at capacity the least recently used recyclable block's
  // object is reused, and only when none can go does capacity grow by GetBufferExpand.
  if (static_cast<int64_t>(FBuffers.size()) < FBufferCapacity) {
    owned = CreateBuffer();
  } else {
    owned = ClearLastBuffer();
    if (!owned) {
      FBufferCapacity += GetBufferExpand();
      owned = CreateBuffer();
    }
  }
  // A reused object still carries its old state, so every flag is reset; FNumber is set before
  // Initialize, as Initialize requires.
  owned->FIsDirty = false;
  owned->FWriteFlag = false;
  owned->FReadFlag = false;
  owned->FUseCount = 0;
  owned->FNumber = number;
  owned->Initialize(definitionPos);
  return AddCached(std::move(owned));
}

std::unique_ptr<TBuffer> TBufferedFile::ClearLastBuffer() {
  // With FBufferAll set nothing is evicted and the cache only grows.
  if (FBufferAll) return nullptr;
  TBuffer* victim = nullptr;
  if (FExclusive) {
    victim = FindBufferToDelete();
    if (!victim) {
      // Every block is dirty or pinned: write them and try again.
      FlushBuffers();
      victim = FindBufferToDelete();
    }
  } else if (FBuffers.size() > FWriteBuffers.size() + static_cast<size_t>(std::max(FReadAheadBuffers, 0))) {
    victim = FindBufferToDelete();
  }
  if (!victim) return nullptr;
  return RemoveCached(victim);
}

void TBufferedFile::PutBuffer(TBuffer* buffer) {
  if (!buffer) return;
  if (buffer->FUseCount > 0) --buffer->FUseCount;
  // Erasing the orphan's owner destroys it, so the pointer must not be used after its last
  // PutBuffer.
  if (buffer->FOrphan) {
    if (buffer->FUseCount == 0) {
      auto it = std::find_if(FOrphans.begin(), FOrphans.end(),
                             [buffer](const std::unique_ptr<TBuffer>& b) { return b.get() == buffer; });
      if (it != FOrphans.end()) FOrphans.erase(it);
    }
    return;
  }
  // FWriteFlag keeps a dirty block from being queued twice.
  if (buffer->FIsDirty && !buffer->FWriteFlag) {
    buffer->FWriteFlag = true;
    FWriteBuffers.push_back(buffer);
  }
  if (buffer->FUseCount == 0) UpdateRecyclable(buffer);
}

// ---- writing -----------------------------------------------------------------------

void TBufferedFile::NoteWrittenRun(int64_t position, const uint8_t* data, int64_t size, size_t first,
                                   size_t last) {
  // Example: with a window at 8192 of 16384 bytes, a run written at 12288 of 8192 bytes overlaps
  // 12288..20480, so 8192 bytes are copied into FReadBuffer at offset 4096.
  if (FReadSize <= 0) return;
  int64_t from = std::max(position, FReadFilePos);
  int64_t to = std::min(position + size, FReadFilePos + FReadSize);
  if (from >= to) return;
  // Blocks of the window still to be distributed must not go back to what the
  // file held before this write: bring the window up to date, and let the
  // cached ones skip their refresh.
  std::memcpy(FReadBuffer.data() + (from - FReadFilePos), data + (from - position), static_cast<size_t>(to - from));
  int64_t blockSize = GetIOBlockSize();
  for (size_t k = first; k < last; ++k) {
    int64_t blockPos = position + static_cast<int64_t>(k - first) * blockSize;
    // Written blocks that start inside the window get FReadFlag, so ReadBuffers skips refreshing
    // them from the older copy.
    if (blockPos >= FReadFilePos && blockPos < FReadFilePos + FReadSize) FWriteBuffers[k]->FReadFlag = true;
  }
}

bool TBufferedFile::FlushBuffers() {
  // Returns true when at least one run reached the file. Shared files write the queue in the order
  // it was filled, merging only neighbours adjacent in that order.
  if (FExclusive) {
    // The whole cache is this open's: write every changed block not in use,
    // in block order.
    FWriteBuffers.clear();
    for (const auto& b : FBuffers) {
      if ((b->FWriteFlag || b->FIsDirty) && b->FUseCount == 0) {
        b->FWriteFlag = true;
        FWriteBuffers.push_back(b.get());
      }
    }
    std::sort(FWriteBuffers.begin(), FWriteBuffers.end(),
              [](const TBuffer* a, const TBuffer* b) { return a->FNumber < b->FNumber; });
  }
  if (FWriteBuffers.empty()) return false;

  int64_t blockSize = GetIOBlockSize();
  int64_t headerSize = GetHeaderSize();
  size_t done = 0;
  bool written = false;
  try {
    if (blockSize <= 0) CorruptError();
    std::vector<uint8_t> writeBuffer;
    size_t count = FWriteBuffers.size();
    while (done < count) {
      size_t end = done + 1;
      while (end < count && FWriteBuffers[end]->FNumber == FWriteBuffers[end - 1]->FNumber + 1) ++end;
      for (size_t k = done; k < end; ++k) {
        // A queued block still pinned by a holder is treated as corruption.
        if (FWriteBuffers[k]->FUseCount > 0) CorruptError();
      }
      int64_t runSize = static_cast<int64_t>(end - done) * blockSize;
      if (writeBuffer.size() < static_cast<size_t>(runSize)) writeBuffer.resize(static_cast<size_t>(runSize));
      for (size_t k = done; k < end; ++k) {
        FWriteBuffers[k]->Write(writeBuffer.data() + static_cast<size_t>(k - done) * static_cast<size_t>(blockSize));
      }
      int64_t position = headerSize + static_cast<int64_t>(FWriteBuffers[done]->FNumber - 1) * blockSize;
      WriteAt(position, writeBuffer.data(), runSize);
      if (FDataTable) FDataTable->SetWrittenTo();
      ++FWrites;
      written = true;
      // Blocks become clean only after their own run's write succeeded.
      for (size_t k = done; k < end; ++k) {
        FWriteBuffers[k]->FIsDirty = false;
        FWriteBuffers[k]->FWriteFlag = false;
      }
      NoteWrittenRun(position, writeBuffer.data(), runSize, done, end);
      done = end;
    }
  } catch (...) {
    // What was not written stays dirty and queued for a later flush.
    FWriteBuffers.erase(FWriteBuffers.begin(), FWriteBuffers.begin() + static_cast<std::ptrdiff_t>(done));
    for (TBuffer* b : FWriteBuffers) {
      b->FIsDirty = true;
      b->FWriteFlag = true;
    }
    RebuildRecyclable();
    throw;
  }
  // The blocks written are clean now: recyclable unless still in use.
  if (FWriteBuffers.size() > 16) {
    RebuildRecyclable();
  } else {
    for (TBuffer* b : FWriteBuffers) UpdateRecyclable(b);
  }
  FWriteBuffers.clear();
  return written;
}

// ---- discarding and shrinking ------------------------------------------------------

void TBufferedFile::FreeBuffers() {
  // Pending writes are discarded, not written. Pinned blocks become orphans with their links and
  // flags cleared, so they leave every list while staying valid for their holders.
  FWriteBuffers.clear();
  for (auto& b : FBuffers) {
    if (b->FUseCount > 0) {
      // Still held by a caller: keep the object alive until it is given back.
      b->FOrphan = true;
      b->FIsDirty = false;
      b->FWriteFlag = false;
      b->FNextBuffer = nullptr;
      b->FPrevBuffer = nullptr;
      b->FRecyclable = false;
      b->FNextRecyclable = nullptr;
      b->FPrevRecyclable = nullptr;
      FOrphans.push_back(std::move(b));
    }
  }
  FBuffers.clear();
  FBlockTable.Clear();
  FFirstBuffer = nullptr;
  FLastBuffer = nullptr;
  FFirstRecyclable = nullptr;
  FLastRecyclable = nullptr;
}

// Shrinks toward a recalculated capacity by evicting the least recently used recyclable blocks,
// flushing once on exclusive files to make more of them clean.
void TBufferedFile::AdjustBuffers() {
  size_t capacity = static_cast<size_t>(CalculateCapacity());
  bool flushed = false;
  while (FBuffers.size() > capacity) {
    TBuffer* victim = FindBufferToDelete();
    if (!victim) {
      if (FExclusive && !flushed) {
        flushed = true;
        FlushBuffers();
        continue;
      }
      break;
    }
    DeleteBuffer(victim);
  }
  // Capacity never drops below the blocks still held: a new capacity of 100 with 120 blocks that
  // cannot go leaves FBufferCapacity at 120.
  FBufferCapacity = static_cast<int32_t>(std::max(FBuffers.size(), capacity));
  FWriteBuffers.reserve(static_cast<size_t>(FBufferCapacity));
}

}  // namespace vorlex
