/*
 * Converts one stored field value from its old field descriptor to a new one while a table is
 * restructured, and supplies the standard text forms used when dates, times, numbers and booleans
 * become text. ConvertFieldValue wraps the output vector in a TTarget and hands it to Convert.
 * Convert reads the source from a zero-padded copy and picks a path by the source type, either
 * directly or through one of the From helpers. Each path ends in a TTarget writer, which lays out
 * the bytes of the target type and notes when the value did not arrive whole. A false result means
 * the value was not carried over at all; the cut flag tells apart a value that was carried over
 * only in part.
 */
#include "engine/maintenance/fieldconversion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "engine/format/coding.h"
#include "engine/platform/osfile.h"
#include "engine/format/records.h"

namespace vorlex {

namespace {

// ---- text of wide strings ----------------------------------------------------------

bool IsWide(const TFieldDefinition& field) {
  // Only a zero-terminated string with the Unicode subtype holds UTF-16 units; every other string
  // field is single-byte text.
  return field.DataType == TYPE_ZSTRING && field.SubType == SUBTYPE_UNICODE;
}

// The single-byte text of a stored UTF-16 value (up to its first zero unit);
// characters without a single-byte form become '?' (and set *replaced).
std::string WideToText(std::span<const uint8_t> value, bool* replaced) {
  // The units are gathered as UTF-8 first and then turned into single-byte text. Replacement is
  // found by a round trip: if the single-byte text does not give back the same UTF-8, some
  // character was replaced.
  std::string utf8;
  // An odd trailing byte never forms a unit and is ignored.
  for (size_t i = 0; i + 1 < value.size(); i += 2) {
    uint32_t unit = coding::GetU16(value.data() + i);
    if (unit == 0) break;
    // A high surrogate is joined only when a full following unit exists and is a low surrogate.
    // For example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Any other
    // high surrogate is appended as it stands.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < value.size()) {
      const uint32_t low = coding::GetU16(value.data() + i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    os::AppendUtf8(utf8, unit);
  }
  std::string text = os::Utf8ToCp1252(utf8);
  if (replaced && os::Cp1252ToUtf8(text) != utf8) *replaced = true;
  return text;
}

// UTF-16 code units of a single-byte text.
std::vector<uint16_t> TextToWide(std::string_view text) {
  // The UTF-8 is decoded by hand, with the lead byte giving the sequence length. A sequence cut
  // short at the end uses only the bytes present. Code points from 0x10000 up become a pair:
  // 0x1F600 minus 0x10000 is 0xF600, which gives D83D and DE00.
  const std::string utf8 = os::Cp1252ToUtf8(text);
  std::vector<uint16_t> units;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = c;
    size_t length = 1;
    if (c >= 0xF0) {
      cp = c & 0x07;
      length = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      length = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      length = 2;
    }
    for (size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += length;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(cp));
    }
  }
  return units;
}

// The text of a stored string value, whatever its character width;
// *replaced is set when characters had to be replaced.
std::string StoredText(const TFieldDefinition& field, std::span<const uint8_t> value, bool* replaced) {
  // Single-byte text ends at the first zero byte, or at the end of the span when it has none.
  if (IsWide(field)) return WideToText(value, replaced);
  const auto* text = reinterpret_cast<const char*>(value.data());
  return std::string(text, strnlen(text, value.size()));
}

// ---- today --------------------------------------------------------------------------

int32_t Today() {
  // The current local date as a day count. Convert uses it when a time alone becomes a timestamp.
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  int32_t days = 0;
  TryEncodeDays(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, days);
  return days;
}

// ---- writing the target --------------------------------------------------------------

class TTarget {
 public:
  // The output starts as at least eight zero bytes, even for a smaller DataSize, so the
  // fixed-width writers below always have room for a 64-bit value. Writers return false when the
  // value cannot be represented; FCut collects every loss of part of a value.
  TTarget(const TFieldDefinition& field, std::vector<uint8_t>& out) : FField(field), FOut(out) {
    FOut.assign(std::max<size_t>(field.DataSize, 8), 0);
  }

  const TFieldDefinition& Field() const { return FField; }
  // The value did not arrive whole (see ConvertFieldValue).
  bool Cut() const { return FCut; }
  void MarkCut() { FCut = true; }

  bool Text(std::string_view text) {
    if (IsWide(FField)) {
      const std::vector<uint16_t> units = TextToWide(text);
      // Length characters fit; the area ends with a zero unit.
      const size_t room = FField.DataSize >= 2 ? (FField.DataSize - 1u) / 2u : 0u;
      size_t count = std::min(units.size(), room);
      if (count < units.size()) FCut = true;
      // A surrogate pair is never cut in half.
      if (count > 0 && count < units.size() && units[count - 1] >= 0xD800 && units[count - 1] <= 0xDBFF)
        --count;
      // The buffer is reset to exactly DataSize zero bytes (at least two), replacing the
      // eight-byte minimum set by the constructor.
      FOut.assign(std::max<size_t>(FField.DataSize, 2), 0);
      for (size_t i = 0; i < count; ++i) coding::PutU16(FOut.data() + 2 * i, units[i]);
      return true;
    }
    // The field keeps Length characters before its terminator.
    if (text.size() + 1 > std::max<size_t>(FField.DataSize, 1)) FCut = true;
    FOut.assign(std::max<size_t>(FField.DataSize, text.size() + 1), 0);
    std::memcpy(FOut.data(), text.data(), text.size());
    return true;
  }

  // The buffer keeps the size it already has and is cleared first. At most DataSize bytes are
  // taken. A string target gives up one byte for its terminator, or for wide text rounds down to
  // whole units: a DataSize of 22 takes 20 bytes.
  bool Raw(std::span<const uint8_t> bytes) {
    std::fill(FOut.begin(), FOut.end(), 0);
    size_t n = std::min<size_t>(bytes.size(), FField.DataSize);
    // A string area always keeps its terminator.
    if (FField.DataType == TYPE_ZSTRING && FField.DataSize > 0) {
      n = std::min<size_t>(n, IsWide(FField) ? (FField.DataSize - 1u) / 2u * 2u : FField.DataSize - 1u);
    }
    std::memcpy(FOut.data(), bytes.data(), n);
    // Zeros past the end are padding; anything else is part of the value.
    if (std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(n), bytes.end(), [](uint8_t b) { return b != 0; }))
      FCut = true;
    return true;
  }

  // The value is checked against the range of the target type. Out of range means not converted
  // (false), not cut. A target that is not an integer type refuses every value.
  bool Integer(int64_t v) {
    switch (FField.DataType) {
      case TYPE_INT16:
        if (v < INT16_MIN || v > INT16_MAX) return false;
        coding::PutI16(FOut.data(), static_cast<int16_t>(v));
        return true;
      case TYPE_UINT16:
        if (v < 0 || v > UINT16_MAX) return false;
        coding::PutU16(FOut.data(), static_cast<uint16_t>(v));
        return true;
      case TYPE_INT32:
        if (v < INT32_MIN || v > INT32_MAX) return false;
        coding::PutI32(FOut.data(), static_cast<int32_t>(v));
        return true;
      case TYPE_UINT32:
        if (v < 0 || v > static_cast<int64_t>(UINT32_MAX)) return false;
        coding::PutU32(FOut.data(), static_cast<uint32_t>(v));
        return true;
      case TYPE_INT64:
        coding::PutI64(FOut.data(), v);
        return true;
      case TYPE_UINT64:
        if (v < 0) return false;
        coding::PutU64(FOut.data(), static_cast<uint64_t>(v));
        return true;
      default:
        return false;
    }
  }

  // NaN and the infinities are refused rather than stored.
  bool Float(double v) {
    if (!std::isfinite(v)) return false;
    coding::PutF64(FOut.data(), v);
    return true;
  }

  // v carries MAX_NUM_DECIMALS decimals, and unit is 10 raised to the number of decimals the field
  // drops. With two decimals dropped, unit is 100, and a value whose last two stored digits are 45
  // is marked cut.
  bool Currency(int64_t v) {
    // Digits beyond the field's decimals are rounded away.
    int64_t unit = 1;
    for (int i = FField.Decimals; i < MAX_NUM_DECIMALS; ++i) unit *= 10;
    if (v % unit != 0) FCut = true;
    FOut.assign(std::max<size_t>(FField.DataSize, BCD_SIZE), 0);
    CurrencyToBCD(v, FField.Decimals, FOut.data());
    return true;
  }

  // A boolean is stored as the 16-bit value 1 or 0.
  bool Boolean(bool v) {
    coding::PutU16(FOut.data(), v ? 1 : 0);
    return true;
  }

  bool Date(int32_t days) {
    coding::PutI32(FOut.data(), days);
    return true;
  }

  bool Time(int32_t time) {
    coding::PutI32(FOut.data(), time);
    return true;
  }

  bool TimeStamp(double value) {
    coding::PutF64(FOut.data(), value);
    return true;
  }

 private:
  const TFieldDefinition& FField;
  std::vector<uint8_t>& FOut;
  bool FCut = false;
};

bool IsIntegerType(uint8_t type) {
  switch (type) {
    case TYPE_INT16:
    case TYPE_UINT16:
    case TYPE_INT32:
    case TYPE_UINT32:
    case TYPE_INT64:
    case TYPE_UINT64:
      return true;
    default:
      return false;
  }
}

bool IsByteType(uint8_t type) { return type == TYPE_BYTES || type == TYPE_VARBYTES; }

// Range of the integer types as text parsing limits.
void IntegerRange(uint8_t type, int64_t& minValue, int64_t& maxValue) {
  switch (type) {
    case TYPE_INT16:
      minValue = INT16_MIN;
      maxValue = INT16_MAX;
      return;
    case TYPE_UINT16:
      minValue = 0;
      maxValue = UINT16_MAX;
      return;
    case TYPE_INT32:
      minValue = INT32_MIN;
      maxValue = INT32_MAX;
      return;
    case TYPE_UINT32:
      minValue = 0;
      maxValue = UINT32_MAX;
      return;
    case TYPE_UINT64:
      minValue = 0;
      maxValue = INT64_MAX;
      return;
    default:
      minValue = INT64_MIN;
      maxValue = INT64_MAX;
      return;
  }
}

// The stored integer of an integer type; false for an unsigned 64-bit value
// beyond the signed range.
bool ReadInteger(uint8_t type, const uint8_t* p, int64_t& v) {
  switch (type) {
    case TYPE_INT16:
      v = coding::GetI16(p);
      return true;
    case TYPE_UINT16:
      v = coding::GetU16(p);
      return true;
    case TYPE_INT32:
      v = coding::GetI32(p);
      return true;
    case TYPE_UINT32:
      v = coding::GetU32(p);
      return true;
    case TYPE_INT64:
      v = coding::GetI64(p);
      return true;
    case TYPE_UINT64: {
      const uint64_t u = coding::GetU64(p);
      if (u > static_cast<uint64_t>(INT64_MAX)) return false;
      v = static_cast<int64_t>(u);
      return true;
    }
    default:
      return false;
  }
}

// A double truncated toward zero, when it fits 64 bits.
bool TruncateFloat(double v, int64_t& out) {
  // The upper bound is exclusive because 2^63 has no int64_t, while -2^63 does. Truncation goes
  // toward zero: 3.9 becomes 3 and -3.9 becomes -3.
  if (!std::isfinite(v)) return false;
  const double t = std::trunc(v);
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return false;
  out = static_cast<int64_t>(t);
  return true;
}

// A double as a fixed-point value with four decimals, rounded.
bool FloatToCurrency(double v, int64_t& out) {
  if (!std::isfinite(v)) return false;
  // std::round rounds halves away from zero. With four decimals, 1.23456 scales to 12345.6 and is
  // stored as 12346.
  const double scaled = std::round(v * static_cast<double>(CURRENCY_SCALE));
  if (scaled < -9223372036854775808.0 || scaled >= 9223372036854775808.0) return false;
  out = static_cast<int64_t>(scaled);
  return true;
}

bool IntegerToCurrency(int64_t v, int64_t& out) {
  // Overflow is tested by dividing before the multiplication, so the product itself can never
  // overflow.
  if (v > INT64_MAX / CURRENCY_SCALE || v < INT64_MIN / CURRENCY_SCALE) return false;
  out = v * CURRENCY_SCALE;
  return true;
}

// ---- conversions by source kind ------------------------------------------------------

bool FromText(const std::string& text, TTarget& to) {
  // The text is parsed in the form the target type needs. A text that does not parse leaves the
  // value not converted. Integer parsing is bounded by IntegerRange, so "70000" does not convert
  // into INT16.
  const TFieldDefinition& f = to.Field();
  int32_t days = 0, time = 0;
  switch (f.DataType) {
    case TYPE_ZSTRING:
      return to.Text(text);
    case TYPE_DATE:
      return ParseDateText(text, days) && to.Date(days);
    case TYPE_TIME:
      return ParseTimeText(text, time) && to.Time(time);
    case TYPE_TIMESTAMP:
      return ParseDateTimeText(text, days, time) && to.TimeStamp(EncodeTimeStamp(days, time));
    case TYPE_BOOL: {
      bool b = false;
      return ParseBooleanText(text, b) && to.Boolean(b);
    }
    case TYPE_FLOAT: {
      double v = 0;
      return ParseFloatText(text, v) && to.Float(v);
    }
    case TYPE_BCD: {
      int64_t v = 0;
      return ParseCurrencyText(text, v) && to.Currency(v);
    }
    default:
      if (IsIntegerType(f.DataType)) {
        int64_t minValue = 0, maxValue = 0, v = 0;
        IntegerRange(f.DataType, minValue, maxValue);
        return ParseIntegerText(text, minValue, maxValue, v) && to.Integer(v);
      }
      return false;
  }
}

// Integers become decimal text, and booleans become true for any non-zero value.
bool FromInteger(int64_t v, TTarget& to) {
  const uint8_t type = to.Field().DataType;
  if (IsIntegerType(type)) return to.Integer(v);
  switch (type) {
    case TYPE_ZSTRING:
      return to.Text(std::to_string(v));
    case TYPE_BOOL:
      return to.Boolean(v != 0);
    case TYPE_FLOAT: {
      // Beyond 2^53 not every integer has a double of its own.
      const double d = static_cast<double>(v);
      // The first test comes first because casting a double of 2^63 or more back to int64_t is
      // undefined. For example, 2^53 + 1 comes back as 2^53, so the value is stored but marked
      // cut.
      if (d >= 9223372036854775808.0 || static_cast<int64_t>(d) != v) to.MarkCut();
      return to.Float(d);
    }
    case TYPE_BCD: {
      int64_t currency = 0;
      return IntegerToCurrency(v, currency) && to.Currency(currency);
    }
    default:
      return false;
  }
}

// Integer targets receive the value truncated toward zero, so -2.7 becomes -2. Float text uses the
// shortest form that reads back to the same double.
bool FromFloat(double v, TTarget& to) {
  const uint8_t type = to.Field().DataType;
  if (IsIntegerType(type)) {
    int64_t i = 0;
    return TruncateFloat(v, i) && to.Integer(i);
  }
  switch (type) {
    case TYPE_ZSTRING:
      return std::isfinite(v) && to.Text(StandardFloatText(v));
    case TYPE_BOOL:
      return to.Boolean(v != 0);
    case TYPE_FLOAT:
      return to.Float(v);
    case TYPE_BCD: {
      int64_t currency = 0;
      return FloatToCurrency(v, currency) && to.Currency(currency);
    }
    default:
      return false;
  }
}

// Integer targets receive the whole units, and C++ division truncates toward zero: -1.5 becomes
// -1. Text is written with the source field's decimals.
bool FromCurrency(int64_t v, uint8_t decimals, TTarget& to) {
  const uint8_t type = to.Field().DataType;
  if (IsIntegerType(type)) return to.Integer(v / CURRENCY_SCALE);
  switch (type) {
    case TYPE_ZSTRING:
      return to.Text(StandardCurrencyText(v, decimals));
    case TYPE_BOOL:
      return to.Boolean(v != 0);
    case TYPE_FLOAT:
      return to.Float(static_cast<double>(v) / static_cast<double>(CURRENCY_SCALE));
    case TYPE_BCD:
      return to.Currency(v);
    default:
      return false;
  }
}

// True becomes 1 in every numeric target; for BCD that is one whole unit, CURRENCY_SCALE.
bool FromBoolean(bool v, TTarget& to) {
  const uint8_t type = to.Field().DataType;
  if (IsIntegerType(type)) return to.Integer(v ? 1 : 0);
  switch (type) {
    case TYPE_ZSTRING:
      return to.Text(StandardBooleanText(v));
    case TYPE_BOOL:
      return to.Boolean(v);
    case TYPE_FLOAT:
      return to.Float(v ? 1.0 : 0.0);
    case TYPE_BCD:
      return to.Currency(v ? CURRENCY_SCALE : 0);
    default:
      return false;
  }
}

}  // namespace

// ---- text forms ------------------------------------------------------------------------

std::string StandardDateText(int32_t days) {
  // A day count that does not decode gives empty text, and Convert treats empty text as a failed
  // conversion.
  int y = 0, m = 0, d = 0;
  if (!TryDecodeDays(days, y, m, d)) return {};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  return text;
}

// Seconds are left out only when they and the milliseconds are both zero, so 9:30 exactly is
// written "09:30".
std::string StandardTimeText(int32_t time) {
  int h = 0, n = 0, s = 0, z = 0;
  DecodeTime(time, h, n, s, z);
  char text[32];
  if (z != 0) {
    // Milliseconds are only written after the seconds, so that the text
    // reads back to the same time.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%d", h, n, s, z);
  } else if (s != 0) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, n, s);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d", h, n);
  }
  return text;
}

// The date, a space and the time. The result is empty when either the timestamp or its day count
// fails to decode.
std::string StandardTimeStampText(double value) {
  int32_t days = 0, time = 0;
  if (!DecodeTimeStamp(value, days, time)) return {};
  const std::string date = StandardDateText(days);
  if (date.empty()) return {};
  return date + " " + StandardTimeText(time);
}

std::string StandardBooleanText(bool value) { return value ? "True" : "False"; }

// std::to_chars with no precision writes the shortest text that reads back to the same double.
std::string StandardFloatText(double value) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  if (ec != std::errc()) return {};
  return std::string(text, end);
}

// The value is rounded half up on its magnitude to the kept decimals, which amounts to rounding
// away from zero. With four stored decimals and decimals 2, 12345 leaves a remainder of 45. Since
// 90 is less than 100, the magnitude becomes 12300 and the text is "1.23".
std::string StandardCurrencyText(int64_t value, uint8_t decimals) {
  const bool negative = value < 0;
  // The magnitude in unsigned arithmetic, so that the lowest value has one.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const uint64_t scale = static_cast<uint64_t>(CURRENCY_SCALE);
  const int kept = std::min<int>(decimals, MAX_NUM_DECIMALS);
  if (kept < MAX_NUM_DECIMALS) {
    uint64_t unit = 1;
    for (int i = kept; i < MAX_NUM_DECIMALS; ++i) unit *= 10;
    const uint64_t rest = magnitude % unit;
    magnitude -= rest;
    if (rest * 2 >= unit) magnitude += unit;
  }
  // The sign is written only for a non-zero rounded magnitude. For example, -40 at two decimals
  // rounds to 0 and gives "0.00", not "-0.00".
  std::string text = negative && magnitude != 0 ? "-" : "";
  text += std::to_string(magnitude / scale);
  if (decimals > 0) {
    char fraction[8];
    // The fraction is padded to four digits, and only the first kept digits are appended. Decimals
    // beyond MAX_NUM_DECIMALS are filled with zeros.
    std::snprintf(fraction, sizeof fraction, "%04llu", static_cast<unsigned long long>(magnitude % scale));
    text += '.';
    text.append(fraction, static_cast<size_t>(kept));
    text.append(static_cast<size_t>(decimals - kept), '0');
  }
  return text;
}

// ---- value conversion ---------------------------------------------------------------------

namespace {

// A BLOB on either side never converts. Byte types are handled before the switch on the source
// type, so they take precedence over every other pairing.
bool Convert(const TFieldDefinition& from, std::span<const uint8_t> value, TTarget& target) {
  const TFieldDefinition& to = target.Field();
  if (from.DataType == TYPE_BLOB || to.DataType == TYPE_BLOB) return false;
  // Every value is read from a zero-padded copy of at least eight bytes, so
  // that a descriptor whose size disagrees with its type reads no further.
  std::vector<uint8_t> padded(std::max<size_t>({value.size(), from.DataSize, BCD_SIZE}), 0);
  std::memcpy(padded.data(), value.data(), std::min<size_t>(value.size(), padded.size()));
  // Bytes past the source field's DataSize are ignored, and so is a short value's zero padding.
  const std::span<const uint8_t> stored(padded.data(), std::min<size_t>(value.size(), from.DataSize));
  const uint8_t* p = padded.data();

  // Bytes go everywhere as raw bytes; everything goes into bytes as raw
  // bytes.
  if (IsByteType(from.DataType)) {
    // Only single-byte text takes bytes as text; wide text receives the bytes raw.
    if (to.DataType == TYPE_ZSTRING && !IsWide(to)) {
      const auto* text = reinterpret_cast<const char*>(stored.data());
      const size_t length = strnlen(text, stored.size());
      // The text ends at the first zero byte; what follows it is dropped.
      if (std::any_of(stored.begin() + static_cast<std::ptrdiff_t>(length), stored.end(),
                      [](uint8_t b) { return b != 0; }))
        target.MarkCut();
      return target.Text(std::string_view(text, length));
    }
    return target.Raw(stored);
  }
  if (IsByteType(to.DataType)) return target.Raw(stored);

  switch (from.DataType) {
    case TYPE_ZSTRING:
      // Wide to wide is copied unit for unit. Every other string pairing goes through single-byte
      // text, so "42" parses into an integer field and wide characters without a single-byte form
      // mark the value cut.
      if (to.DataType == TYPE_ZSTRING && IsWide(from) && IsWide(to)) return target.Raw(stored);
      {
        bool replaced = false;
        const std::string text = StoredText(from, stored, &replaced);
        if (replaced) target.MarkCut();
        return FromText(text, target);
      }
    case TYPE_DATE: {
      const int32_t days = coding::GetI32(p);
      switch (to.DataType) {
        case TYPE_DATE:
          return target.Date(days);
        case TYPE_ZSTRING: {
          const std::string text = StandardDateText(days);
          return !text.empty() && target.Text(text);
        }
        case TYPE_TIMESTAMP:
          // A date becomes a timestamp at midnight of that day.
          return target.TimeStamp(EncodeTimeStamp(days, 0));
        default:
          return false;
      }
    }
    case TYPE_TIME: {
      const int32_t time = coding::GetI32(p);
      switch (to.DataType) {
        case TYPE_TIME:
          return target.Time(time);
        case TYPE_ZSTRING:
          return target.Text(StandardTimeText(time));
        case TYPE_TIMESTAMP:
          // A time alone becomes a timestamp on the current local date.
          return target.TimeStamp(EncodeTimeStamp(Today(), time));
        default:
          return false;
      }
    }
    case TYPE_TIMESTAMP: {
      const double stamp = coding::GetF64(p);
      int32_t days = 0, time = 0;
      // A timestamp that does not decode fails even when the target is also a timestamp.
      if (!DecodeTimeStamp(stamp, days, time)) return false;
      switch (to.DataType) {
        case TYPE_TIMESTAMP:
          return target.TimeStamp(stamp);
        case TYPE_ZSTRING: {
          const std::string text = StandardTimeStampText(stamp);
          return !text.empty() && target.Text(text);
        }
        case TYPE_DATE:
          return target.Date(days);
        case TYPE_TIME:
          return target.Time(time);
        default:
          return false;
      }
    }
    case TYPE_BOOL:
      return FromBoolean(coding::GetU16(p) != 0, target);
    case TYPE_FLOAT:
      return FromFloat(coding::GetF64(p), target);
    case TYPE_BCD: {
      int64_t v = 0;
      return BCDToCurrency(p, v) && FromCurrency(v, from.Decimals, target);
    }
    default:
      if (IsIntegerType(from.DataType)) {
        int64_t v = 0;
        if (!ReadInteger(from.DataType, p, v)) {
          // An unsigned value beyond the signed range still copies to its
          // own type.
          return to.DataType == from.DataType && target.Raw(stored);
        }
        return FromInteger(v, target);
      }
      // Types that do not occur in tables copy only into themselves.
      return to.DataType == from.DataType && target.Raw(stored);
  }
}

}  // namespace

// The output vector is overwritten in every case. *valueCut is true only for a value that was
// converted, so a value that was not carried over never reports as cut.
bool ConvertFieldValue(const TFieldDefinition& from, std::span<const uint8_t> value,
                       const TFieldDefinition& to, std::vector<uint8_t>& out, bool* valueCut) {
  TTarget target(to, out);
  const bool converted = Convert(from, value, target);
  if (valueCut) *valueCut = converted && target.Cut();
  return converted;
}

}  // namespace vorlex
