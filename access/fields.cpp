/*
 * Implements field values as conversions around the dataset. A read fetches the value in the
 * field's native kind from the dataset and converts it to the asked kind. A write hands the value
 * to the dataset. ToNative turns any value into the native kind with the type's range and size
 * rules. ConvertTo does the conversion between kinds in both directions and raises the framework's
 * messages when a value cannot be shown or read. TFields owns the fields, gives each its dataset
 * and position as it is added, and finds them by name with letter case ignored.
 */
#include "access/fields.h"

#include <cmath>
#include <limits>

#include "access/dataset.h"
#include "access/dbconsts.h"
#include "engine/format/fielddefs.h"
#include "engine/format/records.h"

namespace vorlex {

namespace {

// Gives the value a null read yields; Null falls through to the monostate null.
TVariant EmptyOf(TValueKind kind) {
  switch (kind) {
    case TValueKind::Boolean:
      return false;
    case TValueKind::Integer:
      return int32_t{0};
    case TValueKind::LargeInt:
      return int64_t{0};
    case TValueKind::Float:
      return 0.0;
    case TValueKind::Currency:
      return TCurrency{};
    case TValueKind::DateTime:
      return TDateTime{};
    case TValueKind::String:
      return std::string();
    case TValueKind::Bytes:
      return TBytes();
    case TValueKind::Null:
      break;
  }
  return std::monostate{};
}

// Strips blanks and control characters at both ends, as number texts are read.
std::string_view Trimmed(std::string_view text) {
  // Bytes up to and including the blank are cut; a text made only of such bytes becomes empty.
  size_t b = 0, e = text.size();
  while (b < e && static_cast<uint8_t>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<uint8_t>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

// Prefix of word, letter case ignored; the empty text is no prefix.
bool IsPrefixOf(std::string_view text, std::string_view word) {
  // "t", "TR" and "true" all read as True, while "" and "Truer" match neither word.
  return !text.empty() && text.size() <= word.size() && SameFieldName(text, word.substr(0, text.size()));
}

struct TRange {
  int64_t Min;
  int64_t Max;
};

// Every type not listed gets the 32-bit range; ftWord allows 0..65535.
TRange IntegerRange(TFieldType type) {
  switch (type) {
    case ftSmallint:
      return {INT16_MIN, INT16_MAX};
    case ftWord:
      return {0, UINT16_MAX};
    case ftLargeint:
      return {INT64_MIN, INT64_MAX};
    default:
      return {INT32_MIN, INT32_MAX};
  }
}

// std::round rounds halves away from zero (2.5 gives 3, -2.5 gives -3). 2^63 is not an int64, so r
// must stay below it, while -2^63 converts exactly. NaN, infinities and anything outside return
// false, so the cast is never reached with them.
bool RoundToInt64(double value, int64_t& out) {
  if (!std::isfinite(value)) return false;
  const double r = std::round(value);
  if (r >= 9223372036854775808.0 || r < -9223372036854775808.0) return false;
  out = static_cast<int64_t>(r);
  return true;
}

// Currency to a whole number, rounding half away from zero.
int64_t RoundCurrency(TCurrency value) {
  // Division truncates toward zero and the remainder takes the dividend's sign, so rounding is
  // symmetric: a Value of -(3*SCALE + SCALE/2) gives q = -3 and r = -SCALE/2, hence -4.
  const int64_t q = value.Value / TCurrency::SCALE;
  const int64_t r = value.Value % TCurrency::SCALE;
  if (r >= TCurrency::SCALE / 2) return q + 1;
  if (r <= -TCurrency::SCALE / 2) return q - 1;
  return q;
}

}  // namespace

// ---- TField -------------------------------------------------------------------------------------

TField::TField(std::string fieldName, TFieldType dataType, int size, TFieldKind kind)
    : FFieldName(std::move(fieldName)), FDataType(dataType), FSize(size), FFieldKind(kind) {}

void TField::AccessError(TValueKind kind) const {
  DatabaseErrorFmt(SFieldAccessError, {DisplayName(), ValueKindName(kind)});
}

// A field outside any dataset reads as null rather than raising.
TVariant TField::Value() const {
  if (!FDataSet) return std::monostate{};
  return FDataSet->GetFieldValue(*this);
}

TVariant TField::OldValue() const {
  if (!FDataSet) return std::monostate{};
  return FDataSet->GetOldFieldValue(*this);
}

bool TField::IsNull() const { return VarIsNull(Value()); }

TVariant TField::Get(TValueKind kind) const {
  TVariant v = Value();
  if (VarIsNull(v)) return EmptyOf(kind);
  // The value of the kind asked for is handed on as it is, without a copy.
  if (KindOf(v) == kind) return v;
  return ConvertTo(v, kind);
}

bool TField::AsBoolean() const { return std::get<bool>(Get(TValueKind::Boolean)); }
int32_t TField::AsInteger() const { return std::get<int32_t>(Get(TValueKind::Integer)); }
int64_t TField::AsLargeInt() const { return std::get<int64_t>(Get(TValueKind::LargeInt)); }
double TField::AsFloat() const { return std::get<double>(Get(TValueKind::Float)); }
TCurrency TField::AsCurrency() const { return std::get<TCurrency>(Get(TValueKind::Currency)); }
TDateTime TField::AsDateTime() const { return std::get<TDateTime>(Get(TValueKind::DateTime)); }
std::string TField::AsString() const { return std::get<std::string>(Get(TValueKind::String)); }
TBytes TField::AsBytes() const { return std::get<TBytes>(Get(TValueKind::Bytes)); }

// Unlike reads, a field outside any dataset raises here.
void TField::SetValue(const TVariant& value) {
  if (!FDataSet) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  FDataSet->SetFieldValue(*this, value);
}

void TField::Clear() { SetValue(std::monostate{}); }
void TField::SetAsBoolean(bool value) { SetValue(value); }
void TField::SetAsInteger(int32_t value) { SetValue(value); }
void TField::SetAsLargeInt(int64_t value) { SetValue(value); }
void TField::SetAsFloat(double value) { SetValue(value); }
void TField::SetAsCurrency(TCurrency value) { SetValue(value); }
void TField::SetAsDateTime(TDateTime value) { SetValue(value); }
void TField::SetAsString(std::string_view value) { SetValue(std::string(value)); }
void TField::SetAsBytes(const TBytes& value) { SetValue(value); }

TVariant TField::ConvertTo(const TVariant& native, TValueKind kind) const {
  const TValueKind from = KindOf(native);
  if (from == kind) return native;
  // Which kind a refusal names: the asked one when reading the field's own
  // value, the given one when converting a value for storing.
  const bool reading = from == NativeValueKind(FDataType);
  // Reading an integer field AsDateTime names DateTime. Storing a DateTime into a Boolean field
  // also names DateTime, the given kind, not Boolean.
  const TValueKind refused = reading ? kind : from;
  // Raises the range message with the value, the field and the limits; the TVariant return type
  // only lets callers write "return rangeError(...)".
  auto rangeError = [&](const std::string& valueText, TRange range) -> TVariant {
    DatabaseErrorFmt(SFieldRangeError,
                     {valueText, DisplayName(), std::to_string(range.Min), std::to_string(range.Max)});
  };
  // Serves integer, large-integer, float and currency sources. Turning an integer into currency
  // multiplies by SCALE, so values beyond INT64_MAX / SCALE in size are refused before the product
  // could overflow.
  auto fromInt64 = [&](int64_t v) -> TVariant {
    switch (kind) {
      case TValueKind::Integer:
        if (v < INT32_MIN || v > INT32_MAX) return rangeError(std::to_string(v), {INT32_MIN, INT32_MAX});
        return static_cast<int32_t>(v);
      case TValueKind::LargeInt:
        return v;
      case TValueKind::Float:
        return static_cast<double>(v);
      case TValueKind::Currency:
        if (v > INT64_MAX / TCurrency::SCALE || v < INT64_MIN / TCurrency::SCALE) {
          return rangeError(std::to_string(v), {INT64_MIN / TCurrency::SCALE, INT64_MAX / TCurrency::SCALE});
        }
        return TCurrency{v * TCurrency::SCALE};
      case TValueKind::String:
        return std::to_string(v);
      default:
        AccessError(refused);
    }
  };

  // AccessError is [[noreturn]], so no case falls into the next one.
  switch (from) {
    case TValueKind::Null:
      return EmptyOf(kind);
    case TValueKind::Boolean:
      if (kind == TValueKind::String) return std::string(std::get<bool>(native) ? "True" : "False");
      AccessError(refused);
    case TValueKind::Integer:
      return fromInt64(std::get<int32_t>(native));
    case TValueKind::LargeInt:
      return fromInt64(std::get<int64_t>(native));
    case TValueKind::Float: {
      const double v = std::get<double>(native);
      switch (kind) {
        case TValueKind::Integer:
        case TValueKind::LargeInt: {
          int64_t i;
          // A float read as a whole number is rounded: 2.5 AsInteger gives 3. 3e9 passes
          // RoundToInt64 but fails the 32-bit check in fromInt64.
          if (!RoundToInt64(v, i)) {
            return rangeError(FloatToText(v), kind == TValueKind::Integer ? TRange{INT32_MIN, INT32_MAX}
                                                                          : TRange{INT64_MIN, INT64_MAX});
          }
          return fromInt64(i);
        }
        case TValueKind::Currency: {
          TCurrency c;
          if (!TryFloatToCurrency(v, c)) {
            return rangeError(FloatToText(v), {INT64_MIN / TCurrency::SCALE, INT64_MAX / TCurrency::SCALE});
          }
          return c;
        }
        case TValueKind::DateTime:
          // The number becomes the raw date-time value unchecked.
          return TDateTime{v};
        case TValueKind::String:
          return FloatToText(v);
        default:
          AccessError(refused);
      }
    }
    case TValueKind::Currency: {
      const TCurrency v = std::get<TCurrency>(native);
      switch (kind) {
        case TValueKind::Integer:
        case TValueKind::LargeInt:
          // The whole part is rounded half away from zero, so a currency 1.5 read AsInteger gives
          // 2.
          return fromInt64(RoundCurrency(v));
        case TValueKind::Float:
          return CurrencyToFloat(v);
        case TValueKind::String:
          return CurrencyToText(v);
        default:
          AccessError(refused);
      }
    }
    case TValueKind::DateTime: {
      const TDateTime v = std::get<TDateTime>(native);
      switch (kind) {
        case TValueKind::Float:
          return v.Value;
        case TValueKind::String:
          // The text follows the field type, so a ftDate field shows only the date part.
          if (FDataType == ftDate) return DateToText(v);
          if (FDataType == ftTime) return TimeToText(v);
          return DateTimeToText(v);
        default:
          AccessError(refused);
      }
    }
    case TValueKind::String: {
      const std::string& s = std::get<std::string>(native);
      // Parsing uses the trimmed text, while error messages quote the text as given.
      const std::string_view t = Trimmed(s);
      switch (kind) {
        case TValueKind::Boolean:
          if (IsPrefixOf(t, "True")) return true;
          if (IsPrefixOf(t, "False")) return false;
          DatabaseErrorFmt(SInvalidBoolValue, {s, DisplayName()});
        case TValueKind::Integer:
        case TValueKind::LargeInt: {
          const TRange r =
              kind == TValueKind::Integer ? TRange{INT32_MIN, INT32_MAX} : TRange{INT64_MIN, INT64_MAX};
          int64_t v;
          // The range bounds the parse, so the int32 cast below keeps every digit: "3000000000"
          // read AsInteger raises the invalid-integer message, not the range one.
          if (!ParseIntegerText(t, r.Min, r.Max, v))
            DatabaseErrorFmt(SInvalidIntegerValue, {s, DisplayName()});
          if (kind == TValueKind::Integer) return static_cast<int32_t>(v);
          return v;
        }
        case TValueKind::Float: {
          double v;
          if (!ParseFloatText(t, v)) DatabaseErrorFmt(SInvalidFloatValue, {s, DisplayName()});
          return v;
        }
        case TValueKind::Currency: {
          int64_t v;
          if (!ParseCurrencyText(t, v)) DatabaseErrorFmt(SInvalidFloatValue, {s, DisplayName()});
          // ParseCurrencyText yields the already scaled value, which is wrapped as it is, unlike
          // fromInt64, which multiplies by SCALE.
          return TCurrency{v};
        }
        case TValueKind::DateTime: {
          TDateTime v;
          if (!TryTextToDateTime(t, v)) DatabaseErrorFmt(SInvalidDateTimeValue, {s, DisplayName()});
          return v;
        }
        case TValueKind::Bytes:
          // Text and bytes convert into each other byte for byte.
          return TBytes(s.begin(), s.end());
        default:
          AccessError(refused);
      }
    }
    case TValueKind::Bytes: {
      const TBytes& b = std::get<TBytes>(native);
      if (kind == TValueKind::String) return std::string(b.begin(), b.end());
      AccessError(refused);
    }
  }
  AccessError(refused);
}

TVariant TField::ToNative(const TVariant& value) const {
  const TValueKind native = NativeValueKind(FDataType);
  // A type with no native kind raises the unknown-type message before the value is looked at.
  if (native == TValueKind::Null) DatabaseErrorFmt(SUnknownFieldType, {DisplayName()});
  if (VarIsNull(value)) return value;
  // Empty text clears a non-text field: SetAsString("") stores null in an integer field but "" in
  // a string field.
  if (const std::string* s = std::get_if<std::string>(&value);
      s && s->empty() && native != TValueKind::String && native != TValueKind::Bytes) {
    return std::monostate{};
  }
  TVariant v = ConvertTo(value, native);
  switch (native) {
    case TValueKind::Integer: {
      // ConvertTo checks only the 32-bit range; this narrows it to the type. 40000 passes
      // ConvertTo for a ftSmallint field but exceeds 32767 here, and ftWord refuses -1.
      const TRange r = IntegerRange(FDataType);
      const int32_t i = std::get<int32_t>(v);
      if (i < r.Min || i > r.Max) {
        DatabaseErrorFmt(SFieldRangeError,
                         {std::to_string(i), DisplayName(), std::to_string(r.Min), std::to_string(r.Max)});
      }
      break;
    }
    case TValueKind::String: {
      std::string& s = std::get<std::string>(v);
      // Size 0 means no limit, and BLOB fields are never cut; with Size 5, "abcdefg" is stored as
      // "abcde".
      if (!IsBlob() && FSize > 0 && s.size() > static_cast<size_t>(FSize))
        s.resize(static_cast<size_t>(FSize));
      break;
    }
    case TValueKind::Bytes: {
      TBytes& b = std::get<TBytes>(v);
      if (!IsBlob() && FSize > 0 && b.size() > static_cast<size_t>(FSize))
        b.resize(static_cast<size_t>(FSize));
      break;
    }
    default:
      break;
  }
  return v;
}

// ---- TFields ------------------------------------------------------------------------------------

TField* TFields::FindField(std::string_view name) const {
  for (const auto& f : FList) {
    if (SameFieldName(f->FieldName(), name)) return f.get();
  }
  return nullptr;
}

TField& TFields::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (!f) DatabaseErrorFmt(SFieldNotFound, {name});
  return *f;
}

TField& TFields::Add(std::unique_ptr<TField> field) {
  // The name check ignores letter case, so "Name" and "NAME" cannot both be added. The index is
  // taken before the push, so it equals the new position.
  if (FindField(field->FieldName())) DatabaseErrorFmt(SDuplicateFieldName, {field->FieldName()});
  field->FDataSet = FDataSet;
  field->FIndex = Count();
  FList.push_back(std::move(field));
  return *FList.back();
}

// Destroys every field; references from earlier lookups become invalid.
void TFields::Clear() { FList.clear(); }

}  // namespace vorlex
