// A small JSON reader and writer for the table tool: documents of the tool
// (table information, schemas) and the lines of exported and imported
// records.
//
// Texts are UTF-8 on both sides. Numbers keep the text they were read or
// made with, so that 64-bit integers and decimal amounts pass through
// unchanged. Object members keep their order; a key may occur only once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlex::json {

enum class TKind : uint8_t { Null, Boolean, Number, String, Array, Object };

class TValue;
using TMember = std::pair<std::string, TValue>;

class TValue {
 public:
  TValue() = default;
  TValue(std::nullptr_t) {}
  TValue(bool value) : FKind(TKind::Boolean), FBoolean(value) {}
  TValue(int32_t value) : TValue(static_cast<int64_t>(value)) {}
  TValue(uint32_t value) : TValue(static_cast<int64_t>(value)) {}
  TValue(int64_t value) : FKind(TKind::Number), FText(std::to_string(value)) {}
  // A finite number; NaN and infinities have no JSON form and become null.
  TValue(double value);
  TValue(std::string value) : FKind(TKind::String), FText(std::move(value)) {}
  TValue(std::string_view value) : TValue(std::string(value)) {}
  TValue(const char* value) : TValue(std::string(value)) {}

  // A number given by its JSON text (checked).
  static TValue Number(std::string text);
  static TValue Array() { return TValue(TKind::Array); }
  static TValue Object() { return TValue(TKind::Object); }

  TKind Kind() const { return FKind; }
  bool IsNull() const { return FKind == TKind::Null; }
  bool IsBoolean() const { return FKind == TKind::Boolean; }
  bool IsNumber() const { return FKind == TKind::Number; }
  bool IsString() const { return FKind == TKind::String; }
  bool IsArray() const { return FKind == TKind::Array; }
  bool IsObject() const { return FKind == TKind::Object; }

  // The accessors raise TTypeError for a value of another kind.
  bool AsBoolean() const;
  const std::string& AsString() const;
  // The number's text as written.
  const std::string& NumberText() const;
  // A number without fraction or exponent that fits.
  bool IsInteger() const;
  int64_t AsInteger() const;
  double AsDouble() const;

  const std::vector<TValue>& Items() const;
  std::vector<TValue>& Items();
  const std::vector<TMember>& Members() const;
  std::vector<TMember>& Members();

  // Appends to an array.
  TValue& Push(TValue value);
  // Appends a member to an object (the key must be new).
  TValue& Add(std::string key, TValue value);
  // The member of that key, or null.
  const TValue* Find(std::string_view key) const;

  // "null", "boolean", "number", "string", "array", "object".
  std::string_view KindName() const;

 private:
  explicit TValue(TKind kind) : FKind(kind) {}

  TKind FKind = TKind::Null;
  bool FBoolean = false;
  // The string, or the number's text.
  std::string FText;
  std::vector<TValue> FItems;
  std::vector<TMember> FMembers;
};

// A document that is not JSON: the message names the line and column.
class TParseError : public std::runtime_error {
 public:
  TParseError(const std::string& message, size_t line, size_t column);
  size_t Line() const { return FLine; }
  size_t Column() const { return FColumn; }

 private:
  size_t FLine;
  size_t FColumn;
};

// A value of another kind than the one asked for.
class TTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One value with optional white space around it. Strings must be valid
// UTF-8; nesting deeper than MAX_DEPTH is refused.
inline constexpr size_t MAX_DEPTH = 256;
TValue Parse(std::string_view text);

// Compact (one line) or indented by two blanks per level, with arrays of
// plain values kept on one line.
std::string Write(const TValue& value, bool pretty = false);
// Appends text as a JSON string (quoted and escaped).
void AppendString(std::string& out, std::string_view text);

}  // namespace vorlex::json
