/*
 * Converts field descriptors between their 768-byte stored form and TFieldDefinition, places
 * fields in a record, and keeps one table's descriptor list in TFieldDefinitions. Descriptors
 * enter either through AddFields, which checks counts and record size before replacing anything,
 * or through DecodeArea, which reads a stored area, notes texts whose length bytes ran past their
 * field, and recounts. On open, CheckDescriptors then recomputes sizes and validates the decoded
 * set against the header's record length and BLOB count. Lookups by position, number and name also
 * answer the RecordID and RecordHash pseudo-fields, whose descriptors are built once and shared.
 */
#include "engine/format/fielddefs.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "engine/format/coding.h"
#include "engine/errors/errors.h"
#include "engine/format/values.h"

namespace vorlex {

using namespace coding;

namespace {

// Upper-case form of a byte of the single-byte character set (ASCII and the
// Windows-1252 letters).
uint8_t FoldCase(uint8_t c) {
  // ASCII lower case sits 0x20 above upper case, so 'a' (0x61) becomes 0x41.
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 0x20);
  // The same 0x20 offset holds for 0xE0..0xFE, e.g. 0xE9 becomes 0xC9; 0xF7 is returned as is, and
  // IsLetter counts neither 0xF7 nor 0xD7 as a letter.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<uint8_t>(c - 0x20);
  // The remaining lower-case bytes have partners off the 0x20 rule and are mapped one by one; any
  // other byte, upper case included, comes back unchanged, so folding twice gives the same result
  // as folding once.
  switch (c) {
    case 0x9A:
      return 0x8A;
    case 0x9C:
      return 0x8C;
    case 0x9E:
      return 0x8E;
    case 0xFF:
      return 0x9F;
    default:
      return c;
  }
}

// ASCII letters, every byte from 0xC0 up except 0xD7 and 0xF7, and the listed bytes below 0xC0.
bool IsLetter(uint8_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  if (c >= 0xC0) return c != 0xD7 && c != 0xF7;
  switch (c) {
    case 0x83:
    case 0x8A:
    case 0x8C:
    case 0x8E:
    case 0x9A:
    case 0x9C:
    case 0x9E:
    case 0x9F:
    case 0xAA:
    case 0xB5:
    case 0xBA:
      return true;
    default:
      return false;
  }
}

// What a field name may start with: a letter, an underscore or a character
// of code 128..254, as tables are created; repairs prefix an underscore.
bool IsNameStart(uint8_t c) { return IsLetter(c) || c == '_' || (c >= 128 && c <= 254); }

// Trimmed of blanks and control characters at both ends, as names are
// compared when checking descriptors.
std::string_view TrimName(std::string_view s) {
  // Every byte up to 0x20 counts as blank, so tabs and other control characters are trimmed too;
  // an all-blank name becomes empty.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<uint8_t>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<uint8_t>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Used as the duplicate-name key in CheckDescriptors, so names that differ only in case give the
// same key.
std::string FoldedName(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(FoldCase(static_cast<uint8_t>(c)));
  return out;
}


// Built once by RecordIDFieldDefinition; Offset is the RecordID position in the record header, not
// a place from TRecordLayout, and Length stays 0 as for every non-string type.
TFieldDefinition MakeRecordIDDefinition() {
  TFieldDefinition d;
  d.FieldNum = RECORDID_FIELD_NUM;
  d.FieldName = "RecordID";
  d.DataType = TYPE_INT32;
  d.DataSize = 4;
  d.Offset = rec::kRecordID;
  return d;
}

// Length and DataSize are both 16, the size of an MD5 digest, which agrees with UpdateFieldSize
// taking a BYTES field's size from its Length.
TFieldDefinition MakeRecordHashDefinition() {
  TFieldDefinition d;
  d.FieldNum = RECORDHASH_FIELD_NUM;
  d.FieldName = "RecordHash";
  d.DataType = TYPE_BYTES;
  d.SubType = SUBTYPE_MD5;
  d.Length = 16;
  d.DataSize = 16;
  d.Offset = rec::kRecordHash;
  return d;
}

// Every failed descriptor check ends here; being noreturn, its callers need no code after the
// call.
[[noreturn]] void HeaderCorrupt(const std::string& tableName) {
  RaiseError(VORLEX_HEADERCORRUPT, {.TableName = tableName});
}

}  // namespace

// ---- descriptor codec --------------------------------------------------------

void EncodeFieldDefinition(const TFieldDefinition& d, uint8_t* out) {
  // Zeroing first leaves the gaps, the never-stored members and the reserved tail as zeros,
  // because each Put call writes only its own bytes.
  std::memset(out, 0, FIELD_DEFINITION_SIZE);
  PutU16(out + fdef::kFieldNum, d.FieldNum);
  // A name longer than kNameSize (60) characters is cut when written.
  PutShortString(out + fdef::kFieldName, fdef::kNameSize, d.FieldName);
  PutShortString(out + fdef::kDescription, fdef::kTextSize, d.Description);
  PutU8(out + fdef::kDataType, d.DataType);
  PutU8(out + fdef::kSubType, d.SubType);
  PutU16(out + fdef::kLength, d.Length);
  PutU8(out + fdef::kDecimals, d.Decimals);
  PutU16(out + fdef::kDataSize, d.DataSize);
  PutU8(out + fdef::kDataDecimals, d.DataDecimals);
  PutU16(out + fdef::kOffset, d.Offset);
  PutBool(out + fdef::kRequired, d.Required);
  PutU8(out + fdef::kCharCase, d.CharCase);
  PutShortString(out + fdef::kMinimum, fdef::kTextSize, d.Minimum);
  PutShortString(out + fdef::kMaximum, fdef::kTextSize, d.Maximum);
  PutShortString(out + fdef::kDefault, fdef::kTextSize, d.Default);
  PutU8(out + fdef::kCompression, d.Compression);
  PutBool(out + fdef::kHidden, d.Hidden);
}

// Nothing is validated here; overlong length bytes are clamped by GetShortString, and DecodeArea
// records them separately for CheckDescriptors.
TFieldDefinition DecodeFieldDefinition(const uint8_t* in) {
  TFieldDefinition d;
  d.FieldNum = GetU16(in + fdef::kFieldNum);
  d.FieldName = GetShortString(in + fdef::kFieldName, fdef::kNameSize);
  d.Description = GetShortString(in + fdef::kDescription, fdef::kTextSize);
  d.DataType = GetU8(in + fdef::kDataType);
  d.SubType = GetU8(in + fdef::kSubType);
  d.Length = GetU16(in + fdef::kLength);
  d.Decimals = GetU8(in + fdef::kDecimals);
  d.DataSize = GetU16(in + fdef::kDataSize);
  d.DataDecimals = GetU8(in + fdef::kDataDecimals);
  d.Offset = GetU16(in + fdef::kOffset);
  d.Required = GetBool(in + fdef::kRequired);
  d.CharCase = GetU8(in + fdef::kCharCase);
  d.Minimum = GetShortString(in + fdef::kMinimum, fdef::kTextSize);
  d.Maximum = GetShortString(in + fdef::kMaximum, fdef::kTextSize);
  d.Default = GetShortString(in + fdef::kDefault, fdef::kTextSize);
  d.Compression = GetU8(in + fdef::kCompression);
  d.Hidden = GetBool(in + fdef::kHidden);
  return d;
}

void UpdateFieldSize(TFieldDefinition& d) {
  // Computed in 32 bits: a damaged Length of a string field may not fit the
  // 16-bit size, and the descriptor check rejects such a length anyway.
  uint32_t size;
  switch (d.DataType) {
    case TYPE_ZSTRING:
      // VARCHAR(20) gives 20 + 1 = 21 bytes; WIDECHAR(20) gives 2 * 20 + 1 = 41.
      size = d.SubType == SUBTYPE_UNICODE ? 2u * d.Length + 1u : d.Length + 1u;
      break;
    case TYPE_DATE:
    case TYPE_INT32:
    case TYPE_TIME:
      size = 4;
      break;
    case TYPE_BLOB:
    case TYPE_FLOAT:
    case TYPE_TIMESTAMP:
    case TYPE_INT64:
      size = 8;
      break;
    case TYPE_BOOL:
    case TYPE_INT16:
    case TYPE_UINT16:
      size = 2;
      break;
    case TYPE_BCD:
      size = BCD_SIZE;
      break;
    default:  // bytes, variable bytes and the codes that do not occur in tables
      size = d.Length;
      break;
  }
  d.DataSize = static_cast<uint16_t>(size);
}

// CheckDescriptors calls this on open, so the two stored values always agree after a check.
void UpdateFieldDecimals(TFieldDefinition& d) {
  d.DataDecimals = d.Decimals;
}

// len already holds the closing parenthesis, so Length 20 yields "VARCHAR(20)"; a string whose
// subtype is not FIXED, UNICODE or GUID prints as VARCHAR.
std::string NativeDataTypeToSQLString(const TFieldDefinition& d) {
  const std::string len = std::to_string(d.Length) + ")";
  switch (d.DataType) {
    case TYPE_ZSTRING:
      switch (d.SubType) {
        case SUBTYPE_FIXED:
          return "CHAR(" + len;
        case SUBTYPE_UNICODE:
          return "WIDECHAR(" + len;
        case SUBTYPE_GUID:
          return "GUID";
        default:
          return "VARCHAR(" + len;
      }
    case TYPE_DATE:
      return "DATE";
    case TYPE_BLOB:
      switch (d.SubType) {
        case SUBTYPE_MEMO:
          return "MEMO";
        case SUBTYPE_GRAPHIC:
          return "GRAPHIC";
        default:
          return "BLOB";
      }
    case TYPE_BOOL:
      return "BOOLEAN";
    case TYPE_INT16:
      return "SMALLINT";
    case TYPE_INT32:
      return d.SubType == SUBTYPE_AUTOINC ? "AUTOINC" : "INTEGER";
    case TYPE_FLOAT:
      return d.SubType == SUBTYPE_MONEY ? "MONEY" : "FLOAT";
    case TYPE_BCD:
      // The precision part is always printed as 0, so Decimals 2 yields "DECIMAL(0,2)".
      return "DECIMAL(0," + std::to_string(d.Decimals) + ")";
    case TYPE_BYTES:
      return "BYTES(" + len;
    case TYPE_TIME:
      return "TIME";
    case TYPE_TIMESTAMP:
      return "TIMESTAMP";
    case TYPE_UINT16:
      return "WORD";
    case TYPE_VARBYTES:
      return "VARBYTES(" + len;
    case TYPE_INT64:
      return "LARGEINT";
    default:
      return "";
  }
}

// A function-local static is initialized once, even with concurrent first calls, and lives for the
// whole program, so the returned pointers from the lookups stay valid.
const TFieldDefinition& RecordIDFieldDefinition() {
  static const TFieldDefinition definition = MakeRecordIDDefinition();
  return definition;
}

const TFieldDefinition& RecordHashFieldDefinition() {
  static const TFieldDefinition definition = MakeRecordHashDefinition();
  return definition;
}

// Lengths must match exactly, so trailing blanks count here, unlike the trimmed comparison
// CheckDescriptors uses for duplicates.
bool SameFieldName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(static_cast<uint8_t>(a[i])) != FoldCase(static_cast<uint8_t>(b[i]))) return false;
  }
  return true;
}

// ---- record layout -------------------------------------------------------------------

TRecordLayout LayoutFields(std::span<TFieldDefinition> fields) {
  // Clamping keeps the uint16 cast from wrapping: a field placed at 70000 gets 65535, and the
  // returned layout fails Fits().
  TRecordLayout layout;
  for (TFieldDefinition& d : fields) {
    d.Offset = static_cast<uint16_t>(std::min<uint32_t>(layout.Place(d), std::numeric_limits<uint16_t>::max()));
  }
  return layout;
}

// Ignores the stored Offsets; AddFields uses it to size a new set and Recount to measure decoded
// ones.
TRecordLayout MeasureFields(std::span<const TFieldDefinition> fields) {
  TRecordLayout layout;
  for (const TFieldDefinition& d : fields) layout.Place(d);
  return layout;
}

// ---- TFieldDefinitions -------------------------------------------------------

void TFieldDefinitions::AddFields(std::span<const TFieldDefinition> definitions,
                                  const std::string& tableName) {
  // A span of 1025 descriptors raises here, before any other check.
  if (definitions.size() > MAX_NUM_FIELDS) RaiseError(VORLEX_FLDLIMIT, {.TableName = tableName});
  // Everything is worked out before anything is replaced, so that a refused
  // set leaves the current descriptors intact.
  uint16_t blobCount = 0;
  // The check runs before the increment, so exactly 128 BLOB fields pass and the 129th raises.
  for (const TFieldDefinition& d : definitions) {
    if (d.DataType == TYPE_BLOB) {
      if (blobCount == MAX_NUM_BLOBS) RaiseError(VORLEX_BLOBLIMIT, {.TableName = tableName});
      ++blobCount;
    }
  }
  const TRecordLayout layout = MeasureFields(definitions);
  // Fits() is tested before the cast, so the stored uint16 length never wraps; as RecordLength is
  // a multiple of 8, the largest length accepted is 65528.
  if (!layout.Fits()) RaiseError(VORLEX_RECTOOBIG, {.TableName = tableName});
  const auto recordLength = static_cast<uint16_t>(layout.RecordLength());

  // Offsets are not recomputed: a set whose Offsets disagree with MeasureFields is installed as
  // given, and only CheckDescriptors would refuse it.
  FFields.assign(definitions.begin(), definitions.end());
  // Descriptors given in memory have no stored length bytes, so none is flagged overlong.
  FOverlongTexts.assign(FFields.size(), false);
  FBlobFieldCount = blobCount;
  FRecordLength = recordLength;
  FFieldsAreDirty = true;
}

void TFieldDefinitions::Clear() {
  FFields.clear();
  FOverlongTexts.clear();
  FBlobFieldCount = 0;
  FRecordLength = 0;
  FFieldsAreDirty = false;
}

// Enforces no limits; the stored record length may exceed MAX_RECORD_SIZE, which CheckDescriptors
// catches by comparing it with the header's 16-bit value.
void TFieldDefinitions::Recount() {
  uint32_t blobCount = 0;
  for (const TFieldDefinition& d : FFields) {
    if (d.DataType == TYPE_BLOB) ++blobCount;
  }
  FBlobFieldCount = static_cast<uint16_t>(blobCount);
  FRecordLength = MeasureFields(FFields).RecordLength();
}

// -1 and -2 are the pseudo-fields; -3 and below, and positions at or past the count, give null.
const TFieldDefinition* TFieldDefinitions::GetFieldDefinitionByPos(int index) const {
  if (index == -1) return &RecordIDFieldDefinition();
  if (index == -2) return &RecordHashFieldDefinition();
  if (index < 0 || static_cast<size_t>(index) >= FFields.size()) return nullptr;
  return &FFields[static_cast<size_t>(index)];
}

const TFieldDefinition* TFieldDefinitions::GetFieldDefinitionByNumber(uint16_t fieldNum) const {
  if (fieldNum == RECORDID_FIELD_NUM) return &RecordIDFieldDefinition();
  if (fieldNum == RECORDHASH_FIELD_NUM) return &RecordHashFieldDefinition();
  // Field numbers normally equal positions + 1; look there first.
  if (fieldNum >= 1 && fieldNum <= FFields.size() && FFields[fieldNum - 1u].FieldNum == fieldNum) {
    return &FFields[fieldNum - 1u];
  }
  // Linear scan for sets whose numbers do not match positions, such as descriptors not yet
  // checked; if numbers repeat, the first match wins.
  for (const TFieldDefinition& d : FFields) {
    if (d.FieldNum == fieldNum) return &d;
  }
  return nullptr;
}

const TFieldDefinition* TFieldDefinitions::GetFieldDefinitionByName(std::string_view name) const {
  // The pseudo-field names are tried first, so a stored field named "recordid" in any case cannot
  // be found by name.
  if (SameFieldName(name, RecordIDFieldDefinition().FieldName)) return &RecordIDFieldDefinition();
  if (SameFieldName(name, RecordHashFieldDefinition().FieldName)) return &RecordHashFieldDefinition();
  for (const TFieldDefinition& d : FFields) {
    if (SameFieldName(name, d.FieldName)) return &d;
  }
  return nullptr;
}

// 0 serves as not-found because CheckDescriptors requires stored numbers to start at 1.
uint16_t TFieldDefinitions::GetFieldNumber(std::string_view name) const {
  const TFieldDefinition* d = GetFieldDefinitionByName(name);
  return d ? d->FieldNum : 0;
}

// DataType, Length, Decimals, DataSize, Offset, CharCase, Compression and Hidden are kept, so
// FRecordLength and FBlobFieldCount stay valid without a Recount.
bool TFieldDefinitions::UpdateFieldDefinitionByPos(int index, const TFieldDefinition& definition) {
  if (index < 0 || static_cast<size_t>(index) >= FFields.size()) return false;
  TFieldDefinition& d = FFields[static_cast<size_t>(index)];
  d.FieldNum = definition.FieldNum;
  d.FieldName = definition.FieldName;
  d.SubType = definition.SubType;
  d.Description = definition.Description;
  d.Required = definition.Required;
  d.Minimum = definition.Minimum;
  d.Maximum = definition.Maximum;
  d.Default = definition.Default;
  FFieldsAreDirty = true;
  return true;
}

// out must hold AreaSize() bytes; descriptor i is written at i * 768.
void TFieldDefinitions::EncodeArea(uint8_t* out) const {
  for (size_t i = 0; i < FFields.size(); ++i)
    EncodeFieldDefinition(FFields[i], out + i * FIELD_DEFINITION_SIZE);
}

std::vector<uint8_t> TFieldDefinitions::EncodeArea() const {
  std::vector<uint8_t> area(AreaSize());
  EncodeArea(area.data());
  return area;
}

// Raises before reading anything, so at most 1024 descriptors, fieldCount * 768 bytes, are ever
// read from in.
void TFieldDefinitions::DecodeArea(const uint8_t* in, size_t fieldCount, const std::string& tableName) {
  if (fieldCount > MAX_NUM_FIELDS) HeaderCorrupt(tableName);
  std::vector<TFieldDefinition> fields;
  std::vector<bool> overlong;
  fields.reserve(fieldCount);
  overlong.reserve(fieldCount);
  for (size_t i = 0; i < fieldCount; ++i) {
    const uint8_t* p = in + i * FIELD_DEFINITION_SIZE;
    fields.push_back(DecodeFieldDefinition(p));
    // The raw length bytes are read because GetShortString already clamped the decoded strings; a
    // name length byte of 61 exceeds kNameSize 60 and flags the descriptor.
    overlong.push_back(p[fdef::kFieldName] > fdef::kNameSize || p[fdef::kDescription] > fdef::kTextSize ||
                       p[fdef::kMinimum] > fdef::kTextSize || p[fdef::kMaximum] > fdef::kTextSize ||
                       p[fdef::kDefault] > fdef::kTextSize);
  }
  // Both vectors are built in locals and moved in together, so they always have equal length.
  FFields = std::move(fields);
  FOverlongTexts = std::move(overlong);
  Recount();
  // Descriptors just read match the file, so nothing is pending a write.
  FFieldsAreDirty = false;
}

void TFieldDefinitions::CheckDescriptors(uint16_t recordLength, uint16_t blobFieldCount,
                                         const std::string& tableName) {
  // Stored DataSize and DataDecimals are replaced rather than verified; Recount then measures the
  // record with the recomputed sizes.
  for (TFieldDefinition& d : FFields) {
    UpdateFieldSize(d);
    UpdateFieldDecimals(d);
  }
  Recount();

  std::unordered_set<uint16_t> numbers;
  std::unordered_set<std::string> names;
  TRecordLayout layout;
  for (size_t i = 0; i < FFields.size(); ++i) {
    const TFieldDefinition& d = FFields[i];
    // Only DecodeArea sets these flags; descriptors installed by AddFields are never flagged.
    if (i < FOverlongTexts.size() && FOverlongTexts[i]) HeaderCorrupt(tableName);
    if (d.FieldName.empty() || !IsNameStart(static_cast<uint8_t>(d.FieldName[0])) ||
        d.FieldName.size() > MAX_FIELDNAME_SIZE) {
      HeaderCorrupt(tableName);
    }
    if (!numbers.insert(d.FieldNum).second) HeaderCorrupt(tableName);
    // Names are trimmed and case-folded first, so "Name" and " NAME " clash.
    if (!names.insert(FoldedName(TrimName(d.FieldName))).second) HeaderCorrupt(tableName);
    if (d.DataType == TYPE_UNKNOWN) HeaderCorrupt(tableName);
    // Only string, bytes and variable-bytes types may carry a Length: WIDECHAR(300) fails against
    // 256, VARCHAR(300) passes against 512, and an INTEGER with Length 4 fails.
    if (d.DataType == TYPE_ZSTRING || d.DataType == TYPE_BYTES || d.DataType == TYPE_VARBYTES) {
      uint16_t maxLength = d.SubType == SUBTYPE_UNICODE ? MAX_UNICODE_STRING_LENGTH : MAX_STRING_LENGTH;
      if (d.Length > maxLength) HeaderCorrupt(tableName);
    } else if (d.Length != 0) {
      HeaderCorrupt(tableName);
    }
    if (!VerifyBasicExpression(d.DataType, d.Default) || !VerifyBasicExpression(d.DataType, d.Minimum) ||
        !VerifyBasicExpression(d.DataType, d.Maximum)) {
      HeaderCorrupt(tableName);
    }
    // Only a BCD field may have decimal places.
    if (d.Decimals != 0 && d.DataType != TYPE_BCD) HeaderCorrupt(tableName);
    // Each stored Offset must equal the running offset, 25 for the first field and then the one
    // before plus DataSize + 1.
    if (!d.ExpressionField && d.Offset != layout.Place(d)) HeaderCorrupt(tableName);
    // Field numbers must run 1, 2, 3 in descriptor order, which lets GetFieldDefinitionByNumber
    // find them by index.
    if (d.FieldNum != i + 1) HeaderCorrupt(tableName);
  }
  // FRecordLength came from Recount with the recomputed sizes, so sizes that differ from those the
  // file was written with show up here.
  if (FRecordLength != recordLength) HeaderCorrupt(tableName);
  // The header's BLOB field count decides whether the BLOB file is opened at
  // all; one that disagrees with the descriptors would leave BLOB fields
  // without their file.
  if (FBlobFieldCount != blobFieldCount || FBlobFieldCount > MAX_NUM_BLOBS) HeaderCorrupt(tableName);
}

}  // namespace vorlex
