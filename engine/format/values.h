// Stored values that have an encoding of their own: the 34-byte BCD value,
// the day and millisecond encodings of dates and times, and the text forms
// of constants (defaults, minimums, maximums) with their validation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/format/fieldtypes.h"

namespace vorlex {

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
