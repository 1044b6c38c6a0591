/*
 * Converts between the stored forms of values and parses the text of constants. Currency values
 * are int64 fixed-point numbers with MAX_NUM_DECIMALS decimal places. CurrencyToBCD writes them as
 * packed BCD, while BCDToCurrency and ParseCurrencyText both read them back through DigitsToFixed,
 * which rounds half to even and refuses magnitudes the sign cannot hold. Dates are day numbers
 * with 1 January of year 1 as day 1, times are milliseconds since midnight, and a timestamp is
 * days times MSECS_PER_DAY plus time, held as a double. The text parsers all serve
 * VerifyBasicExpression, which checks a constant's text against a field data type.
 */
#include "engine/format/values.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/format/coding.h"

namespace vorlex {

using namespace coding;

// ---- fixed-point values from decimal digits -----------------------------------

namespace {

// The most negative int64 has magnitude 2^63; positive results must stay one below it.
constexpr uint64_t kMagnitudeLimit = uint64_t{1} << 63;  // |INT64_MIN|

// The fixed-point value round(N x 10^exp10) of the decimal number N written
// by `digits` (most significant first), rounding half to even when exp10 is
// negative. False when the magnitude exceeds what the sign allows.
bool DigitsToFixed(const std::vector<uint8_t>& digits, long exp10, bool negative, int64_t& out) {
  const uint64_t limit = negative ? kMagnitudeLimit : kMagnitudeLimit - 1;
  // keep is the number of leading digits left of the decimal point after scaling: 5 digits with
  // exp10 = -2 keep 3. A negative keep means every digit lies below the rounding position, so the
  // result is 0.
  long keep = static_cast<long>(digits.size()) + std::min(exp10, 0L);
  // The value is accumulated in 128 bits and checked after each digit, so it fails before it can
  // wrap.
  unsigned __int128 value = 0;
  for (long i = 0; i < keep; ++i) {
    value = value * 10 + digits[static_cast<size_t>(i)];
    if (value > limit) return false;
  }
  // The first dropped digit decides the rounding, and the digits after it break ties. Digits 1,2,5
  // with exp10 -1 stay 12 because 12 is even; digits 1,3,5 become 14.
  if (exp10 < 0 && keep >= 0 && static_cast<size_t>(keep) < digits.size()) {
    uint8_t first = digits[static_cast<size_t>(keep)];
    bool rest = std::any_of(digits.begin() + keep + 1, digits.end(), [](uint8_t d) { return d != 0; });
    if (first > 5 || (first == 5 && (rest || (value & 1) != 0))) ++value;
  }
  // Zero stops the loop at once, so zero with a huge exponent stays zero; any other value fails at
  // the first overflow.
  for (long i = 0; i < exp10 && value != 0; ++i) {
    value *= 10;
    if (value > limit) return false;
  }
  // Rounding up can also pass the limit.
  if (value > limit) return false;
  uint64_t magnitude = static_cast<uint64_t>(value);
  // Negating in unsigned arithmetic turns magnitude 2^63 into INT64_MIN without signed overflow.
  out = negative ? static_cast<int64_t>(uint64_t{0} - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

}  // namespace

void CurrencyToBCD(int64_t value, uint8_t decimals, uint8_t* out) {
  std::memset(out, 0, BCD_SIZE);
  // The divisor becomes 10^(MAX_NUM_DECIMALS - decimals) and removes the places that are not
  // stored.
  decimals = std::min(decimals, MAX_NUM_DECIMALS);
  bool negative = value < 0;
  uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  uint64_t divisor = 1;
  for (int i = decimals; i < MAX_NUM_DECIMALS; ++i) divisor *= 10;
  uint64_t q = magnitude / divisor, r = magnitude % divisor;
  // Rounds half to even: with divisor 100, a magnitude of 12350 gives q 123 and r 50, a tie on an
  // odd quotient, so q becomes 124.
  if (divisor > 1 && (r * 2 > divisor || (r * 2 == divisor && (q & 1) != 0))) ++q;
  // A value that rounds to zero is stored without the sign bit, so no negative zero is written.
  if (q == 0) negative = false;

  out[bcd::kPrecision] = BCD_PRECISION;
  out[bcd::kSignSpecialPlaces] = static_cast<uint8_t>(decimals | (negative ? bcd::kSignBit : 0));
  // Digits are right-aligned in BCD_PRECISION nibbles, and an even nibble uses the high half of
  // its byte. Leading nibbles stay zero from the memset.
  for (int k = BCD_PRECISION - 1; k >= 0 && q != 0; --k, q /= 10) {
    uint8_t digit = static_cast<uint8_t>(q % 10);
    uint8_t& b = out[bcd::kFraction + static_cast<size_t>(k) / 2];
    b = static_cast<uint8_t>(k % 2 == 0 ? (b & 0x0F) | (digit << 4) : (b & 0xF0) | digit);
  }
}

bool BCDToCurrency(const uint8_t* in, int64_t& value) {
  uint8_t precision = in[bcd::kPrecision];
  // Precision 0 reads as zero, whatever the other bytes hold.
  if (precision == 0) {
    value = 0;
    return true;
  }
  // A precision needing more nibbles than the fraction bytes hold fails, and so does any nibble
  // above 9.
  if (precision > 2 * bcd::kFractionSize) return false;
  std::vector<uint8_t> digits(precision);
  for (size_t k = 0; k < precision; ++k) {
    uint8_t b = in[bcd::kFraction + k / 2];
    digits[k] = k % 2 == 0 ? static_cast<uint8_t>(b >> 4) : static_cast<uint8_t>(b & 0x0F);
    if (digits[k] > 9) return false;
  }
  uint8_t places = in[bcd::kSignSpecialPlaces] & bcd::kPlacesMask;
  bool negative = (in[bcd::kSignSpecialPlaces] & bcd::kSignBit) != 0;
  // The digits carry `places` decimals. Scaling by 10^(MAX_NUM_DECIMALS - places) gives the
  // fixed-point form, rounding half to even when places is larger.
  return DigitsToFixed(digits, static_cast<long>(MAX_NUM_DECIMALS) - places, negative, value);
}

// ---- dates and times ---------------------------------------------------------

namespace {

constexpr int32_t kMaxDays = 3652059;       // 31 December 9999
constexpr int32_t kUnixEpochDays = 719163;  // 1 January 1970

bool IsLeapYear(int y) {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Days since 1 January 1970 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so 29 February ends a year and January and February belong to
  // the previous one. An era is 400 years, or 146097 days. The last step moves the count from 1
  // March of year 0 to 1 January 1970.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // (153 x months since March + 2) / 5 gives the days before a month: March 0, April 31, May 61.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// This is the inverse of DaysFromCivil with the same March-based years and eras. The terms in yoe
// undo the 4-, 100- and 400-year leap rules inside an era.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

}  // namespace

bool TryEncodeDays(int year, int month, int day, int32_t& days) {
  // Years outside 1..9999 fail, and so do days past the month's length, such as 29 February 1900.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return false;
  }
  // Adding the 1970 offset makes 1 January of year 1 day 1 and 1 January 1970 day 719163.
  days = static_cast<int32_t>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                              kUnixEpochDays);
  return true;
}

bool TryDecodeDays(int32_t days, int& year, int& month, int& day) {
  // Day 0 and any day after kMaxDays fail before conversion.
  if (days < 1 || days > kMaxDays) return false;
  CivilFromDays(static_cast<int64_t>(days) - kUnixEpochDays, year, month, day);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, int32_t& time) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999) {
    return false;
  }
  // Example: 13:05:07.250 gives ((13 x 60 + 5) x 60 + 7) x 1000 + 250 = 47107250.
  time = ((hour * 60 + minute) * 60 + second) * 1000 + msec;
  return true;
}

void DecodeTime(int32_t time, int& hour, int& minute, int& second, int& msec) {
  // Folding into one day also maps negative times, so -1 becomes one millisecond before midnight,
  // 23:59:59.999.
  time = ((time % MSECS_PER_DAY) + MSECS_PER_DAY) % MSECS_PER_DAY;
  msec = time % 1000;
  time /= 1000;
  second = time % 60;
  time /= 60;
  minute = time % 60;
  hour = time / 60;
}

double EncodeTimeStamp(int32_t days, int32_t time) {
  return static_cast<double>(days) * MSECS_PER_DAY + static_cast<double>(time);
}

bool DecodeTimeStamp(double value, int32_t& days, int32_t& time) {
  constexpr double kLimit = static_cast<double>(kMaxDays + 1) * MSECS_PER_DAY;
  // NaN, infinities, negatives and values from day kMaxDays + 1 onward fail before llround is
  // called. The rest round to the nearest millisecond and split into days and time.
  if (!std::isfinite(value) || value < 0 || value >= kLimit) return false;
  int64_t ms = std::llround(value);
  days = static_cast<int32_t>(ms / MSECS_PER_DAY);
  time = static_cast<int32_t>(ms % MSECS_PER_DAY);
  return true;
}

// ---- text forms of constants -----------------------------------------------

namespace {

std::string_view TrimBlanks(std::string_view s) {
  // Only spaces count as blanks; tabs are kept.
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 0x20);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 0x20);
    if (x != y) return false;
  }
  return true;
}

// Reads 1..maxDigits decimal digits at pos.
bool ReadNumber(std::string_view s, size_t& pos, size_t maxDigits, int& value) {
  size_t start = pos;
  value = 0;
  while (pos < s.size() && IsDigit(s[pos]) && pos - start < maxDigits) value = value * 10 + (s[pos++] - '0');
  // Fails when no digit was read or when another digit follows the maximum, so "12345" read with
  // at most 4 digits is refused rather than split.
  return pos > start && (pos == s.size() || !IsDigit(s[pos]));
}

bool Expect(std::string_view s, size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// "AM" (1), "PM" (2) or neither (0) at the start or the end of a time text;
// the marker is removed from the text.
int TakeAmPm(std::string_view& s) {
  // The start of the text is tested before its end, and a marker is exactly two letters in any
  // case.
  auto marker = [](std::string_view m) { return SameText(m, "AM") ? 1 : SameText(m, "PM") ? 2 : 0; };
  if (s.size() >= 2) {
    if (int k = marker(s.substr(0, 2))) {
      s = TrimBlanks(s.substr(2));
      return k;
    }
    if (int k = marker(s.substr(s.size() - 2))) {
      s = TrimBlanks(s.substr(0, s.size() - 2));
      return k;
    }
  }
  return 0;
}

// Sign, digits and exponent of a decimal number: [+|-](d+[.d*]|.d+)[(e|E)[+|-]d+].
struct TDecimalText {
  bool Negative = false;
  std::vector<uint8_t> Digits;  // mantissa digits, leading zeros dropped
  long Exponent = 0;            // value = Digits x 10^Exponent
};

bool ScanDecimal(std::string_view s, TDecimalText& out) {
  size_t pos = 0;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) out.Negative = s[pos++] == '-';
  size_t intDigits = 0, fracDigits = 0;
  auto take = [&](char c) {
    // Leading zeros are not stored, so "007.50" gives digits 7, 5, 0, and any zero gives no digits
    // at all.
    if (!out.Digits.empty() || c != '0') out.Digits.push_back(static_cast<uint8_t>(c - '0'));
  };
  while (pos < s.size() && IsDigit(s[pos])) {
    take(s[pos++]);
    ++intDigits;
  }
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && IsDigit(s[pos])) {
      take(s[pos++]);
      ++fracDigits;
    }
  }
  // The mantissa needs a digit on at least one side of the point: "1." and ".5" pass, while "."
  // and "e3" fail.
  if (intDigits + fracDigits == 0) return false;
  long exponent = 0;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    ++pos;
    bool negExp = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negExp = s[pos++] == '-';
    size_t start = pos;
    while (pos < s.size() && IsDigit(s[pos])) {
      // Beyond this the value is zero or out of range anyway.
      if (exponent < 100000) exponent = exponent * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos == start) return false;
    if (negExp) exponent = -exponent;
  }
  if (pos != s.size()) return false;
  // Each fraction digit lowers the exponent by one: "1.25e1" gives digits 1, 2, 5 with exponent
  // -1.
  out.Exponent = exponent - static_cast<long>(fracDigits);
  return true;
}

}  // namespace

bool ParseDateText(std::string_view text, int32_t& days) {
  std::string_view s = TrimBlanks(text);
  size_t pos = 0;
  int y, m, d;
  // Only year-month-day is accepted, with a 1-4 digit year and 1-2 digit month and day, and
  // nothing may follow.
  if (!ReadNumber(s, pos, 4, y) || !Expect(s, pos, '-') || !ReadNumber(s, pos, 2, m) ||
      !Expect(s, pos, '-') || !ReadNumber(s, pos, 2, d) || pos != s.size()) {
    return false;
  }
  return TryEncodeDays(y, m, d, days);
}

bool ParseTimeText(std::string_view text, int32_t& time) {
  std::string_view s = TrimBlanks(text);
  int ampm = TakeAmPm(s);
  size_t pos = 0;
  int h, m, sec = 0, ms = 0;
  if (!ReadNumber(s, pos, 2, h) || !Expect(s, pos, ':') || !ReadNumber(s, pos, 2, m)) return false;
  // Seconds are optional, and milliseconds may only follow seconds. The millisecond digits are
  // read as a count, so ".5" is 5.
  if (Expect(s, pos, ':')) {
    if (!ReadNumber(s, pos, 2, sec)) return false;
    if (Expect(s, pos, '.') && !ReadNumber(s, pos, 3, ms)) return false;
  }
  if (pos != s.size()) return false;
  // With a marker the hour must be at most 12: 12 AM becomes 0, 1 PM becomes 13, and 12 PM stays
  // 12.
  if (ampm != 0) {
    if (h > 12) return false;
    if (ampm == 1 && h == 12) h = 0;
    if (ampm == 2 && h != 12) h += 12;
  }
  return TryEncodeTime(h, m, sec, ms, time);
}

bool ParseDateTimeText(std::string_view text, int32_t& days, int32_t& time) {
  std::string_view s = TrimBlanks(text);
  // A date and a time are split at the first blank. "12:00 PM" fails as a date, so it is then read
  // as a time alone, with days set to DATE_DELTA.
  size_t blank = s.find(' ');
  if (blank != std::string_view::npos && ParseDateText(s.substr(0, blank), days) &&
      ParseTimeText(s.substr(blank + 1), time)) {
    return true;
  }
  if (s.find(':') != std::string_view::npos) {
    if (!ParseTimeText(s, time)) return false;
    days = DATE_DELTA;
    return true;
  }
  // Text with no colon is a date alone, taken at midnight.
  if (!ParseDateText(s, days)) return false;
  time = 0;
  return true;
}

bool ParseBooleanText(std::string_view text, bool& value) {
  std::string_view s = TrimBlanks(text);
  // Only TRUE or FALSE, in any case, are accepted.
  if (SameText(s, "TRUE")) {
    value = true;
    return true;
  }
  if (SameText(s, "FALSE")) {
    value = false;
    return true;
  }
  return false;
}

bool ParseIntegerText(std::string_view text, int64_t minValue, int64_t maxValue, int64_t& value) {
  std::string_view s = TrimBlanks(text);
  size_t pos = 0;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  // Empty text and a bare sign fail, and any non-digit, inner blanks included, fails in the loop.
  if (pos == s.size()) return false;
  unsigned __int128 magnitude = 0;
  for (; pos < s.size(); ++pos) {
    if (!IsDigit(s[pos])) return false;
    magnitude = magnitude * 10 + static_cast<unsigned>(s[pos] - '0');
    // Capping at 2^63 bounds the 128-bit value and still lets -9223372036854775808 through; the
    // 128-bit range test then applies the caller's limits.
    if (magnitude > kMagnitudeLimit) return false;
  }
  __int128 v = negative ? -static_cast<__int128>(magnitude) : static_cast<__int128>(magnitude);
  if (v < minValue || v > maxValue) return false;
  value = static_cast<int64_t>(v);
  return true;
}

bool ParseFloatText(std::string_view text, double& value) {
  std::string_view s = TrimBlanks(text);
  TDecimalText scanned;
  // ScanDecimal decides the accepted syntax, so "inf", "nan" and other forms that from_chars would
  // also take are refused.
  if (!ScanDecimal(s, scanned)) return false;
  // from_chars does not take a leading plus sign.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double v;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // A value out of double range makes from_chars report an error and fails.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool ParseCurrencyText(std::string_view text, int64_t& value) {
  TDecimalText scanned;
  if (!ScanDecimal(TrimBlanks(text), scanned)) return false;
  // Adding MAX_NUM_DECIMALS to the exponent gives the fixed-point form: "1.5" has digits 1, 5 and
  // exponent -1, which yields 15 x 10^(MAX_NUM_DECIMALS - 1).
  return DigitsToFixed(scanned.Digits, scanned.Exponent + MAX_NUM_DECIMALS, scanned.Negative, value);
}

bool VerifyBasicExpression(uint8_t dataType, std::string_view text) {
  // Empty text passes for every type.
  if (text.empty()) return true;
  int32_t days, time;
  int64_t integer;
  double real;
  bool boolean;
  switch (dataType) {
    // String and byte types accept any text, and BLOB accepts no text at all.
    case TYPE_ZSTRING:
    case TYPE_BYTES:
    case TYPE_VARBYTES:
      return true;
    case TYPE_BLOB:
      return false;
    case TYPE_DATE:
      // The current-value keywords must match exactly, case included; a timestamp also accepts the
      // date and time keywords.
      return text == CURRENT_DATE_TEXT || ParseDateText(text, days);
    case TYPE_TIME:
      return text == CURRENT_TIME_TEXT || ParseTimeText(text, time);
    case TYPE_TIMESTAMP:
      return text == CURRENT_TIMESTAMP_TEXT || text == CURRENT_DATE_TEXT || text == CURRENT_TIME_TEXT ||
             ParseDateTimeText(text, days, time);
    case TYPE_BOOL:
      return ParseBooleanText(text, boolean);
    case TYPE_INT16:
      return ParseIntegerText(text, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max(),
                              integer);
    case TYPE_UINT16:
      return ParseIntegerText(text, 0, std::numeric_limits<uint16_t>::max(), integer);
    case TYPE_INT32:
      return ParseIntegerText(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                              integer);
    case TYPE_INT64:
      return ParseIntegerText(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                              integer);
    case TYPE_FLOAT:
      return ParseFloatText(text, real);
    case TYPE_BCD:
      return ParseCurrencyText(text, integer);
    // Types not listed are accepted without a check, and the parsed values are discarded.
    default:
      return true;
  }
}

}  // namespace vorlex
