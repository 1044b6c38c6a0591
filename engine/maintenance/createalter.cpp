// Creating tables and the three kinds of alteration: full restructure
// through a temporary table, index rebuild in place, descriptor rewrite.
#include "engine/maintenance/createalter.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "engine/format/coding.h"
#include "engine/cursor/datacursor.h"
#include "engine/format/keys.h"
#include "engine/maintenance/alterinternal.h"
#include "engine/maintenance/dataloss.h"
#include "engine/maintenance/fieldconversion.h"
#include "engine/maintenance/repair.h"
#include "engine/platform/osfile.h"
#include "engine/format/recordcodec.h"
#include "engine/format/records.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"
#include "engine/storage/datatable.h"
#include "engine/storage/pendingops.h"

namespace vorlex {

namespace {

template <class TAction>
void Quietly(TAction&& action) noexcept {
  try {
    action();
  } catch (...) {
  }
}

[[noreturn]] void Raise(const TDataCursor& cursor, uint16_t code) {
  cursor.GetSession().FDataEngine.RaiseError(
      code,
      {.TableName = cursor.ErrorTableName(), .DatabaseName = cursor.GetDataDirectory().GetDatabaseName()});
}

// Failures of the files, the system or the table's integrity: they end an
// alteration. Every other failure to store one record is data loss.
bool IsEnvironmentFailure(uint16_t code) {
  switch (code) {
    case VORLEX_HEADERCORRUPT:
    case VORLEX_FILECORRUPT:
    case VORLEX_MEMOCORRUPT:
    case VORLEX_INDEXCORRUPT:
    case VORLEX_READERR:
    case VORLEX_WRITEERR:
    case VORLEX_TABLEFULL:
    case VORLEX_DATABASEFULL:
    case VORLEX_INTERNALLIMIT:
    case VORLEX_OPENBLOBLIMIT:
    case VORLEX_NOTSUFFTABLERIGHTS:
    case VORLEX_COMPRESS:
    case VORLEX_UNCOMPRESS:
      return true;
    default:
      // Locks, the operating system and remote connections.
      return (code >= VORLEX_LOCKREADLOCK && code <= VORLEX_RECLOCKFAILED) ||
             (code >= VORLEX_OSENOENT && code <= VORLEX_REMOTEINVREQUEST);
  }
}

// Closes a cursor when the operation leaves by an error.
class TCursorCloser {
 public:
  explicit TCursorCloser(TDataCursor& cursor) : FCursor(cursor) {}
  ~TCursorCloser() {
    if (FActive) Quietly([&] { FCursor.CloseCursor(false); });
  }
  TCursorCloser(const TCursorCloser&) = delete;
  TCursorCloser& operator=(const TCursorCloser&) = delete;
  void Close() {
    FActive = false;
    FCursor.CloseCursor(false);
  }

 private:
  TDataCursor& FCursor;
  bool FActive = true;
};

// Runs body; an engine error that names the temporary table is raised again
// naming the table being altered.
template <class TBody>
void NamingAlteredTable(const TDataCursor& cursor, const std::string& tempName, TBody&& body) {
  try {
    body();
  } catch (const EVORLEXEngineError& e) {
    const std::string& extension = cursor.GetSession().FDataEngine.FDataExtension;
    if (!os::SameName(TableKey(e.ErrorTableName(), extension), TableKey(tempName, extension))) throw;
    TDataEngine& engine = cursor.GetSession().FDataEngine;
    engine.FErrors.SetOSErrorNumber(e.OSErrorCode());
    engine.FErrors.SetSocketErrorNumber(e.SocketErrorCode());
    engine.RaiseError(e.ErrorCode(), {.Message = e.ErrorMessage(),
                                      .IndexName = e.ErrorIndexName(),
                                      .FieldName = e.ErrorFieldName(),
                                      .TableName = cursor.ErrorTableName(),
                                      .DatabaseName = cursor.GetDataDirectory().GetDatabaseName()});
  }
}

// ---- creating -------------------------------------------------------------------------------

// Creates the table files from a validated structure whose fields are
// numbered by position, and leaves the table closed.
void CreateTableFiles(TDataDirectory& directory, const std::string& tableName,
                      const TNewTableStructure& structure, int32_t lastAutoIncID) {
  TCreateTableParams params;
  params.NewLocaleID = structure.NewLocaleID;
  params.NewUserMajorVersion = structure.NewUserMajorVersion;
  params.NewUserMinorVersion = structure.NewUserMinorVersion;
  params.NewEncrypted = structure.NewEncrypted;
  params.NewPassword = structure.NewPassword;
  params.NewDescription = structure.NewDescription;
  params.NewIndexPageSize = structure.NewIndexPageSize;
  params.NewBlobBlockSize = structure.NewBlobBlockSize;
  params.NewLastAutoIncID = lastAutoIncID;
  params.FieldDefinitions = structure.FieldDefinitions;
  params.IndexCount = structure.NumberOfIndexes;
  params.IndexDefinitions[0] = structure.IndexDefinitions[0];
  for (uint8_t pos = 1; pos <= structure.NumberOfIndexes; ++pos) {
    params.IndexDefinitions[pos] = structure.IndexDefinitions[pos];
  }
  params.IndexDefinitions[TEXT_INDEX_POS] = structure.IndexDefinitions[TEXT_INDEX_POS];
  TDataTable& table = directory.CreateDataTable(tableName, params);
  const bool hasBlobs = table.FDataFile->GetBlobFieldCount() > 0;
  const std::string blobFile = table.GetFileName(directory.FDataEngine.FBlobExtension);
  directory.CloseDataTable(table);
  // A BLOB file left by a table that was overwritten does not belong to a
  // table without BLOB fields.
  TDataEngine& engine = directory.FDataEngine;
  if (!hasBlobs && engine.FileExists(blobFile, directory.FInMemory)) {
    const int32_t result = engine.DeleteFile(blobFile, directory.FInMemory);
    if (result < 0) {
      engine.RaiseError(static_cast<uint16_t>(-result),
                        {.TableName = tableName, .DatabaseName = directory.GetDatabaseName()});
    }
  }
}

// The full-text parameters an alteration asks for, from the current ones.
TTextIndexParams RequestedTextIndexParams(const TNewTableStructure& structure,
                                          const TTextIndexParams& current) {
  TTextIndexParams params = current;
  if (structure.NewTextIndexStopWords) params.StopWords = *structure.NewTextIndexStopWords;
  if (structure.NewTextIndexSpaceChars.any()) params.SpaceChars = structure.NewTextIndexSpaceChars;
  if (structure.NewTextIndexIncludeChars.any()) params.IncludeChars = structure.NewTextIndexIncludeChars;
  return params;
}

// ---- full restructure ------------------------------------------------------------------------

// How one old field reaches the new table.
struct TFieldCopy {
  const TFieldDefinition* Old = nullptr;
  // Position in the new table, or -1 when the field is dropped.
  int New = -1;
  // Same stored form: the null byte and value are copied as they are.
  bool Raw = false;
};

bool SameStoredForm(const TFieldDefinition& a, const TFieldDefinition& b) {
  return a.DataType == b.DataType && a.SubType == b.SubType && a.DataSize == b.DataSize &&
         a.DataDecimals == b.DataDecimals && a.Decimals == b.Decimals && a.CharCase == b.CharCase &&
         a.DataType != TYPE_BLOB;
}

TDataLossCause CauseOfRefusal(uint16_t code) {
  switch (code) {
    case VORLEX_KEYVIOL:
      return dlKeyViolation;
    case VORLEX_MINVALERR:
    case VORLEX_MAXVALERR:
    case VORLEX_REQDERR:
      return dlValidityCheckFail;
    default:
      return dlUnknown;
  }
}

class TRestructure {
 public:
  TRestructure(TDataCursor& cursor, TNewTableStructure& structure, const TAlterOptions& options,
               int32_t lastAutoIncID)
      : FCursor(cursor),
        FStructure(structure),
        FOptions(options),
        FTempDirectory(cursor.GetDataDirectory()),
        FLastAutoIncID(lastAutoIncID),
        FLosses(options),
        FProgress(options, cursor.GetSession().ProgressPercent()) {}

  // True when the data-lost callback stopped it.
  bool Run() {
    PlanFieldCopies();
    ResetFieldNumbers(FStructure.FieldDefinitions, FStructure.NumberOfIndexes, FStructure.IndexDefinitions);
    const int32_t used = FCursor.GetDataTable().FDataFile->GetNextEndingRecord() - 1;
    PlanIndexes(used);
    // The new table is built whole beside the old one, under a hidden name
    // of its own, and replaces it at the end (pendingops.h).
    FTempName = ReplacementTableName(TableKey(FCursor.GetTableName(), FTempDirectory.FDataEngine.FDataExtension));
    bool stopped = false;
    try {
      NamingAlteredTable(FCursor, FTempName, [&] {
        // Built afterwards from sorted keys, the indexes are not kept while
        // the records are appended: the table starts with the automatic
        // primary index only.
        TNewTableStructure first = FStructure;
        if (!FBuilt.empty()) {
          first.NumberOfIndexes = 0;
          first.IndexDefinitions[0] = MakeAutoPrimaryIndexDefinition();
        }
        CreateTableFiles(FTempDirectory, FTempName, first, FLastAutoIncID);
        FTempCreated = true;
        FTemp = std::make_unique<TDataCursor>(FTempDirectory, FTempName);
        FTemp->SetOptions({.Exclusive = true,
                           .SuppressTriggers = true,
                           .SuppressRecordIDs = true,
                           .ErrorTableName = FCursor.ErrorTableName()});
        FTemp->OpenCursor();
      });
      stopped = !CopyRecords();
      if (!stopped && !FBuilt.empty()) stopped = !BuildIndexes();
      if (!stopped) {
        TDataFile& data = *FTemp->GetDataTable().FDataFile;
        if (data.GetLastAutoIncID() < FLastAutoIncID) data.SetLastAutoIncID(FLastAutoIncID);
        data.SetLastRecordID(FCursor.GetDataTable().FDataFile->GetLastRecordID());
      }
      // Everything the temporary table holds reaches its files before the
      // old table is touched.
      FTemp->CloseCursor(false);
      FTemp.reset();
      FCursor.CloseCursor(false);
      if (stopped) {
        FTempDirectory.DeleteDataTable(FTempName);
        FTempCreated = false;
      } else {
        // From here on an interrupted replacement is completed by the next
        // writing open of the table: the new table must stay.
        FTempCreated = false;
        const bool keepBackups = !FOptions.SuppressBackups && !FTempDirectory.FInMemory;
        ReplaceTable(FTempDirectory, FCursor.GetTableName(), keepBackups ? TOldFiles::Backup : TOldFiles::Delete,
                     FCursor.ErrorTableName());
      }
    } catch (...) {
      if (FTemp) Quietly([&] { FTemp->CloseCursor(true); });
      FTemp.reset();
      if (FTempCreated) Quietly([&] { FTempDirectory.DeleteDataTable(FTempName); });
      throw;
    }
    FProgress.Finish();
    return stopped;
  }

 private:
  // Which indexes are built from sorted keys once the records are in (all
  // but an automatic primary index, when their keys fit in memory), and the
  // progress units of the whole restructure.
  void PlanIndexes(int32_t used) {
    std::vector<uint8_t> positions;
    uint64_t keyBytes = 0;
    const uint8_t count = FStructure.NumberOfIndexes;
    for (uint8_t pos = 0; pos <= count; ++pos) {
      const TIndexDefinition& index = FStructure.IndexDefinitions[pos];
      if (pos == 0 && index == MakeAutoPrimaryIndexDefinition()) continue;
      positions.push_back(pos);
      keyBytes += index.KeySize;
    }
    if (!positions.empty() &&
        TIndexBuilder::Fits(FCursor.GetSession().FDataEngine, used, keyBytes, positions.size())) {
      FBuilt = std::move(positions);
      // The copy, the pass that collects the keys, and each index's keys.
      FProgress.SetTotal(static_cast<int64_t>(used) * static_cast<int64_t>(2 + FBuilt.size()));
    } else {
      FProgress.SetTotal(used);
    }
  }

  // Installs the new indexes in the filled temporary table and builds them.
  bool BuildIndexes() {
    TTableIndexes indexes(*FTemp);
    for (const uint8_t pos : FBuilt) indexes.Install(pos, FStructure.IndexDefinitions[pos]);
    indexes.Index().SetIndexCount(FStructure.NumberOfIndexes);
    TIndexBuilder builder(indexes, FLosses, FProgress);
    return builder.Build(FBuilt);
  }

  void PlanFieldCopies() {
    const auto oldFields = FCursor.GetDataTable().FDataFile->Fields().Definitions();
    const std::vector<TFieldDefinition>& newFields = FStructure.FieldDefinitions;
    for (const TFieldDefinition& old : oldFields) {
      if (old.Hidden || old.ExpressionField) continue;
      TFieldCopy copy{.Old = &old};
      for (size_t i = 0; i < newFields.size(); ++i) {
        if (newFields[i].FieldNum == old.FieldNum) {
          copy.New = static_cast<int>(i);
          copy.Raw = SameStoredForm(old, newFields[i]);
          break;
        }
      }
      FCopies.push_back(copy);
    }
  }

  // False when the data-lost callback stopped the copy.
  bool CopyRecords() {
    TDataTable& oldTable = FCursor.GetDataTable();
    TDataFile& oldData = *oldTable.FDataFile;
    const int32_t used = oldData.GetNextEndingRecord() - 1;
    const size_t oldSize = oldData.GetRecordLength();
    std::vector<uint8_t> oldRecord(oldSize, 0);
    std::vector<uint8_t> newRecord(FTemp->GetRecordSize(), 0);
    const auto newFields = FTemp->FieldDefinitions();
    const auto oldFields = oldData.Fields().Definitions();
    std::vector<uint8_t> converted;
    std::vector<uint8_t> blob;
    // The old slots are read in order: whole windows ahead.
    const TSequentialPass sequential(oldTable);

    for (int32_t number = 1; number <= used; ++number) {
      TRecord* slot = nullptr;
      if (!oldTable.GetRecord(&FCursor, number, true, READ_FORWARD, slot))
        Raise(FCursor, VORLEX_INDEXCORRUPT);
      std::memcpy(oldRecord.data(), slot->Bytes().data(), std::min(oldSize, slot->Bytes().size()));
      oldTable.PutRecord(slot);
      if (GetRecordStatus(oldRecord) == RECORD_DELETED) {
        FProgress.Update(number);
        continue;
      }
      if (FOptions.Log && CalcRecordHash(oldRecord, oldFields) != GetRecordHash(oldRecord)) {
        FOptions.Log(FOptions.LogClientData, "Checksum for physical record # " + std::to_string(number) +
                                                 " (logical record ID of " +
                                                 std::to_string(GetRecordID(oldRecord)) +
                                                 ") is invalid and the data is most likely corrupted");
      }
      SetRecordOriginalNumber(oldRecord, number);
      const TDataLossDetail record{.RecordID = GetRecordID(oldRecord), .RecordNumber = number};

      FTemp->InitRecord(newRecord.data());
      for (const TFieldCopy& copy : FCopies) {
        const TFieldDefinition& old = *copy.Old;
        if (copy.New < 0) {
          if (!FLosses.Report(dlFieldDeletion, old.FieldName, record)) return false;
          continue;
        }
        const TFieldDefinition& target = newFields[static_cast<size_t>(copy.New)];
        bool cut = false;
        if (!CopyValue(old, target, copy.Raw, oldRecord, newRecord, converted, blob, cut)) {
          LostValue(target, newRecord);
          if (!FLosses.Report(dlFieldConversion, old.FieldName, record)) return false;
        } else if (cut) {
          // Carried over, but not whole: lost data all the same.
          TDataLossDetail detail = record;
          detail.ValueCut = true;
          if (!FLosses.Report(dlFieldConversion, old.FieldName, detail)) return false;
        }
      }
      FCursor.FreeAllBlobs(true);
      FTemp->PutRecordID(newRecord.data(), GetRecordID(oldRecord));
      try {
        // Nothing reads the new table while it fills: the cursor is not
        // put back on each record appended.
        FTemp->AppendRecord(newRecord.data(), {.RefreshFilter = false});
      } catch (const EVORLEXEngineError& e) {
        FTemp->FreeAllBlobs(true);
        if (IsEnvironmentFailure(e.ErrorCode())) throw;
        const TDataLossCause cause = CauseOfRefusal(e.ErrorCode());
        const std::string context = cause == dlKeyViolation        ? e.ErrorIndexName()
                                    : cause == dlValidityCheckFail ? e.ErrorFieldName()
                                                                   : std::string();
        if (!FLosses.Report(cause, context, record)) return false;
      }
      FProgress.Update(number);
    }
    return true;
  }

  // A value that could not be carried over: the target keeps its default;
  // without one a number or Boolean becomes zero (false), any other type
  // null, since a zeroed date, time or text is no value of its type.
  void LostValue(const TFieldDefinition& target, std::vector<uint8_t>& newRecord) {
    if (!target.Default.empty()) return;
    switch (target.DataType) {
      case TYPE_BOOL:
      case TYPE_INT16:
      case TYPE_UINT16:
      case TYPE_INT32:
      case TYPE_UINT32:
      case TYPE_INT64:
      case TYPE_UINT64:
      case TYPE_FLOAT:
      case TYPE_BCD: {
        std::vector<uint8_t>& zero = FZeroValue;
        zero.assign(std::max<size_t>(target.DataSize, BCD_SIZE), 0);
        if (target.DataType == TYPE_BCD) CurrencyToBCD(0, target.Decimals, zero.data());
        FTemp->PutFieldValue(target, newRecord.data(), zero.data());
        return;
      }
      default:
        FTemp->PutFieldValue(target, newRecord.data(), nullptr);
        return;
    }
  }

  // Carries one non-hidden value; false when it cannot be converted, cut
  // set when it was carried over but not whole.
  bool CopyValue(const TFieldDefinition& old, const TFieldDefinition& target, bool raw,
                 const std::vector<uint8_t>& oldRecord, std::vector<uint8_t>& newRecord,
                 std::vector<uint8_t>& converted, std::vector<uint8_t>& blob, bool& cut) {
    if (!FieldLiesInside(oldRecord.size(), old)) Raise(FCursor, VORLEX_HEADERCORRUPT);
    if (!FieldIsPresent(oldRecord.data(), old)) {
      // A null stays null, whatever the new field's default.
      FTemp->PutFieldValue(target, newRecord.data(), nullptr);
      return true;
    }
    if (raw) {
      CopyStoredField(oldRecord, old, newRecord, target, FCursor.ErrorTableName());
      return true;
    }
    if (old.DataType == TYPE_BLOB) {
      if (target.DataType != TYPE_BLOB) return false;
      return CopyBlob(old, target, oldRecord, newRecord, blob);
    }
    const std::span<const uint8_t> value(FieldValueAt(oldRecord.data(), old), old.DataSize);
    if (!ConvertFieldValue(old, value, target, converted, &cut)) return false;
    if (target.DataType == TYPE_ZSTRING && target.SubType == SUBTYPE_UNICODE) {
      PutRawField(std::span<uint8_t>(newRecord.data(), newRecord.size()), target,
                  std::span<const uint8_t>(converted.data(), target.DataSize), FCursor.ErrorTableName());
    } else {
      FTemp->PutFieldValue(target, newRecord.data(), converted.data());
    }
    return true;
  }

  bool CopyBlob(const TFieldDefinition& old, const TFieldDefinition& target,
                const std::vector<uint8_t>& oldRecord, std::vector<uint8_t>& newRecord,
                std::vector<uint8_t>& blob) {
    // The old cursor reads through a copy of the record buffer, whose
    // reference becomes a handle while the value is open.
    std::vector<uint8_t>& source = FBlobSource;
    source = oldRecord;
    int32_t size = 0;
    FCursor.OpenBlob(old.FieldNum, source.data(), BLOB_OPENREADONLY, true, true, size);
    blob.resize(static_cast<size_t>(std::max(size, 0)));
    int32_t actual = 0;
    if (size > 0) FCursor.GetBlob(old.FieldNum, source.data(), 0, blob.data(), size, actual, true);
    FCursor.FreeBlob(old.FieldNum, source.data(), true, true);
    if (actual <= 0) {
      FTemp->PutFieldValue(target, newRecord.data(), nullptr);
      return true;
    }
    const auto targetNum = static_cast<uint16_t>(&target - FTemp->FieldDefinitions().data() + 1);
    int32_t newSize = 0;
    FTemp->OpenBlob(targetNum, newRecord.data(), BLOB_OPENREADWRITE, false, false, newSize);
    FTemp->PutBlob(targetNum, newRecord.data(), 0, blob.data(), actual, false);
    return true;
  }

  TDataCursor& FCursor;
  TNewTableStructure& FStructure;
  const TAlterOptions& FOptions;
  TDataDirectory& FTempDirectory;
  int32_t FLastAutoIncID;
  TDataLossReporter FLosses;
  TProgressReporter FProgress;
  std::vector<TFieldCopy> FCopies;
  std::string FTempName;
  bool FTempCreated = false;
  std::unique_ptr<TDataCursor> FTemp;
  std::vector<uint8_t> FBlobSource;
  std::vector<uint8_t> FZeroValue;
  // Indexes built from sorted keys after the copy.
  std::vector<uint8_t> FBuilt;
};

// ---- index rebuild -----------------------------------------------------------------------------

class TIndexRebuild {
 public:
  TIndexRebuild(TDataCursor& cursor, const TNewTableStructure& structure, const TAlterOptions& options,
                bool textIndexChanged)
      : FTable(cursor.GetDataTable()),
        FStructure(structure),
        FOptions(options),
        FTempDirectory(cursor.GetDataDirectory()),
        FTextIndexChanged(textIndexChanged),
        FLosses(options),
        FProgress(options, cursor.GetSession().ProgressPercent()),
        FIndexes(cursor) {}

  // True when the data-lost callback stopped it (the index file is then as
  // it was).
  bool Run() {
    // The copy of the index file beside the table undoes an interrupted
    // rebuild until the data file is first written (pendingops.h).
    FTable.InternalBackupIndex(FTempDirectory);
    TDataEngine& engine = FTempDirectory.FDataEngine;
    BeginIndexChange(FTempDirectory, FTable.FTableName,
                     FTempDirectory.GetTableFileName(FTable.FTableName, engine.FIndexBackupExtension),
                     FOptions.SuppressBackups);
    FIndexes.BeforeDataChange = [this] { Commit(); };
    bool stopped = false;
    try {
      InstallDescriptors();
      if (!FChanged.empty()) stopped = !FillChangedIndexes();
    } catch (...) {
      if (!FCommitted) {
        Quietly([&] {
          Restore();
          EndIndexChange(FTempDirectory, FTable.FTableName);
        });
      }
      throw;
    }
    if (stopped) {
      Restore();
      EndIndexChange(FTempDirectory, FTable.FTableName);
    } else {
      Commit();
      FTable.InternalRestoreIndex(FTempDirectory, true, FOptions.SuppressBackups);
    }
    FProgress.Finish();
    return stopped;
  }

 private:
  TIndexFile& Index() { return *FTable.FIndexFile; }

  void InstallDescriptors() {
    const auto fields = FTable.FDataFile->Fields().Definitions();
    const uint8_t oldCount = Index().GetIndexCount();
    const uint8_t newCount = FStructure.NumberOfIndexes;
    for (uint8_t pos = oldCount; pos > newCount; --pos) FIndexes.Delete(pos);
    for (uint8_t pos = 0; pos <= std::min(oldCount, newCount); ++pos) {
      if (IndexDefinitionHasChanged(FIndexes.Cursor(), Index().GetIndexDefinition(pos),
                                    FStructure.IndexDefinitions[pos], fields, FStructure.FieldDefinitions)) {
        FIndexes.Install(pos, FStructure.IndexDefinitions[pos]);
        FChanged.push_back(pos);
      }
    }
    for (uint8_t pos = oldCount + 1; pos <= newCount; ++pos) {
      FIndexes.Install(pos, FStructure.IndexDefinitions[pos]);
      FChanged.push_back(pos);
    }
    // The full-text index collects no words: reinstalling its descriptor is
    // all there is to rebuild.
    if (FTextIndexChanged) FIndexes.Install(TEXT_INDEX_POS, FStructure.IndexDefinitions[TEXT_INDEX_POS]);
    Index().SetIndexCount(newCount);
  }

  bool FillChangedIndexes() {
    const int32_t used = FTable.FDataFile->GetNextEndingRecord() - 1;
    uint64_t keyBytes = 0;
    for (const uint8_t pos : FChanged) keyBytes += FIndexes.Key(pos).KeySize;
    if (TIndexBuilder::Fits(FTable.GetEngine(), used, keyBytes, FChanged.size())) {
      FProgress.SetTotal(TIndexBuilder::Work(FIndexes, FChanged));
      TIndexBuilder builder(FIndexes, FLosses, FProgress);
      return builder.Build(FChanged);
    }
    FProgress.SetTotal(used);
    return AddKeysOneByOne();
  }

  // Adds every live record's keys to the changed indexes in physical order
  // (for indexes whose keys do not fit in memory). A record whose key a
  // changed unique index already holds is refused; refused records are
  // removed once every record has been seen, so that a stop leaves the data
  // file untouched. False when stopped.
  bool AddKeysOneByOne() {
    TDataFile& data = *FTable.FDataFile;
    const int32_t used = data.GetNextEndingRecord() - 1;
    std::vector<uint8_t> record(data.GetRecordLength(), 0);
    std::vector<uint8_t> key(KEY_BUFFER_SIZE, 0);
    std::vector<int32_t> refused;
    for (int32_t number = 1; number <= used; ++number) {
      FIndexes.ReadSlot(number, true, record);
      FProgress.Advance();
      if (GetRecordStatus(record) == RECORD_DELETED) continue;
      bool duplicate = false;
      for (const uint8_t pos : FChanged) {
        if (!FIndexes.Key(pos).KeyUnique) continue;
        GetKeyValues(FIndexes.Key(pos), record, key.data());
        FIndexes.Select(pos);
        if (!FIndexes.Tree().CheckForKeyViolation(key.data())) continue;
        duplicate = true;
        const std::string& name = Index().GetIndexDefinition(pos).IndexName;
        if (!FLosses.Report(dlKeyViolation, name.empty() ? std::string(PRIMARY_INDEX_NAME) : name,
                            {.RecordID = GetRecordID(record), .RecordNumber = number}))
          return false;
        break;
      }
      if (duplicate) {
        refused.push_back(number);
        continue;
      }
      for (const uint8_t pos : FChanged) {
        GetKeyValues(FIndexes.Key(pos), record, key.data());
        FIndexes.Select(pos);
        FIndexes.Tree().AddIndexKey(key.data(), number);
      }
    }
    std::array<bool, INDEX_SLOT_COUNT> holding{};
    holding.fill(true);
    for (const uint8_t pos : FChanged) holding[pos] = false;
    FIndexes.RemoveRecords(refused, holding);
    return true;
  }

  // The new indexes are whole on the disk: from here on the data file may
  // change (records refused by a unique index leave it, the descriptors are
  // rewritten), and an interruption is repaired rather than undone.
  void Commit() {
    if (FCommitted) return;
    FTable.FlushBuffers({.ForceDataHeader = true,
                         .ForceIndexHeader = true,
                         .ForceBlobHeader = true,
                         .ForceOSFlush = FTempDirectory.FDataEngine.FFlushFileMoves});
    EndIndexChange(FTempDirectory, FTable.FTableName);
    FCommitted = true;
  }

  // Puts the index file back as it was and drops whatever the caches hold.
  void Restore() {
    FTable.InternalRestoreIndex(FTempDirectory, false, true);
    FTable.FreeBuffers({.ReadHeaders = true, .ReadIndexes = true});
  }

  TDataTable& FTable;
  const TNewTableStructure& FStructure;
  const TAlterOptions& FOptions;
  TDataDirectory& FTempDirectory;
  bool FTextIndexChanged;
  TDataLossReporter FLosses;
  TProgressReporter FProgress;
  TTableIndexes FIndexes;
  // Positions whose index is filled again, in ascending order.
  std::vector<uint8_t> FChanged;
  bool FCommitted = false;
};

// ---- descriptor rewrite -------------------------------------------------------------------------

// Writes the new field and index descriptors over the table's own (the
// layout and the keys are the same, so no record and no page changes) and
// the new header properties.
void RewriteDescriptors(TDataCursor& cursor, const TNewTableStructure& structure, int32_t lastAutoIncID) {
  TDataTable& table = cursor.GetDataTable();
  TDataFile& data = *table.FDataFile;
  for (size_t i = 0; i < structure.FieldDefinitions.size(); ++i) {
    data.UpdateFieldDefinitionByPos(static_cast<int>(i), structure.FieldDefinitions[i]);
  }
  TIndexFile& index = *table.FIndexFile;
  for (uint8_t pos = 0; pos <= index.GetIndexCount(); ++pos) {
    const int32_t root = index.GetRootPageNumber(pos);
    const int32_t dataRoot = index.GetDataRootPageNumber(pos);
    index.SetIndexDefinition(pos, structure.IndexDefinitions[pos]);
    index.SetRootPageNumber(pos, root);
    index.SetDataRootPageNumber(pos, dataRoot);
  }
  table.WithErrorContext([&] {
    table.UpdateDataHeader(structure.NewLocaleID, structure.NewUserMajorVersion, lastAutoIncID,
                           structure.NewBlobBlockSize, structure.NewIndexPageSize, structure.NewDescription,
                           structure.NewPassword, structure.NewEncrypted, structure.NewUserMinorVersion);
  });
}

}  // namespace

// ---- create -----------------------------------------------------------------------------------

void CreateTable(TDataCursor& cursor, TNewTableStructure& structure, bool overwriteExisting, bool leaveOpen) {
  try {
    CheckTransaction(cursor);
    CheckNotOpen(cursor);
    CheckExclusive(cursor);
    CheckNotReadOnly(cursor);
    structure.NewIndexPageSize = RoundUpToMultipleOf8(structure.NewIndexPageSize);
    structure.NewBlobBlockSize = RoundUpToMultipleOf8(structure.NewBlobBlockSize);
    VerifyStructureInformation(cursor, structure, false);
    // A stored table numbers its fields by position.
    ResetFieldNumbers(structure.FieldDefinitions, structure.NumberOfIndexes, structure.IndexDefinitions);
    TDataDirectory& directory = cursor.GetDataDirectory();
    if (!overwriteExisting && directory.DataTableExists(cursor.GetTableName())) {
      Raise(cursor, VORLEX_TABLEEXISTS);
    }
    CreateTableFiles(directory, cursor.GetTableName(), structure, structure.NewLastAutoIncID);
    if (leaveOpen) cursor.OpenCursor();
  } catch (...) {
    Quietly([&] { cursor.CloseCursor(false); });
    throw;
  }
}

// ---- alter ------------------------------------------------------------------------------------

TAlterResult AlterTable(TDataCursor& cursor, TNewTableStructure& structure, const TAlterOptions& options) {
  InstallTableRecovery(cursor.GetSession().FDataEngine);
  CheckTransaction(cursor);
  CheckNotOpen(cursor);
  CheckExclusive(cursor);
  CheckNotReadOnly(cursor);
  structure.NewIndexPageSize = RoundUpToMultipleOf8(structure.NewIndexPageSize);
  structure.NewBlobBlockSize = RoundUpToMultipleOf8(structure.NewBlobBlockSize);
  VerifyStructureInformation(cursor, structure, false);

  TCursorCloser closer(cursor);
  cursor.OpenCursor();
  // What an interrupted alteration left beside the table goes.
  RemoveLeftovers(cursor.GetDataDirectory(), cursor.GetDataTable().FTableName);
  TDataTable& table = cursor.GetDataTable();
  const TDataHeader header = table.GetDataHeader();
  // The counter never goes back: values already handed out stay unique.
  const int32_t lastAutoIncID = structure.NewLastAutoIncID == -1
                                    ? header.LastAutoIncID
                                    : std::max(structure.NewLastAutoIncID, header.LastAutoIncID);
  const TTextIndexParams currentText = DefaultTextIndexParams();
  const TTextIndexParams requestedText = RequestedTextIndexParams(structure, currentText);

  const auto oldFields = table.FDataFile->Fields().Definitions();
  const std::vector<TFieldDefinition>& newFields = structure.FieldDefinitions;
  bool structureChanged = header.Encrypted != structure.NewEncrypted ||
                          (structure.NewEncrypted && table.GetPassword() != structure.NewPassword) ||
                          header.IndexPageSize != structure.NewIndexPageSize ||
                          header.BlobBlockSize != structure.NewBlobBlockSize ||
                          header.LocaleID != structure.NewLocaleID || oldFields.size() != newFields.size();
  for (size_t i = 0; !structureChanged && i < newFields.size(); ++i) {
    structureChanged = FieldDefinitionHasChanged(oldFields[i], newFields[i]);
  }

  TAlterResult result;
  if (structureChanged) {
    result.Kind = TAlterKind::FullRestructure;
    TRestructure restructure(cursor, structure, options, lastAutoIncID);
    result.Stopped = restructure.Run();
    closer.Close();
    return result;
  }

  TIndexFile& index = *table.FIndexFile;
  const uint8_t oldCount = index.GetIndexCount();
  const bool textIndexChanged =
      requestedText != currentText ||
      IndexDefinitionHasChanged(cursor, index.GetIndexDefinition(TEXT_INDEX_POS),
                                structure.IndexDefinitions[TEXT_INDEX_POS], oldFields, newFields);
  bool indexesChanged = oldCount != structure.NumberOfIndexes || textIndexChanged;
  for (uint8_t pos = 0; !indexesChanged && pos <= oldCount; ++pos) {
    indexesChanged = IndexDefinitionHasChanged(cursor, index.GetIndexDefinition(pos),
                                               structure.IndexDefinitions[pos], oldFields, newFields);
  }
  if (indexesChanged) {
    result.Kind = TAlterKind::IndexRebuild;
    TIndexRebuild rebuild(cursor, structure, options, textIndexChanged);
    result.Stopped = rebuild.Run();
  }
  if (!result.Stopped) RewriteDescriptors(cursor, structure, lastAutoIncID);
  closer.Close();
  return result;
}

}  // namespace vorlex
