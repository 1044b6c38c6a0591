#include "engine/storage/datatable.h"

#include <algorithm>
#include <cerrno>
#include <exception>

#include "engine/platform/osfile.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"
#include "engine/storage/pendingops.h"
#include "engine/errors/vorlexerr.h"

namespace vorlex {

namespace {

std::string TrimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

template <class TFile>
void CloseQuietly(TFile& file) noexcept {
  try {
    file.CloseFile();
  } catch (...) {
  }
}

// Runs an action whose failure must not hide the error being handled.
template <class TAction>
void Quietly(TAction&& action) noexcept {
  try {
    action();
  } catch (...) {
  }
}

}  // namespace

TDataTable::TDataTable(TDataDirectory& directory, std::string tableName)
    : FTableName(TrimBlanks(tableName)),
      FInMemory(directory.FInMemory),
      FDataDirectory(&directory),
      FPassword(directory.FDataEngine.FCipherHooks),
      FLockState(*this, TLockSettings::ForEngine(directory.FDataEngine)) {
  FDataFile = std::make_unique<TDataFile>(directory.FDataEngine, *this);
  FIndexFile = std::make_unique<TIndexFile>(directory.FDataEngine, *this);
  FBlobFile = std::make_unique<TBlobFile>(directory.FDataEngine, *this);
}

TDataTable::~TDataTable() { CloseFiles(); }

TDataSession& TDataTable::GetSession() const { return FDataDirectory->FDataSession; }

TDataEngine& TDataTable::GetEngine() const { return FDataDirectory->FDataEngine; }

std::string TDataTable::GetErrorTableName() const { return ErrorTableNameRef(); }

std::string TDataTable::GetErrorDatabaseName() const { return FDataDirectory->GetDatabaseName(); }

void TDataTable::RaiseError(uint16_t errorCode) const {
  GetEngine().RaiseError(errorCode, {.TableName = GetErrorTableName(), .DatabaseName = GetErrorDatabaseName()});
}

void TDataTable::RaiseWithTableContext(const EVORLEXEngineError& e) const {
  TErrorInfo info{.RemoteName = e.ErrorRemoteName(),
                  .Column = e.ErrorColumn(),
                  .Line = e.ErrorLine(),
                  .ScheduledEventName = e.ErrorEventName(),
                  .ProcedureName = e.ErrorProcedureName(),
                  .Message = e.ErrorMessage(),
                  .IndexName = e.ErrorIndexName(),
                  .FieldName = e.ErrorFieldName(),
                  .TableName = e.ErrorTableName().empty() ? GetErrorTableName() : e.ErrorTableName(),
                  .DatabaseName = GetErrorDatabaseName(),
                  .UserName = e.ErrorUserName()};
  TDataEngine& engine = GetEngine();
  engine.FErrors.SetOSErrorNumber(e.OSErrorCode());
  engine.FErrors.SetSocketErrorNumber(e.SocketErrorCode());
  engine.RaiseError(e.ErrorCode(), info);
}

bool TDataTable::IsEncrypted() const { return FDataFile->FHeader.Encrypted; }

bool TDataTable::ForceBufferFlush() const { return GetSession().FForceBufferFlush; }

bool TDataTable::StrictChangeDetection() const { return GetSession().FStrictChangeDetection; }

int64_t TDataTable::MaximumNumRecords() const { return GetEngine().FMaximumNumRecords; }

int64_t TDataTable::MaximumFileSize() const { return GetEngine().FMaximumFileSize; }

int32_t TDataTable::GetNumReadAheadRecords(TDataCursor* cursor, int32_t number, int direction,
                                           int32_t maxCount) {
  // A maintenance pass over every slot: the whole window, up to the last slot.
  if (FSequentialPass && direction == READ_FORWARD && maxCount > 1) {
    const int32_t used = FDataFile->GetNextEndingRecord() - 1;
    return std::clamp(used - number + 1, 1, maxCount);
  }
  // Otherwise how far to read ahead depends on the cursor's index page or
  // record set, which only the cursor library knows; without it a single
  // record is read.
  const TReadAheadRecordsHook hook = GetReadAheadRecordsHook();
  if (!cursor || !hook || maxCount <= 1) return 1;
  return std::clamp(hook(cursor, number, direction, maxCount), 1, maxCount);
}

// ---- names -----------------------------------------------------------------------

std::string TDataTable::GetFileName(std::string_view extension) const {
  const TDataEngine& engine = GetEngine();
  const std::string& dataExtension = FTemporary ? engine.FDataTempExtension : engine.FDataExtension;
  return FDataDirectory->GetTableFileName(FTableName, dataExtension, extension);
}

void TDataTable::PrepareFiles() {
  const TDataEngine& engine = GetEngine();
  FDataFile->FFileName = GetFileName(FTemporary ? engine.FDataTempExtension : engine.FDataExtension);
  FIndexFile->FFileName = GetFileName(FTemporary ? engine.FIndexTempExtension : engine.FIndexExtension);
  FBlobFile->FFileName = GetFileName(FTemporary ? engine.FBlobTempExtension : engine.FBlobExtension);
  for (TBufferedFile* file : {static_cast<TBufferedFile*>(FDataFile.get()),
                              static_cast<TBufferedFile*>(FIndexFile.get()),
                              static_cast<TBufferedFile*>(FBlobFile.get())}) {
    if (file->FIsOpen) continue;
    file->FInMemory = FInMemory;
    file->FExclusive = FExclusive;
    file->FReadOnly = FReadOnly;
    // Temporary tables differ only by their names: their files are not
    // deleted when closed, since maintenance operations move them into place.
    file->FTemporary = false;
    file->FHidden = false;
  }
  FIndexFile->FBufferAll = FIsResultSet;
}

// ---- open, create, close -----------------------------------------------------------

void TDataTable::OpenTable(bool systemOpen, bool doHeaderChecks) {
  if (!systemOpen) ++FUseCount;
  FKeptOpen = false;
  if (FIsOpen) return;
  FMissingIndex = false;
  FIndexStandIn = false;
  FMarkWrites = false;
  FMarkedWriting = false;
  FKeepWriteMarker = false;
  FWrittenTo = false;
  FIsOpen = true;
  FPassword.Clear();
  try {
    PrepareFiles();
    FDataFile->OpenFile();
    // Only an open that may write makes changes to the files, the write
    // marker among them.
    const bool writable = !FReadOnly && !FDataFile->FReadOnly;
    FMarkWrites = writable && !FInMemory && !IsCompanionTableName(FTableName);
    try {
      FIndexFile->OpenFile();
    } catch (const EVORLEXEngineError& e) {
      if (e.ErrorCode() != VORLEX_OSENOENT && e.ErrorCode() != VORLEX_READERR) throw;
      FMissingIndex = true;
      // A table a writer left half written is not given a new index file
      // before it is repaired.
      if (!FIgnorePending && !FInMemory) CheckWriteMarker(!FExclusive);
      RecreateIndexFile(!writable);
    }
    if (HasBlobFile()) FBlobFile->OpenFile();

    FReadOnly = FDataFile->FReadOnly || FIndexFile->FReadOnly || (HasBlobFile() && FBlobFile->FReadOnly);
    FMarkedReadOnly =
        FDataFile->FMarkedReadOnly || FIndexFile->FMarkedReadOnly || (HasBlobFile() && FBlobFile->FMarkedReadOnly);
    if (FMarkedReadOnly) FReadOnly = true;
    if (FReadOnly) FMarkWrites = false;

    if (!FExclusive && !FMarkedReadOnly) AddDataTableLocks();

    const bool locked = !FExclusive;
    if (locked) ReadLockTable();
    try {
      // A writer between two writes of one flush holds the write lock: a
      // marker set now was left by one that stopped there (whose headers
      // need not agree with the files).
      if (!FIgnorePending && !FMarkedWriting) CheckWriteMarker();
      ReadHeaders();
      if (doHeaderChecks) CheckHeaders();
    } catch (...) {
      if (locked) Quietly([&] { ReadUnlockTable(); });
      throw;
    }
    if (locked) ReadUnlockTable();
  } catch (...) {
    // Nothing stays open after a failed open, and nothing is written.
    if (!systemOpen && FUseCount > 0) --FUseCount;
    Quietly([&] { ReleaseTableLocks(); });
    CloseFiles();
    throw;
  }
}

void TDataTable::RecreateIndexFile(bool inMemory) {
  CloseQuietly(*FIndexFile);
  if (inMemory) {
    // Nothing may be written: the empty index lives in a memory file of a
    // name of its own, removed again when the table closes.
    FIndexStandIn = true;
    FIndexFile->FInMemory = true;
    FIndexFile->FFileName += "|" + std::to_string(reinterpret_cast<uintptr_t>(this));
  }
  FIndexFile->FExclusive = FExclusive;
  FIndexFile->CreateFile();
  FIndexFile->WriteHeader(true);
  FIndexFile->WriteIndexes(true);
  FIndexFile->CloseFile();
  FIndexFile->FExclusive = FExclusive;
  FIndexFile->FReadOnly = FReadOnly;
  FIndexFile->OpenFile();
}

void TDataTable::CreateTable(const TCreateTableParams& params) {
  ++FUseCount;
  FIsOpen = true;
  FExclusive = true;
  FReadOnly = false;
  FMarkedReadOnly = false;
  FMissingIndex = false;
  FWrittenTo = false;
  FTemporary = params.UseTemporaryFlag;
  FIsResultSet = params.IsResultSet;
  bool madeData = false, madeIndex = false, madeBlob = false;
  try {
    PrepareFiles();
    FDataFile->CreateFile();
    madeData = true;
    TMD5Digest digest;
    if (params.NewEncrypted) {
      GetSession().AddPassword(params.NewPassword);
      digest = GetDigestForPassword(params.NewPassword);
    } else {
      FPassword.Clear();
    }
    TDataHeader& header = FDataFile->FHeader;
    header.LocaleID = params.NewLocaleID;
    header.UserMajorVersion = params.NewUserMajorVersion;
    header.UserMinorVersion = params.NewUserMinorVersion;
    header.Encrypted = params.NewEncrypted;
    header.Digest = digest.Bytes;
    header.Description = params.NewDescription.substr(0, MAX_DESCRIPTION_SIZE);
    header.IndexPageSize = params.NewIndexPageSize;
    header.BlobBlockSize = params.NewBlobBlockSize;
    header.LastAutoIncID = params.NewLastAutoIncID == -1 ? 0 : params.NewLastAutoIncID;
    FDataFile->AddFields(params.FieldDefinitions);
    // A table whose pages or blocks could not be read back is refused here
    // rather than when it is next opened.
    const int32_t pageSize = params.NewIndexPageSize;
    if (pageSize < static_cast<int32_t>(MIN_PAGE_SIZE) || pageSize > static_cast<int32_t>(MAX_PAGE_SIZE)) {
      RaiseError(VORLEX_INDEXLIMIT);
    }
    if (HasBlobFile() && !IsValidBlobBlockSize(params.NewBlobBlockSize)) RaiseError(VORLEX_BLOBLIMIT);
    FDataFile->WriteHeader(true);
    FDataFile->WriteFields();
    FDataFile->InitializeBuffers();

    FIndexFile->CreateFile();
    madeIndex = true;
    TIndexDefinition primary = params.IndexDefinitions[0];
    if (primary.KeyFields[0] == 0) primary = MakeAutoPrimaryIndexDefinition();
    FIndexFile->AddPrimaryIndex(primary);
    for (uint8_t i = 1; i <= params.IndexCount; ++i) {
      if (i > MAX_USER_INDEXES) RaiseError(VORLEX_INDEXLIMIT);
      FIndexFile->AddSecondaryIndex(params.IndexDefinitions[i]);
    }
    TIndexDefinition text = params.IndexDefinitions[TEXT_INDEX_POS];
    if (text.KeySize == 0 && text.IndexName.empty()) text = MakeTextIndexDefinition();
    FIndexFile->SetIndexDefinition(TEXT_INDEX_POS, text);
    FIndexFile->WriteHeader(true);
    FIndexFile->WriteIndexes(true);
    FIndexFile->InitializeBuffers();

    if (HasBlobFile()) {
      FBlobFile->CreateFile();
      madeBlob = true;
      FBlobFile->WriteHeader(true);
      FBlobFile->InitializeBuffers();
    }
    FMarkWrites = !FInMemory && !IsCompanionTableName(FTableName);
  } catch (...) {
    if (FUseCount > 0) --FUseCount;
    CloseFiles();
    // Only the files this create made are removed: a failure to create the
    // data file (a table held open elsewhere, a read-only file) must not
    // destroy the other files of an existing table.
    TDataEngine& engine = GetEngine();
    if (madeData) engine.DeleteFile(FDataFile->FFileName, FInMemory);
    if (madeIndex) engine.DeleteFile(FIndexFile->FFileName, FInMemory);
    if (madeBlob) engine.DeleteFile(FBlobFile->FFileName, FInMemory);
    throw;
  }
}

void TDataTable::CloseTable(bool freeIfTemporary, bool systemOpen) {
  if (!FIsOpen) return;
  if (!systemOpen && FUseCount > 0) --FUseCount;
  if (FInTransaction || FUseCount > 0) return;

  std::exception_ptr failure;
  try {
    if (!FReadOnly) {
      if (FExclusive && freeIfTemporary && FTemporary) {
        FreeBuffers();
      } else {
        FlushForClose();
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    ReleaseTableLocks();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (!failure && FDataDirectory->FKeepTablesOpen && !systemOpen && !FExclusive) {
    FKeptOpen = true;
    return;
  }
  CloseFiles();
  if (failure) std::rethrow_exception(failure);
}

void TDataTable::FlushForClose() {
  if (FExclusive) {
    FlushBuffers();
    return;
  }
  // A shared table is normally flushed by its cursors after each change;
  // whatever is still waiting is written under the write lock rather than
  // lost.
  if (!HasPendingWrites()) return;
  WriteLockTable();
  try {
    FlushBuffers();
  } catch (...) {
    Quietly([&] { WriteUnlockTable(); });
    throw;
  }
  WriteUnlockTable();
}

void TDataTable::CloseFiles() noexcept {
  // Locks held through the data file's shared handle would outlive this
  // open while other opens of the file remain.
  DropDataTableLocks();
  CloseQuietly(*FIndexFile);
  if (FIndexStandIn) {
    Quietly([&] { GetEngine().DeleteFile(FIndexFile->FFileName, true); });
    FIndexFile->FInMemory = FInMemory;
    FIndexStandIn = false;
  }
  CloseQuietly(*FBlobFile);
  CloseQuietly(*FDataFile);
  CloseWriteMarker();
  FMarkWrites = false;
  FMissingIndex = false;
  FWrittenTo = false;
  FKeptOpen = false;
  FIsOpen = false;
}

// ---- headers ---------------------------------------------------------------------

void TDataTable::ReadHeaders() {
  FDataFile->ReadHeader();
  if (FIndexFile->FIsOpen) FIndexFile->ReadHeader();
  if (HasBlobFile() && FBlobFile->FIsOpen) FBlobFile->ReadHeader();
}

void TDataTable::CheckHeaders() {
  FDataFile->CheckHeader();
  if (!FMissingIndex && FIndexFile->FIsOpen) FIndexFile->CheckHeader();
  if (HasBlobFile() && FBlobFile->FIsOpen) FBlobFile->CheckHeader();
}

void TDataTable::ClearHeaders() {
  FDataFile->ClearHeader();
  if (FIndexFile->FIsOpen) FIndexFile->ClearHeader();
  if (HasBlobFile() && FBlobFile->FIsOpen) FBlobFile->ClearHeader();
}

void TDataTable::UpdateDataHeader(int32_t newLocaleID, uint16_t newUserMajorVersion, int32_t newLastAutoIncID,
                                  int32_t newBlobBlockSize, int32_t newIndexPageSize,
                                  std::string_view newDescription, std::string_view newPassword,
                                  bool newEncrypted, uint16_t newUserMinorVersion) {
  TMD5Digest digest;
  if (newEncrypted) {
    GetSession().AddPassword(newPassword);
    digest = GetDigestForPassword(newPassword);
  }
  TDataHeader& header = FDataFile->FHeader;
  header.LocaleID = newLocaleID;
  header.UserMajorVersion = newUserMajorVersion;
  header.UserMinorVersion = newUserMinorVersion;
  if (newLastAutoIncID != -1) header.LastAutoIncID = newLastAutoIncID;
  header.BlobBlockSize = newBlobBlockSize;
  header.IndexPageSize = newIndexPageSize;
  header.Description = std::string(newDescription.substr(0, MAX_DESCRIPTION_SIZE));
  header.Encrypted = newEncrypted;
  header.Digest = digest.Bytes;
  header.IsDirty = true;
}

TTableDescription TDataTable::Describe() const {
  TTableDescription out;
  out.DataHeader = GetDataHeader();
  const auto fields = FDataFile->Fields().Definitions();
  out.Fields.assign(fields.begin(), fields.end());
  out.IndexHeader = GetIndexHeader();
  for (size_t position = 0; position < INDEX_SLOT_COUNT; ++position) {
    out.Indexes[position] = FIndexFile->GetIndexDefinition(static_cast<uint8_t>(position));
  }
  out.HasBlobFile = FBlobFile->FIsOpen;
  if (out.HasBlobFile) out.BlobHeader = GetBlobHeader();
  return out;
}

void TDataTable::UpdateHeaderStamps(bool updateDataHeader, bool updateIndexHeader, bool updateBlobHeader) {
  if (updateDataHeader && FDataFile->FIsOpen) FDataFile->UpdateHeaderStamp();
  if (updateIndexHeader && FIndexFile->FIsOpen) FIndexFile->UpdateHeaderStamp();
  if (updateBlobHeader && HasBlobFile() && FBlobFile->FIsOpen) FBlobFile->UpdateHeaderStamp();
}

bool TDataTable::PerformChangeDetection() {
  if (!FDataFile->FIsOpen || !FDataFile->CheckForChanges()) return false;
  FDataFile->FreeBuffers();
  if (FIndexFile->FIsOpen) {
    FIndexFile->ReadHeader();
    FIndexFile->FreeBuffers();
  }
  if (HasBlobFile() && FBlobFile->FIsOpen) {
    FBlobFile->ReadHeader();
    FBlobFile->FreeBuffers();
  }
  return true;
}

// ---- whole-table file operations ---------------------------------------------------

void TDataTable::DeleteTable() {
  if (FIsOpen) RaiseError(VORLEX_OSEACCES);
  PrepareFiles();
  FDataFile->DeleteFile();
  // An index file lost earlier (it would be recreated on the next open) does
  // not keep the table from being deleted.
  if (FIndexFile->Exists()) FIndexFile->DeleteFile();
  if (FBlobFile->Exists()) FBlobFile->DeleteFile();
}

void TDataTable::RenameTable(TDataDirectory& newDataDirectory, std::string_view newTableName,
                             bool backupExtensions) {
  if (FIsOpen || newDataDirectory.FInMemory != FInMemory) RaiseError(VORLEX_OSEACCES);
  TDataEngine& engine = GetEngine();
  const std::string& dataExtension = FTemporary ? engine.FDataTempExtension : engine.FDataExtension;
  const std::string newBase = TableKey(os::ExtractFileName(TrimBlanks(newTableName)), dataExtension);
  PrepareFiles();

  struct TMove {
    TBufferedFile* File;
    std::string OwnExtension;
    std::string BackupExtension;
    std::string OldName;
  };
  TMove moves[] = {
      {FDataFile.get(), FTemporary ? engine.FDataTempExtension : engine.FDataExtension,
       engine.FDataBackupExtension, FDataFile->FFileName},
      {FIndexFile.get(), FTemporary ? engine.FIndexTempExtension : engine.FIndexExtension,
       engine.FIndexBackupExtension, FIndexFile->FFileName},
      {FBlobFile.get(), FTemporary ? engine.FBlobTempExtension : engine.FBlobExtension,
       engine.FBlobBackupExtension, FBlobFile->FFileName},
  };
  size_t moved = 0;
  try {
    for (TMove& move : moves) {
      if (!move.File->Exists()) {
        ++moved;
        continue;
      }
      const std::string target = newDataDirectory.GetTableFileName(
          newBase, dataExtension, backupExtensions ? move.BackupExtension : move.OwnExtension);
      if (backupExtensions && engine.FileExists(target, FInMemory)) {
        int32_t result = engine.DeleteFile(target, FInMemory);
        if (result < 0) RaiseError(static_cast<uint16_t>(-result));
      }
      move.File->RenameFile(target);
      ++moved;
    }
  } catch (...) {
    // Put back what was already moved, so that the table is not left split
    // between two names.
    for (size_t i = 0; i < moved; ++i) {
      if (moves[i].File->FFileName != moves[i].OldName) {
        Quietly([&] { moves[i].File->RenameFile(moves[i].OldName); });
      }
    }
    throw;
  }
  FTableName = newBase;
  FDataDirectory = &newDataDirectory;
  PrepareFiles();
}

void TDataTable::EmptyTable() {
  ClearHeaders();
  FreeBuffers();
}

void TDataTable::EmptyIndex(bool cutAtFlush) {
  if (cutAtFlush && !FInMemory) {
    FIndexFile->ClearHeaderAtFlush();
  } else {
    FIndexFile->ClearHeader();
  }
  FIndexFile->FreeBuffers();
}

void TDataTable::InternalBackupIndex(TDataDirectory& tempDataDirectory) {
  FlushBuffers();
  const TDataEngine& engine = GetEngine();
  FIndexFile->CopyToFile(tempDataDirectory.GetTableFileName(FTableName, engine.FIndexBackupExtension));
}

void TDataTable::InternalRestoreIndex(TDataDirectory& tempDataDirectory, bool removeOnly, bool removeBackup) {
  TDataEngine& engine = GetEngine();
  const std::string backup = tempDataDirectory.GetTableFileName(FTableName, engine.FIndexBackupExtension);
  if (!removeOnly) {
    FIndexFile->FreeBuffers();
    FIndexFile->CopyFromFile(backup);
    // The restored file's header and descriptors replace the ones in memory.
    FIndexFile->ReadHeader();
    FIndexFile->ReadIndexes();
  }
  if (removeBackup) {
    int32_t result = engine.DeleteFile(backup, FInMemory);
    if (result < 0) RaiseError(static_cast<uint16_t>(-result));
    return;
  }
  if (&tempDataDirectory == FDataDirectory || os::SameName(tempDataDirectory.FDirectoryName,
                                                           FDataDirectory->FDirectoryName)) {
    return;
  }
  const std::string own = FDataDirectory->GetTableFileName(FTableName, engine.FIndexBackupExtension);
  TEngineFile source(engine);
  source.FFileName = backup;
  source.FInMemory = FInMemory;
  source.FReadOnly = true;
  source.OpenFile();
  source.CopyToFile(own);
  source.CloseFile();
  int32_t result = engine.DeleteFile(backup, FInMemory);
  if (result < 0) RaiseError(static_cast<uint16_t>(-result));
}

// ---- caches ---------------------------------------------------------------------

void TDataTable::FlushBuffers(const TFlushOptions& options) {
  if (FReadOnly) return;
  if (FInTransaction) {
    // Changes stay in the caches until the transaction commits.
    UpdateHeaderStamps(options.ForceDataHeader, options.ForceIndexHeader, options.ForceBlobHeader);
    return;
  }
  try {
    WriteCaches(options);
  } catch (...) {
    // What a failed flush did not write is dropped: the table goes back to
    // what its files hold, so that a later flush never writes a part of the
    // failed change (a record without its key, a key without its record).
    // When this flush or an earlier one wrote some of it, the files are not
    // whole: the write marker stays set for the next open to repair them.
    if (FMarkedWriting) FKeepWriteMarker = true;
    Quietly([&] { FreeBuffers({.ReadHeaders = true, .ReadIndexes = true}); });
    throw;
  }
}

void TDataTable::WriteCaches(const TFlushOptions& options) {
  const bool osFlush = options.ForceOSFlush || ForceBufferFlush();
  bool otherFileChanged = false;

  // The space the writes need is set aside first: a full disk stops the
  // flush before anything is written.
  if (HasBlobFile() && FBlobFile->FIsOpen) FBlobFile->ReserveSpace();
  if (FIndexFile->FIsOpen) FIndexFile->ReserveSpace();
  if (FDataFile->FIsOpen) FDataFile->ReserveSpace();

  // The BLOB blocks first, then the index, then the records and the data
  // header: a record never reaches the disk before the BLOB blocks it
  // names, and the data header, whose stamp other processes watch, comes
  // last.
  if (HasBlobFile() && FBlobFile->FIsOpen) {
    bool blocks = FBlobFile->FlushBuffers();
    bool header = FBlobFile->WriteHeader(options.ForceBlobHeader || blocks);
    otherFileChanged = otherFileChanged || header;
    if ((blocks || header) && osFlush) FBlobFile->Flush();
    if (options.AdjustBuffers) FBlobFile->AdjustBuffers();
  }
  if (FIndexFile->FIsOpen) {
    bool blocks = FIndexFile->FlushBuffers();
    bool header = FIndexFile->WriteHeader(options.ForceIndexHeader || blocks);
    bool indexes = FIndexFile->WriteIndexes(false);
    FIndexFile->ApplyTruncation();
    // New descriptors change the table as much as a new header does.
    otherFileChanged = otherFileChanged || header || indexes;
    if ((blocks || header || indexes) && osFlush) FIndexFile->Flush();
    if (options.AdjustBuffers) FIndexFile->AdjustBuffers();
  }
  if (FDataFile->FIsOpen) {
    bool blocks = FDataFile->FlushBuffers();
    // Other processes watch only the data header's stamp: it moves whenever
    // any file of the table changed.
    bool header = FDataFile->WriteHeader(options.ForceDataHeader || blocks || otherFileChanged);
    bool fields = FDataFile->WriteFields();
    if ((blocks || header || fields) && osFlush) FDataFile->Flush();
    if (options.AdjustBuffers) FDataFile->AdjustBuffers();
  }
  // The files are whole on the disk again.
  if (FMarkedWriting && !FKeepWriteMarker && !HasPendingWrites()) SetWriteMarker(false);
}

// ---- the write marker ------------------------------------------------------------

void TDataTable::BeforeWrite(TBufferedFile& file) {
  if (!FMarkWrites) return;
  file.ReserveSpace();
  if (!FMarkedWriting) SetWriteMarker(true);
  // Records go to the disk after the BLOB blocks they name (an exclusive
  // table writes whatever its caches must give up, in any order).
  if (&file == FDataFile.get() && HasBlobFile() && FBlobFile->FIsOpen && !FFlushingBlobs) {
    FFlushingBlobs = true;
    try {
      FBlobFile->FlushBuffers();
    } catch (...) {
      FFlushingBlobs = false;
      throw;
    }
    FFlushingBlobs = false;
  }
}

void TDataTable::SetWriteMarker(bool writing) {
  int err = 0;
  if (!FWriteMarker.IsOpen()) {
    // Another process that closes the table removes a marker it finds
    // clean, unless this one holds it open already.
    err = OpenWriteMarker(*FDataDirectory, FTableName, FWriteMarker);
    if (err == EACCES || err == EROFS) {
      // A directory that takes no new files (its tables may still be
      // written): the writes go unmarked, as before there were markers.
      FMarkWrites = false;
      return;
    }
  }
  if (err == 0) {
    const char flag = writing ? '1' : '0';
    const int64_t written = FWriteMarker.WriteAt(0, &flag, 1);
    if (written < 0) err = static_cast<int>(-written);
  }
  if (err) {
    GetEngine().FErrors.SetOSErrorNumber(err);
    RaiseError(VORLEX_WRITEERR);
  }
  FMarkedWriting = writing;
}

void TDataTable::CloseWriteMarker() noexcept {
  if (!FWriteMarker.IsOpen()) return;
  FWriteMarker.Close();
  // A marker left set stays for the next open; a clean one goes, unless
  // another process holds it for its own writes.
  if (!FMarkedWriting) os::DeleteFile(WriteMarkerPath(*FDataDirectory, FTableName));
  FMarkedWriting = false;
}

void TDataTable::CheckWriteMarker(bool whileUnlocked) {
  if (FInMemory || !WriteMarkerSet(*FDataDirectory, FTableName, whileUnlocked)) return;
  GetEngine().RaiseError(VORLEX_UNFINISHED,
                         {.Message = "write", .TableName = GetErrorTableName(), .DatabaseName = GetErrorDatabaseName()});
}

void TDataTable::FreeBuffers(const TFreeOptions& options) {
  for (TBufferedFile* file : {static_cast<TBufferedFile*>(FDataFile.get()),
                              static_cast<TBufferedFile*>(FIndexFile.get()),
                              static_cast<TBufferedFile*>(FBlobFile.get())}) {
    if (!file->FIsOpen) continue;
    file->FreeBuffers();
    if (options.AdjustBuffers) file->AdjustBuffers();
  }
  if (options.ReadHeaders && FDataFile->FIsOpen) ReadHeaders();
  if (options.ReadIndexes && FIndexFile->FIsOpen) FIndexFile->ReadIndexes();
}

void TDataTable::FlushOSBuffers() {
  if (FReadOnly || ForceBufferFlush()) return;
  if (FDataFile->FIsOpen) FDataFile->Flush();
  if (FIndexFile->FIsOpen) FIndexFile->Flush();
  if (FBlobFile->FIsOpen) FBlobFile->Flush();
}

bool TDataTable::HasPendingWrites() {
  if (FDataFile->FIsOpen &&
      (FDataFile->GetQueuedCount() > 0 || FDataFile->FHeader.IsDirty || FDataFile->GetFieldsAreDirty())) {
    return true;
  }
  if (FIndexFile->FIsOpen && (FIndexFile->GetQueuedCount() > 0 || FIndexFile->HeaderIsDirty() ||
                              FIndexFile->FIndexes.IndexesDirty())) {
    return true;
  }
  return FBlobFile->FIsOpen && (FBlobFile->GetQueuedCount() > 0 || FBlobFile->FHeader.IsDirty);
}

bool TDataTable::GetRecord(TDataCursor* cursor, int32_t number, bool readAhead, int direction, TRecord*& record) {
  record = nullptr;
  // A slot appended at the end exists only in the cache until it is written;
  // it is dirty from the start so that the file never ends before the slots
  // its header counts.
  const bool appended = number == FDataFile->GetIOBlocksUsed() + 1;
  TBuffer* buffer = nullptr;
  if (!FDataFile->GetBuffer(cursor, 0, number, readAhead, direction, buffer)) return false;
  if (appended) buffer->FIsDirty = true;
  record = static_cast<TRecord*>(buffer);
  return true;
}

void TDataTable::PutRecord(TRecord* record) { FDataFile->PutBuffer(record); }

bool TDataTable::GetPage(TDataCursor* cursor, uint8_t indexPos, int32_t number, TPage*& page) {
  page = nullptr;
  // A page size no table can have (a header taken unchecked) is not used to
  // size reads and buffers.
  const int32_t pageSize = FDataFile->FHeader.IndexPageSize;
  if (pageSize < static_cast<int32_t>(MIN_PAGE_SIZE) || pageSize > static_cast<int32_t>(MAX_PAGE_SIZE)) {
    FIndexFile->CorruptError();
  }
  const bool appended = number == FIndexFile->GetIOBlocksUsed() + 1;
  TBuffer* buffer = nullptr;
  if (!FIndexFile->GetBuffer(cursor, indexPos, number, false, READ_CURRENT, buffer)) return false;
  if (appended) buffer->FIsDirty = true;
  page = static_cast<TPage*>(buffer);
  return true;
}

void TDataTable::PutPage(TPage* page) { FIndexFile->PutBuffer(page); }

bool TDataTable::GetBlock(TDataCursor* cursor, int32_t number, bool readAhead, int direction, TBlock*& block) {
  block = nullptr;
  if (!IsValidBlobBlockSize(FDataFile->FHeader.BlobBlockSize)) FBlobFile->CorruptError();
  const bool appended = number == FBlobFile->GetIOBlocksUsed() + 1;
  TBuffer* buffer = nullptr;
  if (!FBlobFile->GetBuffer(cursor, 0, number, readAhead, direction, buffer)) return false;
  if (appended) buffer->FIsDirty = true;
  block = static_cast<TBlock*>(buffer);
  return true;
}

void TDataTable::PutBlock(TBlock* block) { FBlobFile->PutBuffer(block); }

std::unique_ptr<TRecord> TDataTable::CreateRecord() {
  auto record = std::make_unique<TRecord>(FDataFile.get());
  record->Initialize(0);
  return record;
}

std::unique_ptr<TPage> TDataTable::CreatePage(uint8_t indexPos) {
  auto page = std::make_unique<TPage>(FIndexFile.get(), this);
  page->Initialize(indexPos);
  return page;
}

std::unique_ptr<TBlock> TDataTable::CreateBlock() {
  auto block = std::make_unique<TBlock>(FBlobFile.get(), this);
  block->Initialize(0);
  return block;
}

// ---- encryption ------------------------------------------------------------------

void TDataTable::VerifyDigest(const TMD5Digest& storedDigest) {
  WithErrorContext(
      [&] { vorlex::VerifyDigest(GetSession().FPasswords, storedDigest, FPassword, ErrorTableNameRef()); });
}

TMD5Digest TDataTable::GetDigestForPassword(std::string_view password) {
  return WithErrorContext(
      [&] { return vorlex::GetDigestForPassword(GetSession().FPasswords, password, FPassword, ErrorTableNameRef()); });
}

void TDataTable::Encrypt(uint8_t* buffer, size_t size) {
  // An encrypted table without its password never has a buffer written in
  // clear.
  if (!FPassword.HasCipher()) RaiseError(VORLEX_NOTSUFFTABLERIGHTS);
  FPassword.Encrypt(buffer, size);
}

void TDataTable::Decrypt(uint8_t* buffer, size_t size) {
  if (!FPassword.HasCipher()) RaiseError(VORLEX_NOTSUFFTABLERIGHTS);
  FPassword.Decrypt(buffer, size);
}

}  // namespace vorlex
