// Record slots of a data file and the values stored in them.
//
// A record slot is RecordLength bytes: a 25-byte header (status, next-free or
// own slot number, record identifier, record hash) followed, for every field
// that is not an expression field, by a null-indicator byte and the field's
// DataSize value bytes. The helpers here work on plain byte spans holding one
// slot; the record cache wraps them.
//
// Also here: the rules a cursor applies to string and Boolean values it
// stores. Where fields lie and how values are encoded is recordcodec.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "engine/format/fielddefs.h"
#include "engine/format/recordcodec.h"
#include "engine/format/recordslot.h"
#include "engine/format/values.h"
#include "engine/crypto/vorlexcr.h"

namespace vorlex {

// Every slot is at least the header long; the accessors below rely on it.
uint8_t GetRecordStatus(std::span<const uint8_t> record);
void SetRecordStatus(std::span<uint8_t> record, uint8_t status);
// The next free slot of a deleted slot (0 = end of chain); 0 for any other.
int32_t GetRecordNextFreeNumber(std::span<const uint8_t> record);
void SetRecordNextFreeNumber(std::span<uint8_t> record, int32_t number);
// Bytes 1..4 whatever the status: the slot's own number for a live record.
int32_t GetRecordOriginalNumber(std::span<const uint8_t> record);
void SetRecordOriginalNumber(std::span<uint8_t> record, int32_t number);
int32_t GetRecordID(std::span<const uint8_t> record);
void SetRecordID(std::span<uint8_t> record, int32_t id);
TMD5Digest GetRecordHash(std::span<const uint8_t> record);
void SetRecordHash(std::span<uint8_t> record, const TMD5Digest& hash);

// MD5 of the bytes from offset 25 to the end of the slot. When the table has
// BLOB fields, or is a query result table, the digest is taken over a copy
// in which the areas of BLOB fields and hidden fields (null-indicator byte
// and value) are zero, so BLOB references never change a record's hash.
TMD5Digest CalcRecordHash(std::span<const uint8_t> record, std::span<const TFieldDefinition> fields,
                          bool isResultSet = false);

// The identifier that follows `last` (record identifiers, BLOB signatures):
// last + 1, wrapping from 2147483647 to 1. Never 0 or negative: a damaged
// negative counter restarts at 1.
int32_t NextIdentifier(int32_t last);

// ---- storing field values ---------------------------------------------------

// Maps a string value to lower or upper case under the table's locale. An
// empty function folds ASCII letters only.
using TCaseMapper = std::function<std::string(std::string_view text, bool toUpper)>;

// Stores a string: the value up to its first NUL and at most DataSize - 1
// characters goes into a zeroed area; trailing blanks are removed unless the
// field is fixed-length CHAR; CharCase is applied through caseMapper. A
// string that ends up empty is stored as null.
void PutStringField(std::span<uint8_t> record, const TFieldDefinition& field, std::string_view value,
                    const TCaseMapper& caseMapper, const std::string& tableName);
// The stored string (up to the first NUL of the area); empty for null.
std::string GetStringField(std::span<const uint8_t> record, const TFieldDefinition& field,
                           const std::string& tableName);
// Stores a Boolean; any value other than 0 and 1 is stored as 1.
void PutBooleanField(std::span<uint8_t> record, const TFieldDefinition& field, uint16_t value,
                     const std::string& tableName);
// Stores the value bytes of any other type as given: DataSize bytes, a
// shorter value padded with zeros, a longer one cut.
void PutRawField(std::span<uint8_t> record, const TFieldDefinition& field, std::span<const uint8_t> value,
                 const std::string& tableName);
}  // namespace vorlex
