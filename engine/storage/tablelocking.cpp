// Lock hooks of tables and directories.
//
// These are the points where a table and its directory meet the locking
// between processes: registration of a shared table in the directory's lock
// file when it is opened, the table read and write locks around header reads
// and flushes, the read lock taken on a cache miss, and the release of every
// lock when a table is closed. Without lock objects every lock is granted at
// once, and a directory is read-only exactly when it cannot be written.
#include "engine/platform/osfile.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/datatable.h"

namespace vorlex {

bool TDataTable::ReadLockTable() { return false; }

void TDataTable::ReadUnlockTable() {}

bool TDataTable::WriteLockTable() { return false; }

void TDataTable::WriteUnlockTable() {}

bool TDataTable::TakeReadLockForMiss(TDataCursor* /*cursor*/) { return true; }

void TDataTable::AddDataTableLocks() {}

void TDataTable::ReleaseTableLocks() {}

void TDataDirectory::OpenDirectoryLocks() {
  if (FInMemory) {
    FReadOnly = false;
    return;
  }
  os::FileAttributes attributes;
  const int err = os::GetAttributes(FDirectoryName, attributes);
  FReadOnly = err != 0 || !attributes.Exists || !attributes.Directory || attributes.ReadOnly;
}

void TDataDirectory::CloseDirectoryLocks() {}

}  // namespace vorlex
