// A directory of tables, the engine's database: the open physical tables
// of one directory for one session, kept in a list sorted by table name.
//
// The directory named "Memory" (any letter case) is the in-memory store: its
// tables live in memory files and never touch the disk.
//
// Locking: the directory's lock file (locks.h) lists the tables ever opened
// shared in it. It is prepared when the directory is opened (created listing
// every table when missing); when it can be neither created nor opened for
// writing, locking is disabled and the directory is read-only. The file is
// held open only while something needs its locks: a table opened shared or
// a transaction over the whole directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/datatable.h"

namespace vorlex {

class TDataDirectoryLocks;
class TDataEngine;
class TDataSession;

// The file name of a table file: the table name trimmed of blanks whose own
// extension, when it equals dataExtension (letter case aside), is replaced
// by extension, and to which extension is appended otherwise ("cust" and
// "cust.dat" give "cust.idx", "cust.v1" gives "cust.v1.idx").
std::string EnsureFileExt(std::string_view tableName, std::string_view dataExtension, std::string_view extension);

// How a table is to be opened (OpenDataTable).
struct TOpenTableOptions {
  bool DoHeaderChecks = true;
  // An internal open that does not count as a user.
  bool SystemOpen = false;
  bool ReadOnly = false;
  bool Exclusive = false;
  // The table uses the temporary-table extensions.
  bool Temporary = false;
  // An open made on behalf of a client component (counted apart).
  bool ClientOpen = false;
  // The table's intent file and write marker are left alone: the open of
  // the operation that settles them (pendingops.h). Any other open first
  // finishes or undoes what they describe, or, when it is read-only,
  // refuses the table with VORLEX_UNFINISHED.
  bool IgnorePending = false;
};

// How a use of a table ends (CloseDataTable); the flags match those of the
// open being closed.
struct TCloseTableOptions {
  // An exclusive temporary table's changes are dropped instead of written.
  bool FreeIfTemporary = false;
  bool SystemOpen = false;
  bool ClientOpen = false;
};

class TDataDirectory {
 public:
  // directoryName as the session keeps it: a path with its trailing
  // backslash, or "Memory".
  TDataDirectory(TDataSession& session, std::string directoryName);
  // Closes what is still open, ignoring errors.
  ~TDataDirectory();
  TDataDirectory(const TDataDirectory&) = delete;
  TDataDirectory& operator=(const TDataDirectory&) = delete;

  // Prepares the directory for use (its lock file; without one the
  // directory is read-only).
  void Open();
  // Rolls back an active transaction, closes every table still listed
  // (writing what they hold) and frees them. The first error is passed on
  // once all are closed.
  void Close();

  // Creates a table (files made exclusively) and returns it open, counting
  // one user. 11013 when the directory is read-only or the table is in use.
  TDataTable& CreateDataTable(std::string_view tableName, const TCreateTableParams& params);
  // Opens a table, or returns the listed object counted once more. 11013
  // when the table is in use and either its open or this request is
  // exclusive. errorTableName (when not empty) is the name used in messages.
  TDataTable& OpenDataTable(std::string_view existingTableName, std::string_view existingErrorTableName,
                            const TOpenTableOptions& options);
  // Closes one use; the object is freed once nobody uses it (unless the
  // directory keeps shared tables open).
  void CloseDataTable(TDataTable& existingDataTable, const TCloseTableOptions& options = {});
  void CloseDataTable(TDataTable& existingDataTable, bool freeIfTemporary, bool systemOpen,
                      bool clientOpen = false) {
    CloseDataTable(existingDataTable,
                   {.FreeIfTemporary = freeIfTemporary, .SystemOpen = systemOpen, .ClientOpen = clientOpen});
  }
  // Finishes or undoes what a stopped process left of a multi-file change
  // of a table that is not open here (its intent file), removes what it had
  // begun to build, and, for an exclusive request, repairs a table it left
  // half written (its write marker) through the engine's
  // FRecoverWrittenTable (a shared open looks at the marker under the table
  // read lock instead, where no live writer can be between two writes). A
  // read-only request raises VORLEX_UNFINISHED instead, naming the
  // interrupted operation.
  void SettlePending(std::string_view tableName, std::string_view errorTableName, bool readOnly,
                     bool exclusive = true);
  // Renames a closed table (see TDataTable::RenameTable; a plain rename in a
  // directory on disk goes through an intent, pendingops.h). 11013 when the
  // directory is read-only or the table is in use.
  void RenameDataTable(std::string_view existingTableName, std::string_view newTableName,
                       bool backupExtensions = false, bool isTemporary = false);
  // Deletes a closed table's files. 11013 when the directory is read-only or
  // the table is in use.
  void DeleteDataTable(std::string_view existingTableName, bool isTemporary = false);
  // ---- transactions ----

  // Starts a transaction; nothing on a read-only directory. With table names
  // (a restricted transaction) the listed tables are opened when needed (as
  // system opens) and each takes its own transaction byte, in ascending
  // order of their lock-file identifiers; without, the directory's
  // transaction region is taken and every open table joins (and so does a
  // table opened later during the transaction). Whatever fails undoes what
  // was started. Raises 10229 when a transaction is already active or a
  // lock is refused.
  void StartTransaction(const std::vector<std::string>& tablesList = {});
  // Writes every table's changes (in reverse order) under its write lock, or
  // under the directory's commit region for an unrestricted transaction.
  // With releaseLocks the transaction ends and its locks are released;
  // otherwise it stays open. Tables nobody uses any more are then closed.
  void CommitTransaction(bool forceFlush = false, bool releaseLocks = true);
  // Discards every table's changes and releases the transaction's locks;
  // tables nobody uses any more are then closed.
  void RollbackTransaction();
  bool InTransaction() const { return FInTransaction; }

  // ---- lock file ----

  // The lock file, opened when nothing held it so far; every call is paired
  // with ReleaseDirectoryLocks. A lock file that cannot be used disables
  // locking and makes the directory read-only.
  TDataDirectoryLocks& AcquireDirectoryLocks();
  // Closes the lock file (releasing whatever it still carries) when its last
  // user leaves.
  void ReleaseDirectoryLocks() noexcept;

  // Listed as open, or (unless openOnly) its data file exists.
  bool DataTableExists(std::string_view searchTableName, bool openOnly, bool isTemporary);
  // Listed as open, or its data file exists.
  bool DataTableExists(std::string_view searchTableName) { return DataTableExists(searchTableName, false, false); }
  // The same for a temporary table (the temporary-table extensions).
  bool TemporaryDataTableExists(std::string_view searchTableName) {
    return DataTableExists(searchTableName, false, true);
  }
  // Listed here as open.
  bool DataTableIsOpen(std::string_view searchTableName) { return DataTableExists(searchTableName, true, false); }
  // A table name, with the data extension, that is neither open nor present
  // as a temporary table in this directory.
  std::string GetTempDataTableName();
  // Names of the tables (data files) in the directory, without extension,
  // sorted.
  void ListTableNames(std::vector<std::string>& tableNameList);

  // The listed object of that name, or null.
  TDataTable* FindDataTable(std::string_view tableName) const;
  size_t GetDataTableCount() const { return FDataTables.size(); }

  // Full path of a table file: the directory followed by the table name
  // with the wanted extension (EnsureFileExt; the three-argument form names
  // the data extension to replace, for temporary tables).
  std::string GetTableFileName(std::string_view tableName, std::string_view extension) const;
  std::string GetTableFileName(std::string_view tableName, std::string_view dataExtension,
                               std::string_view extension) const;
  // Name carried by errors as the database name.
  const std::string& GetDatabaseName() const { return FDirectoryName; }

  TDataSession& FDataSession;
  TDataEngine& FDataEngine;
  // Path with its trailing backslash, or "Memory".
  std::string FDirectoryName;
  bool FInMemory = false;
  // Creating, renaming and deleting tables are refused (locking disabled).
  bool FReadOnly = false;
  // Shared tables stay open after their last user until the directory is
  // closed.
  bool FKeepTablesOpen = false;
  // The lock file while it is in use (see AcquireDirectoryLocks), else null.
  TDataDirectoryLocks* FDataDirectoryLocks = nullptr;

 private:
  [[noreturn]] void RaiseError(uint16_t errorCode, std::string_view tableName) const;
  // Position of the name in the sorted list and whether it is there.
  size_t Find(std::string_view tableName, bool& found) const;
  TDataTable& Insert(std::unique_ptr<TDataTable> table);
  void Unlist(TDataTable& table);
  // Open with no user only because the directory keeps shared tables open.
  bool IsKeptOpenOnly(const TDataTable& table) const;
  // Frees the object when nothing keeps it any more.
  void ReleaseIfUnused(TDataTable& table);
  // A listed table kept open only by FKeepTablesOpen is closed; one with
  // users or a transaction raises 11013.
  void CloseUnusedOrRefuse(std::string_view tableName);

  // Lock-file set-up and release (locks.h).
  void OpenDirectoryLocks();
  void CloseDirectoryLocks();
  // Closes the transaction's tables that no user holds any more.
  void CloseUnusedTransactionTables() noexcept;
  // Ends the transaction's bookkeeping (the tables stay as they are).
  void ClearTransaction() noexcept;

  std::vector<std::unique_ptr<TDataTable>> FDataTables;  // sorted by TableKey

  std::unique_ptr<TDataDirectoryLocks> FDirectoryLocks;
  int32_t FDirectoryLocksUsers = 0;
  // The directory itself cannot be written (attribute or missing).
  bool FDirectoryNotWritable = false;

  bool FInTransaction = false;
  bool FRestrictedTransaction = false;
  // Tables in the transaction, in the order they entered it, and those the
  // transaction opened itself.
  std::vector<TDataTable*> FTransactionTables;
  std::vector<TDataTable*> FTransactionOpens;
};

// Sort key of a table name: trimmed, without the data extension.
std::string TableKey(std::string_view tableName, std::string_view dataExtension);

}  // namespace vorlex
