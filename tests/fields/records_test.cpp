/*
 * Checks the record slot helpers and the value rules beneath the codec. A slot opens with a
 * 25-byte header: status at byte 0, a number at 1..4 whose meaning follows the status, the record
 * ID at 5..8 and an MD5 digest at 9..24. The fields that LayoutFields places follow the header.
 * The string, Boolean, raw and null writers each go through a field's indicator byte and value
 * area, and they refuse fields that fall in the header or past the slot. CalcRecordHash digests
 * the field area, the BCD helpers convert packed decimals to ten-thousandth currency values and
 * back, and the date, time and constant-text parsers are checked case by case.
 */
#include "engine/format/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/format/coding.h"
#include "fields/fieldtest.h"

namespace vorlex {
namespace {

using test::Field;
using test::LayoutFields;
using test::RaisedCode;

// A record buffer with its table's fields.
struct TTestRecord {
  std::vector<TFieldDefinition> Fields;
  std::vector<uint8_t> Bytes;

  explicit TTestRecord(std::vector<TFieldDefinition> fields) : Fields(std::move(fields)) {
    // LayoutFields returns the record length and also writes each field's Offset into Fields,
    // which the helpers below rely on.
    Bytes.assign(LayoutFields(Fields), 0);
  }
  const TFieldDefinition& operator[](size_t i) const { return Fields[i]; }
  // Writable view for the Put* helpers; the reads take Bytes directly.
  std::span<uint8_t> Span() { return Bytes; }
};

TEST(RecordSlots, HeaderFieldsAtTheirOffsets) {
  // 32 bytes are enough to cover the 25-byte header.
  std::vector<uint8_t> r(32, 0);
  SetRecordStatus(r, RECORD_VALID);
  SetRecordOriginalNumber(r, 0x01020304);
  SetRecordID(r, -2);
  TMD5Digest hash;
  for (int i = 0; i < 16; ++i) hash.Bytes[i] = static_cast<uint8_t>(0x40 + i);
  SetRecordHash(r, hash);

  EXPECT_EQ(r[0], RECORD_VALID);
  // The header numbers are little-endian, so coding::GetI32 at the raw offsets reads the same
  // values the setters wrote.
  EXPECT_EQ(coding::GetI32(&r[1]), 0x01020304);
  EXPECT_EQ(coding::GetI32(&r[5]), -2);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(r[9 + i], 0x40 + i);
  EXPECT_EQ(GetRecordOriginalNumber(r), 0x01020304);
  EXPECT_EQ(GetRecordID(r), -2);
  EXPECT_EQ(GetRecordHash(r), hash);
  // Bytes 1..4 are a next-free number only in a deleted slot.
  EXPECT_EQ(GetRecordNextFreeNumber(r), 0);
  SetRecordStatus(r, RECORD_DELETED);
  SetRecordNextFreeNumber(r, 5);
  EXPECT_EQ(GetRecordStatus(r), RECORD_DELETED);
  EXPECT_EQ(GetRecordNextFreeNumber(r), 5);
  // With MODIFIED status, the same bytes 1..4 count as the original number again: the 5 written as
  // next-free now reads as original number 5, and next-free reads 0.
  SetRecordStatus(r, RECORD_MODIFIED);
  EXPECT_EQ(GetRecordNextFreeNumber(r), 0);
  EXPECT_EQ(GetRecordOriginalNumber(r), 5);
}

TEST(RecordSlots, IdentifiersWrapToOne) {
  struct Case {
    int32_t last, next;
  } cases[] = {{0, 1}, {1, 2}, {2147483646, 2147483647}, {2147483647, 1}, {-1, 1}, {-2147483647 - 1, 1}};
  // The result is last + 1, except that 2147483647, zero's predecessor values and all negatives
  // lead to 1.
  for (const auto& c : cases) EXPECT_EQ(NextIdentifier(c.last), c.next) << c.last;
}

// ---- value storage --------------------------------------------------------

TEST(FieldValues, StringStorageRules) {
  // A case mapper standing in for the locale: folds ASCII and the "ñ"/"Ñ" pair.
  int calls = 0;
  // Counts its calls so each case can check that the mapper runs once when CharCase asks for
  // folding and never under NO_CHANGE. It moves 0xF1 and 0xD1 by the same 0x20 step as ASCII
  // letters.
  TCaseMapper mapper = [&](std::string_view text, bool toUpper) {
    ++calls;
    std::string out(text);
    for (char& c : out) {
      unsigned char u = static_cast<unsigned char>(c);
      if (toUpper && ((u >= 'a' && u <= 'z') || u == 0xF1)) c = static_cast<char>(u - 0x20);
      if (!toUpper && ((u >= 'A' && u <= 'Z') || u == 0xD1)) c = static_cast<char>(u + 0x20);
    }
    return out;
  };
  struct Case {
    const char* name;
    std::string value;
    uint16_t length;
    uint8_t subType;
    uint8_t charCase;
    // An empty expected string means the field must read as null.
    std::string stored;  // "" means null
  } cases[] = {
      {"trailing blanks trimmed", "abc   ", 10, 0, NO_CHANGE, "abc"},
      {"fixed keeps blanks", "abc   ", 10, SUBTYPE_FIXED, NO_CHANGE, "abc   "},
      {"leading blanks kept", "  abc", 10, 0, NO_CHANGE, "  abc"},
      {"empty is null", "", 10, 0, NO_CHANGE, ""},
      {"only blanks is null", "    ", 10, 0, NO_CHANGE, ""},
      {"only blanks in CHAR stays", "  ", 10, SUBTYPE_FIXED, NO_CHANGE, "  "},
      {"cut to the length", "abcdef", 3, 0, NO_CHANGE, "abc"},
      {"cut before trimming", "ab  cd", 4, 0, NO_CHANGE, "ab"},
      {"stops at NUL", std::string("ab\0cd", 5), 10, 0, NO_CHANGE, "ab"},
      {"NUL first is null", std::string("\0ab", 3), 10, 0, NO_CHANGE, ""},
      {"upper case", "A\xF1o nuevo ", 20, 0, UPPER_CASE, "A\xD1O NUEVO"},
      {"lower case", "A\xD1O", 20, 0, LOWER_CASE, "a\xF1o"},
      {"fixed upper case", "ab ", 20, SUBTYPE_FIXED, UPPER_CASE, "AB "},
  };
  for (const auto& c : cases) {
    TTestRecord r({Field("Antes", TYPE_INT32), Field("S", TYPE_ZSTRING, c.length, c.subType),
                   Field("Despues", TYPE_INT32)});
    r.Fields[1].CharCase = c.charCase;
    std::fill(r.Bytes.begin(), r.Bytes.end(), 0xEE);  // stale bytes everywhere
    int before = calls;
    // Trace of "cut before trimming": "ab  cd" with length 4 is cut to "ab  " first, then its
    // trailing blanks are trimmed to "ab". A SUBTYPE_FIXED field skips both the trim and the rule
    // that an all-blank string is null.
    PutStringField(r.Span(), r[1], c.value, mapper, "t");
    EXPECT_EQ(calls - before, c.charCase == NO_CHANGE ? 0 : 1) << c.name;
    EXPECT_EQ(GetFieldIsNull(r.Bytes, r[1], "t"), c.stored.empty()) << c.name;
    EXPECT_EQ(GetStringField(r.Bytes, r[1], "t"), c.stored) << c.name;
    std::span<const uint8_t> area = FieldValueArea(std::span<const uint8_t>(r.Bytes), r[1], "t");
    // Every byte after the stored text, up to the end of the value area, must be zero, replacing
    // the 0xEE fill.
    for (size_t i = c.stored.size(); i < area.size(); ++i) ASSERT_EQ(area[i], 0) << c.name << " byte " << i;
    // Neighbours are untouched.
    EXPECT_EQ(r.Bytes[r[1].Offset - 1], 0xEE) << c.name;
    // r[2].Offset is Despues's indicator byte, right after S's value area.
    EXPECT_EQ(r.Bytes[r[2].Offset], 0xEE) << c.name;
  }
}

TEST(FieldValues, CaseFoldingWithoutMapperFoldsAscii) {
  TTestRecord r({Field("S", TYPE_ZSTRING, 10)});
  r.Fields[0].CharCase = UPPER_CASE;
  // An empty mapper still folds ASCII letters.
  PutStringField(r.Span(), r[0], "abc", {}, "t");
  EXPECT_EQ(GetStringField(r.Bytes, r[0], "t"), "ABC");
}

TEST(FieldValues, BooleanNullAndRawValues) {
  TTestRecord r(
      {Field("B", TYPE_BOOL), Field("I", TYPE_INT32), Field("M", TYPE_BLOB), Field("D", TYPE_INT16)});
  struct Case {
    uint16_t value, stored;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {65535, 1}};
  for (const auto& c : cases) {
    PutBooleanField(r.Span(), r[0], c.value, "t");
    // The indicator is 1 even for 0, because false is a value and not null.
    EXPECT_EQ(r.Bytes[r[0].Offset], 1);
    EXPECT_EQ(coding::GetU16(&r.Bytes[r[0].Offset + 1]), c.stored) << c.value;
  }

  uint8_t value[4];
  coding::PutI32(value, -7);
  PutRawField(r.Span(), r[1], value, "t");
  EXPECT_EQ(r.Bytes[r[1].Offset], 1);
  EXPECT_EQ(coding::GetI32(&r.Bytes[r[1].Offset + 1]), -7);
  // Nulling an INT32 zeroes its value bytes as well as its indicator.
  PutNullField(r.Span(), r[1], "t");
  EXPECT_TRUE(GetFieldIsNull(r.Bytes, r[1], "t"));
  EXPECT_EQ(coding::GetI32(&r.Bytes[r[1].Offset + 1]), 0);

  // A BLOB field keeps its block reference when set to null.
  uint8_t ref[8];
  coding::PutI32(ref, 12);
  coding::PutI32(ref + 4, 99);
  PutRawField(r.Span(), r[2], ref, "t");
  PutNullField(r.Span(), r[2], "t");
  EXPECT_TRUE(GetFieldIsNull(r.Bytes, r[2], "t"));
  EXPECT_EQ(coding::GetI32(&r.Bytes[r[2].Offset + 1]), 12);
  EXPECT_EQ(coding::GetI32(&r.Bytes[r[2].Offset + 5]), 99);

  // A short raw value is padded with zeros, a long one cut.
  r.Bytes[r[3].Offset + 2] = 0xEE;
  const uint8_t one[1] = {5};
  PutRawField(r.Span(), r[3], one, "t");
  // {5} is padded to 05 00 and reads back as 5.
  EXPECT_EQ(coding::GetI16(&r.Bytes[r[3].Offset + 1]), 5);
  const uint8_t many[4] = {1, 2, 3, 4};
  PutRawField(r.Span(), r[3], many, "t");
  // Only the first two bytes of {1, 2, 3, 4} fit the SMALLINT; read little-endian they give
  // 0x0201.
  EXPECT_EQ(coding::GetU16(&r.Bytes[r[3].Offset + 1]), 0x0201);
}

TEST(FieldValues, FieldOutsideTheSlotIsRefused) {
  TTestRecord r({Field("S", TYPE_ZSTRING, 10)});
  TFieldDefinition beyond = r[0];
  // Five bytes before the end cannot hold the indicator plus the 11-byte value area.
  beyond.Offset = static_cast<uint16_t>(r.Bytes.size() - 5);
  TFieldDefinition inHeader = r[0];
  inHeader.Offset = 3;
  // Both bad placements must raise VORLEX_HEADERCORRUPT in the string writer, the null writer and
  // the null test alike.
  for (const TFieldDefinition* f : {&beyond, &inHeader}) {
    EXPECT_EQ(RaisedCode([&] { PutStringField(r.Span(), *f, "x", {}, "t"); }), VORLEX_HEADERCORRUPT);
    EXPECT_EQ(RaisedCode([&] { PutNullField(r.Span(), *f, "t"); }), VORLEX_HEADERCORRUPT);
    EXPECT_EQ(RaisedCode([&] { GetFieldIsNull(r.Bytes, *f, "t"); }), VORLEX_HEADERCORRUPT);
  }
}

// ---- record hash ----------------------------------------------------------

TEST(RecordHash, BlobAndHiddenFieldsDoNotCountWhenTheTableHasBlobs) {
  TTestRecord a({Field("Codigo", TYPE_INT32), Field("Nota", TYPE_BLOB), Field("Oculto", TYPE_INT32)});
  a.Fields[2].Hidden = true;
  uint8_t v[4];
  coding::PutI32(v, 1);
  PutRawField(a.Span(), a[0], v, "t");
  // Base digest with Codigo = 1. Each case below changes a copy of these bytes and compares its
  // digest to this one.
  TMD5Digest base = CalcRecordHash(a.Bytes, a.Fields);

  struct Case {
    const char* name;
    std::function<void(TTestRecord&)> change;
    bool sameHash;
  } cases[] = {
      {"BLOB reference", [](TTestRecord& r) { r.Bytes[r[1].Offset + 1] = 7; }, true},
      {"BLOB signature and null byte",
       [](TTestRecord& r) {
         r.Bytes[r[1].Offset] = 1;
         r.Bytes[r[1].Offset + 8] = 3;
       },
       true},
      {"hidden field",
       [](TTestRecord& r) {
         r.Bytes[r[2].Offset] = 1;
         r.Bytes[r[2].Offset + 1] = 9;
       },
       true},
      {"record header",
       [](TTestRecord& r) {
         SetRecordID(r.Span(), 44);
         r.Bytes[0] = 3;
       },
       true},
      {"ordinary field", [](TTestRecord& r) { r.Bytes[r[0].Offset + 1] = 2; }, false},
      {"padding", [](TTestRecord& r) { r.Bytes.back() = 1; }, false},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so every change starts from the bytes behind base.
    TTestRecord b = a;
    c.change(b);
    // Because the table has a BLOB field, changes to the BLOB bytes, the hidden field or the
    // header leave the digest unchanged. Changes to an ordinary field or to the padding byte at
    // the record's end change it.
    EXPECT_EQ(CalcRecordHash(b.Bytes, b.Fields) == base, c.sameHash) << c.name;
  }
}

TEST(RecordHash, WholeFieldAreaWithoutBlobs) {
  TTestRecord a({Field("Codigo", TYPE_INT32), Field("Oculto", TYPE_INT32)});
  a.Fields[1].Hidden = true;
  a.Bytes[a[1].Offset + 1] = 9;
  SetRecordID(a.Span(), 3);
  // Without BLOB fields the digest is plain MD5 over everything after the 25-byte header,
  // including the hidden field and the padding. The ID set just above lies in the header and so
  // does not count.
  EXPECT_EQ(CalcRecordHash(a.Bytes, a.Fields), MD5Buffer(a.Bytes.data() + 25, a.Bytes.size() - 25));
  // A query result table leaves hidden fields out even without BLOB fields.
  TTestRecord b = a;
  b.Bytes[b[1].Offset + 1] = 8;
  EXPECT_NE(CalcRecordHash(a.Bytes, a.Fields), CalcRecordHash(b.Bytes, b.Fields));
  // Passing true as the third argument drops hidden fields, so the two records, which differ only
  // in Oculto, then hash alike.
  EXPECT_EQ(CalcRecordHash(a.Bytes, a.Fields, true), CalcRecordHash(b.Bytes, b.Fields, true));
}

// ---- BCD ------------------------------------------------------------------------

std::vector<uint8_t> Bcd(int64_t value, uint8_t decimals) {
  // The 0xEE fill shows that CurrencyToBCD writes every byte, zeroing the nibbles it does not use.
  std::vector<uint8_t> b(BCD_SIZE, 0xEE);
  CurrencyToBCD(value, decimals, b.data());
  return b;
}

TEST(BcdValues, Layout) {
  std::vector<uint8_t> b = Bcd(-15000, 2);  // -1.50 with two decimals: digits ...0150
  EXPECT_EQ(b[0], 32);
  // 0x80 is the sign bit and 2 is the number of places.
  EXPECT_EQ(b[1], 0x82);
  for (size_t i = 2; i < 16; ++i) EXPECT_EQ(b[i], 0) << i;
  // The 32 digits end at byte 17, so the digits 0150 sit in its last two bytes.
  EXPECT_EQ(b[16], 0x01);
  EXPECT_EQ(b[17], 0x50);
  for (size_t i = 18; i < BCD_SIZE; ++i)
    EXPECT_EQ(b[i], 0) << "nibbles past the 32 digits are zero, byte " << i;

  std::vector<uint8_t> big = Bcd(12345678901234, 4);  // 1234567890.1234
  EXPECT_EQ(big[1], 4);
  EXPECT_EQ(big[10], 0x00);
  // The 14 digits are right-aligned to end at byte 17, filling bytes 11..17 with 12 34 56 78 90 12
  // 34 and leaving byte 10 zero.
  EXPECT_EQ(big[11], 0x12);
  EXPECT_EQ(big[12], 0x34);
  EXPECT_EQ(big[17], 0x34);
}

TEST(BcdValues, RoundTrips) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Values are in ten-thousandths. With fewer than four decimals the value rounds half to even:
  // 1.225 becomes 1.22 and 1.235 becomes 1.24 with two decimals. A request for more than four
  // decimals keeps four.
  struct Case {
    int64_t value;
    uint8_t decimals;
    int64_t back;
  } cases[] = {
      {0, 2, 0},
      {15000, 2, 15000},
      {-15000, 2, -15000},
      {12345678, 4, 12345678},
      {-12345678, 4, -12345678},
      {kMax, 4, kMax},
      {kMin, 4, kMin},
      {123456, 0, 120000},    // 12.3456 with no decimals: 12
      {-125000, 0, -120000},  // -12.5: half to even
      {135000, 0, 140000},    // 13.5
      {12350, 2, 12400},      // 1.235 -> 1.24
      {12250, 2, 12200},      // 1.225 -> 1.22
      {12251, 2, 12300},      // above the half
      {-4000, 0, 0},          // -0.4 rounds to zero
      {15000, 9, 15000},      // at most four decimals are kept
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> b = Bcd(c.value, c.decimals);
    // Preset to 1 so that a decode writing 0 is visible.
    int64_t back = 1;
    ASSERT_TRUE(BCDToCurrency(b.data(), back)) << c.value << "/" << int(c.decimals);
    EXPECT_EQ(back, c.back) << c.value << "/" << int(c.decimals);
    if (c.back == 0) {
      EXPECT_EQ(b[1] & 0x80, 0) << "zero is not written negative";
    }
  }
}

TEST(BcdValues, Decoding) {
  // precision is the digit count, signPlaces carries the sign bit 0x80 and the place count in its
  // low bits, and fraction fills the digits from byte 2.
  auto make = [](uint8_t precision, uint8_t signPlaces, std::vector<uint8_t> fraction) {
    std::vector<uint8_t> b(BCD_SIZE, 0);
    b[0] = precision;
    b[1] = signPlaces;
    std::copy(fraction.begin(), fraction.end(), b.begin() + 2);
    return b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bcd;
    bool ok;
    int64_t value;
  } cases[] = {
      {"precision 0 is zero", make(0, 0x82, {0x12, 0x34}), true, 0},
      {"three digits, one decimal", make(3, 1, {0x12, 0x30}), true, 123000},
      {"negative", make(3, 0x81, {0x12, 0x30}), true, -123000},
      {"more places than digits", make(2, 4, {0x12}), true, 12},
      {"six places rounded", make(7, 6, {0x12, 0x34, 0x56, 0x70}), true, 12346},
      {"six places exact half", make(7, 6, {0x00, 0x00, 0x25, 0x00}), true, 2},
      {"far below the fourth decimal", make(2, 20, {0x99}), true, 0},
      {"sixty-four digits of zero", make(64, 0, {}), true, 0},
      {"digit above 9", make(3, 0, {0x1A, 0x00}), false, 0},
      {"precision above 64", make(65, 0, {}), false, 0},
      {"too large for 64 bits", make(32, 0, std::vector<uint8_t>(16, 0x99)), false, 0},
  };
  for (const auto& c : cases) {
    // Preset to -1; the value is compared only when the decode succeeds.
    int64_t value = -1;
    EXPECT_EQ(BCDToCurrency(c.bcd.data(), value), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.name;
    }
  }
}

// ---- dates and times --------------------------------------------------------

TEST(DateValues, DayNumbers) {
  struct Case {
    int y, m, d;
    int32_t days;
  } cases[] = {
      {1, 1, 1, 1},
      {1, 12, 31, 365},
      {4, 3, 1, 1156},  // year 4 is a leap year
      {1899, 12, 30, DATE_DELTA},
      {1970, 1, 1, 719163},
      {2000, 2, 29, 730179},
      {2024, 3, 15, 738960},
      {9999, 12, 31, 3652059},
  };
  for (const auto& c : cases) {
    int32_t days = 0;
    // Each encoded day number must decode back to the same date, from 0001-01-01 as 1 up to
    // 9999-12-31 as 3652059.
    ASSERT_TRUE(TryEncodeDays(c.y, c.m, c.d, days)) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(days, c.days) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    ASSERT_TRUE(TryDecodeDays(days, y, m, d));
    // Folds y, m and d into one number so a single comparison covers all three.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
  }
  int32_t days;
  int y, m, d;
  // These are refused: February 29 in years that are not leap years (1900 included), years 0 and
  // 10000, months 13 and 0, and April 31.
  for (auto bad :
       {std::array{1900, 2, 29}, std::array{2023, 2, 29}, std::array{0, 1, 1}, std::array{10000, 1, 1},
        std::array{2024, 13, 1}, std::array{2024, 4, 31}, std::array{2024, 0, 10}}) {
    EXPECT_FALSE(TryEncodeDays(bad[0], bad[1], bad[2], days)) << bad[0] << "-" << bad[1] << "-" << bad[2];
  }
  // Day 0 and the day after 9999-12-31 lie outside the range.
  EXPECT_FALSE(TryDecodeDays(0, y, m, d));
  EXPECT_FALSE(TryDecodeDays(3652060, y, m, d));
}

TEST(DateValues, TimesAndTimestamps) {
  int32_t t = 0;
  ASSERT_TRUE(TryEncodeTime(23, 59, 59, 999, t));
  // Times are milliseconds since midnight, and 23:59:59.999 is the last one, 86399999.
  EXPECT_EQ(t, 86399999);
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, t));
  EXPECT_FALSE(TryEncodeTime(12, 60, 0, 0, t));
  EXPECT_FALSE(TryEncodeTime(12, 0, 0, 1000, t));
  int h, m, s, ms;
  DecodeTime(45296789, h, m, s, ms);
  EXPECT_EQ(h * 10000000 + m * 100000 + s * 1000 + ms, 12 * 10000000 + 34 * 100000 + 56 * 1000 + 789);

  // A timestamp is days × 86400000 plus the milliseconds of the day, held as a double.
  double stamp = EncodeTimeStamp(738960, 45296789);
  EXPECT_EQ(stamp, 738960.0 * 86400000 + 45296789);
  int32_t days, time;
  ASSERT_TRUE(DecodeTimeStamp(stamp, days, time));
  EXPECT_EQ(days, 738960);
  EXPECT_EQ(time, 45296789);
  // Negative, NaN and overly large stamps all fail instead of producing a day.
  EXPECT_FALSE(DecodeTimeStamp(-1, days, time));
  EXPECT_FALSE(DecodeTimeStamp(std::nan(""), days, time));
  EXPECT_FALSE(DecodeTimeStamp(1e300, days, time));
}

TEST(ConstantTexts, DatesAndTimes) {
  struct Case {
    const char* text;
    int kind;  // 0 date, 1 time, 2 date and time
    bool ok;
    int32_t days, time;
  } cases[] = {
      {"2024-03-15", 0, true, 738960, 0},
      {"0001-01-01", 0, true, 1, 0},
      {"2024-3-5", 0, true, 738950, 0},
      {"2024-02-30", 0, false, 0, 0},
      {"15/03/2024", 0, false, 0, 0},
      {"2024-03-15x", 0, false, 0, 0},
      {"20240-03-15", 0, false, 0, 0},
      {"", 0, false, 0, 0},
      {"12:34", 1, true, 0, 45240000},
      {"12:34:56", 1, true, 0, 45296000},
      {"12:34:56.5", 1, true, 0, 45296005},  // milliseconds as written
      {"12:34:56.789", 1, true, 0, 45296789},
      {"12:00 AM", 1, true, 0, 0},
      {"12:00 PM", 1, true, 0, 43200000},
      {"1:15pm", 1, true, 0, 47700000},
      {"PM 1:15", 1, true, 0, 47700000},
      {"13:00 PM", 1, false, 0, 0},
      {"24:00", 1, false, 0, 0},
      {"12:60", 1, false, 0, 0},
      {"12", 1, false, 0, 0},
      {"12:34:56.1000", 1, false, 0, 0},
      {"12:34:", 1, false, 0, 0},
      {"2024-03-15 12:34:56", 2, true, 738960, 45296000},
      {"2024-03-15 1:15 PM", 2, true, 738960, 47700000},
      {"2024-03-15", 2, true, 738960, 0},
      {"08:30", 2, true, DATE_DELTA, 30600000},
      {"2024-03-15 25:00", 2, false, 0, 0},
      {"2024-03-15 noon", 2, false, 0, 0},
  };
  for (const auto& c : cases) {
    int32_t days = 0, time = 0;
    // kind picks the parser: 0 date, 1 time, 2 date and time.
    bool ok = c.kind == 0   ? ParseDateText(c.text, days)
              : c.kind == 1 ? ParseTimeText(c.text, time)
                            : ParseDateTimeText(c.text, days, time);
    EXPECT_EQ(ok, c.ok) << c.text;
    // Days and time are compared only when both the parse and the case succeed. "12:34:56.5" gives
    // 5 ms, because the digits count milliseconds as written, and "08:30" alone in a date-time
    // text takes day DATE_DELTA.
    if (ok && c.ok) {
      EXPECT_EQ(days, c.days) << c.text;
      EXPECT_EQ(time, c.time) << c.text;
    }
  }
}

TEST(ConstantTexts, Numbers) {
  int64_t i = 0;
  double f = 0;
  bool b = false;
  // Boolean text is true or false in any letter case; "1" is refused.
  EXPECT_TRUE(ParseBooleanText("true", b) && b);
  EXPECT_TRUE(ParseBooleanText("FALSE", b) && !b);
  EXPECT_FALSE(ParseBooleanText("1", b));
  // Surrounding blanks are accepted, the value must lie within the given bounds, and a decimal
  // point or a lone sign is refused.
  EXPECT_TRUE(ParseIntegerText(" -42 ", -100, 100, i) && i == -42);
  EXPECT_FALSE(ParseIntegerText("101", -100, 100, i));
  EXPECT_FALSE(ParseIntegerText("99999999999999999999", std::numeric_limits<int64_t>::min(),
                                std::numeric_limits<int64_t>::max(), i));
  EXPECT_FALSE(ParseIntegerText("4.0", -100, 100, i));
  EXPECT_FALSE(ParseIntegerText("-", -100, 100, i));
  EXPECT_TRUE(ParseFloatText("+1.5e3", f) && f == 1500.0);
  EXPECT_TRUE(ParseFloatText(".25", f) && f == 0.25);
  // Overflow to infinity, the word inf and hexadecimal text are all refused.
  EXPECT_FALSE(ParseFloatText("1e999", f));
  EXPECT_FALSE(ParseFloatText("inf", f));
  EXPECT_FALSE(ParseFloatText("0x10", f));

  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"1.5", true, 15000},
      {"-0.00005", true, 0},  // half to even
      {"0.00015", true, 2},
      {"0.000151", true, 2},
      {"-12.34567", true, -123457},
      {"1e2", true, 1000000},
      {"2.5E-4", true, 2},
      {"922337203685477.5807", true, std::numeric_limits<int64_t>::max()},
      {"-922337203685477.5808", true, std::numeric_limits<int64_t>::min()},
      {"922337203685477.5808", false, 0},
      {"1e30", false, 0},
      {"1e-99999999999", true, 0},
      {"1,5", false, 0},
      {".", false, 0},
  };
  for (const auto& c : cases) {
    int64_t v = -1;
    // Currency text is scaled to ten-thousandths and rounded half to even: 0.00015 becomes 0.0002,
    // which is 2, and -0.00005 becomes 0. Values past the int64 range fail, while a tiny exponent
    // gives 0.
    EXPECT_EQ(ParseCurrencyText(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(ConstantTexts, VerifyBasicExpression) {
  struct Case {
    uint8_t type;
    const char* text;
    bool ok;
  } cases[] = {
      {TYPE_ZSTRING, "anything at all", true},
      {TYPE_ZSTRING, "CURRENT_GUID", true},
      {TYPE_BYTES, "xyz", true},
      {TYPE_VARBYTES, "xyz", true},
      {TYPE_BLOB, "", true},
      {TYPE_BLOB, "x", false},
      {TYPE_DATE, "", true},
      {TYPE_DATE, "CURRENT_DATE", true},
      {TYPE_DATE, "current_date", false},
      {TYPE_DATE, "2024-02-29", true},
      {TYPE_DATE, "2023-02-29", false},
      {TYPE_DATE, "CURRENT_TIME", false},
      {TYPE_TIME, "CURRENT_TIME", true},
      {TYPE_TIME, "09:05:00 AM", true},
      {TYPE_TIME, "2024-02-29", false},
      {TYPE_TIMESTAMP, "CURRENT_TIMESTAMP", true},
      {TYPE_TIMESTAMP, "CURRENT_DATE", true},
      {TYPE_TIMESTAMP, "CURRENT_TIME", true},
      {TYPE_TIMESTAMP, "2024-02-29 23:59:59.999", true},
      {TYPE_TIMESTAMP, "23:59", true},
      {TYPE_TIMESTAMP, "NOW", false},
      {TYPE_BOOL, "True", true},
      {TYPE_BOOL, "no", false},
      {TYPE_INT16, "-32768", true},
      {TYPE_INT16, "32768", false},
      {TYPE_UINT16, "65535", true},
      {TYPE_UINT16, "-1", false},
      {TYPE_INT32, "2147483647", true},
      {TYPE_INT32, "2147483648", false},
      {TYPE_INT64, "-9223372036854775808", true},
      {TYPE_INT64, "9223372036854775808", false},
      {TYPE_FLOAT, "-1.25e-3", true},
      {TYPE_FLOAT, "1.2.3", false},
      {TYPE_BCD, "12345.6789", true},
      {TYPE_BCD, "1e20", false},
      {TYPE_UINT32, "anything", true},
  };
  for (const auto& c : cases) {
    // Strings, BYTES and VARBYTES take any text, while BLOB takes only the empty text. Date and
    // time types take the empty text, their exact upper-case CURRENT_ keyword or a parsable
    // literal; TIMESTAMP also takes CURRENT_DATE and CURRENT_TIME. Numeric types must parse within
    // their range, and TYPE_UINT32 is expected to accept any text.
    EXPECT_EQ(VerifyBasicExpression(c.type, c.text), c.ok) << int(c.type) << " '" << c.text << "'";
  }
}

}  // namespace
}  // namespace vorlex
