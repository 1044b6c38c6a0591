// The cursor: opening and closing, fields and record buffers, change
// detection and the guards of its operations; the navigator, the writer and
// the BLOB handles do the rest.
#include "engine/cursor/datacursor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

#include "engine/cursor/cursorinternal.h"
#include "engine/cursor/cursorpagestore.h"
#include "engine/format/coding.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"

namespace vorlex {

namespace {

// Offsets of a BLOB reference inside a field's value area.
constexpr size_t kBlobBlockNumber = 0;
constexpr size_t kBlobSignature = 4;

}  // namespace

// ---- engine and session settings ---------------------------------------------------------

const TEngineCallbacks& GetEngineCallbacks(const TDataEngine& engine) { return engine.GetCallbacks(); }

void SetTriggerCallback(TDataEngine& engine, TTriggerCallback callback, void* clientData) {
  engine.SetTriggerCallback(std::move(callback), clientData);
}

void SetErrorCallback(TDataEngine& engine, TErrorCallback callback, void* clientData) {
  engine.SetErrorCallback(std::move(callback), clientData);
}

// Copies the session's lock protocol, last auto-increment value and inside-engine flag into the
// settings, in that member order.
TSessionCursorSettings GetSessionCursorSettings(TDataSession& session) {
  return {session.FLockProtocol, session.FSessionLastAutoInc, session.FInsideEngine};
}

// Puts the three settings back to pessimistic locking, no remembered auto-increment value and
// outside the engine.
void ForgetSessionCursorSettings(TDataSession& session) {
  session.FLockProtocol = LOCK_PESSIMISTIC;
  session.FSessionLastAutoInc = 0;
  session.FInsideEngine = false;
}

// ---- guards --------------------------------------------------------------------------------

TReadGuard::TReadGuard(TDataCursor& cursor, bool detectChanges) : FCursor(cursor) {
  // Checked before the depth changes, so a closed cursor throws without leaving the count raised.
  cursor.CheckOpen();
  // Only the outermost guard locks and detects changes: the depth goes from 0 to 1 there, while
  // nested guards only count up and return.
  if (cursor.FOperationDepth++ > 0) return;
  try {
    bool changed = false;
    // Strict detection needs a lock object, that is a shared table not marked read-only; the read
    // lock's result tells whether another cursor changed the table.
    if (cursor.FDataSession.FStrictChangeDetection && cursor.HasLockObject()) {
      changed = cursor.FDataTable->ReadLockTable();
      cursor.FStrictReadLocked = true;
    }
    // With detectChanges false a change is left alone, but a position left pending by a bulk write
    // is still caught up; Resynchronize clears the pending flag itself, so the two branches never
    // both run.
    if (detectChanges && (changed || cursor.StampsChanged())) {
      cursor.Resynchronize();
    } else if (cursor.FPositionPending) {
      cursor.AfterWrite(true);
    }
  } catch (...) {
    // A throwing constructor gets no destructor call, so the increment and any read lock are
    // undone here before rethrowing.
    --cursor.FOperationDepth;
    cursor.ReleaseReadLock();
    throw;
  }
}

TReadGuard::~TReadGuard() {
  // Only the guard that brings the depth back to zero releases the read lock, matching the
  // constructor's outermost-only locking.
  if (--FCursor.FOperationDepth == 0) FCursor.ReleaseReadLock();
}

TWriteGuard::TWriteGuard(TDataCursor& cursor) : FCursor(cursor) {
  // The depth is raised unconditionally, so a write guard nested in a read guard still takes its
  // own write lock but leaves the read lock to the outer guard.
  ++cursor.FOperationDepth;
  try {
    bool changed = false;
    // Inside a transaction no table lock is taken here; only the update stamps are compared.
    if (!cursor.FDataTable->FInTransaction) {
      changed = cursor.FDataTable->WriteLockTable();
      // Records that this guard owns the write lock, so the destructor and the catch block unlock
      // only what was locked.
      FLocked = true;
    }
    if (changed || cursor.StampsChanged()) cursor.Resynchronize();
  } catch (...) {
    // The unlock runs inside Quietly, as in the destructor, before the depth is undone and the
    // original exception is rethrown.
    if (FLocked) Quietly([&] { cursor.FDataTable->WriteUnlockTable(); });
    --cursor.FOperationDepth;
    if (cursor.FOperationDepth == 0) cursor.ReleaseReadLock();
    throw;
  }
}

TWriteGuard::~TWriteGuard() {
  // The write lock goes first, then the depth; the read lock is released only when no other
  // operation of this cursor is still running.
  if (FLocked) Quietly([&] { FCursor.FDataTable->WriteUnlockTable(); });
  if (--FCursor.FOperationDepth == 0) FCursor.ReleaseReadLock();
}

void TDataCursor::ReleaseReadLock() noexcept {
  // A closed cursor has nothing to release, which also makes the call harmless after CloseCursor.
  if (!FDataTable) return;
  FStrictReadLocked = false;
  // Also lets go of a read lock a cache miss took during the operation.
  Quietly([&] { FDataTable->ReadUnlockTable(); });
}

// ---- construction, errors ------------------------------------------------------------------

TDataCursor::TDataCursor(TDataDirectory& directory, std::string tableName, TCursorOptions options)
    : FDataDirectory(directory),
      FDataSession(directory.FDataSession),
      FTableName(std::move(tableName)),
      FOptions(std::move(options)) {}

TDataCursor::~TDataCursor() {
  // Closes without freeing a temporary table, the same as CloseCursor(false).
  if (FDataTable) Quietly([&] { CloseCursor(false); });
}

const std::string& TDataCursor::ErrorTableName() const {
  // The cursor's own error name wins, then the table's, then the name the cursor was opened with;
  // each reference lives as long as its owner.
  if (!FOptions.ErrorTableName.empty()) return FOptions.ErrorTableName;
  if (FDataTable) return FDataTable->ErrorTableNameRef();
  return FTableName;
}

void TDataCursor::RaiseError(uint16_t code, std::string fieldName, std::string indexName) const {
  // GetFieldNumber has no return after this call and GetPhysicalFieldDefinition dereferences the
  // looked-up field right after it, so both rely on the engine's RaiseError not returning.
  FDataSession.FDataEngine.RaiseError(code, {.IndexName = std::move(indexName),
                                             .FieldName = std::move(fieldName),
                                             .TableName = ErrorTableName(),
                                             .DatabaseName = FDataDirectory.GetDatabaseName()});
}

void TDataCursor::CheckOpen() const {
  // Thrown directly instead of through RaiseError, because with no table there is no error table
  // name to report.
  if (!FDataTable) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataCursor::CheckNotReadOnly() const {
  // CheckOpen comes first, so FDataTable is non-null when the two read-only flags are read.
  CheckOpen();
  if (FOptions.ReadOnly || FDataTable->FReadOnly) RaiseError(VORLEX_OSEACCES);
}

bool TDataCursor::Shared() const { return !FDataTable->FExclusive; }

// Shared tables only, and not those marked read-only; the read guard uses this to decide on strict
// change detection.
bool TDataCursor::HasLockObject() const { return !FDataTable->FExclusive && !FDataTable->FMarkedReadOnly; }

uint8_t TDataCursor::GetLockProtocol() const { return FDataSession.FLockProtocol; }

// A closed cursor reports no indexes instead of raising.
uint8_t TDataCursor::GetIndexCount() const { return FDataTable ? FDataTable->FIndexFile->GetIndexCount() : 0; }

// ---- open and close --------------------------------------------------------------------------

void TDataCursor::OpenCursor(TCursorOpen mode) {
  // Opening an already open cursor does nothing.
  if (FDataTable) return;
  // The table's data file asks the reading cursor how far to read ahead.
  SetReadAheadRecordsHook(&TDataCursor::ReadAheadRecords);
  TOpenTableOptions options;
  options.Exclusive = FOptions.Exclusive;
  options.ReadOnly = FOptions.ReadOnly;
  TDataTable& table = FDataDirectory.OpenDataTable(FTableName, FOptions.ErrorTableName, options);
  // Set before the try block so that the CloseCursor in the catch can hand the opened table back
  // to the directory.
  FDataTable = &table;
  try {
    // A table opened read-only makes the cursor read-only too, so CheckNotReadOnly refuses writes.
    if (table.FReadOnly) FOptions.ReadOnly = true;
    InitializeCursor();
    if (table.FMissingIndex) {
      // A read-only open writes nothing: the index stays missing until a
      // writing open or a repair makes it again.
      if (table.FReadOnly) RaiseError(VORLEX_INDEXMISSING);
      // The rebuild changes the index descriptors, so the key information is loaded again
      // afterwards.
      RebuildMissingIndex();
      LoadKeyInformation();
    }
    // The range bounds are reset for every open mode, InitializeOnly included.
    FNavigator.ResetRangeBounds();
    // InitializeOnly leaves the cursor unpositioned; other modes select index position 0 and move
    // before its first key.
    if (mode == TCursorOpen::InitializeOnly) return;
    FNavigator.SetIndexPos(0);
    FNavigator.SetToBegin();
  } catch (...) {
    // Any failure after the table was opened closes it again, so no half-initialized cursor stays
    // open.
    Quietly([&] { CloseCursor(false); });
    throw;
  }
}

void TDataCursor::InitializeCursor() {
  TDataTable& table = *FDataTable;
  FLocaleID = static_cast<uint32_t>(table.FDataFile->FHeader.LocaleID);
  const uint32_t locale = FLocaleID;
  // The locale is captured by value, so the case mapper does not read the cursor when it runs.
  FCaseMapper = [locale](std::string_view text, bool toUpper) {
    std::string s(text);
    if (toUpper) {
      OSUpperString(locale, s);
    } else {
      OSLowerString(locale, s);
    }
    return s;
  };
  FRecordSize = table.FDataFile->GetRecordLength();
  const auto fields = table.FDataFile->Fields().Definitions();
  FFieldDefinitions.assign(fields.begin(), fields.end());
  // All five flags are reset and then set in one pass over the fields; a default value on a BLOB
  // field does not count as a default.
  FHasValidityChecks = FHasDefaultValues = FHasAutoIncFields = FHasExpressionFields = FHasBlobFields = false;
  for (const TFieldDefinition& field : FFieldDefinitions) {
    if (field.Required || !field.Minimum.empty() || !field.Maximum.empty()) FHasValidityChecks = true;
    if (!field.Default.empty() && field.DataType != TYPE_BLOB) FHasDefaultValues = true;
    if (IsAutoInc(field)) FHasAutoIncFields = true;
    if (field.ExpressionField) FHasExpressionFields = true;
    if (field.DataType == TYPE_BLOB) FHasBlobFields = true;
  }
  // Remembering the stamps now keeps the first guard from resynchronizing a freshly opened cursor.
  RememberStamps();
  FCurrentRecord.assign(FRecordSize, 0);
  FKeyBuffer.assign(KEY_BUFFER_SIZE, 0);
  FKeyBuffer2.assign(KEY_BUFFER_SIZE, 0);
  FWriter.Initialize(FRecordSize);
  // The page store is created before the index tree, which is built on it; LoadKeyInformation
  // follows and runs before the navigator is initialized.
  FPageStore = std::make_unique<TCursorPageStore>(*this, table);
  FIndexTree = std::make_unique<TIndexTree>(*FPageStore);
  LoadKeyInformation();
  FNavigator.Initialize(table);
}

void TDataCursor::LoadKeyInformation() {
  TDataTable& table = *FDataTable;
  const uint8_t count = table.FIndexFile->GetIndexCount();
  // Positions 0 through count inclusive, so count+1 entries: with 2 indexes the vector holds 3,
  // position 0 being the primary index.
  FIndexKeys.resize(static_cast<size_t>(count) + 1);
  table.WithErrorContext([&] {
    for (uint8_t pos = 0; pos <= count; ++pos) {
      UpdateKeyInformation(FIndexKeys[pos], pos, table.FIndexFile->GetIndexDefinition(pos), table.FDataFile->Fields(),
                           FLocaleID, table.ErrorTableNameRef());
    }
    // The physical key is built separately from an empty index definition at PHYSICAL_INDEX_POS.
    UpdateKeyInformation(FPhysicalKey, PHYSICAL_INDEX_POS, TIndexDefinition{}, table.FDataFile->Fields(), FLocaleID,
                         table.ErrorTableNameRef());
  });
  FNavigator.ReloadKeyInformation();
}

void TDataCursor::RebuildMissingIndex() {
  TDataTable& table = *FDataTable;
  // A second cursor opened while the table still carries the mark finds the
  // descriptors already rebuilt: the primary index is only filled once per
  // recreated index file.
  if (table.FIndexFile->GetIndexDefinition(0).KeySize != 0) return;
  // Checked again under the write lock: another cursor may have filled the descriptors between the
  // first check and taking the lock.
  TWriteGuard guard(*this);
  if (table.FIndexFile->GetIndexDefinition(0).KeySize != 0) return;
  TIndexFile& index = *table.FIndexFile;
  // With the count at 0 only the automatic primary index at position 0 and the text index at
  // TEXT_INDEX_POS remain defined.
  index.SetIndexCount(0);
  index.SetIndexDefinition(0, MakeAutoPrimaryIndexDefinition());
  index.SetIndexDefinition(TEXT_INDEX_POS, MakeTextIndexDefinition());
  // Marked dirty so the forced flush at the end writes the new descriptors and header.
  index.FIndexes.MarkIndexesDirty();
  index.FIndexes.MarkHeaderDirty();
  // Reloaded before AddAutoPrimaryIndex, which builds keys from FIndexKeys[0] and must see the new
  // primary definition.
  LoadKeyInformation();
  AddAutoPrimaryIndex();
  FWriter.FlushBuffers({.ForceFlush = true, .ForceDataHeader = true, .ForceIndexHeader = true});
}

void TDataCursor::AddAutoPrimaryIndex() {
  TDataTable& table = *FDataTable;
  TDataFile& data = *table.FDataFile;
  // The record count is rebuilt from scratch, counting every slot not marked deleted.
  data.SetRecordCount(0);
  SelectTreeIndex(0);
  // Slots run from 1 to one below the next ending record: a next ending record of 11 gives slots 1
  // to 10.
  const int32_t used = data.GetNextEndingRecord() - 1;
  TReadingAllSlots reading(*this);
  for (int32_t number = 1; number <= used; ++number) {
    TRecordPin slot;
    slot.Fetch(this, &table, number, true, READ_FORWARD);
    if (slot->GetStatus() == RECORD_DELETED) continue;
    data.IncRecordCount();
    BuildKey(FIndexKeys[0], slot->Bytes().data(), FKeyBuffer.data());
    // The key is already in FKeyBuffer, so the record pin is released before the key goes into the
    // tree.
    slot.Release();
    FIndexTree->AddIndexKey(FKeyBuffer.data(), number);
  }
}

void TDataCursor::CloseCursor(bool freeIfTemporary) {
  if (!FDataTable) return;
  // Kept locally because FDataTable is cleared before the directory closes the table.
  TDataTable* table = FDataTable;
  // BLOB handles are freed first, then the writer, navigator, index tree and page store.
  Quietly([&] { FBlobs.FreeAllBlobs(true); });
  FWriter.Close();
  FNavigator.Close();
  FIndexTree.reset();
  FPageStore.reset();
  FCurrentRecord.clear();
  FIndexKeys.clear();
  // Must run before FDataTable is cleared, since ReleaseReadLock returns early on a null table.
  ReleaseReadLock();
  FDataTable = nullptr;
  FDataDirectory.CloseDataTable(*table, freeIfTemporary, FSystemOpen);
}

// ---- change detection ---------------------------------------------------------------------------

void TDataCursor::RememberStamps() {
  FDataStamp = FDataTable->GetLastDataUpdateStamp();
  // A file that is not open stores a stamp of 0, and StampsChanged ignores that file.
  FIndexStamp = FDataTable->FIndexFile->FIsOpen ? FDataTable->GetLastIndexUpdateStamp() : 0;
  FBlobStamp = FDataTable->FBlobFile->FIsOpen ? FDataTable->GetLastBlobUpdateStamp() : 0;
}

bool TDataCursor::StampsChanged() const {
  if (FDataStamp != FDataTable->GetLastDataUpdateStamp()) return true;
  if (FDataTable->FIndexFile->FIsOpen && FIndexStamp != FDataTable->GetLastIndexUpdateStamp()) return true;
  return FDataTable->FBlobFile->FIsOpen && FBlobStamp != FDataTable->GetLastBlobUpdateStamp();
}

void TDataCursor::CheckForCursorChanges() {
  if (StampsChanged()) Resynchronize();
}

void TDataCursor::AfterWrite(bool refreshFilter) {
  if (!refreshFilter) {
    // Bulk writers skip the re-positioning; the next reading operation
    // catches up before it moves.
    FPositionPending = true;
    return;
  }
  FPositionPending = false;
  // Clearing the flag before repositioning keeps the next read guard from catching up a second
  // time.
  FNavigator.Reposition();
}

void TDataCursor::Resynchronize() {
  // The navigator's resynchronization takes the place of any pending reposition, so the flag is
  // cleared here.
  FPositionPending = false;
  RememberStamps();
  FNavigator.Resynchronize();
}

// ---- fields ------------------------------------------------------------------------------------

const TFieldDefinition& TDataCursor::GetFieldDefinition(uint16_t fieldNum) const {
  CheckOpen();
  // The record ID and record hash pseudo fields are matched before the range check, so their
  // numbers need not lie in 1..field count.
  if (fieldNum == RECORDID_FIELD_NUM) return RecordIDFieldDefinition();
  if (fieldNum == RECORDHASH_FIELD_NUM) return RecordHashFieldDefinition();
  // Field numbers are 1-based: 0 or the field count plus one raises out of range with the number
  // as the field name.
  if (fieldNum < 1 || fieldNum > FFieldDefinitions.size()) RaiseError(VORLEX_OUTOFRANGE, std::to_string(fieldNum));
  return FFieldDefinitions[fieldNum - 1];
}

const TFieldDefinition& TDataCursor::GetPhysicalFieldDefinition(uint16_t fieldNum) const {
  CheckOpen();
  const TFieldDefinition* field = FDataTable->FDataFile->GetFieldDefinitionByNumber(fieldNum);
  if (!field) RaiseError(VORLEX_OUTOFRANGE, std::to_string(fieldNum));
  return *field;
}

// A linear search by SameFieldName; the result is the 1-based position of the first match.
uint16_t TDataCursor::GetFieldNumber(std::string_view name) const {
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    if (SameFieldName(FFieldDefinitions[i].FieldName, name)) return static_cast<uint16_t>(i + 1);
  }
  RaiseError(VORLEX_OUTOFRANGE, std::string(name));
}

void TDataCursor::ClearRecord(uint8_t* recordBuffer) const { std::memset(recordBuffer, 0, FRecordSize); }

void TDataCursor::GetField(uint16_t fieldNum, const uint8_t* recordBuffer, bool& isBlank, uint8_t* fieldBuffer) const {
  GetFieldValue(GetFieldDefinition(fieldNum), recordBuffer, isBlank, fieldBuffer);
}

void TDataCursor::PutField(uint16_t fieldNum, uint8_t* recordBuffer, const uint8_t* fieldBuffer) {
  PutFieldValue(GetFieldDefinition(fieldNum), recordBuffer, fieldBuffer);
}

void TDataCursor::GetPhysicalField(uint16_t fieldNum, const uint8_t* recordBuffer, bool& isBlank,
                                   uint8_t* fieldBuffer) const {
  GetFieldValue(GetPhysicalFieldDefinition(fieldNum), recordBuffer, isBlank, fieldBuffer);
}

void TDataCursor::PutPhysicalField(uint16_t fieldNum, uint8_t* recordBuffer, const uint8_t* fieldBuffer) {
  PutFieldValue(GetPhysicalFieldDefinition(fieldNum), recordBuffer, fieldBuffer);
}

void TDataCursor::GetFieldValue(const TFieldDefinition& field, const uint8_t* recordBuffer, bool& isBlank,
                                uint8_t* fieldBuffer) const {
  // Pseudo fields have no blank flag: they are never blank and their bytes start right at Offset.
  if (field.FieldNum == RECORDID_FIELD_NUM || field.FieldNum == RECORDHASH_FIELD_NUM) {
    isBlank = false;
    if (fieldBuffer) std::memcpy(fieldBuffer, recordBuffer + field.Offset, field.DataSize);
    return;
  }
  // An ordinary field is a flag byte followed by DataSize value bytes: offset 10, size 8 in an
  // 18-byte record needs 19 bytes and raises.
  if (field.Offset + 1u + field.DataSize > FRecordSize) RaiseError(VORLEX_HEADERCORRUPT);
  isBlank = recordBuffer[field.Offset] == 0;
  // A null fieldBuffer reports only whether the field is blank.
  if (fieldBuffer) std::memcpy(fieldBuffer, recordBuffer + field.Offset + 1, field.DataSize);
}

void TDataCursor::PutFieldValue(const TFieldDefinition& field, uint8_t* recordBuffer, const uint8_t* fieldBuffer,
                                TPutFieldOptions options) {
  // Expression fields are written only on request; the pseudo fields are never written through
  // here.
  if (field.ExpressionField && !options.WriteToExpressions) return;
  if (field.FieldNum == RECORDID_FIELD_NUM || field.FieldNum == RECORDHASH_FIELD_NUM) return;
  std::span<uint8_t> record(recordBuffer, FRecordSize);
  const std::string& tableName = ErrorTableName();
  FDataTable->WithErrorContext([&] {
    if (!fieldBuffer) {
      PutNullField(record, field, tableName);
      return;
    }
    switch (field.DataType) {
      case TYPE_ZSTRING: {
        const char* text = reinterpret_cast<const char*>(fieldBuffer);
        // At most DataSize-1 characters are taken, leaving room for the terminator: DataSize 11
        // turns an unterminated 20-character text into 10 characters, and DataSize 0 gives an
        // empty string.
        const size_t length = strnlen(text, field.DataSize > 0 ? field.DataSize - 1u : 0u);
        PutStringField(record, field, std::string_view(text, length), FCaseMapper, tableName);
        break;
      }
      case TYPE_BLOB: {
        std::span<uint8_t> area = FieldValueArea(record, field, tableName);
        // Only the 4-byte block number is copied into the value area at kBlobBlockNumber.
        std::memcpy(area.data() + kBlobBlockNumber, fieldBuffer, 4);
        // A negative block number sets the flag byte from BlobEmpty (0 blank, 1 not blank); a
        // non-negative one leaves the flag as it was.
        if (coding::GetI32(fieldBuffer) < 0) recordBuffer[field.Offset] = options.BlobEmpty ? 0 : 1;
        break;
      }
      case TYPE_BOOL:
        // The boolean is read from the caller's buffer as a 16-bit value.
        PutBooleanField(record, field, coding::GetU16(fieldBuffer), tableName);
        break;
      default:
        // Every other type copies DataSize bytes unchanged.
        PutRawField(record, field, std::span<const uint8_t>(fieldBuffer, field.DataSize), tableName);
        break;
    }
  });
}

void TDataCursor::PutString(uint16_t fieldNum, uint8_t* recordBuffer, std::string_view value) {
  const TFieldDefinition& field = GetFieldDefinition(fieldNum);
  // Zero-padded to the larger of DataSize and the text plus a terminator: DataSize 11 and "abc"
  // give 11 bytes, a 15-character value gives 16 bytes and is then cut to 10 characters.
  std::vector<uint8_t> text(std::max<size_t>(field.DataSize, value.size() + 1), 0);
  std::memcpy(text.data(), value.data(), value.size());
  PutFieldValue(field, recordBuffer, text.data());
}

std::string TDataCursor::GetString(uint16_t fieldNum, const uint8_t* recordBuffer) const {
  const TFieldDefinition& field = GetFieldDefinition(fieldNum);
  return GetStringField(std::span<const uint8_t>(recordBuffer, FRecordSize), field, ErrorTableName());
}

void TDataCursor::PutInt32(uint16_t fieldNum, uint8_t* recordBuffer, int32_t value) {
  // Goes through PutField, so expression and pseudo fields ignore the value instead of raising.
  uint8_t bytes[4];
  coding::PutI32(bytes, value);
  PutField(fieldNum, recordBuffer, bytes);
}

bool TDataCursor::GetInt32(uint16_t fieldNum, const uint8_t* recordBuffer, int32_t& value) const {
  // The array starts zeroed, and value is decoded even when the field is blank; the result says
  // whether it was not blank.
  uint8_t bytes[4] = {};
  bool blank = true;
  GetField(fieldNum, recordBuffer, blank, bytes);
  value = coding::GetI32(bytes);
  return !blank;
}

// ---- record header accessors ----------------------------------------------------------------------

int32_t TDataCursor::GetRecordNo(const uint8_t* recordBuffer) const {
  return coding::GetI32(recordBuffer + rec::kNumber);
}
void TDataCursor::PutRecordNo(uint8_t* recordBuffer, int32_t number) const {
  coding::PutI32(recordBuffer + rec::kNumber, number);
}
int32_t TDataCursor::GetRecordID(const uint8_t* recordBuffer) const {
  return coding::GetI32(recordBuffer + rec::kRecordID);
}
void TDataCursor::PutRecordID(uint8_t* recordBuffer, int32_t id) const {
  coding::PutI32(recordBuffer + rec::kRecordID, id);
}
TMD5Digest TDataCursor::GetRecordHash(const uint8_t* recordBuffer) const {
  return vorlex::GetRecordHash(std::span<const uint8_t>(recordBuffer, FRecordSize));
}
void TDataCursor::PutRecordHash(uint8_t* recordBuffer, const TMD5Digest& hash) const {
  vorlex::SetRecordHash(std::span<uint8_t>(recordBuffer, FRecordSize), hash);
}
TMD5Digest TDataCursor::CalcRecordHash(const uint8_t* recordBuffer) const {
  // Unlike GetRecordHash, which reads the stored hash, this computes one from the field
  // definitions and the table's result-set flag.
  return vorlex::CalcRecordHash(std::span<const uint8_t>(recordBuffer, FRecordSize),
                                FDataTable->FDataFile->Fields().Definitions(), FDataTable->FIsResultSet);
}

// ---- pages, records and keys ----------------------------------------------------------------

void TDataCursor::BuildKey(const TKeyInformation& info, const uint8_t* recordBuffer, uint8_t* key) const {
  GetKeyValues(info, std::span<const uint8_t>(recordBuffer, FRecordSize), key);
}

void TDataCursor::SelectTreeIndex(uint8_t indexPos) {
  const TKeyInformation& info = FIndexKeys[indexPos];
  FPageStore->SetIndex(indexPos, &info);
  const TIndexDefinition& definition = FDataTable->FIndexFile->GetIndexDefinition(indexPos);
  // Page store and index tree are switched to the same position; an index without a name is
  // reported as PRIMARY_INDEX_NAME.
  FIndexTree->SetIndex(
      indexPos, KeyDescriptionOf(definition),
      definition.IndexName.empty() ? std::string_view(PRIMARY_INDEX_NAME) : std::string_view(definition.IndexName));
}

TPagePin TDataCursor::FetchPage(uint8_t indexPos, int32_t pageNumber) {
  TIndexDefinitions& indexes = FDataTable->FIndexFile->FIndexes;
  // Valid pages run from 1 to one below the next ending page; anything else means a corrupt index.
  if (pageNumber < 1 || pageNumber >= indexes.GetNextEndingPage()) RaiseError(VORLEX_INDEXCORRUPT);
  TPage* page = nullptr;
  // A page the table cannot hand out ends the operation with TTableChangedSignal instead of an
  // error code.
  if (!FDataTable->GetPage(this, indexPos, pageNumber, page)) throw TTableChangedSignal{};
  return TPagePin(FDataTable, page);
}

void TDataCursor::ReadRecord(int32_t number, int direction, uint8_t* out) {
  TDataFile& data = *FDataTable->FDataFile;
  // The same 1-based bound as pages: number must be below the next ending record.
  if (number < 1 || number >= data.GetNextEndingRecord()) RaiseError(VORLEX_FILECORRUPT);
  TRecordPin slot;
  // The flag passed is true for every direction except READ_CURRENT.
  slot.Fetch(this, FDataTable, number, direction != READ_CURRENT, direction);
  const auto bytes = slot->Bytes();
  std::memcpy(out, bytes.data(), std::min<size_t>(bytes.size(), FRecordSize));
  // Only live records get the slot number written into their header; a deleted slot keeps the
  // bytes it carries there.
  if (out[rec::kStatus] != RECORD_DELETED) PutRecordNo(out, number);
}

int32_t TDataCursor::ReadAheadRecords(TDataCursor* cursor, int32_t number, int direction, int32_t maxCount) {
  // Without a reading cursor, read-ahead falls back to one record.
  return cursor ? cursor->GetNumReadAheadRecords(number, direction, maxCount) : 1;
}

}  // namespace vorlex
