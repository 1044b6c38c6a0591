// A physical table: the data, index and BLOB files of one table in one
// directory, shared by every cursor of the session that works on it.
//
// The table opens, creates, closes, renames and deletes its three files
// together, keeps their headers consistent (every write of any of them moves
// the data header's update stamp, which other processes watch), flushes and
// discards their caches, and owns the password that enciphers an encrypted
// table's buffers.
//
// Lifecycle: the directory (datadirectory.h) creates a TDataTable on the
// first open or create of its name and keeps it while it is in use.
// FUseCount counts user opens; system opens (internal opens by maintenance
// code) do not count. An exclusive table keeps its changes in its caches and
// writes them when it is closed, when buffers must be recycled or when a
// flush is forced; a shared table is flushed by its cursors after each
// change, under the table write lock.
//
// Locking (locks.h): a table opened shared registers in its directory's lock
// file and holds a lock object there for its read, write and transaction
// locks; the record, whole-table and semaphore locks live in its data file.
// Taking the read or write lock afresh re-reads the data header and, when
// another process moved its update stamp, drops every cached block. Inside a
// transaction flushes only advance the stamps, unlocks of records and of the
// whole table are deferred until the transaction ends, and the write lock is
// taken without the transaction byte (the transaction holds it already).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/blobblocks.h"
#include "engine/errors/errors.h"
#include "engine/format/fielddefs.h"
#include "engine/format/headers.h"
#include "engine/format/indexdefs.h"
#include "engine/crypto/passwords.h"
#include "engine/platform/osfile.h"
#include "engine/storage/bufferedfile.h"
#include "engine/storage/locks.h"
#include "engine/storage/tablefiles.h"

namespace vorlex {

class TDataCursor;
class TDataDirectory;
class TDataEngine;
class TDataSession;
class TDataTableLocks;

// What a new table looks like (CreateTable, CreateDataTable).
struct TCreateTableParams {
  int32_t NewLocaleID = 0;
  uint16_t NewUserMajorVersion = 0;
  uint16_t NewUserMinorVersion = 0;
  bool NewEncrypted = false;
  std::string NewPassword;
  std::string NewDescription;
  int32_t NewIndexPageSize = static_cast<int32_t>(DEFAULT_PAGE_SIZE);
  int32_t NewBlobBlockSize = DEFAULT_BLOCK_SIZE;
  // -1 stands for 0.
  int32_t NewLastAutoIncID = 0;
  // Complete descriptors (FieldNum, Offset and DataSize computed).
  std::vector<TFieldDefinition> FieldDefinitions;
  // Secondary indexes in IndexDefinitions[1..IndexCount].
  uint8_t IndexCount = 0;
  // Slot 0: the primary index (a slot without key fields gives the automatic
  // primary index); slots 1..IndexCount: secondary indexes; slot 31: the
  // text index (an empty slot gives the default text-index descriptor).
  std::array<TIndexDefinition, INDEX_SLOT_COUNT> IndexDefinitions{};
  // Use the temporary-table extensions for the file names.
  bool UseTemporaryFlag = false;
  // A query result table: its index pages are never recycled.
  bool IsResultSet = false;
};

// What an open table says of itself: its headers and descriptors as they
// stand in memory (changes not yet written included) and whether its BLOB
// file is open.
struct TTableDescription {
  TDataHeader DataHeader;
  std::vector<TFieldDefinition> Fields;
  TIndexHeader IndexHeader;
  // Every descriptor slot: the primary index, the secondary indexes, the
  // text index.
  std::array<TIndexDefinition, INDEX_SLOT_COUNT> Indexes{};
  bool HasBlobFile = false;
  // Meaningful when HasBlobFile.
  TBlobHeader BlobHeader;
};

// What a flush does besides writing the dirty blocks: headers written (and
// their update stamps advanced) even when nothing of them changed, the cache
// budgets adjusted, an operating-system flush at the end.
struct TFlushOptions {
  bool AdjustBuffers = false;
  bool ForceDataHeader = false;
  bool ForceIndexHeader = false;
  bool ForceBlobHeader = false;
  bool ForceOSFlush = false;
};

// What follows a discard of the caches: the headers, and the index
// descriptors, read again from the files.
struct TFreeOptions {
  bool AdjustBuffers = false;
  bool ReadHeaders = false;
  bool ReadIndexes = false;
};

class TDataTable : public TBufferedFileHost, public TTableLockHost {
 public:
  TDataTable(TDataDirectory& directory, std::string tableName);
  // Closes the files without writing anything, ignoring errors.
  ~TDataTable() override;
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  // ---- open, create, close ----

  // Opens the three files (the BLOB file only when the table has BLOB
  // fields) with the flags set on this object (FExclusive, FReadOnly,
  // FTemporary), checks the headers when doHeaderChecks, and registers a
  // shared table in the directory's lock file. A missing or truncated index
  // file is recreated empty and FMissingIndex set. Unless systemOpen, counts
  // a user. Does nothing more when already open. On failure everything is
  // closed again and the error passed on.
  void OpenTable(bool systemOpen, bool doHeaderChecks);
  // Creates the three files (a BLOB file only for BLOB fields) and leaves the
  // table open, counting one user. On failure every file made is deleted.
  void CreateTable(const TCreateTableParams& params);
  // Counts a user out (unless systemOpen); when none is left and no
  // transaction is active: writes an exclusive table's caches (discarded
  // instead when freeIfTemporary and the table is temporary), releases the
  // locks and closes the files, unless the directory keeps tables open.
  void CloseTable(bool freeIfTemporary, bool systemOpen);

  // ---- headers ----

  void ReadHeaders();
  // CheckHeader of each open file (the index file only when it was not just
  // recreated).
  void CheckHeaders();
  void ClearHeaders();
  // Sets the data header's table properties and marks it dirty. The digest
  // is computed for newPassword when newEncrypted (the password is added to
  // the session), zero otherwise; the description is cut to 100 characters;
  // newLastAutoIncID -1 keeps the current value.
  void UpdateDataHeader(int32_t newLocaleID, uint16_t newUserMajorVersion, int32_t newLastAutoIncID,
                        int32_t newBlobBlockSize, int32_t newIndexPageSize, std::string_view newDescription,
                        std::string_view newPassword, bool newEncrypted, uint16_t newUserMinorVersion);
  // Advances the update stamp of each selected open file (written at the
  // next flush).
  void UpdateHeaderStamps(bool updateDataHeader, bool updateIndexHeader, bool updateBlobHeader);
  TDataHeader GetDataHeader() const { return FDataFile->FHeader; }
  TIndexHeader GetIndexHeader() const { return FIndexFile->GetHeader(); }
  TBlobHeader GetBlobHeader() const { return FBlobFile->FHeader; }
  int32_t GetLastDataUpdateStamp() const { return FDataFile->FHeader.UpdateStamp; }
  int32_t GetLastIndexUpdateStamp() const { return FIndexFile->FHeader.UpdateStamp; }
  int32_t GetLastBlobUpdateStamp() const { return FBlobFile->FHeader.UpdateStamp; }
  TTableDescription Describe() const;
  // Re-reads the data header; when its stamp moved, discards every cache and
  // re-reads the index and BLOB headers. True when something changed.
  bool PerformChangeDetection() override;

  // ---- whole-table file operations ----

  // Deletes the data and index files and the BLOB file when there is one.
  // The table must be closed.
  void DeleteTable();
  // Moves the closed table's files to newTableName (path and data extension
  // ignored) in newDataDirectory; with backupExtensions the files get the
  // backup extensions and an existing backup is replaced.
  void RenameTable(TDataDirectory& newDataDirectory, std::string_view newTableName, bool backupExtensions);
  // Empties the table: every file cut to its header, counters reset, caches
  // dropped without writing.
  void EmptyTable();
  // Empties the index file only (cut to its descriptors, roots cleared);
  // with cutAtFlush the file keeps its length until the next flush (see
  // TIndexFile::ClearHeaderAtFlush).
  void EmptyIndex(bool cutAtFlush = false);
  // Flushes the table and copies its index file into tempDataDirectory with
  // the index backup extension.
  void InternalBackupIndex(TDataDirectory& tempDataDirectory);
  // Copies that backup back over the index file (unless removeOnly; the
  // index header and descriptors are then re-read), then deletes the backup
  // when removeBackup, or else moves it into the table's own directory when
  // it lies elsewhere.
  void InternalRestoreIndex(TDataDirectory& tempDataDirectory, bool removeOnly, bool removeBackup);

  // ---- caches ----

  // Writes the caches and headers of the three files (below). Nothing for
  // a read-only table; inside a transaction only the stamps of the forced
  // headers advance.
  void FlushBuffers(const TFlushOptions& options = {});
  void FlushBuffers(bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader,
                    bool forceOSFlush) {
    FlushBuffers({.AdjustBuffers = adjustBuffers,
                  .ForceDataHeader = forceDataHeader,
                  .ForceIndexHeader = forceIndexHeader,
                  .ForceBlobHeader = forceBlobHeader,
                  .ForceOSFlush = forceOSFlush});
  }
  // Discards the three caches; optionally re-reads the headers and the index
  // descriptors.
  void FreeBuffers(const TFreeOptions& options = {});
  void FreeBuffers(bool adjustBuffers, bool readHeaders, bool readIndexes) {
    FreeBuffers({.AdjustBuffers = adjustBuffers, .ReadHeaders = readHeaders, .ReadIndexes = readIndexes});
  }
  // Operating-system flush of the open files, unless the table is read-only
  // or the session flushes every write anyway.
  void FlushOSBuffers();
  // Something is waiting to be written (queued or dirty blocks, dirty
  // headers or descriptors).
  bool HasPendingWrites();

  // Pinned blocks from the caches; false (and no block) when the read lock
  // taken for a cache miss found changes of another process: the caller
  // restarts its operation. A block fetched just past the last one in use
  // is a new block at the end, dirty from the start. Index pages are never
  // read ahead.
  bool GetRecord(TDataCursor* cursor, int32_t number, bool readAhead, int direction, TRecord*& record);
  void PutRecord(TRecord* record);
  bool GetPage(TDataCursor* cursor, uint8_t indexPos, int32_t number, TPage*& page);
  void PutPage(TPage* page);
  bool GetBlock(TDataCursor* cursor, int32_t number, bool readAhead, int direction, TBlock*& block);
  void PutBlock(TBlock* block);
  // Free-standing block objects outside the caches.
  std::unique_ptr<TRecord> CreateRecord();
  std::unique_ptr<TPage> CreatePage(uint8_t indexPos);
  std::unique_ptr<TBlock> CreateBlock();

  int64_t GetDataFileSize() { return FDataFile->GetFileSize(); }
  int64_t GetIndexFileSize() { return FIndexFile->GetFileSize(); }
  int64_t GetBlobFileSize() { return FBlobFile->GetFileSize(); }
  int64_t GetDataCacheHits() const { return FDataFile->GetCacheHits(); }
  int64_t GetDataCacheMisses() const { return FDataFile->GetCacheMisses(); }
  int64_t GetDataReads() const { return FDataFile->GetReads(); }
  int64_t GetDataWrites() const { return FDataFile->GetWrites(); }
  int64_t GetIndexCacheHits() const { return FIndexFile->GetCacheHits(); }
  int64_t GetIndexCacheMisses() const { return FIndexFile->GetCacheMisses(); }
  int64_t GetIndexReads() const { return FIndexFile->GetReads(); }
  int64_t GetIndexWrites() const { return FIndexFile->GetWrites(); }
  int64_t GetBlobCacheHits() const { return FBlobFile->GetCacheHits(); }
  int64_t GetBlobCacheMisses() const { return FBlobFile->GetCacheMisses(); }
  int64_t GetBlobReads() const { return FBlobFile->GetReads(); }
  int64_t GetBlobWrites() const { return FBlobFile->GetWrites(); }

  // ---- encryption ----

  bool GetEncrypted() const { return FDataFile->FHeader.Encrypted; }
  const std::string& GetPassword() const { return FPassword.Password(); }
  // Finds the session password that opens the stored digest (asking the
  // application when none does); 10498 when none is supplied.
  void VerifyDigest(const TMD5Digest& storedDigest);
  // The digest to store for a password (which becomes the table's).
  TMD5Digest GetDigestForPassword(std::string_view password);
  // The table's cipher over one buffer (whole 8-byte blocks).
  void Encrypt(uint8_t* buffer, size_t size);
  void Decrypt(uint8_t* buffer, size_t size);

  // ---- locks (see locks.h) ----

  // Table read lock, unless the table has no lock object (exclusive or
  // marked read-only) or holds the whole-table lock; when newly taken, runs
  // change detection and returns whether it found changes.
  bool ReadLockTable();
  void ReadUnlockTable();
  // Table write lock, likewise; outside a transaction the table's
  // transaction byte is taken with it (and released with it), so that no
  // other process writes while a transaction holds the table. Raises 10227.
  bool WriteLockTable();
  void WriteUnlockTable();

  // Record lock in the data file, taken under the table read lock; returns
  // whether change detection found changes. Raises 10258 for record 0, for a
  // record this table already holds and when not obtained.
  bool LockRecord(int64_t recordNum);
  // Inside a transaction the record stays locked until the transaction ends.
  // Raises 10242 when the record is not locked.
  void UnlockRecord(int64_t recordNum);
  // Whole-table lock (covers every record lock). Raises 10241 while this
  // table holds it or any record lock, and when not obtained.
  bool LockTable();
  // Raises 10242 when not held; deferred inside a transaction.
  void UnlockTable();
  // Semaphores 1..1024: false outside that range or when not obtained.
  bool LockSemaphore(int32_t semaphore);
  bool UnlockSemaphore(int32_t semaphore);
  // transactionLocks false: every record lock and the table lock (handed to
  // the transaction while one is active); true: the transaction's deferred
  // ones. Raises 10242 afterwards when the system refused any unlock.
  void UnlockAll(bool transactionLocks);
  void UnlockAllSemaphores();
  bool RecordIsLocked(int64_t recordNum) const { return FLockState.RecordIsLocked(recordNum); }
  bool TableIsLocked() const { return FLockState.TableIsLocked(); }
  bool CheckForRecordLock() const { return FLockState.CheckForRecordLock(); }
  bool CheckForTransactionRecordLock() const { return FLockState.CheckForTransactionRecordLock(); }

  // Records a scan over the whole table visits between releases of the
  // table read lock, so that writers get in about FMaxReadLockCount times
  // during the scan: max(1, recordsToVisit div FMaxReadLockCount).
  int64_t GetReadLockReleaseInterval(int64_t recordsToVisit) const;

  // ---- transactions (started and ended by the directory) ----

  // Enters a transaction; nothing for a read-only table. Whatever the table
  // still has to write is written first, so that a rollback discards only
  // the transaction's changes. restricted: the table takes its own
  // transaction byte (10229 when refused); otherwise the directory's
  // transaction region already covers it. Either way change detection runs,
  // since other processes may have written until now.
  void StartTransaction(bool restricted);
  // Writes the cached changes under the table write lock (an OS flush with
  // forceFlush). With releaseLocks the deferred record and table locks and
  // the table's transaction byte are released and the transaction ends;
  // otherwise it stays open.
  void CommitTransaction(bool forceFlush, bool releaseLocks);
  // Discards the cached changes, re-reads the headers and descriptors, and
  // releases the deferred locks and the table's transaction byte.
  void RollbackTransaction();

  // ---- TBufferedFileHost ----

  std::string GetErrorTableName() const override;
  std::string GetErrorDatabaseName() const override;
  bool IsEncrypted() const override;
  void EncryptBuffer(uint8_t* buffer, size_t size) override { Encrypt(buffer, size); }
  void DecryptBuffer(uint8_t* buffer, size_t size) override { Decrypt(buffer, size); }
  bool InTransaction() const override { return FInTransaction; }
  bool WrittenSinceOpen() const override { return FWrittenTo; }
  void SetWrittenTo() override { FWrittenTo = true; }
  bool ForceBufferFlush() const override;
  bool StrictChangeDetection() const override;
  // Takes the table read lock for the cursor; it stays held until the
  // cursor releases it (ReadUnlockTable).
  bool TakeReadLockForMiss(TDataCursor* cursor) override;
  int64_t MaximumNumRecords() const override;
  int64_t MaximumFileSize() const override;
  int32_t GetNumReadAheadRecords(TDataCursor* cursor, int32_t number, int direction, int32_t maxCount) override;
  // Sets the write marker before the first write of the table's files since
  // they were last whole on the disk; the data file waits for the BLOB
  // blocks its records name.
  void BeforeWrite(TBufferedFile& file) override;

  // ---- TTableLockHost ----

  bool LockDataFileRegion(int64_t offset, int64_t length) override;
  bool UnlockDataFileRegion(int64_t offset, int64_t length) override;
  TDataTableLocks* GetDataTableLocks() override { return FDataTableLocks; }
  int32_t LockWait() const override;
  int32_t LockRetries() const override;
  std::string LockErrorTableName() const override { return GetErrorTableName(); }
  std::string LockErrorDatabaseName() const override { return GetErrorDatabaseName(); }

  // ---- names and context ----

  // The name used in messages, kept in the object so that pages can refer
  // to it.
  const std::string& ErrorTableNameRef() const { return FErrorTableName.empty() ? FTableName : FErrorTableName; }
  // Full path of one of the table's files with the given extension.
  std::string GetFileName(std::string_view extension) const;
  TDataSession& GetSession() const;
  TDataEngine& GetEngine() const;

  // Runs body; an engine error raised inside it without a database name (by
  // the descriptor and password helpers, which know only the table name) is
  // raised again with this table's names.
  template <class TBody>
  auto WithErrorContext(TBody&& body) -> decltype(body()) {
    try {
      return body();
    } catch (const EVORLEXEngineError& e) {
      if (!e.ErrorDatabaseName().empty()) throw;
      RaiseWithTableContext(e);
    }
  }
  [[noreturn]] void RaiseError(uint16_t errorCode) const;

  // ---- what the directory and the maintenance passes set ----

  // The name used in messages when it differs from the table's own.
  void SetErrorTableName(std::string name) { FErrorTableName = std::move(name); }
  // The open does not look at the table's intent file and write marker
  // (the operation that settles them opens it so).
  void SetIgnorePending(bool value) { FIgnorePending = value; }
  // Opens on behalf of a client component, counted apart from FUseCount.
  void AddClientUse() { ++FClientUseCount; }
  void DropClientUse() {
    if (FClientUseCount > 0) --FClientUseCount;
  }
  // Open with no user only because the directory keeps shared tables open.
  bool KeptOpen() const { return FKeptOpen; }
  // A maintenance pass reads every slot in order (TSequentialPass).
  bool SequentialPass() const { return FSequentialPass; }
  void SetSequentialPass(bool value) { FSequentialPass = value; }

  // ---- state ----

  uint16_t FUseCount = 0;
  std::string FTableName;
  bool FIsOpen = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FTemporary = false;
  bool FMissingIndex = false;
  bool FInTransaction = false;
  bool FInMemory = false;
  bool FIsResultSet = false;
  // Lock object of a shared table in the directory's lock file; none for an
  // exclusive or marked read-only table, or while locking is not set up.
  TDataTableLocks* FDataTableLocks = nullptr;

 private:
  TDataDirectory* FDataDirectory;
  uint16_t FClientUseCount = 0;
  std::string FErrorTableName;
  // The index file was missing on a read-only open: the empty index stands
  // in memory instead of on the disk.
  bool FIndexStandIn = false;
  bool FIgnorePending = false;
  // The transaction took this table's own transaction byte (a transaction
  // over a list of tables) rather than the directory's region.
  bool FRestrictedTransaction = false;
  bool FWrittenTo = false;
  bool FKeptOpen = false;
  // Reads forwards take whole windows ahead, whatever the cursor's order.
  bool FSequentialPass = false;

  TDataPassword FPassword;
  // Record, whole-table and semaphore locks, and the read and write locks
  // taken through FDataTableLocks.
  TTableLockState FLockState;

 public:
  // Declared last: destroyed before the lock state and the password their
  // buffers reach through the table.
  std::unique_ptr<TDataFile> FDataFile;
  std::unique_ptr<TIndexFile> FIndexFile;
  std::unique_ptr<TBlobFile> FBlobFile;

 private:
  [[noreturn]] void RaiseWithTableContext(const EVORLEXEngineError& e) const;
  // File names and flags of the three file objects from the table's state.
  void PrepareFiles();
  bool HasBlobFile() const { return FDataFile->FHeader.BlobFieldCount > 0; }
  // The index file could not be read: make an empty one in its place (in
  // memory only for an open that must not write).
  void RecreateIndexFile(bool inMemory);

  // ---- the write marker (pendingops.h) ----
  //
  // A table on disk opened for writing sets its marker to "1" before its
  // files are first written, and back to "0" once a flush has left nothing
  // waiting to be written (a shared table: at the end of every flush, under
  // the write lock; an exclusive one: when its caches are written whole), so
  // that a process killed between the writes of one flush leaves the marker
  // set. The marker file is removed when the table closes whole (not while
  // another process holds it open). An open that finds it set, under the
  // table read lock, raises VORLEX_UNFINISHED.
  void SetWriteMarker(bool writing);
  void CloseWriteMarker() noexcept;
  // Raises VORLEX_UNFINISHED when a writer that stopped left the marker set
  // (whileUnlocked: checked without the table's read lock).
  void CheckWriteMarker(bool whileUnlocked = false);
  // Writes of this open are marked (a writable open of a table on disk that
  // is not a companion of another).
  bool FMarkWrites = false;
  // The marker says "1" for this open's writes.
  bool FMarkedWriting = false;
  bool FFlushingBlobs = false;
  // A flush failed after this open wrote: the marker stays set.
  bool FKeepWriteMarker = false;
  os::File FWriteMarker;
  // The body of FlushBuffers.
  void WriteCaches(const TFlushOptions& options);
  // Closes the three files without writing (errors ignored) and resets the
  // open state.
  void CloseFiles() noexcept;
  // Writes what an exclusive or shared writable table still holds at its
  // last close.
  void FlushForClose();

  // Lock-file registration of a shared table when it is opened, and the
  // release of every lock it holds when it is closed.
  void AddDataTableLocks();
  void ReleaseTableLocks();
  // The files are being closed: every lock is let go and the directory's
  // lock file no longer needed for this table.
  void DropDataTableLocks() noexcept;

  // This table keeps its directory's lock file in use.
  bool FUsesDirectoryLocks = false;
};

// Marks a pass over every slot of the data file in order (made by
// maintenance, not through a cursor's order) for the guard's lifetime.
class TSequentialPass {
 public:
  explicit TSequentialPass(TDataTable& table) : FTable(table), FWas(table.SequentialPass()) {
    table.SetSequentialPass(true);
  }
  ~TSequentialPass() { FTable.SetSequentialPass(FWas); }
  TSequentialPass(const TSequentialPass&) = delete;
  TSequentialPass& operator=(const TSequentialPass&) = delete;

 private:
  TDataTable& FTable;
  bool FWas;
};

// Lets writers in during a scan over a whole table under the table read lock:
// after every interval of visited records (GetReadLockReleaseInterval) the
// read lock is released; the next fetch that has to read the file takes it
// again.
class TReadLockCadence {
 public:
  TReadLockCadence(TDataTable& table, int64_t recordsToVisit)
      : FTable(table), FInterval(table.GetReadLockReleaseInterval(recordsToVisit)) {}
  // Counts one visited record; true when the read lock was released.
  bool RecordVisited();
  int64_t Interval() const { return FInterval; }

 private:
  TDataTable& FTable;
  int64_t FInterval;
  int64_t FVisited = 0;
};

}  // namespace vorlex
