/*
 * Parses JSON text into TValue trees, writes them back, and implements TValue's checked accessors.
 * Parse hands the text to a TParser, which moves a single cursor FPos through it: ParseValue picks
 * ParseObject, ParseArray, ParseString, a literal or a number, and recurses with a depth count.
 * Every error goes through Fail, which turns FPos into a line and column for TParseError. Numbers
 * stay as their checked text (NumberLength), so Number, IsInteger and AsInteger all work on that
 * text. Write and WriteValue go the other way, and AppendString escapes each string.
 */
#include "vorlex/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/platform/osfile.h"

namespace vorlex::json {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the JSON number at the start of text; 0 when there is none.
size_t NumberLength(std::string_view text) {
  // Walks the JSON number grammar: an optional minus, the integer part, an optional fraction and
  // an optional exponent. For example "-0.5e+3x" gives 7.
  size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  if (i >= text.size() || !IsDigit(text[i])) return 0;
  // A leading zero stands alone. In "012" only "0" is taken, so the caller then meets "12" as
  // unexpected text.
  if (text[i] == '0') {
    ++i;
  } else {
    while (i < text.size() && IsDigit(text[i])) ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    // A point or exponent marker with no digit after it makes the whole text no number. "1." and
    // "1e+" give 0, not the length before the marker.
    if (i >= text.size() || !IsDigit(text[i])) return 0;
    while (i < text.size() && IsDigit(text[i])) ++i;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= text.size() || !IsDigit(text[i])) return 0;
    while (i < text.size() && IsDigit(text[i])) ++i;
  }
  return i;
}

// Bytes of the valid UTF-8 sequence at text[i], or 0.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  size_t n;
  uint32_t c;
  // ASCII bytes are one-byte sequences. 0xC0, 0xC1 and 0xF5 and above can never lead a valid
  // sequence, so they fall to the final else.
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    c = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    c = b & 0x0Fu;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    c = b & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    // Each continuation byte must be 10xxxxxx, and its low six bits are appended. E2 82 AC builds
    // 0x2, then 0x82, then 0x20AC, so n is 3.
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3Fu);
  }
  // Overlong forms, surrogates and values beyond Unicode.
  if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c < 0xE000))
    return 0;
  return n;
}

class TParser {
 public:
  explicit TParser(std::string_view text) : FText(text) {}

  // The whole text must be one value; anything but blanks after it is an error.
  TValue Document() {
    SkipBlanks();
    TValue value = ParseValue(0);
    SkipBlanks();
    if (FPos < FText.size()) Fail("unexpected text after the value");
    return value;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    size_t line = 1;
    size_t column = 1;
    for (size_t i = 0; i < FPos && i < FText.size(); ++i) {
      if (FText[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    throw TParseError(what, line, column);
  }

  void SkipBlanks() {
    // Only the four JSON blanks are skipped. A form feed or other byte here is left for the parser
    // to reject.
    while (FPos < FText.size() &&
           (FText[FPos] == ' ' || FText[FPos] == '\t' || FText[FPos] == '\n' || FText[FPos] == '\r')) {
      ++FPos;
    }
  }

  bool Literal(std::string_view word) {
    // substr clamps at the end, so a short tail such as "nu" compares unequal and FPos is left
    // unchanged.
    if (FText.substr(FPos, word.size()) != word) return false;
    FPos += word.size();
    return true;
  }

  TValue ParseValue(size_t depth) {
    // The top value has depth 0 and each container's members one more. Refusing beyond MAX_DEPTH
    // bounds the recursion of ParseArray and ParseObject.
    if (depth > MAX_DEPTH) Fail("nesting too deep");
    if (FPos >= FText.size()) Fail("value expected");
    const char c = FText[FPos];
    if (c == '{') return ParseObject(depth);
    if (c == '[') return ParseArray(depth);
    if (c == '"') return TValue(ParseString());
    if (Literal("null")) return TValue();
    if (Literal("true")) return TValue(true);
    if (Literal("false")) return TValue(false);
    // Whatever is not a container, string or literal must be a number. TValue::Number checks the
    // same text again.
    const size_t n = NumberLength(FText.substr(FPos));
    if (n == 0) Fail("value expected");
    TValue number = TValue::Number(std::string(FText.substr(FPos, n)));
    FPos += n;
    return number;
  }

  TValue ParseArray(size_t depth) {
    // Entered with FPos on '['. The empty array is handled here, so a value is required after
    // every comma: "[1,]" fails with "value expected".
    ++FPos;
    TValue array = TValue::Array();
    SkipBlanks();
    if (FPos < FText.size() && FText[FPos] == ']') {
      ++FPos;
      return array;
    }
    for (;;) {
      SkipBlanks();
      array.Push(ParseValue(depth + 1));
      SkipBlanks();
      if (FPos >= FText.size()) Fail("',' or ']' expected");
      if (FText[FPos] == ',') {
        ++FPos;
        continue;
      }
      if (FText[FPos] != ']') Fail("',' or ']' expected");
      ++FPos;
      return array;
    }
  }

  TValue ParseObject(size_t depth) {
    // Entered with FPos on '{'. Find scans the members already read, so duplicate detection is
    // linear per key.
    ++FPos;
    TValue object = TValue::Object();
    SkipBlanks();
    if (FPos < FText.size() && FText[FPos] == '}') {
      ++FPos;
      return object;
    }
    for (;;) {
      SkipBlanks();
      if (FPos >= FText.size() || FText[FPos] != '"') Fail("member name expected");
      const size_t keyPos = FPos;
      std::string key = ParseString();
      if (object.Find(key)) {
        // Moves the error position back to the duplicate key's opening quote rather than past the
        // key.
        FPos = keyPos;
        Fail("duplicate member \"" + key + "\"");
      }
      SkipBlanks();
      if (FPos >= FText.size() || FText[FPos] != ':') Fail("':' expected");
      ++FPos;
      SkipBlanks();
      object.Add(std::move(key), ParseValue(depth + 1));
      SkipBlanks();
      if (FPos >= FText.size()) Fail("',' or '}' expected");
      if (FText[FPos] == ',') {
        ++FPos;
        continue;
      }
      if (FText[FPos] != '}') Fail("',' or '}' expected");
      ++FPos;
      return object;
    }
  }

  uint32_t Hex4() {
    // Exactly four hex digits in either case. FPos moves only after all four are valid, so an
    // error points at the first digit.
    if (FPos + 4 > FText.size()) Fail("bad \\u escape");
    uint32_t value = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = FText[FPos + k];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        Fail("bad \\u escape");
      }
    }
    FPos += 4;
    return value;
  }

  std::string ParseString() {
    // Entered on the opening quote. The result is the decoded text as UTF-8 bytes.
    ++FPos;
    std::string out;
    for (;;) {
      if (FPos >= FText.size()) Fail("unterminated string");
      const unsigned char c = static_cast<unsigned char>(FText[FPos]);
      if (c == '"') {
        ++FPos;
        return out;
      }
      // Raw bytes below 0x20, a literal newline among them, must be escaped in JSON.
      if (c < 0x20) Fail("control character in string");
      if (c == '\\') {
        ++FPos;
        if (FPos >= FText.size()) Fail("unterminated string");
        const char e = FText[FPos++];
        switch (e) {
          case '"':
          case '\\':
          case '/':
            out.push_back(e);
            break;
          case 'b':
            out.push_back('\b');
            break;
          case 'f':
            out.push_back('\f');
            break;
          case 'n':
            out.push_back('\n');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 't':
            out.push_back('\t');
            break;
          case 'u': {
            uint32_t code = Hex4();
            if (code >= 0xD800 && code < 0xDC00) {
              if (!Literal("\\u")) Fail("lone surrogate in \\u escape");
              const uint32_t low = Hex4();
              if (low < 0xDC00 || low >= 0xE000) Fail("lone surrogate in \\u escape");
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else if (code >= 0xDC00 && code < 0xE000) {
              Fail("lone surrogate in \\u escape");
            }
            os::AppendUtf8(out, code);
            break;
          }
          default:
            // Steps back so the error points at the unknown escape letter, not past it.
            --FPos;
            Fail("bad escape");
        }
        continue;
      }
      // Other bytes are copied one whole, validated UTF-8 sequence at a time, so the result stays
      // valid UTF-8.
      const size_t n = Utf8SequenceLength(FText, FPos);
      if (n == 0) Fail("invalid UTF-8 in string");
      out.append(FText.substr(FPos, n));
      FPos += n;
    }
  }

  std::string_view FText;
  size_t FPos = 0;
};

bool IsPlain(const TValue& value) { return !value.IsArray() && !value.IsObject(); }

void WriteValue(std::string& out, const TValue& value, bool pretty, size_t level) {
  // level is the indentation depth of the value being written; its members and items go one level
  // deeper.
  const auto newline = [&](size_t depth) {
    out.push_back('\n');
    out.append(2 * depth, ' ');
  };
  switch (value.Kind()) {
    case TKind::Null:
      out += "null";
      break;
    case TKind::Boolean:
      out += value.AsBoolean() ? "true" : "false";
      break;
    case TKind::Number:
      out += value.NumberText();
      break;
    case TKind::String:
      AppendString(out, value.AsString());
      break;
    case TKind::Array: {
      const auto& items = value.Items();
      // In pretty mode an array stays on one line when it is empty or holds only plain values, as
      // [1, 2, 3] with ", " between items. An array holding any array or object puts each item on
      // its own line.
      bool inline_ = !pretty || items.empty();
      if (!inline_) {
        inline_ = true;
        for (const TValue& item : items) inline_ = inline_ && IsPlain(item);
      }
      out.push_back('[');
      for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += inline_ && pretty ? ", " : ",";
        if (!inline_) newline(level + 1);
        WriteValue(out, items[i], pretty, level + 1);
      }
      if (!inline_) newline(level);
      out.push_back(']');
      break;
    }
    case TKind::Object: {
      const auto& members = value.Members();
      out.push_back('{');
      // In pretty mode every member goes on its own line. An empty object stays "{}" because the
      // closing newline needs members.
      for (size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out.push_back(',');
        if (pretty) newline(level + 1);
        AppendString(out, members[i].first);
        out += pretty ? ": " : ":";
        WriteValue(out, members[i].second, pretty, level + 1);
      }
      if (pretty && !members.empty()) newline(level);
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

TParseError::TParseError(const std::string& message, size_t line, size_t column)
    : std::runtime_error("JSON error at line " + std::to_string(line) + ", column " + std::to_string(column) +
                         ": " + message),
      FLine(line),
      FColumn(column) {}

TValue::TValue(double value) {
  // A non-finite value returns before FKind is set, leaving the default Null kind.
  if (!std::isfinite(value)) return;
  char buffer[40];
  // 15 significant digits give the short form for most values (0.1 gives "0.1"). When that text
  // does not read back as the same double, as for 1.0/3, 17 digits are used.
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  if (std::strtod(buffer, nullptr) != value) std::snprintf(buffer, sizeof buffer, "%.17g", value);
  FKind = TKind::Number;
  FText = buffer;
}

TValue TValue::Number(std::string text) {
  // NumberLength of "" is 0, which equals its size, so the empty text needs its own check. Text
  // with anything after the number is refused as well.
  if (text.empty() || NumberLength(text) != text.size()) throw TTypeError("not a JSON number: " + text);
  TValue value(TKind::Number);
  value.FText = std::move(text);
  return value;
}

std::string_view TValue::KindName() const {
  switch (FKind) {
    case TKind::Null:
      return "null";
    case TKind::Boolean:
      return "boolean";
    case TKind::Number:
      return "number";
    case TKind::String:
      return "string";
    case TKind::Array:
      return "array";
    case TKind::Object:
      return "object";
  }
  return "value";
}

bool TValue::AsBoolean() const {
  if (FKind != TKind::Boolean) throw TTypeError("boolean expected, found " + std::string(KindName()));
  return FBoolean;
}

const std::string& TValue::AsString() const {
  if (FKind != TKind::String) throw TTypeError("string expected, found " + std::string(KindName()));
  return FText;
}

const std::string& TValue::NumberText() const {
  if (FKind != TKind::Number) throw TTypeError("number expected, found " + std::string(KindName()));
  return FText;
}

bool TValue::IsInteger() const {
  // Text with a point or exponent is never an integer, even "1e2". A value beyond int64 such as
  // "9223372036854775808" makes from_chars fail, so it gives false.
  if (FKind != TKind::Number || FText.find_first_of(".eE") != std::string::npos) return false;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(FText.data(), FText.data() + FText.size(), value);
  return error == std::errc() && end == FText.data() + FText.size();
}

int64_t TValue::AsInteger() const {
  // For a number that is not an integer, the message quotes its text rather than the kind name.
  if (!IsInteger())
    throw TTypeError("integer expected, found " + (IsNumber() ? FText : std::string(KindName())));
  int64_t value = 0;
  std::from_chars(FText.data(), FText.data() + FText.size(), value);
  return value;
}

// NumberText raises TTypeError for non-numbers. strtod turns an out-of-range text such as "1e400"
// into an infinity.
double TValue::AsDouble() const { return std::strtod(NumberText().c_str(), nullptr); }

const std::vector<TValue>& TValue::Items() const {
  if (FKind != TKind::Array) throw TTypeError("array expected, found " + std::string(KindName()));
  return FItems;
}

std::vector<TValue>& TValue::Items() {
  if (FKind != TKind::Array) throw TTypeError("array expected, found " + std::string(KindName()));
  return FItems;
}

const std::vector<TMember>& TValue::Members() const {
  if (FKind != TKind::Object) throw TTypeError("object expected, found " + std::string(KindName()));
  return FMembers;
}

std::vector<TMember>& TValue::Members() {
  if (FKind != TKind::Object) throw TTypeError("object expected, found " + std::string(KindName()));
  return FMembers;
}

TValue& TValue::Push(TValue value) {
  // Items() raises TTypeError when this value is not an array, so Push does too.
  Items().push_back(std::move(value));
  return FItems.back();
}

TValue& TValue::Add(std::string key, TValue value) {
  // Members() raises for non-objects. Duplicate keys are not checked here; ParseObject checks with
  // Find before it calls Add.
  Members().emplace_back(std::move(key), std::move(value));
  return FMembers.back().second;
}

const TValue* TValue::Find(std::string_view key) const {
  // Linear search that returns the first member with that key. It raises TTypeError when this
  // value is not an object.
  for (const TMember& member : Members()) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

TValue Parse(std::string_view text) { return TParser(text).Document(); }

std::string Write(const TValue& value, bool pretty) {
  std::string out;
  WriteValue(out, value, pretty, 0);
  return out;
}

void AppendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace vorlex::json
