// The cursor: opening and closing, fields and record buffers, validation,
// defaults, and the write operations with their locks and callbacks.
#include "engine/cursor/datacursor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

#include "engine/format/coding.h"
#include "engine/cursor/cursorinternal.h"
#include "engine/cursor/cursorpagestore.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"

namespace vorlex {

namespace {

// Today's day number and the milliseconds since midnight, local time.
void LocalNow(int32_t& days, int32_t& time) {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t seconds = ts.tv_sec;
  struct tm local {};
  localtime_r(&seconds, &local);
  days = 0;
  TryEncodeDays(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, days);
  time = 0;
  TryEncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), static_cast<int>(ts.tv_nsec / 1000000),
                time);
}

std::string NewGuidText() {
  static std::mutex lock;
  static std::mt19937_64 generator{std::random_device{}()};
  uint8_t bytes[16];
  {
    std::lock_guard<std::mutex> guard(lock);
    for (int i = 0; i < 16; i += 8) {
      const uint64_t v = generator();
      for (int j = 0; j < 8; ++j) bytes[i + j] = static_cast<uint8_t>(v >> (8 * j));
    }
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789ABCDEF";
  std::string text = "{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hex[bytes[i] >> 4];
    text += hex[bytes[i] & 15];
  }
  text += '}';
  return text;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool IsAutoInc(const TFieldDefinition& field) {
  return field.DataType == TYPE_INT32 && field.SubType == SUBTYPE_AUTOINC;
}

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

TSessionCursorSettings GetSessionCursorSettings(TDataSession& session) {
  return {session.FLockProtocol, session.FSessionLastAutoInc, session.FInsideEngine};
}

void ForgetSessionCursorSettings(TDataSession& session) {
  session.FLockProtocol = LOCK_PESSIMISTIC;
  session.FSessionLastAutoInc = 0;
  session.FInsideEngine = false;
}

// ---- guards --------------------------------------------------------------------------------

TDataCursor::TReadGuard::TReadGuard(TDataCursor& cursor, bool detectChanges) : FCursor(cursor) {
  cursor.CheckOpen();
  if (cursor.FOperationDepth++ > 0) return;
  try {
    bool changed = false;
    if (cursor.FDataSession.FStrictChangeDetection && cursor.HasLockObject()) {
      changed = cursor.FDataTable->ReadLockTable();
      cursor.FStrictReadLocked = true;
    }
    if (detectChanges && (changed || cursor.StampsChanged())) {
      cursor.Resynchronize();
    } else if (cursor.FPositionPending) {
      cursor.AfterWrite(true);
    }
  } catch (...) {
    --cursor.FOperationDepth;
    cursor.ReleaseReadLock();
    throw;
  }
}

TDataCursor::TReadGuard::~TReadGuard() {
  if (--FCursor.FOperationDepth == 0) FCursor.ReleaseReadLock();
}

TDataCursor::TWriteGuard::TWriteGuard(TDataCursor& cursor) : FCursor(cursor) {
  ++cursor.FOperationDepth;
  try {
    bool changed = false;
    if (!cursor.FDataTable->FInTransaction) {
      changed = cursor.FDataTable->WriteLockTable();
      FLocked = true;
    }
    if (changed || cursor.StampsChanged()) cursor.Resynchronize();
  } catch (...) {
    if (FLocked) Quietly([&] { cursor.FDataTable->WriteUnlockTable(); });
    --cursor.FOperationDepth;
    if (cursor.FOperationDepth == 0) cursor.ReleaseReadLock();
    throw;
  }
}

TDataCursor::TWriteGuard::~TWriteGuard() {
  if (FLocked) Quietly([&] { FCursor.FDataTable->WriteUnlockTable(); });
  if (--FCursor.FOperationDepth == 0) FCursor.ReleaseReadLock();
}

void TDataCursor::ReleaseReadLock() noexcept {
  if (!FDataTable) return;
  FStrictReadLocked = false;
  // Also lets go of a read lock a cache miss took during the operation.
  Quietly([&] { FDataTable->ReadUnlockTable(); });
}

// ---- construction, errors ------------------------------------------------------------------

TDataCursor::TDataCursor(TDataDirectory& directory, std::string tableName)
    : FDataDirectory(directory), FDataSession(directory.FDataSession), FTableName(std::move(tableName)) {}

TDataCursor::~TDataCursor() {
  if (FDataTable) Quietly([&] { CloseCursor(false); });
}

const std::string& TDataCursor::ErrorTableName() const {
  if (!FErrorTableName.empty()) return FErrorTableName;
  if (FDataTable) return FDataTable->ErrorTableNameRef();
  return FTableName;
}

void TDataCursor::RaiseError(uint16_t code, std::string fieldName, std::string indexName) const {
  FDataSession.FDataEngine.RaiseError(code, {.IndexName = std::move(indexName),
                                             .FieldName = std::move(fieldName),
                                             .TableName = ErrorTableName(),
                                             .DatabaseName = FDataDirectory.GetDatabaseName()});
}

void TDataCursor::CheckOpen() const {
  if (!FDataTable) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataCursor::CheckNotReadOnly() const {
  CheckOpen();
  if (FReadOnly || FDataTable->FReadOnly) RaiseError(VORLEX_OSEACCES);
}

bool TDataCursor::Shared() const { return !FDataTable->FExclusive; }

bool TDataCursor::HasLockObject() const { return !FDataTable->FExclusive && !FDataTable->FMarkedReadOnly; }

uint8_t TDataCursor::GetLockProtocol() const { return FDataSession.FLockProtocol; }

uint8_t TDataCursor::GetIndexCount() const { return FDataTable ? FDataTable->FIndexFile->GetIndexCount() : 0; }

// ---- open and close --------------------------------------------------------------------------

void TDataCursor::OpenCursor(bool /*noRemoteCall*/, bool initializeOnly) {
  if (FDataTable) return;
  // The table's data file asks the reading cursor how far to read ahead.
  SetReadAheadRecordsHook(&TDataCursor::ReadAheadRecords);
  TOpenTableOptions options;
  options.Exclusive = FExclusive;
  options.ReadOnly = FReadOnly;
  TDataTable& table = FDataDirectory.OpenDataTable(FTableName, FErrorTableName, options);
  FDataTable = &table;
  try {
    if (table.FReadOnly) FReadOnly = true;
    InitializeCursor();
    if (table.FMissingIndex) {
      // A read-only open writes nothing: the index stays missing until a
      // writing open or a repair makes it again.
      if (table.FReadOnly) RaiseError(VORLEX_INDEXMISSING);
      RebuildMissingIndex();
      LoadKeyInformation();
    }
    FBeginSequenceNumber = 1;
    FEndSequenceNumber = TableRecordCount();
    if (initializeOnly) return;
    SetIndexPos(0);
    SetToBegin();
  } catch (...) {
    Quietly([&] { CloseCursor(false); });
    throw;
  }
}

void TDataCursor::InitializeCursor() {
  TDataTable& table = *FDataTable;
  FLocaleID = static_cast<uint32_t>(table.FDataFile->FHeader.LocaleID);
  const uint32_t locale = FLocaleID;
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
  FHasValidityChecks = FHasDefaultValues = FHasAutoIncFields = FHasExpressionFields = FHasBlobFields = false;
  for (const TFieldDefinition& field : FFieldDefinitions) {
    if (field.Required || !field.Minimum.empty() || !field.Maximum.empty()) FHasValidityChecks = true;
    if (!field.Default.empty() && field.DataType != TYPE_BLOB) FHasDefaultValues = true;
    if (IsAutoInc(field)) FHasAutoIncFields = true;
    if (field.ExpressionField) FHasExpressionFields = true;
    if (field.DataType == TYPE_BLOB) FHasBlobFields = true;
  }
  RememberStamps();
  FCurrentRecord.assign(FRecordSize, 0);
  FLastRecord.assign(FRecordSize, 0);
  FScratchRecord.assign(FRecordSize, 0);
  FHashRecord.assign(FRecordSize, 0);
  FBeginBuffer.assign(KEY_BUFFER_SIZE, 0);
  FEndBuffer.assign(KEY_BUFFER_SIZE, 0);
  FKeyBuffer.assign(KEY_BUFFER_SIZE, 0);
  FKeyBuffer2.assign(KEY_BUFFER_SIZE, 0);
  FSearchBuffer.assign(KEY_BUFFER_SIZE, 0);
  FCurrentPage = TPageData(static_cast<uint32_t>(std::max(table.FDataFile->FHeader.IndexPageSize, 0)));
  FCurrentPage.SetErrorTableName(&table.ErrorTableNameRef());
  FPageStore = std::make_unique<TCursorPageStore>(*this, table);
  FIndexTree = std::make_unique<TIndexTree>(*FPageStore);
  FRangeInEffect = false;
  FIndexPos = 0;
  LoadKeyInformation();
  ResetIndexPosition();
  FBOF = FEOF = false;
}

void TDataCursor::LoadKeyInformation() {
  TDataTable& table = *FDataTable;
  const uint8_t count = table.FIndexFile->GetIndexCount();
  FIndexKeys.resize(static_cast<size_t>(count) + 1);
  table.WithErrorContext([&] {
    for (uint8_t pos = 0; pos <= count; ++pos) {
      UpdateKeyInformation(FIndexKeys[pos], pos, table.FIndexFile->GetIndexDefinition(pos),
                           table.FDataFile->Fields(), FLocaleID, table.ErrorTableNameRef());
    }
    UpdateKeyInformation(FPhysicalKey, PHYSICAL_INDEX_POS, TIndexDefinition{}, table.FDataFile->Fields(), FLocaleID,
                         table.ErrorTableNameRef());
  });
  FKeyInfo = FIndexPos == PHYSICAL_INDEX_POS || FIndexPos >= FIndexKeys.size() ? &FPhysicalKey
                                                                               : &FIndexKeys[FIndexPos];
}

void TDataCursor::RebuildMissingIndex() {
  TDataTable& table = *FDataTable;
  // A second cursor opened while the table still carries the mark finds the
  // descriptors already rebuilt: the primary index is only filled once per
  // recreated index file.
  if (table.FIndexFile->GetIndexDefinition(0).KeySize != 0) return;
  TWriteGuard guard(*this);
  if (table.FIndexFile->GetIndexDefinition(0).KeySize != 0) return;
  TIndexFile& index = *table.FIndexFile;
  index.SetIndexCount(0);
  index.SetIndexDefinition(0, MakeAutoPrimaryIndexDefinition());
  index.SetIndexDefinition(TEXT_INDEX_POS, MakeTextIndexDefinition());
  index.FIndexes.MarkIndexesDirty();
  index.FIndexes.MarkHeaderDirty();
  LoadKeyInformation();
  AddAutoPrimaryIndex();
  FlushBuffers(true, false, true, true, false);
}

void TDataCursor::AddAutoPrimaryIndex() {
  TDataTable& table = *FDataTable;
  TDataFile& data = *table.FDataFile;
  data.SetRecordCount(0);
  SelectTreeIndex(0);
  const int32_t used = data.GetNextEndingRecord() - 1;
  TReadingAllSlots reading(*this);
  for (int32_t number = 1; number <= used; ++number) {
    TRecordPin slot;
    slot.Fetch(this, &table, number, true, READ_FORWARD);
    if (slot->GetStatus() == RECORD_DELETED) continue;
    data.IncRecordCount();
    BuildKey(FIndexKeys[0], slot->Bytes().data(), FKeyBuffer.data());
    slot.Release();
    FIndexTree->AddIndexKey(FKeyBuffer.data(), number);
  }
}

void TDataCursor::CloseCursor(bool freeIfTemporary) {
  if (!FDataTable) return;
  TDataTable* table = FDataTable;
  Quietly([&] { FreeAllBlobs(true); });
  if (FEditLock != 0) InternalUnlockRecord(FEditLock);
  FEditLock = 0;
  FRangeInEffect = false;
  ResetIndexPosition();
  FIndexTree.reset();
  FPageStore.reset();
  FCurrentRecord.clear();
  FLastRecord.clear();
  FScratchRecord.clear();
  FHashRecord.clear();
  FPhysicalBitmap.clear();
  FPhysicalCount = 0;
  FIndexKeys.clear();
  FKeyInfo = &FPhysicalKey;
  ReleaseReadLock();
  FDataTable = nullptr;
  FDataDirectory.CloseDataTable(*table, freeIfTemporary, FSystemOpen);
}

// ---- change detection ---------------------------------------------------------------------------

void TDataCursor::RememberStamps() {
  FDataStamp = FDataTable->GetLastDataUpdateStamp();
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
  UpdateRange();
  RepositionCurrentRecord();
}

void TDataCursor::Resynchronize() {
  FPositionPending = false;
  RememberStamps();
  if (FIndexPos == PHYSICAL_INDEX_POS) BuildPhysicalBitmap();
  UpdateRange();
  RepositionCurrentRecord();
}

// ---- fields ------------------------------------------------------------------------------------

const TFieldDefinition& TDataCursor::GetFieldDefinition(uint16_t fieldNum) const {
  CheckOpen();
  if (fieldNum == RECORDID_FIELD_NUM) return RecordIDFieldDefinition();
  if (fieldNum == RECORDHASH_FIELD_NUM) return RecordHashFieldDefinition();
  if (fieldNum < 1 || fieldNum > FFieldDefinitions.size()) RaiseError(VORLEX_OUTOFRANGE, std::to_string(fieldNum));
  return FFieldDefinitions[fieldNum - 1];
}

const TFieldDefinition& TDataCursor::GetPhysicalFieldDefinition(uint16_t fieldNum) const {
  CheckOpen();
  const TFieldDefinition* field = FDataTable->FDataFile->GetFieldDefinitionByNumber(fieldNum);
  if (!field) RaiseError(VORLEX_OUTOFRANGE, std::to_string(fieldNum));
  return *field;
}

uint16_t TDataCursor::GetFieldNumber(std::string_view name) const {
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    if (SameFieldName(FFieldDefinitions[i].FieldName, name)) return static_cast<uint16_t>(i + 1);
  }
  RaiseError(VORLEX_OUTOFRANGE, std::string(name));
}

void TDataCursor::ClearRecord(uint8_t* recordBuffer) const { std::memset(recordBuffer, 0, FRecordSize); }

void TDataCursor::GetField(uint16_t fieldNum, const uint8_t* recordBuffer, bool& isBlank, uint8_t* fieldBuffer) const {
  InternalGetField(GetFieldDefinition(fieldNum), recordBuffer, isBlank, fieldBuffer);
}

void TDataCursor::PutField(uint16_t fieldNum, uint8_t* recordBuffer, const uint8_t* fieldBuffer) {
  InternalPutField(GetFieldDefinition(fieldNum), recordBuffer, fieldBuffer);
}

void TDataCursor::GetPhysicalField(uint16_t fieldNum, const uint8_t* recordBuffer, bool& isBlank,
                                   uint8_t* fieldBuffer) const {
  InternalGetField(GetPhysicalFieldDefinition(fieldNum), recordBuffer, isBlank, fieldBuffer);
}

void TDataCursor::PutPhysicalField(uint16_t fieldNum, uint8_t* recordBuffer, const uint8_t* fieldBuffer) {
  InternalPutField(GetPhysicalFieldDefinition(fieldNum), recordBuffer, fieldBuffer);
}

void TDataCursor::InternalGetField(const TFieldDefinition& field, const uint8_t* recordBuffer, bool& isBlank,
                                   uint8_t* fieldBuffer) const {
  if (field.FieldNum == RECORDID_FIELD_NUM || field.FieldNum == RECORDHASH_FIELD_NUM) {
    isBlank = false;
    if (fieldBuffer) std::memcpy(fieldBuffer, recordBuffer + field.Offset, field.DataSize);
    return;
  }
  if (field.Offset + 1u + field.DataSize > FRecordSize) RaiseError(VORLEX_HEADERCORRUPT);
  isBlank = recordBuffer[field.Offset] == 0;
  if (fieldBuffer) std::memcpy(fieldBuffer, recordBuffer + field.Offset + 1, field.DataSize);
}

void TDataCursor::InternalPutField(const TFieldDefinition& field, uint8_t* recordBuffer, const uint8_t* fieldBuffer,
                                   bool writeToExpressions, bool blobEmpty) {
  if (field.ExpressionField && !writeToExpressions) return;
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
        const size_t length = strnlen(text, field.DataSize > 0 ? field.DataSize - 1u : 0u);
        PutStringField(record, field, std::string_view(text, length), FCaseMapper, tableName);
        break;
      }
      case TYPE_BLOB: {
        std::span<uint8_t> area = FieldValueArea(record, field, tableName);
        std::memcpy(area.data() + kBlobBlockNumber, fieldBuffer, 4);
        if (coding::GetI32(fieldBuffer) < 0) recordBuffer[field.Offset] = blobEmpty ? 0 : 1;
        break;
      }
      case TYPE_BOOL:
        PutBooleanField(record, field, coding::GetU16(fieldBuffer), tableName);
        break;
      default:
        PutRawField(record, field, std::span<const uint8_t>(fieldBuffer, field.DataSize), tableName);
        break;
    }
  });
}

void TDataCursor::PutString(uint16_t fieldNum, uint8_t* recordBuffer, std::string_view value) {
  const TFieldDefinition& field = GetFieldDefinition(fieldNum);
  std::vector<uint8_t> text(std::max<size_t>(field.DataSize, value.size() + 1), 0);
  std::memcpy(text.data(), value.data(), value.size());
  InternalPutField(field, recordBuffer, text.data());
}

std::string TDataCursor::GetString(uint16_t fieldNum, const uint8_t* recordBuffer) const {
  const TFieldDefinition& field = GetFieldDefinition(fieldNum);
  return GetStringField(std::span<const uint8_t>(recordBuffer, FRecordSize), field, ErrorTableName());
}

void TDataCursor::PutInt32(uint16_t fieldNum, uint8_t* recordBuffer, int32_t value) {
  uint8_t bytes[4];
  coding::PutI32(bytes, value);
  PutField(fieldNum, recordBuffer, bytes);
}

bool TDataCursor::GetInt32(uint16_t fieldNum, const uint8_t* recordBuffer, int32_t& value) const {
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
  return vorlex::CalcRecordHash(std::span<const uint8_t>(recordBuffer, FRecordSize),
                                FDataTable->FDataFile->Fields().Definitions(), FDataTable->FIsResultSet);
}

// ---- defaults ------------------------------------------------------------------------------------

void TDataCursor::InitRecord(uint8_t* recordBuffer) {
  CheckOpen();
  ClearRecord(recordBuffer);
  if (!FHasDefaultValues) return;
  for (const TFieldDefinition& field : FDataTable->FDataFile->Fields().Definitions()) {
    if (field.DataType == TYPE_BLOB || field.Default.empty()) continue;
    ApplyDefault(field, recordBuffer);
  }
}

namespace {

[[noreturn]] void ConversionError(const std::string& format, const std::string& text) {
  std::string message = format;
  const size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, text);
  throw EDatabaseError(message);
}

}  // namespace

// Converts a Default, Minimum or Maximum text into the stored value bytes of
// the field (DataSize bytes); false for a type that takes no such value.
static bool ConvertConstant(const TFieldDefinition& field, const std::string& text, std::vector<uint8_t>& value) {
  value.assign(std::max<size_t>(field.DataSize, 8), 0);
  uint8_t* out = value.data();
  int32_t days = 0, time = 0;
  switch (field.DataType) {
    case TYPE_ZSTRING: {
      std::string s = SameText(text, CURRENT_GUID_TEXT) ? NewGuidText() : text;
      value.assign(std::max<size_t>(field.DataSize, s.size() + 1), 0);
      std::memcpy(value.data(), s.data(), s.size());
      return true;
    }
    case TYPE_DATE:
      if (text == CURRENT_DATE_TEXT) {
        LocalNow(days, time);
      } else if (!ParseDateText(text, days)) {
        ConversionError("'%s' is not a valid date", text);
      }
      coding::PutI32(out, days);
      return true;
    case TYPE_TIME:
      if (text == CURRENT_TIME_TEXT) {
        LocalNow(days, time);
      } else if (!ParseTimeText(text, time)) {
        ConversionError("'%s' is not a valid time", text);
      }
      coding::PutI32(out, time);
      return true;
    case TYPE_TIMESTAMP:
      if (text == CURRENT_TIMESTAMP_TEXT) {
        LocalNow(days, time);
      } else if (text == CURRENT_DATE_TEXT) {
        LocalNow(days, time);
        time = 0;
      } else if (text == CURRENT_TIME_TEXT) {
        LocalNow(days, time);
        days = DATE_DELTA;
      } else if (!ParseDateTimeText(text, days, time)) {
        ConversionError("'%s' is not a valid date and time", text);
      }
      coding::PutF64(out, EncodeTimeStamp(days, time));
      return true;
    case TYPE_BOOL: {
      bool b = false;
      if (!ParseBooleanText(text, b)) ConversionError("'%s' is not a valid boolean", text);
      coding::PutU16(out, b ? 1 : 0);
      return true;
    }
    case TYPE_INT16: {
      int64_t v = 0;
      if (!ParseIntegerText(text, INT16_MIN, INT16_MAX, v)) ConversionError("'%s' is not a valid integer value", text);
      coding::PutI16(out, static_cast<int16_t>(v));
      return true;
    }
    case TYPE_UINT16: {
      int64_t v = 0;
      if (!ParseIntegerText(text, 0, UINT16_MAX, v)) ConversionError("'%s' is not a valid integer value", text);
      coding::PutU16(out, static_cast<uint16_t>(v));
      return true;
    }
    case TYPE_INT32: {
      int64_t v = 0;
      if (!ParseIntegerText(text, INT32_MIN, INT32_MAX, v)) ConversionError("'%s' is not a valid integer value", text);
      coding::PutI32(out, static_cast<int32_t>(v));
      return true;
    }
    case TYPE_INT64: {
      int64_t v = 0;
      if (!ParseIntegerText(text, INT64_MIN, INT64_MAX, v)) ConversionError("'%s' is not a valid integer value", text);
      coding::PutI64(out, v);
      return true;
    }
    case TYPE_FLOAT: {
      double v = 0;
      if (!ParseFloatText(text, v)) ConversionError("'%s' is not a valid floating point value", text);
      coding::PutF64(out, v);
      return true;
    }
    case TYPE_BCD: {
      int64_t v = 0;
      if (!ParseCurrencyText(text, v)) ConversionError("'%s' is not a valid floating point value", text);
      value.assign(std::max<size_t>(field.DataSize, BCD_SIZE), 0);
      CurrencyToBCD(v, field.Decimals, value.data());
      return true;
    }
    default:
      return false;
  }
}

bool TDataCursor::ApplyDefault(const TFieldDefinition& field, uint8_t* recordBuffer) {
  std::vector<uint8_t> value;
  if (!ConvertConstant(field, field.Default, value)) {
    if (field.DataType == TYPE_BYTES || field.DataType == TYPE_VARBYTES) {
      value.assign(field.DataSize, 0);
      std::memcpy(value.data(), field.Default.data(), std::min<size_t>(field.Default.size(), field.DataSize));
    } else {
      return false;
    }
  }
  InternalPutField(field, recordBuffer, value.data());
  return true;
}

// ---- validation ----------------------------------------------------------------------------------

namespace {

// The stored value of a field as a comparable quantity.
struct TComparable {
  enum class TKind : uint8_t { None, Integer, Float, String } Kind = TKind::None;
  int64_t Integer = 0;
  double Float = 0;
};

TComparable ToComparable(const TFieldDefinition& field, const uint8_t* value) {
  TComparable c;
  switch (field.DataType) {
    case TYPE_INT16:
      c.Kind = TComparable::TKind::Integer;
      c.Integer = coding::GetI16(value);
      break;
    case TYPE_UINT16:
    case TYPE_BOOL:
      c.Kind = TComparable::TKind::Integer;
      c.Integer = coding::GetU16(value);
      break;
    case TYPE_INT32:
    case TYPE_DATE:
    case TYPE_TIME:
      c.Kind = TComparable::TKind::Integer;
      c.Integer = coding::GetI32(value);
      break;
    case TYPE_INT64:
      c.Kind = TComparable::TKind::Integer;
      c.Integer = coding::GetI64(value);
      break;
    case TYPE_FLOAT:
    case TYPE_TIMESTAMP:
      c.Kind = TComparable::TKind::Float;
      c.Float = coding::GetF64(value);
      break;
    case TYPE_BCD: {
      int64_t currency = 0;
      c.Kind = TComparable::TKind::Integer;
      c.Integer = BCDToCurrency(value, currency) ? currency : 0;
      break;
    }
    case TYPE_ZSTRING:
      c.Kind = TComparable::TKind::String;
      break;
    default:
      break;
  }
  return c;
}

}  // namespace

bool TDataCursor::CheckField(const std::string& bound, bool isMaximum, const uint8_t* value,
                             const TFieldDefinition& field) const {
  if (field.DataType == TYPE_BOOL) {
    bool b = false;
    if (!ParseBooleanText(bound, b)) return true;
    const bool v = coding::GetU16(value) != 0;
    // A minimum of FALSE refuses TRUE, a maximum of TRUE refuses FALSE.
    if (!isMaximum && !b) return !v;
    if (isMaximum && b) return v;
    return true;
  }
  std::vector<uint8_t> boundValue;
  if (!ConvertConstant(field, bound, boundValue)) return true;
  int order = 0;
  if (field.DataType == TYPE_ZSTRING) {
    std::string a(reinterpret_cast<const char*>(value), strnlen(reinterpret_cast<const char*>(value), field.DataSize));
    std::string b(reinterpret_cast<const char*>(boundValue.data()),
                  strnlen(reinterpret_cast<const char*>(boundValue.data()), boundValue.size()));
    order = OSCompareStrings(FLocaleID, a.c_str(), b.c_str(), 0, false);
  } else {
    const TComparable v = ToComparable(field, value);
    const TComparable b = ToComparable(field, boundValue.data());
    if (v.Kind == TComparable::TKind::Integer) {
      order = v.Integer < b.Integer ? -1 : (v.Integer > b.Integer ? 1 : 0);
    } else if (v.Kind == TComparable::TKind::Float) {
      order = v.Float < b.Float ? -1 : (v.Float > b.Float ? 1 : 0);
    } else {
      return true;
    }
  }
  return isMaximum ? order <= 0 : order >= 0;
}

void TDataCursor::CheckRecordValidity(const uint8_t* recordBuffer) const {
  std::vector<uint8_t> value;
  for (const TFieldDefinition& field : FDataTable->FDataFile->Fields().Definitions()) {
    if (!field.Required && field.Minimum.empty() && field.Maximum.empty()) continue;
    value.assign(std::max<size_t>(field.DataSize, 8) + 1, 0);
    bool blank = true;
    InternalGetField(field, recordBuffer, blank, value.data());
    if (field.Required && blank) RaiseError(VORLEX_REQDERR, field.FieldName);
    if (blank && field.DataType != TYPE_ZSTRING) continue;
    if (blank) std::fill(value.begin(), value.end(), 0);
    if (!field.Minimum.empty() && !CheckField(field.Minimum, false, value.data(), field)) {
      RaiseError(VORLEX_MINVALERR, field.FieldName);
    }
    if (!field.Maximum.empty() && !CheckField(field.Maximum, true, value.data(), field)) {
      RaiseError(VORLEX_MAXVALERR, field.FieldName);
    }
  }
}

// ---- record locks ----------------------------------------------------------------------------------

void TDataCursor::InternalLockRecord(int32_t number) {
  if (!HasLockObject()) return;
  if (FDataTable->LockRecord(number)) Resynchronize();
}

void TDataCursor::InternalUnlockRecord(int32_t number) noexcept {
  if (!HasLockObject() || number <= 0) return;
  Quietly([&] { FDataTable->UnlockRecord(number); });
}

void TDataCursor::LockRecord(int32_t recordToLock) {
  TReadGuard guard(*this);
  InternalLockRecord(recordToLock == 0 ? FCurRecordNumber : recordToLock);
}

void TDataCursor::UnlockRecord(int32_t recordToUnlock, bool /*noRemoteCall*/) {
  CheckOpen();
  if (!HasLockObject()) return;
  FDataTable->UnlockRecord(recordToUnlock == 0 ? FCurRecordNumber : recordToUnlock);
}

bool TDataCursor::RecordIsLocked(int32_t recordNumber) const {
  CheckOpen();
  const int32_t number = recordNumber == 0 ? FCurRecordNumber : recordNumber;
  return FDataTable->RecordIsLocked(number);
}

// ---- flushing ---------------------------------------------------------------------------------------

void TDataCursor::FlushBuffers(bool forceFlush, bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader,
                               bool forceBlobHeader) {
  if (forceFlush || !FDataTable->FExclusive) {
    FDataTable->FlushBuffers(adjustBuffers, forceDataHeader, forceIndexHeader, forceBlobHeader, false);
  } else {
    FDataTable->UpdateHeaderStamps(forceDataHeader, forceIndexHeader, forceBlobHeader);
  }
  RememberStamps();
}

// ---- callbacks ------------------------------------------------------------------------------------

namespace {

// Marks the session as inside a callback of the engine for the guard's
// lifetime and restores the previous mark afterwards (callbacks nest when
// trigger code writes records).
class TInsideEngine {
 public:
  explicit TInsideEngine(TDataSession& session) : FSession(session), FWasInside(session.FInsideEngine) {
    session.FInsideEngine = true;
  }
  ~TInsideEngine() { FSession.FInsideEngine = FWasInside; }
  TInsideEngine(const TInsideEngine&) = delete;
  TInsideEngine& operator=(const TInsideEngine&) = delete;

 private:
  TDataSession& FSession;
  bool FWasInside;
};

}  // namespace

void TDataCursor::CallTrigger(uint16_t triggerType, const uint8_t* oldRecord, uint8_t* record,
                              int32_t recordNumber) {
  if (FSuppressTriggers) return;
  const TEngineCallbacks& callbacks = FDataSession.FDataEngine.GetCallbacks();
  if (!callbacks.Trigger) return;
  TInsideEngine inside(FDataSession);
  callbacks.Trigger(callbacks.TriggerClientData, triggerType, &FDataSession, oldRecord, record, recordNumber, this,
                    &FDataDirectory);
}

template <class TBody>
void TDataCursor::RunWithErrorCallback(uint16_t errorType, uint8_t* recordBuffer, int32_t recordNumber,
                                       TBody&& body) {
  for (;;) {
    try {
      body();
      return;
    } catch (const EVORLEXEngineError& e) {
      uint8_t response = ERROR_RESPONSE_FAIL;
      const TEngineCallbacks& callbacks = FDataSession.FDataEngine.GetCallbacks();
      if (!FSuppressTriggers && callbacks.Error) {
        TInsideEngine inside(FDataSession);
        callbacks.Error(callbacks.ErrorClientData, errorType, &FDataSession, response, e, recordBuffer,
                        recordNumber, this, &FDataDirectory);
      }
      if (response == ERROR_RESPONSE_RETRY) continue;
      if (response == ERROR_RESPONSE_ABORT) throw EAbort();
      throw;
    }
  }
}

// ---- counters ---------------------------------------------------------------------------------------

void TDataCursor::SetAutoIncFields(uint8_t* recordBuffer, bool increment) {
  TDataFile& data = *FDataTable->FDataFile;
  for (const TFieldDefinition& field : data.Fields().Definitions()) {
    if (!IsAutoInc(field)) continue;
    uint8_t* area = recordBuffer + field.Offset;
    if (!increment) {
      if (area[0] != 0) continue;
      area[0] = 1;
      coding::PutI32(area + 1, NextIdentifier(data.GetLastAutoIncID()));
      continue;
    }
    if (area[0] == 0) continue;
    const int32_t value = coding::GetI32(area + 1);
    // The value that follows the counter is taken even when it wrapped
    // around, so that a wrapped counter keeps moving.
    const int32_t last = data.GetLastAutoIncID();
    if (value > last || value == NextIdentifier(last)) data.SetLastAutoIncID(value);
    FDataSession.FSessionLastAutoInc = data.GetLastAutoIncID();
  }
}

void TDataCursor::SetRecordID(uint8_t* recordBuffer, bool increment) {
  TDataFile& data = *FDataTable->FDataFile;
  if (!increment) {
    if (!FSuppressRecordIDs) PutRecordID(recordBuffer, NextIdentifier(data.GetLastRecordID()));
    return;
  }
  const int32_t id = GetRecordID(recordBuffer);
  const int32_t last = data.GetLastRecordID();
  // After 2147483647 comes 1, and the counter follows it.
  if (id > last || id == NextIdentifier(last)) data.SetLastRecordID(id);
}

// ---- free-record chain -------------------------------------------------------------------------------

int32_t TDataCursor::GetNextFreeRecord(TRecordPin& slot) {
  TDataFile& data = *FDataTable->FDataFile;
  const int32_t head = data.FHeader.NextFreeRecord;
  const int32_t number = head != 0 ? head : data.GetNextEndingRecord();
  slot.Fetch(this, FDataTable, number, false, READ_CURRENT);
  if (head != 0) {
    data.SetNextFreeRecordNumber(slot->GetStatus() == RECORD_DELETED ? slot->GetNextFreeNumber() : 0);
  }
  slot->SetOriginalNumber(number);
  return number;
}

void TDataCursor::SetNextFreeRecord(TRecordPin& slot) {
  TDataFile& data = *FDataTable->FDataFile;
  slot->SetStatus(RECORD_DELETED);
  const int32_t head = data.FHeader.NextFreeRecord;
  slot->SetNextFreeNumber(head == data.GetNextEndingRecord() ? 0 : head);
  data.SetNextFreeRecordNumber(slot->FNumber);
}

// ---- keys ----------------------------------------------------------------------------------------------

void TDataCursor::BuildKey(const TKeyInformation& info, const uint8_t* recordBuffer, uint8_t* key) const {
  GetKeyValues(info, std::span<const uint8_t>(recordBuffer, FRecordSize), key);
}

void TDataCursor::SelectTreeIndex(uint8_t indexPos) {
  const TKeyInformation& info = FIndexKeys[indexPos];
  FPageStore->SetIndex(indexPos, &info);
  const TIndexDefinition& definition = FDataTable->FIndexFile->GetIndexDefinition(indexPos);
  FIndexTree->SetIndex(indexPos, KeyDescriptionOf(definition),
                       definition.IndexName.empty() ? std::string_view(PRIMARY_INDEX_NAME)
                                                    : std::string_view(definition.IndexName));
}

void TDataCursor::CheckKeyViolations(const uint8_t* newRecord, const uint8_t* oldRecord) {
  for (size_t pos = 0; pos < FIndexKeys.size(); ++pos) {
    const TKeyInformation& info = FIndexKeys[pos];
    if (!info.KeyUnique || info.KeySize == 0) continue;
    BuildKey(info, newRecord, FKeyBuffer.data());
    if (oldRecord) {
      BuildKey(info, oldRecord, FKeyBuffer2.data());
      if (std::memcmp(FKeyBuffer.data(), FKeyBuffer2.data(), info.KeySize) == 0) continue;
    }
    SelectTreeIndex(static_cast<uint8_t>(pos));
    if (FIndexTree->CheckForKeyViolation(FKeyBuffer.data())) {
      RaiseError(VORLEX_KEYVIOL, {}, info.IndexName.empty() ? PRIMARY_INDEX_NAME : info.IndexName);
    }
  }
}

// ---- append ------------------------------------------------------------------------------------------------

void TDataCursor::AppendRecord(uint8_t* recordBuffer, bool refreshFilter, bool setRecordHash, bool skipKeyChecks,
                               bool skipAutoInc, bool copyRecordNo) {
  CheckNotReadOnly();
  RunWithErrorCallback(ERROR_INSERT, recordBuffer, -1, [&] {
    InternalAppend(recordBuffer, refreshFilter, setRecordHash, skipKeyChecks, skipAutoInc, copyRecordNo);
  });
}

void TDataCursor::InternalAppend(uint8_t* recordBuffer, bool refreshFilter, bool setRecordHash, bool skipKeyChecks,
                                 bool skipAutoInc, bool copyRecordNo) {
  std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
  CallTrigger(TRIGGER_BEFORE_INSERT, FLastRecord.data(), recordBuffer, -1);
  int32_t number = 0;
  {
    TWriteGuard guard(*this);
    TDataTable& table = *FDataTable;
    TDataFile& data = *table.FDataFile;
    const int32_t head = data.FHeader.NextFreeRecord;
    number = head != 0 ? head : data.GetNextEndingRecord();
    if (head != 0) {
      // A chain head that is not a free slot would have a live record
      // overwritten: refused before anything is written.
      if (head >= data.GetNextEndingRecord() || head < 0) RaiseError(VORLEX_FILECORRUPT);
      TRecordPin peek;
      Restarting([&](bool) { peek.Fetch(this, &table, head, false, READ_CURRENT); });
      if (peek->GetStatus() != RECORD_DELETED) RaiseError(VORLEX_FILECORRUPT);
    }
    InternalLockRecord(number);
    try {
      uint8_t* scratch = FScratchRecord.data();
      std::memcpy(scratch, recordBuffer, FRecordSize);
      scratch[rec::kStatus] = RECORD_VALID;
      if (!copyRecordNo) PutRecordNo(scratch, 0);
      if (FHasAutoIncFields && !skipAutoInc) SetAutoIncFields(scratch, false);
      if (FHasValidityChecks) CheckRecordValidity(scratch);
      SetRecordID(scratch, false);
      if (setRecordHash) PutRecordHash(scratch, CalcRecordHash(scratch));
      if (!skipKeyChecks) CheckKeyViolations(scratch, nullptr);
      // Nothing has been written up to here.

      TRecordPin slot;
      GetNextFreeRecord(slot);
      bool blobsWritten = false;
      if (FHasBlobFields) {
        // A reused slot keeps its chains: the new values go into them.
        std::memcpy(FHashRecord.data(), slot->Bytes().data(), FRecordSize);
        blobsWritten = PostRecordBlobs(scratch, FHashRecord.data());
      }
      if (!copyRecordNo) PutRecordNo(scratch, number);
      std::memcpy(slot->Bytes().data(), scratch, FRecordSize);
      slot->MarkDirty();
      data.IncRecordCount();
      if (FHasAutoIncFields) SetAutoIncFields(scratch, true);
      SetRecordID(scratch, true);
      for (size_t pos = 0; pos < FIndexKeys.size(); ++pos) {
        if (FIndexKeys[pos].KeySize == 0) continue;
        SelectTreeIndex(static_cast<uint8_t>(pos));
        BuildKey(FIndexKeys[pos], scratch, FKeyBuffer.data());
        FIndexTree->AddIndexKey(FKeyBuffer.data(), number);
      }
      if (FHasBlobFields) DiscardPostedBlobs();
      std::memcpy(FCurrentRecord.data(), scratch, FRecordSize);
      PutRecordNo(FCurrentRecord.data(), number);
      FCurRecordNumber = number;
      FBOF = FEOF = false;
      // The caller's buffer gets the slot number and the BLOB references
      // that replaced its handles.
      PutRecordNo(recordBuffer, number);
      PutRecordID(recordBuffer, GetRecordID(scratch));
      if (FHasBlobFields) {
        for (const TFieldDefinition& field : data.Fields().Definitions()) {
          if (field.DataType != TYPE_BLOB) continue;
          std::memcpy(recordBuffer + field.Offset + 1, scratch + field.Offset + 1, 8);
        }
      }
      slot.Release();
      FlushBuffers(false, false, true, true, blobsWritten);
      if (FIndexPos == PHYSICAL_INDEX_POS) SetPhysicalLive(number, true);
      AfterWrite(refreshFilter);
    } catch (...) {
      InternalUnlockRecord(number);
      throw;
    }
    InternalUnlockRecord(number);
  }
  CallTrigger(TRIGGER_AFTER_INSERT, FLastRecord.data(), recordBuffer, number);
  std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
}

// ---- modify --------------------------------------------------------------------------------------------------

void TDataCursor::ModifyRecord(uint8_t* recordBuffer, bool unlockIt, bool refreshFilter, bool skipKeyChecks) {
  CheckNotReadOnly();
  RunWithErrorCallback(ERROR_UPDATE, recordBuffer, FCurRecordNumber,
                       [&] { InternalModify(recordBuffer, unlockIt, refreshFilter, skipKeyChecks); });
}

void TDataCursor::InternalModify(uint8_t* recordBuffer, bool unlockIt, bool refreshFilter, bool skipKeyChecks) {
  // Trigger code may read the BLOBs of the record as it was.
  const bool blobCopies =
      FHasBlobFields && !FSuppressTriggers && FDataSession.FDataEngine.GetCallbacks().Trigger != nullptr;
  if (blobCopies) CreateBlobCopies(FLastRecord.data(), true);
  struct TFreeCopies {
    TDataCursor* Cursor;
    bool Active;
    ~TFreeCopies() {
      if (Active) Quietly([&] { Cursor->FreeBlobCopies(Cursor->FLastRecord.data(), true); });
    }
    void Now() {
      if (Active) Cursor->FreeBlobCopies(Cursor->FLastRecord.data(), true);
      Active = false;
    }
  } freeCopies{this, blobCopies};
  CallTrigger(TRIGGER_BEFORE_UPDATE, FLastRecord.data(), recordBuffer, FCurRecordNumber);
  const bool optimistic = GetLockProtocol() == LOCK_OPTIMISTIC;
  int32_t number = 0;
  {
    TWriteGuard guard(*this);
    TDataTable& table = *FDataTable;
    TDataFile& data = *table.FDataFile;
    number = FCurRecordNumber;
    if (number <= 0 || (FBOF && FEOF)) RaiseError(VORLEX_NOCURRREC);
    // The record as it is now.
    Restarting([&](bool) { ReadRecord(number, READ_CURRENT, FCurrentRecord.data()); });
    bool lockedHere = false;
    if (optimistic && Shared()) {
      if (GetRecordStatus(FCurrentRecord.data()) == RECORD_DELETED ||
          GetRecordHash(FLastRecord.data()) != GetRecordHash(FCurrentRecord.data())) {
        RaiseError(VORLEX_KEYORRECDELETED);
      }
      InternalLockRecord(number);
      lockedHere = true;
    } else if (GetRecordStatus(FCurrentRecord.data()) == RECORD_DELETED) {
      RaiseError(VORLEX_KEYORRECDELETED);
    }
    try {
      uint8_t* scratch = FScratchRecord.data();
      std::memcpy(scratch, recordBuffer, FRecordSize);
      scratch[rec::kStatus] = RECORD_VALID;
      PutRecordNo(scratch, number);
      if (FHasValidityChecks) CheckRecordValidity(scratch);
      if (!FSuppressRecordIDs) PutRecordID(scratch, GetRecordID(FCurrentRecord.data()));
      PutRecordHash(scratch, CalcRecordHash(scratch));
      if (!skipKeyChecks) CheckKeyViolations(scratch, FCurrentRecord.data());
      // Nothing has been written up to here.

      TRecordPin slot;
      Restarting([&](bool) { slot.Fetch(this, &table, number, false, READ_CURRENT); });
      bool blobsWritten = false;
      if (FHasBlobFields) {
        // Fields the caller does not hold open keep the record's chains.
        std::memcpy(FHashRecord.data(), slot->Bytes().data(), FRecordSize);
        blobsWritten = PostRecordBlobs(scratch, FHashRecord.data());
      }
      std::memcpy(slot->Bytes().data(), scratch, FRecordSize);
      slot->MarkDirty();
      SetRecordID(scratch, true);
      bool indexChanged = false;
      for (size_t pos = 0; pos < FIndexKeys.size(); ++pos) {
        const TKeyInformation& info = FIndexKeys[pos];
        if (info.KeySize == 0) continue;
        BuildKey(info, FCurrentRecord.data(), FKeyBuffer2.data());
        BuildKey(info, scratch, FKeyBuffer.data());
        if (std::memcmp(FKeyBuffer.data(), FKeyBuffer2.data(), info.KeySize) == 0) continue;
        SelectTreeIndex(static_cast<uint8_t>(pos));
        FIndexTree->UpdateIndexKey(FKeyBuffer2.data(), FKeyBuffer.data(), number);
        indexChanged = true;
      }
      if (FHasBlobFields) DiscardPostedBlobs();
      slot.Release();
      std::memcpy(FCurrentRecord.data(), scratch, FRecordSize);
      if (FHasBlobFields) {
        for (const TFieldDefinition& field : data.Fields().Definitions()) {
          if (field.DataType != TYPE_BLOB) continue;
          std::memcpy(recordBuffer + field.Offset + 1, scratch + field.Offset + 1, 8);
        }
      }
      PutRecordHash(recordBuffer, GetRecordHash(scratch));
      PutRecordNo(recordBuffer, number);
      FlushBuffers(false, false, true, indexChanged, blobsWritten);
      if (!optimistic && unlockIt && FEditLock == number) {
        InternalUnlockRecord(number);
        FEditLock = 0;
      }
      if (indexChanged) {
        AfterWrite(refreshFilter);
      }
    } catch (...) {
      if (lockedHere) InternalUnlockRecord(number);
      throw;
    }
    if (lockedHere) InternalUnlockRecord(number);
  }
  freeCopies.Now();
  CallTrigger(TRIGGER_AFTER_UPDATE, FLastRecord.data(), recordBuffer, number);
  std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
}

// ---- delete --------------------------------------------------------------------------------------------------

void TDataCursor::DeleteRecord(uint8_t* recordBuffer, bool refreshFilter) {
  CheckNotReadOnly();
  RunWithErrorCallback(ERROR_DELETE, recordBuffer, FCurRecordNumber,
                       [&] { InternalDelete(recordBuffer, refreshFilter); });
}

void TDataCursor::InternalDelete(uint8_t* recordBuffer, bool refreshFilter) {
  std::memcpy(FLastRecord.data(), FCurrentRecord.data(), FRecordSize);
  CallTrigger(TRIGGER_BEFORE_DELETE, FLastRecord.data(), recordBuffer, FCurRecordNumber);
  int32_t number = 0;
  {
    TWriteGuard guard(*this);
    TDataTable& table = *FDataTable;
    TDataFile& data = *table.FDataFile;
    if (FBOF && FEOF) {
      ClearRecord(recordBuffer);
      RaiseError(VORLEX_NOCURRREC);
    }
    number = FCurRecordNumber;
    if (number <= 0) RaiseError(VORLEX_NOCURRREC);
    // A record this cursor locked for editing stays locked by that edit.
    const bool heldBefore = HasLockObject() && FEditLock == number;
    if (!heldBefore) InternalLockRecord(number);
    try {
      Restarting([&](bool) { ReadRecord(number, READ_CURRENT, FCurrentRecord.data()); });
      if (Shared() && (GetRecordStatus(FCurrentRecord.data()) == RECORD_DELETED ||
                       GetRecordHash(recordBuffer) != GetRecordHash(FCurrentRecord.data()))) {
        RaiseError(VORLEX_KEYORRECDELETED);
      }
      if (GetRecordStatus(FCurrentRecord.data()) == RECORD_DELETED) RaiseError(VORLEX_KEYORRECDELETED);
      TRecordPin slot;
      Restarting([&](bool) { slot.Fetch(this, &table, number, false, READ_CURRENT); });
      for (size_t pos = 0; pos < FIndexKeys.size(); ++pos) {
        const TKeyInformation& info = FIndexKeys[pos];
        if (info.KeySize == 0) continue;
        SelectTreeIndex(static_cast<uint8_t>(pos));
        BuildKey(info, FCurrentRecord.data(), FKeyBuffer.data());
        FIndexTree->RemoveIndexKey(FKeyBuffer.data());
      }
      data.DecRecordCount();
      bool blobsWritten = false;
      if (FHasBlobFields) {
        uint8_t* scratch = FScratchRecord.data();
        std::memcpy(scratch, FCurrentRecord.data(), FRecordSize);
        DeleteAllBlobs(scratch);
        blobsWritten = PostRecordBlobs(scratch, FCurrentRecord.data());
        FreeAllBlobs(false);
        // The slot keeps its chains (emptied) for the next record stored in it.
        for (const TFieldDefinition& field : data.Fields().Definitions()) {
          if (field.DataType != TYPE_BLOB) continue;
          std::memcpy(slot->Bytes().data() + field.Offset + 1, scratch + field.Offset + 1, 8);
        }
      }
      SetNextFreeRecord(slot);
      slot->MarkDirty();
      std::memcpy(FCurrentRecord.data(), slot->Bytes().data(), FRecordSize);
      FBOF = FEOF = false;
      slot.Release();
      FlushBuffers(false, false, true, true, blobsWritten);
      if (FIndexPos == PHYSICAL_INDEX_POS) SetPhysicalLive(number, false);
      AfterWrite(refreshFilter);
    } catch (...) {
      if (!heldBefore) InternalUnlockRecord(number);
      throw;
    }
    InternalUnlockRecord(number);
    if (heldBefore) FEditLock = 0;
  }
  std::fill(FScratchRecord.begin(), FScratchRecord.end(), 0);
  PutRecordNo(FScratchRecord.data(), number);
  CallTrigger(TRIGGER_AFTER_DELETE, FLastRecord.data(), FScratchRecord.data(), number);
  std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
}

// ---- reading for edit ------------------------------------------------------------------------------------------

uint16_t TDataCursor::GetCurrentRecord(uint8_t* recordBuffer, bool lockIt) {
  TReadGuard guard(*this);
  if (lockIt && !(FBOF && FEOF) && FCurRecordNumber > 0) {
    const int32_t number = FCurRecordNumber;
    if (GetLockProtocol() == LOCK_PESSIMISTIC) {
      if (FEditLock != number) {
        if (FEditLock != 0) InternalUnlockRecord(FEditLock);
        FEditLock = 0;
        InternalLockRecord(number);
        if (HasLockObject()) FEditLock = number;
      }
      try {
        if (FCurRecordNumber == number) RefreshCurrentRecord();
        if (Shared() && (FCurRecordNumber != number || GetRecordStatus(FCurrentRecord.data()) == RECORD_DELETED ||
                         GetRecordHash(recordBuffer) != GetRecordHash(FCurrentRecord.data()))) {
          RaiseError(VORLEX_KEYORRECDELETED);
        }
      } catch (...) {
        InternalUnlockRecord(number);
        FEditLock = 0;
        throw;
      }
    } else {
      RefreshCurrentRecord();
      if (Shared() && (GetRecordStatus(FCurrentRecord.data()) == RECORD_DELETED ||
                       GetRecordHash(recordBuffer) != GetRecordHash(FCurrentRecord.data()))) {
        RaiseError(VORLEX_KEYORRECDELETED);
      }
    }
    std::memcpy(FLastRecord.data(), FCurrentRecord.data(), FRecordSize);
  }
  if (FBOF && FEOF) {
    ClearRecord(recordBuffer);
    return VORLEX_NOCURRREC;
  }
  if (FBOF) {
    ClearRecord(recordBuffer);
    return VORLEX_BOF;
  }
  if (FEOF) {
    ClearRecord(recordBuffer);
    return VORLEX_EOF;
  }
  std::memcpy(recordBuffer, FCurrentRecord.data(), FRecordSize);
  return VORLEX_NONE;
}

void TDataCursor::CancelRecord() {
  CheckOpen();
  if (FEditLock != 0) {
    InternalUnlockRecord(FEditLock);
    FEditLock = 0;
  }
  std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
}

uint16_t TDataCursor::CloneCurrentRecord(uint8_t* recordBuffer) {
  TReadGuard guard(*this);
  RefreshCurrentRecord();
  if (FBOF && FEOF) return VORLEX_NOCURRREC;
  ClearRecord(recordBuffer);
  const uint8_t* source = FCurrentRecord.data();
  for (const TFieldDefinition& field : FDataTable->FDataFile->Fields().Definitions()) {
    if (IsAutoInc(field) || field.ExpressionField) continue;
    if (source[field.Offset] == 0) continue;
    if (field.DataType == TYPE_BLOB) {
      // The value becomes a new BLOB of the target buffer, written when the
      // target record is posted.
      std::vector<uint8_t> copy(FCurrentRecord);
      int32_t size = 0;
      OpenBlob(field.FieldNum, copy.data(), BLOB_OPENREADONLY, true, true, size);
      std::vector<uint8_t> value(static_cast<size_t>(size));
      int32_t actual = 0;
      if (size > 0) GetBlob(field.FieldNum, copy.data(), 0, value.data(), size, actual, true);
      FreeBlob(field.FieldNum, copy.data(), true, true);
      if (size == 0) continue;
      int32_t newSize = 0;
      OpenBlob(field.FieldNum, recordBuffer, BLOB_OPENREADWRITE, true, false, newSize);
      PutBlob(field.FieldNum, recordBuffer, 0, value.data(), size, true);
      continue;
    }
    std::memcpy(recordBuffer + field.Offset, source + field.Offset, field.DataSize + 1u);
  }
  return VORLEX_NONE;
}

}  // namespace vorlex
