// Lock hooks of tables and directories, and transactions.
//
// These are the points where a table and its directory meet the locking
// between processes (locks.h): registration of a shared table in the
// directory's lock file when it is opened, the table read and write locks
// around header reads and flushes, the read lock taken on a cache miss, the
// record, whole-table and semaphore locks, the release of every lock when a
// table is closed, and the transactions of a directory and its tables.
#include <algorithm>
#include <exception>

#include "engine/platform/osfile.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"
#include "engine/storage/datatable.h"
#include "engine/storage/locks.h"
#include "engine/errors/vorlexerr.h"

namespace vorlex {

namespace {

// Runs an action whose failure must not hide the error being handled.
template <class TAction>
void Quietly(TAction&& action) noexcept {
  try {
    action();
  } catch (...) {
  }
}

// Runs an action and keeps its error (the first one) for later.
template <class TAction>
void Collect(std::exception_ptr& failure, TAction&& action) noexcept {
  try {
    action();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
}

bool Contains(const std::vector<TDataTable*>& tables, const TDataTable* table) {
  return std::find(tables.begin(), tables.end(), table) != tables.end();
}

}  // namespace

// ---- table read and write locks ------------------------------------------------------

bool TDataTable::ReadLockTable() { return FLockState.ReadLockTable(); }

void TDataTable::ReadUnlockTable() { FLockState.ReadUnlockTable(); }

bool TDataTable::WriteLockTable() { return FLockState.WriteLockTable(); }

void TDataTable::WriteUnlockTable() { FLockState.WriteUnlockTable(); }

bool TDataTable::TakeReadLockForMiss(TDataCursor* /*cursor*/) {
  // Change detection runs only when the lock is taken afresh; changes found
  // then have dropped every cache, and the caller starts over.
  return !FLockState.ReadLockTable();
}

// ---- record, whole-table and semaphore locks -------------------------------------------

bool TDataTable::LockRecord(int64_t recordNum) { return FLockState.LockRecord(recordNum); }

void TDataTable::UnlockRecord(int64_t recordNum) { FLockState.UnlockRecord(recordNum); }

bool TDataTable::LockTable() { return FLockState.LockTable(); }

void TDataTable::UnlockTable() { FLockState.UnlockTable(); }

bool TDataTable::LockSemaphore(int32_t semaphore) { return FLockState.LockSemaphore(semaphore); }

bool TDataTable::UnlockSemaphore(int32_t semaphore) { return FLockState.UnlockSemaphore(semaphore); }

void TDataTable::UnlockAll(bool transactionLocks) { FLockState.UnlockAll(transactionLocks); }

void TDataTable::UnlockAllSemaphores() { FLockState.UnlockAllSemaphores(); }

bool TDataTable::LockDataFileRegion(int64_t offset, int64_t length) {
  return FDataFile->FIsOpen && FDataFile->LockRegion(true, length, offset);
}

bool TDataTable::UnlockDataFileRegion(int64_t offset, int64_t length) {
  return FDataFile->FIsOpen && FDataFile->LockRegion(false, length, offset);
}

int32_t TDataTable::LockWait() const { return GetSession().FLockWait; }

int32_t TDataTable::LockRetries() const { return GetSession().FLockRetries; }

int64_t TDataTable::GetReadLockReleaseInterval(int64_t recordsToVisit) const {
  return GetEngine().FLockSettings.ReadLockReleaseInterval(recordsToVisit);
}

bool TReadLockCadence::RecordVisited() {
  if (++FVisited < FInterval) return false;
  FVisited = 0;
  FTable.ReadUnlockTable();
  return true;
}

// ---- registration and release -----------------------------------------------------------

void TDataTable::AddDataTableLocks() {
  if (FDataTableLocks) return;
  TDataDirectoryLocks& directoryLocks = FDataDirectory->AcquireDirectoryLocks();
  FUsesDirectoryLocks = true;
  // Listed by the name the directory's table list gives it: without the data
  // extension, so that "cust" and "cust.dat" share one entry.
  const TDataEngine& engine = GetEngine();
  FDataTableLocks =
      directoryLocks.AddDataTable(TableKey(FTableName, FTemporary ? engine.FDataTempExtension : engine.FDataExtension));
}

void TDataTable::ReleaseTableLocks() { FLockState.ReleaseAll(); }

void TDataTable::DropDataTableLocks() noexcept {
  FLockState.ReleaseAll();
  if (FDataTableLocks) Quietly([&] { FDataTableLocks->TransUnlock(); });
  FDataTableLocks = nullptr;
  FInTransaction = false;
  FRestrictedTransaction = false;
  if (FUsesDirectoryLocks) {
    FUsesDirectoryLocks = false;
    FDataDirectory->ReleaseDirectoryLocks();
  }
}

// ---- table transactions ---------------------------------------------------------------------

void TDataTable::StartTransaction(bool restricted) {
  if (!FIsOpen || FReadOnly || FInTransaction) return;
  // A rollback re-reads the files: they must hold everything written before
  // the transaction.
  FlushForClose();
  bool tookTransByte = false;
  if (restricted && FDataTableLocks) tookTransByte = FDataTableLocks->TransLock();
  try {
    // Other processes may have written until the transaction held the table;
    // from now on the transaction byte keeps their writes out.
    if (restricted ? tookTransByte : FDataTableLocks != nullptr) PerformChangeDetection();
  } catch (...) {
    if (tookTransByte) Quietly([&] { FDataTableLocks->TransUnlock(); });
    throw;
  }
  FInTransaction = true;
  FRestrictedTransaction = restricted;
}

void TDataTable::CommitTransaction(bool forceFlush, bool releaseLocks) {
  if (!FInTransaction) return;
  // Taken while still in the transaction: without the transaction byte
  // (already held) and without change detection, which would drop the
  // changes about to be written. Under the directory's commit region the
  // lock is held already.
  bool newlyLocked = false;
  FLockState.WriteLockTable(&newlyLocked);
  FInTransaction = false;
  try {
    FlushBuffers({.ForceOSFlush = forceFlush});
  } catch (...) {
    FInTransaction = true;
    if (newlyLocked) Quietly([&] { FLockState.WriteUnlockTable(); });
    throw;
  }
  FInTransaction = true;
  if (newlyLocked) FLockState.WriteUnlockTable();
  if (!releaseLocks) return;

  FInTransaction = false;
  std::exception_ptr failure;
  Collect(failure, [&] { FLockState.UnlockAll(true); });
  if (FRestrictedTransaction && FDataTableLocks) Collect(failure, [&] { FDataTableLocks->TransUnlock(); });
  FRestrictedTransaction = false;
  if (failure) std::rethrow_exception(failure);
}

void TDataTable::RollbackTransaction() {
  if (!FInTransaction) return;
  FInTransaction = false;
  std::exception_ptr failure;
  // Re-read while the transaction still keeps writers out.
  Collect(failure, [&] { FreeBuffers({.ReadHeaders = true, .ReadIndexes = true}); });
  Collect(failure, [&] { FLockState.UnlockAll(true); });
  if (FRestrictedTransaction && FDataTableLocks) Collect(failure, [&] { FDataTableLocks->TransUnlock(); });
  FRestrictedTransaction = false;
  if (failure) std::rethrow_exception(failure);
}

// ---- the directory's lock file -------------------------------------------------------------

void TDataDirectory::OpenDirectoryLocks() {
  FDirectoryNotWritable = false;
  if (!FInMemory) {
    os::FileAttributes attributes;
    const int err = os::GetAttributes(FDirectoryName, attributes);
    FDirectoryNotWritable = err != 0 || !attributes.Exists || !attributes.Directory || attributes.ReadOnly;
  }
  FReadOnly = FDirectoryNotWritable;
  // An in-memory directory can always make its lock file; it is made when a
  // table is first opened shared, so that a store only used exclusively
  // holds no file.
  if (FInMemory) return;
  // Creates a missing lock file listing every table, and tells whether
  // locking works here; the file is not held while nothing needs it. A list
  // that cannot be read does not keep the directory from being used
  // exclusively: the error comes with the first shared open.
  try {
    AcquireDirectoryLocks();
    ReleaseDirectoryLocks();
  } catch (const EVORLEXEngineError&) {
  }
}

void TDataDirectory::CloseDirectoryLocks() {
  FDirectoryLocksUsers = 0;
  FDataDirectoryLocks = nullptr;
  FDirectoryLocks.reset();
}

TDataDirectoryLocks& TDataDirectory::AcquireDirectoryLocks() {
  if (FDirectoryLocksUsers == 0) {
    // A fresh object each time the file is opened again: its list is read
    // from the file rather than trusted from an earlier open.
    auto locks = std::make_unique<TDataDirectoryLocks>(
        FDataEngine, FDirectoryName, FInMemory,
        [this] {
          std::vector<std::string> names;
          ListTableNames(names);
          return names;
        },
        GetDatabaseName());
    locks->Open();
    FDirectoryLocks = std::move(locks);
    FDataDirectoryLocks = FDirectoryLocks.get();
    // Without working locks nothing may be created, renamed or deleted: the
    // other processes could not know.
    FReadOnly = FDirectoryNotWritable || FDirectoryLocks->IsReadOnly();
  }
  ++FDirectoryLocksUsers;
  return *FDirectoryLocks;
}

void TDataDirectory::ReleaseDirectoryLocks() noexcept {
  if (FDirectoryLocksUsers <= 0 || --FDirectoryLocksUsers > 0) return;
  FDataDirectoryLocks = nullptr;
  FDirectoryLocks.reset();
}

// ---- directory transactions -----------------------------------------------------------------

void TDataDirectory::StartTransaction(const std::vector<std::string>& tablesList) {
  if (FReadOnly) return;
  if (FInTransaction) RaiseError(VORLEX_TRANSLOCK, "");
  const bool restricted = !tablesList.empty();
  std::vector<TDataTable*> tables;
  std::vector<TDataTable*> opened;
  auto closeOpened = [&] {
    for (TDataTable* table : opened) Quietly([&] { CloseDataTable(*table, {.SystemOpen = true}); });
    opened.clear();
  };
  std::vector<TDataTable*> started;
  auto rollbackStarted = [&] {
    for (auto it = started.rbegin(); it != started.rend(); ++it) Quietly([&] { (*it)->RollbackTransaction(); });
  };

  if (restricted) {
    try {
      for (const std::string& name : tablesList) {
        TDataTable* table = FindDataTable(name);
        if (!table || !table->FIsOpen) {
          TOpenTableOptions options;
          options.SystemOpen = true;
          table = &OpenDataTable(name, "", options);
          if (!Contains(opened, table)) opened.push_back(table);
        }
        if (!Contains(tables, table)) tables.push_back(table);
      }
      // One order for every process, so that two transactions over the same
      // tables never wait for each other crosswise.
      std::stable_sort(tables.begin(), tables.end(), [](const TDataTable* a, const TDataTable* b) {
        const int32_t idA = a->FDataTableLocks ? a->FDataTableLocks->FTableID : 0;
        const int32_t idB = b->FDataTableLocks ? b->FDataTableLocks->FTableID : 0;
        return idA < idB;
      });
      for (TDataTable* table : tables) {
        table->StartTransaction(true);
        if (table->FInTransaction) started.push_back(table);
      }
    } catch (...) {
      rollbackStarted();
      closeOpened();
      throw;
    }
  } else {
    TDataDirectoryLocks& locks = AcquireDirectoryLocks();
    try {
      locks.TransLockDataDirectory();
    } catch (...) {
      ReleaseDirectoryLocks();
      throw;
    }
    try {
      for (auto& table : FDataTables) {
        if (!table->FIsOpen) continue;
        table->StartTransaction(false);
        if (table->FInTransaction) started.push_back(table.get());
      }
    } catch (...) {
      rollbackStarted();
      Quietly([&] { locks.TransUnlockDataDirectory(); });
      ReleaseDirectoryLocks();
      throw;
    }
  }

  // Tables opened for the transaction that could not join it (read-only)
  // are of no use.
  std::vector<TDataTable*> kept;
  for (TDataTable* table : opened) {
    if (table->FInTransaction) {
      kept.push_back(table);
    } else {
      Quietly([&] { CloseDataTable(*table, {.SystemOpen = true}); });
    }
  }
  FInTransaction = true;
  FRestrictedTransaction = restricted;
  FTransactionTables = std::move(started);
  FTransactionOpens = std::move(kept);
}

void TDataDirectory::CommitTransaction(bool forceFlush, bool releaseLocks) {
  if (!FInTransaction) return;
  if (FRestrictedTransaction) {
    // A table that fails stays in the transaction with those not yet
    // committed, for a rollback.
    for (auto it = FTransactionTables.rbegin(); it != FTransactionTables.rend(); ++it) {
      (*it)->CommitTransaction(forceFlush, releaseLocks);
    }
  } else {
    TDataDirectoryLocks& locks = *FDirectoryLocks;
    locks.TransWriteLockDataDirectory();
    try {
      for (auto it = FTransactionTables.rbegin(); it != FTransactionTables.rend(); ++it) {
        (*it)->CommitTransaction(forceFlush, releaseLocks);
      }
    } catch (...) {
      Quietly([&] { locks.TransWriteUnlockDataDirectory(); });
      throw;
    }
    std::exception_ptr failure;
    Collect(failure, [&] { locks.TransWriteUnlockDataDirectory(); });
    if (releaseLocks) {
      Collect(failure, [&] { locks.TransUnlockDataDirectory(); });
      ReleaseDirectoryLocks();
      CloseUnusedTransactionTables();
      ClearTransaction();
    }
    if (failure) std::rethrow_exception(failure);
    return;
  }
  if (releaseLocks) {
    CloseUnusedTransactionTables();
    ClearTransaction();
  }
}

void TDataDirectory::RollbackTransaction() {
  if (!FInTransaction) return;
  std::exception_ptr failure;
  for (auto it = FTransactionTables.rbegin(); it != FTransactionTables.rend(); ++it) {
    Collect(failure, [&] { (*it)->RollbackTransaction(); });
  }
  if (!FRestrictedTransaction && FDirectoryLocks) {
    Collect(failure, [&] { FDirectoryLocks->TransUnlockDataDirectory(); });
    ReleaseDirectoryLocks();
  }
  CloseUnusedTransactionTables();
  ClearTransaction();
  if (failure) std::rethrow_exception(failure);
}

void TDataDirectory::CloseUnusedTransactionTables() noexcept {
  std::vector<TDataTable*> tables = FTransactionTables;
  for (TDataTable* table : tables) {
    if (!table->FIsOpen || table->FInTransaction || table->FUseCount > 0) continue;
    // The transaction's own opens were system opens; a table its users
    // closed during the transaction closes as their close would have.
    const bool systemOpen = Contains(FTransactionOpens, table);
    Quietly([&] { CloseDataTable(*table, {.SystemOpen = systemOpen}); });
  }
}

void TDataDirectory::ClearTransaction() noexcept {
  FInTransaction = false;
  FRestrictedTransaction = false;
  FTransactionTables.clear();
  FTransactionOpens.clear();
}

}  // namespace vorlex
