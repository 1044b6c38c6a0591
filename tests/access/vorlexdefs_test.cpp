/*
 * Tests the definition lists a table component keeps for fields and indexes, their mapping to and
 * from the engine's stored descriptors, the reading of those descriptors from a table, and the
 * preparation of a table structure for create and alter. Stored descriptors come from a
 * TStoredTable through TFakeSource objects, which count how many sources were opened and how many
 * are still alive. This lets the tests see when definitions are read again and that each source is
 * released. TDefsTable wires the definition lists to the in-memory table. The refusal tests check
 * the error message and that the lists stayed unchanged.
 */
#include "access/vorlexdefs.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "access/dbconsts.h"
#include "access/memtable.h"

namespace vorlex {
namespace {

// Returns the message of a thrown EDatabaseError, or "(no error)" when the call returns.
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "(no error)";
}

// Only the number, name, type codes and length are set; every other member keeps its default.
TFieldDefinition StoredField(uint16_t num, const std::string& name, uint8_t type, uint8_t subType = 0,
                             uint16_t length = 0) {
  TFieldDefinition d;
  d.FieldNum = num;
  d.FieldName = name;
  d.DataType = type;
  d.SubType = subType;
  d.Length = length;
  return d;
}

// Stored descriptors of a table, handed out through sources whose lifetimes
// are counted.
struct TStoredTable {
  std::vector<TFieldDefinition> Fields;
  // Slots are addressed by position; IndexCount is reported separately from what the slots
  // contain.
  std::array<TIndexDefinition, INDEX_SLOT_COUNT> Indexes{};
  uint8_t IndexCount = 0;
  // Opened counts every source ever made, and Live counts those not yet destroyed, so Live back at
  // 0 shows each source was released.
  int Opened = 0;
  int Live = 0;
};

class TFakeSource : public TDefinitionSource {
 public:
  explicit TFakeSource(TStoredTable& table) : FTable(table) {
    ++FTable.Opened;
    ++FTable.Live;
  }
  ~TFakeSource() override { --FTable.Live; }
  uint16_t FieldCount() const override { return static_cast<uint16_t>(FTable.Fields.size()); }
  // Field numbers are 1-based; at throws std::out_of_range for a number past the list.
  TFieldDefinition FieldDefinition(uint16_t n) const override { return FTable.Fields.at(n - 1u); }
  uint8_t IndexCount() const override { return FTable.IndexCount; }
  TIndexDefinition IndexDefinition(uint8_t position) const override { return FTable.Indexes.at(position); }

 private:
  TStoredTable& FTable;
};

// The wiring a table component gives its definition collections.
class TDefsTable : public test::TMemTable {
 public:
  // Built with no columns, so the in-memory table adds no field definitions of its own.
  TDefsTable() : TMemTable({}) {}
  std::string TableName = "Customers";
  TStoredTable Stored;
  // Both lists take the table as their owner; the tests below see their Update calls reach the
  // stored descriptors through the overrides here.
  TVORLEXFieldDefs VFieldDefs{this};
  TVORLEXIndexDefs VIndexDefs{this};
  std::string TextIndexFields;

  void InitFieldDefs() override { InitTableFieldDefs(TableName, Factory(), FieldDefs(), VFieldDefs); }
  // Index reading needs VFieldDefs to turn stored field numbers into names, and it fills
  // TextIndexFields.
  void UpdateIndexDefs() override {
    UpdateTableIndexDefs(Factory(), VFieldDefs, VIndexDefs, TextIndexFields);
  }

 private:
  // Each call of the factory makes a new counted source, so Opened shows how many sources one read
  // used.
  TDefinitionSourceFactory Factory() {
    return [this] { return std::make_unique<TFakeSource>(Stored); };
  }
};

// ---- field definitions --------------------------------------------------------------------------

TEST(VORLEXFieldDefs, AddChecksNameAndSizeAndLeavesTheListAloneOnFailure) {
  TVORLEXFieldDefs defs(nullptr);
  defs.Add("Keep", ftInteger);
  int changes = 0;
  // OnUpdate is set after the first Add, so only the cases' changes are counted, and a refused Add
  // must leave it unfired.
  defs.OnUpdate = [&] { ++changes; };
  // The cases show these size rules: string, fixed char and byte kinds take 1 to 512, BCD takes 0
  // to 32, integer and memo take only 0, and ftGuid takes 10. The name is checked before the size.
  struct Case {
    std::string name;
    TFieldType type;
    int size;
    std::string error;
  } cases[] = {
      {"", ftString, 10, "Field name missing"},
      {"", ftInteger, 4, "Field name missing"},  // the name is checked first
      {"S", ftString, 0, "Invalid field size"},
      {"S", ftString, 513, "Invalid field size"},
      {"S", ftString, 512, "(no error)"},
      {"S", ftString, 1, "(no error)"},
      {"F", ftFixedChar, 512, "(no error)"},
      {"G", ftGuid, 10, "(no error)"},
      {"B", ftBytes, 0, "Invalid field size"},
      {"V", ftVarBytes, 513, "Invalid field size"},
      {"I", ftInteger, 4, "Invalid field size"},
      {"I", ftInteger, 0, "(no error)"},
      {"D", ftBCD, 0, "(no error)"},
      {"D", ftBCD, 32, "(no error)"},
      {"D", ftBCD, 33, "Invalid field size"},
      {"D", ftBCD, -1, "Invalid field size"},
      {"M", ftMemo, 1, "Invalid field size"},
  };
  // A case that passes is deleted again and the change count is reset, so each case starts from
  // the single "Keep" entry.
  for (const Case& c : cases) {
    const int before = defs.Count();
    EXPECT_EQ(ErrorOf([&] { defs.Add(c.name, c.type, c.size); }), c.error) << c.name << " " << c.size;
    if (c.error != "(no error)") {
      EXPECT_EQ(defs.Count(), before);
      EXPECT_EQ(changes, 0);
    } else {
      defs.Delete(defs.Count() - 1);
      changes = 0;
    }
  }
  EXPECT_EQ(defs.Count(), 1);
}

// Add appends and Insert places at a position; a definition given no number has FieldNo 0, and
// Find ignores letter case.
TEST(VORLEXFieldDefs, AddInsertFindAndSetters) {
  TVORLEXFieldDefs defs(nullptr);
  defs.Add("A", ftString, 30, true, "x", "a", "z", "first", fcUpperCase, 0);
  defs.Add(7, "C", ftMemo, 0, false, "", "", "", "", fcNoChange, 6);
  defs.Insert(1, "B", ftInteger);
  defs.Insert(0, 9, "Z", ftBoolean);
  ASSERT_EQ(defs.Count(), 4);
  EXPECT_EQ(defs[0].Name(), "Z");
  EXPECT_EQ(defs[0].FieldNo(), 9);
  EXPECT_EQ(defs[2].Name(), "B");
  EXPECT_EQ(defs[2].FieldNo(), 0);
  const TVORLEXFieldDef& a = defs.Find("a");
  EXPECT_EQ(a.Data(),
            (TVORLEXFieldDefData{0, "A", ftString, 30, true, "x", "a", "z", "first", fcUpperCase, 0}));
  EXPECT_EQ(defs.Find("C").Compression(), 6);
  EXPECT_EQ(ErrorOf([&] { defs.Find("Q"); }), "Field 'Q' not found");

  // SetDataType sets the kind's default size: 20 for string, 38 for guid, 4 for BCD, 16 for bytes
  // and 0 for date. A refused SetSize keeps the old size.
  TVORLEXFieldDef& d = defs.AddFieldDef();
  d.SetDataType(ftString);
  EXPECT_EQ(d.Size(), 20);
  d.SetSize(0);  // not checked while zero
  EXPECT_EQ(ErrorOf([&] { d.SetSize(600); }), "Invalid field size");
  EXPECT_EQ(d.Size(), 0);
  d.SetDataType(ftGuid);
  EXPECT_EQ(d.Size(), 38);
  d.SetDataType(ftBCD);
  EXPECT_EQ(d.Size(), 4);
  d.SetDataType(ftBytes);
  EXPECT_EQ(d.Size(), 16);
  d.SetDataType(ftDate);
  EXPECT_EQ(d.Size(), 0);
  EXPECT_EQ(defs.InsertFieldDef(0).Index(), 0);
}

// Assign takes the plain definition's name, kind, size, number, required flag and read-only
// attribute but keeps this definition's own texts. AssignTo copies back without precision, which
// reads 0.
TEST(VORLEXFieldDefs, AssignAndCreateField) {
  test::TMemTable owner({});
  TFieldDefs plain(nullptr);
  TFieldDef& p = plain.Add("P", ftFixedChar, 8, true);
  p.SetAttributes(p.Attributes() + faReadonly);
  p.SetPrecision(5);

  TVORLEXFieldDefs defs(nullptr);
  TVORLEXFieldDef& v = defs.Add("Old", ftString, 10, false, "dflt", "", "", "desc");
  v.Assign(p);
  EXPECT_EQ(v.Name(), "P");
  EXPECT_EQ(v.DataType(), ftFixedChar);
  EXPECT_EQ(v.Size(), 8);
  EXPECT_EQ(v.FieldNo(), 1);
  EXPECT_TRUE(v.Required());
  EXPECT_EQ(v.DefaultValue(), "dflt");  // texts stay
  EXPECT_EQ(v.Description(), "desc");

  TFieldDef& back = plain.AddFieldDef();
  v.AssignTo(back);
  EXPECT_EQ(back.Name(), "P");
  EXPECT_EQ(back.Precision(), 0);
  EXPECT_TRUE(back.Attributes().Contains(faReadonly));

  TVORLEXFieldDef& copy = defs.AddFieldDef();
  copy.Assign(v);
  EXPECT_EQ(copy.Data(), v.Data());

  // The field is owned by the given dataset and takes the definition's size, required, read-only
  // and fixed-char settings; a kind with no field class, ftADT here, is refused with the field's
  // name.
  TField& field = v.CreateField(owner);
  EXPECT_EQ(field.FieldName(), "P");
  EXPECT_EQ(field.Size(), 8);
  EXPECT_TRUE(field.Required());
  EXPECT_TRUE(field.ReadOnly());
  EXPECT_TRUE(field.FixedChar());
  EXPECT_EQ(field.DataSet(), &owner);

  TVORLEXFieldDef& adt = defs.AddFieldDef();
  adt.SetName("Obj");
  adt.SetDataType(ftADT);
  EXPECT_EQ(ErrorOf([&] { adt.CreateField(owner); }), "Field 'Obj' is of an unknown type");
}

// ---- type mapping and field descriptors ---------------------------------------------------------

TEST(FieldDescriptors, EveryTypeEncodesAndReadsBack) {
  // Each kind is encoded to stored type, subtype, length and decimals, then decoded. Kinds with no
  // exact stored form come back as another kind: wide string as string, formatted memo as memo,
  // cursor as unknown. String and byte sizes go to Length and BCD size to Decimals, and the guid
  // size of 10 is stored as 38.
  struct Case {
    TFieldType type;
    int size;
    uint8_t dataType, subType;
    uint16_t length;
    uint8_t decimals;
    TFieldType readBack;
    int sizeBack;
  } cases[] = {
      {ftString, 30, TYPE_ZSTRING, 0, 30, 0, ftString, 30},
      {ftWideString, 30, TYPE_ZSTRING, 0, 30, 0, ftString, 30},
      {ftFixedChar, 3, TYPE_ZSTRING, SUBTYPE_FIXED, 3, 0, ftFixedChar, 3},
      {ftGuid, 10, TYPE_ZSTRING, SUBTYPE_GUID, 38, 0, ftGuid, 38},
      {ftSmallint, 0, TYPE_INT16, 0, 0, 0, ftSmallint, 0},
      {ftInteger, 0, TYPE_INT32, 0, 0, 0, ftInteger, 0},
      {ftAutoInc, 0, TYPE_INT32, SUBTYPE_AUTOINC, 0, 0, ftAutoInc, 0},
      {ftWord, 0, TYPE_UINT16, 0, 0, 0, ftWord, 0},
      {ftLargeint, 0, TYPE_INT64, 0, 0, 0, ftLargeint, 0},
      {ftBoolean, 0, TYPE_BOOL, 0, 0, 0, ftBoolean, 0},
      {ftFloat, 0, TYPE_FLOAT, 0, 0, 0, ftFloat, 0},
      {ftCurrency, 0, TYPE_FLOAT, SUBTYPE_MONEY, 0, 0, ftCurrency, 0},
      {ftBCD, 2, TYPE_BCD, 0, 0, 2, ftBCD, 2},
      {ftDate, 0, TYPE_DATE, 0, 0, 0, ftDate, 0},
      {ftTime, 0, TYPE_TIME, 0, 0, 0, ftTime, 0},
      {ftDateTime, 0, TYPE_TIMESTAMP, 0, 0, 0, ftDateTime, 0},
      {ftBytes, 12, TYPE_BYTES, 0, 12, 0, ftBytes, 12},
      {ftVarBytes, 12, TYPE_VARBYTES, 0, 12, 0, ftVarBytes, 12},
      {ftBlob, 0, TYPE_BLOB, 0, 0, 0, ftBlob, 0},
      {ftMemo, 0, TYPE_BLOB, SUBTYPE_MEMO, 0, 0, ftMemo, 0},
      {ftFmtMemo, 0, TYPE_BLOB, SUBTYPE_MEMO, 0, 0, ftMemo, 0},
      {ftGraphic, 0, TYPE_BLOB, SUBTYPE_GRAPHIC, 0, 0, ftGraphic, 0},
      {ftTypedBinary, 0, TYPE_BLOB, 0, 0, 0, ftBlob, 0},
      {ftOraClob, 0, TYPE_BLOB, 0, 0, 0, ftBlob, 0},
      {ftADT, 0, TYPE_ADT, 0, 0, 0, ftADT, 0},
      {ftDataSet, 0, TYPE_TABLE, 0, 0, 0, ftDataSet, 0},
      {ftCursor, 0, TYPE_CURSOR, 0, 0, 0, ftUnknown, 0},
      {ftVariant, 0, TYPE_UNKNOWN, 0, 0, 0, ftUnknown, 0},
      {ftTimeStamp, 0, TYPE_UNKNOWN, 0, 0, 0, ftUnknown, 0},
  };
  for (const Case& c : cases) {
    const TFieldDefinition d = EncodeFieldDefinition({3, "F", c.type, c.size});
    EXPECT_EQ(d.DataType, c.dataType) << FieldTypeName(c.type);
    EXPECT_EQ(d.SubType, c.subType) << FieldTypeName(c.type);
    EXPECT_EQ(d.Length, c.length) << FieldTypeName(c.type);
    EXPECT_EQ(d.Decimals, c.decimals) << FieldTypeName(c.type);
    EXPECT_EQ(d.DataSize, 0) << FieldTypeName(c.type);
    EXPECT_EQ(d.Offset, 0) << FieldTypeName(c.type);
    const TVORLEXFieldDefData back = DecodeFieldDefinition(d);
    EXPECT_EQ(back.DataType, c.readBack) << FieldTypeName(c.type);
    EXPECT_EQ(back.Size, c.sizeBack) << FieldTypeName(c.type);
    EXPECT_EQ(back.FieldNo, 3);
  }
}

// Stored codes that no kind encodes to still decode to a related kind: unsigned integers to the
// signed kinds, other memo subtypes to memo, Unicode strings to string, and fixed bytes to fixed
// char. Codes with no mapping, unlisted numbers included, give ftUnknown.
TEST(FieldDescriptors, StoredCodesWithoutAComponentCounterpart) {
  struct Case {
    uint8_t dataType, subType;
    TFieldType type;
  } cases[] = {
      {TYPE_BLOB, SUBTYPE_FMTMEMO, ftMemo},
      {TYPE_BLOB, SUBTYPE_HMEMO, ftMemo},
      {TYPE_BLOB, 25, ftBlob},
      {TYPE_BLOB, 36, ftBlob},
      {TYPE_UINT32, 0, ftInteger},
      {TYPE_UINT64, 0, ftLargeint},
      {TYPE_ZSTRING, SUBTYPE_UNICODE, ftString},
      {TYPE_BYTES, SUBTYPE_FIXED, ftFixedChar},
      {TYPE_FLOATIEEE, 0, ftUnknown},
      {TYPE_LOCKINFO, 0, ftUnknown},
      {24, 0, ftUnknown},
      {200, 0, ftUnknown},
      {TYPE_UNKNOWN, 0, ftUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EngineToFieldType(c.dataType, c.subType), c.type) << int(c.dataType) << "/" << int(c.subType);
  }
}

// Encoding cuts names to 60 characters and default and description texts to 100.
TEST(FieldDescriptors, NamesAndTextsAreCutToTheirFields) {
  const std::string longName(70, 'N');
  const std::string longText(150, 't');
  TVORLEXFieldDefData data{5, longName, ftString, 10, true, longText, "0", "9", longText, fcLowerCase, 0};
  const TFieldDefinition d = EncodeFieldDefinition(data);
  EXPECT_EQ(d.FieldName, std::string(60, 'N'));
  EXPECT_EQ(d.Default, std::string(100, 't'));
  EXPECT_EQ(d.Description, std::string(100, 't'));
  EXPECT_EQ(d.Minimum, "0");
  EXPECT_EQ(d.Maximum, "9");
  EXPECT_TRUE(d.Required);
  EXPECT_EQ(d.CharCase, LOWER_CASE);
  // The stored form holds exactly this; decoding gives the cut texts back.
  uint8_t bytes[FIELD_DEFINITION_SIZE];
  // The qualified overloads convert between a descriptor and its raw FIELD_DEFINITION_SIZE bytes;
  // the unqualified ones convert between a descriptor and the component data.
  vorlex::EncodeFieldDefinition(d, bytes);
  const TVORLEXFieldDefData back = DecodeFieldDefinition(vorlex::DecodeFieldDefinition(bytes));
  EXPECT_EQ(back.Name, std::string(60, 'N'));
  EXPECT_EQ(back.DefaultValue, std::string(100, 't'));
  EXPECT_EQ(back.CharCase, fcLowerCase);
  EXPECT_TRUE(back.Required);
}

// ---- index definitions --------------------------------------------------------------------------

struct IndexDescriptors : ::testing::Test {
  // Field number 3 is absent, so the key lists show that numbers come from the definitions rather
  // than from list positions.
  TVORLEXFieldDefs fields{nullptr};
  void SetUp() override {
    fields.Add(1, "A", ftInteger);
    fields.Add(2, "B", ftString, 10);
    fields.Add(4, "Name", ftString, 40);
  }
};

// Key names resolve to field numbers, ignoring letter case and spaces around names. RecordID and
// RecordHash resolve to reserved numbers even though they are not in the list, and read back in
// that spelling. The slot after the last key field stays 0.
TEST_F(IndexDescriptors, KeyFieldListsRoundTrip) {
  struct Case {
    std::string fields;
    std::vector<uint16_t> numbers;
    std::string readBack;
  } cases[] = {
      {"RecordID;Name", {RECORDID_FIELD_NUM, 4}, "RecordID;Name"},
      {"recordid ; name", {RECORDID_FIELD_NUM, 4}, "RecordID;Name"},
      {"Name;RecordHash", {4, RECORDHASH_FIELD_NUM}, "Name;RecordHash"},
      {"B;A", {2, 1}, "B;A"},
      {"", {}, ""},
  };
  for (const Case& c : cases) {
    const TIndexDefinition d = EncodeIndexDefinition({"ByX", c.fields, {}}, fields);
    ASSERT_EQ(d.KeyFieldCount, c.numbers.size()) << c.fields;
    for (size_t k = 0; k < c.numbers.size(); ++k) EXPECT_EQ(d.KeyFields[k], c.numbers[k]) << c.fields;
    EXPECT_EQ(d.KeyFields[c.numbers.size()], 0);
    EXPECT_EQ(d.KeySize, 0);
    // Through the stored bytes and back.
    uint8_t bytes[INDEX_DEFINITION_SIZE];
    vorlex::EncodeIndexDefinition(d, bytes);
    // Decoding at position 2 keeps the index from being read as the primary one.
    EXPECT_EQ(DecodeIndexDefinition(vorlex::DecodeIndexDefinition(bytes), 2, fields).Fields, c.readBack);
  }
  // One unknown name in the list refuses the whole encoding.
  EXPECT_EQ(ErrorOf([&] { EncodeIndexDefinition({"ByX", "A;Nope", {}}, fields); }), "Field 'Nope' not found");
}

TEST_F(IndexDescriptors, OptionsAndDescendingFlagsPerKeyPosition) {
  TVORLEXIndexDefs indexes(nullptr);
  // Giving a descending-field list adds ixDescending to the options; the final true becomes
  // NoKeyStatistics.
  TVORLEXIndexDef& ab = indexes.Add("ByAB", "A;B", {ixUnique}, "B", icDuplicateByte, true);
  EXPECT_TRUE(ab.Options().Contains(ixDescending));
  EXPECT_TRUE(ab.Options().Contains(ixUnique));
  // Per-position descending flags follow the list: A at position 0 is ascending and B at position
  // 1 descending, and the index-wide flag is set as well.
  TIndexDefinition d = EncodeIndexDefinition(ab.Data(), fields);
  EXPECT_EQ(d.IndexName, "ByAB");
  EXPECT_FALSE(d.KeyDescendingFields[0]);
  EXPECT_TRUE(d.KeyDescendingFields[1]);
  EXPECT_TRUE(d.KeyDescending);
  EXPECT_TRUE(d.KeyUnique);
  EXPECT_FALSE(d.KeyCaseInsensitive);
  EXPECT_EQ(d.KeyCompressionType, DUPBYTE_COMPRESS);
  EXPECT_TRUE(d.NoKeyStatistics);
  // Decoding rebuilds the descending list from the per-position flags.
  TVORLEXIndexDefData back = DecodeIndexDefinition(d, 3, fields);
  EXPECT_EQ(back, (TVORLEXIndexDefData{"ByAB", "A;B", "B", {ixUnique, ixDescending}, icDuplicateByte, true}));

  // ixDescending without a list makes every key field descending.
  TVORLEXIndexDef& all = indexes.Add("All", "A;B", {ixDescending, ixCaseInsensitive});
  EXPECT_EQ(all.DescFields(), "A;B");
  d = EncodeIndexDefinition(all.Data(), fields);
  EXPECT_TRUE(d.KeyDescendingFields[0] && d.KeyDescendingFields[1]);
  EXPECT_TRUE(d.KeyCaseInsensitive);

  // The same field twice in a key is descending at both positions.
  d = EncodeIndexDefinition({"Twice", "A;B;A", "A", {ixDescending}}, fields);
  EXPECT_TRUE(d.KeyDescendingFields[0]);
  EXPECT_FALSE(d.KeyDescendingFields[1]);
  EXPECT_TRUE(d.KeyDescendingFields[2]);

  // Position 0 reads back as the primary index.
  EXPECT_TRUE(DecodeIndexDefinition(d, 0, fields).Options.Contains(ixPrimary));
  EXPECT_FALSE(DecodeIndexDefinition(d, 1, fields).Options.Contains(ixPrimary));
  // Index names are cut to 60 characters, like field names.
  EXPECT_EQ(EncodeIndexDefinition({std::string(70, 'I'), "A", {}}, fields).IndexName, std::string(60, 'I'));
}

// Setting an expression leaves Fields empty, and setting Fields drops ixExpression. An empty
// descending list drops ixDescending and a non-empty one adds it, while adding ixDescending
// through the options keeps an existing list. An unnamed index shows "<Primary>" once ixPrimary is
// set.
TEST(VORLEXIndexDefs, SetterSideEffects) {
  TVORLEXIndexDefs indexes(nullptr);
  TVORLEXIndexDef& d = indexes.AddIndexDef();
  d.SetOptions({ixExpression});
  d.SetFieldExpression("UPPER(A)");
  EXPECT_EQ(d.Fields(), "");
  EXPECT_EQ(d.FieldExpression(), "UPPER(A)");
  d.SetFields("A;B");
  EXPECT_FALSE(d.Options().Contains(ixExpression));
  EXPECT_EQ(d.Fields(), "A;B");
  d.SetDescFields("");
  EXPECT_FALSE(d.Options().Contains(ixDescending));
  d.SetDescFields("B");
  EXPECT_TRUE(d.Options().Contains(ixDescending));
  d.SetOptions({ixDescending});
  EXPECT_EQ(d.DescFields(), "B");  // kept: already set

  EXPECT_EQ(d.DisplayName(), "");
  d.SetOptions({ixPrimary});
  EXPECT_EQ(d.DisplayName(), "<Primary>");
  d.SetName("Named");
  EXPECT_EQ(d.DisplayName(), "Named");

  // Assign from a plain index definition copies name, fields, descending list and options, and
  // resets compression and statistics to their defaults; Assign between two of these definitions
  // copies every setting.
  TIndexDefs plain(nullptr);
  TIndexDef& p = plain.Add("P", "X;Y", {ixUnique});
  p.SetDescFields("Y");
  d.SetCompression(icFull);
  d.SetNoKeyStatistics(true);
  d.Assign(p);
  EXPECT_EQ(d.Data(), (TVORLEXIndexDefData{"P", "X;Y", "Y", {ixUnique}, icNone, false}));
  TVORLEXIndexDef& copy = indexes.AddIndexDef();
  d.SetCompression(icTrailingByte);
  copy.Assign(d);
  EXPECT_EQ(copy.Data(), d.Data());
}

TEST(VORLEXIndexDefs, NamesAreUniqueAndFoundWithoutRegardToCase) {
  TVORLEXIndexDefs indexes(nullptr);
  indexes.Add("ByName", "Name", {});
  // The duplicate check ignores letter case and reports the new name as it was given.
  EXPECT_EQ(ErrorOf([&] { indexes.Add("BYNAME", "Other", {}); }), "Duplicate index name 'BYNAME'");
  EXPECT_EQ(indexes.Count(), 1);
  EXPECT_EQ(indexes.Find("byname").Fields(), "Name");
  EXPECT_EQ(ErrorOf([&] { indexes.Find("ByCity"); }), "Index 'ByCity' not found");
}

// Lookup runs two passes over the list in order: first for an index whose key list equals the
// request, then for one whose key list starts with it. Indexes with a descending list or
// ixExpression are skipped. A case-insensitive request matches only ixCaseInsensitive indexes, and
// an empty request finds nothing.
TEST(VORLEXIndexDefs, GetIndexForFieldsTriesExactListsThenPrefixes) {
  TVORLEXIndexDefs indexes(nullptr);
  indexes.Add("", "ID", {ixPrimary, ixUnique});
  indexes.Add("ByAB", "A;B", {});
  indexes.Add("ByABField", "AB", {});
  indexes.Add("ByCDesc", "C", {}, "C");
  indexes.Add("ByCExpr", "C", {});
  indexes.Find("ByCExpr").SetOptions({ixExpression});
  indexes.Add("ByCCase", "C;D", {ixCaseInsensitive});
  indexes.Add("ByCPlain", "C", {});
  indexes.Add("ByEPrefix", "E;F", {});
  indexes.Add("ByE", "E", {});
  struct Case {
    std::string fields;
    bool caseInsensitive;
    std::string found;  // "-" for none
  } cases[] = {
      {"A", false, "ByAB"},        // prefix, not the field named AB
      {"AB", false, "ByABField"},  // exact
      {"a;b", false, "ByAB"},      // letter case ignored
      {"A;B;C", false, "-"},       // longer than any index
      {"C", false, "ByCPlain"},    // descending and expression indexes never serve; exact beats prefix
      {"C", true, "ByCCase"},      // only case-insensitive indexes serve
      {"E", false, "ByE"},         // exact pass first, even over an earlier prefix
      {"id", false, ""},           // the primary index
      {"", false, "-"},
  };
  for (const Case& c : cases) {
    const TVORLEXIndexDef* d = indexes.GetIndexForFields(c.fields, c.caseInsensitive);
    EXPECT_EQ(d ? d->Name() : "-", c.found) << c.fields;
  }
  // FindIndexForFields is the form of the lookup that throws when nothing is found.
  EXPECT_EQ(indexes.FindIndexForFields("A;B").Name(), "ByAB");
  EXPECT_EQ(ErrorOf([&] { indexes.FindIndexForFields("Z"); }), "No index for fields 'Z'");
}

// ---- reading definitions from a table -----------------------------------------------------------

struct ReadDefinitions : ::testing::Test {
  TDefsTable table;
  void SetUp() override {
    TStoredTable& s = table.Stored;
    // The list includes a hidden field and one whose stored type has no kind, so the tests can
    // show both are skipped.
    s.Fields = {StoredField(1, "ID", TYPE_INT32, SUBTYPE_AUTOINC),
                StoredField(2, "Secret", TYPE_ZSTRING, 0, 8),
                StoredField(3, "Odd", TYPE_FLOATIEEE),
                StoredField(4, "Name", TYPE_ZSTRING, 0, 30),
                StoredField(5, "Notes", TYPE_BLOB, SUBTYPE_FMTMEMO),
                StoredField(6, "Code", TYPE_ZSTRING, SUBTYPE_GUID, 38)};
    s.Fields[0].Required = true;
    s.Fields[1].Hidden = true;
    s.Fields[3].Description = "Customer name";
    s.Fields[3].Default = "none";
    // The primary slot is built with a lookup that resolves every name to 1, then marked unique.
    s.Indexes[0] = EncodeIndexDefinition({"", "ID", {}, {}}, [](std::string_view) -> uint16_t { return 1; });
    s.Indexes[0].KeyUnique = true;
    s.Indexes[1].IndexName = "ByName";
    s.Indexes[1].KeyFieldCount = 3;
    s.Indexes[1].KeyFields[0] = 4;  // Name
    s.Indexes[1].KeyFields[1] = 3;  // the field of unknown type: left out
    s.Indexes[1].KeyFields[2] = 6;  // Code
    s.Indexes[1].KeyDescendingFields[2] = true;
    s.Indexes[1].KeyDescending = true;
    // Slot 31 holds the text index, whose key field 4 comes back as the text index field list.
    s.Indexes[31] = MakeTextIndexDefinition();
    s.Indexes[31].KeyFieldCount = 1;
    s.Indexes[31].KeyFields[0] = 4;
    s.IndexCount = 1;
  }
};

// Four definitions remain once the hidden and unknown-type fields are dropped, and stored numbers
// are kept, so Name stays 4. One source is used and released. An empty table name is refused and
// leaves the list as it was.
TEST_F(ReadDefinitions, FieldsLeaveOutHiddenAndUnknownOnes) {
  table.VFieldDefs.Update();
  const TVORLEXFieldDefs& defs = table.VFieldDefs;
  ASSERT_EQ(defs.Count(), 4);
  EXPECT_EQ(defs.IndexOf("Secret"), -1);
  EXPECT_EQ(defs.IndexOf("Odd"), -1);
  EXPECT_EQ(defs[0].Data(), (TVORLEXFieldDefData{1, "ID", ftAutoInc, 0, true}));
  EXPECT_EQ(defs[1].Data(),
            (TVORLEXFieldDefData{4, "Name", ftString, 30, false, "none", "", "", "Customer name"}));
  EXPECT_EQ(defs[2].DataType(), ftMemo);
  EXPECT_EQ(defs[3].DataType(), ftGuid);
  EXPECT_EQ(defs[3].Size(), 38);
  EXPECT_TRUE(defs.Updated());

  const TFieldDefs& plain = table.FieldDefs();
  ASSERT_EQ(plain.Count(), 4);
  EXPECT_FALSE(plain[0].Required());  // auto-increment values come from the engine
  EXPECT_EQ(plain[1].FieldNo(), 4);
  EXPECT_EQ(plain[1].Size(), 30);
  EXPECT_EQ(table.Stored.Opened, 1);
  EXPECT_EQ(table.Stored.Live, 0);

  table.TableName.clear();
  EXPECT_EQ(ErrorOf([&] { table.VFieldDefs.Update(); }), "Missing table name");
  EXPECT_EQ(defs.Count(), 4);
}

// Key fields are named by number, the stored field of unknown type drops out of the key, and
// position 0 reads as the unnamed primary index. The text index slot fills TextIndexFields instead
// of adding to the list.
TEST_F(ReadDefinitions, IndexesNameKeyFieldsByFieldNumber) {
  table.VIndexDefs.Update();
  const TVORLEXIndexDefs& indexes = table.VIndexDefs;
  ASSERT_EQ(indexes.Count(), 2);
  EXPECT_EQ(indexes[0].Data(), (TVORLEXIndexDefData{"", "ID", "", {ixPrimary, ixUnique}, icNone, false}));
  EXPECT_EQ(indexes[0].DisplayName(), "<Primary>");
  EXPECT_EQ(indexes[1].Data(),
            (TVORLEXIndexDefData{"ByName", "Name;Code", "Code", {ixDescending}, icNone, false}));
  EXPECT_EQ(table.TextIndexFields, "Name");
  EXPECT_TRUE(indexes.Updated());
  // Field definitions first, then the indexes, each through its own source.
  EXPECT_EQ(table.Stored.Opened, 2);
  EXPECT_EQ(table.Stored.Live, 0);

  // Up to date: no further reading, also not for a lookup.
  table.VIndexDefs.Update();
  EXPECT_EQ(table.VIndexDefs.GetIndexForFields("ID", false), &indexes[0]);
  EXPECT_EQ(table.Stored.Opened, 2);

  // Editing the list keeps it up to date: a lookup finds the new definition.
  table.VIndexDefs.Add("ByCode", "Code", {});
  EXPECT_TRUE(indexes.Updated());
  EXPECT_EQ(table.VIndexDefs.GetIndexForFields("Code", false), &indexes[2]);
  EXPECT_EQ(table.Stored.Opened, 2);

  // Once the owner marks it out of date, the next lookup reads the table again.
  table.VIndexDefs.SetUpdated(false);
  // Reading again replaces the list, so the locally added ByCode is gone and the lookup finds
  // nothing; two more sources were opened.
  EXPECT_EQ(table.VIndexDefs.GetIndexForFields("Code", false), nullptr);
  EXPECT_EQ(table.Stored.Opened, 4);
  EXPECT_EQ(indexes.Count(), 2);
}

// ---- preparing definitions for create and alter -------------------------------------------------

struct PrepareStructure : ::testing::Test {
  TVORLEXFieldDefs fields{nullptr};
  TVORLEXIndexDefs indexes{nullptr};
  void SetUp() override {
    // C and A keep their numbers 3 and 1, while New1 and New2 stay at 0 until the structure is
    // prepared.
    fields.Add(3, "C", ftInteger);
    fields.Add("New1", ftString, 10);
    fields.Add(1, "A", ftInteger);
    fields.Add("New2", ftDate);
  }
  std::vector<int> Numbers() const {
    std::vector<int> n;
    for (int i = 0; i < fields.Count(); ++i) n.push_back(fields[i].FieldNo());
    return n;
  }
};

// New fields are numbered after the highest existing number in list order: 3 is the highest, so
// New1 gets 4 and New2 gets 5, both written back into the list. The index keys and the text index
// field "New1" use these new numbers.
TEST_F(PrepareStructure, NewFieldsAreNumberedAfterTheHighestNumber) {
  indexes.Add("ByNew", "New2;New1", {});
  const TTableStructure s = PrepareTableStructure(fields, indexes, "New1");
  EXPECT_EQ(Numbers(), (std::vector<int>{3, 4, 1, 5}));
  ASSERT_EQ(s.FieldDefinitions.size(), 4u);
  EXPECT_EQ(s.FieldDefinitions[1].FieldNum, 4);
  EXPECT_EQ(s.FieldDefinitions[1].DataType, TYPE_ZSTRING);
  EXPECT_EQ(s.FieldDefinitions[3].FieldNum, 5);
  // Without a primary definition position 0 stays empty for the automatic
  // primary index, and the definitions start at 1.
  EXPECT_EQ(s.IndexDefinitions[0], TIndexDefinition{});
  // NumberOfIndexes counts only the definitions other than the primary one.
  EXPECT_EQ(s.NumberOfIndexes, 1);
  EXPECT_EQ(s.IndexDefinitions[1].IndexName, "ByNew");
  EXPECT_EQ(s.IndexDefinitions[1].KeyFields[0], 5);
  EXPECT_EQ(s.IndexDefinitions[1].KeyFields[1], 4);
  EXPECT_EQ(s.IndexDefinitions[2], TIndexDefinition{});
  // The text index goes into slot TEXT_INDEX_POS with a fixed name, both compressions and no
  // statistics; with no text fields its key count is 0.
  const TIndexDefinition& text = s.IndexDefinitions[TEXT_INDEX_POS];
  EXPECT_EQ(text.IndexName, "Sys Text");
  EXPECT_EQ(text.KeyFieldCount, 1);
  EXPECT_EQ(text.KeyFields[0], 4);
  EXPECT_EQ(text.KeyCompressionType, BOTH_COMPRESS);
  EXPECT_TRUE(text.NoKeyStatistics);
  EXPECT_FALSE(text.KeyDescending || text.KeyUnique || text.KeyCaseInsensitive);
}

// A primary definition is moved to position 0 in the list itself as well as in the structure, and
// the other definitions keep their settings.
TEST_F(PrepareStructure, ThePrimaryIndexMovesToTheFront) {
  indexes.Add("ByC", "C", {ixCaseInsensitive}, "", icTrailingByte, true);
  indexes.Add("", "A", {ixPrimary, ixUnique});
  const TTableStructure s = PrepareTableStructure(fields, indexes, "");
  ASSERT_EQ(indexes.Count(), 2);
  EXPECT_EQ(indexes[0].DisplayName(), "<Primary>");
  EXPECT_EQ(indexes[1].Data(),
            (TVORLEXIndexDefData{"ByC", "C", "", {ixCaseInsensitive}, icTrailingByte, true}));
  EXPECT_EQ(s.NumberOfIndexes, 1);
  EXPECT_EQ(s.IndexDefinitions[0].KeyFields[0], 1);
  EXPECT_TRUE(s.IndexDefinitions[0].KeyUnique);
  EXPECT_EQ(s.IndexDefinitions[1].IndexName, "ByC");
  EXPECT_EQ(s.IndexDefinitions[TEXT_INDEX_POS].KeyFieldCount, 0);
}

// Each case rebuilds the index list and expects a refusal. Field numbers stay unassigned and the
// index order is unchanged, so a refused preparation changes neither list.
TEST_F(PrepareStructure, RefusalsLeaveTheListsAsTheyWere) {
  struct Case {
    std::vector<TVORLEXIndexDefData> indexes;
    std::string textFields;
    std::string error;
  } cases[] = {
      {{{"P1", "A", "", {ixPrimary}}, {"P2", "C", "", {ixPrimary}}},
       "",
       "Only one primary index allowed per table"},
      {{{"S", "C", "", {}}, {"P1", "A", "", {ixPrimary}}, {"P2", "C", "", {ixPrimary}}},
       "",
       "Only one primary index allowed per table"},
      {{{"S", "C", "", {}}, {"P", "Nope", "", {ixPrimary}}}, "", "Field 'Nope' not found"},
      {{}, "Nope", "Field 'Nope' not found"},
  };
  for (const Case& c : cases) {
    indexes.Clear();
    for (const auto& d : c.indexes) AddIndexDefinition(d, indexes);
    EXPECT_EQ(ErrorOf([&] { PrepareTableStructure(fields, indexes, c.textFields); }), c.error);
    EXPECT_EQ(Numbers(), (std::vector<int>{3, 0, 1, 0}));
    for (size_t i = 0; i < c.indexes.size(); ++i)
      EXPECT_EQ(indexes[static_cast<int>(i)].Name(), c.indexes[i].Name);
  }
}

// With no primary definition, I0 goes to slot 1 and I29 to slot 30. The count still reports all
// 31, and the text index slot keeps "Sys Text".
TEST_F(PrepareStructure, IndexesBeyondThirtyAreCountedForTheEngineToRefuse) {
  for (int i = 0; i < 31; ++i) indexes.Add("I" + std::to_string(i), "A", {});
  const TTableStructure s = PrepareTableStructure(fields, indexes, "");
  EXPECT_EQ(s.NumberOfIndexes, 31);
  EXPECT_EQ(s.IndexDefinitions[30].IndexName, "I29");
  EXPECT_EQ(s.IndexDefinitions[TEXT_INDEX_POS].IndexName, "Sys Text");
}

// Only an empty list is filled. It comes from the dataset's persistent fields when there are any,
// skipping calculated ones and leaving their numbers at 0. Otherwise it comes from the plain field
// definitions, with their numbers and required flags.
TEST(CheckForEmptyFieldDefs, FillsFromPersistentFieldsElseFromThePlainList) {
  test::TMemTable persistent({});
  persistent.AddPersistentField("P", ftString, 12);
  persistent.AddPersistentField("Calc", ftInteger, 0, fkCalculated);
  TVORLEXFieldDefs defs(nullptr);
  CheckForEmptyFieldDefs(persistent, defs);
  ASSERT_EQ(defs.Count(), 1);
  EXPECT_EQ(defs[0].Data(), (TVORLEXFieldDefData{0, "P", ftString, 12}));

  test::TMemTable plain({});
  plain.FieldDefs().Add("X", ftInteger, 0, true);
  plain.FieldDefs().Add("Y", ftString, 5);
  TVORLEXFieldDefs fromPlain(nullptr);
  CheckForEmptyFieldDefs(plain, fromPlain);
  ASSERT_EQ(fromPlain.Count(), 2);
  EXPECT_EQ(fromPlain[0].Data(), (TVORLEXFieldDefData{1, "X", ftInteger, 0, true}));
  EXPECT_EQ(fromPlain[1].FieldNo(), 2);

  // A list that has definitions is left alone.
  CheckForEmptyFieldDefs(persistent, fromPlain);
  EXPECT_EQ(fromPlain.Count(), 2);
}

}  // namespace
}  // namespace vorlex
