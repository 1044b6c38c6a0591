// Alterations: the three kinds, field identity, conversions, data loss,
// counters, backups, progress and the temporary directory.
#include <sys/stat.h>

#include "alter/altertest.h"

namespace vorlex::test {
namespace {

// Tests altering a table's structure in the three ways an alteration reports: rewriting
// descriptors only, rebuilding indexes, or fully restructuring the records. The fixture fills a
// "people" table with rows of code, name and city, and fetches the header through a short-lived
// cursor. Each test runs Alter, often with a TCallbackLog whose Options supply the callbacks that
// record losses, per-record reports, stop requests and progress percents. It then checks the rows
// read back, the files in the data directory (Dir) and the private directory (Private), and the
// headers and descriptors. Several tests run a list of cases in a loop, deleting the table at the
// end of each pass so the next pass can create it again.
class AlterTableTest : public AlterTest {
 protected:
  // People with the given rows of code, name, city.
  void CreatePeople(const std::vector<std::array<std::string, 3>>& rows, TNewTableStructure s = People(),
                    const std::string& table = "people") {
    // Each row is appended by field name, and CloseAll at the end leaves no cursor open, so the
    // caller starts from a closed table.
    Create(table, s);
    TDataCursor& c = Open(table);
    for (const auto& row : rows) Append(c, {{"Code", row[0]}, {"Name", row[1]}, {"City", row[2]}});
    CloseAll();
  }

  // City covers a number, a non-number ("x"), an empty value read back as null, a negative and
  // 30000, which still fits a 16-bit integer. Names ann and bob each appear twice, which gives the
  // duplicates for unique indexes on Name.
  static const std::vector<std::array<std::string, 3>>& FiveRows() {
    static const std::vector<std::array<std::string, 3>> rows = {
        {"1", "ann", "12"}, {"2", "bob", "x"}, {"3", "ann", ""}, {"4", "cid", "-7"}, {"5", "bob", "30000"}};
    return rows;
  }

  // The record slots of the data file (everything after the descriptors).
  std::vector<uint8_t> RecordArea(const std::string& table, size_t fieldCount) {
    std::vector<uint8_t> bytes = ReadWholeFile(PathOf(table + ".dat"));
    // Descriptors have a fixed size, so with three fields the records start at HEADER_SIZE + 3 *
    // FIELD_DEFINITION_SIZE; std::min turns a file shorter than that into an empty result instead
    // of an iterator past the end.
    const size_t start = HEADER_SIZE + fieldCount * FIELD_DEFINITION_SIZE;
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(start, bytes.size())),
                                bytes.end());
  }

  TDataHeader Header(const std::string& table) {
    TDataCursor& c = Open(table);
    TDataHeader header = c.GetDataTable().GetDataHeader();
    // The cursor pushed by Open is dropped again, so only the copied header outlives the call.
    Cursors.pop_back();
    return header;
  }
};

// Field name, field description, index name, table description and user version all live in
// descriptors, so the record bytes must stay untouched and no data backup or temporary file may
// appear.
TEST_F(AlterTableTest, RenamingRewritesDescriptorsOnly) {
  CreatePeople(FiveRows());
  const std::vector<uint8_t> records = RecordArea("people", 3);
  TNewTableStructure s = People();
  s.FieldDefinitions[1].FieldName = "FullName";
  s.FieldDefinitions[1].Description = "the whole name";
  s.IndexDefinitions[1].IndexName = "ByFullName";
  s.NewDescription = "people of the town";
  s.NewUserMajorVersion = 3;
  s.NewUserMinorVersion = 9;
  TCallbackLog log;
  const TAlterResult result = Alter("people", s, log.Options());
  EXPECT_EQ(result.Kind, TAlterKind::DescriptorsOnly);
  EXPECT_FALSE(result.Stopped);
  EXPECT_TRUE(log.Losses.empty());

  // Equal bytes against the snapshot taken before the alteration show the records were not
  // rewritten.
  EXPECT_EQ(RecordArea("people", 3), records);
  EXPECT_FALSE(Exists("people.dbk"));
  EXPECT_TRUE(FilesIn(Private.Path()).empty());
  EXPECT_EQ(Rows("people", {"Code", "FullName"}),
            (std::vector<std::string>{"1|ann", "2|bob", "3|ann", "4|cid", "5|bob"}));
  TDataCursor& c = Open("people");
  // Field positions count from 1 here, so position 2 is the renamed Name field.
  EXPECT_EQ(c.GetFieldDefinition(2).Description, "the whole name");
  // SetIndexName raises for an unknown name, so reaching the next line shows the new index name
  // was stored.
  c.SetIndexName("ByFullName");
  const TDataHeader header = c.GetDataTable().GetDataHeader();
  EXPECT_EQ(header.Description, "people of the town");
  EXPECT_EQ(header.UserMajorVersion, 3);
  EXPECT_EQ(header.UserMinorVersion, 9);
}

TEST_F(AlterTableTest, IntegerAndStringConversions) {
  CreatePeople(FiveRows());
  // City becomes an integer: "x" cannot be converted, "30000" fits, null
  // stays null.
  TNewTableStructure s = People();
  // A type change forces a full restructure; "x" becomes 0 and gives the single conversion loss,
  // while the empty City stays null.
  s.FieldDefinitions[2] = Field(3, "City", TYPE_INT16);
  TCallbackLog log;
  EXPECT_EQ(Alter("people", s, log.Options()).Kind, TAlterKind::FullRestructure);
  EXPECT_EQ(log.Losses, (std::vector<std::pair<TDataLossCause, std::string>>{{dlFieldConversion, "City"}}));
  EXPECT_EQ(Rows("people", {"Code", "City"}),
            (std::vector<std::string>{"1|12", "2|0", "3|", "4|-7", "5|30000"}));

  // And back to text, shorter than some values: the one value cut is
  // reported with its record and kept cut; a default is kept for a value
  // that cannot be converted.
  s = People();
  s.FieldDefinitions[2] = Field(3, "City", TYPE_ZSTRING, 4);
  // Each Code becomes True without a loss being expected, and index slot 0 is emptied in the same
  // alteration.
  s.FieldDefinitions[0] = Field(1, "Code", TYPE_BOOL);
  s.IndexDefinitions[0] = TIndexDefinition{};
  log = TCallbackLog{};
  Alter("people", s, log.Options());
  EXPECT_EQ(log.Losses, (std::vector<std::pair<TDataLossCause, std::string>>{{dlFieldConversion, "City"}}));
  // Only record 5 is reported: "30000" needs five characters but the new length is 4, so it is
  // stored as "3000" with ValueCut set; its identifier and record number are both 5.
  ASSERT_EQ(log.Records.size(), 1u);
  EXPECT_EQ(log.Records[0].RecordID, 5);
  EXPECT_EQ(log.Records[0].RecordNumber, 5);
  EXPECT_TRUE(log.Records[0].ValueCut);
  EXPECT_EQ(Rows("people", {"Code", "City"}),
            (std::vector<std::string>{"True|12", "True|0", "True|", "True|-7", "True|3000"}));

  // The non-null values "12", "0", "-7" and "3000" all fail as dates, giving four conversion
  // losses; the first row shows the default taking an unconvertible value's place.
  s.FieldDefinitions[2] = Field(3, "City", TYPE_DATE);
  s.FieldDefinitions[2].Default = "2000-01-01";
  log = TCallbackLog{};
  Alter("people", s, log.Options());
  EXPECT_EQ(log.Count(dlFieldConversion), 4u);
  EXPECT_EQ(Rows("people", {"City"}).front(), "2000-01-01");
  EXPECT_EQ(Rows("people", {"City"})[2], "") << "null stays null";
}

TEST_F(AlterTableTest, DroppedFieldReportsUntilStopAsking) {
  struct TCase {
    size_t QuietAfter;
    size_t Reports;
  };
  // QuietAfter 0 lets every record report the dropped City, five in all; QuietAfter 2 or 1 ends
  // the reports after that many, and the alteration still completes.
  for (const TCase& c : {TCase{0, 5}, TCase{2, 2}, TCase{1, 1}}) {
    CreatePeople(FiveRows());
    TNewTableStructure s = People();
    s.FieldDefinitions.pop_back();
    TCallbackLog log;
    log.QuietAfter = c.QuietAfter;
    const TAlterResult result = Alter("people", s, log.Options(true));
    EXPECT_FALSE(result.Stopped);
    EXPECT_EQ(log.Losses.size(), c.Reports);
    EXPECT_EQ(log.Count(dlFieldDeletion), c.Reports);
    EXPECT_EQ(log.Losses.front().second, "City");
    EXPECT_EQ(Rows("people", {"Code", "Name"}),
              (std::vector<std::string>{"1|ann", "2|bob", "3|ann", "4|cid", "5|bob"}));
    TDataCursor& t = Open("people");
    EXPECT_EQ(t.GetFieldCount(), 2);
    CloseAll();
    // Deleting the table lets the next case create it afresh.
    Directory->DeleteDataTable("people");
  }
}

TEST_F(AlterTableTest, StoppedRestructureLeavesTableAsItWas) {
  CreatePeople(FiveRows());
  const std::vector<uint8_t> before = TableBytes("people");
  TNewTableStructure s = People();
  s.FieldDefinitions.pop_back();
  TCallbackLog log;
  // Stopping at the third loss must roll everything back: same bytes, no temporary files, and no
  // backup next to the table.
  log.StopAt = 3;
  const TAlterResult result = Alter("people", s, log.Options());
  EXPECT_TRUE(result.Stopped);
  EXPECT_EQ(log.Losses.size(), 3u);
  EXPECT_EQ(TableBytes("people"), before);
  EXPECT_TRUE(FilesIn(Private.Path()).empty());
  EXPECT_EQ(FilesIn(Dir.Path()), (std::vector<std::string>{"people.dat", "people.idx"}));
}

TEST_F(AlterTableTest, NewUniqueIndexOverDuplicates) {
  CreatePeople(FiveRows());
  TNewTableStructure s = People();
  // Slot 0 holds the primary definition and NumberOfIndexes counts the secondary slots from 1, so
  // this adds a second secondary index, unique on Name, where ann and bob each repeat.
  s.IndexDefinitions[2] = Index("UName", {2}, true);
  s.NumberOfIndexes = 2;

  // Stopped at the first duplicate: nothing changes, no backup stays.
  const std::vector<uint8_t> before = TableBytes("people");
  TCallbackLog stop;
  stop.StopAt = 1;
  TAlterResult result = Alter("people", s, stop.Options());
  EXPECT_EQ(result.Kind, TAlterKind::IndexRebuild);
  EXPECT_TRUE(result.Stopped);
  EXPECT_EQ(TableBytes("people"), before);
  EXPECT_TRUE(FilesIn(Private.Path()).empty());

  // Continued: the later duplicates go, every index agrees.
  TCallbackLog log;
  // Records 3 (ann) and 5 (bob) repeat earlier names, so each gives one key violation and is
  // removed, leaving codes 1, 2 and 4.
  result = Alter("people", s, log.Options());
  EXPECT_FALSE(result.Stopped);
  EXPECT_EQ(log.Losses, (std::vector<std::pair<TDataLossCause, std::string>>{{dlKeyViolation, "UName"},
                                                                             {dlKeyViolation, "UName"}}));
  EXPECT_EQ(Rows("people", {"Code", "Name"}), (std::vector<std::string>{"1|ann", "2|bob", "4|cid"}));
  TDataCursor& c = Open("people");
  EXPECT_EQ(c.GetRecordCount(), 3);
  // Both secondary indexes must list the same three surviving records in the same order.
  for (const char* index : {"ByName", "UName"}) {
    c.SetIndexName(index);
    EXPECT_EQ(c.GetRecordCount(), 3) << index;
    std::vector<uint8_t> r(c.GetRecordSize());
    std::vector<std::string> names;
    c.SetToBegin();
    while (c.GetNextRecord(r.data()) == 0) names.push_back(Get(c, r, "Name"));
    EXPECT_EQ(names, (std::vector<std::string>{"ann", "bob", "cid"})) << index;
  }
  // The freed slots are reused and the unique index holds.
  Append(c, {{"Code", "6"}, {"Name", "dan"}});
  EXPECT_EQ(RaisedCode([&] { Append(c, {{"Code", "7"}, {"Name", "ann"}}); }), VORLEX_KEYVIOL);
  EXPECT_EQ(c.GetDataTable().FDataFile->GetNextEndingRecord(), 6);
  CloseAll();
  // The index rebuild keeps an index backup, yet no data backup appears even though records were
  // removed.
  EXPECT_TRUE(Exists("people.ibk"));
  EXPECT_FALSE(Exists("people.dbk"));
}

TEST_F(AlterTableTest, UniqueIndexesRefuseAsRecordByRecord) {
  // A (1, 5), B (2, 5), C (2, 9), D (3, 9) with unique indexes on both
  // fields: B repeats A's second key, so it goes and C, whose first key only
  // B had, stays; D repeats C's second key. Building the indexes from sorted
  // keys must give what adding the records one by one gives.
  TNewTableStructure base;
  base.FieldDefinitions = {Field(1, "K1", TYPE_INT32), Field(2, "K2", TYPE_INT32),
                           Field(3, "Tag", TYPE_ZSTRING, 4)};
  base.NewIndexPageSize = 1024;
  base.NewBlobBlockSize = 64;
  TNewTableStructure unique = base;
  unique.IndexDefinitions[1] = Index("U1", {1}, true);
  unique.IndexDefinitions[2] = Index("U2", {2}, true);
  unique.NumberOfIndexes = 2;
  struct TCase {
    const char* What;
    uint64_t SortMemory;
    bool Restructure;
  };
  for (const TCase& c :
       {TCase{"sorted, rebuild", 1ull << 30, false}, TCase{"one by one, rebuild", 0, false},
        TCase{"sorted, restructure", 1ull << 30, true}, TCase{"one by one, restructure", 0, true}}) {
    // The case names tie a SortMemory of 0 to adding keys one by one and 1 GiB to building from
    // sorted keys; both must remove B and D and keep A and C.
    GetMaintenanceSettings(Engine).SortMemory = c.SortMemory;
    Create("u", base);
    {
      TDataCursor& t = Open("u");
      for (const auto& [k1, k2, tag] : std::vector<std::array<std::string, 3>>{
               {"1", "5", "A"}, {"2", "5", "B"}, {"2", "9", "C"}, {"3", "9", "D"}}) {
        Append(t, {{"K1", k1}, {"K2", k2}, {"Tag", tag}});
      }
      CloseAll();
    }
    TNewTableStructure s = unique;
    // Lengthening Tag turns the same index change into a full restructure, so both alteration
    // kinds are checked against the same expected result.
    if (c.Restructure) s.FieldDefinitions[2].Length = 5;
    TCallbackLog log;
    EXPECT_EQ(Alter("u", s, log.Options(true)).Kind,
              c.Restructure ? TAlterKind::FullRestructure : TAlterKind::IndexRebuild)
        << c.What;
    EXPECT_EQ(log.Losses, (std::vector<std::pair<TDataLossCause, std::string>>{{dlKeyViolation, "U2"},
                                                                               {dlKeyViolation, "U2"}}))
        << c.What;
    EXPECT_EQ(Rows("u", {"Tag"}), (std::vector<std::string>{"A", "C"})) << c.What;
    TDataCursor& t = Open("u");
    for (const char* index : {"U1", "U2"}) {
      t.SetIndexName(index);
      EXPECT_EQ(t.GetRecordCount(), 2) << c.What << index;
    }
    CloseAll();
    Directory->DeleteDataTable("u");
  }
}

TEST_F(AlterTableTest, IndexRebuildDropsAndChangesIndexes) {
  TNewTableStructure s = People();
  s.IndexDefinitions[2] = Index("ByCity", {3}, false);
  s.IndexDefinitions[3] = Index("ByCityName", {3, 2}, false);
  s.NumberOfIndexes = 3;
  CreatePeople(FiveRows(), s);

  // Drop ByCity, turn ByName descending and move ByCityName down.
  TNewTableStructure t = People();
  // Descending Name gives cid, bob, bob, ann, ann; ByCity is dropped because it is no longer
  // listed, and ByCityName moves from slot 3 to slot 2.
  t.IndexDefinitions[1].KeyDescendingFields[0] = true;
  t.IndexDefinitions[2] = Index("ByCityName", {3, 2}, false);
  t.NumberOfIndexes = 2;
  // With backups suppressed, an index rebuild leaves no .ibk behind.
  EXPECT_EQ(Alter("people", t, TAlterOptions{.SuppressBackups = true}).Kind, TAlterKind::IndexRebuild);
  EXPECT_FALSE(Exists("people.ibk"));
  TDataCursor& c = Open("people");
  EXPECT_EQ(c.GetIndexCount(), 2);
  c.SetIndexName("ByName");
  std::vector<uint8_t> r(c.GetRecordSize());
  std::vector<std::string> names;
  c.SetToBegin();
  while (c.GetNextRecord(r.data()) == 0) names.push_back(Get(c, r, "Name"));
  EXPECT_EQ(names, (std::vector<std::string>{"cid", "bob", "bob", "ann", "ann"}));
  c.SetIndexName("ByCityName");
  EXPECT_EQ(c.GetRecordCount(), 5);
  // The dropped index's name must now be rejected.
  EXPECT_EQ(RaisedCode([&] { c.SetIndexName("ByCity"); }), VORLEX_INVALIDINDEXNAME);
  CloseAll();

  // Removing every secondary index and going back to an automatic primary
  // index leaves pages for reuse rather than a growing file.
  const auto size = std::filesystem::file_size(PathOf("people.idx"));
  TNewTableStructure u = People();
  u.NumberOfIndexes = 0;
  u.IndexDefinitions[0] = TIndexDefinition{};
  Alter("people", u);
  u.IndexDefinitions[2] = Index("ByCityName", {3, 2}, false);
  u.IndexDefinitions[1] = Index("ByName", {2}, false);
  u.NumberOfIndexes = 2;
  Alter("people", u);
  EXPECT_EQ(std::filesystem::file_size(PathOf("people.idx")), size);
  // Rows still come back in code order 1 to 5 after the primary definition was cleared and the
  // indexes rebuilt.
  EXPECT_EQ(Rows("people", {"Code"}), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

TEST_F(AlterTableTest, AppendedFieldsStartEmptyOrWithTheirDefault) {
  CreatePeople(FiveRows());
  TNewTableStructure s = People();
  // Existing records get an empty memo and the Country default "ES"; no losses are reported since
  // nothing is dropped or converted.
  s.FieldDefinitions.push_back(Field(4, "Notes", TYPE_BLOB, 0, SUBTYPE_MEMO));
  s.FieldDefinitions.push_back(Field(5, "Country", TYPE_ZSTRING, 8));
  s.FieldDefinitions.back().Default = "ES";
  TCallbackLog log;
  EXPECT_EQ(Alter("people", s, log.Options()).Kind, TAlterKind::FullRestructure);
  EXPECT_TRUE(log.Losses.empty());
  EXPECT_EQ(Rows("people", {"Code", "Name", "City", "Notes", "Country"}),
            (std::vector<std::string>{"1|ann|12||ES", "2|bob|x||ES", "3|ann|||ES", "4|cid|-7||ES",
                                      "5|bob|30000||ES"}));
  EXPECT_TRUE(Exists("people.dbk"));
  EXPECT_TRUE(Exists("people.ibk"));
  // The old table had no BLOB field, so there is no BLOB file to back up.
  EXPECT_FALSE(Exists("people.bbk"));

  // Fields move and change places by number; BLOB values travel with them.
  {
    TDataCursor& c = Open("people");
    std::vector<uint8_t> r(c.GetRecordSize());
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(r.data()), 0);
    c.GetCurrentRecord(r.data(), true);
    // A 300-character memo gives the reordering below a BLOB value to carry.
    Put(c, r, "Notes", std::string(300, 'n'));
    c.ModifyRecord(r.data());
    CloseAll();
  }
  // Fields are matched by number, not by name or position: Notes renamed Memo keeps its value, and
  // City, left out, is reported once per record, its null one included, five in all.
  TNewTableStructure t;
  t.FieldDefinitions = {s.FieldDefinitions[4], s.FieldDefinitions[3], s.FieldDefinitions[1],
                        s.FieldDefinitions[0]};
  t.FieldDefinitions[1].FieldName = "Memo";
  t.NewIndexPageSize = 1024;
  t.NewBlobBlockSize = 128;
  // Field number 1 is Code in the old numbering; after the alteration the key names Code's new
  // position, 4.
  t.IndexDefinitions[0] = Index("", {1}, true);  // Code, by its number
  t.IndexDefinitions[1] = Index("ByName", {2}, false);
  t.NumberOfIndexes = 1;
  log = TCallbackLog{};
  Alter("people", t, log.Options());
  EXPECT_EQ(log.Count(dlFieldDeletion), 5u);
  EXPECT_EQ(Rows("people", {"Country", "Memo", "Name", "Code"}).front(),
            "ES|" + std::string(300, 'n') + "|ann|1");
  TDataCursor& c = Open("people");
  // After the alteration field numbers follow positions, so Country, now first, has number 1.
  EXPECT_EQ(c.GetFieldDefinition(1).FieldNum, 1);
  EXPECT_EQ(c.GetFieldDefinition(4).FieldName, "Code");
  EXPECT_EQ(c.GetDataTable().FIndexFile->GetIndexDefinition(0).KeyFields[0], 4)
      << "key fields follow positions";
  EXPECT_EQ(c.GetDataTable().GetDataHeader().BlobBlockSize, 128);
  CloseAll();
  EXPECT_TRUE(Exists("people.bbk"));
}

TEST_F(AlterTableTest, RecordsRefusedByTheNewStructure) {
  CreatePeople(FiveRows());
  // City becomes required and the primary key: the null City is refused,
  // the duplicate... there is none, so Name as unique key instead.
  TNewTableStructure s = People();
  // The null City of record 3 fails the Required check, and the unique primary key on Name refuses
  // record 5 as a second bob, leaving ann, bob and cid in Name order.
  s.FieldDefinitions[2].Required = true;
  s.IndexDefinitions[0] = Index("", {2}, true);
  s.IndexDefinitions[1] = Index("ByCode", {1}, true);
  TCallbackLog log;
  Alter("people", s, log.Options());
  EXPECT_EQ(log.Losses, (std::vector<std::pair<TDataLossCause, std::string>>{{dlValidityCheckFail, "City"},
                                                                             {dlKeyViolation, "Primary"}}));
  EXPECT_EQ(Rows("people", {"Name", "Code", "City"}),
            (std::vector<std::string>{"ann|1|12", "bob|2|x", "cid|4|-7"}));
  // Identifiers are carried over, and so is the identifier counter.
  TDataCursor& c = Open("people");
  // The last record identifier stays 5 with only three records left, and cid keeps its identifier
  // 4 rather than being renumbered.
  EXPECT_EQ(c.GetDataTable().FDataFile->GetLastRecordID(), 5);
  std::vector<uint8_t> r(c.GetRecordSize());
  c.SetToBegin();
  c.GetNextRecord(r.data());
  c.GetNextRecord(r.data());
  c.GetNextRecord(r.data());
  EXPECT_EQ(c.GetRecordID(r.data()), 4);
}

TEST_F(AlterTableTest, AutoIncrementCounter) {
  TNewTableStructure s = People();
  s.FieldDefinitions[0] = Field(1, "Code", TYPE_INT32, 0, SUBTYPE_AUTOINC);
  Create("people", s);
  {
    TDataCursor& c = Open("people");
    for (const char* name : {"a", "b", "c"}) Append(c, {{"Name", name}});
    CloseAll();
  }
  struct TCase {
    int32_t NewLastAutoIncID;
    int32_t Expected;
    bool Restructure;
  };
  // After three appends the counter is 3: a new value of -1 or one below 3 leaves it at 3, while
  // 10 and 20 raise it; the final append therefore gets 21.
  for (const TCase& k : {TCase{-1, 3, true}, TCase{1, 3, true}, TCase{-1, 3, false}, TCase{2, 3, false},
                         TCase{10, 10, false}, TCase{20, 20, true}}) {
    s.NewLastAutoIncID = k.NewLastAutoIncID;
    // Restructuring cases lengthen City by one more character each time, so they always differ
    // from the current structure; the others reuse it unchanged and only rewrite descriptors.
    s.FieldDefinitions[2].Length =
        k.Restructure ? s.FieldDefinitions[2].Length + 1 : s.FieldDefinitions[2].Length;
    EXPECT_EQ(Alter("people", s).Kind,
              k.Restructure ? TAlterKind::FullRestructure : TAlterKind::DescriptorsOnly);
    EXPECT_EQ(Header("people").LastAutoIncID, k.Expected) << k.NewLastAutoIncID;
  }
  TDataCursor& c = Open("people");
  Append(c, {{"Name", "d"}});
  EXPECT_EQ(Rows("people", {"Code", "Name"}), (std::vector<std::string>{"1|a", "2|b", "3|c", "21|d"}));
}

TEST_F(AlterTableTest, BackupsAndTemporaryFiles) {
  struct TCase {
    bool Suppress;
    bool InDataDirectory;
  };
  for (const TCase& k : {TCase{false, false}, TCase{true, false}, TCase{false, true}, TCase{true, true}}) {
    GetMaintenanceSettings(Engine).TempTablesInDataDirectory = k.InDataDirectory;
    TNewTableStructure s = People();
    s.FieldDefinitions.push_back(Field(4, "Notes", TYPE_BLOB, 0, SUBTYPE_MEMO));
    CreatePeople(FiveRows(), s);
    {
      TDataCursor& c = Open("people");
      Append(c, {{"Code", "9"}, {"Notes", "memo"}});
      CloseAll();
    }
    // Name goes from length 20 to 30, forcing a full restructure that copies data, index and BLOB
    // files; with backups on, all three gain a backup.
    s.FieldDefinitions[1].Length = 30;
    Alter("people", s, TAlterOptions{.SuppressBackups = k.Suppress});
    const std::vector<std::string> expected =
        k.Suppress ? std::vector<std::string>{"people.blb", "people.dat", "people.idx"}
                   : std::vector<std::string>{"people.bbk", "people.blb", "people.dat",
                                              "people.dbk", "people.ibk", "people.idx"};
    EXPECT_EQ(FilesIn(Dir.Path()), expected) << k.Suppress << k.InDataDirectory;
    // Whichever directory holds the temporary tables, none of their files may remain afterwards.
    EXPECT_TRUE(FilesIn(Private.Path()).empty());
    EXPECT_EQ(Rows("people", {"Notes"}).back(), "memo");
    // The backups are the old table.
    if (!k.Suppress) {
      // Renamed to ordinary table extensions, the backups open as a table that still has the old
      // Name length of 20 and the memo.
      std::filesystem::rename(PathOf("people.dbk"), PathOf("old.dat"));
      std::filesystem::rename(PathOf("people.ibk"), PathOf("old.idx"));
      std::filesystem::rename(PathOf("people.bbk"), PathOf("old.blb"));
      EXPECT_EQ(Rows("old", {"Notes"}).back(), "memo");
      TDataCursor& old = Open("old");
      EXPECT_EQ(old.GetFieldDefinition(2).Length, 20);
      CloseAll();
      Directory->DeleteDataTable("old");
    }
    Directory->DeleteDataTable("people");
  }
}

TEST_F(AlterTableTest, PrivateDirectoryOnAnotherFileSystem) {
  // The new files are copied into the data directory, then renamed there.
  std::string pattern = "/dev/shm/vorlex-alter-XXXXXX";
  // mkdtemp replaces the trailing X characters in place, so pattern then names the created
  // directory.
  if (!std::filesystem::is_directory("/dev/shm") || !mkdtemp(pattern.data())) {
    GTEST_SKIP() << "no second file system to test with";
  }
  const std::string other = pattern + "/";
  struct stat a {
  }, b{};
  // Equal st_dev values mean one file system, which would not exercise copying across devices.
  if (stat(other.c_str(), &a) != 0 || stat(Dir.Path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    std::filesystem::remove_all(other);
    GTEST_SKIP() << "the private directory is on the same file system";
  }
  Session.FPrivateDirectory = other;
  TNewTableStructure s = People();
  s.FieldDefinitions.push_back(Field(4, "Notes", TYPE_BLOB, 0, SUBTYPE_MEMO));
  CreatePeople(FiveRows(), s);
  {
    TDataCursor& c = Open("people");
    // A 5000-character memo makes the BLOB file large enough to be worth copying between file
    // systems.
    Append(c, {{"Code", "9"}, {"Notes", std::string(5000, 'q')}});
    CloseAll();
  }
  s.FieldDefinitions[2].Length = 40;
  EXPECT_EQ(Alter("people", s).Kind, TAlterKind::FullRestructure);
  EXPECT_EQ(Rows("people", {"Code", "Notes"}).back(), "9|" + std::string(5000, 'q'));
  // After the copy, the new table and its three backups are all in the data directory and nothing
  // stays in the private one.
  EXPECT_EQ(FilesIn(Dir.Path()), (std::vector<std::string>{"people.bbk", "people.blb", "people.dat",
                                                           "people.dbk", "people.ibk", "people.idx"}));
  EXPECT_TRUE(FilesIn(other).empty());
  // An index rebuild moves its backup next to the table too.
  s.IndexDefinitions[1].KeyCaseInsensitive = true;
  EXPECT_EQ(Alter("people", s).Kind, TAlterKind::IndexRebuild);
  EXPECT_TRUE(FilesIn(other).empty());
  EXPECT_TRUE(Exists("people.ibk"));
  std::filesystem::remove_all(other);
}

// Reports grow by at least the session's step and end with 100.
void ExpectSteps(const std::vector<uint16_t>& percents, int step) {
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_GE(percents.front(), step);
  for (size_t i = 1; i + 1 < percents.size(); ++i) EXPECT_GE(percents[i], percents[i - 1] + step) << i;
  EXPECT_GT(percents.back(), percents.size() > 1 ? percents[percents.size() - 2] : 0);
}

TEST_F(AlterTableTest, ProgressAtTheSessionStep) {
  std::vector<std::array<std::string, 3>> rows;
  for (int i = 1; i <= 40; ++i) rows.push_back({std::to_string(i), "n" + std::to_string(i), ""});
  CreatePeople(rows);
  struct TCase {
    int Steps;
    std::function<void(TNewTableStructure&)> Change;
    TAlterKind Kind;
  };
  int length = 20;
  // s carries over from case to case, so each ++length makes Name differ from the previous case
  // and a restructure really runs; the steps checked are 25, 5, 33 and 1 through integer division
  // of 100.
  const std::vector<TCase> cases = {
      {4, [&](TNewTableStructure& s) { s.FieldDefinitions[1].Length = ++length; },
       TAlterKind::FullRestructure},
      {20, [&](TNewTableStructure& s) { s.FieldDefinitions[1].Length = ++length; },
       TAlterKind::FullRestructure},
      {3,
       [&](TNewTableStructure& s) {
         // Flipping case sensitivity changes only an index, so this case expects an index rebuild.
         s.IndexDefinitions[1].KeyCaseInsensitive = !s.IndexDefinitions[1].KeyCaseInsensitive;
       },
       TAlterKind::IndexRebuild},
      {100, [&](TNewTableStructure& s) { s.FieldDefinitions[2].Length = 30; }, TAlterKind::FullRestructure},
  };
  TNewTableStructure s = People();
  for (const TCase& c : cases) {
    Session.FProgressSteps = c.Steps;
    c.Change(s);
    TCallbackLog log;
    EXPECT_EQ(Alter("people", s, log.Options()).Kind, c.Kind);
    ExpectSteps(log.Percents, 100 / c.Steps);
  }
  // The plain copy of a table without indexes to build counts records.
  TNewTableStructure plain = People();
  plain.IndexDefinitions[0] = TIndexDefinition{};
  plain.NumberOfIndexes = 0;
  Alter("people", plain);
  Session.FProgressSteps = 4;
  plain.FieldDefinitions[1].Length = 50;
  TCallbackLog log;
  Alter("people", plain, log.Options());
  EXPECT_EQ(log.Percents, (std::vector<uint16_t>{25, 50, 75, 100}));
}

TEST_F(AlterTableTest, EncryptedTables) {
  TNewTableStructure s = People();
  s.NewEncrypted = true;
  s.NewPassword = "secret";
  CreatePeople(FiveRows(), s);
  // Another field and another password.
  s.FieldDefinitions.push_back(Field(4, "Extra", TYPE_INT32));
  s.NewPassword = "other";
  Alter("people", s);
  EXPECT_EQ(Rows("people", {"Code", "Name"}).size(), 5u);
  TDataCursor& c = Open("people");
  EXPECT_TRUE(c.GetDataTable().GetEncrypted());
  EXPECT_EQ(c.GetDataTable().GetPassword(), "other");
  CloseAll();
  // In clear again.
  s.NewEncrypted = false;
  s.NewPassword.clear();
  EXPECT_EQ(Alter("people", s).Kind, TAlterKind::FullRestructure);
  // With the stored passwords forgotten, reading back succeeds only if the table is no longer
  // encrypted.
  Session.DeleteAllPasswords();
  EXPECT_EQ(Rows("people", {"Name"}), (std::vector<std::string>{"ann", "bob", "ann", "cid", "bob"}));
}

TEST_F(AlterTableTest, TablesInMemory) {
  TDataDirectory& memory = Session.OpenDirectory("Memory");
  TNewTableStructure s = People();
  {
    // The block ends the create cursor before the alter cursor opens the same table, and both
    // cursors are exclusive.
    TDataCursor create(memory, "mem");
    create.SetExclusive(true);
    CreateTable(create, s, false, true);
    Append(create, {{"Code", "1"}, {"Name", "ann"}, {"City", "7"}});
  }
  s.FieldDefinitions[2] = Field(3, "City", TYPE_INT32);
  TDataCursor alter(memory, "mem");
  alter.SetExclusive(true);
  // The string "7" converts to the integer 7 in a full restructure.
  EXPECT_EQ(AlterTable(alter, s).Kind, TAlterKind::FullRestructure);
  alter.SetExclusive(false);
  alter.OpenCursor();
  std::vector<uint8_t> r(alter.GetRecordSize());
  ASSERT_EQ(alter.GetNextRecord(r.data()), 0);
  EXPECT_EQ(Get(alter, r, "City"), "7");
  alter.CloseCursor();
  // No data backup is left in the Memory directory after the restructure.
  EXPECT_FALSE(Engine.FileExists("Memory\\mem.dbk", true));
  EXPECT_TRUE(FilesIn(Private.Path()).empty());
  Session.CloseDirectory(memory);
}

}  // namespace
}  // namespace vorlex::test
