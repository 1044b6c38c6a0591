// Conversion of stored field values between field types, and the standard
// text forms of values used by those conversions.
//
// A restructure carries every value of a field that keeps its number into
// the field's new definition. When the type, size or decimals changed, the
// stored value bytes are converted: numbers between the numeric types, text
// to and from every type that has a text form, dates and times into each
// other, and raw byte copies into and out of byte fields. A conversion that
// is not possible (a text that does not parse, a number that does not fit,
// a pair of types that has no conversion) fails and the value is reported as
// lost by the caller.
//
// The text forms are locale-independent: "yyyy-mm-dd" dates, 24-hour times
// "hh:nn[:ss[.zzz]]" (seconds only when not zero, milliseconds unpadded and
// only when not zero), "date time" timestamps, "True"/"False", plain
// decimal integers and the shortest decimal form of floating-point values
// with "." as decimal separator. The text parsers of engine/records.h read
// every one of these forms back to the same value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/format/fielddefs.h"

namespace vorlex {

// ---- text forms ----------------------------------------------------------------

// A day number (1 = 1 January 0001) as "yyyy-mm-dd"; empty for a day number
// outside 1..31 December 9999.
std::string StandardDateText(int32_t days);
// Milliseconds since midnight as "hh:nn", "hh:nn:ss" or "hh:nn:ss.z..".
std::string StandardTimeText(int32_t time);
// A timestamp value (day number x 86400000 + milliseconds) as date, blank
// and time; empty for a value that is not a valid timestamp.
std::string StandardTimeStampText(double value);
std::string StandardBooleanText(bool value);
// Shortest decimal form that reads back to the same double.
std::string StandardFloatText(double value);
// A fixed-point value with four implied decimals (1.5 is 15000) written with
// exactly `decimals` decimal places (more than four are padded with zeros,
// fewer are rounded half away from zero).
std::string StandardCurrencyText(int64_t value, uint8_t decimals);

// ---- value conversion ------------------------------------------------------------

// Converts a non-null stored value of field `from` (its DataSize bytes) into
// the stored form of field `to`. On success `out` holds at least
// to.DataSize bytes: for a single-byte string target the zero-terminated
// text (possibly longer than the field; storing it cuts it), for every
// other type the value bytes, zero-padded. Returns false when the value cannot be converted; BLOB
// fields take part in no conversion here.
//
// A value that converts but does not arrive whole sets *valueCut (when
// given): a text or bytes value cut to the new size (also the decimal text
// of a number or a date), bytes after the end of a text dropped, digits
// beyond the new number of decimals rounded away, characters a single-byte
// field cannot hold replaced by '?', an integer that a float cannot hold
// exactly rounded. The rules that are the meaning of a change of type
// (a float truncated to an integer, a timestamp to its date, a number to a
// Boolean, a float rounded to four decimals) do not count as a cut.
bool ConvertFieldValue(const TFieldDefinition& from, std::span<const uint8_t> value,
                       const TFieldDefinition& to, std::vector<uint8_t>& out, bool* valueCut = nullptr);

}  // namespace vorlex
