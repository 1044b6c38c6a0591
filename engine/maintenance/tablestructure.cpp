// Validation of new table structures, the change tests of an alteration,
// field renumbering, field mappings and the preconditions of the
// maintenance operations.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/cursor/datacursor.h"
#include "engine/maintenance/createalter.h"
#include "engine/format/records.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"
#include "engine/storage/tablefiles.h"

namespace vorlex {

namespace {

// Longest password of an encrypted table.
constexpr size_t MAX_PASSWORD_SIZE = 128;
// BLOB block sizes from 64 to 65536 bytes, both included, are accepted.
constexpr int32_t MIN_BLOB_BLOCK_SIZE = 64;
constexpr int32_t MAX_BLOB_BLOCK_SIZE = 65536;
// Highest compression level a BLOB field may ask for.
constexpr uint8_t MAX_COMPRESSION_LEVEL = 9;

// Key sizes up to which the smaller standard page sizes suffice.
constexpr uint32_t SMALL_PAGE_KEY_LIMIT = 256;
// For example, a largest key of 300 bytes exceeds 256 but not 512, so GetMaxPageSize picks 8192.
constexpr uint32_t MEDIUM_PAGE_KEY_LIMIT = 512;
constexpr int32_t SMALL_PAGE_SIZE = 4096;
constexpr int32_t MEDIUM_PAGE_SIZE = 8192;
constexpr int32_t LARGE_PAGE_SIZE = 16384;

// Never returns: the engine raises the error with the table and database names of the cursor. The
// switch in VerifyIndexInformation relies on this to not fall through.
[[noreturn]] void Raise(const TDataCursor& cursor, uint16_t code, std::string fieldName = {},
                        std::string indexName = {}) {
  cursor.GetSession().FDataEngine.RaiseError(code,
                                             {.IndexName = std::move(indexName),
                                              .FieldName = std::move(fieldName),
                                              .TableName = cursor.ErrorTableName(),
                                              .DatabaseName = cursor.GetDataDirectory().GetDatabaseName()});
}

// Returns an owning copy with codes up to the blank stripped from both ends; an all-blank input
// gives an empty string.
std::string TrimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

// The record-ID and record-hash fields are exempt from the duplicate-number check and from
// renumbering, and they cannot be text-index fields.
bool IsPseudoField(uint16_t fieldNum) {
  return fieldNum == RECORDID_FIELD_NUM || fieldNum == RECORDHASH_FIELD_NUM;
}

// Only these types carry a user length; VerifyFieldInformation forces Length to 0 for all others.
bool HasLength(uint8_t dataType) {
  return dataType == TYPE_ZSTRING || dataType == TYPE_BYTES || dataType == TYPE_VARBYTES;
}

// Field lookup by number for the key-size computation.
class TFieldLookup {
 public:
  // emplace keeps the first field of a number; a later field with the same number is ignored.
  explicit TFieldLookup(std::span<const TFieldDefinition> fields) {
    for (const TFieldDefinition& field : fields) {
      FInfo.emplace(field.FieldNum, TKeyFieldInfo{.FieldNum = field.FieldNum,
                                                  .DataType = field.DataType,
                                                  .SubType = field.SubType,
                                                  .DataSize = field.DataSize,
                                                  .FieldName = field.FieldName});
    }
  }
  const TKeyFieldInfo* Find(uint16_t fieldNum) const {
    auto it = FInfo.find(fieldNum);
    return it == FInfo.end() ? nullptr : &it->second;
  }
  TKeyFieldLookup Function() const {
    // The lambda captures this, so the lookup must outlive the returned function. Both callers
    // keep it as a local for the whole loop.
    return [this](uint16_t fieldNum) { return Find(fieldNum); };
  }

 private:
  std::unordered_map<uint16_t, TKeyFieldInfo> FInfo;
};

const TFieldDefinition* FindByNumber(std::span<const TFieldDefinition> fields, uint16_t fieldNum) {
  // Fields are normally numbered by position.
  if (fieldNum >= 1 && fieldNum <= fields.size() && fields[fieldNum - 1u].FieldNum == fieldNum) {
    return &fields[fieldNum - 1u];
  }
  for (const TFieldDefinition& field : fields) {
    if (field.FieldNum == fieldNum) return &field;
  }
  return nullptr;
}

std::string IndexNameForMessages(uint8_t pos, const TIndexDefinition& index) {
  return pos == 0 ? std::string(PRIMARY_INDEX_NAME) : index.IndexName;
}

// Function-local statics are created on first use, and that creation is thread-safe in C++.
std::mutex& SettingsLock() {
  static std::mutex lock;
  return lock;
}

std::map<const TDataEngine*, TMaintenanceSettings>& SettingsRegistry() {
  static std::map<const TDataEngine*, TMaintenanceSettings> registry;
  return registry;
}

}  // namespace

// ---- settings --------------------------------------------------------------------------

TMaintenanceSettings& GetMaintenanceSettings(const TDataEngine& engine) {
  std::lock_guard<std::mutex> guard(SettingsLock());
  // operator[] creates default settings on the first request for an engine. The lock covers only
  // the lookup, not later use of the returned reference, which stays valid because map nodes do
  // not move.
  return SettingsRegistry()[&engine];
}

void ForgetMaintenanceSettings(const TDataEngine& engine) {
  std::lock_guard<std::mutex> guard(SettingsLock());
  // A later request for the same engine address starts again from default settings.
  SettingsRegistry().erase(&engine);
}

TTextIndexParams DefaultTextIndexParams() {
  TTextIndexParams params;
  // Word separators of the full-text index: every code from 0 to the blank, plus the ASCII
  // punctuation listed. The underscore is not among them, so it stays inside words.
  for (int c = 0; c <= ' '; ++c) params.SpaceChars.set(static_cast<size_t>(c));
  for (const char c : std::string_view("!\"#$%&'()*+,-./:;<=>?@[\\]^`{|}~")) {
    params.SpaceChars.set(static_cast<unsigned char>(c));
  }
  return params;
}

// ---- preconditions ------------------------------------------------------------------------

void CheckTransaction(const TDataCursor& cursor) {
  // Each check raises its error when its condition fails and otherwise does nothing.
  if (cursor.GetDataDirectory().InTransaction()) Raise(cursor, VORLEX_TRANSLOCK);
}

void CheckNotOpen(const TDataCursor& cursor) {
  if (cursor.IsOpen()) Raise(cursor, VORLEX_TABLEOPEN);
}

void CheckExclusive(const TDataCursor& cursor) {
  if (!cursor.Options().Exclusive) Raise(cursor, VORLEX_NEEDEXCLACCESS);
}

void CheckNotReadOnly(const TDataCursor& cursor) {
  if (cursor.Options().ReadOnly) Raise(cursor, VORLEX_OSEACCES);
}

// ---- validation --------------------------------------------------------------------------

int32_t RoundUpToMultipleOf8(int32_t size) {
  // Non-positive sizes are returned unchanged. For example, 13 becomes 16 and 16 stays 16. Sizes
  // near INT32_MAX clamp instead of overflowing.
  if (size <= 0) return size;
  const int64_t rounded = (static_cast<int64_t>(size) + 7) / 8 * 8;
  return rounded > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rounded);
}

void VerifyStructureInformation(const TDataCursor& cursor, int32_t newLocaleID, bool newEncrypted,
                                std::string_view newPassword, int32_t newIndexPageSize,
                                int32_t newBlobBlockSize, int32_t /*newLastAutoIncID*/,
                                std::span<TFieldDefinition> fields, uint8_t numberOfIndexes,
                                std::array<TIndexDefinition, INDEX_SLOT_COUNT>& indexes,
                                bool allowExpressionFields) {
  if (newEncrypted) {
    // Trimming applies only to the length check; the password passed in is not altered.
    const std::string password = TrimBlanks(newPassword);
    if (password.empty() || password.size() > MAX_PASSWORD_SIZE) Raise(cursor, VORLEX_INVALIDPASSWORD);
  }
  // Locale 0 is accepted without a check.
  if (newLocaleID != 0 && !IsValidEngineLocale(newLocaleID)) Raise(cursor, VORLEX_CANNOTLOADLDDRV);
  if (fields.empty() || fields.size() > MAX_NUM_FIELDS) Raise(cursor, VORLEX_FLDLIMIT);
  if (newIndexPageSize < static_cast<int32_t>(MIN_PAGE_SIZE) ||
      newIndexPageSize > static_cast<int32_t>(MAX_PAGE_SIZE)) {
    Raise(cursor, VORLEX_INDEXLIMIT);
  }
  if (numberOfIndexes > MAX_USER_INDEXES) Raise(cursor, VORLEX_INDEXLIMIT);
  if (newBlobBlockSize < MIN_BLOB_BLOCK_SIZE || newBlobBlockSize > MAX_BLOB_BLOCK_SIZE) {
    Raise(cursor, VORLEX_BLOBLIMIT);
  }
  // Fields are verified first because this recomputes their sizes, which the index verification
  // reads for key lengths.
  VerifyFieldInformation(cursor, true, fields, allowExpressionFields);
  VerifyIndexInformation(cursor, newLocaleID, newIndexPageSize, fields, numberOfIndexes, indexes);
}

void VerifyStructureInformation(const TDataCursor& cursor, TNewTableStructure& structure,
                                bool allowExpressionFields) {
  // NewLastAutoIncID is passed on but not checked.
  VerifyStructureInformation(cursor, structure.NewLocaleID, structure.NewEncrypted, structure.NewPassword,
                             structure.NewIndexPageSize, structure.NewBlobBlockSize,
                             structure.NewLastAutoIncID, structure.FieldDefinitions,
                             structure.NumberOfIndexes, structure.IndexDefinitions, allowExpressionFields);
}

void VerifyFieldInformation(const TDataCursor& cursor, bool updateOffsets, std::span<TFieldDefinition> fields,
                            bool allowExpressionFields) {
  for (TFieldDefinition& field : fields) {
    // Names are trimmed and cut to the maximum size first, so duplicates are compared on their
    // trimmed form.
    field.FieldName = TrimBlanks(field.FieldName).substr(0, MAX_FIELDNAME_SIZE);
  }
  TRecordLayout layout;
  for (size_t j = 0; j < fields.size(); ++j) {
    TFieldDefinition& field = fields[j];
    const std::string& name = field.FieldName;
    // Field names start like index names: a letter, an underscore or a
    // character of code 128..254.
    if (name.empty() || SameFieldName(name, RecordIDFieldDefinition().FieldName) ||
        SameFieldName(name, RecordHashFieldDefinition().FieldName) || !IsValidIndexNameStart(name) ||
        name.size() > MAX_FIELDNAME_SIZE) {
      Raise(cursor, VORLEX_INVALIDFIELDNAME, name);
    }
    for (size_t k = 0; k < fields.size(); ++k) {
      // Every pair is compared, so a name used twice raises on the first of its fields.
      if (k != j && SameFieldName(fields[k].FieldName, name)) Raise(cursor, VORLEX_INVALIDFIELDNAME, name);
    }
    // Pseudo fields may share a number with another field.
    if (!IsPseudoField(field.FieldNum)) {
      for (size_t k = 0; k < fields.size(); ++k) {
        if (k != j && fields[k].FieldNum == field.FieldNum) Raise(cursor, VORLEX_INVALIDFLDTYPE, name);
      }
    }
    if (field.DataType == TYPE_UNKNOWN) Raise(cursor, VORLEX_INVALIDFLDTYPE, name);
    if (HasLength(field.DataType)) {
      const uint16_t maxLength =
          field.SubType == SUBTYPE_UNICODE ? MAX_UNICODE_STRING_LENGTH : MAX_STRING_LENGTH;
      if (field.Length < 1 || field.Length > maxLength) Raise(cursor, VORLEX_INVALIDFLDTYPE, name);
    } else {
      // Types without a user length always store 0.
      field.Length = 0;
    }
    if (!VerifyBasicExpression(field.DataType, field.Default) ||
        !VerifyBasicExpression(field.DataType, field.Minimum) ||
        !VerifyBasicExpression(field.DataType, field.Maximum)) {
      Raise(cursor, VORLEX_INVALIDVCHKSTRUCT, name);
    }
    // Only BLOB fields may be compressed, up to MAX_COMPRESSION_LEVEL.
    if (field.Compression != NO_COMPRESSION &&
        (field.DataType != TYPE_BLOB || field.Compression > MAX_COMPRESSION_LEVEL)) {
      Raise(cursor, VORLEX_INVALIDFLDTYPE, name);
    }
    if (field.ExpressionField && !allowExpressionFields) Raise(cursor, VORLEX_INVALIDFLDTYPE, name);
    if (field.DataType != TYPE_BCD) field.Decimals = 0;
    // Sizes are recomputed from type, length and decimals before the field is placed.
    UpdateFieldSize(field);
    UpdateFieldDecimals(field);
    if (updateOffsets) {
      // A record past the largest slot cannot be stored; its offsets would
      // not even fit their 16 bits.
      if (layout.Next() > MAX_RECORD_SIZE) Raise(cursor, VORLEX_RECTOOBIG);
      field.Offset = static_cast<uint16_t>(layout.Place(field));
    }
  }
  // Also catches a record whose last field ends past the limit.
  if (updateOffsets && layout.End() > MAX_RECORD_SIZE) Raise(cursor, VORLEX_RECTOOBIG);
}

void VerifyIndexInformation(const TDataCursor& cursor, int32_t /*newLocaleID*/, int32_t newIndexPageSize,
                            std::span<const TFieldDefinition> fields, uint8_t numberOfIndexes,
                            std::array<TIndexDefinition, INDEX_SLOT_COUNT>& indexes) {
  if (numberOfIndexes > MAX_USER_INDEXES) Raise(cursor, VORLEX_INDEXLIMIT);
  const TFieldLookup lookup(fields);
  const TKeyFieldLookup lookupFunction = lookup.Function();
  // A negative page size is clamped to 0 before the key limit is derived.
  const uint32_t pageLimit = MaxKeyLengthForPageSize(static_cast<uint32_t>(std::max(newIndexPageSize, 0)));

  // User indexes occupy slots 1..numberOfIndexes, and slot 0 holds the primary index.
  for (uint8_t pos = 1; pos <= numberOfIndexes; ++pos) {
    TIndexDefinition& index = indexes[pos];
    index.IndexName = TrimBlanks(index.IndexName).substr(0, MAX_INDEXNAME_SIZE);
    if (!IsValidIndexNameStart(index.IndexName)) Raise(cursor, VORLEX_INVALIDINDEXNAME, {}, index.IndexName);
  }
  for (uint8_t pos = 1; pos <= numberOfIndexes; ++pos) {
    // Each index is compared only with earlier ones, so the later of two equal names is reported.
    for (uint8_t other = 1; other < pos; ++other) {
      if (SameIndexName(indexes[other].IndexName, indexes[pos].IndexName)) {
        Raise(cursor, VORLEX_INDEXEXISTS, {}, indexes[pos].IndexName);
      }
    }
  }

  TIndexDefinition& primary = indexes[0];
  // The primary index is always unnamed and unique. With no key fields it is replaced by the
  // automatic primary definition.
  primary.IndexName.clear();
  primary.KeyUnique = true;
  if (primary.KeyFields[0] == 0) primary = MakeAutoPrimaryIndexDefinition();

  // Includes the primary index at position 0.
  for (uint8_t pos = 0; pos <= numberOfIndexes; ++pos) {
    TIndexDefinition& index = indexes[pos];
    const std::string name = IndexNameForMessages(pos, index);
    const TKeyLength length = ComputeKeyLength(index, lookupFunction);
    switch (length.Problem) {
      case TKeyFieldProblem::None:
        break;
      case TKeyFieldProblem::BlobField:
        Raise(cursor, VORLEX_SEARCHCOLREQD, length.ProblemField->FieldName, name);
      case TKeyFieldProblem::Gap:
      case TKeyFieldProblem::UnknownField:
        Raise(cursor, VORLEX_INVALIDIDXDESC, std::to_string(length.ProblemFieldNum), name);
    }
    // The key must be non-empty and fit both the engine limit and the limit of the chosen page
    // size.
    if (length.Length == 0 || length.Length > MAX_KEYLEN || length.Length > pageLimit) {
      Raise(cursor, VORLEX_INVALIDKEY, {}, name);
    }
    index.KeyFieldCount = static_cast<uint8_t>(length.FieldCount);
    // The stored key size depends on uniqueness.
    index.KeySize = static_cast<uint16_t>(length.KeySize(index.KeyUnique));
  }

  // The full-text index: a fixed key over the words of string and memo
  // fields.
  TIndexDefinition& text = indexes[TEXT_INDEX_POS];
  text.IndexName = TEXT_INDEX_NAME;
  text.KeySize = TEXT_KEY_SIZE;
  text.KeyCompressionType = BOTH_COMPRESS;
  text.NoKeyStatistics = true;
  // All key-field slots are scanned. A 0 ends the list, and any field number after it raises; for
  // example, {5, 0, 7} raises on 7. Only string fields and memo BLOBs may be text-indexed.
  uint8_t count = 0;
  bool ended = false;
  for (size_t k = 0; k < MAX_NUM_FLDSINKEY; ++k) {
    const uint16_t fieldNum = text.KeyFields[k];
    if (fieldNum == 0) {
      ended = true;
      continue;
    }
    if (ended) Raise(cursor, VORLEX_INVALIDIDXDESC, std::to_string(fieldNum), TEXT_INDEX_NAME);
    if (IsPseudoField(fieldNum)) {
      Raise(cursor, VORLEX_SEARCHCOLREQD,
            fieldNum == RECORDID_FIELD_NUM ? RecordIDFieldDefinition().FieldName
                                           : RecordHashFieldDefinition().FieldName,
            TEXT_INDEX_NAME);
    }
    const TFieldDefinition* field = FindByNumber(fields, fieldNum);
    if (!field) Raise(cursor, VORLEX_INVALIDIDXDESC, std::to_string(fieldNum), TEXT_INDEX_NAME);
    if (field->DataType != TYPE_ZSTRING &&
        !(field->DataType == TYPE_BLOB && field->SubType == SUBTYPE_MEMO)) {
      Raise(cursor, VORLEX_SEARCHCOLREQD, field->FieldName, TEXT_INDEX_NAME);
    }
    ++count;
  }
  text.KeyFieldCount = count;
}

int32_t GetMaxPageSize(std::span<const TFieldDefinition> fields, uint8_t numberOfIndexes,
                       const std::array<TIndexDefinition, INDEX_SLOT_COUNT>& indexes) {
  const TFieldLookup lookup(fields);
  const TKeyFieldLookup lookupFunction = lookup.Function();
  uint32_t largest = 0;
  // The count is capped so that no slot past the user indexes is read.
  const uint8_t last = std::min<uint8_t>(numberOfIndexes, MAX_USER_INDEXES);
  for (uint8_t pos = 0; pos <= last; ++pos) {
    // Works on copies with the same primary-index substitution as VerifyIndexInformation, leaving
    // the definitions unchanged.
    TIndexDefinition index = indexes[pos];
    if (pos == 0) {
      index.KeyUnique = true;
      if (index.KeyFields[0] == 0) index = MakeAutoPrimaryIndexDefinition();
    }
    largest = std::max(largest, ComputeKeyLength(index, lookupFunction).KeySize(index.KeyUnique));
  }
  // Returns the smallest standard page size that fits the largest key size.
  if (largest <= SMALL_PAGE_KEY_LIMIT) return SMALL_PAGE_SIZE;
  if (largest <= MEDIUM_PAGE_KEY_LIMIT) return MEDIUM_PAGE_SIZE;
  return LARGE_PAGE_SIZE;
}

// ---- change tests ----------------------------------------------------------------------

bool FieldDefinitionHasChanged(const TFieldDefinition& oldField, const TFieldDefinition& newField) {
  // The field name is not part of the comparison.
  if (oldField.FieldNum != newField.FieldNum || oldField.DataType != newField.DataType ||
      oldField.DataSize != newField.DataSize || oldField.DataDecimals != newField.DataDecimals ||
      oldField.Required != newField.Required || oldField.CharCase != newField.CharCase ||
      oldField.Compression != newField.Compression) {
    return true;
  }
  // Becoming an auto-increment field means values must be assigned.
  if (newField.SubType == SUBTYPE_AUTOINC && oldField.SubType == 0) return true;
  return !SameFieldName(oldField.Default, newField.Default) ||
         !SameFieldName(oldField.Minimum, newField.Minimum) ||
         !SameFieldName(oldField.Maximum, newField.Maximum);
}

bool IndexDefinitionHasChanged(const TDataCursor& cursor, const TIndexDefinition& oldIndex,
                               const TIndexDefinition& newIndex, std::span<const TFieldDefinition> oldFields,
                               std::span<const TFieldDefinition> newFields) {
  if (oldIndex.KeySize != newIndex.KeySize || oldIndex.KeyFieldCount != newIndex.KeyFieldCount ||
      oldIndex.KeyCaseInsensitive != newIndex.KeyCaseInsensitive ||
      oldIndex.KeyUnique != newIndex.KeyUnique ||
      oldIndex.KeyCompressionType != newIndex.KeyCompressionType ||
      oldIndex.NoKeyStatistics != newIndex.NoKeyStatistics) {
    return true;
  }
  // The key-field counts are already known to match, so only the first KeyFieldCount entries are
  // compared.
  const size_t count = std::min<size_t>(newIndex.KeyFieldCount, MAX_NUM_FLDSINKEY);
  for (size_t k = 0; k < count; ++k) {
    const uint16_t fieldNum = newIndex.KeyFields[k];
    if (oldIndex.KeyFields[k] != fieldNum) return true;
    if (oldIndex.KeyDescendingFields[k] != newIndex.KeyDescendingFields[k]) return true;
    // Pseudo fields have no definitions to compare.
    if (IsPseudoField(fieldNum)) continue;
    const TFieldDefinition* newField = FindByNumber(newFields, fieldNum);
    // A key field missing from the new fields raises, while one missing from the old fields counts
    // as a change.
    if (!newField) Raise(cursor, VORLEX_OUTOFRANGE, std::to_string(fieldNum));
    const TFieldDefinition* oldField = FindByNumber(oldFields, fieldNum);
    if (!oldField || FieldDefinitionHasChanged(*oldField, *newField)) return true;
  }
  return false;
}

void ResetFieldNumbers(std::span<TFieldDefinition> fields, uint8_t numberOfIndexes,
                       std::array<TIndexDefinition, INDEX_SLOT_COUNT>& indexes) {
  std::unordered_map<uint16_t, uint16_t> positions;
  // Maps each old field number to its 1-based position. For example, fields numbered 2, 5 and 9
  // map to 1, 2 and 3, so a key on field 5 becomes field 2.
  for (size_t i = 0; i < fields.size(); ++i)
    positions.emplace(fields[i].FieldNum, static_cast<uint16_t>(i + 1));
  auto renumber = [&](TIndexDefinition& index) {
    for (uint16_t& fieldNum : index.KeyFields) {
      if (fieldNum == 0 || IsPseudoField(fieldNum)) continue;
      auto it = positions.find(fieldNum);
      // Numbers not found among the fields are left as they are.
      if (it != positions.end()) fieldNum = it->second;
    }
  };
  const uint8_t last = std::min<uint8_t>(numberOfIndexes, MAX_USER_INDEXES);
  for (uint8_t pos = 0; pos <= last; ++pos) renumber(indexes[pos]);
  // The full-text index is renumbered along with the primary and user indexes.
  renumber(indexes[TEXT_INDEX_POS]);
  // Fields are renumbered last because the map was built from their old numbers.
  for (size_t i = 0; i < fields.size(); ++i) fields[i].FieldNum = static_cast<uint16_t>(i + 1);
}

// ---- field mappings --------------------------------------------------------------------

void SetDefaultFieldMapping(const TDataCursor& cursor, std::span<TFieldDefinition> fields) {
  for (TFieldDefinition& field : fields) {
    // The origin is the table name and the field name joined by a dot.
    field.FieldOrigin = cursor.GetTableName() + "." + field.FieldName;
    field.OriginFieldNum = field.FieldNum;
    field.FieldDatabaseOrigin = cursor.GetDataDirectory().GetDatabaseName();
  }
}

void SetFieldMapping(const TDataCursor& cursor, std::span<TFieldDefinition> fields) {
  // Validates and normalizes the fields without placing offsets, with expression fields allowed.
  VerifyFieldInformation(cursor, false, fields, true);
}

}  // namespace vorlex
