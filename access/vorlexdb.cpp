/*
 * Ties the process's engine, its sessions, their databases and the datasets bound to those
 * databases into one ownership and lifetime chain. The engine is a function-local singleton that
 * keeps raw pointers to the sessions under a mutex. Each session registers itself with the engine
 * on construction, keeps its databases, and owns the temporary ones it makes for unknown names.
 * Datasets acquire a database through use flags and the session's reference count. Closing
 * cascades from engine to sessions to databases to datasets. At each level TFirstError lets every
 * step run and rethrows only the first failure. A destructor that outlives its parent has the back
 * pointer cleared so it does not call back.
 */
#include "access/vorlexdb.h"

#include <algorithm>
#include <exception>

#include "access/dbconsts.h"
#include "engine/cursor/datacursor.h"
#include "engine/maintenance/repair.h"
#include "engine/platform/osfile.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/datasession.h"

namespace vorlex {

namespace {

// Strips every byte at or below the blank (controls included) from both ends: "  a\t" gives "a".
std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

// Runs every step, passing the first failure on once all have run.
class TFirstError {
 public:
  // Only the first exception is kept; later ones are dropped so the remaining steps still run.
  template <class TStep>
  void Run(TStep&& step) {
    try {
      step();
    } catch (...) {
      if (!FError) FError = std::current_exception();
    }
  }
  // Does nothing when every step succeeded.
  void Rethrow() const {
    if (FError) std::rethrow_exception(FError);
  }

 private:
  std::exception_ptr FError;
};

}  // namespace

bool NameHasDirectory(std::string_view name) {
  // A second character ':' counts as a drive, so "C:data" names a directory while "data" does not.
  return name.find_first_of("\\/") != std::string_view::npos || (name.size() >= 2 && name[1] == ':');
}

bool SameDatabaseName(std::string_view a, std::string_view b) {
  const bool pathA = NameHasDirectory(a) && !IsMemoryDirectory(a);
  const bool pathB = NameHasDirectory(b) && !IsMemoryDirectory(b);
  // If either side is a path, both sides are compared in normalized path form. Otherwise the names
  // are compared trimmed. Names that IsMemoryDirectory accepts never take the path branch.
  if (pathA || pathB) return os::SameName(NormalizeDirectoryPath(a), NormalizeDirectoryPath(b));
  return os::SameName(Trim(a), Trim(b));
}

// ---- engine -------------------------------------------------------------------------------------

TVORLEXEngine::TVORLEXEngine() : FDataEngine(std::make_unique<TDataEngine>()) {
  // A table a stopped process left half written is repaired by the next
  // writing open.
  InstallTableRecovery(*FDataEngine);
  // FDefaultSession is declared after FLock and FSessions, so those already exist when the new
  // session's constructor calls AddSession.
  FDefaultSession = std::make_unique<TVORLEXSession>(*this, std::string(DEFAULT_SESSION_NAME));
}

// Close errors are swallowed. The default session is freed first, and its destructor unregisters
// it because FEngine is still set. The remaining sessions are taken out under the lock, then
// detached.
TVORLEXEngine::~TVORLEXEngine() {
  try {
    Close();
  } catch (...) {
  }
  FDefaultSession.reset();
  std::vector<TVORLEXSession*> rest;
  {
    std::lock_guard lock(FLock);
    rest.swap(FSessions);
  }
  // Sessions of the application that outlive the engine no longer reach it.
  for (TVORLEXSession* session : rest) session->Detach();
}

void TVORLEXEngine::Open() { FActive = true; }

void TVORLEXEngine::Close() {
  std::vector<TVORLEXSession*> sessions;
  {
    std::lock_guard lock(FLock);
    // Copied under the lock so the sessions are closed without holding it. FActive is cleared even
    // when a session fails.
    sessions = FSessions;
  }
  TFirstError errors;
  for (TVORLEXSession* session : sessions) errors.Run([&] { session->Close(); });
  FActive = false;
  errors.Rethrow();
}

int TVORLEXEngine::SessionCount() const {
  std::lock_guard lock(FLock);
  return static_cast<int>(FSessions.size());
}

TVORLEXSession& TVORLEXEngine::Sessions(int index) const {
  std::lock_guard lock(FLock);
  // at() throws std::out_of_range for a bad index. The reference is returned after the lock is
  // released.
  return *FSessions.at(static_cast<size_t>(index));
}

TVORLEXSession* TVORLEXEngine::FindSession(std::string_view name) const {
  // A blank name gives the default session without taking the lock. The default session is also
  // listed under its own name, so "Default" finds it too.
  if (Trim(name).empty()) return FDefaultSession.get();
  std::lock_guard lock(FLock);
  for (TVORLEXSession* session : FSessions) {
    if (os::SameName(session->FSessionName, Trim(name))) return session;
  }
  return nullptr;
}

void TVORLEXEngine::AddSession(TVORLEXSession& session) {
  std::lock_guard lock(FLock);
  // Only non-empty names must be unique; any number of unnamed sessions may register.
  if (!session.FSessionName.empty()) {
    for (TVORLEXSession* other : FSessions) {
      if (os::SameName(other->FSessionName, session.FSessionName)) {
        DatabaseErrorFmt(SDuplicateSessionName, {session.FSessionName});
      }
    }
  }
  FSessions.push_back(&session);
}

void TVORLEXEngine::RemoveSession(TVORLEXSession& session) noexcept {
  std::lock_guard lock(FLock);
  std::erase(FSessions, &session);
}

TVORLEXEngine& Engine() {
  // Created on first call; initialization of a function-local static is thread-safe.
  static TVORLEXEngine engine;
  return engine;
}

TVORLEXSession& Session() { return Engine().DefaultSession(); }

// ---- session ------------------------------------------------------------------------------------

TVORLEXSession::TVORLEXSession(TVORLEXEngine& engine, std::string sessionName)
    : FEngine(&engine),
      FSessionName(Trim(sessionName)),
      FLockRetryCount(DEFAULT_RECORD_LOCK_RETRIES),
      FLockWaitTime(DEFAULT_RECORD_LOCK_WAIT),
      FPrivateDir(os::GetTempDir()),
      FProgressSteps(DEFAULT_PROGRESS_STEPS) {
  // Registration raises on a duplicate name, so a session with a taken name is never constructed.
  // The name is trimmed before the check.
  engine.AddSession(*this);
}

// Named databases that outlive the session lose their back pointer, so their destructors do not
// call into it. After Detach FEngine is null and unregistering is skipped.
TVORLEXSession::~TVORLEXSession() {
  try {
    Close();
  } catch (...) {
  }
  // Databases of the application that outlive the session.
  for (TVORLEXDatabase* database : FDatabases) database->FSession = nullptr;
  FDatabases.clear();
  if (FEngine) FEngine->RemoveSession(*this);
}

// The object stays usable, but a later Open raises SSessionNotFound because no engine is left.
void TVORLEXSession::Detach() noexcept {
  try {
    Close();
  } catch (...) {
  }
  FEngine = nullptr;
}

void TVORLEXSession::SetSessionName(std::string value) {
  if (Active()) DatabaseError(SSessionActive);
  value = Trim(value);
  // An empty name skips the check because FindSession("") returns the default session and would
  // always report a clash.
  if (FEngine && !value.empty()) {
    TVORLEXSession* other = FEngine->FindSession(value);
    if (other && other != this) DatabaseErrorFmt(SDuplicateSessionName, {value});
  }
  FSessionName = std::move(value);
}

void TVORLEXSession::Open() {
  if (Active()) return;
  if (!FEngine) DatabaseErrorFmt(SSessionNotFound, {FSessionName});
  FEngine->Open();
  FDataSession = std::make_unique<TDataSession>(FEngine->DataEngine());
  // Passwords added while the session was inactive are replayed into the new engine session,
  // followed by the settings.
  for (const std::string& password : FPasswords) FDataSession->AddPassword(password);
  ApplySettings();
}

void TVORLEXSession::Close() {
  TFirstError errors;
  // Closed over a copy. Databases are closed before the engine session is reset, so their
  // directories are still closed through it. Temporaries leave FDatabases before
  // FTemporaryDatabases frees them.
  const std::vector<TVORLEXDatabase*> databases = FDatabases;
  for (TVORLEXDatabase* database : databases) errors.Run([&] { database->Close(); });
  std::erase_if(FDatabases, [](const TVORLEXDatabase* d) { return d->FTemporary; });
  FTemporaryDatabases.clear();
  if (FDataSession) {
    ForgetSessionCursorSettings(*FDataSession);
    FDataSession.reset();
  }
  errors.Rethrow();
}

TDataSession& TVORLEXSession::DataSession() {
  // Opens the session implicitly, so callers that must not reopen it check Active() first, as
  // TVORLEXDatabase::Close does.
  Open();
  return *FDataSession;
}

void TVORLEXSession::ApplySettings() {
  // Does nothing while inactive; Open applies the stored values later. Each setter calls it so a
  // change reaches a live engine session at once.
  if (!FDataSession) return;
  FDataSession->FLockRetries = FLockRetryCount;
  FDataSession->FLockWait = FLockWaitTime;
  FDataSession->FPrivateDirectory = FPrivateDir;
  FDataSession->FProgressSteps = FProgressSteps;
  FDataSession->FForceBufferFlush = FForceBufferFlush;
  FDataSession->FStrictChangeDetection = FStrictChangeDetection;
  GetSessionCursorSettings(*FDataSession).LockProtocol =
      FLockProtocol == lpOptimistic ? LOCK_OPTIMISTIC : LOCK_PESSIMISTIC;
}

void TVORLEXSession::SetKeepConnections(bool value) {
  FKeepConnections = value;
  // Frees only idle temporary databases. Those still in use keep the flag copied at their
  // creation.
  if (!value) DropConnections();
}

void TVORLEXSession::SetLockRetryCount(int32_t value) {
  FLockRetryCount = value;
  ApplySettings();
}

void TVORLEXSession::SetLockWaitTime(int32_t value) {
  FLockWaitTime = value;
  ApplySettings();
}

void TVORLEXSession::SetLockProtocol(TLockProtocol value) {
  FLockProtocol = value;
  ApplySettings();
}

void TVORLEXSession::SetPrivateDir(std::string value) {
  FPrivateDir = std::move(value);
  ApplySettings();
}

void TVORLEXSession::SetProgressSteps(int32_t value) {
  // Checked before storing: 101 raises and the old value stays.
  if (value < 0 || value > 100) DatabaseErrorFmt(SInvalidProgressSteps, {std::to_string(value)});
  FProgressSteps = value;
  ApplySettings();
}

void TVORLEXSession::SetForceBufferFlush(bool value) {
  FForceBufferFlush = value;
  ApplySettings();
}

void TVORLEXSession::SetStrictChangeDetection(bool value) {
  FStrictChangeDetection = value;
  ApplySettings();
}

void TVORLEXSession::AddPassword(std::string_view password) {
  // Duplicates are kept; RemovePassword erases every equal copy.
  FPasswords.emplace_back(password);
  if (FDataSession) FDataSession->AddPassword(password);
}

void TVORLEXSession::RemovePassword(std::string_view password) {
  std::erase(FPasswords, std::string(password));
  if (FDataSession) FDataSession->DeletePassword(password);
}

void TVORLEXSession::RemoveAllPasswords() {
  FPasswords.clear();
  if (FDataSession) FDataSession->DeleteAllPasswords();
}

TVORLEXDatabase* TVORLEXSession::FindDatabase(std::string_view databaseName) const {
  for (TVORLEXDatabase* database : FDatabases) {
    if (SameDatabaseName(database->FDatabaseName, databaseName)) return database;
  }
  return nullptr;
}

TVORLEXDatabase& TVORLEXSession::OpenDatabase(std::string_view databaseName) {
  Open();
  // Existing databases, named or temporary, are found first by SameDatabaseName. For a new
  // temporary, name and directory are both the trimmed name.
  TVORLEXDatabase* database = FindDatabase(databaseName);
  if (!database) {
    auto temporary = std::make_unique<TVORLEXDatabase>(*this);
    temporary->FDatabaseName = Trim(databaseName);
    temporary->FDirectory = temporary->FDatabaseName;
    temporary->FTemporary = true;
    temporary->FKeepConnections = FKeepConnections;
    database = temporary.get();
    FTemporaryDatabases.push_back(std::move(temporary));
  }
  try {
    database->Open();
  } catch (...) {
    // A temporary made by this call with no users is freed, so a failed open leaves no entry
    // behind. The count rises only after a successful open.
    if (database->FTemporary && database->FRefCount == 0) FreeTemporary(*database);
    throw;
  }
  ++database->FRefCount;
  return *database;
}

void TVORLEXSession::CloseDatabase(TVORLEXDatabase& database) {
  // The count never goes below zero. A database with KeepConnections stays connected with no
  // users.
  if (database.FRefCount > 0) --database.FRefCount;
  if (database.FRefCount > 0 || database.FKeepConnections) return;
  if (database.FTemporary) {
    FreeTemporary(database);
  } else {
    database.Close();
  }
}

void TVORLEXSession::DropConnections() {
  // Collected first because FreeTemporary erases from FTemporaryDatabases, which would invalidate
  // this loop.
  std::vector<TVORLEXDatabase*> unused;
  for (const auto& database : FTemporaryDatabases) {
    if (database->FRefCount == 0) unused.push_back(database.get());
  }
  TFirstError errors;
  for (TVORLEXDatabase* database : unused) errors.Run([&] { FreeTemporary(*database); });
  errors.Rethrow();
}

// TFree's destructor runs even when Close throws. Erasing the owning pointer destroys the
// database, so the reference is dangling after this call.
void TVORLEXSession::FreeTemporary(TVORLEXDatabase& database) {
  // The object goes whatever closing it reports.
  struct TFree {
    TVORLEXSession& Session;
    TVORLEXDatabase& Database;
    ~TFree() {
      Session.RemoveDatabase(Database);
      std::erase_if(Session.FTemporaryDatabases,
                    [&](const std::unique_ptr<TVORLEXDatabase>& d) { return d.get() == &Database; });
    }
  } free{*this, database};
  database.Close();
}

void TVORLEXSession::AddDatabase(TVORLEXDatabase& database) { FDatabases.push_back(&database); }

void TVORLEXSession::RemoveDatabase(TVORLEXDatabase& database) noexcept { std::erase(FDatabases, &database); }

// ---- database -----------------------------------------------------------------------------------

TVORLEXDatabase::TVORLEXDatabase(TVORLEXSession& session) : FSession(&session) { session.AddDatabase(*this); }

// Close errors are swallowed; the remaining datasets are told to let go before the session forgets
// the database.
TVORLEXDatabase::~TVORLEXDatabase() {
  try {
    Close();
  } catch (...) {
  }
  for (TVORLEXDBDataSet* dataSet : FDataSets) dataSet->DatabaseClosing();
  if (FSession) FSession->RemoveDatabase(*this);
}

void TVORLEXDatabase::SetDatabaseName(std::string value) {
  if (Connected()) DatabaseError(SDatabaseOpen);
  // The trimmed name must not match another database of the session under SameDatabaseName.
  value = Trim(value);
  if (FSession) {
    TVORLEXDatabase* other = FSession->FindDatabase(value);
    if (other && other != this) DatabaseErrorFmt(SDuplicateDatabaseName, {value});
  }
  FDatabaseName = std::move(value);
}

void TVORLEXDatabase::SetDirectory(std::string value) {
  if (Connected()) DatabaseError(SDatabaseOpen);
  // Slashes become backslashes before trimming.
  std::replace(value.begin(), value.end(), '/', '\\');
  FDirectory = Trim(value);
}

// Example: name "Memory" with an empty directory gives the in-memory store; name "Sales" with an
// empty directory gives the current directory.
std::string TVORLEXDatabase::DirectoryPath() const {
  const std::string& directory =
      FDirectory.empty() && IsMemoryDirectory(FDatabaseName) ? FDatabaseName : FDirectory;
  if (IsMemoryDirectory(directory)) return std::string(MEMORY_DATABASE_NAME);
  if (directory.empty()) return os::GetCurrentDir();
  return directory;
}

void TVORLEXDatabase::Open() {
  if (Connected()) return;
  if (!FSession) DatabaseErrorFmt(SSessionNotFound, {""});
  // DataSession() opens the session if it is inactive.
  FDataDirectory = &FSession->DataSession().OpenDirectory(DirectoryPath());
}

void TVORLEXDatabase::Close() {
  if (!Connected()) return;
  // Datasets close first. The pointer is cleared before CloseDirectory so Connected() is false
  // even if that throws. The engine call is skipped for an inactive session, since DataSession()
  // would reopen it.
  CloseDataSets();
  TDataDirectory* directory = FDataDirectory;
  FDataDirectory = nullptr;
  if (FSession && FSession->Active()) FSession->DataSession().CloseDirectory(*directory);
}

void TVORLEXDatabase::CloseDataSets() {
  // Copied because DatabaseClosing erases each dataset from FDataSets.
  const std::vector<TVORLEXDBDataSet*> dataSets = FDataSets;
  for (TVORLEXDBDataSet* dataSet : dataSets) dataSet->DatabaseClosing();
}

TDataDirectory& TVORLEXDatabase::DataDirectory() const {
  // Raises SDataSetClosed when not connected.
  if (!FDataDirectory) DatabaseError(SDataSetClosed);
  return *FDataDirectory;
}

// ---- dataset on a database ----------------------------------------------------------------------

TVORLEXDBDataSet::~TVORLEXDBDataSet() {
  // The flags are cleared first. The database is then given back, with errors swallowed.
  FDBFlags = {};
  if (FDatabase) {
    try {
      ReleaseDatabase();
    } catch (...) {
    }
  }
}

void TVORLEXDBDataSet::CheckNotInUse() const {
  // FDatabase is non-null exactly while a use flag holds the database.
  if (FDatabase) DatabaseError(SDatabaseOpen);
}

void TVORLEXDBDataSet::SetDatabaseName(std::string value) {
  CheckInactive();
  CheckNotInUse();
  std::replace(value.begin(), value.end(), '/', '\\');
  // Not trimmed here; OpenDatabase trims the name when the database is acquired.
  FDatabaseName = std::move(value);
}

void TVORLEXDBDataSet::SetSessionName(std::string value) {
  CheckInactive();
  CheckNotInUse();
  FSessionName = Trim(value);
}

TVORLEXSession& TVORLEXDBDataSet::DBSession() const {
  // Looked up by name on every call, so it follows the current session names.
  TVORLEXSession* session = Engine().FindSession(FSessionName);
  if (!session) DatabaseErrorFmt(SSessionNotFound, {FSessionName});
  return *session;
}

void TVORLEXDBDataSet::SetDBFlag(TDBFlag flag, bool value) {
  if (value) {
    if (FDBFlags.Contains(flag)) return;
    // The first flag acquires the database. If OpenDatabase raises, neither the flag nor FDatabase
    // is set.
    if (FDBFlags.Empty()) {
      TVORLEXDatabase& database = DBSession().OpenDatabase(FDatabaseName);
      FDatabase = &database;
      database.FDataSets.push_back(this);
    }
    FDBFlags.Include(flag);
    return;
  }
  if (!FDBFlags.Contains(flag)) return;
  FDBFlags.Exclude(flag);
  // Clearing the last flag gives the database back.
  if (FDBFlags.Empty() && FDatabase) ReleaseDatabase();
}

void TVORLEXDBDataSet::ReleaseDatabase() {
  TVORLEXDatabase* database = FDatabase;
  // The pointer is cleared and the dataset unlisted before CloseDatabase. Closing the database
  // would otherwise call DatabaseClosing on this dataset. A database without a session only has
  // its count lowered.
  FDatabase = nullptr;
  std::erase(database->FDataSets, this);
  if (TVORLEXSession* session = database->FSession) {
    session->CloseDatabase(*database);
  } else if (database->FRefCount > 0) {
    --database->FRefCount;
  }
}

void TVORLEXDBDataSet::DatabaseClosing() noexcept {
  TVORLEXDatabase* database = FDatabase;
  if (!database) return;
  // The dataset lets go of the database without asking the session to close
  // it: the database is closing already.
  std::erase(database->FDataSets, this);
  if (database->FRefCount > 0) --database->FRefCount;
  FDatabase = nullptr;
  FDBFlags = {};
  // noexcept, so a failure while closing the dataset is swallowed.
  try {
    Close();
  } catch (...) {
  }
}

TVORLEXDBDataSet::TDBFlagScope::TDBFlagScope(TVORLEXDBDataSet& dataSet, TDBFlag flag)
    : FDataSet(dataSet), FFlag(flag), FOwned(!dataSet.FDBFlags.Contains(flag)) {
  if (FOwned) dataSet.SetDBFlag(flag, true);
}

TVORLEXDBDataSet::TDBFlagScope::~TDBFlagScope() {
  if (!FOwned) return;
  // Errors are swallowed because this runs during unwinding.
  try {
    FDataSet.SetDBFlag(FFlag, false);
  } catch (...) {
  }
}

void TVORLEXDBDataSet::TDBFlagScope::Release() {
  if (!FOwned) return;
  // Ownership is cleared before clearing the flag, so the destructor does not retry if SetDBFlag
  // raises.
  FOwned = false;
  FDataSet.SetDBFlag(FFlag, false);
}

}  // namespace vorlex
