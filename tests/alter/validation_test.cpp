// Validation of new structures and the change tests of an alteration.
#include "alter/altertest.h"

namespace vorlex::test {
namespace {

// CreateCode turns each structure check into one comparison of error codes. It makes a fresh
// cursor for every call, under the name given.
class ValidationTest : public AlterTest {
 protected:
  // The code CreateTable raises for a structure (0 when it is created).
  uint16_t CreateCode(TNewTableStructure s, const std::string& name = "t") {
    auto cursor = NewCursor(name);
    return RaisedCode([&] { CreateTable(*cursor, s, true, false); });
  }
};

TEST_F(ValidationTest, RefusedStructuresLeaveNoFiles) {
  struct TCase {
    const char* What;
    std::function<void(TNewTableStructure&)> Change;
    uint16_t Code;
  };
  // Each case changes People in a single way that CreateTable must refuse, paired with the error
  // code expected. The loop also requires that the refused create left no file behind.
  const std::vector<TCase> cases = {
      {"page size 16385 rounds to 16392", [](TNewTableStructure& s) { s.NewIndexPageSize = 16385; },
       VORLEX_INDEXLIMIT},
      {"page size 1016", [](TNewTableStructure& s) { s.NewIndexPageSize = 1016; }, VORLEX_INDEXLIMIT},
      {"block size 56", [](TNewTableStructure& s) { s.NewBlobBlockSize = 56; }, VORLEX_BLOBLIMIT},
      {"block size 65537", [](TNewTableStructure& s) { s.NewBlobBlockSize = 65537; }, VORLEX_BLOBLIMIT},
      {"no fields", [](TNewTableStructure& s) { s.FieldDefinitions.clear(); }, VORLEX_FLDLIMIT},
      {"1025 fields",
       [](TNewTableStructure& s) {
         // 1025 fields is refused with the same code as an empty field list.
         s.FieldDefinitions.clear();
         for (uint16_t i = 1; i <= 1025; ++i)
           s.FieldDefinitions.push_back(Field(i, "F" + std::to_string(i), TYPE_BOOL));
       },
       VORLEX_FLDLIMIT},
      {"encrypted without password",
       [](TNewTableStructure& s) {
         // A password made only of spaces is treated as no password, so an encrypted table without
         // a real one is refused.
         s.NewEncrypted = true;
         s.NewPassword = "   ";
       },
       VORLEX_INVALIDPASSWORD},
      {"password of 129 characters",
       [](TNewTableStructure& s) {
         // A password of 129 characters is refused.
         s.NewEncrypted = true;
         s.NewPassword = std::string(129, 'x');
       },
       VORLEX_INVALIDPASSWORD},
      {"unknown locale", [](TNewTableStructure& s) { s.NewLocaleID = 0x7FFF1234; }, VORLEX_CANNOTLOADLDDRV},
      {"field RecordID", [](TNewTableStructure& s) { s.FieldDefinitions[1].FieldName = "recordid"; },
       VORLEX_INVALIDFIELDNAME},
      {"field RecordHash", [](TNewTableStructure& s) { s.FieldDefinitions[1].FieldName = "RecordHash"; },
       VORLEX_INVALIDFIELDNAME},
      {"field 1abc", [](TNewTableStructure& s) { s.FieldDefinitions[1].FieldName = "1abc"; },
       VORLEX_INVALIDFIELDNAME},
      {"blank field name", [](TNewTableStructure& s) { s.FieldDefinitions[1].FieldName = "  "; },
       VORLEX_INVALIDFIELDNAME},
      {"Name and NAME", [](TNewTableStructure& s) { s.FieldDefinitions[2].FieldName = " NAME"; },
       VORLEX_INVALIDFIELDNAME},
      {"duplicate field number", [](TNewTableStructure& s) { s.FieldDefinitions[2].FieldNum = 2; },
       VORLEX_INVALIDFLDTYPE},
      {"type 0", [](TNewTableStructure& s) { s.FieldDefinitions[2].DataType = TYPE_UNKNOWN; },
       VORLEX_INVALIDFLDTYPE},
      {"string of 0", [](TNewTableStructure& s) { s.FieldDefinitions[2].Length = 0; }, VORLEX_INVALIDFLDTYPE},
      {"string of 513", [](TNewTableStructure& s) { s.FieldDefinitions[2].Length = 513; },
       VORLEX_INVALIDFLDTYPE},
      {"wide string of 257",
       [](TNewTableStructure& s) {
         // With the wide subtype, 257 is refused, while LimitsThatPass accepts a wide string of
         // 256 and a plain string of 512.
         s.FieldDefinitions[2].SubType = SUBTYPE_UNICODE;
         s.FieldDefinitions[2].Length = 257;
       },
       VORLEX_INVALIDFLDTYPE},
      {"compressed integer", [](TNewTableStructure& s) { s.FieldDefinitions[0].Compression = 1; },
       VORLEX_INVALIDFLDTYPE},
      {"BLOB compression 10",
       [](TNewTableStructure& s) {
         // Compression 10 on a memo field is refused.
         s.FieldDefinitions.push_back(Field(4, "Notes", TYPE_BLOB, 0, SUBTYPE_MEMO));
         s.FieldDefinitions.back().Compression = 10;
       },
       VORLEX_INVALIDFLDTYPE},
      {"expression field", [](TNewTableStructure& s) { s.FieldDefinitions[2].ExpressionField = true; },
       VORLEX_INVALIDFLDTYPE},
      {"integer default 'x'", [](TNewTableStructure& s) { s.FieldDefinitions[0].Default = "x"; },
       VORLEX_INVALIDVCHKSTRUCT},
      {"date maximum",
       [](TNewTableStructure& s) {
         // February 30 is no date, so the field's maximum fails the value check.
         s.FieldDefinitions.push_back(Field(4, "D", TYPE_DATE));
         s.FieldDefinitions.back().Maximum = "2024-02-30";
       },
       VORLEX_INVALIDVCHKSTRUCT},
      {"31 secondary indexes",
       [](TNewTableStructure& s) {
         // Slots 1..30 counted as 31 indexes are refused. LimitsThatPass accepts the same slots
         // with a count of 30.
         for (uint8_t i = 1; i <= 30; ++i) s.IndexDefinitions[i] = Index("I" + std::to_string(i), {2}, false);
         s.NumberOfIndexes = 31;
       },
       VORLEX_INDEXLIMIT},
      {"index name 9x", [](TNewTableStructure& s) { s.IndexDefinitions[1].IndexName = "9x"; },
       VORLEX_INVALIDINDEXNAME},
      {"empty index name", [](TNewTableStructure& s) { s.IndexDefinitions[1].IndexName = " "; },
       VORLEX_INVALIDINDEXNAME},
      {"duplicate index name",
       [](TNewTableStructure& s) {
         // " byname " clashes with slot 1's name once the spaces are trimmed and case is ignored.
         s.IndexDefinitions[2] = Index(" byname ", {3}, false);
         s.NumberOfIndexes = 2;
       },
       VORLEX_INDEXEXISTS},
      {"key field 9", [](TNewTableStructure& s) { s.IndexDefinitions[1].KeyFields[0] = 9; },
       VORLEX_INVALIDIDXDESC},
      {"gap in key fields", [](TNewTableStructure& s) { s.IndexDefinitions[1].KeyFields[2] = 3; },
       VORLEX_INVALIDIDXDESC},
      {"primary on unknown field", [](TNewTableStructure& s) { s.IndexDefinitions[0].KeyFields[0] = 77; },
       VORLEX_INVALIDIDXDESC},
      {"BLOB key field",
       [](TNewTableStructure& s) {
         // Field 4 is a memo, and a BLOB may not be a key field.
         s.FieldDefinitions.push_back(Field(4, "Notes", TYPE_BLOB, 0, SUBTYPE_MEMO));
         s.IndexDefinitions[1].KeyFields[1] = 4;
       },
       VORLEX_SEARCHCOLREQD},
      {"string key of 512 on 1024-byte pages",
       [](TNewTableStructure& s) {
         // A key on a 512-character string does not fit on 1024-byte pages, while the 337-byte key
         // in LimitsThatPass does.
         s.FieldDefinitions[2].Length = 512;
         s.IndexDefinitions[1].KeyFields[0] = 3;
       },
       VORLEX_INVALIDKEY},
      {"text index on an integer",
       [](TNewTableStructure& s) { s.IndexDefinitions[TEXT_INDEX_POS].KeyFields[0] = 1; },
       VORLEX_SEARCHCOLREQD},
      {"text index on field 40",
       [](TNewTableStructure& s) { s.IndexDefinitions[TEXT_INDEX_POS].KeyFields[0] = 40; },
       VORLEX_INVALIDIDXDESC},
  };
  // Every case starts from a fresh People, so one change cannot carry over into the next.
  for (const TCase& c : cases) {
    TNewTableStructure s = People();
    c.Change(s);
    EXPECT_EQ(CreateCode(s), c.Code) << c.What;
    EXPECT_TRUE(FilesIn(Dir.Path()).empty()) << c.What;
  }
}

// A structure that passes is completed in place. Sizes are rounded, names are trimmed and cut, and
// offsets, data sizes, key sizes and the automatic primary index are filled in.
TEST_F(ValidationTest, AcceptedStructuresAreCompleted) {
  TNewTableStructure s = People();
  // 1020 and 61 are rounded up to the next multiple of 8, giving 1024 and 64.
  s.NewIndexPageSize = 1020;
  s.NewBlobBlockSize = 61;
  s.FieldDefinitions[1].FieldName = "  Name  ";
  // A 70-character name is kept but cut to its first 60 characters.
  s.FieldDefinitions[2].FieldName = std::string(70, 'c');
  s.FieldDefinitions[0].Length = 12;  // ignored for integers
  s.FieldDefinitions.push_back(Field(4, "Price", TYPE_BCD));
  s.FieldDefinitions.back().Decimals = 2;
  s.FieldDefinitions.push_back(Field(5, "Flag", TYPE_BOOL));
  s.FieldDefinitions.back().Decimals = 3;      // only BCD keeps decimals
  // An empty primary slot becomes a unique index on the record ID, with a fixed key size.
  s.IndexDefinitions[0] = TIndexDefinition{};  // automatic primary index
  s.IndexDefinitions[1].IndexName = "  ByName ";
  s.IndexDefinitions[2] = Index("ByPrice", {4, 65535}, true);
  s.NumberOfIndexes = 2;
  auto cursor = NewCursor("t");
  // With these flags the created table stays open on the cursor, which is why its header and index
  // file can be read below.
  CreateTable(*cursor, s, false, true);
  ASSERT_TRUE(cursor->IsOpen());

  EXPECT_EQ(s.NewIndexPageSize, 1024);
  EXPECT_EQ(s.NewBlobBlockSize, 64);
  const auto& f = s.FieldDefinitions;
  EXPECT_EQ(f[1].FieldName, "Name");
  EXPECT_EQ(f[2].FieldName, std::string(60, 'c'));
  EXPECT_EQ(f[0].Length, 0);
  EXPECT_EQ(f[3].DataSize, BCD_SIZE);
  EXPECT_EQ(f[3].DataDecimals, 2);
  EXPECT_EQ(f[4].Decimals, 0);
  // Each offset is the previous one plus a null byte and that field's data size, starting at 25
  // after the record header. For example, 25 + 1 + 4 = 30 after the integer.
  const uint16_t offsets[] = {25, 30, 52, 64, 99};
  for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i].Offset, offsets[i]) << i;

  const auto& x = s.IndexDefinitions;
  EXPECT_EQ(x[0].KeyFields[0], RECORDID_FIELD_NUM);
  EXPECT_TRUE(x[0].KeyUnique);
  EXPECT_EQ(x[0].KeySize, AUTO_PRIMARYKEY_SIZE);
  EXPECT_EQ(x[1].IndexName, "ByName");
  EXPECT_EQ(x[1].KeySize, 21 + 1 + 4);  // non-unique: the record suffix
  EXPECT_EQ(x[2].KeyFieldCount, 2);
  EXPECT_EQ(x[2].KeySize, 8 + 1 + 5);  // BCD keys take 8 bytes
  EXPECT_EQ(x[TEXT_INDEX_POS].IndexName, TEXT_INDEX_NAME);
  EXPECT_EQ(x[TEXT_INDEX_POS].KeySize, TEXT_KEY_SIZE);

  // The header on disk holds the rounded page size, not the 1020 that was given.
  const TDataHeader header = cursor->GetDataTable().GetDataHeader();
  EXPECT_EQ(header.IndexPageSize, 1024);
  EXPECT_EQ(cursor->GetDataTable().FIndexFile->GetIndexDefinition(1).IndexName, "ByName");
}

TEST_F(ValidationTest, LimitsThatPass) {
  // 30 secondary indexes, a 337-byte key on 1024-byte pages, a 512-byte
  // string, a wide string of 256, an 8 KB key on 16 KB pages.
  TNewTableStructure s = People();
  // Thirty counted secondary indexes is accepted.
  for (uint8_t i = 1; i <= 30; ++i) s.IndexDefinitions[i] = Index("I" + std::to_string(i), {2}, false);
  s.NumberOfIndexes = 30;
  EXPECT_EQ(CreateCode(s, "thirty"), 0);

  s = People();
  s.FieldDefinitions[2].Length = 335;  // 336 bytes + null byte = 337
  s.IndexDefinitions[1].KeyFields[0] = 3;
  // As a unique index it gets no record suffix, so the key stays at 337 bytes.
  s.IndexDefinitions[1].KeyUnique = true;
  EXPECT_EQ(CreateCode(s, "wide_key"), 0);

  s = People();
  s.FieldDefinitions[2].Length = 512;
  // A key over the 512-byte string and the 256-character wide string is accepted once the page
  // size is 16384.
  s.FieldDefinitions.push_back(Field(4, "W", TYPE_ZSTRING, 256, SUBTYPE_UNICODE));
  s.NewIndexPageSize = 16384;
  s.IndexDefinitions[1] = Index("Big", {3, 4}, true);
  EXPECT_EQ(CreateCode(s, "big"), 0);

  s = People();
  // A name may start with an underscore or with a byte outside ASCII, unlike the digit refused
  // above.
  s.FieldDefinitions[1].FieldName = "_under";
  s.FieldDefinitions[2].FieldName = "\xC1rea";
  EXPECT_EQ(CreateCode(s, "under"), 0);
  TDataCursor& c = Open("under");
  // GetFieldDefinition counts from 1, so number 2 is the second definition, "_under".
  EXPECT_EQ(c.GetFieldDefinition(2).FieldName, "_under");
}

TEST_F(ValidationTest, ExistingTableAndPreconditions) {
  Create("t", People());
  auto cursor = NewCursor("t");
  TNewTableStructure s = People();
  // Creating over an existing table with these flags is refused with TABLEEXISTS.
  EXPECT_EQ(RaisedCode([&] { CreateTable(*cursor, s, false, false); }), VORLEX_TABLEEXISTS);

  // A cursor built directly on the directory is refused, because alteration needs exclusive
  // access.
  auto shared = std::make_unique<TDataCursor>(*Directory, "t");
  s = People();
  EXPECT_EQ(RaisedCode([&] { AlterTable(*shared, s); }), VORLEX_NEEDEXCLACCESS);
  // A read-only cursor gets an access error.
  cursor->SetReadOnly(true);
  EXPECT_EQ(RaisedCode([&] { AlterTable(*cursor, s); }), VORLEX_OSEACCES);
  cursor->SetReadOnly(false);
  // An open cursor is refused: the table must be closed to alter it.
  cursor->OpenCursor();
  EXPECT_EQ(RaisedCode([&] { AlterTable(*cursor, s); }), VORLEX_TABLEOPEN);
  cursor->CloseCursor();
  // No alteration may run inside a transaction. After the rollback the same call succeeds and
  // raises nothing.
  Directory->StartTransaction();
  EXPECT_EQ(RaisedCode([&] { AlterTable(*cursor, s); }), VORLEX_TRANSLOCK);
  Directory->RollbackTransaction();
  EXPECT_EQ(RaisedCode([&] { AlterTable(*cursor, s); }), 0);
}

TEST_F(ValidationTest, ErrorsNameTableAndDatabase) {
  TNewTableStructure s = People();
  s.FieldDefinitions[2].FieldName = "1abc";
  auto cursor = NewCursor("people");
  try {
    CreateTable(*cursor, s, false, false);
    FAIL();
  } catch (const EVORLEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VORLEX_INVALIDFIELDNAME);
    // The error names the offending field, as well as the table and the database.
    EXPECT_EQ(e.ErrorFieldName(), "1abc");
    EXPECT_EQ(e.ErrorTableName(), "people");
    EXPECT_EQ(e.ErrorDatabaseName(), Directory->GetDatabaseName());
  }
  s = People();
  s.FieldDefinitions[2].Length = 512;
  // A primary index on a 512-character string has too large a key, and the error names the primary
  // index.
  s.IndexDefinitions[0].KeyFields[0] = 3;
  try {
    CreateTable(*cursor, s, false, false);
    FAIL();
  } catch (const EVORLEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VORLEX_INVALIDKEY);
    EXPECT_EQ(e.ErrorIndexName(), PRIMARY_INDEX_NAME);
  }
}

TEST_F(ValidationTest, MaxPageSizeFollowsTheLargestKey) {
  struct TCase {
    uint16_t Length;
    bool Unique;
    int32_t PageSize;
  };
  // A string of n characters keys n + 2 bytes; non-unique adds 4.
  for (const TCase& c : std::vector<TCase>{{254, true, 4096},
                                           {255, true, 8192},
                                           {250, false, 4096},
                                           {251, false, 8192},
                                           {510, true, 8192},
                                           {511, true, 16384}}) {
    TNewTableStructure s = People();
    s.FieldDefinitions[2].Length = c.Length;
    UpdateFieldSize(s.FieldDefinitions[2]);
    s.IndexDefinitions[1] = Index("X", {3}, c.Unique);
    EXPECT_EQ(GetMaxPageSize(s.FieldDefinitions, s.NumberOfIndexes, s.IndexDefinitions), c.PageSize)
        << c.Length;
  }
  TNewTableStructure s = People();
  for (auto& f : s.FieldDefinitions) UpdateFieldSize(f);
  s.IndexDefinitions[0] = TIndexDefinition{};
  s.NumberOfIndexes = 0;
  // With no index counted, the result is still 4096.
  EXPECT_EQ(GetMaxPageSize(s.FieldDefinitions, 0, s.IndexDefinitions), 4096);
  // 16385 rounds up to 16392, which is past 16384 and so refused in RefusedStructuresLeaveNoFiles.
  // A multiple of 8 such as 1024 is left unchanged.
  EXPECT_EQ(RoundUpToMultipleOf8(1020), 1024);
  EXPECT_EQ(RoundUpToMultipleOf8(1024), 1024);
  EXPECT_EQ(RoundUpToMultipleOf8(16385), 16392);
}

TEST_F(ValidationTest, ChangeTests) {
  TFieldDefinition a = Field(3, "Name", TYPE_ZSTRING, 20);
  UpdateFieldSize(a);
  a.Default = "abc";
  struct TCase {
    const char* What;
    std::function<void(TFieldDefinition&)> Change;
    bool Changed;
  };
  // Name, description, a default differing only in case and the fixed-length subtype count as no
  // change. Number, size, required, case, default, minimum and type do count.
  const std::vector<TCase> cases = {
      {"name", [](TFieldDefinition& f) { f.FieldName = "Other"; }, false},
      {"description", [](TFieldDefinition& f) { f.Description = "text"; }, false},
      {"default in other case", [](TFieldDefinition& f) { f.Default = "ABC"; }, false},
      {"fixed-length subtype", [](TFieldDefinition& f) { f.SubType = SUBTYPE_FIXED; }, false},
      {"number", [](TFieldDefinition& f) { f.FieldNum = 4; }, true},
      {"size", [](TFieldDefinition& f) { f.DataSize = 30; }, true},
      {"required", [](TFieldDefinition& f) { f.Required = true; }, true},
      {"case", [](TFieldDefinition& f) { f.CharCase = UPPER_CASE; }, true},
      {"default", [](TFieldDefinition& f) { f.Default = "abd"; }, true},
      {"minimum", [](TFieldDefinition& f) { f.Minimum = "a"; }, true},
      {"type", [](TFieldDefinition& f) { f.DataType = TYPE_BYTES; }, true},
  };
  for (const TCase& c : cases) {
    TFieldDefinition b = a;
    c.Change(b);
    EXPECT_EQ(FieldDefinitionHasChanged(a, b), c.Changed) << c.What;
  }
  TFieldDefinition i = Field(1, "N", TYPE_INT32);
  TFieldDefinition autoInc = i;
  autoInc.SubType = SUBTYPE_AUTOINC;
  // Turning an integer into an autoincrement counts as a change, but turning it back does not.
  EXPECT_TRUE(FieldDefinitionHasChanged(i, autoInc));
  EXPECT_FALSE(FieldDefinitionHasChanged(autoInc, i));

  // Indexes: flags, key fields, and the key fields' own definitions.
  auto cursor = NewCursor("t");
  std::vector<TFieldDefinition> fields = {Field(1, "A", TYPE_INT32), Field(2, "B", TYPE_ZSTRING, 10)};
  for (auto& f : fields) UpdateFieldSize(f);
  TIndexDefinition x = Index("X", {1, 2}, false);
  x.KeySize = 20;
  x.KeyFieldCount = 2;
  std::vector<TFieldDefinition> changedB = fields;
  changedB[1].Required = true;
  EXPECT_FALSE(IndexDefinitionHasChanged(*cursor, x, x, fields, fields));
  // The same index counts as changed when one of its key fields' own definitions changed, here
  // field B becoming required.
  EXPECT_TRUE(IndexDefinitionHasChanged(*cursor, x, x, fields, changedB));
  TIndexDefinition y = x;
  y.IndexName = "Renamed";
  // A new index name alone is no change, but a descending field or case-insensitivity is.
  EXPECT_FALSE(IndexDefinitionHasChanged(*cursor, x, y, fields, fields));
  y.KeyDescendingFields[1] = true;
  EXPECT_TRUE(IndexDefinitionHasChanged(*cursor, x, y, fields, fields));
  y = x;
  y.KeyCaseInsensitive = true;
  EXPECT_TRUE(IndexDefinitionHasChanged(*cursor, x, y, fields, fields));
  const std::vector<TFieldDefinition> onlyA = {fields[0]};
  // Key field 2 is missing from the new field list, so the comparison raises OUTOFRANGE.
  EXPECT_EQ(RaisedCode([&] { IndexDefinitionHasChanged(*cursor, x, x, fields, onlyA); }), VORLEX_OUTOFRANGE);
}

TEST_F(ValidationTest, ResetFieldNumbersFollowsPositions) {
  std::vector<TFieldDefinition> fields = {Field(7, "A", TYPE_INT32), Field(2, "B", TYPE_INT32),
                                          Field(9, "C", TYPE_INT32)};
  std::array<TIndexDefinition, INDEX_SLOT_COUNT> indexes{};
  indexes[0] = Index("", {9}, true);
  indexes[1] = Index("X", {2, 65535, 7}, false);
  indexes[2] = Index("Beyond", {9}, false);  // not counted: left alone
  indexes[TEXT_INDEX_POS] = Index(TEXT_INDEX_NAME, {7}, false);
  // Fields are renumbered by position from 1, so 7, 2, 9 become 1, 2, 3. Key fields follow their
  // field, so 9 becomes 3 and 7 becomes 1, while 65535 stays. With a count of 1, slot 2 lies
  // outside the counted indexes and is left alone, but the text index slot is remapped.
  ResetFieldNumbers(fields, 1, indexes);
  EXPECT_EQ(fields[0].FieldNum, 1);
  EXPECT_EQ(fields[2].FieldNum, 3);
  EXPECT_EQ(indexes[0].KeyFields[0], 3);
  EXPECT_EQ(indexes[1].KeyFields[0], 2);
  EXPECT_EQ(indexes[1].KeyFields[1], 65535);
  EXPECT_EQ(indexes[1].KeyFields[2], 1);
  EXPECT_EQ(indexes[2].KeyFields[0], 9);
  EXPECT_EQ(indexes[TEXT_INDEX_POS].KeyFields[0], 1);
}

TEST_F(ValidationTest, FieldMappings) {
  auto cursor = NewCursor("people");
  std::vector<TFieldDefinition> fields = {Field(1, "A", TYPE_INT32), Field(2, "B", TYPE_ZSTRING, 8)};
  fields[1].ExpressionField = true;
  fields[0].Offset = 25;
  SetFieldMapping(*cursor, fields);
  // A string of length 8 gets a data size of 9, one more than its length, even as an expression
  // field. The offset set by hand stays as it was.
  EXPECT_EQ(fields[1].DataSize, 9);
  EXPECT_EQ(fields[0].Offset, 25);
  SetDefaultFieldMapping(*cursor, fields);
  // Default mapping records each field's origin as "table.field", together with its origin number
  // and the directory's database name.
  EXPECT_EQ(fields[1].FieldOrigin, "people.B");
  EXPECT_EQ(fields[1].OriginFieldNum, 2);
  EXPECT_EQ(fields[0].FieldDatabaseOrigin, Directory->GetDatabaseName());
}

}  // namespace
}  // namespace vorlex::test
