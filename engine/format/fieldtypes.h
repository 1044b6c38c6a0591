// Field types, subtypes, character cases, BLOB compression levels and the
// limits of a table's fields: the numbers stored in field descriptors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlex {

// ---- field types ------------------------------------------------------------

inline constexpr uint8_t TYPE_UNKNOWN = 0;
inline constexpr uint8_t TYPE_ZSTRING = 1;
inline constexpr uint8_t TYPE_DATE = 2;
inline constexpr uint8_t TYPE_BLOB = 3;
inline constexpr uint8_t TYPE_BOOL = 4;
inline constexpr uint8_t TYPE_INT16 = 5;
inline constexpr uint8_t TYPE_INT32 = 6;
inline constexpr uint8_t TYPE_FLOAT = 7;
inline constexpr uint8_t TYPE_BCD = 8;
inline constexpr uint8_t TYPE_BYTES = 9;
inline constexpr uint8_t TYPE_TIME = 10;
inline constexpr uint8_t TYPE_TIMESTAMP = 11;
inline constexpr uint8_t TYPE_UINT16 = 12;
inline constexpr uint8_t TYPE_UINT32 = 13;
inline constexpr uint8_t TYPE_FLOATIEEE = 14;
inline constexpr uint8_t TYPE_VARBYTES = 15;
inline constexpr uint8_t TYPE_LOCKINFO = 16;
inline constexpr uint8_t TYPE_CURSOR = 17;
inline constexpr uint8_t TYPE_INT64 = 18;
inline constexpr uint8_t TYPE_UINT64 = 19;
inline constexpr uint8_t TYPE_ADT = 20;
inline constexpr uint8_t TYPE_ARRAY = 21;
inline constexpr uint8_t TYPE_REF = 22;
inline constexpr uint8_t TYPE_TABLE = 23;

// ---- subtypes ---------------------------------------------------------------

inline constexpr uint8_t SUBTYPE_MONEY = 21;    // FLOAT
inline constexpr uint8_t SUBTYPE_MEMO = 22;     // BLOB
inline constexpr uint8_t SUBTYPE_FMTMEMO = 24;  // BLOB
inline constexpr uint8_t SUBTYPE_GRAPHIC = 26;  // BLOB
inline constexpr uint8_t SUBTYPE_AUTOINC = 29;  // INTEGER
inline constexpr uint8_t SUBTYPE_FIXED = 31;    // string: CHAR, blanks kept
inline constexpr uint8_t SUBTYPE_UNICODE = 32;  // string: WIDECHAR, two bytes per character
inline constexpr uint8_t SUBTYPE_HMEMO = 33;    // BLOB
inline constexpr uint8_t SUBTYPE_GUID = 50;     // string of TYPE_GUID_LENGTH characters
inline constexpr uint8_t SUBTYPE_MD5 = 100;     // BYTES: the record hash pseudo-field

// ---- case folding of string values (CharCase) -------------------------------

inline constexpr uint8_t NO_CHANGE = 0;
inline constexpr uint8_t LOWER_CASE = 1;
inline constexpr uint8_t UPPER_CASE = 2;

// ---- compression levels of BLOB fields (Compression) ------------------------

inline constexpr uint8_t NO_COMPRESSION = 0;
inline constexpr uint8_t BEST_SPEED_COMPRESSION = 1;
inline constexpr uint8_t DEFAULT_COMPRESSION = 6;
inline constexpr uint8_t BEST_COMPRESSION = 9;

// ---- limits -----------------------------------------------------------------

inline constexpr size_t MAX_FIELDNAME_SIZE = 60;
inline constexpr size_t MAX_NUM_FIELDS = 1024;
inline constexpr size_t MAX_NUM_BLOBS = 128;
inline constexpr size_t MAX_RECORD_SIZE = 65534;
inline constexpr uint8_t MAX_NUM_DECIMALS = 4;
inline constexpr uint16_t TYPE_GUID_LENGTH = 38;
// Longest declared Length of string, bytes and variable-bytes fields; a
// WIDECHAR string takes two bytes per character and so half as many.
inline constexpr uint16_t MAX_STRING_LENGTH = 512;
inline constexpr uint16_t MAX_UNICODE_STRING_LENGTH = 256;

// Field numbers of the two pseudo-fields that expose the record header.
inline constexpr uint16_t RECORDID_FIELD_NUM = 65535;
inline constexpr uint16_t RECORDHASH_FIELD_NUM = 65534;

}  // namespace vorlex
