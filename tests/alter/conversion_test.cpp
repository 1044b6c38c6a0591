// Value conversions between field types and the standard text forms.
#include <cmath>
#include <cstring>

#include "alter/altertest.h"

namespace vorlex::test {
namespace {

// Builds a single field named F with DataSize and decimals derived, which every conversion below
// reads.
TFieldDefinition Typed(uint8_t type, uint16_t length = 0, uint8_t subType = 0, uint8_t decimals = 0) {
  TFieldDefinition f = Field(1, "F", type, length, subType);
  f.Decimals = decimals;
  UpdateFieldSize(f);
  UpdateFieldDecimals(f);
  return f;
}

// The 40-character text field used as the text side of every conversion in this file.
const TFieldDefinition kText = Typed(TYPE_ZSTRING, 40);

// Stored bytes of a value given as text in the field's type.
std::vector<uint8_t> Stored(const TFieldDefinition& f, const std::string& text) {
  // A failed conversion is reported as a non-fatal expectation. The resize then still yields
  // DataSize zero bytes, so the calling case goes on.
  std::vector<uint8_t> value;
  std::vector<uint8_t> source(text.begin(), text.end());
  source.push_back(0);
  EXPECT_TRUE(ConvertFieldValue(kText, source, f, value)) << text;
  value.resize(f.DataSize);
  return value;
}

// The text of a stored value, or "FAIL".
std::string Text(const TFieldDefinition& f, const std::vector<uint8_t>& value) {
  std::vector<uint8_t> out;
  if (!ConvertFieldValue(f, value, kText, out)) return "FAIL";
  return std::string(reinterpret_cast<const char*>(out.data()));
}

// from-type value (as text) converted to to-type, read back as text.
std::string Convert(const TFieldDefinition& from, const std::string& text, const TFieldDefinition& to) {
  std::vector<uint8_t> out;
  if (!ConvertFieldValue(from, Stored(from, text), to, out)) return "FAIL";
  // Padding to at least DataSize keeps the reads below within the buffer.
  out.resize(std::max<size_t>(out.size(), to.DataSize));
  // Single-byte text is read straight from the bytes up to DataSize - 1, so "abcdefghi" into the
  // 3-character field reads "abc".
  if (to.DataType == TYPE_ZSTRING && to.SubType != SUBTYPE_UNICODE) {
    // Stored strings are cut to the field.
    return std::string(reinterpret_cast<const char*>(out.data()),
                       strnlen(reinterpret_cast<const char*>(out.data()), to.DataSize - 1u));
  }
  out.resize(to.DataSize);
  return Text(to, out);
}

TEST(ConversionTest, TextFormsReadBack) {
  int32_t days = 0, time = 0;
  ASSERT_TRUE(TryEncodeDays(7, 3, 9, days));
  // The year is written as four digits, so year 7 shows as 0007.
  EXPECT_EQ(StandardDateText(days), "0007-03-09");
  ASSERT_TRUE(TryEncodeTime(8, 5, 0, 0, time));
  // Zero seconds are left off, giving 08:05, while 23:59:07 keeps its seconds.
  EXPECT_EQ(StandardTimeText(time), "08:05");
  ASSERT_TRUE(TryEncodeTime(23, 59, 7, 0, time));
  EXPECT_EQ(StandardTimeText(time), "23:59:07");
  ASSERT_TRUE(TryEncodeTime(0, 0, 0, 5, time));
  EXPECT_EQ(StandardTimeText(time), "00:00:00.5");
  ASSERT_TRUE(TryEncodeDays(2024, 2, 29, days));
  EXPECT_EQ(StandardTimeStampText(EncodeTimeStamp(days, time)), "2024-02-29 00:00:00.5");
  EXPECT_EQ(StandardBooleanText(true), "True");
  EXPECT_EQ(StandardFloatText(0.1), "0.1");
  EXPECT_EQ(StandardFloatText(-2.5), "-2.5");
  // These pairs show the integer carries four decimal places and is rounded to the requested
  // count. 15000 gives 1.50, -12345 gives -1.23, and -12355 gives -1.236. At zero decimals, -4
  // prints 0 with no sign.
  EXPECT_EQ(StandardCurrencyText(15000, 2), "1.50");
  EXPECT_EQ(StandardCurrencyText(-12345, 2), "-1.23");
  EXPECT_EQ(StandardCurrencyText(-12355, 3), "-1.236");
  EXPECT_EQ(StandardCurrencyText(10000, 6), "1.000000");
  EXPECT_EQ(StandardCurrencyText(-4, 0), "0");
  EXPECT_EQ(StandardCurrencyText(INT64_MIN, 0), "-922337203685478");

  // Every written form parses back to the same value.
  for (int32_t t : {0, 1, 999, 1000, 59999, 86399999}) {
    int32_t back = -1;
    ASSERT_TRUE(ParseTimeText(StandardTimeText(t), back)) << StandardTimeText(t);
    EXPECT_EQ(back, t);
  }
  // EXPECT_EQ compares doubles exactly, so each written form must carry enough digits to rebuild
  // the same bits, down to 5e-324.
  for (double v : {0.1, 1e300, -3.25e-7, 123456789.125, 5e-324}) {
    double back = 0;
    ASSERT_TRUE(ParseFloatText(StandardFloatText(v), back)) << StandardFloatText(v);
    EXPECT_EQ(back, v);
  }
}

TEST(ConversionTest, BetweenTypes) {
  const TFieldDefinition s10 = Typed(TYPE_ZSTRING, 10), s3 = Typed(TYPE_ZSTRING, 3);
  const TFieldDefinition i16 = Typed(TYPE_INT16), i32 = Typed(TYPE_INT32), i64 = Typed(TYPE_INT64);
  const TFieldDefinition u16 = Typed(TYPE_UINT16), b = Typed(TYPE_BOOL), f = Typed(TYPE_FLOAT);
  const TFieldDefinition bcd2 = Typed(TYPE_BCD, 0, 0, 2), bcd4 = Typed(TYPE_BCD, 0, 0, 4);
  const TFieldDefinition d = Typed(TYPE_DATE), t = Typed(TYPE_TIME), ts = Typed(TYPE_TIMESTAMP);
  const TFieldDefinition bytes4 = Typed(TYPE_BYTES, 4), var8 = Typed(TYPE_VARBYTES, 8);
  const TFieldDefinition blob = Typed(TYPE_BLOB, 0, SUBTYPE_MEMO);
  struct TCase {
    const TFieldDefinition& From;
    std::string Value;
    const TFieldDefinition& To;
    std::string Expected;
  };
  // Surrounding spaces in " -7 " are ignored. Float and BCD to integer drop the fraction toward
  // zero (-2.99 and -2.75 give -2), while float to BCD rounds (1.23456 gives 1.2346).
  // 922337203685478 is just above INT64_MAX / 10^4 and is refused, while one digit fewer converts.
  const std::vector<TCase> cases = {
      {s10, "abcdefghi", s3, "abc"},
      {s10, "42", i32, "42"},
      {s10, " -7 ", i16, "-7"},
      {s10, "4x", i32, "FAIL"},
      {s10, "70000", i16, "FAIL"},
      {s10, "-1", u16, "FAIL"},
      {s10, "true", b, "True"},
      {s10, "yes", b, "FAIL"},
      {s10, "2.5e3", f, "2500"},
      {s10, "1.005", bcd2, "1.00"},
      {s10, "2024-02-29", d, "2024-02-29"},
      {s10, "2023-02-29", d, "FAIL"},
      {s10, "13:45:10", t, "13:45:10"},
      {s10, "1:2", t, "01:02"},
      {s10, "abc", bytes4, "abc"},
      {i32, "-123", s10, "-123"},
      {i32, "123456", s3, "123"},
      {i32, "0", b, "False"},
      {i32, "-9", b, "True"},
      {i32, "40000", i16, "FAIL"},
      {i32, "70000", u16, "FAIL"},
      {i32, "40000", u16, "40000"},
      {i32, "-40000", i64, "-40000"},
      {i32, "7", f, "7"},
      {i32, "7", bcd2, "7.00"},
      {i64, "922337203685478", bcd4, "FAIL"},
      {i64, "92233720368547", bcd4, "92233720368547.0000"},
      {b, "true", i16, "1"},
      {b, "true", f, "1"},
      {b, "false", bcd2, "0.00"},
      {b, "true", s10, "True"},
      {f, "-2.99", i32, "-2"},
      {f, "3e10", i32, "FAIL"},
      {f, "1.23456", bcd4, "1.2346"},
      {f, "0", b, "False"},
      {f, "0.1", s10, "0.1"},
      {bcd2, "-2.75", i32, "-2"},
      {bcd2, "2.75", f, "2.75"},
      {bcd4, "1.2345", bcd2, "1.23"},
      {bcd2, "5.5", s10, "5.50"},
      {d, "2024-02-29", ts, "2024-02-29 00:00"},
      {ts, "2024-02-29 13:14:15", d, "2024-02-29"},
      {ts, "2024-02-29 13:14:15", t, "13:14:15"},
      {ts, "2024-02-29 13:14:15", s10, "2024-02-29"},
      {t, "13:14", i32, "FAIL"},
      {d, "2024-02-29", i32, "FAIL"},
      {s10, "abc", blob, "FAIL"},
  };
  // The failure message names both type codes and the input text.
  for (const TCase& c : cases) {
    EXPECT_EQ(Convert(c.From, c.Value, c.To), c.Expected)
        << int(c.From.DataType) << " '" << c.Value << "' -> " << int(c.To.DataType);
  }
}

// A value that converts but does not arrive whole is marked cut; the rules
// that are the meaning of a change of type are not.
TEST(ConversionTest, ValuesThatDoNotArriveWholeAreMarkedCut) {
  const TFieldDefinition s10 = Typed(TYPE_ZSTRING, 10), s4 = Typed(TYPE_ZSTRING, 4), s3 = Typed(TYPE_ZSTRING, 3);
  const TFieldDefinition i16 = Typed(TYPE_INT16), i32 = Typed(TYPE_INT32), i64 = Typed(TYPE_INT64);
  const TFieldDefinition f = Typed(TYPE_FLOAT), b = Typed(TYPE_BOOL);
  const TFieldDefinition bcd2 = Typed(TYPE_BCD, 0, 0, 2), bcd4 = Typed(TYPE_BCD, 0, 0, 4);
  const TFieldDefinition d = Typed(TYPE_DATE), ts = Typed(TYPE_TIMESTAMP);
  const TFieldDefinition bytes2 = Typed(TYPE_BYTES, 2), bytes4 = Typed(TYPE_BYTES, 4);
  const TFieldDefinition wide4 = Typed(TYPE_ZSTRING, 4, SUBTYPE_UNICODE), wide2 = Typed(TYPE_ZSTRING, 2, SUBTYPE_UNICODE);
  struct TCase {
    const TFieldDefinition& From;
    std::string Value;
    const TFieldDefinition& To;
    bool Cut;
  };
  // 9007199254740992 is 2^53 and converts exactly to a double, while 9007199254740993 does not.
  // Dropping a float's fraction or a timestamp's time is the meaning of the change of type, not a
  // cut.
  const std::vector<TCase> cases = {
      {s10, "abcdef", s4, true},
      {s10, "abcd", s4, false},
      {s10, "abc", s4, false},
      {s10, "abcdef", wide4, true},
      {s10, "abcd", wide4, false},
      {wide4, "abcd", wide2, true},
      {wide4, "ab", wide2, false},
      {s10, "abcdef", bytes4, true},
      {s10, "abcd", bytes4, false},
      {i32, "123456", s3, true},
      {i32, "123", s3, false},
      {d, "2024-02-29", s4, true},
      {bcd4, "1.2345", bcd2, true},
      {bcd4, "1.2300", bcd2, false},
      {s10, "1.005", bcd2, true},
      {i64, "9007199254740993", f, true},
      {i64, "9007199254740992", f, false},
      {i64, "-9223372036854775807", f, true},
      {f, "-2.99", i32, false},
      {f, "1.23456", bcd4, false},
      {ts, "2024-02-29 13:14:15", d, false},
      {i32, "-9", b, false},
      {i32, "70000", i16, false},  // fails: not carried at all
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> out;
    // The flag starts as the opposite of the expected answer, so each case proves the routine
    // wrote it. The failing 70000 case starts true and must end false.
    bool cut = !c.Cut;
    ConvertFieldValue(c.From, Stored(c.From, c.Value), c.To, out, &cut);
    EXPECT_EQ(cut, c.Cut) << int(c.From.DataType) << " '" << c.Value << "' -> " << int(c.To.DataType) << "("
                          << c.To.Length << ")";
  }

  // Bytes: zeros past the new end are padding, anything else is cut off;
  // a text ends at its first zero byte.
  struct TBytesCase {
    std::vector<uint8_t> Value;
    const TFieldDefinition& To;
    bool Cut;
  };
  // Trailing zero bytes past the new end are padding, so {1,2,0,0} fits in 2 bytes. 'a',0,'b' read
  // as text stops at the zero, so 'b' is lost.
  const std::vector<TBytesCase> byteCases = {
      {{1, 2, 3, 4}, bytes2, true},
      {{1, 2, 0, 0}, bytes2, false},
      {{'a', 0, 'b', 0}, s10, true},
      {{'a', 'b', 0, 0}, s10, false},
  };
  for (const TBytesCase& c : byteCases) {
    std::vector<uint8_t> out;
    bool cut = !c.Cut;
    ASSERT_TRUE(ConvertFieldValue(bytes4, c.Value, c.To, out, &cut));
    EXPECT_EQ(cut, c.Cut) << int(c.Value[2]) << " -> " << int(c.To.DataType);
  }

  // A wide character that a single-byte text cannot hold becomes '?'.
  std::vector<uint8_t> wide(wide4.DataSize, 0);
  coding::PutU16(wide.data(), 'a');
  coding::PutU16(wide.data() + 2, 0x0100);  // A with macron, not in Windows-1252
  std::vector<uint8_t> out;
  bool cut = false;
  ASSERT_TRUE(ConvertFieldValue(wide4, wide, s10, out, &cut));
  // The character that cannot be held becomes '?' and the value is marked cut.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data())), "a?");
  EXPECT_TRUE(cut);
  coding::PutU16(wide.data() + 2, 0x20AC);  // the euro sign is
  // cut is still true from the previous call, so the false result shows the routine resets it.
  ASSERT_TRUE(ConvertFieldValue(wide4, wide, s10, out, &cut));
  EXPECT_FALSE(cut);
}

TEST(ConversionTest, RawCopiesAndWideStrings) {
  const TFieldDefinition bytes4 = Typed(TYPE_BYTES, 4), var8 = Typed(TYPE_VARBYTES, 8),
                         i32 = Typed(TYPE_INT32);
  std::vector<uint8_t> out;
  const std::vector<uint8_t> source = {1, 2, 3, 4, 5, 6, 7, 8};
  // Raw copies keep the leading bytes when the target is shorter, and fill with zeros when it is
  // longer.
  ASSERT_TRUE(ConvertFieldValue(var8, source, bytes4, out));
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  ASSERT_TRUE(ConvertFieldValue(bytes4, std::vector<uint8_t>{1, 2, 3, 4}, var8, out));
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8),
            (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));
  // The four bytes are copied as they stand, so 0x2A,0,0,0 read with GetI32 is 42.
  ASSERT_TRUE(ConvertFieldValue(bytes4, std::vector<uint8_t>{0x2A, 0, 0, 0}, i32, out));
  EXPECT_EQ(coding::GetI32(out.data()), 42);
  ASSERT_TRUE(ConvertFieldValue(i32, std::vector<uint8_t>{0x2A, 0, 0, 0}, bytes4, out));
  EXPECT_EQ(out[0], 0x2A);

  // Single-byte text to wide characters and back, cut to the wide length.
  const TFieldDefinition wide3 = Typed(TYPE_ZSTRING, 3, SUBTYPE_UNICODE);
  const TFieldDefinition s10 = Typed(TYPE_ZSTRING, 10);
  const std::string text = "\xE1\x80zy";  // a-acute, euro sign, z, y
  std::vector<uint8_t> stored(text.begin(), text.end());
  stored.push_back(0);
  // Four single-byte characters go into a 3-character wide field, so only the first three arrive,
  // followed by a zero unit at byte 6.
  ASSERT_TRUE(ConvertFieldValue(s10, stored, wide3, out));
  ASSERT_GE(out.size(), size_t{7});
  EXPECT_EQ(coding::GetU16(out.data()), 0x00E1);
  EXPECT_EQ(coding::GetU16(out.data() + 2), 0x20AC);
  EXPECT_EQ(coding::GetU16(out.data() + 4), 'z');
  EXPECT_EQ(out[6], 0);
  std::vector<uint8_t> wide(out.begin(), out.begin() + wide3.DataSize);
  // Converting back gives the first three single-byte characters again.
  ASSERT_TRUE(ConvertFieldValue(wide3, wide, s10, out));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data())), "\xE1\x80z");
}

}  // namespace
}  // namespace vorlex::test
