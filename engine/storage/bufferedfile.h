// A table file read and written in fixed-size blocks through a cache: the
// data file (record slots), the index file (pages) and the BLOB file
// (blocks) derive from TBufferedFile and supply the header and the block
// objects.
//
// Block N (from 1) lies at GetHeaderSize() + (N - 1) * GetIOBlockSize(). The
// cache finds a block by a short probe of the most recently used ones, then
// by its number in a hash table; it reads runs of adjacent blocks ahead in one
// call, and writes queued blocks in runs of consecutive numbers, one call per
// run. Blocks to recycle come from a list of the clean, unpinned ones in
// most-recently-used order, so a cache full of dirty blocks costs no search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/buffer.h"
#include "engine/storage/enginefile.h"
#include "engine/errors/vorlexerr.h"

namespace vorlex {

class TDataCursor;
class TBufferedFile;

// Read-ahead directions of GetBuffer.
inline constexpr int READ_CURRENT = 0;
inline constexpr int READ_FORWARD = 1;
inline constexpr int READ_BACKWARD = 2;

enum class TBufferedFileKind : uint8_t { Data, Index, Blob };

// Fixed properties of each kind of buffered file.
struct TBufferedFileConstants {
  TBufferedFileKind Kind;
  // Header size of the index and BLOB files; the data file's depends on its
  // field count (DataFileHeaderSize).
  int32_t FixedHeaderSize;
  // Bytes of the on-disk block not part of the in-memory form: buffer size =
  // block size - BlockOverhead (the page and BLOB block headers).
  int32_t BlockOverhead;
  // Entries of the most-recently-used list probed before the bisection.
  int32_t MRUBuffers;
  // Capacity step when nothing can be recycled.
  int32_t BufferExpand;
  // Fixed per-block overhead charged against the memory budget.
  int32_t BlockObjectSize;
  uint16_t CorruptErrorCode;
};

inline constexpr TBufferedFileConstants kDataFileConstants{TBufferedFileKind::Data, 0, 0, 4, 64, 44,
                                                           VORLEX_FILECORRUPT};
inline constexpr TBufferedFileConstants kIndexFileConstants{TBufferedFileKind::Index, 25088, 13, 2, 4, 64,
                                                            VORLEX_INDEXCORRUPT};
inline constexpr TBufferedFileConstants kBlobFileConstants{TBufferedFileKind::Blob, 512, 18, 4, 32, 64,
                                                           VORLEX_MEMOCORRUPT};

// Data file read-ahead as the reading cursor sees it: how many records from
// `number` on, in the direction of travel, lie in its order one after the
// other (at most maxCount, at least 1). The cursor library installs it when
// a cursor opens; the storage layer cannot call the cursor directly, and
// without a hook (or without a cursor) a single record is read.
using TReadAheadRecordsHook = int32_t (*)(TDataCursor* cursor, int32_t number, int direction, int32_t maxCount);
void SetReadAheadRecordsHook(TReadAheadRecordsHook hook) noexcept;
TReadAheadRecordsHook GetReadAheadRecordsHook() noexcept;

// 512-byte header followed by one 768-byte descriptor per field.
constexpr int64_t DataFileHeaderSize(int64_t fieldCount) { return 512 + 768 * fieldCount; }

// What a buffered file needs from the table that owns it.
class TBufferedFileHost {
 public:
  virtual ~TBufferedFileHost() = default;
  // Names carried by raised errors ('%s' of the messages, database name).
  virtual std::string GetErrorTableName() const = 0;
  virtual std::string GetErrorDatabaseName() const = 0;
  // Encryption of one block buffer with the table's cipher state.
  virtual bool IsEncrypted() const = 0;
  virtual void EncryptBuffer(uint8_t* buffer, size_t size) = 0;
  virtual void DecryptBuffer(uint8_t* buffer, size_t size) = 0;
  virtual bool InTransaction() const = 0;
  // Something was written to the table since it was opened (FWrittenTo).
  virtual bool WrittenSinceOpen() const = 0;
  virtual void SetWrittenTo() = 0;
  // The session flushes every write to the operating system.
  virtual bool ForceBufferFlush() const = 0;
  virtual bool StrictChangeDetection() const = 0;
  // Called on a cache miss (unless strict change detection is on): lets the
  // cursor take the table read lock, which stays held until the cursor
  // releases it. Returns false when the lock was newly taken and found
  // changes of another process, in which case every cache of the table has
  // been discarded and the caller must restart its operation.
  virtual bool TakeReadLockForMiss(TDataCursor* cursor) = 0;
  virtual int64_t MaximumNumRecords() const = 0;
  virtual int64_t MaximumFileSize() const = 0;
  // Data file read-ahead: how many records from `number` on, in the
  // direction of travel, to read in one go (at most maxCount).
  virtual int32_t GetNumReadAheadRecords(TDataCursor* cursor, int32_t number, int direction,
                                         int32_t maxCount) = 0;
  // Called before every write or truncation of one of the table's files.
  virtual void BeforeWrite(TBufferedFile& /*file*/) {}
};

class TBufferedFile : public TEngineFile {
 public:
  TBufferedFile(TDataEngine& engine, TBufferedFileHost* dataTable, const TBufferedFileConstants& constants);
  ~TBufferedFile() override;

  std::string GetProperFileName() const override;
  std::string GetErrorDatabaseName() const override;
  // Does nothing when already open.
  void OpenFile() override;
  // Discards the cache without writing it, then closes.
  void CloseFile() override;
  void CreateFile() override;
  // Tells the table before the bytes are written.
  void Write(const void* buffer, int64_t numBytes) override;
  // Sets disk space aside for the blocks in use (the logical size) and an
  // eighth more for growth, so that a full disk stops a flush before it
  // writes anything (9218 with the system's reason).
  void ReserveSpace();
  // A cut of the file to its logical size waits for the next flush of the
  // table (ApplyTruncation), or is dropped.
  void DeferTruncation(bool pending) { FTruncatePending = pending; }
  void ApplyTruncation();

  // ---- block objects and capacity -------------------------------------------

  // A new block object of this file (a plain TBuffer by default).
  virtual std::unique_ptr<TBuffer> CreateBuffer();
  // Raises the kind's "buffers corrupt" error.
  [[noreturn]] virtual void CorruptError();
  // Raises 9479 when the file may not grow by another block.
  virtual void CheckMaxBuffers();
  // Advances the header's next-ending number and marks the header dirty.
  virtual void IncNextBuffer() = 0;
  // max(min(MaxBufferSize div (buffer size + block object size), MaxBufferCount), 1);
  // MaxBufferCount when the buffer size is 0.
  virtual int32_t CalculateCapacity();
  // Data file: max(capacity div 4, 1); others: 1.
  virtual int32_t CalculateReadAhead();
  virtual int32_t GetIOBlockSize() = 0;
  // Block size - the kind's block overhead.
  virtual int32_t GetBufferSize();
  virtual int64_t GetHeaderSize() = 0;
  virtual int32_t GetIOBlocksUsed() = 0;
  virtual int32_t GetLastUpdateStamp() = 0;
  virtual int32_t GetMRUBuffers();
  virtual int32_t GetBufferExpand();
  // Blocks to read starting (forward) or ending (backward) at `number`:
  // data file through the host, others 1.
  virtual int32_t GetReadAheadBuffers(TDataCursor* cursor, int32_t number, int direction);
  // Zeroes the statistics and sizes the cache for the current header.
  virtual void InitializeBuffers();

  // ---- header ----------------------------------------------------------------

  virtual void ReadHeader() = 0;
  // Writes the header when forced or dirty; true when written.
  virtual bool WriteHeader(bool forceHeader) = 0;
  virtual void UpdateHeaderStamp() = 0;
  // Cuts the file at its header size (an empty table), flushes it to the
  // operating system when the session forces flushing and marks the table
  // written. Subclasses reset their header counters and call this.
  virtual void ClearHeader();
  virtual void CheckHeader() = 0;
  virtual bool RepairHeader(TDataCursor* cursor, bool verifyOnly);
  // Re-reads the header; true when its update stamp moved.
  virtual bool CheckForChanges() = 0;

  // Memory budget of the kind (engine settings).
  virtual int32_t GetBlockObjectSize();
  virtual int32_t GetMaxBufferSize();
  virtual int32_t GetMaxBufferCount();

  // ---- cache -------------------------------------------------------------------

  // Returns block `number` pinned. A block just past the last one in use
  // (blocks in use + 1) is appended: zeroed, not read, next-ending number
  // advanced. False (and no buffer) when the read lock taken for a miss found
  // changes of another process: the caller restarts.
  bool GetBuffer(TDataCursor* cursor, int definitionPos, int32_t number, bool readAhead, int direction,
                 TBuffer*& buffer);
  // Unpins; a dirty block not yet queued joins the write list.
  void PutBuffer(TBuffer* buffer);
  // Writes the queued blocks (an exclusive file: every queued block not
  // pinned); true when anything was written. Blocks that could not be
  // written because of an error stay dirty and queued.
  bool FlushBuffers();
  // Drops every cached block without writing it.
  void FreeBuffers();
  // Shrinks the cache back towards its capacity.
  void AdjustBuffers();
  // Logical size: header size + blocks in use * block size.
  int64_t GetFileSize();

  // ---- statistics and inspection -----------------------------------------------

  int64_t GetCacheHits() const { return FCacheHits; }
  int64_t GetCacheMisses() const { return FCacheMisses; }
  int64_t GetReads() const { return FReads; }
  int64_t GetTotalReads() const { return FTotalReads; }
  int64_t GetWrites() const { return FWrites; }
  size_t GetBufferCount() const { return FBuffers.size(); }
  int32_t GetBufferCapacity() const { return FBufferCapacity; }
  size_t GetQueuedCount() const { return FWriteBuffers.size(); }
  // The cached block of that number, or nullptr; the cache order is not
  // touched.
  TBuffer* FindCachedBuffer(int32_t number) const;
  // Block numbers from the most to the least recently used.
  std::vector<int32_t> GetMRUOrder() const;

  TBufferedFileHost* FDataTable;
  // Never recycle blocks (index file of a query result).
  bool FBufferAll = false;
  int32_t FReadAheadBuffers = 1;

 protected:
  const TBufferedFileConstants FConstants;

 private:
  // The cached blocks by number: open addressing with linear probing over a
  // power-of-two table kept at most half full; number 0 marks a free entry.
  class TBlockTable {
   public:
    TBuffer* Find(int32_t number) const;
    // The number must not be listed yet.
    void Insert(TBuffer* buffer);
    void Erase(int32_t number);
    void Clear();

   private:
    struct TEntry {
      int32_t Number = 0;
      TBuffer* Buffer = nullptr;
    };
    size_t Home(int32_t number) const {
      return static_cast<size_t>((static_cast<uint32_t>(number) * 2654435769u) >> FShift);
    }
    void Grow();

    std::vector<TEntry> FEntries;
    size_t FCount = 0;
    uint32_t FShift = 32;
  };

  void LinkFront(TBuffer* buffer);
  void Unlink(TBuffer* buffer);
  void MoveToFront(TBuffer* buffer);
  TBuffer* Pin(TBuffer* buffer);
  // Makes the block cached: listed, looked up by number, at the front of the
  // MRU list.
  TBuffer* AddCached(std::unique_ptr<TBuffer> owned);
  // Takes a cached block out of every list and hands it back.
  std::unique_ptr<TBuffer> RemoveCached(TBuffer* buffer);
  // Removes a cached block from the lists and frees it.
  void DeleteBuffer(TBuffer* buffer);
  // Reads the window of `count` blocks starting (forward) or ending
  // (backward) at `number` and distributes it into the cache.
  void ReadBuffers(int definitionPos, int32_t number, int direction, int32_t count);
  // A block for `number`, at the front of the MRU list.
  TBuffer* GetNewBuffer(int definitionPos, int32_t number);
  std::unique_ptr<TBuffer> ClearLastBuffer();
  // Least recently used block that is neither dirty, queued nor pinned.
  TBuffer* FindBufferToDelete();

  // The recyclable blocks (clean, not queued, not pinned) in MRU order, so
  // that the least recently used of them is found without walking past the
  // dirty and pinned ones.
  static bool IsRecyclable(const TBuffer* buffer) {
    return !buffer->FIsDirty && !buffer->FWriteFlag && buffer->FUseCount == 0 && !buffer->FOrphan;
  }
  void UnlinkRecyclable(TBuffer* buffer);
  // Puts the block into the recyclable list (at its place by last use) or
  // takes it out, as its state says.
  void UpdateRecyclable(TBuffer* buffer);
  // Builds the recyclable list anew from the MRU list.
  void RebuildRecyclable();

  // Keeps the read-ahead window in step with a run just written.
  void NoteWrittenRun(int64_t position, const uint8_t* data, int64_t size, size_t first, size_t last);
  void ForgetReadWindow(int32_t first, int32_t count);

  // Read-ahead window being distributed (FReadSize 0 when none).
  std::vector<uint8_t> FReadBuffer;
  int64_t FReadSize = 0;
  int64_t FReadFilePos = -1;

  TBuffer* FFirstBuffer = nullptr;
  TBuffer* FLastBuffer = nullptr;
  TBuffer* FFirstRecyclable = nullptr;
  TBuffer* FLastRecyclable = nullptr;
  uint64_t FUseStamp = 0;
  // Every cached block, in no particular order (TBuffer::FSlot is the place).
  std::vector<std::unique_ptr<TBuffer>> FBuffers;
  TBlockTable FBlockTable;
  std::vector<TBuffer*> FWriteBuffers;
  std::vector<std::unique_ptr<TBuffer>> FOrphans;  // freed while pinned
  int32_t FBufferCapacity = 0;

  int64_t FCacheHits = 0;
  int64_t FCacheMisses = 0;
  int64_t FReads = 0;
  int64_t FTotalReads = 0;
  int64_t FWrites = 0;
  // Disk space set aside so far (ReserveSpace).
  int64_t FReservedSize = 0;
  bool FTruncatePending = false;
};

}  // namespace vorlex
