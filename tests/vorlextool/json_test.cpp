// The tool's JSON reader and writer, and its base64 coding.
#include "vorlex/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vorlex/records.h"

namespace vorlex::tool {
namespace {

// Parses the text and returns the message of the TParseError it throws, or "(no error)" when
// parsing succeeds, so a case can compare the whole message, place included; any other exception
// type passes through to the test.
std::string ParseError(std::string_view text) {
  try {
    json::Parse(text);
  } catch (const json::TParseError& e) {
    return e.what();
  }
  return "(no error)";
}

// Each text is parsed and written again, and must come back unchanged: "-0" keeps its sign,
// INT64_MAX keeps every digit, and the writer's escapes and compact spacing match the input
// exactly.
TEST(Json, DocumentsReadBackAsWritten) {
  const std::string cases[] = {
      "null",
      "true",
      "[]",
      "{}",
      "-0",
      "9223372036854775807",
      "-1.5e-300",
      "\"\"",
      R"({"a":[1,2,{"b":null}],"c":"x\"y\\z\n\u0001"})",
      "\"Espa\xC3\xB1"
      "a \xE2\x82\xAC \xF0\x9F\x98\x80\"",
  };
  for (const std::string& text : cases) EXPECT_EQ(json::Write(json::Parse(text)), text) << text;
  // Escapes are read into UTF-8; "/" may be escaped.
  EXPECT_EQ(json::Parse(R"("\u00f1\/\ud83d\ude00")").AsString(), "\xC3\xB1/\xF0\x9F\x98\x80");
  // Spaces, newlines, tabs and carriage returns around tokens are skipped; two items means the
  // blanks around the comma belong to no value.
  EXPECT_EQ(json::Parse(" \n\t[ 1 , \"a\" ]\r\n").Items().size(), 2u);
}

// Each message names where the parser stopped. In "[1,]" column 4 is the ']' where a value was
// due. In the duplicate-member case, column 8 is the opening quote of the second "a". A bad number
// such as "1." is reported at the column where it starts.
TEST(Json, BadDocumentsAreRefusedWithTheirPlace) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "JSON error at line 1, column 1: value expected"},
      {"[1,]", "JSON error at line 1, column 4: value expected"},
      {"{\"a\":1,\"a\":2}", "JSON error at line 1, column 8: duplicate member \"a\""},
      {"[1]\n x", "JSON error at line 2, column 2: unexpected text after the value"},
      {"01", "JSON error at line 1, column 2: unexpected text after the value"},
      {"1.", "JSON error at line 1, column 1: value expected"},
      {"\"a\tb\"", "JSON error at line 1, column 3: control character in string"},
      {"\"\xC3\"", "JSON error at line 1, column 2: invalid UTF-8 in string"},
      {"\"\xC0\xAF\"", "JSON error at line 1, column 2: invalid UTF-8 in string"},
      {"\"\xED\xA0\x80\"", "JSON error at line 1, column 2: invalid UTF-8 in string"},
      {"\"\\ud800x\"", "JSON error at line 1, column 8: lone surrogate in \\u escape"},
      {"\"\\q\"", "JSON error at line 1, column 3: bad escape"},
      {"{\"a\" 1}", "JSON error at line 1, column 6: ':' expected"},
      {"[1 2]", "JSON error at line 1, column 4: ',' or ']' expected"},
      {"\"open", "JSON error at line 1, column 6: unterminated string"},
      {"nul", "JSON error at line 1, column 1: value expected"},
  };
  // Each case must fail with exactly this text.
  for (const Case& c : cases) EXPECT_EQ(ParseError(c.text), c.error) << c.text;
  // Deep nesting is refused instead of exhausting the stack.
  const std::string deep = std::string(json::MAX_DEPTH + 2, '[') + std::string(json::MAX_DEPTH + 2, ']');
  EXPECT_NE(ParseError(deep).find("nesting too deep"), std::string::npos);
  const std::string deepest = std::string(json::MAX_DEPTH, '[') + std::string(json::MAX_DEPTH, ']');
  EXPECT_EQ(ParseError(deepest), "(no error)");
}

// 9223372036854775807 is INT64_MAX and reads as an integer, while 9223372036854775808 is one past
// it and is a number but no integer. "1.0" is not an integer either, because of its form.
// NumberText gives back the digits as written, trailing zeros included.
TEST(Json, NumbersKeepTheirText) {
  const json::TValue big = json::Parse("9223372036854775807");
  EXPECT_TRUE(big.IsInteger());
  EXPECT_EQ(big.AsInteger(), INT64_MAX);
  EXPECT_FALSE(json::Parse("9223372036854775808").IsInteger());
  EXPECT_FALSE(json::Parse("1.0").IsInteger());
  EXPECT_EQ(json::Parse("12.3400").NumberText(), "12.3400");
  EXPECT_EQ(json::Write(json::TValue(0.1)), "0.1");
  EXPECT_EQ(json::Write(json::TValue(1e20)), "1e+20");
  // A NaN double becomes null, since JSON has no NaN.
  EXPECT_TRUE(json::TValue(std::nan("")).IsNull());
  // Number() checks its text, and "1e" has no exponent digits.
  EXPECT_THROW(json::TValue::Number("1e"), json::TTypeError);
  EXPECT_THROW(json::Parse("\"x\"").AsInteger(), json::TTypeError);
}

// Pretty output indents two spaces per level. An array of plain values stays on one line as "[1,
// 2]", an array holding an object is broken over lines, and an empty object is written "{}".
TEST(Json, PrettyWritingKeepsPlainArraysOnOneLine) {
  json::TValue document = json::TValue::Object();
  // Add returns a reference to the member it stored, so Push goes into the array inside the
  // document.
  document.Add("a", json::TValue::Array()).Push(1);
  // Members()[0].second reaches that same array again, so the second Push also lands in the
  // document.
  document.Members()[0].second.Push(2);
  json::TValue& nested = document.Add("b", json::TValue::Array());
  nested.Push(json::TValue::Object()).Add("c", "d");
  document.Add("e", json::TValue::Object());
  EXPECT_EQ(json::Write(document, true),
            "{\n  \"a\": [1, 2],\n  \"b\": [\n    {\n      \"c\": \"d\"\n    }\n  ],\n  \"e\": {}\n}");
}

// The cases cover 0 to 3 input bytes: one byte gives two characters plus "==", two give three plus
// "=", and three need no padding. The bytes 0, 255, 254, 1 give both '/' and '+' in the text.
TEST(Base64, EncodesAndDecodesStrictly) {
  const std::pair<TBytes, std::string> cases[] = {
      {{}, ""},
      {{'f'}, "Zg=="},
      {{'f', 'o'}, "Zm8="},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{0, 255, 254, 1}, "AP/+AQ=="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Base64Encode(bytes), text);
    TBytes decoded;
    EXPECT_TRUE(Base64Decode(text, decoded)) << text;
    EXPECT_EQ(decoded, bytes) << text;
  }
  TBytes out;
  // Refused: too little padding, missing padding, too much padding, a trailing newline, padding in
  // the middle, a character outside the alphabet, and leading padding.
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v\n", "Zg==Zg==", "Zm9*", "=Zg="}) {
    EXPECT_FALSE(Base64Decode(bad, out)) << bad;
  }
}

}  // namespace
}  // namespace vorlex::tool
