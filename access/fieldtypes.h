// Basic types of the dataset framework: field types, attribute and option
// sets, and the value kinds a field can be read and written as (the variant).
//
// Texts are the engine's single-byte (Windows-1252) strings throughout; no
// conversion happens between the framework and the engine.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorlex {

// ---- field types --------------------------------------------------------------------------------

enum TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
};
inline constexpr int FIELD_TYPE_COUNT = ftFMTBcd + 1;

// "ftString", "ftInteger", ...
std::string_view FieldTypeName(TFieldType type);
// The type of a name as FieldTypeName writes it (letter case ignored).
std::optional<TFieldType> FieldTypeFromName(std::string_view name);

// Types whose values live in BLOBs.
bool IsBlobFieldType(TFieldType type);

// ---- sets ---------------------------------------------------------------------------------------

// A set of enumeration members numbered 0..31; member n is bit 1 << n.
template <typename E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> members) {
    for (E m : members) FBits |= Bit(m);
  }
  static constexpr TSet FromBits(uint32_t bits) {
    TSet s;
    s.FBits = bits;
    return s;
  }

  constexpr bool Contains(E m) const { return (FBits & Bit(m)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr uint32_t Bits() const { return FBits; }

  constexpr TSet& Include(E m) {
    FBits |= Bit(m);
    return *this;
  }
  constexpr TSet& Exclude(E m) {
    FBits &= ~Bit(m);
    return *this;
  }
  constexpr TSet operator+(E m) const { return FromBits(FBits | Bit(m)); }
  constexpr TSet operator-(E m) const { return FromBits(FBits & ~Bit(m)); }
  constexpr TSet operator+(TSet o) const { return FromBits(FBits | o.FBits); }
  constexpr TSet operator-(TSet o) const { return FromBits(FBits & ~o.FBits); }
  constexpr TSet operator*(TSet o) const { return FromBits(FBits & o.FBits); }
  constexpr bool operator==(const TSet&) const = default;

 private:
  static constexpr uint32_t Bit(E m) { return uint32_t{1} << static_cast<unsigned>(m); }
  uint32_t FBits = 0;
};

enum TFieldAttribute : uint8_t { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = TSet<TFieldAttribute>;

// Bits 1, 2, 4, 8, 16.
enum TIndexOption : uint8_t { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression };
using TIndexOptions = TSet<TIndexOption>;
inline constexpr int INDEX_OPTION_COUNT = ixExpression + 1;

// "ixPrimary", "ixUnique", ...
std::string_view IndexOptionName(TIndexOption option);
std::optional<TIndexOption> IndexOptionFromName(std::string_view name);

// ---- values -------------------------------------------------------------------------------------

// A fixed-point amount with four implied decimals (1.5 is 15000).
struct TCurrency {
  int64_t Value = 0;
  static constexpr int64_t SCALE = 10000;

  constexpr bool operator==(const TCurrency&) const = default;
  constexpr auto operator<=>(const TCurrency&) const = default;
};

// A point in time as a day count from 30 December 1899 with the time of day
// as the fraction (noon of 31 December 1899 is 1.5). Before day zero the
// fraction still counts forward from midnight (-1.25 is 29 December 1899, 06:00).
struct TDateTime {
  double Value = 0;

  constexpr bool operator==(const TDateTime&) const = default;
  constexpr auto operator<=>(const TDateTime&) const = default;
};

using TBytes = std::vector<uint8_t>;

// The kinds of value a field is read and written as. The order is the order
// of the alternatives of TVariant.
enum class TValueKind : uint8_t {
  Null,
  Boolean,
  Integer,
  LargeInt,
  Float,
  Currency,
  DateTime,
  String,
  Bytes
};

// A field value of any kind; std::monostate is null.
using TVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, TCurrency, TDateTime, std::string, TBytes>;

inline TValueKind KindOf(const TVariant& v) { return static_cast<TValueKind>(v.index()); }
inline bool VarIsNull(const TVariant& v) { return v.index() == 0; }
// "Null", "Boolean", "Integer", "LargeInt", "Float", "Currency", "DateTime", "String", "Bytes".
std::string_view ValueKindName(TValueKind kind);

// The kind a field of the type holds natively; Null for types without values.
TValueKind NativeValueKind(TFieldType type);

// ---- currency helpers ---------------------------------------------------------------------------

// Rounded half away from zero to four decimals; false when out of range or not finite.
bool TryFloatToCurrency(double value, TCurrency& out);
double CurrencyToFloat(TCurrency value);
// Decimal text with at most four decimals and no trailing zeros ("12.5", "-3", "0.0001").
std::string CurrencyToText(TCurrency value);

// ---- date and time helpers ----------------------------------------------------------------------

// Years 1..9999; false for an invalid date.
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
// Hours 0..23 and so on; false for an invalid time of day.
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out);
// The date and the time of day; false when the value lies outside years 1..9999 or is not finite.
bool TryDecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                       int& msec);

// The engine's forms: a day number from 1 January 0001 (day 1) and milliseconds since midnight.
TDateTime DateTimeFromEngine(int32_t days, int32_t msecs);
// False when the value lies outside years 1..9999 or is not finite.
bool DateTimeToEngine(TDateTime value, int32_t& days, int32_t& msecs);

// "yyyy-mm-dd", "hh:nn:ss" (".zzz" added when the milliseconds are not 0) and both separated by a blank.
std::string DateToText(TDateTime value);
std::string TimeToText(TDateTime value);
std::string DateTimeToText(TDateTime value);
// A date "yyyy-mm-dd", a time "hh:nn[:ss[.zzz]]" or both separated by one blank.
bool TryTextToDateTime(std::string_view text, TDateTime& out);

// The shortest decimal text that reads back as the same double ("1.5", "1e+20").
std::string FloatToText(double value);

}  // namespace vorlex
