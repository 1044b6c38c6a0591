// The field descriptors of a table's data file.
//
// Each field of a table is described by a 768-byte descriptor stored after
// the data header; descriptor i (from 1) lies at data-file offset
// 512 + (i - 1) * 768. In memory a descriptor is a TFieldDefinition, which
// also carries a few members that only live in memory (expression fields of
// query results); those are never written to the file. TFieldDefinitions is
// the descriptor table of one open data file: it installs new descriptors,
// computes the record length, answers lookups by position, number and name,
// encodes and decodes the whole descriptor area and checks it on open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "engine/format/fieldtypes.h"
#include "engine/format/recordslot.h"

namespace vorlex {

// ---- stored descriptor ------------------------------------------------------

inline constexpr size_t FIELD_DEFINITION_SIZE = 768;

// Byte offsets inside the stored 768-byte descriptor. Texts are
// length-prefixed strings of kNameSize or kTextSize characters.
namespace fdef {
inline constexpr size_t kNameSize = MAX_FIELDNAME_SIZE;
inline constexpr size_t kTextSize = 100;

inline constexpr size_t kFieldNum = 0;
inline constexpr size_t kFieldName = 2;
inline constexpr size_t kDescription = 63;
inline constexpr size_t kDataType = 164;
inline constexpr size_t kSubType = 165;
inline constexpr size_t kLength = 166;
inline constexpr size_t kDecimals = 168;
inline constexpr size_t kDataSize = 169;
inline constexpr size_t kDataDecimals = 171;
inline constexpr size_t kOffset = 172;
inline constexpr size_t kRequired = 174;
inline constexpr size_t kCharCase = 175;
inline constexpr size_t kMinimum = 176;
inline constexpr size_t kMaximum = 277;
inline constexpr size_t kDefault = 378;
inline constexpr size_t kCompression = 479;
// 480..484: ExpressionField and ExpressionTokens, never stored.
inline constexpr size_t kHidden = 485;
// 486..767: FieldOrigin, OriginFieldNum, FieldPos, FieldDatabaseOrigin and
// reserved space, never stored.
}  // namespace fdef

// One field descriptor in memory. The members after Compression marked
// "memory only" describe computed fields of query result tables; they are
// zero in every descriptor written to a file and are not read back.
struct TFieldDefinition {
  uint16_t FieldNum = 0;
  std::string FieldName;
  std::string Description;
  uint8_t DataType = TYPE_UNKNOWN;
  uint8_t SubType = 0;
  uint16_t Length = 0;       // declared length of string, bytes and variable-bytes fields
  uint8_t Decimals = 0;      // decimal places of a BCD field
  uint16_t DataSize = 0;     // bytes of the value in the record, without the null-indicator byte
  uint8_t DataDecimals = 0;  // copy of Decimals
  uint16_t Offset = 0;       // offset in the record of the null-indicator byte
  bool Required = false;
  uint8_t CharCase = NO_CHANGE;
  std::string Minimum;
  std::string Maximum;
  std::string Default;
  uint8_t Compression = NO_COMPRESSION;
  bool ExpressionField = false;            // memory only: takes no record space
  const void* ExpressionTokens = nullptr;  // memory only: not owned
  bool Hidden = false;
  std::string FieldOrigin;          // memory only
  uint16_t OriginFieldNum = 0;      // memory only
  uint16_t FieldPos = 0;            // memory only
  std::string FieldDatabaseOrigin;  // memory only
};

// Writes the stored members of a descriptor into out[0..767]; every other
// byte, including the memory-only members and the reserved space, is zero.
// Texts longer than their field are cut.
void EncodeFieldDefinition(const TFieldDefinition& definition, uint8_t* out);
// Reads the stored members of in[0..767]; memory-only members are left at
// their defaults.
TFieldDefinition DecodeFieldDefinition(const uint8_t* in);

// DataSize from DataType, SubType and Length.
void UpdateFieldSize(TFieldDefinition& definition);
// DataDecimals := Decimals.
void UpdateFieldDecimals(TFieldDefinition& definition);

// The type's text as the engine prints it: "VARCHAR(20)", "CHAR(3)",
// "DECIMAL(0,2)", "INTEGER", "MEMO", ...; empty for codes that do not occur
// in table files.
std::string NativeDataTypeToSQLString(const TFieldDefinition& definition);

// The pseudo-fields "RecordID" and "RecordHash", addressed directly at their
// offset in the record header (no null-indicator byte).
const TFieldDefinition& RecordIDFieldDefinition();
const TFieldDefinition& RecordHashFieldDefinition();

// Field names compare case-insensitively in the tables' single-byte
// character set (Windows-1252 letters fold as well as ASCII ones).
bool SameFieldName(std::string_view a, std::string_view b);

// ---- record layout ----------------------------------------------------------
//
// The fields of a record slot follow its 25-byte header in descriptor order;
// each field that is not an expression field takes its null-indicator byte
// at its Offset and then its DataSize value bytes. The first field's Offset
// is 25 and every next field's is the one before plus DataSize + 1; an
// expression field gets the running offset but takes no room. The record
// length is the offset after the last field raised to the next multiple of
// 8 (kept when it already is one); it may not exceed 65534
// (MAX_RECORD_SIZE).
//
//   one INTEGER field      25 + 1 + 4  = 30  -> RecordLength 32
//   one VARCHAR(1) field   25 + 1 + 2  = 28  -> RecordLength 32

// Lays fields out one after the other by the rule above. Place() hands each
// field its offset in turn; End() is the offset after the last field placed
// and RecordLength() the slot length of what has been placed. The counts are
// 32-bit, so a layout that grows past what a slot can hold is seen (Fits()),
// not wrapped.
class TRecordLayout {
 public:
  // The offset the next field gets.
  uint32_t Next() const { return FEnd; }
  // The field's offset; the running offset advances by DataSize + 1 unless
  // it is an expression field.
  uint32_t Place(const TFieldDefinition& field) {
    const uint32_t offset = FEnd;
    if (!field.ExpressionField) FEnd += field.DataSize + 1u;
    return offset;
  }
  uint32_t End() const { return FEnd; }
  uint32_t RecordLength() const { return (FEnd + 7u) & ~7u; }
  bool Fits() const { return RecordLength() <= MAX_RECORD_SIZE; }

 private:
  uint32_t FEnd = RECORD_HEADER_SIZE;
};

// Lays out the fields in order: every Offset set by the rule (an offset past
// 65535 is stored as 65535; such a layout never Fits()). Returns the layout,
// for its record length.
TRecordLayout LayoutFields(std::span<TFieldDefinition> fields);
// The layout the fields have by the rule, whatever their Offsets say.
TRecordLayout MeasureFields(std::span<const TFieldDefinition> fields);

// ---- the descriptor table of a data file ------------------------------------

class TFieldDefinitions {
 public:
  // Installs copies of the given descriptors in place of the current ones,
  // recounts the BLOB fields and computes the record length: the running
  // length (25 plus DataSize + 1 for every field that is not an expression
  // field) raised to a multiple of 8. Raises 9492 for more than 1024 fields,
  // 9498 for a 129th BLOB field and 9477 for a record above 65534 bytes; on
  // an error the current descriptors stay as they were. FieldNum, Offset and
  // DataSize are taken as given. Marks the descriptors dirty.
  void AddFields(std::span<const TFieldDefinition> definitions, const std::string& tableName);

  // Drops every descriptor (a closed data file).
  void Clear();

  uint16_t GetFieldCount() const { return static_cast<uint16_t>(FFields.size()); }
  uint16_t GetBlobFieldCount() const { return FBlobFieldCount; }
  // The record length of the current descriptors (see AddFields). For
  // descriptors read from a file this may exceed what a record can hold; the
  // check compares it with the header's value.
  uint32_t GetRecordLength() const { return FRecordLength; }
  std::span<const TFieldDefinition> Definitions() const { return FFields; }

  // Descriptor at a 0-based position; -1 is RecordID and -2 RecordHash.
  // Null for any other position.
  const TFieldDefinition* GetFieldDefinitionByPos(int index) const;
  // Descriptor with that field number (RECORDID_FIELD_NUM and
  // RECORDHASH_FIELD_NUM included), or null.
  const TFieldDefinition* GetFieldDefinitionByNumber(uint16_t fieldNum) const;
  // Descriptor with that name, case-insensitive; the pseudo-field names are
  // found before the stored fields. Null when none matches.
  const TFieldDefinition* GetFieldDefinitionByName(std::string_view name) const;
  // Field number of that name; 0 when none matches.
  uint16_t GetFieldNumber(std::string_view name) const;
  // Replaces in place only FieldNum, FieldName, SubType, Description,
  // Required, Minimum, Maximum and Default (changes that keep the record
  // layout) and marks the descriptors dirty. False for a position outside
  // the stored descriptors.
  bool UpdateFieldDefinitionByPos(int index, const TFieldDefinition& definition);

  bool GetFieldsAreDirty() const { return FFieldsAreDirty; }
  void SetFieldsAreDirty(bool value) { FFieldsAreDirty = value; }

  // Size in bytes of the stored descriptor area.
  size_t AreaSize() const { return FFields.size() * FIELD_DEFINITION_SIZE; }
  // Writes the whole area (FieldCount x 768 bytes) to out.
  void EncodeArea(uint8_t* out) const;
  std::vector<uint8_t> EncodeArea() const;
  // Replaces the descriptors by those of a stored area of fieldCount
  // descriptors (in holds fieldCount x 768 bytes), recounting the BLOB fields
  // and the record length. Raises 8961 for more than 1024 fields. Leaves the
  // descriptors clean.
  void DecodeArea(const uint8_t* in, size_t fieldCount, const std::string& tableName);

  // The descriptor checks made when a data file is opened. First recomputes
  // every DataSize and DataDecimals from type and length, then raises 8961
  // when a descriptor breaks a rule (name, duplicates, type, length,
  // decimals, default/minimum/maximum texts, running offsets, field
  // numbers), when a stored text was longer than its field, when the record
  // length differs from the header's recordLength, or when the header's
  // blobFieldCount differs from the number of BLOB fields.
  void CheckDescriptors(uint16_t recordLength, uint16_t blobFieldCount, const std::string& tableName);

 private:
  void Recount();

  std::vector<TFieldDefinition> FFields;
  // Per descriptor read from a file: a text's length byte exceeded its field.
  std::vector<bool> FOverlongTexts;
  uint16_t FBlobFieldCount = 0;
  uint32_t FRecordLength = 0;
  bool FFieldsAreDirty = false;
};

}  // namespace vorlex
