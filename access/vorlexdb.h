// The engine, session and database components, and the base of the table
// component: the objects through which a dataset reaches a directory of
// tables.
//
//  - TVORLEXEngine: one per process (Engine()), owning the engine root
//    (TDataEngine) with its settings, and the list of sessions, guarded by a
//    lock. It becomes active on first use.
//  - TVORLEXSession: the default session (Session()) and any further ones.
//    Once active it owns an engine session (TDataSession); it keeps the list
//    of its databases.
//  - TVORLEXDatabase: a directory of tables (or the in-memory store
//    "Memory"), connected through the engine session. Named databases are
//    made by the application; a dataset whose database name matches none
//    gets a temporary one, freed when its last user leaves (unless the
//    session keeps its connections).
//  - TVORLEXDBDataSet: a dataset bound to a database by name. It holds the
//    database while any of its use flags is set.
//
// Texts are the engine's single-byte (Windows-1252) strings throughout.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "access/dataset.h"
#include "access/fieldtypes.h"
#include "engine/storage/dataengine.h"

namespace vorlex {

class TDataDirectory;
class TDataSession;
class TVORLEXDatabase;
class TVORLEXDBDataSet;
class TVORLEXSession;

inline constexpr std::string_view SSessionNotFound = "Session '%s' not found";
inline constexpr std::string_view SDuplicateSessionName = "Duplicate session name '%s'";
inline constexpr std::string_view SSessionActive = "Cannot perform this operation on an active session";
inline constexpr std::string_view SDuplicateDatabaseName = "Duplicate database name '%s'";
inline constexpr std::string_view SInvalidProgressSteps =
    "%s is not a valid number of progress steps. The allowed range is 0 to 100";

// "4.32 Build 1".
inline constexpr std::string_view ENGINE_VERSION = "4.32 Build 1";
inline constexpr std::string_view DEFAULT_SESSION_NAME = "Default";
inline constexpr std::string_view MEMORY_DATABASE_NAME = "Memory";

enum TEngineType : uint8_t { etClient, etServer };
enum TLockProtocol : uint8_t { lpPessimistic, lpOptimistic };

// Whether a database name (or table name) names a directory: it holds a
// path separator or a drive.
bool NameHasDirectory(std::string_view name);
// Database names that name a directory (other than "Memory") compare as
// directory paths, others case-insensitively.
bool SameDatabaseName(std::string_view a, std::string_view b);

// ---- engine -------------------------------------------------------------------------------------

class TVORLEXEngine {
 public:
  TVORLEXEngine();
  // Closes and frees the sessions it owns, then the engine root.
  ~TVORLEXEngine();
  TVORLEXEngine(const TVORLEXEngine&) = delete;
  TVORLEXEngine& operator=(const TVORLEXEngine&) = delete;

  bool Active() const { return FActive; }
  void SetActive(bool value) { value ? Open() : Close(); }
  void Open();
  // Closes every session first.
  void Close();

  TDataEngine& DataEngine() { return *FDataEngine; }

  // ---- settings (they reach the engine root at once; directories and
  // tables take copies of the lock settings when they are opened) ----

  const std::string& LockFileName() const { return FDataEngine->FLockFileName; }
  void SetLockFileName(std::string value) { FDataEngine->FLockFileName = std::move(value); }

  const std::string& TableDataExtension() const { return FDataEngine->FDataExtension; }
  void SetTableDataExtension(std::string value) { FDataEngine->FDataExtension = std::move(value); }
  const std::string& TableIndexExtension() const { return FDataEngine->FIndexExtension; }
  void SetTableIndexExtension(std::string value) { FDataEngine->FIndexExtension = std::move(value); }
  const std::string& TableBlobExtension() const { return FDataEngine->FBlobExtension; }
  void SetTableBlobExtension(std::string value) { FDataEngine->FBlobExtension = std::move(value); }

  const std::string& TableDataBackupExtension() const { return FDataEngine->FDataBackupExtension; }
  void SetTableDataBackupExtension(std::string value) {
    FDataEngine->FDataBackupExtension = std::move(value);
  }
  const std::string& TableIndexBackupExtension() const { return FDataEngine->FIndexBackupExtension; }
  void SetTableIndexBackupExtension(std::string value) {
    FDataEngine->FIndexBackupExtension = std::move(value);
  }
  const std::string& TableBlobBackupExtension() const { return FDataEngine->FBlobBackupExtension; }
  void SetTableBlobBackupExtension(std::string value) {
    FDataEngine->FBlobBackupExtension = std::move(value);
  }

  const std::string& TableDataUpgradeExtension() const { return FDataEngine->FDataUpgradeExtension; }
  void SetTableDataUpgradeExtension(std::string value) {
    FDataEngine->FDataUpgradeExtension = std::move(value);
  }
  const std::string& TableIndexUpgradeExtension() const { return FDataEngine->FIndexUpgradeExtension; }
  void SetTableIndexUpgradeExtension(std::string value) {
    FDataEngine->FIndexUpgradeExtension = std::move(value);
  }
  const std::string& TableBlobUpgradeExtension() const { return FDataEngine->FBlobUpgradeExtension; }
  void SetTableBlobUpgradeExtension(std::string value) {
    FDataEngine->FBlobUpgradeExtension = std::move(value);
  }

  const std::string& TableDataTempExtension() const { return FDataEngine->FDataTempExtension; }
  void SetTableDataTempExtension(std::string value) { FDataEngine->FDataTempExtension = std::move(value); }
  const std::string& TableIndexTempExtension() const { return FDataEngine->FIndexTempExtension; }
  void SetTableIndexTempExtension(std::string value) { FDataEngine->FIndexTempExtension = std::move(value); }
  const std::string& TableBlobTempExtension() const { return FDataEngine->FBlobTempExtension; }
  void SetTableBlobTempExtension(std::string value) { FDataEngine->FBlobTempExtension = std::move(value); }

  // Whether the steps of a multi-file change of a table (alter, repair,
  // rename) are flushed to the disk one by one; off only where something
  // else stands for them against a power failure.
  bool FlushFileMoves() const { return FDataEngine->FFlushFileMoves; }
  void SetFlushFileMoves(bool value) { FDataEngine->FFlushFileMoves = value; }

  // Kept for the filter component; the table engine does not use it.
  int32_t TableFilterIndexThreshhold() const { return FTableFilterIndexThreshhold; }
  void SetTableFilterIndexThreshhold(int32_t value) { FTableFilterIndexThreshhold = value; }

  int32_t TableReadLockWaitTime() const { return FDataEngine->FLockSettings.FReadLockWaitTime; }
  void SetTableReadLockWaitTime(int32_t value) { FDataEngine->FLockSettings.FReadLockWaitTime = value; }
  int32_t TableWriteLockWaitTime() const { return FDataEngine->FLockSettings.FWriteLockWaitTime; }
  void SetTableWriteLockWaitTime(int32_t value) { FDataEngine->FLockSettings.FWriteLockWaitTime = value; }
  int32_t TableTransLockWaitTime() const { return FDataEngine->FLockSettings.FTransLockWaitTime; }
  void SetTableTransLockWaitTime(int32_t value) { FDataEngine->FLockSettings.FTransLockWaitTime = value; }
  int32_t TableReadLockRetryCount() const { return FDataEngine->FLockSettings.FReadLockRetries; }
  void SetTableReadLockRetryCount(int32_t value) { FDataEngine->FLockSettings.FReadLockRetries = value; }
  int32_t TableWriteLockRetryCount() const { return FDataEngine->FLockSettings.FWriteLockRetries; }
  void SetTableWriteLockRetryCount(int32_t value) { FDataEngine->FLockSettings.FWriteLockRetries = value; }
  int32_t TableTransLockRetryCount() const { return FDataEngine->FLockSettings.FTransLockRetries; }
  void SetTableTransLockRetryCount(int32_t value) { FDataEngine->FLockSettings.FTransLockRetries = value; }
  int32_t TableMaxReadLockCount() const { return FDataEngine->FLockSettings.FMaxReadLockCount; }
  void SetTableMaxReadLockCount(int32_t value) { FDataEngine->FLockSettings.FMaxReadLockCount = value; }

  int32_t MaxTableDataBufferSize() const { return FDataEngine->FMaxDataBufferSize; }
  void SetMaxTableDataBufferSize(int32_t value) { FDataEngine->FMaxDataBufferSize = value; }
  int32_t MaxTableDataBufferCount() const { return FDataEngine->FMaxDataBufferCount; }
  void SetMaxTableDataBufferCount(int32_t value) { FDataEngine->FMaxDataBufferCount = value; }
  int32_t MaxTableIndexBufferSize() const { return FDataEngine->FMaxIndexBufferSize; }
  void SetMaxTableIndexBufferSize(int32_t value) { FDataEngine->FMaxIndexBufferSize = value; }
  int32_t MaxTableIndexBufferCount() const { return FDataEngine->FMaxIndexBufferCount; }
  void SetMaxTableIndexBufferCount(int32_t value) { FDataEngine->FMaxIndexBufferCount = value; }
  int32_t MaxTableBlobBufferSize() const { return FDataEngine->FMaxBlobBufferSize; }
  void SetMaxTableBlobBufferSize(int32_t value) { FDataEngine->FMaxBlobBufferSize = value; }
  int32_t MaxTableBlobBufferCount() const { return FDataEngine->FMaxBlobBufferCount; }
  void SetMaxTableBlobBufferCount(int32_t value) { FDataEngine->FMaxBlobBufferCount = value; }

  // Only the local (client) engine exists.
  TEngineType EngineType() const { return etClient; }
  std::string_view EngineVersion() const { return ENGINE_VERSION; }

  // ---- sessions ----

  TVORLEXSession& DefaultSession() { return *FDefaultSession; }
  int SessionCount() const;
  TVORLEXSession& Sessions(int index) const;
  // Letter case ignored; an empty name is the default session. Null when absent.
  TVORLEXSession* FindSession(std::string_view name) const;

 private:
  friend class TVORLEXSession;
  void AddSession(TVORLEXSession& session);
  void RemoveSession(TVORLEXSession& session) noexcept;

  std::unique_ptr<TDataEngine> FDataEngine;
  int32_t FTableFilterIndexThreshhold = 1;
  bool FActive = false;
  mutable std::mutex FLock;
  std::vector<TVORLEXSession*> FSessions;
  std::unique_ptr<TVORLEXSession> FDefaultSession;
};

// The process's engine, created on first use and alive until the process
// ends.
TVORLEXEngine& Engine();
// The engine's default session.
TVORLEXSession& Session();

// ---- session ------------------------------------------------------------------------------------

class TVORLEXSession {
 public:
  explicit TVORLEXSession(TVORLEXEngine& engine = Engine(), std::string sessionName = {});
  // Closes the session (its databases and their datasets).
  ~TVORLEXSession();
  TVORLEXSession(const TVORLEXSession&) = delete;
  TVORLEXSession& operator=(const TVORLEXSession&) = delete;

  TVORLEXEngine& GetEngine() const { return *FEngine; }
  const std::string& SessionName() const { return FSessionName; }
  // Refused while active ("Cannot perform this operation on an active
  // session") and for a name another session has.
  void SetSessionName(std::string value);

  bool Active() const { return FDataSession != nullptr; }
  void SetActive(bool value) { value ? Open() : Close(); }
  // Activates the engine and creates the engine session with the settings
  // and passwords below.
  void Open();
  // Closes every database (their datasets first), frees the temporary ones
  // and the engine session.
  void Close();

  // The engine session; activates the session.
  TDataSession& DataSession();

  // ---- settings ----

  // Temporary databases stay connected after their last user leaves.
  // Switching it off frees those not in use.
  bool KeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool value);
  // Record, table and semaphore locks: retries and wait (milliseconds).
  int32_t LockRetryCount() const { return FLockRetryCount; }
  void SetLockRetryCount(int32_t value);
  int32_t LockWaitTime() const { return FLockWaitTime; }
  void SetLockWaitTime(int32_t value);
  TLockProtocol LockProtocol() const { return FLockProtocol; }
  void SetLockProtocol(TLockProtocol value);
  // Where maintenance operations make their temporary tables.
  const std::string& PrivateDir() const { return FPrivateDir; }
  void SetPrivateDir(std::string value);
  // Progress reports per operation, 0..100 (0: one report at 100 %).
  int32_t ProgressSteps() const { return FProgressSteps; }
  void SetProgressSteps(int32_t value);
  bool ForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool value);
  bool StrictChangeDetection() const { return FStrictChangeDetection; }
  void SetStrictChangeDetection(bool value);

  // ---- passwords of encrypted tables ----

  void AddPassword(std::string_view password);
  void RemovePassword(std::string_view password);
  void RemoveAllPasswords();

  // ---- databases ----

  // The database of that name, connected and counted one more user: a
  // named database, or else a temporary one made for the name (its
  // directory is the name itself; "Memory" is the in-memory store) with the
  // session's KeepConnections.
  TVORLEXDatabase& OpenDatabase(std::string_view databaseName);
  // One user less; with none left and no kept connection, a named database
  // is closed and a temporary one freed.
  void CloseDatabase(TVORLEXDatabase& database);
  // Null when absent.
  TVORLEXDatabase* FindDatabase(std::string_view databaseName) const;
  int DatabaseCount() const { return static_cast<int>(FDatabases.size()); }
  TVORLEXDatabase& Databases(int index) const { return *FDatabases.at(static_cast<size_t>(index)); }
  // Frees the temporary databases nobody uses.
  void DropConnections();

 private:
  friend class TVORLEXDatabase;
  friend class TVORLEXEngine;
  void AddDatabase(TVORLEXDatabase& database);
  void RemoveDatabase(TVORLEXDatabase& database) noexcept;
  void FreeTemporary(TVORLEXDatabase& database);
  void ApplySettings();
  // The engine is going away before this session.
  void Detach() noexcept;

  TVORLEXEngine* FEngine;
  std::string FSessionName;
  std::unique_ptr<TDataSession> FDataSession;
  bool FKeepConnections = true;
  int32_t FLockRetryCount;
  int32_t FLockWaitTime;
  TLockProtocol FLockProtocol = lpPessimistic;
  std::string FPrivateDir;
  int32_t FProgressSteps;
  bool FForceBufferFlush = false;
  bool FStrictChangeDetection = false;
  std::vector<std::string> FPasswords;
  std::vector<TVORLEXDatabase*> FDatabases;
  std::vector<std::unique_ptr<TVORLEXDatabase>> FTemporaryDatabases;
};

// ---- database -----------------------------------------------------------------------------------

class TVORLEXDatabase {
 public:
  explicit TVORLEXDatabase(TVORLEXSession& session = Session());
  // Closes the database (its datasets first).
  ~TVORLEXDatabase();
  TVORLEXDatabase(const TVORLEXDatabase&) = delete;
  TVORLEXDatabase& operator=(const TVORLEXDatabase&) = delete;

  // Null once the session is gone.
  TVORLEXSession* GetSession() const { return FSession; }

  const std::string& DatabaseName() const { return FDatabaseName; }
  // Refused while connected ("Cannot perform this operation on an open
  // database") and for a name another database of the session has.
  void SetDatabaseName(std::string value);
  // The directory of the tables; "Memory" or empty with the name "Memory"
  // is the in-memory store, empty otherwise the current directory. Refused
  // while connected.
  const std::string& Directory() const { return FDirectory; }
  void SetDirectory(std::string value);
  // Made by the session for a dataset, freed with its last user.
  bool Temporary() const { return FTemporary; }
  bool KeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool value) { FKeepConnections = value; }

  bool Connected() const { return FDataDirectory != nullptr; }
  void SetConnected(bool value) { value ? Open() : Close(); }
  void Open();
  // Closes the datasets using the database, then the engine directory.
  void Close();

  // The connected engine directory.
  TDataDirectory& DataDirectory() const;
  // The directory path handed to the engine session ("Memory" for the
  // in-memory store).
  std::string DirectoryPath() const;
  // Users counted by the session's OpenDatabase.
  int RefCount() const { return FRefCount; }
  int DataSetCount() const { return static_cast<int>(FDataSets.size()); }
  TVORLEXDBDataSet& DataSets(int index) const { return *FDataSets.at(static_cast<size_t>(index)); }

 private:
  friend class TVORLEXSession;
  friend class TVORLEXDBDataSet;
  void CloseDataSets();

  TVORLEXSession* FSession;
  std::string FDatabaseName;
  std::string FDirectory;
  bool FTemporary = false;
  bool FKeepConnections = true;
  TDataDirectory* FDataDirectory = nullptr;
  int FRefCount = 0;
  std::vector<TVORLEXDBDataSet*> FDataSets;
};

// ---- dataset on a database ----------------------------------------------------------------------

enum TDBFlag : uint8_t {
  dbfOpened,
  dbfPrepared,
  dbfExecSQL,
  dbfTable,
  dbfFieldList,
  dbfIndexList,
  dbfProvider
};
using TDBFlags = TSet<TDBFlag>;

class TVORLEXDBDataSet : public TDataSet {
 public:
  // Gives its database back.
  ~TVORLEXDBDataSet() override;

  const std::string& DatabaseName() const { return FDatabaseName; }
  // Forward slashes become backslashes. Refused while the dataset is open
  // ("Cannot perform this operation on an open dataset") or its database is
  // in use ("Cannot perform this operation on an open database").
  void SetDatabaseName(std::string value);
  const std::string& SessionName() const { return FSessionName; }
  // An empty name is the default session. Refused while the dataset is
  // open or its database in use.
  void SetSessionName(std::string value);

  // The session of SessionName; raises "Session '%s' not found".
  TVORLEXSession& DBSession() const;
  // The database in use; null while no use flag is set.
  TVORLEXDatabase* Database() const { return FDatabase; }
  TDBFlags DBFlags() const { return FDBFlags; }

 protected:
  TVORLEXDBDataSet() = default;

  // The database is acquired (the session's OpenDatabase) when the first
  // flag is set and given back when the last is cleared.
  void SetDBFlag(TDBFlag flag, bool value);

  // Sets a use flag for its lifetime (unless it was set already) and clears
  // it on every path.
  class TDBFlagScope {
   public:
    TDBFlagScope(TVORLEXDBDataSet& dataSet, TDBFlag flag);
    ~TDBFlagScope();
    TDBFlagScope(const TDBFlagScope&) = delete;
    TDBFlagScope& operator=(const TDBFlagScope&) = delete;
    // Clears the flag now, passing its failure on.
    void Release();

   private:
    TVORLEXDBDataSet& FDataSet;
    TDBFlag FFlag;
    bool FOwned;
  };

 private:
  friend class TVORLEXDatabase;
  void CheckNotInUse() const;
  // The database closes under the dataset: the dataset is closed and drops
  // every flag.
  void DatabaseClosing() noexcept;
  void ReleaseDatabase();

  std::string FDatabaseName;
  std::string FSessionName;
  TVORLEXDatabase* FDatabase = nullptr;
  TDBFlags FDBFlags;
};

}  // namespace vorlex
