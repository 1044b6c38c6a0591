// Where each field lies in a record slot, and how the value of every engine
// type is stored there.
//
// Layout. A slot starts with the 25-byte header (recordslot.h); the fields
// follow in descriptor order, each its null-indicator byte (0 null,
// anything else a value) at its Offset and then its DataSize value bytes.
// The rule that places them and gives the record length is TRecordLayout
// (fielddefs.h), which every piece of code that lays out fields uses.
//
// Stored values (the DataSize bytes after the null-indicator byte), all
// numbers little-endian:
//
//   type               DataSize      value                       TStoredValue
//   ZSTRING            Length + 1    single-byte text, zero-      std::string
//                                    terminated, rest zero
//   ZSTRING/UNICODE    2 Length + 1  UTF-16LE code units, zero-   std::string (the
//                                    terminated, rest zero        tables' code page)
//   DATE               4             int32 day number, day 1 =    TStoredDate
//                                    1 January 0001
//   TIME               4             int32 ms since midnight      TStoredTime
//   TIMESTAMP          8             double: days x 86400000 +    TStoredTimeStamp
//                                    ms since midnight
//   BOOL               2             uint16 0 or 1                bool
//   INT16, UINT16      2             int16, uint16                int64_t
//   INT32, UINT32      4             int32, uint32                int64_t
//   INT64, UINT64      8             int64, uint64                int64_t
//   FLOAT              8             IEEE 754 double              double
//   BCD                34            packed decimal (values.h)    TStoredCurrency
//   BYTES              Length        raw bytes, zero padded       TStoredBytes
//   VARBYTES           Length        uint16 length, then the      TStoredBytes
//                                    bytes (at most Length - 2)
//   BLOB               8             int32 first block, int32     TBlobReference
//                                    signature
//
// A null value is a clear null-indicator byte over a zero value area, except
// that a BLOB field keeps its block reference so its chain can be reused.
//
// The checked accessors raise 8961 (header corrupt) when a field does not
// lie inside the slot, which is what a descriptor that does not match the
// record length looks like. The unchecked ones are for loops that have made
// that check once (FieldLiesInside) for the record size they work on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/format/fielddefs.h"
#include "engine/format/recordslot.h"

namespace vorlex {

// ---- where a field's bytes are ----------------------------------------------------

// Whether the field's null-indicator byte and value lie inside a slot of
// recordSize bytes, after the slot header.
inline bool FieldLiesInside(size_t recordSize, const TFieldDefinition& field) {
  return field.Offset >= RECORD_HEADER_SIZE && static_cast<size_t>(field.Offset) + 1u + field.DataSize <= recordSize;
}

// Unchecked: the field lies inside the record (FieldLiesInside).
inline bool FieldIsPresent(const uint8_t* record, const TFieldDefinition& field) {
  return record[field.Offset] != 0;
}
inline void SetFieldIsPresent(uint8_t* record, const TFieldDefinition& field, bool present) {
  record[field.Offset] = present ? 1 : 0;
}
inline const uint8_t* FieldValueAt(const uint8_t* record, const TFieldDefinition& field) {
  return record + field.Offset + 1;
}
inline uint8_t* FieldValueAt(uint8_t* record, const TFieldDefinition& field) { return record + field.Offset + 1; }

// The field's value bytes (DataSize bytes after its null-indicator byte).
std::span<uint8_t> FieldValueArea(std::span<uint8_t> record, const TFieldDefinition& field,
                                  const std::string& tableName);
std::span<const uint8_t> FieldValueArea(std::span<const uint8_t> record, const TFieldDefinition& field,
                                        const std::string& tableName);
bool GetFieldIsNull(std::span<const uint8_t> record, const TFieldDefinition& field,
                    const std::string& tableName);
// The null-indicator byte as stored, and setting it as given (a value moved
// from another record keeps its byte).
uint8_t GetFieldIndicator(std::span<const uint8_t> record, const TFieldDefinition& field,
                          const std::string& tableName);
void SetFieldIndicator(std::span<uint8_t> record, const TFieldDefinition& field, uint8_t indicator,
                       const std::string& tableName);
// Copies the null-indicator byte and the value bytes of a field of one
// record to a field of the same DataSize in another.
void CopyStoredField(std::span<const uint8_t> from, const TFieldDefinition& fromField, std::span<uint8_t> to,
                     const TFieldDefinition& toField, const std::string& tableName);

// ---- typed values ---------------------------------------------------------------

struct TStoredDate {
  int32_t Days = 0;
  bool operator==(const TStoredDate&) const = default;
};
struct TStoredTime {
  int32_t Milliseconds = 0;
  bool operator==(const TStoredTime&) const = default;
};
struct TStoredTimeStamp {
  double Value = 0;  // day number x 86400000 + milliseconds since midnight
  bool operator==(const TStoredTimeStamp&) const = default;
};
// A BCD value in the fixed-point form with four implied decimals.
struct TStoredCurrency {
  int64_t Value = 0;
  bool operator==(const TStoredCurrency&) const = default;
};
struct TBlobReference {
  int32_t BlockNumber = 0;  // first block of the chain; 0 none
  int32_t Signature = 0;
  bool operator==(const TBlobReference&) const = default;
};
using TStoredBytes = std::vector<uint8_t>;

// A stored value; std::monostate is null. Which alternative a type takes is
// in the table above (StoredValueKind).
using TStoredValue = std::variant<std::monostate, std::string, bool, int64_t, double, TStoredCurrency, TStoredDate,
                                  TStoredTime, TStoredTimeStamp, TStoredBytes, TBlobReference>;

inline constexpr size_t BLOB_REFERENCE_SIZE = 8;
namespace blobref {
inline constexpr size_t kBlockNumber = 0;
inline constexpr size_t kSignature = 4;
}  // namespace blobref
// Bytes of the length that leads a variable-bytes value.
inline constexpr size_t VARBYTES_LENGTH_SIZE = 2;

// Whether values of the type can be encoded and decoded here (every type a
// table file holds, and the unsigned 32/64-bit integers).
bool HasStoredValue(uint8_t dataType);
// Index in TStoredValue of the alternative a type's values take; 0 (null)
// for a type without stored values.
size_t StoredValueKind(uint8_t dataType);

// Reads a value area of field.DataSize bytes. False when the bytes are no
// value of the type (a malformed BCD value) or the type has no stored
// values; value is then null.
bool DecodeFieldValue(const TFieldDefinition& field, std::span<const uint8_t> area, TStoredValue& value);
// Writes a value into a value area of field.DataSize bytes, zeroed first.
// The value must be of the type's kind (std::bad_variant_access otherwise;
// null writes nothing). A single-byte string keeps DataSize - 1 characters
// and a WIDECHAR string as many whole characters as fit before its
// terminator. Returns whether a value is stored: false for null and for a
// string of which no character is stored.
bool EncodeFieldValue(const TFieldDefinition& field, const TStoredValue& value, std::span<uint8_t> area);

// The encoders of the two kinds that hold their bytes elsewhere, for
// callers that have the text or the bytes at hand without a TStoredValue
// (same results as EncodeFieldValue for a string or bytes field).
bool EncodeTextValue(const TFieldDefinition& field, std::string_view text, std::span<uint8_t> area);
void EncodeBytesValue(const TFieldDefinition& field, std::span<const uint8_t> bytes, std::span<uint8_t> area);

// The field's value in a record: null when the null-indicator byte is clear.
// Raises 8961 when the field does not lie inside the record; false as
// DecodeFieldValue.
bool GetFieldValue(std::span<const uint8_t> record, const TFieldDefinition& field, TStoredValue& value,
                   const std::string& tableName);
// Stores a value as it is encoded (no case folding or trimming: those are
// the cursor's rules for values a user posts) and sets the null-indicator
// byte by EncodeFieldValue's result. Null is stored as PutNullField does.
void PutFieldValue(std::span<uint8_t> record, const TFieldDefinition& field, const TStoredValue& value,
                   const std::string& tableName);

// The BLOB reference in a BLOB field's value area (8 bytes).
TBlobReference DecodeBlobReference(const uint8_t* area);
void EncodeBlobReference(const TBlobReference& reference, uint8_t* area);

// Stores null: clears the null-indicator byte and zeroes the value area,
// except that a BLOB field keeps its block reference.
void PutNullField(std::span<uint8_t> record, const TFieldDefinition& field, const std::string& tableName);

}  // namespace vorlex
