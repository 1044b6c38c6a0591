/*
 * Keeps the session's tables of one directory in a vector sorted by table key (the trimmed name
 * without the data extension) under os::CompareNames, and finds them by binary search. Create,
 * open, rename and delete check this list first. A table that stays open only to be kept for reuse
 * is closed when a request needs it otherwise. One in use, in a transaction or exclusive is
 * refused with an access error. On disk, what a stopped process left behind (intents, leftovers,
 * write markers) is settled before the first open or a create. A table leaves the list once it is
 * closed, unused and outside a transaction.
 */
#include "engine/storage/datadirectory.h"

#include <algorithm>
#include <exception>

#include "engine/platform/osfile.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"
#include "engine/storage/pendingops.h"
#include "engine/errors/vorlexerr.h"

namespace vorlex {

namespace {

// Every byte up to and including a space counts as blank, so tabs and other control characters go
// too: " T1\t" becomes "T1".
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

// The name's own extension is removed only when it matches the data extension; any other extension
// stays, and the new one is appended after it.
std::string EnsureFileExt(std::string_view tableName, std::string_view dataExtension, std::string_view extension) {
  std::string_view name = TrimBlanks(tableName);
  const std::string own = os::ExtractFileExt(name);
  if (!own.empty() && os::SameName(own, dataExtension)) name.remove_suffix(own.size());
  return std::string(name) + std::string(extension);
}

// A name given with or without the data extension yields the same key, so both find the same list
// entry.
std::string TableKey(std::string_view tableName, std::string_view dataExtension) {
  return EnsureFileExt(tableName, dataExtension, "");
}

// ---- TDataDirectory -----------------------------------------------------------------

TDataDirectory::TDataDirectory(TDataSession& session, std::string directoryName)
    : FDataSession(session),
      FDataEngine(session.FDataEngine),
      FDirectoryName(NormalizeDirectoryPath(directoryName)),
      FInMemory(IsMemoryDirectory(directoryName)) {}

// Close can throw; its exceptions are swallowed here because one escaping a destructor would
// terminate the program.
TDataDirectory::~TDataDirectory() {
  try {
    Close();
  } catch (...) {
  }
}

// The error carries the trimmed table name, with the directory as its database name.
void TDataDirectory::RaiseError(uint16_t errorCode, std::string_view tableName) const {
  FDataEngine.RaiseError(errorCode, {.TableName = std::string(TrimBlanks(tableName)), .DatabaseName = FDirectoryName});
}

std::string TDataDirectory::GetTableFileName(std::string_view tableName, std::string_view dataExtension,
                                             std::string_view extension) const {
  // In-memory files are named like files of a directory "Memory".
  std::string path = FInMemory ? FDirectoryName + "\\" : FDirectoryName;
  return path + EnsureFileExt(tableName, dataExtension, extension);
}

std::string TDataDirectory::GetTableFileName(std::string_view tableName, std::string_view extension) const {
  return GetTableFileName(tableName, FDataEngine.FDataExtension, extension);
}

void TDataDirectory::Open() { OpenDirectoryLocks(); }

void TDataDirectory::Close() {
  // Only the first failure is kept; every later step still runs, and that failure is rethrown at
  // the end.
  std::exception_ptr failure;
  // Whatever a transaction still holds is discarded, not written.
  try {
    RollbackTransaction();
  } catch (...) {
    failure = std::current_exception();
  }
  // Closing a table may not reach back into the list, but take the objects
  // out first so that the list is consistent whatever happens.
  std::vector<std::unique_ptr<TDataTable>> tables = std::move(FDataTables);
  FDataTables.clear();
  for (auto& table : tables) {
    if (!table->FIsOpen) continue;
    // Use count and transaction flag are zeroed so that CloseTable closes the table even though
    // clients still held it.
    table->FUseCount = 0;
    table->FInTransaction = false;
    try {
      table->CloseTable(false, true);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // The table objects are destroyed only after each of them had its chance to close.
  tables.clear();
  try {
    CloseDirectoryLocks();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

// ---- the sorted list ------------------------------------------------------------------

size_t TDataDirectory::Find(std::string_view tableName, bool& found) const {
  const std::string key = TableKey(tableName, FDataEngine.FDataExtension);
  // The comparator computes the key of every probed entry; Insert places entries with this same
  // search, which keeps the order lower_bound needs.
  auto it = std::lower_bound(FDataTables.begin(), FDataTables.end(), key,
                             [this](const std::unique_ptr<TDataTable>& table, const std::string& k) {
                               return os::CompareNames(TableKey(table->FTableName, FDataEngine.FDataExtension), k) < 0;
                             });
  found = it != FDataTables.end() &&
          os::CompareNames(TableKey((*it)->FTableName, FDataEngine.FDataExtension), key) == 0;
  // When nothing matches, this is the position where the name would be inserted.
  return static_cast<size_t>(it - FDataTables.begin());
}

TDataTable* TDataDirectory::FindDataTable(std::string_view tableName) const {
  bool found = false;
  size_t at = Find(tableName, found);
  return found ? FDataTables[at].get() : nullptr;
}

TDataTable& TDataDirectory::Insert(std::unique_ptr<TDataTable> table) {
  bool found = false;
  size_t at = Find(table->FTableName, found);
  // The reference is taken before the move, because the unique_ptr is empty afterwards.
  TDataTable& ref = *table;
  FDataTables.insert(FDataTables.begin() + static_cast<std::ptrdiff_t>(at), std::move(table));
  return ref;
}

void TDataDirectory::Unlist(TDataTable& table) {
  auto it = std::find_if(FDataTables.begin(), FDataTables.end(),
                         [&table](const std::unique_ptr<TDataTable>& t) { return t.get() == &table; });
  // The vector owns the table, so erasing destroys it; the caller's reference is dangling after
  // this.
  if (it != FDataTables.end()) FDataTables.erase(it);
}

void TDataDirectory::ReleaseIfUnused(TDataTable& table) {
  // Only a closed table that nobody uses and that is outside a transaction is dropped from the
  // list.
  if (table.FUseCount == 0 && !table.FInTransaction && !table.FIsOpen) Unlist(table);
}

bool TDataDirectory::IsKeptOpenOnly(const TDataTable& table) const {
  return table.FIsOpen && table.KeptOpen() && table.FUseCount == 0 && !table.FInTransaction;
}

void TDataDirectory::CloseUnusedOrRefuse(std::string_view tableName) {
  TDataTable* table = FindDataTable(tableName);
  if (!table) return;
  if (table->FIsOpen && !IsKeptOpenOnly(*table)) RaiseError(VORLEX_OSEACCES, tableName);
  // This also catches a table that is closed but still counted as used or still in a transaction.
  if (table->FUseCount > 0 || table->FInTransaction) RaiseError(VORLEX_OSEACCES, tableName);
  if (table->FIsOpen) table->CloseTable(false, true);
  // A kept-open-only table reaches this point closed; the entry is removed so the name can be
  // reused.
  Unlist(*table);
}

// ---- table operations -------------------------------------------------------------------

TDataTable& TDataDirectory::CreateDataTable(std::string_view tableName, const TCreateTableParams& params) {
  // A read-only directory refuses creation before anything in the list is touched.
  if (FReadOnly) RaiseError(VORLEX_OSEACCES, tableName);
  TDataTable* table = FindDataTable(tableName);
  if (table) {
    // An existing entry is reused only when it is free or merely kept open; that one is closed
    // first.
    if (table->FUseCount > 0 || table->FInTransaction || (table->FIsOpen && !IsKeptOpenOnly(*table))) {
      RaiseError(VORLEX_OSEACCES, tableName);
    }
    if (table->FIsOpen) table->CloseTable(false, true);
  } else {
    table = &Insert(std::make_unique<TDataTable>(*this, std::string(TrimBlanks(tableName))));
  }
  // Clears any error name left from an earlier use of this entry.
  table->SetErrorTableName({});
  // A table made in the place of one a stopped process left unfinished
  // inherits nothing of it: what the intent describes is done first, and a
  // write marker of the old table goes.
  if (!FInMemory && !IsCompanionTableName(tableName)) {
    SettleIntent(*this, tableName, tableName);
    os::DeleteFile(WriteMarkerPath(*this, tableName));
  }
  try {
    table->CreateTable(params);
  } catch (...) {
    // A newly inserted entry whose create failed is removed again, so the list holds no half-made
    // table.
    ReleaseIfUnused(*table);
    throw;
  }
  return *table;
}

void TDataDirectory::SettlePending(std::string_view tableName, std::string_view errorTableName, bool readOnly,
                                   bool exclusive) {
  if (FInMemory) return;
  // Messages name the table by its error name when the caller gave one.
  const std::string_view name = errorTableName.empty() ? tableName : errorTableName;
  std::string operation;
  if (HasIntent(*this, tableName, &operation)) {
    // A read-only open cannot settle the intent, so it fails and reports the pending operation in
    // the message.
    if (readOnly) {
      FDataEngine.RaiseError(VORLEX_UNFINISHED, {.Message = operation,
                                                 .TableName = std::string(TrimBlanks(name)),
                                                 .DatabaseName = FDirectoryName});
    }
    SettleIntent(*this, tableName, name);
  } else if (!readOnly) {
    // A new table an operation stopped building before its intent refers
    // to nothing: it goes.
    RemoveLeftovers(*this, tableName);
  }
  // The write marker is examined only for an exclusive open; a shared open, or one that finds no
  // marker needing repair, only removes a clean marker.
  if (!exclusive || !WriteMarkerSet(*this, tableName, true)) {
    // A marker that says the files are whole is left by a process that
    // stopped as it closed the table: it goes (unless another process
    // holds it for its writes).
    if (!readOnly) RemoveCleanWriteMarker(*this, tableName);
    return;
  }
  // Repair needs a writable open and an installed recovery hook; otherwise the unfinished write is
  // reported.
  if (readOnly || !FDataEngine.FRecoverWrittenTable) {
    FDataEngine.RaiseError(VORLEX_UNFINISHED,
                           {.Message = "write", .TableName = std::string(TrimBlanks(name)), .DatabaseName = FDirectoryName});
  }
  FDataEngine.FRecoverWrittenTable(*this, std::string(TrimBlanks(tableName)), std::string(TrimBlanks(name)));
}

TDataTable& TDataDirectory::OpenDataTable(std::string_view existingTableName,
                                          std::string_view existingErrorTableName,
                                          const TOpenTableOptions& options) {
  TDataTable* table = FindDataTable(existingTableName);
  // What a stopped process left is dealt with before the table is first
  // opened here.
  if (!FInMemory && !options.IgnorePending && !(table && table->FIsOpen)) {
    SettlePending(existingTableName, existingErrorTableName, options.ReadOnly, options.Exclusive);
    // Settling works on this directory and can change the list, so the pointer is looked up again.
    table = FindDataTable(existingTableName);
  }
  if (table && table->FIsOpen) {
    if (IsKeptOpenOnly(*table)) {
      // Left open only for reuse: reopen it when this request wants it
      // differently.
      if (options.Exclusive || (table->FReadOnly && !options.ReadOnly && !table->FMarkedReadOnly) ||
          table->FTemporary != options.Temporary) {
        table->CloseTable(false, true);
      }
    } else if (table->FExclusive || options.Exclusive) {
      RaiseError(VORLEX_OSEACCES, existingErrorTableName.empty() ? existingTableName : existingErrorTableName);
    }
  }
  if (!table) table = &Insert(std::make_unique<TDataTable>(*this, std::string(TrimBlanks(existingTableName))));
  // The mode options apply only to a table not yet open; an open table keeps the mode it has.
  if (!table->FIsOpen) {
    table->FExclusive = options.Exclusive;
    table->FReadOnly = options.ReadOnly;
    table->FTemporary = options.Temporary;
    table->SetIgnorePending(options.IgnorePending);
  }
  if (!existingErrorTableName.empty()) table->SetErrorTableName(std::string(TrimBlanks(existingErrorTableName)));
  try {
    table->OpenTable(options.SystemOpen, options.DoHeaderChecks);
  } catch (const EVORLEXEngineError& e) {
    // A writer stopped between the writes of a flush while this open
    // waited for the table (its marker was set under the read lock): a
    // writing open repairs the table and opens it then.
    const bool retry = e.ErrorCode() == VORLEX_UNFINISHED && !options.ReadOnly && !table->FIsOpen &&
                       FDataEngine.FRecoverWrittenTable;
    ReleaseIfUnused(*table);
    // The error is rethrown unless the open is a writing one, a recovery hook exists and the
    // marker is still set.
    if (!retry || !WriteMarkerSet(*this, existingTableName, true)) throw;
    const std::string_view name = existingErrorTableName.empty() ? existingTableName : existingErrorTableName;
    FDataEngine.FRecoverWrittenTable(*this, std::string(TrimBlanks(existingTableName)), std::string(TrimBlanks(name)));
    // If the marker survives recovery, the error is rethrown; retrying would recurse without end.
    if (WriteMarkerSet(*this, existingTableName, true)) throw;
    // The whole open is repeated, including settling, now that the table was repaired.
    return OpenDataTable(existingTableName, existingErrorTableName, options);
  } catch (...) {
    ReleaseIfUnused(*table);
    throw;
  }
  // A table opened during a transaction over the whole directory joins it,
  // so that a rollback discards its changes too.
  if (FInTransaction && !FRestrictedTransaction && !table->FInTransaction && table->FIsOpen) {
    try {
      // Joining the directory-wide transaction means a rollback discards this table's changes as
      // well.
      table->StartTransaction(false);
    } catch (...) {
      try {
        // A table that cannot join the transaction is closed again, and the StartTransaction error
        // is the one rethrown.
        CloseDataTable(*table, {.SystemOpen = options.SystemOpen});
      } catch (...) {
      }
      throw;
    }
    if (table->FInTransaction &&
        std::find(FTransactionTables.begin(), FTransactionTables.end(), table) == FTransactionTables.end()) {
      FTransactionTables.push_back(table);
    }
  }
  // The client use is counted only after the open and the transaction join succeeded.
  if (options.ClientOpen) table->AddClientUse();
  return *table;
}

void TDataDirectory::CloseDataTable(TDataTable& existingDataTable, const TCloseTableOptions& options) {
  if (options.ClientOpen) existingDataTable.DropClientUse();
  try {
    // The entry is released in both the failing and the normal path, so the list never keeps a
    // closed, unused table.
    existingDataTable.CloseTable(options.FreeIfTemporary, options.SystemOpen);
  } catch (...) {
    ReleaseIfUnused(existingDataTable);
    throw;
  }
  ReleaseIfUnused(existingDataTable);
}

void TDataDirectory::RenameDataTable(std::string_view existingTableName, std::string_view newTableName,
                                     bool backupExtensions, bool isTemporary) {
  if (FReadOnly) RaiseError(VORLEX_OSEACCES, existingTableName);
  CloseUnusedOrRefuse(existingTableName);
  // With backup extensions the target is not a table name, so no listed table there needs freeing.
  if (!backupExtensions) CloseUnusedOrRefuse(os::ExtractFileName(newTableName));
  // A plain rename on disk moves the files directly; other cases use an unlisted table object
  // built only for the rename.
  if (!backupExtensions && !isTemporary && !FInMemory) {
    MoveTableFiles(*this, existingTableName, os::ExtractFileName(newTableName), existingTableName);
    return;
  }
  TDataTable table(*this, std::string(TrimBlanks(existingTableName)));
  table.FTemporary = isTemporary;
  table.RenameTable(*this, newTableName, backupExtensions);
}

void TDataDirectory::DeleteDataTable(std::string_view existingTableName, bool isTemporary) {
  if (FReadOnly) RaiseError(VORLEX_OSEACCES, existingTableName);
  CloseUnusedOrRefuse(existingTableName);
  // The object is not listed and is destroyed at the end of this call.
  TDataTable table(*this, std::string(TrimBlanks(existingTableName)));
  table.FTemporary = isTemporary;
  table.DeleteTable();
}

bool TDataDirectory::DataTableExists(std::string_view searchTableName, bool openOnly, bool isTemporary) {
  // A listed open table counts as existing without any look at the disk.
  if (const TDataTable* table = FindDataTable(searchTableName); table && table->FIsOpen) return true;
  if (openOnly) return false;
  // A temporary table is looked for under the temporary data extension.
  const std::string& dataExtension = isTemporary ? FDataEngine.FDataTempExtension : FDataEngine.FDataExtension;
  return FDataEngine.FileExists(GetTableFileName(searchTableName, dataExtension, dataExtension), FInMemory);
}

std::string TDataDirectory::GetTempDataTableName() {
  // The prefix is the first five digits of the thread id, without any sign. With id 123456 the
  // first candidate is "12345" + "0" + data extension, and the counter then rises until the name
  // is neither listed nor found as a temporary table.
  std::string digits = std::to_string(os::CurrentThreadId());
  if (!digits.empty() && digits[0] == '-') digits.erase(0, 1);
  const std::string prefix = digits.substr(0, 5);
  for (uint64_t counter = 0;; ++counter) {
    std::string name = prefix + std::to_string(counter) + FDataEngine.FDataExtension;
    if (!FindDataTable(name) && !TemporaryDataTableExists(name)) return name;
  }
}

void TDataDirectory::ListTableNames(std::vector<std::string>& tableNameList) {
  std::vector<std::string> files;
  // "*" passes through EnsureFileExt, giving a mask for every data file of the directory.
  std::string mask = GetTableFileName("*", FDataEngine.FDataExtension);
  FDataEngine.GetFileNames(FInMemory, mask, files);
  std::vector<std::string> names;
  names.reserve(files.size());
  for (const std::string& file : files) names.push_back(TableKey(file, FDataEngine.FDataExtension));
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return os::CompareNames(a, b) < 0; });
  // The sorted keys, without the data extension, are appended; whatever the list already held
  // stays before them.
  tableNameList.insert(tableNameList.end(), names.begin(), names.end());
}

}  // namespace vorlex
