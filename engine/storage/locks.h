// Locking between processes and between sessions of one process.
//
// Every lock is a byte-range lock far beyond the end of a file, so that no
// data byte is ever locked:
// - the directory's lock file holds the list of tables ever opened shared in
//   the directory (a table's position, from 1, is its identifier), the lock
//   file's own read and write locks, and each table's read, write and
//   transaction locks plus the directory-wide transaction and commit regions;
// - a table's data file holds its record locks, the whole-table lock and the
//   semaphores.
// Locks never block: a refused attempt is retried after a short sleep, a
// bounded number of times. Within one process all opens of a file share one
// handle whose regions conflict with each other, so sessions of the same
// process exclude each other exactly as processes do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/enginefile.h"

namespace vorlex {

class TDataEngine;
class TDataDirectoryLocks;

// Tables a lock file can list.
inline constexpr int32_t MAX_NUM_TABLES = 4096;
// Times a full-table scan lets writers in while it holds the table read lock.
inline constexpr int32_t MAX_READ_LOCK_COUNT = 100;
// Table, transaction and lock-file locks: wait between attempts and retries.
inline constexpr int32_t DEFAULT_LOCK_WAIT_TIME = 3;
inline constexpr int32_t DEFAULT_LOCK_RETRIES = 32768;
// Opening an existing lock file: attempts and the wait after a failed one.
inline constexpr int32_t LOCK_FILE_OPEN_ATTEMPTS = 11;
inline constexpr int32_t LOCK_FILE_OPEN_WAIT_TIME = 100;
// Semaphores of a table, numbered 1..SEMAPHORE_COUNT.
inline constexpr int32_t SEMAPHORE_COUNT = 1024;
// Read-lock slots of a region: 1..READ_LOCK_SLOTS.
inline constexpr int32_t READ_LOCK_SLOTS = 65534;
// Record lock bitmaps start with room for this many record numbers.
inline constexpr size_t INITIAL_RECORD_LOCK_BITS = 8192;

// Highest lock byte of the normal and the large-file settings.
inline constexpr int64_t LOCK_BYTE_NORMAL = 0xFFFFFFFFLL;
inline constexpr int64_t LOCK_BYTE_LARGE = 0x7FFFFFFFFFFFFFFFLL;

// A byte range to lock: first byte and length.
struct TLockRegion {
  int64_t Offset = 0;
  int64_t Length = 0;
  bool operator==(const TLockRegion&) const = default;
};

// Lock offsets, waits and retries, fixed when the engine starts. The
// large-file option moves every region up to the top of the 63-bit range.
struct TLockSettings {
  TLockSettings() : TLockSettings(false) {}
  explicit TLockSettings(bool largeFileSupport);
  // The engine's settings (its waits and retries), with the offsets of the
  // set its large-file option selects.
  static TLockSettings ForEngine(const TDataEngine& engine);
  // Recomputes the size limits and every lock offset for the normal or the
  // large-file set; waits and retries stay as they are.
  void SetLargeFileSupport(bool largeFileSupport);

  bool FLargeFileSupport = false;
  int64_t FMaximumFileSize = 0;
  int64_t FMaximumNumRecords = 0;

  int64_t FFileLockByte = 0;
  int64_t FFileLockRange = 65535;
  int64_t FTransLockByte = 0;
  int64_t FTransLockRange = MAX_NUM_TABLES;
  int64_t FReadLockByte = 0;
  int64_t FReadLockRange = 65535;
  int64_t FWriteLockByte = 0;
  int64_t FWriteLockRange = 65535;
  int64_t FTransWriteLockByte = 0;
  int64_t FTransWriteLockRange = MAX_NUM_TABLES * 65535LL;
  int64_t FRecordLockByte = 0;
  int64_t FRecordLockRange = 0;
  int64_t FSemaphoreLockByte = 0;
  int64_t FSemaphoreLockRange = SEMAPHORE_COUNT;

  // Table read, write and transaction locks (milliseconds, retries).
  int32_t FReadLockWaitTime = DEFAULT_LOCK_WAIT_TIME;
  int32_t FWriteLockWaitTime = DEFAULT_LOCK_WAIT_TIME;
  int32_t FTransLockWaitTime = DEFAULT_LOCK_WAIT_TIME;
  int32_t FReadLockRetries = DEFAULT_LOCK_RETRIES;
  int32_t FWriteLockRetries = DEFAULT_LOCK_RETRIES;
  int32_t FTransLockRetries = DEFAULT_LOCK_RETRIES;
  // The lock file's own read and write locks.
  int32_t FLockFileWaitTime = DEFAULT_LOCK_WAIT_TIME;
  int32_t FLockFileRetries = DEFAULT_LOCK_RETRIES;
  // Opening an existing lock file.
  int32_t FLockFileOpenAttempts = LOCK_FILE_OPEN_ATTEMPTS;
  int32_t FLockFileOpenWaitTime = LOCK_FILE_OPEN_WAIT_TIME;
  int32_t FMaxReadLockCount = MAX_READ_LOCK_COUNT;

  // ---- regions in the lock file (t = table identifier, s = slot) ----------
  TLockRegion LockFileReadRegion(int32_t slot) const;
  TLockRegion LockFileWriteRegion() const;
  TLockRegion TableReadRegion(int32_t tableID, int32_t slot) const;
  TLockRegion TableWriteRegion(int32_t tableID) const;
  TLockRegion TableTransRegion(int32_t tableID) const;
  TLockRegion DirectoryTransRegion() const;
  TLockRegion DirectoryTransWriteRegion() const;

  // ---- regions in a table's data file ----------------------------------------
  TLockRegion RecordRegion(int64_t recordNum) const;
  TLockRegion TableLockRegion() const;
  TLockRegion SemaphoreRegion(int32_t semaphore) const;

  // Records a whole-table scan visits between releases of its read lock:
  // max(1, records div FMaxReadLockCount).
  int64_t ReadLockReleaseInterval(int64_t recordsToVisit) const;
};

// ---- lock file and table lock objects ------------------------------------------

// States of a table lock object (a set of these bits).
enum TLockState : uint8_t {
  lsReadLocked = 1,
  lsWriteLocked = 2,
  lsTransLocked = 4,
};

// One table listed in the lock file: its read, write and transaction locks.
class TDataTableLocks {
 public:
  TDataTableLocks(TDataDirectoryLocks& directoryLocks, int32_t tableID, std::string tableName);
  TDataTableLocks(const TDataTableLocks&) = delete;
  TDataTableLocks& operator=(const TDataTableLocks&) = delete;

  // True when newly taken; false (nothing done) while any state is held,
  // since each of them already keeps writers out. Raises 10225.
  bool ReadLock();
  // Only while read locked. Raises 10226.
  void ReadUnlock();
  // False (nothing done) while write locked. With transLock the table's
  // transaction byte is taken first unless already held. Returns whether the
  // transaction byte was taken here; on failure nothing taken here stays
  // held. Raises 10227.
  bool WriteLock(bool transLock);
  // Releases the write region, and with transUnlock the transaction byte this
  // object holds. Raises 10228.
  void WriteUnlock(bool transUnlock);
  // The table's transaction byte: true when newly taken. Raises 10229.
  bool TransLock();
  // Releases the transaction byte this object holds; a transaction state set
  // by the directory's transaction stays for the directory to clear. Raises
  // 10230.
  void TransUnlock();

  bool HasState(TLockState state) const { return (FLockStates & state) != 0; }
  bool AnyState() const { return FLockStates != 0; }
  // Releases every region this object holds and clears its states, ignoring
  // refusals (closing).
  void ReleaseAll() noexcept;

  TDataDirectoryLocks& FDataDirectoryLocks;
  int32_t FTableID;
  std::string FTableName;
  uint8_t FLockStates = 0;
  int32_t FReadLockSlot = 0;

 private:
  friend class TDataDirectoryLocks;
  [[noreturn]] void Raise(uint16_t errorCode) const;
  void SetState(TLockState state, bool ownRegion);
  void ClearState(TLockState state);

  // States whose region this object locked itself; the others were set by
  // the directory's transaction or commit region, which covers them.
  uint8_t FOwnRegions = 0;
};

// Names of the tables of a directory, in listing order.
using TListTablesFunc = std::function<std::vector<std::string>()>;

// The lock file of one open directory and its table list.
class TDataDirectoryLocks {
 public:
  TDataDirectoryLocks(TDataEngine& engine, const TLockSettings& settings, std::string directoryPath,
                      bool inMemory, TListTablesFunc listTables, std::string databaseName);
  // With the settings of the engine's large-file option.
  TDataDirectoryLocks(TDataEngine& engine, std::string directoryPath, bool inMemory, TListTablesFunc listTables,
                      std::string databaseName);
  // Releases every lock still held and closes the lock file.
  ~TDataDirectoryLocks();
  TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
  TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

  // Prepares the lock file. A missing one is created listing every table of
  // the directory; then it is opened shared. When the file cannot be opened,
  // or only for reading (read-only attribute or no write access), locking is
  // disabled (FReadOnly): every lock operation succeeds without touching a
  // file, and the directory is to be treated as read-only.
  void Open();
  // Releases every lock still held, ignoring refusals, and closes the file.
  void Close() noexcept;
  bool IsReadOnly() const { return FReadOnly; }

  // The lock file's read slot (10221 / 10222) and write region (10223 /
  // 10224).
  void ReadLockFile();
  void ReadUnlockFile();
  void WriteLockFile();
  void WriteUnlockFile();

  // Reads the list when its update count moved, appending the tables not yet
  // known; rewrites the whole list with the next update count. Both run in
  // the lock file's critical section and do nothing while locking is
  // disabled. A list that does not fit the file raises 9217.
  void ReadDataTables();
  void WriteDataTables();
  // The entry of the table, appended to the list (under the lock-file write
  // lock) when not listed yet. Raises 9480 when the list is full and 11013
  // for a name too long to be listed.
  TDataTableLocks* AddDataTable(std::string_view tableName);
  // Index (from 0) of the table in the list, or -1; names compare as file
  // names.
  int32_t FindDataTable(std::string_view tableName) const;
  // Raises 9480 when the list is full.
  void CheckTableLimit() const;

  // The directory transaction region (covers every table's transaction
  // byte); marks every listed table trans-locked. Raise 10229 / 10230.
  void TransLockDataDirectory();
  void TransUnlockDataDirectory();
  // The directory commit region (covers every table's write region); marks
  // every listed table write-locked. Raise 10229 / 10230.
  void TransWriteLockDataDirectory();
  void TransWriteUnlockDataDirectory();

  size_t DataTableCount() const { return FDataTableLocksList.size(); }
  TDataTableLocks& DataTable(size_t index) { return *FDataTableLocksList[index]; }
  const TLockSettings& Settings() const { return FSettings; }

  // Lock primitives for the table lock objects. A region lock is tried
  // retries + 1 times, sleeping waitTime between attempts; a slot lock draws
  // a new random slot in 1..READ_LOCK_SLOTS for every attempt and returns it.
  // All succeed at once while locking is disabled.
  bool LockRegion(const TLockRegion& region, int32_t retries, int32_t waitTime);
  bool UnlockRegion(const TLockRegion& region);
  bool LockSlot(int64_t base, int32_t retries, int32_t waitTime, int32_t& slot);

  [[noreturn]] void RaiseError(uint16_t errorCode, const std::string& tableName = {}) const;

  TDataEngine& FDataEngine;
  const TLockSettings FSettings;
  const std::string FDirectoryPath;
  const bool FInMemory;
  const std::string FDatabaseName;
  std::string FLockFileName;
  TEngineFile FLockFile;
  std::vector<uint8_t> FLockFileBuffer;
  int32_t FLockFileBufferSize = 0;
  int32_t FUpdateCount = 0;
  int32_t FLockSlot = 0;
  std::vector<std::unique_ptr<TDataTableLocks>> FDataTableLocksList;
  bool FReadOnly = false;

 private:
  // Writes a complete lock file under a temporary name and moves it in
  // place; false when that fails or another lock file appeared meanwhile.
  bool CreateLockFile();
  std::vector<uint8_t> EncodeList(int32_t updateCount,
                                  const std::vector<std::unique_ptr<TDataTableLocks>>& tables) const;
  TDataTableLocks& AppendTable(std::string name);

  TListTablesFunc FListTables;
  bool FUpdateCountKnown = false;
  bool FLockFileWriteLocked = false;
  bool FDirectoryTransLocked = false;
  bool FDirectoryTransWriteLocked = false;
};

// ---- record, whole-table and semaphore locks of a table ---------------------------

// A growable set of numbers (record numbers, semaphores).
class TLockBitmap {
 public:
  explicit TLockBitmap(size_t bits);
  bool Test(int64_t n) const;
  // Grows the bitmap as needed.
  void Set(int64_t n);
  void Clear(int64_t n);
  bool Any() const { return FCount > 0; }
  size_t Count() const { return FCount; }
  size_t Bits() const { return FWords.size() * 64; }
  // The numbers in the set, ascending.
  std::vector<int64_t> Members() const;
  void ClearAll();

 private:
  std::vector<uint64_t> FWords;
  size_t FCount = 0;
};

// What the record, table and semaphore locks need from their table.
class TTableLockHost {
 public:
  virtual ~TTableLockHost() = default;
  // Byte-range lock and unlock in the table's data file; false when refused.
  virtual bool LockDataFileRegion(int64_t offset, int64_t length) = 0;
  virtual bool UnlockDataFileRegion(int64_t offset, int64_t length) = 0;
  // The table's entry in the lock file; nullptr for an exclusive table or
  // one marked read-only.
  virtual TDataTableLocks* GetDataTableLocks() = 0;
  // Re-reads the data header; when its update stamp moved, drops the cached
  // blocks and re-reads the other headers. Returns whether it moved.
  virtual bool PerformChangeDetection() = 0;
  virtual bool InTransaction() const = 0;
  // Session settings.
  virtual bool StrictChangeDetection() const = 0;
  virtual int32_t LockWait() const = 0;
  virtual int32_t LockRetries() const = 0;
  // Names carried by raised errors.
  virtual std::string LockErrorTableName() const = 0;
  virtual std::string LockErrorDatabaseName() const = 0;
};

// A table object's record, whole-table and semaphore locks, and its table
// read and write locks taken through the lock file.
class TTableLockState {
 public:
  TTableLockState(TTableLockHost& host, const TLockSettings& settings);
  TTableLockState(const TTableLockState&) = delete;
  TTableLockState& operator=(const TTableLockState&) = delete;

  // The table read lock, unless the table has no lock object or holds the
  // whole-table lock; when newly taken, runs change detection and returns its
  // result. newlyTaken (optional) tells whether this call took the lock.
  bool ReadLockTable(bool* newlyTaken = nullptr);
  // Releases the read lock when held.
  void ReadUnlockTable();
  // The same with the write lock; the transaction byte is taken with it
  // unless the table is in a transaction, and released with it.
  bool WriteLockTable(bool* newlyTaken = nullptr);
  void WriteUnlockTable();

  // False while the whole-table lock is held. Raises 10258 for a record
  // number outside 1..the record range, for a record this object already
  // holds, and when the lock is not obtained. Returns whether change
  // detection found changes.
  bool LockRecord(int64_t recordNum);
  // Nothing while the whole-table lock is held; inside a transaction the
  // record stays locked until the transaction ends. Raises 10242.
  void UnlockRecord(int64_t recordNum);
  // Raises 10241 while the whole-table lock or any record lock is held, and
  // when not obtained. Returns whether change detection found changes.
  bool LockTable();
  // Raises 10242 when not held; inside a transaction the lock stays until the
  // transaction ends.
  void UnlockTable();
  // False for a number outside 1..1024, for one already held, and when not
  // obtained.
  bool LockSemaphore(int32_t semaphore);
  // False for a number outside 1..1024, one not held, or when refused.
  bool UnlockSemaphore(int32_t semaphore);

  // transactionLocks false: the record locks and table lock of the caller
  // (inside a transaction they pass to the transaction); true: the
  // transaction's. Every lock is let go; 10242 is raised afterwards when the
  // system refused any unlock.
  void UnlockAll(bool transactionLocks);
  void UnlockAllSemaphores();
  // Closing: every record, table and semaphore lock, then the read and write
  // locks, ignoring refusals.
  void ReleaseAll() noexcept;

  // Held by this object for its caller (not only for the transaction).
  bool RecordIsLocked(int64_t recordNum) const;
  bool TableIsLocked() const { return FTableLock || FTransactionTableLock; }
  bool CheckForRecordLock() const { return FRecordLocks.Any(); }
  bool CheckForTransactionRecordLock() const { return FTransactionRecordLocks.Any(); }

  TLockBitmap FRecordLocks{INITIAL_RECORD_LOCK_BITS};
  TLockBitmap FTransactionRecordLocks{INITIAL_RECORD_LOCK_BITS};
  bool FTableLock = false;
  bool FTransactionTableLock = false;
  TLockBitmap FSemaphoreLocks{SEMAPHORE_COUNT + 1};

 private:
  [[noreturn]] void Raise(uint16_t errorCode) const;
  // Session retry loop over a data-file region.
  bool LockWithRetries(const TLockRegion& region);
  bool UnlockDataRegion(const TLockRegion& region);

  TTableLockHost& FHost;
  const TLockSettings FSettings;
  // Whether the held write lock took the transaction byte with it.
  bool FWriteLockTookTransByte = false;
};

}  // namespace vorlex
