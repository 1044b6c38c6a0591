/*
 * Checks how record field values become index key bytes, and how those keys compare, sort,
 * complete to ranges and step by one. The Table helper lays out field definitions with offsets,
 * builds index definitions and their TKeyInformation through UpdateKeyInformation, writes values
 * or NULL into record buffers and extracts keys with GetKeyValues. Each test builds a table,
 * derives keys from records and checks them with CompareKeys, SortKeyOrder,
 * SetLowBytes/SetHighBytes, IncLastByte/DecLastByte and the buffer steps. Locale tests set plain
 * byte order (LOCALE_ANSI_STD) against collated order under the two Spanish locales. The last
 * tests check that descriptors are copied into the key description and that inconsistent ones
 * raise VORLEX_HEADERCORRUPT.
 */
#include "engine/format/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/raisedcode.h"
#include "engine/format/coding.h"
#include "engine/errors/errors.h"
#include "engine/format/records.h"

namespace vorlex {
namespace {

using Bytes = std::vector<uint8_t>;
using test::RaisedCode;

// Two locale identifiers used beside LOCALE_ANSI_STD; the tests below show the traditional one
// sorting "llave" after "luz" and treating "CH" as one letter, while kSpanish sorts "llave" first.
constexpr uint32_t kSpanish = 0x0C0A;
constexpr uint32_t kSpanishTraditional = 0x040A;

// Reduces a comparison or a difference to -1, 0 or 1, so results can be checked by direction only;
// e.g. Sign(2 - 5) is -1 and Sign(0) is 0.
int Sign(int v) { return (v > 0) - (v < 0); }

// ---- values as stored in a record -------------------------------------------

Bytes I16(int16_t v) {
  // Each helper returns a value in the byte form coding writes into a record's value area, 2, 4 or
  // 8 bytes wide, ready to be passed to Table::Put.
  Bytes b(2);
  coding::PutI16(b.data(), v);
  return b;
}
Bytes U16(uint16_t v) {
  Bytes b(2);
  coding::PutU16(b.data(), v);
  return b;
}
Bytes I32(int32_t v) {
  Bytes b(4);
  coding::PutI32(b.data(), v);
  return b;
}
Bytes I64(int64_t v) {
  Bytes b(8);
  coding::PutI64(b.data(), v);
  return b;
}
Bytes F64(double v) {
  Bytes b(8);
  coding::PutF64(b.data(), v);
  return b;
}
Bytes Date(int y, int m, int d) {
  int32_t days = 0;
  // EXPECT_TRUE makes an invalid calendar date fail the test instead of silently keying whatever
  // day count was left at zero.
  EXPECT_TRUE(TryEncodeDays(y, m, d, days));
  return I32(days);
}
Bytes Time(int h, int m, int s, int ms) {
  int32_t time = 0;
  EXPECT_TRUE(TryEncodeTime(h, m, s, ms, time));
  return I32(time);
}
// Builds an 8-byte timestamp from a day count and a time of day through EncodeTimeStamp; seconds
// and milliseconds are always zero here.
Bytes Stamp(int y, int mo, int d, int h, int mi) {
  int32_t days = 0, time = 0;
  EXPECT_TRUE(TryEncodeDays(y, mo, d, days));
  EXPECT_TRUE(TryEncodeTime(h, mi, 0, 0, time));
  return F64(EncodeTimeStamp(days, time));
}
// A BCD value from its fixed-point form (value x 10000).
Bytes Bcd(int64_t currency, uint8_t decimals = 2) {
  // CurrencyToBCD writes BCD_SIZE bytes with the given number of decimals; e.g. Bcd(15000) is 1.50
  // and Bcd(-100) is -0.01.
  Bytes b(BCD_SIZE);
  CurrencyToBCD(currency, decimals, b.data());
  return b;
}
// Copies the characters without a terminator; Put zero-pads up to DataSize, and that padding
// supplies the terminator when the string is shorter than the field.
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Raw(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }

// ---- a table of fields and its indexes ----------------------------------------

struct FieldDesign {
  // One field of a test table; Length is set for the string and byte fields used here, Decimals
  // for BCD, and SubType to choose two-byte characters.
  const char* Name;
  uint8_t Type;
  uint16_t Length = 0;
  uint8_t SubType = 0;
  uint8_t Decimals = 0;
};

// A test table: field definitions built once in the constructor and kept in FFields, from which
// index definitions, key descriptions, records and keys are derived.
class Table {
 public:
  explicit Table(std::vector<FieldDesign> designs) {
    std::vector<TFieldDefinition> defs;
    // Offsets start after the record header; each field then takes one indicator byte followed by
    // its DataSize bytes of value.
    uint32_t offset = RECORD_HEADER_SIZE;
    for (const FieldDesign& s : designs) {
      TFieldDefinition d;
      // Field numbers are 1-based in design order, which is why the tests address fields as 1, 2,
      // 3.
      d.FieldNum = static_cast<uint16_t>(defs.size() + 1);
      d.FieldName = s.Name;
      d.DataType = s.Type;
      d.Length = s.Length;
      d.SubType = s.SubType;
      d.Decimals = s.Decimals;
      // DataSize and Decimals are filled from the type and Length here, before the offset
      // advances, because the next field's offset is computed from this DataSize.
      UpdateFieldSize(d);
      UpdateFieldDecimals(d);
      d.Offset = static_cast<uint16_t>(offset);
      offset += d.DataSize + 1u;
      defs.push_back(d);
    }
    // All fields are registered together under the table name "Keys", which is also passed to
    // UpdateKeyInformation.
    FFields.AddFields(defs, "Keys");
  }

  const TFieldDefinitions& Fields() const { return FFields; }

  // Index over the given field numbers; KeySize from the fields.
  TIndexDefinition Index(std::vector<uint16_t> keyFields, std::vector<bool> descending = {},
                         bool unique = true, bool caseInsensitive = false) const {
    // Builds an index definition named "ByTest" and computes KeySize itself: each key field adds
    // its indexed size plus one indicator byte, and a non-unique index starts from
    // KEY_RECORDID_SUFFIX_SIZE so equal values still differ by record ID; e.g. a non-unique INT32
    // index is 9 bytes in the test below.
    TIndexDefinition d;
    d.IndexName = "ByTest";
    d.KeyUnique = unique;
    d.KeyCaseInsensitive = caseInsensitive;
    d.KeyFieldCount = static_cast<uint8_t>(keyFields.size());
    uint32_t size = unique ? 0 : KEY_RECORDID_SUFFIX_SIZE;
    for (size_t k = 0; k < keyFields.size(); ++k) {
      d.KeyFields[k] = keyFields[k];
      // Flags missing from `descending` count as ascending, so an empty vector makes every field
      // ascending.
      d.KeyDescendingFields[k] = k < descending.size() && descending[k];
      size += GetIndexedSize(*FFields.GetFieldDefinitionByNumber(keyFields[k])) + 1u;
    }
    d.KeySize = static_cast<uint16_t>(size);
    return d;
  }

  TKeyInformation Info(const TIndexDefinition& d, uint32_t locale = LOCALE_ANSI_STD, uint8_t pos = 1) const {
    TKeyInformation info;
    // pos is the index position stored in the description; the default locale gives plain byte
    // order.
    UpdateKeyInformation(info, pos, d, FFields, locale, "Keys");
    return info;
  }

  Bytes NewRecord(int32_t recordID = 1) const {
    // A zero-filled record of the table's length with the record ID in its header; every indicator
    // byte is 0, so all fields start NULL.
    Bytes r(FFields.GetRecordLength());
    SetRecordID(r, recordID);
    return r;
  }

  // Stores a value (DataSize bytes, shorter ones zero-padded) or NULL.
  void Put(Bytes& record, uint16_t fieldNum, const std::optional<Bytes>& value) const {
    const TFieldDefinition& f = *FFields.GetFieldDefinitionByNumber(fieldNum);
    // The value area is cleared first so a shorter value or a NULL leaves none of an earlier
    // value's bytes behind; a value longer than DataSize is cut to DataSize.
    std::memset(record.data() + f.Offset + 1, 0, f.DataSize);
    record[f.Offset] = value ? 1 : 0;
    if (value)
      std::memcpy(record.data() + f.Offset + 1, value->data(), std::min<size_t>(value->size(), f.DataSize));
  }

  static Bytes Key(const TKeyInformation& info, const Bytes& record) {
    // A KeySize buffer filled by GetKeyValues from the record's fields as the description lays
    // them out.
    Bytes key(info.KeySize);
    GetKeyValues(info, record, key.data());
    return key;
  }

 private:
  TFieldDefinitions FFields;
};

int CompareWhole(const TKeyInformation& info, const Bytes& a, const Bytes& b) {
  // Compares two keys over their full KeySize, record-ID suffix included.
  return CompareKeys(info, a.data(), b.data(), info.KeySize);
}

// ---- order of keys for every type ------------------------------------------------

struct OrderCase {
  // One type under test: its field design and groups of values listed in ascending order.
  const char* Label;
  FieldDesign Field;
  // Values in ascending order; the values of one group are equal. The
  // first group of each case is NULL.
  std::vector<std::vector<std::optional<Bytes>>> Groups;
};

std::vector<OrderCase> OrderCases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A BCD zero with the sign bit forced on, and a BCD of all zero bytes; both sit in the same
  // group as Bcd(0), so they must key equal to it.
  Bytes bcdNegativeZero = Bcd(0);
  bcdNegativeZero[bcd::kSignSpecialPlaces] |= bcd::kSignBit;
  const Bytes bcdNoPrecision(BCD_SIZE, 0);
  return {
      {"INTEGER",
       {"F", TYPE_INT32},
       {{std::nullopt},
        {I32(INT32_MIN)},
        {I32(-1000)},
        {I32(-1)},
        {I32(0)},
        {I32(1)},
        {I32(255)},
        {I32(256)},
        {I32(INT32_MAX)}}},
      {"SMALLINT",
       {"F", TYPE_INT16},
       {{std::nullopt}, {I16(INT16_MIN)}, {I16(-1)}, {I16(0)}, {I16(1)}, {I16(INT16_MAX)}}},
      {"WORD",
       {"F", TYPE_UINT16},
       {{std::nullopt}, {U16(0)}, {U16(1)}, {U16(255)}, {U16(256)}, {U16(65535)}}},
      {"BOOLEAN", {"F", TYPE_BOOL}, {{std::nullopt}, {U16(0)}, {U16(1)}}},
      {"LARGEINT",
       {"F", TYPE_INT64},
       {{std::nullopt},
        {I64(INT64_MIN)},
        {I64(-4294967296LL)},
        {I64(-1)},
        {I64(0)},
        {I64(1)},
        {I64(4294967296LL)},
        {I64(INT64_MAX)}}},
      // NaN keys like a negative value (all bits inverted): a NaN with the
      // sign bit set sorts before -inf, a plain NaN just after zero. Files
      // written by other engines hold such keys, so the rule stays.
      {"FLOAT",
       {"F", TYPE_FLOAT},
       {{std::nullopt},
        {F64(-nan)},
        {F64(-inf)},
        {F64(-1e300)},
        {F64(-2.5)},
        {F64(-1.0)},
        {F64(-1e-300)},
        {F64(-0.0), F64(0.0)},
        {F64(nan)},
        {F64(1e-300)},
        {F64(1.0)},
        {F64(2.5)},
        {F64(inf)}}},
      {"TIMESTAMP",
       {"F", TYPE_TIMESTAMP},
       {{std::nullopt},
        {Stamp(1, 1, 1, 0, 0)},
        {Stamp(1899, 12, 30, 0, 0)},
        {Stamp(2024, 2, 29, 23, 59)},
        {Stamp(2024, 3, 1, 0, 0)}}},
      {"DATE",
       {"F", TYPE_DATE},
       {{std::nullopt},
        {Date(1, 1, 1)},
        {Date(1899, 12, 30)},
        {Date(2024, 2, 29)},
        {Date(2024, 3, 1)},
        {Date(9999, 12, 31)}}},
      {"TIME",
       {"F", TYPE_TIME},
       {{std::nullopt},
        {Time(0, 0, 0, 0)},
        {Time(0, 0, 0, 1)},
        {Time(12, 0, 0, 0)},
        {Time(23, 59, 59, 999)}}},
      {"DECIMAL",
       {"F", TYPE_BCD, 0, 0, 2},
       {{std::nullopt},
        {Bcd(-123456700)},
        {Bcd(-15000)},
        {Bcd(-100)},
        {Bcd(0), bcdNegativeZero, bcdNoPrecision},
        {Bcd(100)},
        {Bcd(15000)},
        {Bcd(123000)},
        {Bcd(123400)},
        {Bcd(123500)},
        {Bcd(999999999900)}}},
      {"DECIMAL(4)",
       {"F", TYPE_BCD, 0, 0, 4},
       {{std::nullopt}, {Bcd(-1, 4)}, {Bcd(0, 4)}, {Bcd(1, 4)}, {Bcd(9999, 4)}, {Bcd(10000, 4)}}},
      {"BYTES",
       {"F", TYPE_BYTES, 3},
       {{std::nullopt},
        {Raw({0, 0, 0})},
        {Raw({0, 0, 1})},
        {Raw({0, 1, 0})},
        {Raw({0x80, 0, 0})},
        {Raw({0xFF, 0xFF, 0xFF})}}},
      {"VARCHAR",
       {"F", TYPE_ZSTRING, 8},
       {{std::nullopt},
        {Str(" ")},
        {Str("ABC")},
        {Str("Abc")},
        {Str("abc")},
        {Str("abcd")},
        {Str("abd")},
        {Str("b")},
        {Str("\xC1vila")},
        {Str("\xF1u")}}},
      // Two bytes per character: ordered by character code.
      {"WIDECHAR",
       {"F", TYPE_ZSTRING, 4, SUBTYPE_UNICODE},
       {{std::nullopt},
        {Raw({'A', 0})},
        {Raw({'A', 0, 'B', 0})},
        {Raw({'A', 0, 'C', 0})},
        {Raw({'B', 0})},
        {Raw({0xFF, 0x00})},
        {Raw({0x00, 0x01})},
        {Raw({0x3B, 0x04})}}},
  };
}

TEST(KeyOrder, KeysOrderLikeTheirValuesForEveryType) {
  // For each type, in both directions, every key is compared with every other; keys in the same
  // group must compare equal, and a later group must sort after an earlier one ascending and
  // before it descending.
  for (const OrderCase& c : OrderCases()) {
    Table table({c.Field});
    for (bool descending : {false, true}) {
      // A unique index on the single field, so the key is the indicator byte plus the value bytes
      // with no record-ID suffix.
      const TKeyInformation info = table.Info(table.Index({1}, {descending}));
      std::vector<std::pair<size_t, Bytes>> keys;
      for (size_t g = 0; g < c.Groups.size(); ++g) {
        for (const auto& value : c.Groups[g]) {
          Bytes record = table.NewRecord();
          table.Put(record, 1, value);
          keys.emplace_back(g, Table::Key(info, record));
        }
      }
      for (const auto& [gi, ki] : keys) {
        for (const auto& [gj, kj] : keys) {
          // The expected result comes from the group indices; e.g. group 2 against group 5 expects
          // -1 ascending and 1 descending, so the NULL group 0 sorts first ascending and last
          // descending.
          const int expected = Sign(static_cast<int>(gi) - static_cast<int>(gj)) * (descending ? -1 : 1);
          ASSERT_EQ(CompareWhole(info, ki, kj), expected)
              << c.Label << (descending ? " descending" : "") << ": group " << gi << " vs " << gj;
        }
      }
    }
  }
}

// SortKeyOrder gives the order of a stable sort by CompareKeys: on keys
// that order byte by byte (sorted on a prefix, with ties on the prefix,
// short keys, equal keys) and on keys that do not (descending, collated).
TEST(KeyOrder, SortedPositionsFollowTheKeysAndKeepEqualKeysInPlace) {
  // Alphabet limits the characters drawn so random strings share prefixes and repeat; Bytewise is
  // the flag the description is expected to carry.
  struct TCase {
    const char* Label;
    FieldDesign Field;
    bool Descending;
    uint32_t Locale;
    size_t Alphabet;  // distinct characters, few to make equal prefixes and keys
    bool Bytewise;    // which way the positions are sorted
  };
  const TCase cases[] = {
      {"string, shared prefixes", {"S", TYPE_ZSTRING, 20}, false, LOCALE_ANSI_STD, 3, true},
      {"string, wide alphabet", {"S", TYPE_ZSTRING, 20}, false, LOCALE_ANSI_STD, 26, true},
      {"short key", {"B", TYPE_BOOL}, false, LOCALE_ANSI_STD, 2, true},
      {"descending", {"S", TYPE_ZSTRING, 20}, true, LOCALE_ANSI_STD, 3, false},
      {"collated", {"S", TYPE_ZSTRING, 20}, false, kSpanish, 3, false},
  };
  // A fixed seed keeps the 3000 random keys the same on every run.
  std::mt19937 rng(7);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    Table table({c.Field});
    const TKeyInformation info = table.Info(table.Index({1}, {c.Descending}), c.Locale);
    // Checking Bytewise makes sure both kinds of input reach SortKeyOrder: plain ascending strings
    // and the boolean are bytewise, a descending field or a collating locale is not.
    ASSERT_EQ(info.Bytewise, c.Bytewise);
    const size_t size = info.KeySize;
    // Keys are stored back to back in one buffer, each `size` bytes long, the layout SortKeyOrder
    // reads.
    Bytes keys;
    const size_t count = 3000;
    for (size_t i = 0; i < count; ++i) {
      Bytes record = table.NewRecord();
      Bytes value;
      // Boolean values are 2 bytes with the first 0 or 1; string values are 12 to 19 characters,
      // which fit the 20-character field.
      const size_t length = c.Field.Type == TYPE_BOOL ? 2 : 12 + rng() % 8;
      for (size_t k = 0; k < length; ++k) {
        value.push_back(c.Field.Type == TYPE_BOOL ? static_cast<uint8_t>(k == 0 ? rng() % 2 : 0)
                                                   : static_cast<uint8_t>('a' + rng() % c.Alphabet));
      }
      table.Put(record, 1, value);
      const Bytes key = Table::Key(info, record);
      keys.insert(keys.end(), key.begin(), key.end());
    }
    // The expected order is a stable sort of the indices 0..count-1 by CompareKeys, so equal keys
    // keep their input order; SortKeyOrder must return exactly this permutation.
    std::vector<uint32_t> expected(count);
    for (size_t i = 0; i < count; ++i) expected[i] = static_cast<uint32_t>(i);
    std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
      return CompareKeys(info, keys.data() + a * size, keys.data() + b * size, size) < 0;
    });
    std::vector<uint32_t> order;
    SortKeyOrder(info, keys.data(), size, count, order);
    EXPECT_EQ(order, expected);
  }
}

TEST(KeyBytes, SegmentsHaveTheirDocumentedForm) {
  Table table({{"I", TYPE_INT32}, {"F", TYPE_FLOAT}, {"D", TYPE_BCD, 0, 0, 2}, {"S", TYPE_ZSTRING, 4}});
  struct Case {
    uint16_t field;
    std::optional<Bytes> value;
    Bytes key;
  };
  // INT32 keys are the indicator then big-endian bytes with the sign bit flipped: -1 gives 7F FF
  // FF FF and 0 gives 80 00 00 00; a NULL keys as indicator 0 with zero's value bytes. A FLOAT
  // with the sign clear has only the sign bit flipped (1.0 is 3FF0... so BF F0...), a negative one
  // has all bits inverted (-1.0 gives 40 0F FF...), and -0.0 keys like +0.0.
  const Case cases[] = {
      {1, I32(-1), {1, 0x7F, 0xFF, 0xFF, 0xFF}},
      {1, I32(0), {1, 0x80, 0, 0, 0}},
      {1, I32(1), {1, 0x80, 0, 0, 1}},
      {1, std::nullopt, {0, 0x80, 0, 0, 0}},
      {2, F64(-0.0), {1, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {2, F64(1.0), {1, 0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {2, F64(-1.0), {1, 0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {3, Bcd(15000), {1, 0x80, 0, 0, 0, 0, 0, 0x3A, 0x98}},
      {3, std::nullopt, {0, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {4, Str("ab"), {1, 'a', 'b', 0, 0, 0}},
  };
  // The BCD 1.50 keys as 8 big-endian bytes of its value x 10000 (15000 is 0x3A98) with the sign
  // bit flipped; the string keys as its characters zero-padded to the field length plus one.
  for (const Case& c : cases) {
    const TKeyInformation info = table.Info(table.Index({c.field}));
    Bytes record = table.NewRecord();
    table.Put(record, c.field, c.value);
    EXPECT_EQ(Table::Key(info, record), c.key) << "field " << c.field;
  }
  // Indexed sizes: a BCD takes 8 bytes whatever its stored size, and a 4-character string takes 5,
  // leaving room for a terminator.
  EXPECT_EQ(GetIndexedSize(*table.Fields().GetFieldDefinitionByNumber(3)), 8);
  EXPECT_EQ(GetIndexedSize(*table.Fields().GetFieldDefinitionByNumber(4)), 5);
}

TEST(KeyBytes, NullFieldKeysAsZeroWhateverItsValueAreaHolds) {
  Table table({{"I", TYPE_INT32}, {"S", TYPE_ZSTRING, 4}});
  const TKeyInformation info = table.Info(table.Index({1, 2}));
  // Both fields are NULL; the copy then gets 42 and "xy" written into the value areas behind the
  // still-zero indicators, which must not change its key.
  Bytes clean = table.NewRecord();
  table.Put(clean, 1, std::nullopt);
  table.Put(clean, 2, std::nullopt);
  Bytes dirty = clean;
  const TFieldDefinition& i = *table.Fields().GetFieldDefinitionByNumber(1);
  const TFieldDefinition& s = *table.Fields().GetFieldDefinitionByNumber(2);
  std::memcpy(dirty.data() + i.Offset + 1, I32(42).data(), 4);
  std::memcpy(dirty.data() + s.Offset + 1, "xy", 2);
  EXPECT_EQ(Table::Key(info, dirty), Table::Key(info, clean));
  // The 11 bytes are the INT32 NULL (0, then zero's form 80 00 00 00) followed by the string NULL
  // (0, then 5 zero bytes).
  EXPECT_EQ(Table::Key(info, clean), (Bytes{0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(KeyBytes, HiddenRecordFields) {
  Table table({{"I", TYPE_INT32}});
  // The automatic primary index.
  const TKeyInformation primary = table.Info(MakeAutoPrimaryIndexDefinition(), LOCALE_ANSI_STD, 0);
  EXPECT_EQ(primary.KeySize, AUTO_PRIMARYKEY_SIZE);
  Bytes record = table.NewRecord(1);
  EXPECT_EQ(Table::Key(primary, record), (Bytes{1, 0x80, 0, 0, 1}));

  // RecordHash: the 16 header bytes as they are, always present.
  TMD5Digest hash;
  // The hash is filled with a byte pattern that is easy to recognise in the key; the expected key
  // is indicator 1 followed by those 16 bytes unchanged.
  for (size_t i = 0; i < hash.Bytes.size(); ++i) hash.Bytes[i] = static_cast<uint8_t>(0xF0 + i);
  SetRecordHash(record, hash);
  const TKeyInformation byHash = table.Info(table.Index({RECORDHASH_FIELD_NUM}));
  Bytes expected{1};
  expected.insert(expected.end(), hash.Bytes.begin(), hash.Bytes.end());
  EXPECT_EQ(Table::Key(byHash, record), expected);
}

TEST(KeyBytes, UniqueIndexGivesAllNullRecordsEqualKeys) {
  Table table({{"A", TYPE_INT32}, {"B", TYPE_ZSTRING, 5}});
  // A unique index has no record-ID suffix, so records 1 and 2 with every field NULL produce keys
  // that compare equal, the descending second field included.
  const TKeyInformation info = table.Info(table.Index({1, 2}, {false, true}));
  Bytes r1 = table.NewRecord(1), r2 = table.NewRecord(2);
  for (Bytes* r : {&r1, &r2}) {
    table.Put(*r, 1, std::nullopt);
    table.Put(*r, 2, std::nullopt);
  }
  EXPECT_EQ(CompareWhole(info, Table::Key(info, r1), Table::Key(info, r2)), CMP_EQUAL);
}

TEST(KeyBytes, NonUniqueSuffixOrdersEqualValuesByRecordID) {
  Table table({{"A", TYPE_INT32}});
  for (bool descending : {false, true}) {
    const TKeyInformation info = table.Info(table.Index({1}, {descending}, false));
    // 5 bytes for the INT32 segment plus the 4-byte record-ID suffix of a non-unique index.
    ASSERT_EQ(info.KeySize, 9);
    // Equal values, increasing record identifiers; then a larger value.
    const std::vector<std::pair<int32_t, int32_t>> rows = {{7, 1}, {7, 2}, {7, 255}, {7, 256}, {7, 70000}};
    std::vector<Bytes> keys;
    for (auto [value, id] : rows) {
      Bytes record = table.NewRecord(id);
      table.Put(record, 1, I32(value));
      keys.push_back(Table::Key(info, record));
    }
    // The suffix sorts by record ID ascending even when the field is descending; IDs 255, 256 and
    // 70000 make the comparison carry across suffix bytes.
    for (size_t i = 1; i < keys.size(); ++i)
      EXPECT_EQ(CompareWhole(info, keys[i - 1], keys[i]), CMP_LESS) << i << (descending ? " descending" : "");
    // The field still decides first.
    Bytes bigger = table.NewRecord(1);
    table.Put(bigger, 1, I32(8));
    // Value 8 with record ID 1 still sorts after value 7 with ID 70000 ascending and before it
    // descending.
    EXPECT_EQ(CompareWhole(info, Table::Key(info, bigger), keys.back()), descending ? CMP_LESS : CMP_GREATER);
    // Over the field's bytes only, all the equal values compare equal.
    EXPECT_EQ(CompareKeys(info, keys.front().data(), keys.back().data(), 5), CMP_EQUAL);
  }
}

// ---- strings, case and locale ------------------------------------------------------

TEST(StringKeys, CaseInsensitiveIndexUpperCasesTheKey) {
  Table table({{"S", TYPE_ZSTRING, 8}});
  struct Case {
    uint32_t locale;
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {LOCALE_ANSI_STD, "abc", "ABC", 0},
      {LOCALE_ANSI_STD, "\xF1u", "\xD1U", 0},  // ñu / ÑU
      {LOCALE_ANSI_STD, "abc", "ABD", -1},
      {LOCALE_ANSI_STD, "\xE1vila", "AVILA", 1},  // ávila keys as ÁVILA, above every ASCII letter
      {kSpanish, "\xE1vila", "AVILA", 0},         // accents ignored by the locale
      {kSpanish, "\xF1u", "NU", 1},               // but ñ is its own letter
      {kSpanish, "abc", "ABD", -1},
  };
  for (const Case& c : cases) {
    // A unique, case-insensitive, ascending index on the 8-character string, under each case's
    // locale.
    const TKeyInformation info = table.Info(table.Index({1}, {}, true, true), c.locale);
    Bytes ra = table.NewRecord(), rb = table.NewRecord();
    table.Put(ra, 1, Str(c.a));
    table.Put(rb, 1, Str(c.b));
    const Bytes ka = Table::Key(info, ra), kb = Table::Key(info, rb);
    EXPECT_EQ(CompareWhole(info, ka, kb), c.expected) << c.a << " / " << c.b << " locale " << c.locale;
    // Under byte order an equal comparison must come from identical bytes, since the key holds the
    // upper-cased text; under a locale only the comparison result is checked.
    if (c.expected == 0 && c.locale == LOCALE_ANSI_STD) {
      EXPECT_EQ(ka, kb);
    }
  }
  // The record itself is never changed.
  const TKeyInformation info = table.Info(table.Index({1}, {}, true, true));
  Bytes record = table.NewRecord();
  table.Put(record, 1, Str("abc"));
  const Bytes before = record;
  // The key holds the upper-cased text, indicator 1 then "ABC" padded with zeros to the 9 bytes of
  // an 8-character field.
  EXPECT_EQ(Table::Key(info, record), (Bytes{1, 'A', 'B', 'C', 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(record, before);
}

std::vector<std::string> SortedByKeys(const std::vector<std::string>& words, uint32_t locale,
                                      bool descending) {
  // Returns the words in the order of their keys in a one-field index; the stable sort keeps words
  // with equal keys in input order.
  Table table({{"S", TYPE_ZSTRING, 10}});
  const TKeyInformation info = table.Info(table.Index({1}, {descending}), locale);
  std::vector<std::pair<Bytes, std::string>> keys;
  for (const std::string& w : words) {
    Bytes record = table.NewRecord();
    table.Put(record, 1, Str(w));
    keys.emplace_back(Table::Key(info, record), w);
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [&](const auto& a, const auto& b) { return CompareWhole(info, a.first, b.first) < 0; });
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(k.second);
  return out;
}

TEST(StringKeys, SpanishLocaleOrdersAccentsAndEnyeUnlikeBytes) {
  const std::vector<std::string> words = {"oso",      "\xF1u", "nube", "\xC1vila",
                                          "avi\xF3n", "zorro", "Oso",  "cami\xF3n"};
  // Byte order puts every accented letter after z.
  EXPECT_EQ(SortedByKeys(words, LOCALE_ANSI_STD, false),
            (std::vector<std::string>{"Oso", "avi\xF3n", "cami\xF3n", "nube", "oso", "zorro", "\xC1vila",
                                      "\xF1u"}));
  // The Spanish order puts accented letters with their base letter, ñ between n and o, and
  // lower-case "oso" before "Oso"; reversed exactly for the descending index, as no two of these
  // words key equal.
  const std::vector<std::string> spanish = {"\xC1vila", "avi\xF3n", "cami\xF3n", "nube",
                                            "\xF1u",    "oso",      "Oso",       "zorro"};
  EXPECT_EQ(SortedByKeys(words, kSpanish, false), spanish);
  EXPECT_EQ(SortedByKeys(words, kSpanish, true), std::vector<std::string>(spanish.rbegin(), spanish.rend()));
}

TEST(StringKeys, AccentVariantsCompareEqualUnderALocale) {
  Table table({{"S", TYPE_ZSTRING, 10}});
  const TKeyInformation spanish = table.Info(table.Index({1}), kSpanish);
  const TKeyInformation ansi = table.Info(table.Index({1}), LOCALE_ANSI_STD);
  Bytes a = table.NewRecord(), b = table.NewRecord();
  table.Put(a, 1, Str("canci\xF3n"));
  table.Put(b, 1, Str("cancion"));
  EXPECT_EQ(CompareWhole(spanish, Table::Key(spanish, a), Table::Key(spanish, b)), CMP_EQUAL);
  // Under byte order ó (0xF3) is above o, so "canción" sorts after "cancion".
  EXPECT_EQ(CompareWhole(ansi, Table::Key(ansi, a), Table::Key(ansi, b)), CMP_GREATER);
}

TEST(StringKeys, PartialStringComparisonUnderALocale) {
  Table table({{"S", TYPE_ZSTRING, 10}, {"I", TYPE_INT32}});
  const TKeyInformation info = table.Info(table.Index({1, 2}), kSpanish);
  Bytes a = table.NewRecord(), b = table.NewRecord();
  table.Put(a, 1, Str("abcd"));
  table.Put(b, 1, Str("abce"));
  const Bytes ka = Table::Key(info, a), kb = Table::Key(info, b);
  // The length passed to CompareKeys counts key bytes from the start, so even a collated segment
  // is compared only on the characters inside it; 5 bytes reach 'd' against 'e'.
  EXPECT_EQ(CompareKeys(info, ka.data(), kb.data(), 4), CMP_EQUAL);  // indicator + "abc"
  EXPECT_EQ(CompareKeys(info, ka.data(), kb.data(), 5), CMP_LESS);
  EXPECT_EQ(CompareKeys(info, ka.data(), kb.data(), 1), CMP_EQUAL);  // indicator alone
  EXPECT_EQ(CompareKeys(info, ka.data(), kb.data(), 0), CMP_EQUAL);
}

TEST(StringKeys, OSCompareStrings) {
  struct Case {
    uint32_t locale;
    const char* a;
    const char* b;
    size_t length;
    bool caseInsensitive;
    int expected;
  };
  // A length of 0 compares whole strings, terminator included; a positive length compares only
  // that many characters, so "abcX" and "abcY" are equal over 3.
  const Case cases[] = {
      {LOCALE_ANSI_STD, "abc", "abcd", 0, false, -1},  // the terminator takes part
      {LOCALE_ANSI_STD, "abc", "abd", 0, false, -1},
      {LOCALE_ANSI_STD, "ABC", "abc", 0, false, -1},
      {LOCALE_ANSI_STD, "ABC", "abc", 0, true, 0},
      {LOCALE_ANSI_STD, "abcX", "abcY", 3, false, 0},
      {LOCALE_ANSI_STD, "\xE9", "\xC9", 0, true, 0},  // é / É
      {kSpanish, "abcX", "abcY", 3, false, 0},
      {kSpanish, "abc", "abcd", 0, false, -1},
      {kSpanish, "ABC", "abc", 0, false, 1},  // Windows puts lower case first
      {kSpanish, "ABC", "abc", 0, true, 0},
      {kSpanish, "\xE9l", "el", 0, false, 0},
      {kSpanishTraditional, "llave", "luz", 0, false, 1},
      {kSpanish, "llave", "luz", 0, false, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OSCompareStrings(c.locale, c.a, c.b, c.length, c.caseInsensitive), c.expected)
        << c.a << " / " << c.b << " locale " << c.locale;

  char text[] = "\xF1" "and\xFA";  // ñandú
  // The upper and lower case functions change the text in place, for a char array and for a
  // std::string alike; the round trip here crosses the two locales.
  OSUpperString(kSpanish, text);
  EXPECT_STREQ(text, "\xD1" "AND\xDA");
  OSLowerString(LOCALE_ANSI_STD, text);
  EXPECT_STREQ(text, "\xF1" "and\xFA");
  std::string s = "\xE7" "a";
  OSUpperString(LOCALE_ANSI_STD, s);
  EXPECT_EQ(s, "\xC7" "A");
}

// ---- partial keys ----------------------------------------------------------------

// Keys with the same first `start` bytes as a search key lie between its
// SetLowBytes and SetHighBytes completions; all others lie outside.
TEST(PartialKeys, LowAndHighCompletionsBracketExactlyTheMatchingKeys) {
  Table table({{"A", TYPE_INT32}, {"B", TYPE_ZSTRING, 6}, {"C", TYPE_INT16}});
  // NULL, prefixes of each other, a case variant, an accented first letter and a 0xFF byte that
  // sits at the top of byte order, so the ranges are tested at their edges.
  const std::vector<std::optional<std::string>> strings = {
      std::nullopt, "a", "ab", "Ab", "abc", "\xE1" "bd", "abz", "ab\xFF", "b", "ac", "\xF1" "a"};
  for (uint32_t locale : {LOCALE_ANSI_STD, kSpanish}) {
    for (bool descendingB : {false, true}) {
      for (bool unique : {true, false}) {
        // Every combination of locale, direction of B and uniqueness gets its own description and
        // its own set of keys.
        const TKeyInformation info =
            table.Info(table.Index({1, 2, 3}, {false, descendingB, false}, unique), locale);
        std::vector<Bytes> keys;
        // Each record gets a new ID so keys of a non-unique index differ even when A, B and C
        // repeat.
        int32_t id = 1;
        for (int a : {1, 2, 3})
          for (const auto& b : strings) {
            // Under a locale case variants collate among the strings of the
            // other case ("Ab" between "ab" and "abc"), so a prefix range
            // holds them too; only byte order keeps them apart.
            if (locale != LOCALE_ANSI_STD && b == "Ab") continue;
            for (int c : {-1, 5}) {
              Bytes record = table.NewRecord(id++);
              table.Put(record, 1, I32(a));
              table.Put(record, 2, b ? std::optional<Bytes>(Str(*b)) : std::nullopt);
              table.Put(record, 3, I16(static_cast<int16_t>(c)));
              keys.push_back(Table::Key(info, record));
            }
          }
        // Search on A = 2; on A = 2 and B starting with "ab"; on A and B.
        Bytes search = table.NewRecord();
        table.Put(search, 1, I32(2));
        table.Put(search, 2, Str("ab"));
        const Bytes searchKey = Table::Key(info, search);
        // Start 0 matches every key; 5 covers A's indicator and value; 8 adds B's indicator and
        // "ab"; 12 covers A and all of B, so C alone is left free.
        for (size_t start : {size_t{0}, size_t{5}, size_t{8}, size_t{12}}) {
          Bytes low = searchKey, high = searchKey;
          // Both completions overwrite the bytes from `start` to the end of the key; a key must
          // lie between them exactly when its first `start` bytes equal the search key's.
          SetLowBytes(info, low.data(), start);
          SetHighBytes(info, high.data(), start);
          for (const Bytes& k : keys) {
            const bool matches = CompareKeys(info, k.data(), searchKey.data(), start) == CMP_EQUAL;
            const bool inside = CompareWhole(info, low, k) <= 0 && CompareWhole(info, k, high) <= 0;
            ASSERT_EQ(inside, matches)
                << "locale " << locale << " desc " << descendingB << " unique " << unique << " start "
                << start << " key of B=" << k[6] << k[7] << k[8];
          }
        }
      }
    }
  }
}

TEST(PartialKeys, CompletionEdges) {
  Table table({{"A", TYPE_INT32}, {"B", TYPE_ZSTRING, 3}});
  // A ascending INT32 (5 bytes), B descending 3-character string (5 bytes) and a 4-byte record-ID
  // suffix: 14 bytes.
  const TKeyInformation info = table.Info(table.Index({1, 2}, {false, true}, false));
  Bytes record = table.NewRecord(9);
  table.Put(record, 1, I32(1));
  table.Put(record, 2, Str("x"));
  const Bytes key = Table::Key(info, record);

  Bytes high = key;
  // A start equal to KeySize leaves nothing to fill, so the key is unchanged.
  SetHighBytes(info, high.data(), info.KeySize);
  EXPECT_EQ(high, key);

  Bytes low = key;
  SetLowBytes(info, low.data(), 0);
  // With start 0 the low completion fills an ascending segment with 00 bytes and a descending one
  // with FF bytes, indicators included, and the suffix with 00; the high completion is the mirror
  // image.
  EXPECT_EQ(low, (Bytes{0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
  SetHighBytes(info, high.data(), 0);
  EXPECT_EQ(high, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

  // The real extremes: NULL first in an ascending field, last in a descending one.
  Bytes lowest(info.KeySize), highest(info.KeySize);
  // Unlike the completions, these put the real indicator values 0 and 1 in the indicator bytes,
  // with the segment bytes still at their extremes.
  FillAllLowBytes(info, lowest.data());
  FillAllHighBytes(info, highest.data());
  EXPECT_EQ(lowest, (Bytes{0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
  EXPECT_EQ(highest, (Bytes{1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_LT(CompareWhole(info, lowest, key), 0);
  EXPECT_GT(CompareWhole(info, highest, key), 0);

  // Under a locale string bytes take the locale's first and last characters.
  const TKeyInformation spanish = table.Info(table.Index({1, 2}), kSpanish);
  // Under a locale the high completion of the string's remaining bytes uses map[255], which is not
  // 0xFF; start 7 keeps A, B's indicator and 'x'.
  const os::TCharMap& map = spanish.CharMap();
  Bytes k = Table::Key(spanish, record);
  SetHighBytes(spanish, k.data(), 7);
  EXPECT_EQ(k, (Bytes{1, 0x80, 0, 0, 1, 1, 'x', map[255], map[255], map[255]}));
  EXPECT_NE(map[255], 0xFF);
}

// ---- key arithmetic ------------------------------------------------------------------

TEST(KeyArithmetic, StepsCarryThroughBytesInIndexOrder) {
  Table table({{"A", TYPE_INT32}, {"B", TYPE_INT16}});
  // A ascending INT32 then B descending INT16, unique: 8 bytes, where position 4 is A's last byte
  // and position 7 is B's last byte.
  const TKeyInformation info = table.Info(table.Index({1, 2}, {false, true}));
  auto key = [&](int32_t a, int16_t b) {
    Bytes record = table.NewRecord();
    table.Put(record, 1, I32(a));
    table.Put(record, 2, I16(b));
    return Table::Key(info, record);
  };
  struct Case {
    const char* label;
    Bytes start;
    size_t position;
    bool increment;
    Bytes expected;
  };
  // On descending B an increment moves to the next key in index order, which is a smaller value: 5
  // steps to 4, and 0 borrows through both bytes to -1.
  const Case cases[] = {
      {"ascending byte", key(7, 0), 4, true, key(8, 0)},
      {"ascending carry", key(255, 0), 4, true, key(256, 0)},
      {"ascending carry through the sign", key(-1, 0), 4, true, key(0, 0)},
      {"ascending borrow", key(256, 0), 4, false, key(255, 0)},
      {"descending steps down", key(7, 5), 7, true, key(7, 4)},
      {"descending carry", key(7, 0), 7, true, key(7, -1)},
      {"descending borrow", key(7, -1), 7, false, key(7, 0)},
      // B's highest value comes first in index order: stepping back from it
      // wraps both value bytes and reaches B's indicator byte, which moves
      // to a byte before every real value of a descending field.
      {"descending borrow into the indicator", key(7, INT16_MAX), 7, false, Bytes{1, 0x80, 0, 0, 7, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    Bytes k = c.start;
    // Both step the byte at `position` by one in index order, carrying or borrowing toward the
    // start of the key, and return true when the key moved.
    const bool ok = c.increment ? IncLastByte(info, k.data(), c.position, info.KeySize)
                                : DecLastByte(info, k.data(), c.position, info.KeySize);
    EXPECT_TRUE(ok) << c.label;
    EXPECT_EQ(k, c.expected) << c.label;
    // Each step must move the key in the asked direction under CompareKeys, not only change its
    // bytes.
    EXPECT_EQ(CompareWhole(info, k, c.start), c.increment ? CMP_GREATER : CMP_LESS) << c.label;
  }

  // Past either end the key becomes the last (first) key.
  Bytes high(info.KeySize), low(info.KeySize);
  // The all-high and all-low completions are the last and first possible keys; stepping past them
  // returns false and leaves the key as it was.
  SetHighBytes(info, high.data(), 0);
  SetLowBytes(info, low.data(), 0);
  Bytes k = high;
  EXPECT_FALSE(IncLastByte(info, k.data(), 7, info.KeySize));
  EXPECT_EQ(k, high);
  k = low;
  EXPECT_FALSE(DecLastByte(info, k.data(), 7, info.KeySize));
  EXPECT_EQ(k, low);

  // Buffers: the last byte of a partial key.
  k = key(41, 3);
  // A length of 5 steps only A's last byte, so 41 becomes 42; the comparisons look at those 5
  // bytes only.
  EXPECT_TRUE(IncKeyBuffer(info, k.data(), 5, true));
  EXPECT_EQ(CompareKeys(info, k.data(), key(42, 3).data(), 5), CMP_EQUAL);
  EXPECT_TRUE(DecKeyBuffer(info, k.data(), 5, false));
  EXPECT_EQ(CompareKeys(info, k.data(), key(41, 3).data(), 5), CMP_EQUAL);
}

TEST(KeyArithmetic, KeysWithoutFieldsStepAsPlainBytes) {
  // With no fields the key is plain bytes stepped as an unsigned big-endian number: 00 FF + 1 is
  // 01 00, and FF FF cannot step.
  TKeyInformation physical;  // physical order: no key description
  Bytes k = {0x00, 0xFF};
  EXPECT_TRUE(IncLastByte(physical, k.data(), 1, 2));
  EXPECT_EQ(k, (Bytes{0x01, 0x00}));
  k = {0xFF, 0xFF};
  EXPECT_FALSE(IncLastByte(physical, k.data(), 1, 2));
  EXPECT_EQ(k, (Bytes{0xFF, 0xFF}));
  // A length of 0 leaves no byte to step, so the call returns false.
  EXPECT_FALSE(DecKeyBuffer(physical, k.data(), 0, false));
}

TEST(KeyArithmetic, CollatedStringsStepToTheNextDifferentCharacter) {
  Table table({{"S", TYPE_ZSTRING, 5}});
  const TKeyInformation info = table.Info(table.Index({1}), kSpanish);
  const os::TDataLocale& spanish = *os::FindLocale(kSpanish);
  auto key = [&](const std::string& s) {
    Bytes record = table.NewRecord();
    table.Put(record, 1, Str(s));
    return Table::Key(info, record);
  };
  // Compares two single characters under the Spanish locale, case-sensitively, to check where a
  // step landed.
  auto collate = [&](uint8_t a, uint8_t b) {
    const char ca = static_cast<char>(a), cb = static_cast<char>(b);
    return spanish.Compare(&ca, 1, &cb, 1, false);
  };

  // "abz" + 1 at the z: the next character up that is not a z in disguise.
  const Bytes start = key("abz");
  Bytes k = start;
  // Length 4 is the indicator plus "abz", so the step acts on the 'z'.
  ASSERT_TRUE(IncKeyBuffer(info, k.data(), 4, true));
  EXPECT_EQ(CompareKeys(info, k.data(), start.data(), 4), CMP_GREATER);
  EXPECT_EQ(k[1], 'a');
  EXPECT_EQ(k[2], 'b');
  EXPECT_GT(collate(k[3], 'z'), 0);
  // No character from 32 to 255 may collate strictly between 'z' and the new character, so the
  // step lands on the next collation value up.
  for (int c = 32; c < 256; ++c)
    EXPECT_FALSE(collate(static_cast<uint8_t>(c), 'z') > 0 && collate(static_cast<uint8_t>(c), k[3]) < 0)
        << c;
  // And back down.
  ASSERT_TRUE(DecKeyBuffer(info, k.data(), 4, true));
  // Stepping back gives a key that compares equal to "abz" on these bytes, which need not be the
  // same bytes.
  EXPECT_EQ(CompareKeys(info, k.data(), start.data(), 4), CMP_EQUAL);

  // Whole key: bytes after the terminator do not count, so the terminator
  // itself becomes the first character of the map that the collation does
  // not ignore (the control characters before the tab are ignored).
  const Bytes ab = key("ab");
  k = ab;
  ASSERT_TRUE(IncKeyBuffer(info, k.data(), info.KeySize, true));
  EXPECT_EQ(k, (Bytes{1, 'a', 'b', '\t', 0, 0, 0}));
  EXPECT_EQ(CompareWhole(info, k, ab), CMP_GREATER);
  k = ab;
  ASSERT_TRUE(DecKeyBuffer(info, k.data(), info.KeySize, true));
  // The decrement keeps 'a' and replaces the 'b' with a character that collates before it, which
  // sorts before "ab".
  EXPECT_EQ(CompareWhole(info, k, ab), CMP_LESS);
  EXPECT_EQ(k[1], 'a');
  EXPECT_LT(collate(k[2], 'b'), 0);
}

TEST(KeyArithmetic, InclusiveStepsRepeatUntilTheCollatedKeyMoves) {
  // In the traditional Spanish sort "CH" is one letter after C, so raising
  // the H of "aCH" gives "aCi", which sorts before "aCH".
  Table table({{"S", TYPE_ZSTRING, 5}});
  const TKeyInformation info = table.Info(table.Index({1}), kSpanishTraditional);
  Bytes record = table.NewRecord();
  table.Put(record, 1, Str("aCH"));
  const Bytes start = Table::Key(info, record);

  Bytes once = start;
  // A single step (false) changes the last character once; the result then sorts before the start,
  // as the comment above explains.
  ASSERT_TRUE(IncKeyBuffer(info, once.data(), 4, false));
  EXPECT_EQ(once[3], 'i');
  EXPECT_EQ(CompareKeys(info, once.data(), start.data(), 4), CMP_LESS);

  Bytes moved = start;
  // The inclusive step (true) repeats until the key compares above the start.
  ASSERT_TRUE(IncKeyBuffer(info, moved.data(), 4, true));
  EXPECT_EQ(CompareKeys(info, moved.data(), start.data(), 4), CMP_GREATER);
}

// ---- full-text word keys ----------------------------------------------------------

TEST(TextKeys, HeaderThenWordThenNumber) {
  Table table({{"Texto", TYPE_ZSTRING, 20}});
  // Builds a word key of TEXT_KEY_SIZE bytes: the header byte, the word at textkey::kWord, then
  // the number as 4 big-endian bytes at textkey::kNumber; e.g. 5 becomes 00 00 00 05.
  auto word = [](uint8_t header, const std::string& w, uint32_t number) {
    Bytes k(TEXT_KEY_SIZE);
    k[0] = header;
    std::memcpy(k.data() + textkey::kWord, w.data(), w.size());
    for (int i = 0; i < 4; ++i) k[textkey::kNumber + i] = static_cast<uint8_t>(number >> (24 - 8 * i));
    return k;
  };
  const TKeyInformation ansi = table.Info(MakeTextIndexDefinition(), LOCALE_ANSI_STD, TEXT_INDEX_POS);
  const TKeyInformation spanish = table.Info(MakeTextIndexDefinition(), kSpanish, TEXT_INDEX_POS);
  // The header byte decides first: header 1 with "zeta" sorts before header 2 with "alfa".
  EXPECT_EQ(CompareWhole(ansi, word(1, "zeta", 1), word(2, "alfa", 1)), CMP_LESS);
  // Under byte order ó sorts after o whatever the numbers; under Spanish the two words collate
  // equal, so the numbers 1 and 2 decide.
  EXPECT_EQ(CompareWhole(ansi, word(1, "canci\xF3n", 1), word(1, "cancion", 2)), CMP_GREATER);
  EXPECT_EQ(CompareWhole(spanish, word(1, "canci\xF3n", 1), word(1, "cancion", 2)), CMP_LESS);
  EXPECT_EQ(CompareWhole(spanish, word(1, "\xF1u", 9), word(1, "oso", 1)), CMP_LESS);
  EXPECT_EQ(CompareWhole(spanish, word(1, "oso", 3), word(1, "oso", 3)), CMP_EQUAL);

  // A word prefix completes to the range of words that start with it.
  Bytes low = word(1, "can", 0), high = low;
  // The completions from byte 6 must take in every word starting with "can" and leave out "cam",
  // "cb" and the shorter "ca".
  SetLowBytes(spanish, low.data(), 6);
  SetHighBytes(spanish, high.data(), 6);
  for (const char* w : {"can", "canci\xF3n", "canto", "cano"})
    EXPECT_TRUE(CompareWhole(spanish, low, word(1, w, 5)) <= 0 &&
                CompareWhole(spanish, word(1, w, 5), high) <= 0)
        << w;
  for (const char* w : {"cam", "cb", "ca"})
    EXPECT_FALSE(CompareWhole(spanish, low, word(1, w, 5)) <= 0 &&
                 CompareWhole(spanish, word(1, w, 5), high) <= 0)
        << w;
}

// ---- key description -------------------------------------------------------------

TEST(KeyInformation, CopiesTheDescriptorAndResolvesFields) {
  Table table({{"A", TYPE_INT32}, {"B", TYPE_BCD, 0, 0, 2}, {"C", TYPE_ZSTRING, 9}});
  TIndexDefinition d = table.Index({3, 2}, {true, false}, false, true);
  d.IndexName = "ByCB";
  d.KeyCompressionType = BOTH_COMPRESS;
  // A non-unique, case-insensitive description at position 4 under kSpanish, with C descending
  // first and the BCD second.
  const TKeyInformation info = table.Info(d, kSpanish, 4);
  EXPECT_EQ(info.IndexPos, 4);
  EXPECT_EQ(info.IndexName, "ByCB");
  // C's 9 characters index as 10 bytes plus the indicator (11), the BCD as 8 plus the indicator
  // (9), then the 4-byte record-ID suffix; the BCD segment therefore starts at offset 11.
  EXPECT_EQ(info.KeySize, 11 + 9 + 4);
  EXPECT_EQ(info.KeyFieldCount, 2);
  EXPECT_EQ(info.KeyFieldDefinitions[0], table.Fields().GetFieldDefinitionByNumber(3));
  EXPECT_EQ(info.KeyFieldDefinitions[1], table.Fields().GetFieldDefinitionByNumber(2));
  EXPECT_TRUE(info.KeyDescendingFields[0]);
  EXPECT_FALSE(info.KeyDescendingFields[1]);
  EXPECT_TRUE(info.KeyCaseInsensitive);
  EXPECT_FALSE(info.KeyUnique);
  EXPECT_EQ(info.KeyCompressionType, BOTH_COMPRESS);
  EXPECT_EQ(info.Segments[1].KeyOffset, 11);
  // Only the string segment is marked collated under the locale; the BCD segment is not.
  EXPECT_TRUE(info.Segments[0].Collated);
  EXPECT_FALSE(info.Segments[1].Collated);
  EXPECT_EQ(info.LocaleID, kSpanish);

  TKeyInformation physical = info;
  // Rebuilding a filled description at PHYSICAL_INDEX_POS replaces it: size and counts go back to
  // zero, nothing of the earlier index is kept.
  UpdateKeyInformation(physical, PHYSICAL_INDEX_POS, d, table.Fields(), kSpanish, "Keys");
  EXPECT_EQ(physical.IndexPos, PHYSICAL_INDEX_POS);
  EXPECT_EQ(physical.KeySize, 0);
  EXPECT_EQ(physical.KeyFieldCount, 0);
  EXPECT_EQ(physical.SegmentCount, 0);
}

TEST(KeyInformation, InconsistentDescriptorsAreRefused) {
  Table table({{"A", TYPE_INT32}, {"M", TYPE_BLOB}});
  struct Case {
    const char* label;
    std::function<void(TIndexDefinition&)> damage;
  };
  // Each case damages a valid one-field index definition in one way: a wrong key size, a missing
  // field, a BLOB field or an impossible field count.
  const Case cases[] = {
      {"key size too small", [](TIndexDefinition& d) { d.KeySize -= 1; }},
      {"key size too large", [](TIndexDefinition& d) { d.KeySize += 4; }},
      {"unknown field", [](TIndexDefinition& d) { d.KeyFields[0] = 9; }},
      {"BLOB field", [](TIndexDefinition& d) { d.KeyFields[0] = 2; }},
      {"too many key fields", [](TIndexDefinition& d) { d.KeyFieldCount = 200; }},
  };
  for (const Case& c : cases) {
    TIndexDefinition d = table.Index({1});
    c.damage(d);
    TKeyInformation info;
    // RaisedCode runs the call and returns the error code it raised, which must be
    // VORLEX_HEADERCORRUPT in each case.
    EXPECT_EQ(RaisedCode([&] { UpdateKeyInformation(info, 1, d, table.Fields(), 0, "Keys"); }),
              VORLEX_HEADERCORRUPT)
        << c.label;
  }
  const TKeyInformation info = table.Info(table.Index({1}));
  // A record one byte shorter than the description's RecordSizeNeeded is refused with the same
  // error instead of being read.
  Bytes shortRecord(info.RecordSizeNeeded - 1);
  Bytes key(info.KeySize);
  EXPECT_EQ(RaisedCode([&] { GetKeyValues(info, shortRecord, key.data()); }), VORLEX_HEADERCORRUPT);
}

}  // namespace
}  // namespace vorlex
