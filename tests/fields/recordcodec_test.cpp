/*
 * Checks the record codec in two stages. LayoutFields places each field after a 25-byte slot
 * header and rounds the record length up to a multiple of 8, while MeasureFields gives the same
 * length without writing offsets. PutFieldValue then writes a one-byte null indicator followed by
 * the field's value area, and GetFieldValue or DecodeFieldValue read it back. Each value case lays
 * out a fresh record, so the Offset and DataSize the codec checks come from the same layout call.
 * Bad descriptors or bad stored bytes are expected to raise VORLEX_HEADERCORRUPT or to make the
 * read return false.
 */
#include "engine/format/recordcodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/errors/vorlexerr.h"
#include "engine/format/values.h"
#include "fields/fieldtest.h"

namespace vorlex {
namespace {

using test::Field;
using test::RaisedCode;

using Bytes = std::vector<uint8_t>;

// ---- layout -----------------------------------------------------------------------

struct TLayoutCase {
  const char* Name;
  std::vector<TFieldDefinition> Fields;
  std::vector<uint16_t> Offsets;
  uint32_t RecordLength;
  // Whether the rounded length still fits a slot: 65528 fits and 65536 does not.
  bool Fits;
};

// An expression field gets an offset from the layout but takes no bytes, so the next field starts
// at the same offset.
TFieldDefinition Expression(TFieldDefinition d) {
  d.ExpressionField = true;
  return d;
}

TEST(RecordLayout, OffsetsAndRecordLength) {
  // 25 + 511 x 128 = 65433, plus 1 + 94 = 65528, the largest slot; one
  // byte more and the length rounds up past 65534.
  std::vector<TFieldDefinition> largest(128, Field("S", TYPE_ZSTRING, 509));
  largest.push_back(Field("T", TYPE_BYTES, 94));
  std::vector<TFieldDefinition> tooLarge = largest;
  tooLarge.back() = Field("T", TYPE_BYTES, 95);
  std::vector<uint16_t> largestOffsets;
  // Each ZSTRING(509) takes one indicator byte plus 510 value bytes, 511 in all, so field i starts
  // at 25 + 511 × i. Index 128 is the trailing BYTES field at 65433.
  for (uint32_t i = 0; i <= 128; ++i) largestOffsets.push_back(static_cast<uint16_t>(25 + 511 * i));

  // Trace of "every width": S(10) takes 1+11 bytes to 37, W(4) takes 1+9 to 47, DATE 1+4 to 52,
  // the BLOB reference 1+8 to 61, BCD 1+34 to 96 and LARGEINT 1+8 to 105, which rounds to 112.
  const std::vector<TLayoutCase> cases = {
      {"no fields", {}, {}, 32, true},
      {"one INTEGER: 30 rounds to 32", {Field("A", TYPE_INT32)}, {25}, 32, true},
      {"one VARCHAR(1): 28 rounds to 32", {Field("A", TYPE_ZSTRING, 1)}, {25}, 32, true},
      {"exactly a multiple of 8 stays", {Field("A", TYPE_INT16), Field("B", TYPE_ZSTRING, 2)}, {25, 28}, 32, true},
      {"one byte past 32 goes to 40", {Field("A", TYPE_INT16), Field("B", TYPE_INT32)}, {25, 28}, 40, true},
      {"every width",
       {Field("S", TYPE_ZSTRING, 10), Field("W", TYPE_ZSTRING, 4, SUBTYPE_UNICODE), Field("D", TYPE_DATE),
        Field("M", TYPE_BLOB, 0, SUBTYPE_MEMO), Field("N", TYPE_BCD, 0, 0, 2), Field("L", TYPE_INT64)},
       {25, 37, 47, 52, 61, 96},
       112,
       true},
      {"expression fields take no room",
       {Field("A", TYPE_INT32), Expression(Field("X", TYPE_FLOAT)), Field("B", TYPE_INT32)},
       {25, 30, 30},
       40,
       true},
      {"the largest slot", largest, largestOffsets, 65528, true},
      {"one byte more", tooLarge, largestOffsets, 65536, false},
  };
  for (const TLayoutCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Copied for each case because LayoutFields writes each definition's Offset in place.
    std::vector<TFieldDefinition> fields = c.Fields;
    const TRecordLayout layout = LayoutFields(fields);
    std::vector<uint16_t> offsets;
    for (const TFieldDefinition& d : fields) offsets.push_back(d.Offset);
    EXPECT_EQ(offsets, c.Offsets);
    EXPECT_EQ(layout.RecordLength(), c.RecordLength);
    EXPECT_EQ(layout.Fits(), c.Fits);
    // Measuring gives the same length and leaves the offsets alone.
    std::vector<TFieldDefinition> untouched = c.Fields;
    EXPECT_EQ(MeasureFields(untouched).RecordLength(), c.RecordLength);
    for (const TFieldDefinition& d : untouched) EXPECT_EQ(d.Offset, 0);
  }
}

TEST(RecordLayout, OffsetsPastSixteenBitsAreHeldNotWrapped) {
  // 200 fields of 511 bytes run past 65535: the offsets stop at 65535 and
  // the layout says it does not fit, instead of wrapping to small offsets
  // that would look valid.
  std::vector<TFieldDefinition> fields(200, Field("S", TYPE_ZSTRING, 509));
  const TRecordLayout layout = LayoutFields(fields);
  EXPECT_FALSE(layout.Fits());
  // End keeps the full unclamped total, 25 + 511 × 200 = 102225, even though the offsets stop at
  // 65535.
  EXPECT_EQ(layout.End(), 25u + 511u * 200u);
  EXPECT_EQ(fields[128].Offset, 25 + 511 * 128);
  // Field 129 would start at 65944, so it and every later field read 65535.
  EXPECT_EQ(fields[129].Offset, 65535);
  EXPECT_EQ(fields.back().Offset, 65535);
}

// ---- stored values ------------------------------------------------------------------

// One field of every kind, laid out in a record.
struct TValueCase {
  const char* Name;
  TFieldDefinition Field;
  TStoredValue Value;
  Bytes Stored;             // the value area as the file holds it (the rest zero)
  TStoredValue ReadBack;    // when it differs from Value
  // Set when the write must leave a zero indicator; ReadBack then stays monostate.
  bool StoredAsNull = false;
};

Bytes Le(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }

TEST(StoredValues, EncodeToBytesAndBack) {
  int32_t leapDay = 0;
  ASSERT_TRUE(TryEncodeDays(2024, 2, 29, leapDay));
  // Day numbers count 0001-01-01 as day 1, so 2024-02-29 is 738945, stored little-endian as 81 46
  // 0B 00.
  ASSERT_EQ(leapDay, 738945);
  Bytes bcd(BCD_SIZE, 0);
  // -12.5 with two decimals: 32 digits packed in the first 16 bytes of the
  // fraction, the last two of them decimals.
  bcd[0] = 32;
  // The high bit marks the value as negative and the low bits hold the number of decimal places.
  bcd[1] = 0x80 | 2;
  // The 32 digits fill bytes 2..17, two per byte, so the last four digits 1250 land in bytes 16
  // and 17 and read as 12.50. TStoredCurrency counts ten-thousandths, so -12.5 is -125000.
  bcd[16] = 0x12;
  bcd[17] = 0x50;

  // TIME holds milliseconds since midnight (86399999 = 0x05265BFF) and TIMESTAMP holds a
  // little-endian double of milliseconds. BOOL takes two bytes, integers are little-endian at
  // their own width, and VARBYTES puts a two-byte length before its bytes.
  const std::vector<TValueCase> cases = {
      {"VARCHAR", Field("S", TYPE_ZSTRING, 5), std::string("abc"), Le({'a', 'b', 'c', 0, 0, 0}), {}},
      {"VARCHAR cut to its length", Field("S", TYPE_ZSTRING, 3), std::string("abcdef"), Le({'a', 'b', 'c', 0}),
       std::string("abc")},
      {"VARCHAR stops at a NUL", Field("S", TYPE_ZSTRING, 5), std::string("ab\0cd", 5), Le({'a', 'b', 0, 0, 0, 0}),
       std::string("ab")},
      {"empty VARCHAR stores no value", Field("S", TYPE_ZSTRING, 3), std::string(), Le({0, 0, 0, 0}),
       std::monostate{}, true},
      {"WIDECHAR as UTF-16", Field("W", TYPE_ZSTRING, 4, SUBTYPE_UNICODE), std::string("a\xE9\x80"),
       Le({'a', 0, 0xE9, 0, 0xAC, 0x20, 0, 0, 0}), {}},
      {"DATE", Field("D", TYPE_DATE), TStoredDate{leapDay}, Le({0x81, 0x46, 0x0B, 0x00}), {}},
      {"TIME", Field("T", TYPE_TIME), TStoredTime{86399999}, Le({0xFF, 0x5B, 0x26, 0x05}), {}},
      {"TIMESTAMP", Field("P", TYPE_TIMESTAMP), TStoredTimeStamp{86400000.0 + 1},
       Le({0x00, 0x00, 0x00, 0x04, 0x70, 0x99, 0x94, 0x41}), {}},
      {"BOOLEAN true", Field("B", TYPE_BOOL), true, Le({1, 0}), {}},
      {"BOOLEAN false is a value", Field("B", TYPE_BOOL), false, Le({0, 0}), {}},
      {"SMALLINT", Field("I", TYPE_INT16), int64_t{-2}, Le({0xFE, 0xFF}), {}},
      {"SMALLINT keeps 16 bits", Field("I", TYPE_INT16), int64_t{0x12345}, Le({0x45, 0x23}), int64_t{0x2345}},
      {"WORD", Field("U", TYPE_UINT16), int64_t{65535}, Le({0xFF, 0xFF}), {}},
      {"INTEGER", Field("N", TYPE_INT32), int64_t{-2147483647 - 1}, Le({0, 0, 0, 0x80}), {}},
      {"LARGEINT", Field("L", TYPE_INT64), int64_t{0x0102030405060708}, Le({8, 7, 6, 5, 4, 3, 2, 1}), {}},
      {"FLOAT", Field("F", TYPE_FLOAT), 1.5, Le({0, 0, 0, 0, 0, 0, 0xF8, 0x3F}), {}},
      {"BCD", Field("C", TYPE_BCD, 0, 0, 2), TStoredCurrency{-125000}, bcd, {}},
      {"BYTES padded", Field("Y", TYPE_BYTES, 4), TStoredBytes{1, 2}, Le({1, 2, 0, 0}), TStoredBytes{1, 2, 0, 0}},
      {"VARBYTES with its length", Field("V", TYPE_VARBYTES, 5), TStoredBytes{9, 8}, Le({2, 0, 9, 8, 0}), {}},
      {"VARBYTES cut to its room", Field("V", TYPE_VARBYTES, 4), TStoredBytes{1, 2, 3}, Le({2, 0, 1, 2}),
       TStoredBytes{1, 2}},
      {"BLOB reference", Field("M", TYPE_BLOB, 0, SUBTYPE_MEMO), TBlobReference{7, -3},
       Le({7, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF}), {}},
  };
  for (const TValueCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The leading SMALLINT puts a neighbour's value bytes just before the tested field, so the
    // byte-before check covers another field rather than the header.
    std::vector<TFieldDefinition> fields = {Field("First", TYPE_INT16), c.Field};
    const uint16_t length = test::LayoutFields(fields);
    const TFieldDefinition& field = fields[1];
    ASSERT_EQ(field.DataSize, c.Stored.size());
    // 0xAA fills the record so that any byte written outside the field shows up.
    Bytes record(length, 0xAA);
    PutFieldValue(record, field, c.Value, "T");

    EXPECT_EQ(record[field.Offset], c.StoredAsNull ? 0 : 1);
    EXPECT_EQ(Bytes(record.begin() + field.Offset + 1, record.begin() + field.Offset + 1 + field.DataSize), c.Stored);
    // Nothing outside the field is touched.
    EXPECT_EQ(record[field.Offset - 1], 0xAA);
    // The field can end at the record's last byte when no padding follows it.
    if (field.Offset + 1u + field.DataSize < record.size()) {
      EXPECT_EQ(record[field.Offset + 1 + field.DataSize], 0xAA);
    }

    // ReadBack wins when it holds a value or when the case stores null; otherwise Value must come
    // back unchanged. For example, SMALLINT 0x12345 reads back as 0x2345.
    const TStoredValue expected = c.ReadBack.index() != 0 || c.StoredAsNull ? c.ReadBack : c.Value;
    TStoredValue back;
    ASSERT_TRUE(GetFieldValue(record, field, back, "T"));
    EXPECT_EQ(back, expected);
    // The value area alone decodes the same, whatever the indicator says.
    if (!c.StoredAsNull) {
      // DecodeFieldValue sees only the slice that FieldValueArea cuts out, so the indicator plays
      // no part.
      ASSERT_TRUE(DecodeFieldValue(field, FieldValueArea(std::span<const uint8_t>(record), field, "T"), back));
      EXPECT_EQ(back, expected);
    }
    // StoredValueKind gives the TStoredValue alternative index that a data type decodes to.
    EXPECT_EQ(StoredValueKind(field.DataType), c.Value.index() == 0 ? expected.index() : c.Value.index());
  }
}

TEST(StoredValues, NullClearsTheIndicatorAndKeepsBlobReferences) {
  std::vector<TFieldDefinition> fields = {Field("N", TYPE_INT32), Field("M", TYPE_BLOB, 0, SUBTYPE_MEMO)};
  // The record is all zero, so every field starts null.
  Bytes record(test::LayoutFields(fields), 0);
  PutFieldValue(record, fields[0], int64_t{77}, "T");
  PutFieldValue(record, fields[1], TBlobReference{5, 9}, "T");

  PutFieldValue(record, fields[0], std::monostate{}, "T");
  PutFieldValue(record, fields[1], std::monostate{}, "T");
  // Preloaded with a value so the check below shows GetFieldValue resetting it to monostate.
  TStoredValue value = int64_t{1};
  EXPECT_TRUE(GetFieldValue(record, fields[0], value, "T"));
  EXPECT_EQ(value.index(), 0u);
  // INT32's indicator sits at 25 and its value at 26..29; nulling zeroes those four bytes.
  EXPECT_EQ(Bytes(record.begin() + 26, record.begin() + 30), Bytes(4, 0));
  EXPECT_TRUE(GetFieldIsNull(record, fields[1], "T"));
  // The chain stays named, for the next value stored in the slot.
  EXPECT_EQ(DecodeBlobReference(FieldValueArea(std::span<const uint8_t>(record), fields[1], "T").data()),
            (TBlobReference{5, 9}));
}

TEST(StoredValues, FaultsAreReported) {
  std::vector<TFieldDefinition> fields = {Field("C", TYPE_BCD, 0, 0, 2), Field("S", TYPE_ZSTRING, 10)};
  Bytes record(test::LayoutFields(fields), 0);

  // A BCD digit above 9 is no value.
  record[fields[0].Offset] = 1;
  record[fields[0].Offset + 1] = 32;
  record[fields[0].Offset + 1 + 2] = 0xA0;
  TStoredValue value;
  EXPECT_FALSE(GetFieldValue(record, fields[0], value, "T"));
  EXPECT_EQ(value.index(), 0u);

  // A field that reaches past the record (a descriptor that does not match
  // the record length) is a corrupt header, for reads and writes alike.
  TFieldDefinition outside = fields[1];
  // Five bytes before the end cannot hold a ZSTRING(10)'s indicator and 11-byte value area.
  outside.Offset = static_cast<uint16_t>(record.size() - 5);
  EXPECT_EQ(RaisedCode([&] { GetFieldValue(record, outside, value, "T"); }), VORLEX_HEADERCORRUPT);
  EXPECT_EQ(RaisedCode([&] { PutFieldValue(record, outside, std::string("x"), "T"); }), VORLEX_HEADERCORRUPT);
  TFieldDefinition inHeader = fields[1];
  // Offset 3 lies inside the 25-byte slot header, so a write there is refused as well.
  inHeader.Offset = 3;
  EXPECT_EQ(RaisedCode([&] { PutFieldValue(record, inHeader, std::string("x"), "T"); }), VORLEX_HEADERCORRUPT);
  // Copying between fields of different sizes would mix two values.
  EXPECT_EQ(RaisedCode([&] { CopyStoredField(record, fields[0], record, fields[1], "T"); }), VORLEX_HEADERCORRUPT);
}

TEST(StoredValues, CopyCarriesIndicatorAndValue) {
  std::vector<TFieldDefinition> from = {Field("A", TYPE_ZSTRING, 6)};
  std::vector<TFieldDefinition> to = {Field("X", TYPE_INT32), Field("A", TYPE_ZSTRING, 6)};
  Bytes source(test::LayoutFields(from), 0);
  Bytes target(test::LayoutFields(to), 0);
  PutFieldValue(source, from[0], std::string("hola"), "T");
  // The copy moves the indicator and the value area together into a field at a different offset.
  CopyStoredField(source, from[0], target, to[1], "T");
  TStoredValue value;
  ASSERT_TRUE(GetFieldValue(target, to[1], value, "T"));
  EXPECT_EQ(value, TStoredValue(std::string("hola")));
  // to[0] was never written, so it stays null; the copy touched only to[1]'s bytes.
  EXPECT_TRUE(GetFieldIsNull(target, to[0], "T"));
}

}  // namespace
}  // namespace vorlex
