/*
 * Converts field types, index options and value kinds to and from their names, and maps each field
 * type to the value kind it holds. It also converts currency, date-time and floating values to
 * text, and date-time values to and from the engine's day and millisecond form. The name tables
 * are indexed by enum value, so their order must follow the enums. Every date-time conversion goes
 * through DateTimeFromEngine or DateTimeToEngine, and the text writers go through
 * TryDecodeDateTime, so a value outside the range those accept gives false or an empty string.
 */
#include "access/fieldtypes.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/format/fielddefs.h"
#include "engine/format/records.h"

namespace vorlex {

namespace {

// Indexed by TFieldType, so each name must sit at the position of its enum member. Too many
// entries fail to compile; too few leave empty names at the end.
constexpr std::array<std::string_view, FIELD_TYPE_COUNT> kFieldTypeNames = {
    "ftUnknown",    "ftString",     "ftSmallint", "ftInteger",     "ftWord",      "ftBoolean",
    "ftFloat",      "ftCurrency",   "ftBCD",      "ftDate",        "ftTime",      "ftDateTime",
    "ftBytes",      "ftVarBytes",   "ftAutoInc",  "ftBlob",        "ftMemo",      "ftGraphic",
    "ftFmtMemo",    "ftParadoxOle", "ftDBaseOle", "ftTypedBinary", "ftCursor",    "ftFixedChar",
    "ftWideString", "ftLargeint",   "ftADT",      "ftArray",       "ftReference", "ftDataSet",
    "ftOraBlob",    "ftOraClob",    "ftVariant",  "ftInterface",   "ftIDispatch", "ftGuid",
    "ftTimeStamp",  "ftFMTBcd",
};

// Indexed by TIndexOption in enum order.
constexpr std::array<std::string_view, INDEX_OPTION_COUNT> kIndexOptionNames = {
    "ixPrimary", "ixUnique", "ixDescending", "ixCaseInsensitive", "ixExpression"};

// Indexed by TValueKind, whose order is the order of the TVariant alternatives.
constexpr std::array<std::string_view, 9> kValueKindNames = {
    "Null", "Boolean", "Integer", "LargeInt", "Float", "Currency", "DateTime", "String", "Bytes"};

// Pads to at least two digits: 5 gives "05", while 123 stays "123".
std::string TwoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

}  // namespace

std::string_view FieldTypeName(TFieldType type) {
  // TFieldType is a uint8_t, so values past the table are possible; they get the name "ftUnknown".
  return type < FIELD_TYPE_COUNT ? kFieldTypeNames[type] : kFieldTypeNames[ftUnknown];
}

// Linear scan using SameFieldName, returning the first match, so
// FieldTypeFromName(FieldTypeName(t)) gives t back for each member.
std::optional<TFieldType> FieldTypeFromName(std::string_view name) {
  for (int i = 0; i < FIELD_TYPE_COUNT; ++i) {
    if (SameFieldName(name, kFieldTypeNames[static_cast<size_t>(i)])) return static_cast<TFieldType>(i);
  }
  return std::nullopt;
}

// Memo and CLOB types count as blobs here even though NativeValueKind reads them as String.
bool IsBlobFieldType(TFieldType type) {
  switch (type) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
      return true;
    default:
      return false;
  }
}

std::string_view IndexOptionName(TIndexOption option) {
  // An option past the table gives an empty view rather than a name.
  return option < INDEX_OPTION_COUNT ? kIndexOptionNames[option] : std::string_view{};
}

std::optional<TIndexOption> IndexOptionFromName(std::string_view name) {
  for (int i = 0; i < INDEX_OPTION_COUNT; ++i) {
    if (SameFieldName(name, kIndexOptionNames[static_cast<size_t>(i)])) return static_cast<TIndexOption>(i);
  }
  return std::nullopt;
}

// Indexes directly, so kind must be one of the nine TValueKind members.
std::string_view ValueKindName(TValueKind kind) { return kValueKindNames[static_cast<size_t>(kind)]; }

// ftCurrency maps to Float and ftBCD/ftFMTBcd to Currency. Types without a case fall to Null:
// ftUnknown, ftCursor, ftADT, ftArray, ftReference, ftDataSet, ftVariant, ftInterface and
// ftIDispatch.
TValueKind NativeValueKind(TFieldType type) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob:
      return TValueKind::String;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      return TValueKind::Integer;
    case ftLargeint:
      return TValueKind::LargeInt;
    case ftBoolean:
      return TValueKind::Boolean;
    case ftFloat:
    case ftCurrency:
      return TValueKind::Float;
    case ftBCD:
    case ftFMTBcd:
      return TValueKind::Currency;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
      return TValueKind::DateTime;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
      return TValueKind::Bytes;
    default:
      return TValueKind::Null;
  }
}

// ---- currency -----------------------------------------------------------------------------------

bool TryFloatToCurrency(double value, TCurrency& out) {
  // NaN and infinities are rejected before scaling.
  if (!std::isfinite(value)) return false;
  // For example, 1.23456 scales to 12345.6.
  const double scaled = value * static_cast<double>(TCurrency::SCALE);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (scaled >= 9223372036854775808.0 || scaled < -9223372036854775808.0) return false;
  // std::round goes half away from zero: 12345.6 becomes 12346 (1.2346), and -0.00005 scales to
  // -0.5 and becomes -1.
  const double rounded = std::round(scaled);
  // Checked again on the rounded value before the cast, because converting an out-of-range double
  // to int64_t is undefined.
  if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0) return false;
  out.Value = static_cast<int64_t>(rounded);
  return true;
}

double CurrencyToFloat(TCurrency value) {
  // 15000 gives 1.5. The result is exact only while Value fits the double's 53-bit mantissa.
  return static_cast<double>(value.Value) / static_cast<double>(TCurrency::SCALE);
}

std::string CurrencyToText(TCurrency value) {
  const bool negative = value.Value < 0;
  // Work in unsigned so that the lowest value has a magnitude.
  const uint64_t magnitude =
      negative ? uint64_t{0} - static_cast<uint64_t>(value.Value) : static_cast<uint64_t>(value.Value);
  // Example: Value -125000 has magnitude 125000, so the text starts "-12"; the fraction 5000 loses
  // its trailing zeros and the result is "-12.5".
  std::string text = negative ? "-" : "";
  text += std::to_string(magnitude / TCurrency::SCALE);
  uint64_t fraction = magnitude % TCurrency::SCALE;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // The fraction is below SCALE, so it has at most four digits. Padding restores the leading
    // zeros: Value 1 gives "0001", then "0.0001".
    digits.insert(0, 4 - digits.size(), '0');
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

// ---- date and time ------------------------------------------------------------------------------

TDateTime DateTimeFromEngine(int32_t days, int32_t msecs) {
  // Widened to int64_t so subtracting DATE_DELTA cannot overflow.
  const double day = static_cast<double>(static_cast<int64_t>(days) - DATE_DELTA);
  const double fraction = static_cast<double>(msecs) / MSECS_PER_DAY;
  // For negative days the fraction is subtracted, so day -1 at 06:00 becomes -1.25, keeping the
  // forward-from-midnight rule.
  return TDateTime{day >= 0 ? day + fraction : day - fraction};
}

bool DateTimeToEngine(TDateTime value, int32_t& days, int32_t& msecs) {
  // The magnitude bound keeps the int64_t cast in range. The real year limits are enforced by
  // TryDecodeDays below.
  if (!std::isfinite(value.Value) || std::fabs(value.Value) > 4.0e6) return false;
  // Truncating toward zero and taking the absolute fraction undo the sign rule of
  // DateTimeFromEngine: -1.25 gives whole -1 and a quarter day.
  const double whole = std::trunc(value.Value);
  int64_t day = static_cast<int64_t>(whole) + DATE_DELTA;
  int64_t ms = std::llround(std::fabs(value.Value - whole) * MSECS_PER_DAY);
  // Rounding a fraction such as 0.9999999999 can reach a whole day. It is carried as midnight of
  // the next day, which also holds for negative values because their fraction counts forward.
  if (ms >= MSECS_PER_DAY) {
    ms = 0;
    ++day;
  }
  int y, m, d;
  // Rejects day numbers before day 1, past int32_t, or not decodable as a date in the supported
  // years.
  if (day < 1 || day > INT32_MAX || !TryDecodeDays(static_cast<int32_t>(day), y, m, d)) return false;
  days = static_cast<int32_t>(day);
  msecs = static_cast<int32_t>(ms);
  return true;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  int32_t days;
  if (!TryEncodeDays(year, month, day, days)) return false;
  out = DateTimeFromEngine(days, 0);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out) {
  int32_t time;
  // The qualified call resolves, by its int32_t& output, to the engine overload rather than this
  // function. The result is a pure fraction, on day zero.
  if (!vorlex::TryEncodeTime(hour, minute, second, msec, time)) return false;
  out = TDateTime{static_cast<double>(time) / MSECS_PER_DAY};
  return true;
}

bool TryDecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                       int& msec) {
  int32_t days, time;
  if (!DateTimeToEngine(value, days, time)) return false;
  // Decoded again only to get the date fields; DateTimeToEngine has already validated the day.
  if (!TryDecodeDays(days, year, month, day)) return false;
  DecodeTime(time, hour, minute, second, msec);
  return true;
}

std::string DateToText(TDateTime value) {
  int y, m, d, h, n, s, z;
  // An empty string marks an undecodable value.
  if (!TryDecodeDateTime(value, y, m, d, h, n, s, z)) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string TimeToText(TDateTime value) {
  int y, m, d, h, n, s, z;
  // The whole value is decoded, so a time of day whose date is out of range also gives an empty
  // string.
  if (!TryDecodeDateTime(value, y, m, d, h, n, s, z)) return {};
  std::string text = TwoDigits(h) + ":" + TwoDigits(n) + ":" + TwoDigits(s);
  if (z != 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03d", z);
    text += buf;
  }
  return text;
}

std::string DateTimeToText(TDateTime value) {
  const std::string date = DateToText(value);
  // An empty date means the value could not be decoded, so no time is appended.
  if (date.empty()) return {};
  return date + " " + TimeToText(value);
}

bool TryTextToDateTime(std::string_view text, TDateTime& out) {
  int32_t days, time;
  if (!ParseDateTimeText(text, days, time)) return false;
  out = DateTimeFromEngine(days, time);
  return true;
}

std::string FloatToText(double value) {
  char buf[40];
  // Fifteen digits read back for most values. When they do not (0.1 + 0.2 prints "0.3"), seventeen
  // are used, which is enough to read back any finite double.
  std::snprintf(buf, sizeof buf, "%.15g", value);
  if (std::strtod(buf, nullptr) != value) std::snprintf(buf, sizeof buf, "%.17g", value);
  return buf;
}

}  // namespace vorlex
