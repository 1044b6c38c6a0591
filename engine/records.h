// Record slots of a data file and the values stored in them.
//
// A record slot is RecordLength bytes: a 25-byte header (status, next-free or
// own slot number, record identifier, record hash) followed, for every field
// that is not an expression field, by a null-indicator byte and the field's
// DataSize value bytes. The helpers here work on plain byte spans holding one
// slot; the record cache wraps them.
//
// Also here: the rules for storing string, Boolean and null values, the
// 34-byte BCD value, the day and millisecond encodings of dates and times,
// the text forms of constants and their validation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "engine/fielddefs.h"
#include "engine/vorlexcr.h"

namespace vorlex {

// ---- record slot header -----------------------------------------------------

inline constexpr uint8_t RECORD_VALID = 0;
inline constexpr uint8_t RECORD_DELETED = 1;  // a free slot, on the free chain
inline constexpr uint8_t RECORD_ERROR = 2;
inline constexpr uint8_t RECORD_MODIFIED = 3;  // a cursor's cached-update copy

namespace rec {
inline constexpr size_t kStatus = 0;
inline constexpr size_t kNumber = 1;  // next free slot (deleted) or own slot number
inline constexpr size_t kRecordID = 5;
inline constexpr size_t kRecordHash = 9;
}  // namespace rec

// Offset of the first field's null-indicator byte.
inline constexpr size_t RECORD_HEADER_SIZE = 25;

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

// The field's value bytes (DataSize bytes after its null-indicator byte).
// Raise 8961 when the field does not lie inside the slot (a descriptor that
// does not match the record length).
std::span<uint8_t> FieldValueArea(std::span<uint8_t> record, const TFieldDefinition& field,
                                  const std::string& tableName);
std::span<const uint8_t> FieldValueArea(std::span<const uint8_t> record, const TFieldDefinition& field,
                                        const std::string& tableName);
bool GetFieldIsNull(std::span<const uint8_t> record, const TFieldDefinition& field,
                    const std::string& tableName);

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
// Stores null: clears the null-indicator byte and zeroes the value area,
// except that a BLOB field keeps its block reference.
void PutNullField(std::span<uint8_t> record, const TFieldDefinition& field, const std::string& tableName);

// ---- BCD values ---------------------------------------------------------------

// A BCD value: precision (number of digits), sign and decimal places, and
// the digits packed two per byte, most significant first.
inline constexpr size_t BCD_SIZE = 34;
inline constexpr uint8_t BCD_PRECISION = 32;
namespace bcd {
inline constexpr size_t kPrecision = 0;
inline constexpr size_t kSignSpecialPlaces = 1;
inline constexpr size_t kFraction = 2;
inline constexpr size_t kFractionSize = 32;
inline constexpr uint8_t kSignBit = 0x80;
inline constexpr uint8_t kPlacesMask = 0x3F;
}  // namespace bcd

// Values pass through a 64-bit fixed-point form with four implied decimals
// (1.5 is 15000), so no more than four decimals are ever kept.
inline constexpr int64_t CURRENCY_SCALE = 10000;

// Writes a 32-digit BCD value with the given number of decimal places
// (at most four are kept; extra decimals of the value are rounded half to
// even). Zero is never written negative.
void CurrencyToBCD(int64_t value, uint8_t decimals, uint8_t* out);
// Reads a BCD value into the fixed-point form, rounding decimals beyond the
// fourth half to even. A precision of 0 reads as 0. False when the value is
// malformed (a digit above 9, a precision above 64) or does not fit.
bool BCDToCurrency(const uint8_t* in, int64_t& value);

// ---- dates and times ---------------------------------------------------------

inline constexpr int32_t MSECS_PER_DAY = 86400000;
// Day number of 30 December 1899, the day zero of the date-time scale.
inline constexpr int32_t DATE_DELTA = 693594;

// Day number of a date, day 1 being 1 January 0001 (proleptic Gregorian);
// years 1..9999. False for an invalid date.
bool TryEncodeDays(int year, int month, int day, int32_t& days);
// The date of a day number of 1..3652059 (31 December 9999); false outside.
bool TryDecodeDays(int32_t days, int& year, int& month, int& day);
// Milliseconds since midnight; false for an invalid time of day.
bool TryEncodeTime(int hour, int minute, int second, int msec, int32_t& time);
void DecodeTime(int32_t time, int& hour, int& minute, int& second, int& msec);
// A timestamp value: day number x 86400000 + milliseconds since midnight.
double EncodeTimeStamp(int32_t days, int32_t time);
// The day number and time of a timestamp value; false when it is not a
// finite, non-negative value.
bool DecodeTimeStamp(double value, int32_t& days, int32_t& time);

// ---- text forms of constants -----------------------------------------------
//
// The texts of Default, Minimum and Maximum. The same conversions validate a
// text when a table is opened and turn it into a value when it is applied.

inline constexpr std::string_view CURRENT_DATE_TEXT = "CURRENT_DATE";
inline constexpr std::string_view CURRENT_TIME_TEXT = "CURRENT_TIME";
inline constexpr std::string_view CURRENT_TIMESTAMP_TEXT = "CURRENT_TIMESTAMP";
inline constexpr std::string_view CURRENT_GUID_TEXT = "CURRENT_GUID";

// A date year-month-day with "-" separators ("2024-02-29").
bool ParseDateText(std::string_view text, int32_t& days);
// A time hours:minutes[:seconds[.milliseconds]], optionally followed or
// preceded by "AM" or "PM" (12 AM is hour 0; PM adds 12 to hours other than
// 12). The milliseconds are the number as written (".5" is 5 ms).
bool ParseTimeText(std::string_view text, int32_t& time);
// A date and a time separated by one blank, a time alone (it holds ":"; its
// day is DATE_DELTA) or a date alone (time 0).
bool ParseDateTimeText(std::string_view text, int32_t& days, int32_t& time);
// "TRUE" or "FALSE", in any letter case.
bool ParseBooleanText(std::string_view text, bool& value);
// A decimal integer (optional sign) within [minValue, maxValue].
bool ParseIntegerText(std::string_view text, int64_t minValue, int64_t maxValue, int64_t& value);
// A finite decimal number with "." as decimal separator and an optional
// exponent.
bool ParseFloatText(std::string_view text, double& value);
// A decimal number as a fixed-point value with four decimals (further
// decimals rounded half to even); false when it does not fit.
bool ParseCurrencyText(std::string_view text, int64_t& value);

// Whether a Default, Minimum or Maximum text is valid for a field type: the
// empty text always is; string, bytes and variable-bytes fields take any
// text; a BLOB field only the empty one; dates, times and timestamps their
// literal or "CURRENT_..." words; numbers and Booleans a text their
// conversion accepts; types that do not occur in tables anything.
bool VerifyBasicExpression(uint8_t dataType, std::string_view text);

}  // namespace vorlex
