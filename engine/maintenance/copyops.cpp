// Copy, optimize, empty, rename and delete of whole tables.
#include "engine/maintenance/copyops.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <vector>

#include "engine/cursor/datacursor.h"
#include "engine/errors/errors.h"
#include "engine/format/fielddefs.h"
#include "engine/format/indexdefs.h"
#include "engine/maintenance/repair.h"
#include "engine/platform/osfile.h"
#include "engine/format/recordcodec.h"
#include "engine/format/records.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"
#include "engine/storage/datatable.h"
#include "engine/storage/pendingops.h"
#include "engine/errors/vorlexerr.h"

namespace vorlex {

namespace {

constexpr const char* kClosedDataset = "Cannot perform this operation on a closed dataset";

template <class TAction>
void Quietly(TAction&& action) noexcept {
  try {
    action();
  } catch (...) {
  }
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

TDataEngine& EngineOf(const TDataCursor& cursor) { return cursor.GetSession().FDataEngine; }

[[noreturn]] void RaiseFor(const TDataCursor& cursor, uint16_t code) {
  EngineOf(cursor).RaiseError(code, {.TableName = cursor.ErrorTableName(),
                                     .DatabaseName = cursor.GetDataDirectory().GetDatabaseName()});
}

// ---- preconditions ----------------------------------------------------------------------

void CheckTransaction(const TDataCursor& cursor) {
  if (cursor.GetDataDirectory().InTransaction()) RaiseFor(cursor, VORLEX_TRANSLOCK);
}

void CheckNotOpen(const TDataCursor& cursor) {
  if (cursor.IsOpen()) RaiseFor(cursor, VORLEX_TABLEOPEN);
}

void CheckOpen(const TDataCursor& cursor) {
  if (!cursor.IsOpen()) throw EDatabaseError(kClosedDataset);
}

void CheckExclusive(const TDataCursor& cursor) {
  if (!cursor.Options().Exclusive) RaiseFor(cursor, VORLEX_NEEDEXCLACCESS);
}

void CheckNotReadOnly(const TDataCursor& cursor) {
  if (cursor.Options().ReadOnly || (cursor.IsOpen() && cursor.GetDataTable().FReadOnly))
    RaiseFor(cursor, VORLEX_OSEACCES);
}

// Runs body; an engine error it raises about another table (a copy's target,
// a temporary table) is raised again naming tableName, with everything else
// it carried.
template <class TBody>
void NamingTable(TDataEngine& engine, const std::string& tableName, TBody&& body) {
  try {
    body();
  } catch (const EVORLEXEngineError& e) {
    if (e.ErrorTableName() == tableName) throw;
    engine.FErrors.SetOSErrorNumber(e.OSErrorCode());
    engine.FErrors.SetSocketErrorNumber(e.SocketErrorCode());
    engine.RaiseError(e.ErrorCode(), {.RemoteName = e.ErrorRemoteName(),
                                      .Column = e.ErrorColumn(),
                                      .Line = e.ErrorLine(),
                                      .ScheduledEventName = e.ErrorEventName(),
                                      .ProcedureName = e.ErrorProcedureName(),
                                      .Message = e.ErrorMessage(),
                                      .IndexName = e.ErrorIndexName(),
                                      .FieldName = e.ErrorFieldName(),
                                      .TableName = tableName,
                                      .DatabaseName = e.ErrorDatabaseName(),
                                      .UserName = e.ErrorUserName()});
  }
}

// ---- progress ---------------------------------------------------------------------------------

// Percent of records done, reported each time it has grown by the session's
// progress step since the last report.
class TProgressReporter {
 public:
  TProgressReporter(const TMaintenanceProgress& callback, int step, int64_t total)
      : FCallback(callback), FStep(std::max(step, 1)), FTotal(total) {}

  void RecordDone(int64_t done) {
    if (!FCallback) return;
    const int32_t percent =
        FTotal > 0 ? static_cast<int32_t>(std::min<int64_t>(done * 100 / FTotal, 100)) : 100;
    if (percent >= FLast + FStep) Report(percent);
  }
  void Finish() {
    if (FCallback && FLast < 100) Report(100);
  }

 private:
  void Report(int32_t percent) {
    FLast = percent;
    FCallback(percent);
  }

  const TMaintenanceProgress& FCallback;
  int FStep;
  int64_t FTotal;
  int32_t FLast = 0;
};

// ---- directories and cursors held for one operation ----------------------------------------

// A directory opened through the session for the duration of an operation.
class TDirectoryUse {
 public:
  TDirectoryUse(TDataSession& session, std::string_view path)
      : FSession(session), FDirectory(&session.OpenDirectory(path)) {}
  ~TDirectoryUse() {
    Quietly([&] { FSession.CloseDirectory(*FDirectory); });
  }
  TDirectoryUse(const TDirectoryUse&) = delete;
  TDirectoryUse& operator=(const TDirectoryUse&) = delete;
  TDataDirectory& operator*() const { return *FDirectory; }
  TDataDirectory* operator->() const { return FDirectory; }

 private:
  TDataSession& FSession;
  TDataDirectory* FDirectory;
};

// Closes a cursor that the operation opened, on every path. Close() passes
// the error of a close that has to write on.
class TCursorClose {
 public:
  explicit TCursorClose(TDataCursor& cursor) : FCursor(cursor) {}
  ~TCursorClose() {
    Quietly([&] { FCursor.CloseCursor(false); });
  }
  TCursorClose(const TCursorClose&) = delete;
  TCursorClose& operator=(const TCursorClose&) = delete;
  void Close() { FCursor.CloseCursor(false); }

 private:
  TDataCursor& FCursor;
};

// The table read lock of the source of a copy. The cursor lets go of the
// table read lock at the end of each of its operations, so the copy takes it
// again after every step; other processes may read meanwhile but not write.
class TSourceReadLock {
 public:
  explicit TSourceReadLock(TDataTable& table) : FTable(table) { Renew(); }
  ~TSourceReadLock() {
    Quietly([&] { FTable.ReadUnlockTable(); });
  }
  TSourceReadLock(const TSourceReadLock&) = delete;
  TSourceReadLock& operator=(const TSourceReadLock&) = delete;
  void Renew() { FTable.ReadLockTable(); }

 private:
  TDataTable& FTable;
};

// Puts the cursor back where it was (before the first record, after the last
// or on its record) when the operation that walked it ends.
class TPositionKeeper {
 public:
  explicit TPositionKeeper(TDataCursor& cursor) : FCursor(cursor) {
    FBOF = cursor.IsBOF();
    FEOF = cursor.IsEOF();
    FBookmark.resize(cursor.GetBookmarkSize());
    cursor.GetBookmark(FBookmark.data());
  }
  ~TPositionKeeper() {
    Quietly([&] {
      if (FBOF && FEOF) {
        FCursor.SetToBegin();
      } else if (FBOF) {
        FCursor.SetToBegin();
      } else if (FEOF) {
        FCursor.SetToEnd();
      } else {
        FCursor.SetToBookmark(FBookmark.data(), {.NearSet = true});
      }
    });
  }
  TPositionKeeper(const TPositionKeeper&) = delete;
  TPositionKeeper& operator=(const TPositionKeeper&) = delete;

 private:
  TDataCursor& FCursor;
  bool FBOF = true;
  bool FEOF = true;
  std::vector<uint8_t> FBookmark;
};

// ---- descriptors ------------------------------------------------------------------------------

// A source field and the position (from 1) of its copy.
struct TFieldPair {
  const TFieldDefinition* Source = nullptr;
  uint16_t SourcePos = 0;
  uint16_t TargetPos = 0;
};

struct TCopyLayout {
  std::vector<TFieldPair> Fields;
  // Source field number -> target field number.
  std::map<uint16_t, uint16_t> NumberMap;
};

// Copies of the source's fields that are not hidden, as stored fields: the
// expression marks and the memory-only members cleared, numbered and laid out
// by their new positions (the same as the old ones when nothing is left out).
TCopyLayout CopyFieldDescriptors(const TDataCursor& cursor, std::vector<TFieldDefinition>& out) {
  TCopyLayout layout;
  const auto fields = cursor.FieldDefinitions();
  for (size_t i = 0; i < fields.size(); ++i) {
    const TFieldDefinition& source = fields[i];
    if (source.Hidden) continue;
    TFieldDefinition copy;
    copy.FieldNum = static_cast<uint16_t>(out.size() + 1);
    copy.FieldName = source.FieldName;
    copy.Description = source.Description;
    copy.DataType = source.DataType;
    copy.SubType = source.SubType;
    copy.Length = source.Length;
    copy.Decimals = source.Decimals;
    copy.DataSize = source.DataSize;
    copy.DataDecimals = source.DataDecimals;
    copy.Required = source.Required;
    copy.CharCase = source.CharCase;
    copy.Minimum = source.Minimum;
    copy.Maximum = source.Maximum;
    copy.Default = source.Default;
    copy.Compression = source.Compression;
    layout.Fields.push_back({&source, static_cast<uint16_t>(i + 1), copy.FieldNum});
    layout.NumberMap[source.FieldNum] = copy.FieldNum;
    out.push_back(std::move(copy));
  }
  LayoutFields(out);
  return layout;
}

// The descriptor with its key fields renumbered for the copy; nullopt when a
// key field names a field the copy does not have.
std::optional<TIndexDefinition> MapIndex(const TIndexDefinition& source, const TCopyLayout& layout) {
  TIndexDefinition copy = source;
  copy.IndexChanged = false;
  copy.RemoveIndex = false;
  for (size_t k = 0; k < MAX_NUM_FLDSINKEY && copy.KeyFields[k] != 0; ++k) {
    const uint16_t number = copy.KeyFields[k];
    if (number == RECORDID_FIELD_NUM || number == RECORDHASH_FIELD_NUM) continue;
    auto it = layout.NumberMap.find(number);
    if (it == layout.NumberMap.end()) return std::nullopt;
    copy.KeyFields[k] = it->second;
  }
  return copy;
}

// The header values a copy takes from its source.
void CopyHeaderValues(const TDataTable& source, TCreateTableParams& params) {
  const TDataHeader header = source.GetDataHeader();
  params.NewLocaleID = header.LocaleID;
  params.NewUserMajorVersion = header.UserMajorVersion;
  params.NewUserMinorVersion = header.UserMinorVersion;
  params.NewEncrypted = header.Encrypted;
  params.NewPassword = header.Encrypted ? source.GetPassword() : std::string();
  params.NewDescription = header.Description;
  params.NewIndexPageSize = header.IndexPageSize;
  params.NewBlobBlockSize = header.BlobBlockSize;
  params.NewLastAutoIncID = header.LastAutoIncID;
}

// Creates a table and closes it again, so that a cursor can open it. Errors
// name errorTableName.
void CreateClosedTable(TDataDirectory& directory, const std::string& tableName,
                       const TCreateTableParams& params, const std::string& errorTableName) {
  NamingTable(directory.FDataEngine, errorTableName, [&] {
    TDataTable& table = directory.CreateDataTable(tableName, params);
    directory.CloseDataTable(table);
  });
}

// ---- the record walk ------------------------------------------------------------------------------

// Appends every record the source cursor walks, from its first record to its
// end, to the target cursor (open exclusively, record identifiers kept):
// values copied as stored, BLOBs value by value, the source's identifier and
// hash kept, no key checks and no auto-increment values. Progress is
// reported per record; afterStep runs after every step of the source cursor.
// Returns the number of records written.
int64_t CopyRecords(TDataCursor& source, TDataCursor& target, const TCopyLayout& layout,
                    TProgressReporter& reporter, const std::function<void()>& afterStep) {
  std::vector<uint8_t> from(source.GetRecordSize(), 0);
  std::vector<uint8_t> to(target.GetRecordSize(), 0);
  std::vector<uint8_t> value;
  int64_t written = 0;
  source.SetToBegin();
  afterStep();
  for (;;) {
    const uint16_t status = source.GetNextRecord(from.data());
    afterStep();
    if (status != VORLEX_NONE) break;
    target.InitRecord(to.data());
    for (const TFieldPair& pair : layout.Fields) {
      const TFieldDefinition& field = *pair.Source;
      const TFieldDefinition& copy = target.GetFieldDefinition(pair.TargetPos);
      bool isBlank = true;
      source.GetFieldValue(field, from.data(), isBlank, nullptr);
      if (isBlank) {
        target.PutFieldValue(copy, to.data(), nullptr);
        continue;
      }
      if (field.DataType != TYPE_BLOB) {
        CopyStoredField(from, field, to, copy, target.ErrorTableName());
        continue;
      }
      int32_t size = 0;
      source.OpenBlob(pair.SourcePos, from.data(), BLOB_OPENREADONLY, false, false, size);
      int32_t actual = 0;
      try {
        value.resize(static_cast<size_t>(std::max(size, 0)));
        if (size > 0) source.GetBlob(pair.SourcePos, from.data(), 0, value.data(), size, actual);
      } catch (...) {
        Quietly([&] { source.FreeBlob(pair.SourcePos, from.data()); });
        throw;
      }
      source.FreeBlob(pair.SourcePos, from.data());
      afterStep();
      int32_t newSize = 0;
      target.OpenBlob(pair.TargetPos, to.data(), BLOB_OPENREADWRITE, false, false, newSize);
      if (actual > 0) target.PutBlob(pair.TargetPos, to.data(), 0, value.data(), actual);
    }
    target.PutRecordID(to.data(), source.GetRecordID(from.data()));
    target.PutRecordHash(to.data(), source.GetRecordHash(from.data()));
    target.AppendRecord(to.data(), {.SetRecordHash = false, .SkipKeyChecks = true, .SkipAutoInc = true});
    ++written;
    reporter.RecordDone(written);
  }
  return written;
}

// Opens a cursor on a table just created for a copy: exclusive, record
// identifiers carried over, no triggers, physical order.
void OpenCopyTarget(TDataCursor& target, const std::string& errorTableName) {
  target.SetOptions(
      {.Exclusive = true, .SuppressTriggers = true, .SuppressRecordIDs = true, .ErrorTableName = errorTableName});
  target.OpenCursor();
  target.SetIndexPos(PHYSICAL_INDEX_POS);
}

void CopyCounters(const TDataTable& source, TDataTable& target) {
  const TDataHeader header = source.GetDataHeader();
  target.FDataFile->SetLastAutoIncID(header.LastAutoIncID);
  target.FDataFile->SetLastRecordID(header.LastRecordID);
}

// ---- rename and delete ------------------------------------------------------------------------

// Reads the header of a closed table by opening it exclusively (which also
// proves that no one else, in this process or another, has it open) and
// closing it again. What a stopped process left of the table is settled
// first; the open itself writes nothing (a missing index file stays
// missing).
void ReadClosedTableHeader(TDataCursor& cursor) {
  TDataDirectory& directory = cursor.GetDataDirectory();
  directory.SettlePending(cursor.GetTableName(), cursor.Options().ErrorTableName, cursor.Options().ReadOnly);
  TOpenTableOptions options;
  options.SystemOpen = true;
  options.Exclusive = true;
  options.ReadOnly = true;
  options.IgnorePending = true;
  TDataTable& table = directory.OpenDataTable(cursor.GetTableName(), cursor.Options().ErrorTableName, options);
  directory.CloseDataTable(table, {.SystemOpen = true});
}

}  // namespace

// ---- copy ---------------------------------------------------------------------------------------------

void CopyTable(TDataCursor& cursor, std::string_view newDataDirectoryName, std::string_view newTableName,
               bool copyIndexes, const TMaintenanceProgress& progress) {
  InstallTableRecovery(EngineOf(cursor));
  CheckTransaction(cursor);
  CheckOpen(cursor);
  TDataTable& source = cursor.GetDataTable();
  TDataSession& session = cursor.GetSession();
  const std::string errorTableName = cursor.ErrorTableName();

  TSourceReadLock readLock(source);
  TPositionKeeper position(cursor);

  std::string_view directoryName = TrimBlanks(newDataDirectoryName);
  while (!directoryName.empty() && directoryName.back() == '\\') directoryName.remove_suffix(1);
  std::string targetPath;
  if (directoryName.empty()) {
    targetPath = cursor.GetDataDirectory().FDirectoryName;
  } else if (IsMemoryDirectory(directoryName)) {
    targetPath = "Memory";
  } else {
    targetPath = std::string(directoryName);
  }
  TDirectoryUse directory(session, targetPath);
  const std::string tableName(TrimBlanks(newTableName));

  TCreateTableParams params;
  const TCopyLayout layout = CopyFieldDescriptors(cursor, params.FieldDefinitions);
  CopyHeaderValues(source, params);
  if (copyIndexes) {
    const TIndexFile& index = *source.FIndexFile;
    std::vector<TIndexDefinition> secondaries;
    const uint8_t count = index.GetIndexCount();
    for (uint8_t pos = 1; pos <= count; ++pos) {
      if (auto copy = MapIndex(index.GetIndexDefinition(pos), layout)) secondaries.push_back(*copy);
    }
    // A primary index over a field the copy leaves out gives way to the
    // automatic one rather than to the first secondary index.
    if (auto primary = MapIndex(index.GetIndexDefinition(0), layout)) params.IndexDefinitions[0] = *primary;
    for (size_t i = 0; i < secondaries.size(); ++i) params.IndexDefinitions[i + 1] = secondaries[i];
    params.IndexCount = static_cast<uint8_t>(secondaries.size());
    if (auto text = MapIndex(index.GetIndexDefinition(TEXT_INDEX_POS), layout)) {
      params.IndexDefinitions[TEXT_INDEX_POS] = *text;
    }
  }

  // The copy is built whole beside the target under a hidden name and then
  // takes the target's place, replacing an existing table of that name as a
  // whole (no file of it, such as a BLOB file the copy does not need,
  // outlives it). A table in use, the source itself included, refuses with
  // 11013 before anything is written.
  const std::string key = TableKey(tableName, session.FDataEngine.FDataExtension);
  const std::string building = ReplacementTableName(key);
  NamingTable(session.FDataEngine, errorTableName, [&] {
    if (directory->DataTableIsOpen(tableName)) {
      session.FDataEngine.RaiseError(VORLEX_OSEACCES,
                                     {.TableName = tableName, .DatabaseName = directory->GetDatabaseName()});
    }
    SettleIntent(*directory, key, key);
    RemoveLeftovers(*directory, key);
  });
  CreateClosedTable(*directory, building, params, errorTableName);
  bool built = false;
  try {
    {
      TDataCursor target(*directory, building);
      TCursorClose closeTarget(target);
      OpenCopyTarget(target, errorTableName);
      TProgressReporter reporter(progress, session.ProgressPercent(), cursor.GetRecordCount());
      readLock.Renew();
      CopyRecords(cursor, target, layout, reporter, [&] { readLock.Renew(); });
      CopyCounters(source, target.GetDataTable());
      closeTarget.Close();
      built = true;
      NamingTable(session.FDataEngine, errorTableName,
                  [&] { ReplaceTable(*directory, key, TOldFiles::Delete, errorTableName); });
      reporter.Finish();
    }
  } catch (...) {
    // A copy that did not come to its end goes; one whose replacement began
    // is completed by the next writing open of the target.
    if (!built) Quietly([&] { directory->DeleteDataTable(building); });
    throw;
  }
}

// ---- optimize -----------------------------------------------------------------------------------------

int32_t OptimizeTable(TDataCursor& cursor, std::string_view optimizeIndexName, bool suppressBackups,
                      const TMaintenanceProgress& progress) {
  InstallTableRecovery(EngineOf(cursor));
  CheckTransaction(cursor);
  CheckNotOpen(cursor);
  CheckExclusive(cursor);
  CheckNotReadOnly(cursor);

  TDataDirectory& directory = cursor.GetDataDirectory();
  TDataEngine& engine = directory.FDataEngine;
  const std::string tableName = cursor.GetTableName();
  const std::string errorTableName = cursor.ErrorTableName();

  TCursorClose closeSource(cursor);
  cursor.OpenCursor();
  CheckNotReadOnly(cursor);
  if (TrimBlanks(optimizeIndexName).empty()) {
    cursor.SetIndexPos(0);
  } else {
    cursor.SetIndexName(TrimBlanks(optimizeIndexName));
  }
  TDataTable& source = cursor.GetDataTable();

  // Every descriptor as it is: the rewritten table has the same structure.
  TCreateTableParams params;
  const auto fields = source.FDataFile->Fields().Definitions();
  params.FieldDefinitions.assign(fields.begin(), fields.end());
  TCopyLayout layout;
  for (size_t i = 0; i < params.FieldDefinitions.size(); ++i) {
    const uint16_t pos = static_cast<uint16_t>(i + 1);
    layout.Fields.push_back({&cursor.GetFieldDefinition(pos), pos, pos});
  }
  CopyHeaderValues(source, params);
  TProgressReporter reporter(progress, cursor.GetSession().ProgressPercent(), cursor.GetRecordCount());
  const TIndexFile& index = *source.FIndexFile;
  params.IndexCount = index.GetIndexCount();
  for (uint8_t pos = 0; pos <= params.IndexCount; ++pos)
    params.IndexDefinitions[pos] = index.GetIndexDefinition(pos);
  params.IndexDefinitions[TEXT_INDEX_POS] = index.GetIndexDefinition(TEXT_INDEX_POS);

  // The rewritten table is built whole beside the old one under a hidden
  // name and replaces it at the end (pendingops.h).
  const std::string key = source.FTableName;
  const std::string tempName = ReplacementTableName(key);
  RemoveLeftovers(directory, key);
  bool tempMade = false;
  int64_t written = 0;
  try {
    CreateClosedTable(directory, tempName, params, errorTableName);
    tempMade = true;
    TDataCursor target(directory, tempName);
    TCursorClose closeTarget(target);
    OpenCopyTarget(target, errorTableName);
    written = CopyRecords(cursor, target, layout, reporter, [] {});
    CopyCounters(source, target.GetDataTable());
    closeTarget.Close();
    closeSource.Close();
    // From here on an interrupted replacement is completed by the next
    // writing open of the table: the new table stays.
    tempMade = false;
    NamingTable(engine, errorTableName, [&] {
      ReplaceTable(directory, key, suppressBackups ? TOldFiles::Delete : TOldFiles::Backup, errorTableName);
    });
  } catch (...) {
    // The old table is as it was: the temporary table goes.
    if (tempMade) Quietly([&] { directory.DeleteDataTable(tempName); });
    throw;
  }
  reporter.Finish();
  return static_cast<int32_t>(written + 1);
}

// ---- empty ----------------------------------------------------------------------------------------------

void EmptyTable(TDataCursor& cursor) {
  InstallTableRecovery(EngineOf(cursor));
  CheckTransaction(cursor);
  CheckOpen(cursor);
  CheckExclusive(cursor);
  CheckNotReadOnly(cursor);
  TDataTable& table = cursor.GetDataTable();
  // The cursor is brought up to date first, so that it knows the stamps the
  // table has now; emptying moves the data stamp away from them and the
  // cursor re-reads its range and position at its next step.
  cursor.GetRecordCount();
  const int32_t stamp = table.GetLastDataUpdateStamp();
  cursor.FreeAllBlobs(true);
  table.EmptyTable();
  table.FlushBuffers({.ForceDataHeader = true, .ForceIndexHeader = true, .ForceBlobHeader = true});
  while (table.GetLastDataUpdateStamp() == stamp) {
    table.UpdateHeaderStamps(true, false, false);
    table.FlushBuffers({.ForceDataHeader = true});
  }
  cursor.SetToBegin();
}

// ---- rename and delete ------------------------------------------------------------------------------

std::string RenameTable(TDataCursor& cursor, std::string_view newTableName) {
  InstallTableRecovery(EngineOf(cursor));
  CheckTransaction(cursor);
  CheckNotOpen(cursor);
  ReadClosedTableHeader(cursor);
  const std::string newName(TrimBlanks(newTableName));
  cursor.GetDataDirectory().RenameDataTable(cursor.GetTableName(), newName);
  // The table stays in its directory whatever path the new name carries.
  return os::ExtractFileName(newName);
}

void DeleteTable(TDataCursor& cursor) {
  InstallTableRecovery(EngineOf(cursor));
  CheckTransaction(cursor);
  CheckNotOpen(cursor);
  ReadClosedTableHeader(cursor);
  TDataDirectory& directory = cursor.GetDataDirectory();
  directory.DeleteDataTable(cursor.GetTableName());
  // What was kept beside the table goes with it.
  RemoveLeftovers(directory, cursor.GetTableName());
  if (!directory.FInMemory) os::DeleteFile(WriteMarkerPath(directory, cursor.GetTableName()));
}

}  // namespace vorlex
