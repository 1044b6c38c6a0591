/*
 * Coordinates locking for a directory of tables through byte-range locks. Lock regions are placed
 * on a shared lock file and on each table's data file. TLockSettings derives every region's offset
 * by counting downward from the file lock byte. TDataDirectoryLocks opens or creates the lock
 * file, keeps the table list stored in it (update count, size, names) and owns one TDataTableLocks
 * per name, whose identifier is its 1-based position in that list. Each of those takes read, write
 * and transaction regions in the lock file. TTableLockState takes record, whole-table and
 * semaphore regions on a data file through a TTableLockHost, keeping locks released inside a
 * transaction held until it ends.
 */
#include "engine/storage/locks.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "engine/format/coding.h"
#include "engine/errors/errors.h"
#include "engine/platform/osfile.h"
#include "engine/storage/dataengine.h"
#include "engine/errors/vorlexerr.h"

namespace vorlex {

using coding::GetI32;
using coding::PutI32;

namespace {

// Lock file layout: update count, size of the rest, then the names.
constexpr size_t kUpdateCountOffset = 0;
// Layout example: for names "ab" and "c" the file holds the update count, then 9 as the size
// field, then 02 'a' 'b' 01 'c'.
constexpr size_t kListSizeOffset = 4;
constexpr size_t kNamesOffset = 8;
constexpr size_t kListHeaderSize = 8;
// The size field counts itself.
constexpr int32_t kListSizeSelf = 4;
// A length byte limits each name to 255 characters, so a full list's size field is at most 4 plus
// MAX_NUM_TABLES entries of 256 bytes each.
constexpr size_t kMaxNameLength = 255;
// Largest size field a full list can carry.
constexpr int64_t kMaxListSize = kListSizeSelf + int64_t{MAX_NUM_TABLES} * (kMaxNameLength + 1);

// Tries attempt() once, then again after each sleep, retries times at most.
template <typename F>
bool Retry(int32_t retries, int32_t waitTime, F&& attempt) {
  // With retries 3 there are four attempts and three sleeps; with retries 0 there is one attempt
  // and no sleep. A negative waitTime sleeps 0 ms.
  for (int32_t failures = 0;; ++failures) {
    if (attempt()) return true;
    if (failures >= retries) return false;
    os::SleepMs(static_cast<unsigned>(std::max(waitTime, 0)));
  }
}

int32_t DrawSlot() {
  // A drawn value below 1 becomes 1, so a slot is never 0, which the callers use to mean that no
  // slot is held.
  return std::max<int32_t>(1, static_cast<int32_t>(os::Random(READ_LOCK_SLOTS + 1)));
}

int32_t NextUpdateCount(int32_t count, bool known) {
  // Counts stay positive: 7 becomes 8, while an unknown, non-positive or maximal count restarts at
  // 1, so a wrapped counter never reaches 0 or a negative value.
  if (!known || count <= 0 || count == std::numeric_limits<int32_t>::max()) return 1;
  return count + 1;
}

}  // namespace

// ---- TLockSettings ---------------------------------------------------------------

TLockSettings::TLockSettings(bool largeFileSupport) { SetLargeFileSupport(largeFileSupport); }

// Ranges that are not assigned here (FFileLockRange, FTransLockRange, FReadLockRange,
// FWriteLockRange, FTransWriteLockRange) keep the values already in the object, and every byte
// below is derived from them, so they must be set before this call.
void TLockSettings::SetLargeFileSupport(bool largeFileSupport) {
  FLargeFileSupport = largeFileSupport;
  FMaximumFileSize = largeFileSupport ? MAX_FILE_SIZE_LARGE : MAX_FILE_SIZE_NORMAL;
  FMaximumNumRecords = largeFileSupport ? MAX_NUM_RECORDS_LARGE : MAX_NUM_RECORDS_NORMAL;
  FFileLockByte = largeFileSupport ? LOCK_BYTE_LARGE : LOCK_BYTE_NORMAL;
  FRecordLockByte = FFileLockByte;
  FRecordLockRange = FMaximumNumRecords;
  // Lock-file regions stack downward: the file-lock range sits just below FFileLockByte, the table
  // transaction bytes below that, and the table read/write area, which the directory commit region
  // shares, below those.
  FTransLockByte = FFileLockByte - FFileLockRange;
  FReadLockByte = FTransLockByte - FTransLockRange;
  FWriteLockByte = FReadLockByte;
  FTransWriteLockByte = FReadLockByte;
  // Records and semaphores go on data files, not the lock file, so starting at the same byte as
  // the file lock does not collide. Semaphores sit just below the record range.
  FSemaphoreLockByte = FRecordLockByte - FRecordLockRange;
}

TLockSettings TLockSettings::ForEngine(const TDataEngine& engine) {
  // Works on a copy, so the engine's own settings stay unchanged.
  TLockSettings settings = engine.FLockSettings;
  // The option may have been set without SetLargeFileSupport.
  if (settings.FLargeFileSupport != engine.FLargeFileSupport) settings.SetLargeFileSupport(engine.FLargeFileSupport);
  return settings;
}

TLockRegion TLockSettings::LockFileReadRegion(int32_t slot) const {
  // With a lock byte of 1000 and a range of 100, slot 1 is byte 900 and slot 3 is byte 902.
  // LockFileWriteRegion spans 900..999, so a write lock conflicts with every read slot.
  return {FFileLockByte - FFileLockRange + slot - 1, 1};
}

TLockRegion TLockSettings::LockFileWriteRegion() const { return {FFileLockByte - FFileLockRange, FFileLockRange}; }

TLockRegion TLockSettings::TableReadRegion(int32_t tableID, int32_t slot) const {
  // Table t's bytes start at FReadLockByte - t * FReadLockRange. Because FWriteLockByte equals
  // FReadLockByte, the table's write region starts at the same byte as its slot 1.
  return {FReadLockByte - tableID * FReadLockRange + slot - 1, 1};
}

TLockRegion TLockSettings::TableWriteRegion(int32_t tableID) const {
  return {FWriteLockByte - tableID * FWriteLockRange, FWriteLockRange};
}

// One byte per table just below FTransLockByte. DirectoryTransRegion covers the FTransLockRange
// bytes below it, so it covers the bytes of tables 1..FTransLockRange.
TLockRegion TLockSettings::TableTransRegion(int32_t tableID) const { return {FTransLockByte - tableID, 1}; }

TLockRegion TLockSettings::DirectoryTransRegion() const {
  return {FTransLockByte - FTransLockRange, FTransLockRange};
}

TLockRegion TLockSettings::DirectoryTransWriteRegion() const {
  // FTransWriteLockByte equals FReadLockByte, so this region overlaps the bytes of the
  // lowest-numbered tables' write regions.
  return {FTransWriteLockByte - FTransWriteLockRange, FTransWriteLockRange};
}

// Record n lies at FRecordLockByte - n. TableLockRegion covers records 1..FRecordLockRange, so a
// table lock conflicts with any record lock.
TLockRegion TLockSettings::RecordRegion(int64_t recordNum) const { return {FRecordLockByte - recordNum, 1}; }

TLockRegion TLockSettings::TableLockRegion() const {
  return {FRecordLockByte - FRecordLockRange, FRecordLockRange};
}

TLockRegion TLockSettings::SemaphoreRegion(int32_t semaphore) const {
  return {FSemaphoreLockByte - semaphore, 1};
}

int64_t TLockSettings::ReadLockReleaseInterval(int64_t recordsToVisit) const {
  // 10000 records with a maximum of 100 gives an interval of 100. With 50 records it gives 1. A
  // maximum of 0 or less gives the whole count, but at least 1.
  if (FMaxReadLockCount <= 0) return std::max<int64_t>(1, recordsToVisit);
  return std::max<int64_t>(1, recordsToVisit / FMaxReadLockCount);
}

// ---- TDataTableLocks -----------------------------------------------------------------

TDataTableLocks::TDataTableLocks(TDataDirectoryLocks& directoryLocks, int32_t tableID, std::string tableName)
    : FDataDirectoryLocks(directoryLocks), FTableID(tableID), FTableName(std::move(tableName)) {}

void TDataTableLocks::Raise(uint16_t errorCode) const { FDataDirectoryLocks.RaiseError(errorCode, FTableName); }

// FLockStates is what this entry counts as holding. FOwnRegions is only what it locked itself, as
// opposed to states covered by a directory region (set with ownRegion false). The unlock paths
// release only own regions.
void TDataTableLocks::SetState(TLockState state, bool ownRegion) {
  FLockStates |= state;
  if (ownRegion) FOwnRegions |= state;
}

void TDataTableLocks::ClearState(TLockState state) {
  FLockStates &= static_cast<uint8_t>(~state);
  FOwnRegions &= static_cast<uint8_t>(~state);
}

bool TDataTableLocks::ReadLock() {
  // Any state already held, whether write, transaction or read, answers false without taking
  // another lock.
  if (AnyState()) return false;
  const TLockSettings& s = FDataDirectoryLocks.FSettings;
  int32_t slot = 0;
  // A random slot within the table's read bytes, based on slot 1's offset.
  if (!FDataDirectoryLocks.LockSlot(s.TableReadRegion(FTableID, 1).Offset, s.FReadLockRetries,
                                    s.FReadLockWaitTime, slot))
    Raise(VORLEX_READLOCK);
  FReadLockSlot = slot;
  SetState(lsReadLocked, true);
  return true;
}

void TDataTableLocks::ReadUnlock() {
  if (!HasState(lsReadLocked)) return;
  bool ok = FDataDirectoryLocks.UnlockRegion(FDataDirectoryLocks.FSettings.TableReadRegion(FTableID, FReadLockSlot));
  // The state is cleared even when the unlock failed, so the error is raised once and ReleaseAll
  // will not retry it.
  ClearState(lsReadLocked);
  FReadLockSlot = 0;
  if (!ok) Raise(VORLEX_READUNLOCK);
}

// Returns true only when this call took the transaction byte; the caller passes that back to
// WriteUnlock so it releases only what it took.
bool TDataTableLocks::WriteLock(bool transLock) {
  if (HasState(lsWriteLocked)) return false;
  const TLockSettings& s = FDataDirectoryLocks.FSettings;
  bool tookTrans = false;
  // The transaction byte is taken before the write region, and only when it is neither held nor
  // covered.
  if (transLock && !HasState(lsTransLocked)) {
    if (!FDataDirectoryLocks.LockRegion(s.TableTransRegion(FTableID), s.FWriteLockRetries, s.FWriteLockWaitTime))
      Raise(VORLEX_WRITELOCK);
    SetState(lsTransLocked, true);
    tookTrans = true;
  }
  if (!FDataDirectoryLocks.LockRegion(s.TableWriteRegion(FTableID), s.FWriteLockRetries, s.FWriteLockWaitTime)) {
    // Never leave half a write lock behind.
    if (tookTrans) {
      FDataDirectoryLocks.UnlockRegion(s.TableTransRegion(FTableID));
      ClearState(lsTransLocked);
    }
    Raise(VORLEX_WRITELOCK);
  }
  SetState(lsWriteLocked, true);
  return tookTrans;
}

void TDataTableLocks::WriteUnlock(bool transUnlock) {
  const TLockSettings& s = FDataDirectoryLocks.FSettings;
  bool ok = true;
  // A write state that is set only by the directory commit region is left for
  // TransWriteUnlockDataDirectory to clear.
  if (HasState(lsWriteLocked) && (FOwnRegions & lsWriteLocked)) {
    ok = FDataDirectoryLocks.UnlockRegion(s.TableWriteRegion(FTableID));
    ClearState(lsWriteLocked);
  }
  if (transUnlock && HasState(lsTransLocked) && (FOwnRegions & lsTransLocked)) {
    // The unlock is written first, so it runs even after an earlier failure; a single error is
    // raised at the end.
    ok = FDataDirectoryLocks.UnlockRegion(s.TableTransRegion(FTableID)) && ok;
    ClearState(lsTransLocked);
  }
  if (!ok) Raise(VORLEX_WRITEUNLOCK);
}

bool TDataTableLocks::TransLock() {
  // Also answers false when the directory transaction lock covers this table.
  if (HasState(lsTransLocked)) return false;
  const TLockSettings& s = FDataDirectoryLocks.FSettings;
  if (!FDataDirectoryLocks.LockRegion(s.TableTransRegion(FTableID), s.FTransLockRetries, s.FTransLockWaitTime))
    Raise(VORLEX_TRANSLOCK);
  SetState(lsTransLocked, true);
  return true;
}

void TDataTableLocks::TransUnlock() {
  if (!HasState(lsTransLocked) || !(FOwnRegions & lsTransLocked)) return;
  bool ok = FDataDirectoryLocks.UnlockRegion(FDataDirectoryLocks.FSettings.TableTransRegion(FTableID));
  ClearState(lsTransLocked);
  if (!ok) Raise(VORLEX_TRANSUNLOCK);
}

// Results are ignored here; every state resets, and the slot is used before it is cleared.
void TDataTableLocks::ReleaseAll() noexcept {
  const TLockSettings& s = FDataDirectoryLocks.FSettings;
  if (FOwnRegions & lsReadLocked) FDataDirectoryLocks.UnlockRegion(s.TableReadRegion(FTableID, FReadLockSlot));
  if (FOwnRegions & lsWriteLocked) FDataDirectoryLocks.UnlockRegion(s.TableWriteRegion(FTableID));
  if (FOwnRegions & lsTransLocked) FDataDirectoryLocks.UnlockRegion(s.TableTransRegion(FTableID));
  FLockStates = 0;
  FOwnRegions = 0;
  FReadLockSlot = 0;
}

// ---- TDataDirectoryLocks ---------------------------------------------------------------

TDataDirectoryLocks::TDataDirectoryLocks(TDataEngine& engine, const TLockSettings& settings,
                                         std::string directoryPath, bool inMemory, TListTablesFunc listTables,
                                         std::string databaseName)
    : FDataEngine(engine),
      FSettings(settings),
      FDirectoryPath(std::move(directoryPath)),
      FInMemory(inMemory),
      FDatabaseName(std::move(databaseName)),
      FLockFile(engine),
      FListTables(std::move(listTables)) {}

// Settings come from the engine, with its large-file option applied.
TDataDirectoryLocks::TDataDirectoryLocks(TDataEngine& engine, std::string directoryPath, bool inMemory,
                                         TListTablesFunc listTables, std::string databaseName)
    : TDataDirectoryLocks(engine, TLockSettings::ForEngine(engine), std::move(directoryPath), inMemory,
                          std::move(listTables), std::move(databaseName)) {}

TDataDirectoryLocks::~TDataDirectoryLocks() { Close(); }

void TDataDirectoryLocks::RaiseError(uint16_t errorCode, const std::string& tableName) const {
  FDataEngine.RaiseError(errorCode, {.TableName = tableName, .DatabaseName = FDatabaseName});
}

// In read-only mode no lock file is held, and every lock reports success.
bool TDataDirectoryLocks::LockRegion(const TLockRegion& region, int32_t retries, int32_t waitTime) {
  if (FReadOnly) return true;
  return Retry(retries, waitTime, [&] { return FLockFile.LockRegion(true, region.Length, region.Offset); });
}

bool TDataDirectoryLocks::UnlockRegion(const TLockRegion& region) {
  if (FReadOnly) return true;
  // A closed lock file reports failure instead of letting CheckOpen raise.
  if (!FLockFile.FIsOpen) return false;
  return FLockFile.LockRegion(false, region.Length, region.Offset);
}

// A fresh slot is drawn after each refusal, so a retry tries another byte instead of waiting on
// the same holder.
bool TDataDirectoryLocks::LockSlot(int64_t base, int32_t retries, int32_t waitTime, int32_t& slot) {
  int32_t drawn = DrawSlot();
  if (FReadOnly) {
    // Even without a file a slot is drawn, so the caller's slot is nonzero.
    slot = drawn;
    return true;
  }
  bool locked = Retry(retries, waitTime, [&] {
    if (FLockFile.LockRegion(true, 1, base + drawn - 1)) return true;
    drawn = DrawSlot();
    return false;
  });
  if (locked) slot = drawn;
  return locked;
}

// ---- opening --------------------------------------------------------------------------

void TDataDirectoryLocks::Open() {
  // FReadOnly is reset so that a previous read-only mode does not stick to a new open.
  FLockFileName = os::IncludeTrailingBackslash(FDirectoryPath) + FDataEngine.FLockFileName;
  FLockFile.FFileName = FLockFileName;
  FLockFile.FInMemory = FInMemory;
  FLockFile.FHidden = true;
  FReadOnly = false;

  // A missing lock file is created listing every table of the directory.
  // When that fails (read-only media, or another session created it first),
  // the open below decides.
  if (!FLockFile.Exists()) CreateLockFile();

  bool opened = false;
  // At least one attempt is made even when the setting is 0 or less.
  for (int32_t attempt = 1; attempt <= std::max(FSettings.FLockFileOpenAttempts, 1); ++attempt) {
    // Each attempt asks for a shared, writable open.
    FLockFile.FExclusive = false;
    FLockFile.FReadOnly = false;
    try {
      FLockFile.OpenFile();
      opened = true;
      break;
    } catch (const EVORLEXEngineError&) {
      // Gives up at once when the file has vanished; otherwise it sleeps before the next attempt.
      // Exceptions of other types propagate.
      if (!FLockFile.Exists() || attempt >= FSettings.FLockFileOpenAttempts) break;
      os::SleepMs(static_cast<unsigned>(std::max(FSettings.FLockFileOpenWaitTime, 0)));
    }
  }
  // A lock file that can only be read cannot carry locks: the system grants
  // a read-only handle shared locks only, which would not keep writers out.
  if (!opened || FLockFile.FReadOnly || FLockFile.FMarkedReadOnly) {
    // Close errors are dropped; the object settles in read-only mode either way.
    if (opened) {
      try {
        FLockFile.CloseFile();
      } catch (const EVORLEXEngineError&) {
      }
    }
    FReadOnly = true;
    return;
  }
  // The list is read only once per object; when CreateLockFile has already filled it, this step is
  // skipped.
  if (FDataTableLocksList.empty()) {
    // The read slot keeps a writer, whose region covers every slot, from rewriting the list while
    // it is being read.
    ReadLockFile();
    try {
      ReadDataTables();
    } catch (...) {
      try {
        // An unlock error is swallowed so that the original error is the one rethrown.
        ReadUnlockFile();
      } catch (const EVORLEXEngineError&) {
      }
      throw;
    }
    ReadUnlockFile();
  }
}

bool TDataDirectoryLocks::CreateLockFile() {
  std::vector<std::unique_ptr<TDataTableLocks>> tables;
  try {
    // A listing that raises an engine error means no file is created; other exceptions propagate.
    std::vector<std::string> names = FListTables ? FListTables() : std::vector<std::string>{};
    // Names past the limit are dropped and overlong names are skipped, not cut. Identifiers stay
    // consecutive because each one is the list size plus 1.
    for (std::string& name : names) {
      if (tables.size() >= static_cast<size_t>(MAX_NUM_TABLES)) break;
      if (name.size() > kMaxNameLength) continue;
      tables.push_back(std::make_unique<TDataTableLocks>(*this, static_cast<int32_t>(tables.size()) + 1,
                                                         std::move(name)));
    }
  } catch (const EVORLEXEngineError&) {
    return false;
  }
  // A new list always starts at update count 1.
  std::vector<uint8_t> content = EncodeList(1, tables);

  // The file appears complete or not at all: written under a hidden name of
  // this process and thread, then moved in place unless another lock file
  // arrived meanwhile (the move never replaces one).
  std::string tempName = os::IncludeTrailingBackslash(FDirectoryPath) + "." + FDataEngine.FLockFileName + "." +
                         std::to_string(os::CurrentProcessId()) + "." + std::to_string(os::CurrentThreadId()) +
                         ".tmp";
  // The local object's destructor closes the temporary file on any path not already covered.
  TEngineFile temp(FDataEngine);
  temp.FFileName = tempName;
  temp.FInMemory = FInMemory;
  temp.FHidden = true;
  try {
    temp.CreateFile();
    temp.WriteAt(0, content.data(), static_cast<int64_t>(content.size()));
    temp.Flush();
    temp.CloseFile();
  } catch (const EVORLEXEngineError&) {
    try {
      temp.CloseFile();
    } catch (const EVORLEXEngineError&) {
    }
    // The result of the delete is not checked.
    FDataEngine.DeleteFile(tempName, FInMemory);
    return false;
  }
  if (FDataEngine.RenameFile(tempName, FInMemory, FLockFileName) < 0) {
    FDataEngine.DeleteFile(tempName, FInMemory);
    return false;
  }
  // Only a successful move makes this object adopt the list. With its count known to be 1, a later
  // ReadDataTables returns early until another process bumps it.
  FDataTableLocksList = std::move(tables);
  FUpdateCount = 1;
  FUpdateCountKnown = true;
  FLockFileBuffer = std::move(content);
  FLockFileBufferSize = static_cast<int32_t>(FLockFileBuffer.size());
  return true;
}

void TDataDirectoryLocks::Close() noexcept {
  // Table entries release their own regions first, then the directory's regions are released.
  for (auto& table : FDataTableLocksList) table->ReleaseAll();
  if (FLockFile.FIsOpen && !FReadOnly) {
    if (FDirectoryTransWriteLocked) UnlockRegion(FSettings.DirectoryTransWriteRegion());
    if (FDirectoryTransLocked) UnlockRegion(FSettings.DirectoryTransRegion());
    if (FLockFileWriteLocked) UnlockRegion(FSettings.LockFileWriteRegion());
    if (FLockSlot != 0) UnlockRegion(FSettings.LockFileReadRegion(FLockSlot));
  }
  // Flags reset whether or not anything was unlocked.
  FDirectoryTransWriteLocked = false;
  FDirectoryTransLocked = false;
  FLockFileWriteLocked = false;
  FLockSlot = 0;
  try {
    FLockFile.CloseFile();
  } catch (const EVORLEXEngineError&) {
  }
}

// ---- lock-file locks ----------------------------------------------------------------------

void TDataDirectoryLocks::ReadLockFile() {
  int32_t slot = 0;
  // The slot lies in the lock file's read range; WriteLockFile's region covers all of these slots.
  if (!LockSlot(FSettings.LockFileReadRegion(1).Offset, FSettings.FLockFileRetries, FSettings.FLockFileWaitTime,
                slot))
    RaiseError(VORLEX_LOCKREADLOCK);
  FLockSlot = slot;
}

void TDataDirectoryLocks::ReadUnlockFile() {
  // Short-circuits: with no slot held nothing is unlocked, and an error is raised.
  bool ok = FLockSlot != 0 && UnlockRegion(FSettings.LockFileReadRegion(FLockSlot));
  FLockSlot = 0;
  if (!ok) RaiseError(VORLEX_LOCKREADUNLOCK);
}

void TDataDirectoryLocks::WriteLockFile() {
  if (!LockRegion(FSettings.LockFileWriteRegion(), FSettings.FLockFileRetries, FSettings.FLockFileWaitTime))
    RaiseError(VORLEX_LOCKWRITELOCK);
  FLockFileWriteLocked = true;
}

void TDataDirectoryLocks::WriteUnlockFile() {
  // Without a held write lock nothing is unlocked, and an error is raised.
  bool ok = FLockFileWriteLocked && UnlockRegion(FSettings.LockFileWriteRegion());
  FLockFileWriteLocked = false;
  if (!ok) RaiseError(VORLEX_LOCKWRITEUNLOCK);
}

// ---- the table list --------------------------------------------------------------------------

std::vector<uint8_t> TDataDirectoryLocks::EncodeList(
    int32_t updateCount, const std::vector<std::unique_ptr<TDataTableLocks>>& tables) const {
  size_t size = kListHeaderSize;
  // Each entry takes a length byte plus its name, cut to 255 characters.
  for (const auto& table : tables) size += 1 + std::min(table->FTableName.size(), kMaxNameLength);
  std::vector<uint8_t> buffer(size);
  PutI32(buffer.data() + kUpdateCountOffset, updateCount);
  // The size field counts itself plus the names: for "ab" and "c", 8 + 3 + 2 = 13 bytes in total
  // and a field value of 9.
  PutI32(buffer.data() + kListSizeOffset, static_cast<int32_t>(size - kListSizeOffset));
  size_t at = kNamesOffset;
  for (const auto& table : tables) {
    size_t length = std::min(table->FTableName.size(), kMaxNameLength);
    buffer[at++] = static_cast<uint8_t>(length);
    std::copy_n(table->FTableName.data(), length, buffer.data() + at);
    at += length;
  }
  return buffer;
}

TDataTableLocks& TDataDirectoryLocks::AppendTable(std::string name) {
  auto table =
      std::make_unique<TDataTableLocks>(*this, static_cast<int32_t>(FDataTableLocksList.size()) + 1, std::move(name));
  // A table that joins while the directory's transaction or commit region is
  // held is covered by it like the others.
  if (FDirectoryTransLocked) table->SetState(lsTransLocked, false);
  // The commit region covers this table's write bytes in the same way.
  if (FDirectoryTransWriteLocked) table->SetState(lsWriteLocked, false);
  FDataTableLocksList.push_back(std::move(table));
  return *FDataTableLocksList.back();
}

void TDataDirectoryLocks::ReadDataTables() {
  if (FReadOnly) return;
  // Holding the section stops other opens of the same shared file from interleaving with these
  // positioned reads.
  TSectionGuard guard(FLockFile.FileSection());
  // A list that does not fit the file or holds more tables than a list can
  // is damaged; the error names the lock file.
  auto damaged = [&] { RaiseError(VORLEX_READERR, FDataEngine.FLockFileName); };
  uint8_t header[kListHeaderSize];
  // The update count is read alone first; when it is unchanged, nothing else is read.
  if (FLockFile.ReadAt(0, header, 4, true) < 4) damaged();
  int32_t updateCount = GetI32(header + kUpdateCountOffset);
  if (FUpdateCountKnown && updateCount == FUpdateCount) return;
  if (FLockFile.ReadAt(kListSizeOffset, header + kListSizeOffset, 4, true) < 4) damaged();
  int32_t size = GetI32(header + kListSizeOffset);
  // In the layout example, a size of 9 leaves 5 bytes of names.
  if (size < kListSizeSelf || size > kMaxListSize) damaged();
  int64_t namesSize = size - kListSizeSelf;
  std::vector<uint8_t> names(static_cast<size_t>(namesSize));
  if (namesSize > 0 && FLockFile.ReadAt(kNamesOffset, names.data(), namesSize, true) < namesSize) damaged();

  // Walk the names first, so that a damaged list changes nothing. A table
  // past the 4096th would get lock regions outside the tables' area, which
  // the directory's transaction and commit regions do not cover.
  std::vector<std::string> listed;
  for (size_t at = 0; at < names.size();) {
    size_t length = names[at++];
    // A length byte that runs past the end is damage: the bytes 02 'a' give at 1, length 2, and 3
    // > 2.
    if (at + length > names.size() || listed.size() >= static_cast<size_t>(MAX_NUM_TABLES)) damaged();
    listed.emplace_back(reinterpret_cast<const char*>(names.data() + at), length);
    at += length;
  }
  // The list only grows at its end: entries already known keep their
  // identifiers.
  for (size_t i = FDataTableLocksList.size(); i < listed.size(); ++i) AppendTable(std::move(listed[i]));
  FUpdateCount = updateCount;
  FUpdateCountKnown = true;
  FLockFileBuffer = std::move(names);
  FLockFileBufferSize = static_cast<int32_t>(FLockFileBuffer.size());
}

void TDataDirectoryLocks::WriteDataTables() {
  if (FReadOnly) return;
  TSectionGuard guard(FLockFile.FileSection());
  // A new count tells other processes' ReadDataTables that the list changed. This runs from
  // AddDataTable under the lock file's write lock.
  int32_t updateCount = NextUpdateCount(FUpdateCount, FUpdateCountKnown);
  std::vector<uint8_t> content = EncodeList(updateCount, FDataTableLocksList);
  FLockFile.WriteAt(0, content.data(), static_cast<int64_t>(content.size()));
  // Flushed so that processes reading the file see the whole list.
  FLockFile.Flush();
  FUpdateCount = updateCount;
  FUpdateCountKnown = true;
  FLockFileBuffer = std::move(content);
  FLockFileBufferSize = static_cast<int32_t>(FLockFileBuffer.size());
}

int32_t TDataDirectoryLocks::FindDataTable(std::string_view tableName) const {
  // Returns the index, which is the identifier minus 1, or -1 when the name is absent.
  for (size_t i = 0; i < FDataTableLocksList.size(); ++i)
    if (os::SameName(FDataTableLocksList[i]->FTableName, tableName)) return static_cast<int32_t>(i);
  return -1;
}

void TDataDirectoryLocks::CheckTableLimit() const {
  if (FDataTableLocksList.size() >= static_cast<size_t>(MAX_NUM_TABLES)) RaiseError(VORLEX_DATABASEFULL);
}

TDataTableLocks* TDataDirectoryLocks::AddDataTable(std::string_view tableName) {
  // Another process would read back a shortened name and list the table a
  // second time under another identifier.
  if (tableName.size() > kMaxNameLength) RaiseError(VORLEX_OSEACCES, std::string(tableName));
  // The write lock and the re-read that follows make a table added by another process meanwhile be
  // found here, not added twice.
  WriteLockFile();
  TDataTableLocks* result = nullptr;
  try {
    ReadDataTables();
    int32_t index = FindDataTable(tableName);
    if (index >= 0) {
      result = FDataTableLocksList[static_cast<size_t>(index)].get();
    } else {
      CheckTableLimit();
      result = &AppendTable(std::string(tableName));
      try {
        WriteDataTables();
      } catch (...) {
        // The append is undone so the list in memory matches the file.
        FDataTableLocksList.pop_back();
        throw;
      }
    }
  } catch (...) {
    try {
      // An unlock error is swallowed so that the original error is the one rethrown.
      WriteUnlockFile();
    } catch (const EVORLEXEngineError&) {
    }
    throw;
  }
  WriteUnlockFile();
  return result;
}

// ---- directory transactions -------------------------------------------------------------------

void TDataDirectoryLocks::TransLockDataDirectory() {
  if (!LockRegion(FSettings.DirectoryTransRegion(), FSettings.FTransLockRetries, FSettings.FTransLockWaitTime))
    RaiseError(VORLEX_TRANSLOCK);
  FDirectoryTransLocked = true;
  // The directory region covers every table's transaction byte, so each table is marked without
  // holding a region of its own.
  for (auto& table : FDataTableLocksList) table->SetState(lsTransLocked, false);
}

void TDataDirectoryLocks::TransUnlockDataDirectory() {
  bool ok = FDirectoryTransLocked && UnlockRegion(FSettings.DirectoryTransRegion());
  FDirectoryTransLocked = false;
  // Tables that hold their own byte stay marked.
  for (auto& table : FDataTableLocksList)
    if (!(table->FOwnRegions & lsTransLocked)) table->ClearState(lsTransLocked);
  if (!ok) RaiseError(VORLEX_TRANSUNLOCK);
}

void TDataDirectoryLocks::TransWriteLockDataDirectory() {
  if (!LockRegion(FSettings.DirectoryTransWriteRegion(), FSettings.FTransLockRetries, FSettings.FTransLockWaitTime))
    RaiseError(VORLEX_TRANSLOCK);
  FDirectoryTransWriteLocked = true;
  // Every table is marked write-locked without holding a region of its own.
  for (auto& table : FDataTableLocksList) table->SetState(lsWriteLocked, false);
}

void TDataDirectoryLocks::TransWriteUnlockDataDirectory() {
  bool ok = FDirectoryTransWriteLocked && UnlockRegion(FSettings.DirectoryTransWriteRegion());
  FDirectoryTransWriteLocked = false;
  for (auto& table : FDataTableLocksList)
    if (!(table->FOwnRegions & lsWriteLocked)) table->ClearState(lsWriteLocked);
  if (!ok) RaiseError(VORLEX_TRANSUNLOCK);
}

// ---- TLockBitmap ---------------------------------------------------------------------------------

TLockBitmap::TLockBitmap(size_t bits) : FWords((bits + 63) / 64) {}

// Bits beyond the words present, and negative bits, read as clear.
bool TLockBitmap::Test(int64_t n) const {
  if (n < 0) return false;
  size_t word = static_cast<size_t>(n) / 64;
  return word < FWords.size() && (FWords[word] >> (n % 64) & 1) != 0;
}

void TLockBitmap::Set(int64_t n) {
  if (n < 0 || Test(n)) return;
  size_t word = static_cast<size_t>(n) / 64;
  // Grows to at least double: two words and bit 300 (word 4) give max(5, 4) = 5 words.
  if (word >= FWords.size()) FWords.resize(std::max(word + 1, FWords.size() * 2));
  FWords[word] |= uint64_t{1} << (n % 64);
  // Counted only when newly set, because of the Test above.
  ++FCount;
}

void TLockBitmap::Clear(int64_t n) {
  if (!Test(n)) return;
  FWords[static_cast<size_t>(n) / 64] &= ~(uint64_t{1} << (n % 64));
  --FCount;
}

std::vector<int64_t> TLockBitmap::Members() const {
  std::vector<int64_t> members;
  members.reserve(FCount);
  for (size_t word = 0; word < FWords.size() && members.size() < FCount; ++word) {
    // bits &= bits - 1 drops the lowest set bit, and countr_zero gives its index, so word 1
    // holding 0b1010 yields 65 and 67. The scan stops once FCount members are found.
    for (uint64_t bits = FWords[word]; bits != 0; bits &= bits - 1)
      members.push_back(static_cast<int64_t>(word * 64 + static_cast<size_t>(std::countr_zero(bits))));
  }
  return members;
}

void TLockBitmap::ClearAll() {
  // The words are kept; only their bits are zeroed.
  std::fill(FWords.begin(), FWords.end(), 0);
  FCount = 0;
}

// ---- TTableLockState -----------------------------------------------------------------------------

TTableLockState::TTableLockState(TTableLockHost& host, const TLockSettings& settings)
    : FHost(host), FSettings(settings) {}

void TTableLockState::Raise(uint16_t errorCode) const {
  vorlex::RaiseError(errorCode, {.TableName = FHost.LockErrorTableName(), .DatabaseName = FHost.LockErrorDatabaseName()});
}

// Retry counts and waits come from the host, so they may differ per table.
bool TTableLockState::LockWithRetries(const TLockRegion& region) {
  return Retry(FHost.LockRetries(), FHost.LockWait(),
               [&] { return FHost.LockDataFileRegion(region.Offset, region.Length); });
}

bool TTableLockState::UnlockDataRegion(const TLockRegion& region) {
  return FHost.UnlockDataFileRegion(region.Offset, region.Length);
}

bool TTableLockState::ReadLockTable(bool* newlyTaken) {
  if (newlyTaken) *newlyTaken = false;
  TDataTableLocks* locks = FHost.GetDataTableLocks();
  // No entry, or a held table lock, answers false.
  if (!locks || TableIsLocked()) return false;
  if (!locks->ReadLock()) return false;
  if (newlyTaken) *newlyTaken = true;
  // Change detection runs only when the read lock was newly taken; *newlyTaken tells the caller
  // whether to release it.
  return FHost.PerformChangeDetection();
}

// ReadUnlock does nothing when no read lock is held.
void TTableLockState::ReadUnlockTable() {
  // Released whenever held: a read lock taken before the whole-table lock
  // must not outlive it.
  if (TDataTableLocks* locks = FHost.GetDataTableLocks()) locks->ReadUnlock();
}

bool TTableLockState::WriteLockTable(bool* newlyTaken) {
  if (newlyTaken) *newlyTaken = false;
  TDataTableLocks* locks = FHost.GetDataTableLocks();
  // Refused when there is no entry, when a table lock is held, or when write-locked, including
  // through the commit region.
  if (!locks || TableIsLocked() || locks->HasState(lsWriteLocked)) return false;
  // Any state already held kept other writers out: nothing to detect then.
  bool heldAny = locks->AnyState();
  // The transaction byte is requested only outside a transaction; whether it was taken is
  // remembered for WriteUnlockTable.
  FWriteLockTookTransByte = locks->WriteLock(!FHost.InTransaction());
  if (newlyTaken) *newlyTaken = true;
  return heldAny ? false : FHost.PerformChangeDetection();
}

void TTableLockState::WriteUnlockTable() {
  TDataTableLocks* locks = FHost.GetDataTableLocks();
  if (!locks || !locks->HasState(lsWriteLocked)) return;
  bool transUnlock = FWriteLockTookTransByte;
  FWriteLockTookTransByte = false;
  locks->WriteUnlock(transUnlock);
}

bool TTableLockState::LockRecord(int64_t recordNum) {
  // A record number that is 0, out of range or already held by this object raises instead of
  // locking.
  if (TableIsLocked()) return false;
  // Numbers beyond the record range would land on semaphore bytes.
  if (recordNum <= 0 || recordNum > FSettings.FRecordLockRange || FRecordLocks.Test(recordNum))
    Raise(VORLEX_RECLOCKFAILED);
  bool changes = false;
  // A record the transaction still holds needs no new lock.
  if (!FTransactionRecordLocks.Test(recordNum)) {
    // The record is locked under the table read lock, which this call
    // releases again only when it took it.
    bool strict = FHost.StrictChangeDetection();
    // Under strict change detection no table read lock is taken here.
    bool readLocked = false;
    auto takeReadLock = [&] {
      if (strict) return;
      bool taken = false;
      changes = ReadLockTable(&taken) || changes;
      readLocked = taken;
    };
    auto releaseReadLock = [&] {
      if (readLocked) ReadUnlockTable();
      readLocked = false;
    };
    takeReadLock();
    TLockRegion region = FSettings.RecordRegion(recordNum);
    try {
      // Between attempts the read lock is dropped and then retaken, so it is never held while
      // sleeping.
      for (int32_t failures = 0; !FHost.LockDataFileRegion(region.Offset, region.Length);) {
        releaseReadLock();
        // With LockRetries 2 there are three attempts before the error.
        if (++failures > FHost.LockRetries()) Raise(VORLEX_RECLOCKFAILED);
        os::SleepMs(static_cast<unsigned>(std::max(FHost.LockWait(), 0)));
        takeReadLock();
      }
      releaseReadLock();
    } catch (...) {
      try {
        releaseReadLock();
      } catch (const EVORLEXEngineError&) {
      }
      throw;
    }
  }
  // A record moves from the transaction set back to the plain set.
  FRecordLocks.Set(recordNum);
  FTransactionRecordLocks.Clear(recordNum);
  return changes;
}

void TTableLockState::UnlockRecord(int64_t recordNum) {
  if (TableIsLocked()) return;
  if (!FRecordLocks.Test(recordNum) && !FTransactionRecordLocks.Test(recordNum)) Raise(VORLEX_UNLOCKFAILED);
  // Inside a transaction the region stays locked and is only moved to the transaction set.
  if (FHost.InTransaction()) {
    // Kept locked until the transaction ends.
    FTransactionRecordLocks.Set(recordNum);
  } else {
    if (!UnlockDataRegion(FSettings.RecordRegion(recordNum))) Raise(VORLEX_UNLOCKFAILED);
    FTransactionRecordLocks.Clear(recordNum);
  }
  FRecordLocks.Clear(recordNum);
}

bool TTableLockState::LockTable() {
  // Record bytes this object holds (also for its transaction) lie inside the
  // region and would only make every attempt fail.
  if (FTableLock || FRecordLocks.Any() || FTransactionRecordLocks.Any()) Raise(VORLEX_LOCKED);
  // The return value tells whether change detection found changes.
  bool changes = false;
  // A table lock released inside the transaction is still held, so taking it again needs no new
  // region.
  if (FTransactionTableLock) {
    FTransactionTableLock = false;
  } else {
    if (!LockWithRetries(FSettings.TableLockRegion())) Raise(VORLEX_LOCKED);
    TDataTableLocks* locks = FHost.GetDataTableLocks();
    // Change detection runs only when no table-level state already kept writers out.
    if (locks && !locks->AnyState()) changes = FHost.PerformChangeDetection();
  }
  FTableLock = true;
  return changes;
}

void TTableLockState::UnlockTable() {
  if (!FTableLock) Raise(VORLEX_UNLOCKFAILED);
  // Inside a transaction the region stays locked until UnlockAll(true).
  if (FHost.InTransaction()) {
    FTransactionTableLock = true;
  } else if (!UnlockDataRegion(FSettings.TableLockRegion())) {
    Raise(VORLEX_UNLOCKFAILED);
  }
  FTableLock = false;
}

bool TTableLockState::LockSemaphore(int32_t semaphore) {
  // Out-of-range or already-held semaphores answer false rather than raising.
  if (semaphore < 1 || semaphore > SEMAPHORE_COUNT || FSemaphoreLocks.Test(semaphore)) return false;
  if (!LockWithRetries(FSettings.SemaphoreRegion(semaphore))) return false;
  FSemaphoreLocks.Set(semaphore);
  return true;
}

bool TTableLockState::UnlockSemaphore(int32_t semaphore) {
  if (semaphore < 1 || semaphore > SEMAPHORE_COUNT || !FSemaphoreLocks.Test(semaphore)) return false;
  if (!UnlockDataRegion(FSettings.SemaphoreRegion(semaphore))) return false;
  FSemaphoreLocks.Clear(semaphore);
  return true;
}

void TTableLockState::UnlockAll(bool transactionLocks) {
  bool ok = true;
  if (transactionLocks) {
    // On a transaction's end, every region kept for it is released; each unlock runs even after a
    // failure.
    for (int64_t n : FTransactionRecordLocks.Members()) ok = UnlockDataRegion(FSettings.RecordRegion(n)) && ok;
    FTransactionRecordLocks.ClearAll();
    if (FTransactionTableLock) ok = UnlockDataRegion(FSettings.TableLockRegion()) && ok;
    FTransactionTableLock = false;
  } else {
    // Outside a transaction everything is unlocked; inside one, the locks move to the transaction
    // sets.
    bool inTransaction = FHost.InTransaction();
    for (int64_t n : FRecordLocks.Members()) {
      if (inTransaction) {
        FTransactionRecordLocks.Set(n);
      } else {
        ok = UnlockDataRegion(FSettings.RecordRegion(n)) && ok;
      }
    }
    FRecordLocks.ClearAll();
    if (FTableLock) {
      if (inTransaction) {
        FTransactionTableLock = true;
      } else {
        ok = UnlockDataRegion(FSettings.TableLockRegion()) && ok;
      }
    }
    FTableLock = false;
  }
  // One error is raised after every release has been attempted.
  if (!ok) Raise(VORLEX_UNLOCKFAILED);
}

void TTableLockState::UnlockAllSemaphores() {
  // Unlock results are ignored and every bit is cleared.
  for (int64_t k : FSemaphoreLocks.Members()) UnlockDataRegion(FSettings.SemaphoreRegion(static_cast<int32_t>(k)));
  FSemaphoreLocks.ClearAll();
}

void TTableLockState::ReleaseAll() noexcept {
  auto quietly = [](auto&& step) {
    try {
      step();
    } catch (...) {
    }
  };
  // Each step is wrapped on its own, so one failure does not stop the rest of the release.
  quietly([&] {
    for (int64_t n : FRecordLocks.Members()) UnlockDataRegion(FSettings.RecordRegion(n));
  });
  quietly([&] {
    for (int64_t n : FTransactionRecordLocks.Members()) UnlockDataRegion(FSettings.RecordRegion(n));
  });
  FRecordLocks.ClearAll();
  FTransactionRecordLocks.ClearAll();
  if (FTableLock || FTransactionTableLock) quietly([&] { UnlockDataRegion(FSettings.TableLockRegion()); });
  FTableLock = false;
  FTransactionTableLock = false;
  quietly([&] { UnlockAllSemaphores(); });
  FSemaphoreLocks.ClearAll();
  quietly([&] {
    if (TDataTableLocks* locks = FHost.GetDataTableLocks()) locks->ReadUnlock();
  });
  quietly([&] {
    // The transaction byte is released only when WriteLockTable took it.
    if (TDataTableLocks* locks = FHost.GetDataTableLocks()) locks->WriteUnlock(FWriteLockTookTransByte);
  });
  FWriteLockTookTransByte = false;
}

bool TTableLockState::RecordIsLocked(int64_t recordNum) const {
  // Locks kept only for a transaction do not count here.
  return FRecordLocks.Test(recordNum);
}

}  // namespace vorlex
