// Index keys: building them from records, comparing them, and completing or
// stepping partial keys.
//
// A key is a fixed-length byte string. For each key field, in definition
// order, it holds a null-indicator byte (1 = value, 0 = NULL) followed by the
// field's value transformed so that an unsigned bytewise comparison gives the
// value order (big-endian numbers with the sign bit flipped, and so on); a
// non-unique index appends the record's RecordID, transformed like an
// INTEGER, so that keys with equal field values are ordered by RecordID.
// Only strings under a non-zero table locale leave the bytewise comparison
// and are compared through the locale's collation.
//
// A TKeyInformation is the key description a cursor keeps for its current
// index: copied from the index descriptor, with each key field resolved to its
// field definition and its position inside the key. Everything else here
// works on plain caller-provided buffers and never allocates while building
// or comparing keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>
#include <string>

#include "engine/format/fielddefs.h"
#include "engine/format/indexdefs.h"
#include "engine/platform/oslocale.h"

namespace vorlex {

inline constexpr int CMP_LESS = -1;
inline constexpr int CMP_EQUAL = 0;
inline constexpr int CMP_GREATER = 1;

using os::LOCALE_ANSI_STD;

// Bytes every key buffer must hold. Index definitions bound the key fields'
// segments to MAX_KEYLEN bytes before the RecordID suffix of a non-unique
// index is added, so a complete key can be four bytes longer.
inline constexpr uint32_t KEY_BUFFER_SIZE = MAX_KEYLEN + KEY_RECORDID_SUFFIX_SIZE;

// Layout of a full-text word key (TEXT_KEY_SIZE bytes): a header compared
// bytewise, a zero-terminated word compared as a string, a number compared
// bytewise.
inline constexpr uint16_t TEXT_WORD_SIZE = 61;
namespace textkey {
inline constexpr size_t kHeader = 0;
inline constexpr size_t kHeaderSize = 3;
inline constexpr size_t kWord = 3;
inline constexpr size_t kWordSize = TEXT_WORD_SIZE;
inline constexpr size_t kNumber = 64;
inline constexpr size_t kNumberSize = 4;
}  // namespace textkey

// Bytes a field's value takes in a key, without the indicator byte: 8 for
// BCD fields (a fixed-point value), the field's DataSize for every other type.
uint16_t GetIndexedSize(const TFieldDefinition& field);

// One key field as the key routines need it.
struct TKeySegment {
  const TFieldDefinition* Field = nullptr;
  uint16_t FieldNum = 0;
  uint8_t DataType = TYPE_UNKNOWN;
  uint16_t IndexedSize = 0;
  // Offset of the segment's indicator byte in the key.
  uint16_t KeyOffset = 0;
  bool Descending = false;
  // A string compared through the table locale (locale not 0). Its value
  // bytes are completed with characters of the locale's character map.
  bool Collated = false;
};

// The key description of a cursor's current index.
struct TKeyInformation {
  // PHYSICAL_INDEX_POS: no index (physical order); everything else is zero.
  uint8_t IndexPos = PHYSICAL_INDEX_POS;
  std::string IndexName;
  std::string TableName;  // for messages
  uint16_t KeySize = 0;
  uint8_t KeyFieldCount = 0;
  std::array<uint16_t, MAX_NUM_FLDSINKEY> KeyFields{};
  std::array<const TFieldDefinition*, MAX_NUM_FLDSINKEY> KeyFieldDefinitions{};
  // Carried for the definition's sake; only the per-field flags order keys.
  bool KeyDescending = false;
  bool KeyCaseInsensitive = false;
  bool KeyUnique = false;
  uint8_t KeyCompressionType = NO_COMPRESS;
  bool NoKeyStatistics = false;
  std::array<bool, MAX_NUM_FLDSINKEY> KeyDescendingFields{};

  // The table's locale and its list entry ("ANSI Standard" for 0).
  uint32_t LocaleID = LOCALE_ANSI_STD;
  const os::TDataLocale* Locale = nullptr;

  // Key fields resolved (none for the full-text index, whose key layout is
  // fixed), the bytes they take, and the offset of the record a key is built
  // from that must at least exist.
  uint8_t SegmentCount = 0;
  std::array<TKeySegment, MAX_NUM_FLDSINKEY> Segments{};
  uint16_t SegmentsSize = 0;
  uint32_t RecordSizeNeeded = 0;
  // Plain byte comparison of whole keys: no collated and no descending segment.
  bool Bytewise = true;

  const os::TCharMap& CharMap() const;
};

// Takes over the index descriptor at indexPos (0..31) with its key fields
// resolved in fields, under the table's locale; PHYSICAL_INDEX_POS clears
// everything but the locale. Raises 8961 (the index header is corrupt) when a
// key field names no field or a BLOB field, when a key field lies outside the
// record, or when KeySize does not match the key fields (keys would overrun
// their buffers).
void UpdateKeyInformation(TKeyInformation& info, uint8_t indexPos, const TIndexDefinition& definition,
                          const TFieldDefinitions& fields, uint32_t localeID, const std::string& tableName);

// ---- building keys ---------------------------------------------------------------

// Builds the key of the described index from a record slot into key
// (KeySize bytes). NULL fields give an indicator 0 followed by the
// transform of zero bytes, whatever the record holds in their value area.
// Raises 8961 when the record is shorter than the key fields need.
void GetKeyValues(const TKeyInformation& info, std::span<const uint8_t> record, uint8_t* key);

// The positions 0..count-1 of keys of `size` bytes stored one after the
// other, in key order; equal keys keep their order of position.
void SortKeyOrder(const TKeyInformation& info, const uint8_t* keys, size_t size, size_t count,
                  std::vector<uint32_t>& order);

// Writes the GetIndexedSize(field) key bytes of one value (DataSize bytes as
// stored in a record) to segment. Strings of a case-insensitive index are
// upper-cased under the locale.
void PrepareDataForIndex(const TFieldDefinition& field, const uint8_t* value, uint8_t* segment,
                         uint32_t localeID, bool caseInsensitive);

// Big-endian forms whose unsigned byte order is the numeric order.
void FlipIntegerBits(int32_t value, uint8_t* out);   // 4 bytes, sign bit inverted
void FlipSmallIntBits(int16_t value, uint8_t* out);  // 2 bytes, sign bit inverted
void FlipWordBits(uint16_t value, uint8_t* out);     // 2 bytes
void FlipLargeIntBits(int64_t value, uint8_t* out);  // 8 bytes, sign bit inverted
void FlipCurrencyBits(int64_t value, uint8_t* out);  // 8 bytes, sign bit inverted
// 8 bytes: values >= 0.0 (also -0.0) with the sign bit set, anything else
// (negative values and NaN) with every bit inverted. -0.0 and +0.0 give the
// same key.
void FlipFloatBits(double value, uint8_t* out);

// ---- comparing -------------------------------------------------------------------

// Order of key1 relative to key2 over their first length bytes (KeySize for
// whole keys, less for a partial key): CMP_LESS, CMP_EQUAL or CMP_GREATER.
int CompareKeys(const TKeyInformation& info, const uint8_t* key1, const uint8_t* key2, size_t length);

// Unsigned comparison of count bytes, inverted when descending. An absent
// buffer1 is greater.
int CompareBytes(const uint8_t* buffer1, const uint8_t* buffer2, size_t count, bool descending);

// Compares two zero-terminated Windows-1252 strings. Under a non-zero locale
// through its collation (accents ignored, case ignored only when asked), each
// string taken up to its terminator or at most length characters (length 0:
// whole strings). Under locale 0 bytewise (upper-cased when asked): length
// bytes when length > 0, otherwise strlen(string1) + 1 so the terminator takes
// part.
int OSCompareStrings(uint32_t localeID, const char* string1, const char* string2, size_t length,
                     bool caseInsensitive);

// In-place case mapping of a zero-terminated string (or a std::string).
void OSUpperString(uint32_t localeID, char* text);
void OSLowerString(uint32_t localeID, char* text);
void OSUpperString(uint32_t localeID, std::string& text);
void OSLowerString(uint32_t localeID, std::string& text);

// ---- partial keys ----------------------------------------------------------------

// Complete a key of which the first start bytes are known into the smallest
// (SetLowBytes) or largest (SetHighBytes) key, in index order, that begins
// with them. Bytes from start to KeySize are filled per key field: 0x00 / 0xFF
// (ascending) or 0xFF / 0x00 (descending), for collated strings the locale's
// lowest / highest character; the RecordID suffix 0x00 / 0xFF.
void SetLowBytes(const TKeyInformation& info, uint8_t* key, size_t start);
void SetHighBytes(const TKeyInformation& info, uint8_t* key, size_t start);

// The lowest / highest possible real key: each field NULL (ascending) or
// holding its highest value (descending) for the lowest key, the opposite for
// the highest; suffix 0x00 / 0xFF.
void FillAllLowBytes(const TKeyInformation& info, uint8_t* key);
void FillAllHighBytes(const TKeyInformation& info, uint8_t* key);

// Steps the key by one at byte position in index order, carrying into
// earlier bytes. String bytes of collated fields step to the next (previous)
// character of the character map that the locale does not consider equal.
// False when the carry ran past byte 0: the key is then set to the highest
// (IncLastByte) or lowest (DecLastByte) key; without key fields the first
// length bytes are filled with 0xFF (0x00).
bool IncLastByte(const TKeyInformation& info, uint8_t* key, size_t position, size_t length);
bool DecLastByte(const TKeyInformation& info, uint8_t* key, size_t position, size_t length);

// Step at the last of length bytes. Under a non-zero locale and for an
// inclusive bound the step repeats until CompareKeys over length bytes
// confirms the key moved past where it started (collation can make a stepped
// string compare equal to, or even before, the original). False when the key
// ran out of range (see IncLastByte).
bool IncKeyBuffer(const TKeyInformation& info, uint8_t* key, size_t length, bool inclusive);
bool DecKeyBuffer(const TKeyInformation& info, uint8_t* key, size_t length, bool inclusive);

}  // namespace vorlex
