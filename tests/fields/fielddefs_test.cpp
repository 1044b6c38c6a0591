/*
 * Checks TFieldDefinitions, which holds a table's field descriptors. AddFields takes a set already
 * laid out by the test helper LayoutFields, checks the limits on field count, BLOB count and
 * record length, and only then replaces the current set and marks it dirty. Each descriptor's
 * derived sizes follow from its type and length. EncodeFieldDefinition and DecodeFieldDefinition
 * map one descriptor to FIELD_DEFINITION_SIZE bytes, keeping only the stored members. DecodeArea
 * followed by CheckDescriptors rebuilds a stored area and raises VORLEX_HEADERCORRUPT for any
 * inconsistency. Lookups by position, by number and by case-insensitive name also reach the two
 * hidden fields, RecordID and RecordHash.
 */
#include "engine/format/fielddefs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/format/coding.h"
#include "fields/fieldtest.h"

namespace vorlex {
namespace {

using test::Field;
using test::LayoutFields;
using test::RaisedCode;

// Each field takes DataSize + 1 bytes after a 25-byte start, and the total is raised to the next
// multiple of 8. For example, no fields gives 25 → 32, FLOAT + SMALLINT + VARCHAR(2) gives 25 + 9
// + 3 + 4 = 41 → 48, and BCD + BLOB gives 25 + 35 + 9 = 69 → 72. The 25 bytes end where RecordHash
// ends: offset 9 + 16, as the Lookups test shows.
TEST(FieldDefinitions, RecordLengthIsRunningLengthRaisedToMultipleOf8) {
  TFieldDefinition expression = Field("Calc", TYPE_INT64);
  expression.ExpressionField = true;
  struct Case {
    const char* name;
    std::vector<TFieldDefinition> fields;
    uint32_t recordLength;
  } cases[] = {
      {"no fields", {}, 32},
      {"one INTEGER: 25 + 5", {Field("A", TYPE_INT32)}, 32},
      {"one VARCHAR(1): 25 + 3", {Field("A", TYPE_ZSTRING, 1)}, 32},
      {"exact multiple stays: 25 + 9 + 3 + 3",
       {Field("A", TYPE_FLOAT), Field("B", TYPE_INT16), Field("C", TYPE_BOOL)},
       40},
      {"one past a multiple: 25 + 9 + 3 + 4",
       {Field("A", TYPE_FLOAT), Field("B", TYPE_INT16), Field("C", TYPE_ZSTRING, 2)},
       48},
      {"WIDECHAR(10) takes 21 + 1", {Field("A", TYPE_ZSTRING, 10, SUBTYPE_UNICODE)}, 48},
      {"BCD 35, BLOB 9", {Field("A", TYPE_BCD, 0, 0, 2), Field("B", TYPE_BLOB)}, 72},
      {"expression field takes no space", {Field("A", TYPE_INT32), expression}, 32},
  };
  for (auto& c : cases) {
    LayoutFields(c.fields);
    TFieldDefinitions defs;
    defs.AddFields(c.fields, "t");
    EXPECT_EQ(defs.GetRecordLength(), c.recordLength) << c.name;
    EXPECT_EQ(defs.GetFieldCount(), c.fields.size()) << c.name;
    // Even a successful AddFields with no fields leaves the set dirty.
    EXPECT_TRUE(defs.GetFieldsAreDirty()) << c.name;
  }
}

// ZSTRING takes length + 1 bytes, and the Unicode subtype takes 2 × length + 1. BCD is 34 bytes
// whatever its decimals. BYTES, VARBYTES and the UINT32 case take their Length as the size.
TEST(FieldDefinitions, DataSizeFollowsTypeAndLength) {
  struct Case {
    TFieldDefinition field;
    uint16_t dataSize;
  } cases[] = {
      {Field("A", TYPE_ZSTRING, 20), 21},
      {Field("A", TYPE_ZSTRING, 20, SUBTYPE_FIXED), 21},
      {Field("A", TYPE_ZSTRING, 20, SUBTYPE_UNICODE), 41},
      {Field("A", TYPE_ZSTRING, TYPE_GUID_LENGTH, SUBTYPE_GUID), 39},
      {Field("A", TYPE_DATE), 4},
      {Field("A", TYPE_BLOB, 0, SUBTYPE_MEMO), 8},
      {Field("A", TYPE_BOOL), 2},
      {Field("A", TYPE_INT16), 2},
      {Field("A", TYPE_INT32, 0, SUBTYPE_AUTOINC), 4},
      {Field("A", TYPE_FLOAT, 0, SUBTYPE_MONEY), 8},
      {Field("A", TYPE_BCD, 0, 0, 4), 34},
      {Field("A", TYPE_BYTES, 16), 16},
      {Field("A", TYPE_TIME), 4},
      {Field("A", TYPE_TIMESTAMP), 8},
      {Field("A", TYPE_UINT16), 2},
      {Field("A", TYPE_VARBYTES, 100), 100},
      {Field("A", TYPE_INT64), 8},
      {Field("A", TYPE_UINT32, 7), 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.field.DataSize, c.dataSize)
        << NativeDataTypeToSQLString(c.field) << " type " << int(c.field.DataType);
  }
  // UpdateFieldDecimals copies Decimals into DataDecimals for a BCD field, so 0 becomes 3 here.
  TFieldDefinition bcd = Field("A", TYPE_BCD, 0, 0, 3);
  bcd.DataDecimals = 0;
  UpdateFieldDecimals(bcd);
  EXPECT_EQ(bcd.DataDecimals, 3);
}

// DECIMAL prints Length then Decimals, so a BCD field built with length 0 and 2 decimals reads
// DECIMAL(0,2). An unknown type gives an empty string.
TEST(FieldDefinitions, SqlTypeNames) {
  struct Case {
    TFieldDefinition field;
    const char* text;
  } cases[] = {
      {Field("A", TYPE_ZSTRING, 20), "VARCHAR(20)"},
      {Field("A", TYPE_ZSTRING, 3, SUBTYPE_FIXED), "CHAR(3)"},
      {Field("A", TYPE_ZSTRING, 10, SUBTYPE_UNICODE), "WIDECHAR(10)"},
      {Field("A", TYPE_ZSTRING, 38, SUBTYPE_GUID), "GUID"},
      {Field("A", TYPE_DATE), "DATE"},
      {Field("A", TYPE_BLOB), "BLOB"},
      {Field("A", TYPE_BLOB, 0, SUBTYPE_MEMO), "MEMO"},
      {Field("A", TYPE_BLOB, 0, SUBTYPE_GRAPHIC), "GRAPHIC"},
      {Field("A", TYPE_BOOL), "BOOLEAN"},
      {Field("A", TYPE_INT16), "SMALLINT"},
      {Field("A", TYPE_INT32), "INTEGER"},
      {Field("A", TYPE_INT32, 0, SUBTYPE_AUTOINC), "AUTOINC"},
      {Field("A", TYPE_FLOAT), "FLOAT"},
      {Field("A", TYPE_FLOAT, 0, SUBTYPE_MONEY), "MONEY"},
      {Field("A", TYPE_BCD, 0, 0, 2), "DECIMAL(0,2)"},
      {Field("A", TYPE_BYTES, 16), "BYTES(16)"},
      {Field("A", TYPE_TIME), "TIME"},
      {Field("A", TYPE_TIMESTAMP), "TIMESTAMP"},
      {Field("A", TYPE_UINT16), "WORD"},
      {Field("A", TYPE_VARBYTES, 9), "VARBYTES(9)"},
      {Field("A", TYPE_INT64), "LARGEINT"},
      {Field("A", TYPE_UNKNOWN), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NativeDataTypeToSQLString(c.field), c.text);
}

// One descriptor's stored layout, little-endian: number at 0; name at 2 (a length byte plus 60);
// description at 63 (1 + 100); type at 164, subtype at 165; Length at 166; Decimals at 168;
// DataSize at 169; DataDecimals at 171; Offset at 172; Required at 174; CharCase at 175. Minimum,
// Maximum and Default follow at 176, 277 and 378, 101 bytes apart. Compression is at 479 and
// Hidden at 485.
TEST(FieldDefinitions, DescriptorStoresOnlyStoredMembersAtTheirOffsets) {
  using namespace coding;
  TFieldDefinition d;
  d.FieldNum = 7;
  d.FieldName = "Importe";
  d.Description = "Importe total";
  d.DataType = TYPE_BCD;
  d.SubType = 0;
  d.Length = 0x0102;  // not a sensible value: shows the byte order
  d.Decimals = 2;
  d.DataSize = 34;
  d.DataDecimals = 2;
  d.Offset = 0x0304;
  d.Required = true;
  d.CharCase = UPPER_CASE;
  d.Minimum = "-10.5";
  d.Maximum = "99999";
  d.Default = "0";
  d.Compression = BEST_COMPRESSION;
  d.Hidden = true;
  // Members that live only in memory.
  int tokens = 0;
  d.ExpressionField = true;
  d.ExpressionTokens = &tokens;
  d.FieldOrigin = "origin";
  d.OriginFieldNum = 0xFFFF;
  d.FieldPos = 0xFFFF;
  d.FieldDatabaseOrigin = "db";

  // The 0xEE fill shows that the encoder writes every byte of the descriptor: unused text bytes,
  // bytes 480..484 and everything from 486 on must come out zero.
  std::vector<uint8_t> b(FIELD_DEFINITION_SIZE, 0xEE);
  EncodeFieldDefinition(d, b.data());
  EXPECT_EQ(GetU16(&b[0]), 7);
  EXPECT_EQ(GetShortString(&b[2], 60), "Importe");
  EXPECT_EQ(b[2 + 1 + 7], 0) << "bytes past a text are zero";
  EXPECT_EQ(GetShortString(&b[63], 100), "Importe total");
  EXPECT_EQ(b[164], TYPE_BCD);
  EXPECT_EQ(b[166], 0x02);
  // A Length of 0x0102 stores 0x02 first, showing the byte order.
  EXPECT_EQ(b[167], 0x01);
  EXPECT_EQ(b[168], 2);
  EXPECT_EQ(GetU16(&b[169]), 34);
  EXPECT_EQ(b[171], 2);
  EXPECT_EQ(GetU16(&b[172]), 0x0304);
  EXPECT_EQ(b[174], 1);
  EXPECT_EQ(b[175], UPPER_CASE);
  EXPECT_EQ(GetShortString(&b[176], 100), "-10.5");
  EXPECT_EQ(GetShortString(&b[277], 100), "99999");
  EXPECT_EQ(GetShortString(&b[378], 100), "0");
  // BEST_COMPRESSION is stored as the byte 9.
  EXPECT_EQ(b[479], 9);
  EXPECT_EQ(b[485], 1);
  for (size_t i = 480; i < 485; ++i) EXPECT_EQ(b[i], 0) << "ExpressionField/ExpressionTokens byte " << i;
  for (size_t i = 486; i < FIELD_DEFINITION_SIZE; ++i)
    ASSERT_EQ(b[i], 0) << "memory-only or reserved byte " << i;

  // Decoding restores each stored member, while the memory-only ones (expression flag and tokens,
  // origins, positions) come back at their defaults.
  TFieldDefinition back = DecodeFieldDefinition(b.data());
  EXPECT_EQ(back.FieldNum, d.FieldNum);
  EXPECT_EQ(back.FieldName, d.FieldName);
  EXPECT_EQ(back.Description, d.Description);
  EXPECT_EQ(back.DataType, d.DataType);
  EXPECT_EQ(back.Length, d.Length);
  EXPECT_EQ(back.Decimals, d.Decimals);
  EXPECT_EQ(back.DataSize, d.DataSize);
  EXPECT_EQ(back.DataDecimals, d.DataDecimals);
  EXPECT_EQ(back.Offset, d.Offset);
  EXPECT_EQ(back.Required, d.Required);
  EXPECT_EQ(back.CharCase, d.CharCase);
  EXPECT_EQ(back.Minimum, d.Minimum);
  EXPECT_EQ(back.Maximum, d.Maximum);
  EXPECT_EQ(back.Default, d.Default);
  EXPECT_EQ(back.Compression, d.Compression);
  EXPECT_EQ(back.Hidden, d.Hidden);
  EXPECT_FALSE(back.ExpressionField);
  EXPECT_EQ(back.ExpressionTokens, nullptr);
  EXPECT_EQ(back.FieldOrigin, "");
  EXPECT_EQ(back.OriginFieldNum, 0);
  EXPECT_EQ(back.FieldPos, 0);
  EXPECT_EQ(back.FieldDatabaseOrigin, "");
}

// A 70-character name is cut to 60 and a 150-character default to 100, and the length bytes record
// the cut sizes.
TEST(FieldDefinitions, OverlongTextsAreCutToTheirField) {
  TFieldDefinition d = Field(std::string(70, 'N'), TYPE_ZSTRING, 10);
  d.Default = std::string(150, 'x');
  std::vector<uint8_t> b(FIELD_DEFINITION_SIZE);
  EncodeFieldDefinition(d, b.data());
  EXPECT_EQ(b[2], 60);
  EXPECT_EQ(b[378], 100);
  TFieldDefinition back = DecodeFieldDefinition(b.data());
  EXPECT_EQ(back.FieldName, std::string(60, 'N'));
  EXPECT_EQ(back.Default, std::string(100, 'x'));
}

// 128 BLOB fields are accepted; a 129th makes AddFields raise VORLEX_BLOBLIMIT on a fresh set.
TEST(FieldDefinitions, BlobFieldLimit) {
  std::vector<TFieldDefinition> fields;
  for (int i = 0; i < 128; ++i) fields.push_back(Field("B" + std::to_string(i), TYPE_BLOB));
  LayoutFields(fields);
  TFieldDefinitions defs;
  defs.AddFields(fields, "t");
  EXPECT_EQ(defs.GetBlobFieldCount(), 128);

  fields.push_back(Field("B128", TYPE_BLOB));
  LayoutFields(fields);
  TFieldDefinitions other;
  EXPECT_EQ(RaisedCode([&] { other.AddFields(fields, "t"); }), VORLEX_BLOBLIMIT);
}

TEST(FieldDefinitions, RecordSizeLimitAndRefusedSetsKeepTheCurrentDescriptors) {
  // 25 + 127 x 513 + 352 = 65528, the largest record slot.
  std::vector<TFieldDefinition> fields;
  // 127 × 513 = 65151, plus 25 and 352 gives 65528, which is already a multiple of 8.
  for (int i = 0; i < 127; ++i) fields.push_back(Field("F" + std::to_string(i), TYPE_BYTES, 512));
  fields.push_back(Field("Last", TYPE_BYTES, 351));
  LayoutFields(fields);
  TFieldDefinitions defs;
  defs.AddFields(fields, "t");
  EXPECT_EQ(defs.GetRecordLength(), 65528u);

  // A small valid set is installed and marked clean, so the refused call below can be seen to
  // leave it untouched.
  std::vector<TFieldDefinition> small = {Field("A", TYPE_INT32), Field("M", TYPE_BLOB)};
  LayoutFields(small);
  defs.AddFields(small, "t");
  defs.SetFieldsAreDirty(false);

  fields.back() = Field("Last", TYPE_BYTES, 352);  // one byte more: 65536
  LayoutFields(fields);
  EXPECT_EQ(RaisedCode([&] { defs.AddFields(fields, "t"); }), VORLEX_RECTOOBIG);
  // After the refusal the earlier set remains: 2 fields, record length 25 + 5 + 9 = 39 → 40, one
  // BLOB, and still not dirty.
  EXPECT_EQ(defs.GetFieldCount(), 2);
  EXPECT_EQ(defs.GetRecordLength(), 40u);
  EXPECT_EQ(defs.GetBlobFieldCount(), 1);
  EXPECT_FALSE(defs.GetFieldsAreDirty());

  // The count check fires even though these fields all share one name and were never laid out.
  std::vector<TFieldDefinition> tooMany(MAX_NUM_FIELDS + 1, Field("X", TYPE_BOOL));
  EXPECT_EQ(RaisedCode([&] { defs.AddFields(tooMany, "t"); }), VORLEX_FLDLIMIT);
}

TEST(FieldDefinitions, Lookups) {
  std::vector<TFieldDefinition> fields = {Field("Codigo", TYPE_INT32), Field("Nombre", TYPE_ZSTRING, 40),
                                          Field("A\xD1O", TYPE_INT16)};  // "AÑO" in Windows-1252
  LayoutFields(fields);
  TFieldDefinitions defs;
  defs.AddFields(fields, "t");

  // Positions run from 0 to count - 1. Position -1 is RecordID and -2 is RecordHash; any other
  // position gives nullptr.
  ASSERT_NE(defs.GetFieldDefinitionByPos(0), nullptr);
  EXPECT_EQ(defs.GetFieldDefinitionByPos(0)->FieldName, "Codigo");
  EXPECT_EQ(defs.GetFieldDefinitionByPos(2)->FieldName, "A\xD1O");
  EXPECT_EQ(defs.GetFieldDefinitionByPos(3), nullptr);
  EXPECT_EQ(defs.GetFieldDefinitionByPos(-3), nullptr);

  const TFieldDefinition* id = defs.GetFieldDefinitionByPos(-1);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->FieldName, "RecordID");
  EXPECT_EQ(id->FieldNum, RECORDID_FIELD_NUM);
  EXPECT_EQ(id->DataType, TYPE_INT32);
  EXPECT_EQ(id->DataSize, 4);
  EXPECT_EQ(id->Offset, 5);
  const TFieldDefinition* hash = defs.GetFieldDefinitionByPos(-2);
  ASSERT_NE(hash, nullptr);
  EXPECT_EQ(hash->FieldName, "RecordHash");
  EXPECT_EQ(hash->FieldNum, RECORDHASH_FIELD_NUM);
  EXPECT_EQ(hash->DataType, TYPE_BYTES);
  EXPECT_EQ(hash->SubType, SUBTYPE_MD5);
  EXPECT_EQ(hash->Length, 16);
  EXPECT_EQ(hash->DataSize, 16);
  EXPECT_EQ(hash->Offset, 9);

  // Numbers start at 1, so 0 and count + 1 give nullptr. The hidden fields' numbers return the
  // same objects as their negative positions.
  EXPECT_EQ(defs.GetFieldDefinitionByNumber(2)->FieldName, "Nombre");
  EXPECT_EQ(defs.GetFieldDefinitionByNumber(RECORDID_FIELD_NUM), id);
  EXPECT_EQ(defs.GetFieldDefinitionByNumber(RECORDHASH_FIELD_NUM), hash);
  EXPECT_EQ(defs.GetFieldDefinitionByNumber(0), nullptr);
  EXPECT_EQ(defs.GetFieldDefinitionByNumber(4), nullptr);

  struct Case {
    const char* name;
    uint16_t number;
  } cases[] = {
      {"NOMBRE", 2},
      {"nombre", 2},
      {"codigo", 1},
      {"a\xF1o", 3},  // "año"
      {"recordid", RECORDID_FIELD_NUM},
      {"RECORDHASH", RECORDHASH_FIELD_NUM},
      {"Nombre ", 0},
      {"Nom", 0},
      {"", 0},
  };
  // Name matching ignores case, including the Windows-1252 pair 0xD1/0xF1, but a trailing blank or
  // a mere prefix finds nothing and gives 0.
  for (const auto& c : cases) EXPECT_EQ(defs.GetFieldNumber(c.name), c.number) << c.name;
}

// Lookup by number follows the FieldNum stored in each descriptor, not its position in the set.
TEST(FieldDefinitions, LookupByNumberWhenNumbersDoNotFollowPositions) {
  std::vector<TFieldDefinition> fields = {Field("A", TYPE_INT32), Field("B", TYPE_INT32)};
  LayoutFields(fields);
  fields[0].FieldNum = 2;
  fields[1].FieldNum = 1;
  TFieldDefinitions defs;
  defs.AddFields(fields, "t");
  EXPECT_EQ(defs.GetFieldDefinitionByNumber(1)->FieldName, "B");
  EXPECT_EQ(defs.GetFieldDefinitionByNumber(2)->FieldName, "A");
}

// UpdateFieldDefinitionByPos copies only name, subtype, description, Required, Minimum, Maximum
// and Default. Type, length, sizes, offset, case and Hidden stay as laid out; B still sits at 25 +
// 5 = 30. The update marks the set dirty. Position 2, past the end, and -1, a hidden field, return
// false.
TEST(FieldDefinitions, UpdateByPosKeepsTheRecordLayout) {
  std::vector<TFieldDefinition> fields = {Field("A", TYPE_INT32), Field("B", TYPE_ZSTRING, 10)};
  LayoutFields(fields);
  TFieldDefinitions defs;
  defs.AddFields(fields, "t");
  defs.SetFieldsAreDirty(false);

  TFieldDefinition change = Field("Nuevo", TYPE_BLOB, 99, SUBTYPE_FIXED, 3);
  change.FieldNum = 2;
  change.Description = "d";
  change.Required = true;
  change.Minimum = "a";
  change.Maximum = "z";
  change.Default = "m";
  change.Offset = 1;
  change.CharCase = UPPER_CASE;
  change.Hidden = true;
  ASSERT_TRUE(defs.UpdateFieldDefinitionByPos(1, change));
  const TFieldDefinition& d = *defs.GetFieldDefinitionByPos(1);
  EXPECT_EQ(d.FieldName, "Nuevo");
  EXPECT_EQ(d.SubType, SUBTYPE_FIXED);
  EXPECT_EQ(d.Description, "d");
  EXPECT_TRUE(d.Required);
  EXPECT_EQ(d.Minimum, "a");
  EXPECT_EQ(d.Maximum, "z");
  EXPECT_EQ(d.Default, "m");
  // Layout and the members not listed stay.
  EXPECT_EQ(d.DataType, TYPE_ZSTRING);
  EXPECT_EQ(d.Length, 10);
  EXPECT_EQ(d.DataSize, 11);
  EXPECT_EQ(d.Offset, 30);
  EXPECT_EQ(d.CharCase, NO_CHANGE);
  EXPECT_FALSE(d.Hidden);
  EXPECT_TRUE(defs.GetFieldsAreDirty());

  EXPECT_FALSE(defs.UpdateFieldDefinitionByPos(2, change));
  EXPECT_FALSE(defs.UpdateFieldDefinitionByPos(-1, change));
}

// EncodeArea puts the descriptors one after another, so the second descriptor's name starts at
// FIELD_DEFINITION_SIZE + 2.
TEST(FieldDefinitions, AreaRoundTrip) {
  std::vector<TFieldDefinition> fields = {Field("Codigo", TYPE_INT32),
                                          Field("Nota", TYPE_BLOB, 0, SUBTYPE_MEMO),
                                          Field("Precio", TYPE_BCD, 0, 0, 2), Field("Alta", TYPE_DATE)};
  fields[1].Compression = DEFAULT_COMPRESSION;
  fields[3].Default = "CURRENT_DATE";
  fields[0].FieldOrigin = "memory only";
  LayoutFields(fields);
  TFieldDefinitions defs;
  defs.AddFields(fields, "t");
  std::vector<uint8_t> area = defs.EncodeArea();
  ASSERT_EQ(area.size(), 4 * FIELD_DEFINITION_SIZE);
  EXPECT_EQ(coding::GetShortString(&area[FIELD_DEFINITION_SIZE + 2], 60), "Nota");

  // DecodeArea leaves the set clean and recounts BLOB fields and the record length from the
  // descriptors. Only the memory-only FieldOrigin is lost, so encoding again gives the same bytes.
  TFieldDefinitions back;
  back.DecodeArea(area.data(), 4, "t");
  EXPECT_FALSE(back.GetFieldsAreDirty());
  EXPECT_EQ(back.GetFieldCount(), 4);
  EXPECT_EQ(back.GetBlobFieldCount(), 1);
  EXPECT_EQ(back.GetRecordLength(), defs.GetRecordLength());
  EXPECT_EQ(back.GetFieldDefinitionByName("precio")->Decimals, 2);
  EXPECT_EQ(back.GetFieldDefinitionByName("nota")->Compression, DEFAULT_COMPRESSION);
  EXPECT_EQ(back.GetFieldDefinitionByName("alta")->Default, "CURRENT_DATE");
  EXPECT_EQ(back.GetFieldDefinitionByName("codigo")->FieldOrigin, "");
  EXPECT_EQ(back.EncodeArea(), area);
  back.CheckDescriptors(static_cast<uint16_t>(defs.GetRecordLength()), 1, "t");

  // A stored count above MAX_NUM_FIELDS is treated as header corruption, not a field limit error.
  EXPECT_EQ(RaisedCode([&] { back.DecodeArea(area.data(), MAX_NUM_FIELDS + 1, "t"); }), VORLEX_HEADERCORRUPT);
}

// ---- descriptor checks --------------------------------------------------------

struct TStoredTable {
  // What a table header holds beside its descriptor area; CheckDescriptors compares RecordLength
  // and BlobFieldCount with what it computes from the area.
  std::vector<uint8_t> Area;
  uint16_t FieldCount = 0;
  uint16_t RecordLength = 0;
  uint16_t BlobFieldCount = 0;
};

// Eight fields covering the main types, with defaults and ranges that the checks accept; the
// failure cases each break one of them.
std::vector<TFieldDefinition> ValidFields() {
  std::vector<TFieldDefinition> f = {
      Field("Codigo", TYPE_INT32, 0, SUBTYPE_AUTOINC),
      Field("Nombre", TYPE_ZSTRING, 40),
      Field("Clave", TYPE_ZSTRING, 3, SUBTYPE_FIXED),
      Field("Importe", TYPE_BCD, 0, 0, 2),
      Field("Nota", TYPE_BLOB, 0, SUBTYPE_MEMO),
      Field("Alta", TYPE_TIMESTAMP),
      Field("Activo", TYPE_BOOL),
      Field("Firma", TYPE_BYTES, 16),
  };
  f[1].Default = "sin nombre";
  f[3].Minimum = "-100.25";
  f[3].Maximum = "100000";
  f[5].Default = "CURRENT_TIMESTAMP";
  f[6].Default = "True";
  return f;
}

// The record length comes from LayoutFields and the BLOB count from the types, so an unaltered
// store always agrees with its descriptors.
TStoredTable Store(std::vector<TFieldDefinition> fields) {
  TStoredTable t;
  t.RecordLength = LayoutFields(fields);
  t.FieldCount = static_cast<uint16_t>(fields.size());
  t.Area.assign(fields.size() * FIELD_DEFINITION_SIZE, 0);
  for (size_t i = 0; i < fields.size(); ++i) {
    EncodeFieldDefinition(fields[i], &t.Area[i * FIELD_DEFINITION_SIZE]);
    if (fields[i].DataType == TYPE_BLOB) ++t.BlobFieldCount;
  }
  return t;
}

// Runs a decode and check as a table open would, giving 0 when nothing is raised and the error
// code otherwise.
uint16_t CheckStored(const TStoredTable& t) {
  return RaisedCode([&] {
    TFieldDefinitions defs;
    defs.DecodeArea(t.Area.data(), t.FieldCount, "clientes");
    defs.CheckDescriptors(t.RecordLength, t.BlobFieldCount, "clientes");
  });
}

TEST(FieldDefinitionChecks, ValidDescriptorsPass) {
  EXPECT_EQ(CheckStored(Store(ValidFields())), 0);

  // Each length here is the largest accepted: a 60-character name, VARCHAR and VARBYTES of 512,
  // WIDECHAR of 256. The 513 and 257 cases below fail.
  std::vector<TFieldDefinition> edge = {
      Field(std::string(60, 'N'), TYPE_ZSTRING, 512),
      Field("W", TYPE_ZSTRING, 256, SUBTYPE_UNICODE),
      Field("\xD1"
            "andu",
            TYPE_VARBYTES, 512),  // first letter "Ñ"
      Field("D", TYPE_DATE),
      Field("T", TYPE_TIME),
      Field("S", TYPE_INT16),
      Field("U", TYPE_UINT16),
      Field("L", TYPE_INT64),
      Field("F", TYPE_FLOAT),
  };
  edge[3].Minimum = "0001-01-01";
  edge[3].Maximum = "9999-12-31";
  edge[4].Default = "CURRENT_TIME";
  edge[5].Minimum = "-32768";
  edge[6].Maximum = "65535";
  // Range and default texts are checked against their type, down to the smallest 64-bit integer
  // and an exponent float.
  edge[7].Minimum = "-9223372036854775808";
  edge[8].Default = "1.5e3";
  EXPECT_EQ(CheckStored(Store(edge)), 0);
  // Names start as tables are created (and repaired): a letter, an
  // underscore or a character of code 128..254.
  for (const char* name : {"_Nombre", "\x80uro", "\xFEorn"}) {
    std::vector<TFieldDefinition> fields = ValidFields();
    fields[1].FieldName = name;
    EXPECT_EQ(CheckStored(Store(fields)), 0) << name;
  }
}

TEST(FieldDefinitionChecks, StoredDataSizeIsRecomputed) {
  std::vector<TFieldDefinition> fields = ValidFields();
  TStoredTable t = Store(fields);
  // A stored DataSize of 99 for Nombre (40 + 1 expected) is replaced in memory.
  coding::PutU16(&t.Area[FIELD_DEFINITION_SIZE + fdef::kDataSize], 99);
  coding::PutU8(&t.Area[3 * FIELD_DEFINITION_SIZE + fdef::kDataDecimals], 0);
  TFieldDefinitions defs;
  defs.DecodeArea(t.Area.data(), t.FieldCount, "t");
  defs.CheckDescriptors(t.RecordLength, t.BlobFieldCount, "t");
  EXPECT_EQ(defs.GetFieldDefinitionByPos(1)->DataSize, 41);
  EXPECT_EQ(defs.GetFieldDefinitionByPos(3)->DataDecimals, 2);
}

// Each case breaks one thing, either on the fields before layout (so offsets and lengths stay
// consistent) or on the stored bytes and header values afterwards.
TEST(FieldDefinitionChecks, BrokenDescriptorsAreHeaderCorruption) {
  using Fields = std::vector<TFieldDefinition>;
  struct Case {
    const char* name;
    std::function<void(Fields&)> fields;             // before the layout is computed
    std::function<void(TStoredTable&)> stored = {};  // on the stored form
  } cases[] = {
      {"empty name", [](Fields& f) { f[1].FieldName = ""; }},
      {"name starting with a digit", [](Fields& f) { f[1].FieldName = "1Nombre"; }},
      {"name starting with a blank", [](Fields& f) { f[1].FieldName = " Nombre"; }},
      {"same name in other case with a trailing blank", [](Fields& f) { f[2].FieldName = "NOMBRE "; }},
      {"duplicate field number",
       {},
       [](TStoredTable& t) { coding::PutU16(&t.Area[FIELD_DEFINITION_SIZE], 1); }},
      {"field number not its position",
       {},
       [](TStoredTable& t) { coding::PutU16(&t.Area[7 * FIELD_DEFINITION_SIZE], 9); }},
      {"type 0", [](Fields& f) { f[7] = Field("Firma", TYPE_UNKNOWN); }},
      {"VARCHAR(513)", [](Fields& f) { f[1] = Field("Nombre", TYPE_ZSTRING, 513); }},
      {"WIDECHAR(257)", [](Fields& f) { f[1] = Field("Nombre", TYPE_ZSTRING, 257, SUBTYPE_UNICODE); }},
      {"BYTES(513)", [](Fields& f) { f[7] = Field("Firma", TYPE_BYTES, 513); }},
      {"INTEGER with a length", [](Fields& f) { f[0].Length = 4; }},
      {"decimals on a FLOAT", [](Fields& f) { f[6] = Field("Activo", TYPE_FLOAT, 0, 0, 2); }},
      {"INTEGER default not a number", [](Fields& f) { f[0].Default = "uno"; }},
      {"BCD minimum not a number", [](Fields& f) { f[3].Minimum = "1,5"; }},
      {"BLOB with a default", [](Fields& f) { f[4].Default = "x"; }},
      {"timestamp maximum not a date", [](Fields& f) { f[5].Maximum = "2024-13-01"; }},
      {"Boolean default neither true nor false", [](Fields& f) { f[6].Default = "yes"; }},
      {"offset off by one",
       {},
       [](TStoredTable& t) {
         uint8_t* p = &t.Area[2 * FIELD_DEFINITION_SIZE + fdef::kOffset];
         // Moving one field's offset by a byte breaks its agreement with the computed layout.
         coding::PutU16(p, coding::GetU16(p) + 1);
       }},
      {"record length not the computed one", {}, [](TStoredTable& t) { t.RecordLength += 8; }},
      {"BLOB field count not the counted one", {}, [](TStoredTable& t) { t.BlobFieldCount = 0; }},
      {"name length byte past its field",
       {},
       [](TStoredTable& t) { t.Area[FIELD_DEFINITION_SIZE + fdef::kFieldName] = 61; }},
      {"default length byte past its field", {}, [](TStoredTable& t) { t.Area[fdef::kDefault] = 200; }},
  };
  for (const auto& c : cases) {
    Fields fields = ValidFields();
    if (c.fields) c.fields(fields);
    TStoredTable t = Store(fields);
    if (c.stored) c.stored(t);
    EXPECT_EQ(CheckStored(t), VORLEX_HEADERCORRUPT) << c.name;
  }
}

TEST(FieldDefinitionChecks, ErrorNamesTheTable) {
  TStoredTable t = Store(ValidFields());
  // A record length of 8 cannot match the computed one, so the check raises with the table's name
  // attached to the error.
  t.RecordLength = 8;
  try {
    TFieldDefinitions defs;
    defs.DecodeArea(t.Area.data(), t.FieldCount, "clientes");
    defs.CheckDescriptors(t.RecordLength, t.BlobFieldCount, "clientes");
    FAIL() << "no error";
  } catch (const EVORLEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VORLEX_HEADERCORRUPT);
    EXPECT_EQ(e.ErrorTableName(), "clientes");
    EXPECT_EQ(e.Message(), "VORLEX Engine Error # 8961 Header information corrupt in the table 'clientes'");
  }
}

}  // namespace
}  // namespace vorlex
