/*
 * Converts between engine field values and the tool's JSON and CSV forms. FieldToJson maps each
 * value kind to a JSON value, and FieldToText flattens that value for CSV cells. RecordToJsonLine,
 * CsvHeader and RecordToCsvLine use these two to build one line for the table's current record.
 * FieldFromJson goes the other way: it takes the field's native kind, checks the JSON value
 * against it and sets it through SetChecked. For currency and date or time fields it reads the
 * stored value back and refuses input the field would change. Every refusal is an EInput naming
 * the field.
 */
#include "vorlex/records.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "access/EDatabaseError.h"
#include "vorlex/command.h"

namespace vorlex::tool {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kBase64. It gives -1 for any other character, '=' among them, so Base64Decode treats
// padding separately.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// "yyyy-mm-dd", "hh:mm:ss.zzz" or both; nullopt outside years 1..9999.
std::optional<std::string> DateTimeText(const TField& field, TDateTime value) {
  // The format follows the field's type, not the value: every type other than ftDate and ftTime
  // gets both date and time.
  int y, m, d, h, n, s, z;
  if (!TryDecodeDateTime(value, y, m, d, h, n, s, z)) return std::nullopt;
  char buffer[40];
  switch (field.DataType()) {
    case ftDate:
      std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", y, m, d);
      break;
    case ftTime:
      std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", h, n, s, z);
      break;
    default:
      std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, n, s, z);
      break;
  }
  return std::string(buffer);
}

std::string NonFiniteText(double value) {
  // FieldFromJson accepts these same three texts back for a float field.
  if (std::isnan(value)) return "NaN";
  return value > 0 ? "Infinity" : "-Infinity";
}

[[noreturn]] void Refuse(const TField& field, const std::string& what) {
  // Field names are engine text and are converted to UTF-8 like the rest of the message.
  throw EInput("field '" + ToUtf8(field.FieldName()) + "': " + what);
}

void SetChecked(TField& field, const TVariant& value) {
  // A conversion error the engine raises while setting the value becomes an EInput that names the
  // field.
  try {
    field.SetValue(value);
  } catch (const EDatabaseError& e) {
    Refuse(field, ToUtf8(e.Message()));
  }
}

// A value as the messages quote it: a text in quotes, long ones cut short.
std::string Shown(const std::string& text) {
  // Texts are cut at 40 bytes. The cut backs up over continuation bytes so no character is split:
  // if byte 40 is the second byte of a two-byte character, the cut falls at 39.
  constexpr size_t kShown = 40;
  if (text.size() <= kShown) return "\"" + text + "\"";
  size_t end = kShown;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // whole characters
  return "\"" + text.substr(0, end) + "...\"";
}

// A JSON number's text as a double, refused when it lies beyond the range of
// a double or is so close to zero that it would be stored as 0.
double CheckedDouble(const TField& field, const std::string& text) {
  errno = 0;
  // strtod turns "1e400" into an infinity, which is refused here.
  const double v = std::strtod(text.c_str(), nullptr);
  if (std::isinf(v)) Refuse(field, text + " is beyond the range of a float");
  if (v == 0) {
    // Only a mantissa of zeros is zero.
    const size_t end = text.find_first_of("eE");
    // Only the mantissa decides. "1e-400" reads as 0 but has a nonzero digit and is refused, while
    // "0.000e5" is a real zero and is accepted.
    if (text.substr(0, end).find_first_of("123456789") != std::string::npos)
      Refuse(field, text + " is too close to zero for a float (it would be stored as 0)");
  }
  return v;
}

// A decimal text (sign, digits, point, exponent) in one form for comparing
// values: the significant digits and the power of ten of the last one
// ("-1.50" and "-15e-1" both "-15e-1"); nullopt for text that is no number.
std::optional<std::string> CanonicalDecimal(std::string_view text) {
  // Trace of "-1.50": the digits are "150" with exponent -2. Stripping the trailing zero gives
  // "15" with exponent -1, so the result is "-15e-1". A leading '+', ".5" and "5." are also taken.
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::string digits;
  long exponent = 0;
  bool point = false, any = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      any = true;
      digits.push_back(c);
      if (point) --exponent;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any) return std::nullopt;
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
    char* end = nullptr;
    const std::string rest(text.substr(i + 1));
    const long e = std::strtol(rest.c_str(), &end, 10);
    // An exponent with no digits, with trailing text or beyond ±100000 makes the whole text no
    // number.
    if (rest.empty() || *end != '\0' || e > 100000 || e < -100000) return std::nullopt;
    exponent += e;
  }
  const size_t first = digits.find_first_not_of('0');
  // Every zero, "-0" and "0.00" included, becomes "0" with no sign or exponent.
  if (first == std::string::npos) return std::string("0");
  digits.erase(0, first);
  // At least one nonzero digit remains here, so back() is always a digit.
  while (digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  return (negative ? "-" : "") + digits + "e" + std::to_string(exponent);
}

// A date or time value read back from the record differs from the one
// given by more than half a millisecond.
bool SameMoment(TDateTime a, TDateTime b) { return std::fabs(a.Value - b.Value) * 86400000.0 < 0.5; }

std::string CsvQuoted(const std::string& text) {
  // Quoted when the text holds a comma, quote, CR or LF, or starts or ends with a blank. An empty
  // string stays empty, so in CSV it looks the same as a null cell.
  const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return text;
  std::string out = "\"";
  for (char c : text) {
    // Quotes inside are doubled: a"b becomes "a""b".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string Base64Encode(const TBytes& bytes) {
  // Each 3 bytes become 4 characters, and a short last group is padded with '='. The single byte
  // 0x4D builds triple 0x4D0000, which gives "TQ==".
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t b0 = bytes[i];
    const uint32_t b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    const uint32_t b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
    const uint32_t triple = (b0 << 16) | (b1 << 8) | b2;
    out.push_back(kBase64[(triple >> 18) & 63]);
    out.push_back(kBase64[(triple >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kBase64[(triple >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kBase64[triple & 63] : '=');
  }
  return out;
}

bool Base64Decode(std::string_view text, TBytes& out) {
  out.clear();
  // Only whole groups of four are accepted. The empty text decodes to no bytes and succeeds.
  if (text.size() % 4 != 0) return false;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const int a = Base64Value(text[i]);
    const int b = Base64Value(text[i + 1]);
    // Padding is recognised only in the last group. A '=' anywhere else maps to -1 and fails, and
    // so does "x=y" with '=' only in the third place.
    const bool pad2 = last && text[i + 2] == '=' && text[i + 3] == '=';
    const bool pad1 = last && !pad2 && text[i + 3] == '=';
    const int c = pad2 ? 0 : Base64Value(text[i + 2]);
    const int d = pad1 || pad2 ? 0 : Base64Value(text[i + 3]);
    if (a < 0 || b < 0 || c < 0 || d < 0) return false;
    const uint32_t triple = (static_cast<uint32_t>(a) << 18) | (static_cast<uint32_t>(b) << 12) |
                            (static_cast<uint32_t>(c) << 6) | static_cast<uint32_t>(d);
    out.push_back(static_cast<uint8_t>(triple >> 16));
    if (!pad2) out.push_back(static_cast<uint8_t>(triple >> 8));
    if (!pad1 && !pad2) out.push_back(static_cast<uint8_t>(triple));
  }
  return true;
}

json::TValue FieldToJson(const TField& field) {
  // The value's kind decides the JSON form. Currency is written as text so its decimals are kept
  // exactly, and binary data as base64 text.
  const TVariant value = field.Value();
  switch (KindOf(value)) {
    case TValueKind::Null:
      return json::TValue();
    case TValueKind::Boolean:
      return json::TValue(std::get<bool>(value));
    case TValueKind::Integer:
      return json::TValue(std::get<int32_t>(value));
    case TValueKind::LargeInt:
      return json::TValue(std::get<int64_t>(value));
    case TValueKind::Float: {
      const double v = std::get<double>(value);
      return std::isfinite(v) ? json::TValue(v) : json::TValue(NonFiniteText(v));
    }
    case TValueKind::Currency:
      return json::TValue(CurrencyToText(std::get<TCurrency>(value)));
    case TValueKind::DateTime: {
      const TDateTime v = std::get<TDateTime>(value);
      if (std::optional<std::string> text = DateTimeText(field, v)) return json::TValue(*text);
      // A date outside years 1..9999 has no text form and is written as its raw day number.
      return json::TValue(v.Value);
    }
    case TValueKind::String:
      return json::TValue(ToUtf8(std::get<std::string>(value)));
    case TValueKind::Bytes:
      return json::TValue(Base64Encode(std::get<TBytes>(value)));
  }
  return json::TValue();
}

std::optional<std::string> FieldToText(const TField& field) {
  // Null becomes nullopt, so CSV leaves the cell empty. Strings, dates and base64 are returned
  // without quotes, and CsvQuoted adds them where needed.
  const json::TValue value = FieldToJson(field);
  switch (value.Kind()) {
    case json::TKind::Null:
      return std::nullopt;
    case json::TKind::Boolean:
      return std::string(value.AsBoolean() ? "true" : "false");
    case json::TKind::Number:
      return value.NumberText();
    default:
      return value.AsString();
  }
}

bool FieldFromJson(TField& field, const json::TValue& value, const TValueRules& rules) {
  // Returns true only when a string was cut to fit (see the String case). A JSON null clears the
  // field.
  if (value.IsNull()) {
    field.Clear();
    return false;
  }
  if (value.IsArray() || value.IsObject())
    Refuse(field, "a " + std::string(value.KindName()) + " is no value");
  // The branch follows the field's native kind, not the JSON kind, and each branch decides which
  // JSON kinds it takes.
  switch (NativeValueKind(field.DataType())) {
    case TValueKind::Boolean:
      // Anything but a JSON boolean is passed to the engine as text, and the engine's conversion
      // decides whether it is accepted.
      SetChecked(field, value.IsBoolean()
                            ? TVariant(value.AsBoolean())
                            : TVariant(FromUtf8(value.IsString() ? value.AsString() : value.NumberText())));
      return false;
    case TValueKind::Integer:
    case TValueKind::LargeInt:
      if (value.IsBoolean()) Refuse(field, "number expected");
      // "1.0" and "1e3" are refused as non-integers. An all-digit text that fails IsInteger can
      // only be out of int64 range.
      if (value.IsNumber() && !value.IsInteger()) {
        if (value.NumberText().find_first_of(".eE") == std::string::npos)
          Refuse(field, value.NumberText() + " is beyond the range of a 64-bit integer");
        Refuse(field, "integer expected, found " + value.NumberText());
      }
      SetChecked(field,
                 value.IsNumber() ? TVariant(value.AsInteger()) : TVariant(FromUtf8(value.AsString())));
      return false;
    case TValueKind::Float:
      if (value.IsBoolean()) Refuse(field, "number expected");
      if (value.IsNumber()) {
        // Numbers are checked for float range. Numeric strings are checked the same way; any other
        // string goes to the engine as text.
        SetChecked(field, CheckedDouble(field, value.NumberText()));
      } else if (value.AsString() == "NaN") {
        // The forms export writes for a float that is not finite.
        SetChecked(field, std::nan(""));
      } else if (value.AsString() == "Infinity" || value.AsString() == "-Infinity") {
        SetChecked(field, value.AsString()[0] == '-' ? -HUGE_VAL : HUGE_VAL);
      } else if (CanonicalDecimal(value.AsString())) {
        SetChecked(field, CheckedDouble(field, value.AsString()));
      } else {
        SetChecked(field, FromUtf8(value.AsString()));
      }
      return false;
    case TValueKind::Currency: {
      if (value.IsBoolean()) Refuse(field, "number expected");
      // Through the decimal text, so that no binary rounding creeps in.
      const std::string text = value.IsNumber() ? value.NumberText() : FromUtf8(value.AsString());
      SetChecked(field, text);
      // Amounts are kept with four decimals (a BCD field with its own
      // number): a value with more would be rounded.
      const std::optional<std::string> given = CanonicalDecimal(text);
      const std::string stored = CurrencyToText(field.AsCurrency());
      // For example "1.23456" gives "123456e-5". If it is stored as "1.2346", the canonical form
      // "12346e-4" differs and the input is refused. A text that is no decimal skips the
      // comparison.
      if (given && given != CanonicalDecimal(stored)) {
        const int decimals = field.DataType() == ftBCD ? std::min(field.Size(), 4) : 4;
        Refuse(field, text + " would be stored as " + stored + " (the field keeps " + std::to_string(decimals) +
                          " decimals)");
      }
      return false;
    }
    case TValueKind::DateTime: {
      TDateTime given;
      // A JSON number is taken as a raw day value. A string must parse as a date or time.
      if (value.IsNumber()) {
        given = TDateTime{CheckedDouble(field, value.NumberText())};
      } else if (!value.IsString()) {
        Refuse(field, "date or time expected");
      } else if (!TryTextToDateTime(value.AsString(), given)) {
        Refuse(field, "\"" + value.AsString() + "\" is not a date or time");
      }
      SetChecked(field, given);
      // A date field keeps no time of day, a time field no date.
      const TDateTime stored = field.AsDateTime();
      // Reads the stored value back and compares it with the given moment within half a
      // millisecond.
      if (!SameMoment(stored, given)) {
        const std::string shown = value.IsNumber() ? value.NumberText() : "\"" + value.AsString() + "\"";
        const std::optional<std::string> text = FieldToText(field);
        Refuse(field, shown + " would be stored as " + text.value_or("null") +
                          (field.DataType() == ftDate   ? " (a date field keeps no time of day)"
                           : field.DataType() == ftTime ? " (a time field keeps no date)"
                                                        : ""));
      }
      return false;
    }
    case TValueKind::String: {
      // Converted to Windows-1252 first, one byte per character, so the size compared below counts
      // characters.
      if (!value.IsString()) Refuse(field, "string expected, found " + std::string(value.KindName()));
      std::string text;
      try {
        text = FromUtf8(value.AsString());
      } catch (const EInput& e) {
        Refuse(field, e.what());
      }
      bool cut = false;
      // Only non-blob fields with a positive size have a limit. Beyond it the text is refused, or
      // cut to the size when rules.TruncateStrings allows it.
      if (!field.IsBlob() && field.Size() > 0 && text.size() > static_cast<size_t>(field.Size())) {
        if (!rules.TruncateStrings) {
          Refuse(field, Shown(value.AsString()) + " is " + std::to_string(text.size()) +
                            " characters long, the field holds " + std::to_string(field.Size()));
        }
        text.resize(static_cast<size_t>(field.Size()));
        cut = true;
      }
      SetChecked(field, text);
      return cut;
    }
    case TValueKind::Bytes: {
      // Binary data comes as base64 text, and the decoded length is checked against the field's
      // size.
      if (!value.IsString()) Refuse(field, "base64 text expected");
      TBytes bytes;
      if (!Base64Decode(value.AsString(), bytes)) Refuse(field, "invalid base64 text");
      if (!field.IsBlob() && bytes.size() > static_cast<size_t>(std::max(field.Size(), 0))) {
        Refuse(field, Shown(value.AsString()) + " is " + std::to_string(bytes.size()) +
                          " bytes long, the field holds " + std::to_string(field.Size()));
      }
      SetChecked(field, bytes);
      return false;
    }
    default:
      Refuse(field, "the field's type takes no values");
  }
}

std::string RecordToJsonLine(TVORLEXTable& table) {
  // RecordID comes first, then every field in table order. Values are written compactly and
  // newlines inside strings are escaped, so each record stays on one line.
  std::string line = "{\"RecordID\":" + std::to_string(table.CurrentRecordID());
  for (const auto& field : table.Fields()) {
    line.push_back(',');
    json::AppendString(line, ToUtf8(field->FieldName()));
    line.push_back(':');
    line += json::Write(FieldToJson(*field));
  }
  line.push_back('}');
  return line;
}

std::string CsvHeader(const TVORLEXTable& table) {
  // The columns match RecordToCsvLine: RecordID, then each field in table order.
  std::string line = "RecordID";
  for (const auto& field : table.Fields()) line += "," + CsvQuoted(ToUtf8(field->FieldName()));
  return line;
}

std::string RecordToCsvLine(TVORLEXTable& table) {
  std::string line = std::to_string(table.CurrentRecordID());
  for (const auto& field : table.Fields()) {
    line.push_back(',');
    // A null value adds nothing after the comma, so its cell is empty.
    if (std::optional<std::string> text = FieldToText(*field)) line += CsvQuoted(*text);
  }
  return line;
}

}  // namespace vorlex::tool
