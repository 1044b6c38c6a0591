// The table component over real table files: binding to a directory,
// databases and sessions, records of every type through the dataset
// framework, keys, ranges, indexes, BLOB streams, header information and
// the frame of table-level operations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "access/dbconsts.h"
#include "component/tablefixture.h"
#include "engine/platform/osfile.h"

namespace vorlex::test {
namespace {

// An invalid date fails the test through EXPECT_TRUE but still returns, so the caller goes on.
TDateTime Date(int y, int m, int d) {
  TDateTime v;
  EXPECT_TRUE(TryEncodeDate(y, m, d, v));
  return v;
}

TDateTime Time(int h, int n, int s, int ms) {
  TDateTime v;
  EXPECT_TRUE(TryEncodeTime(h, n, s, ms, v));
  return v;
}

// Turns a variant of any kind into text, so values of different types can be compared with
// EXPECT_EQ and printed readably. The null check comes first, and the bytes prefix keeps bytes
// apart from a string of the same characters.
std::string TextOf(const TVariant& v) {
  if (VarIsNull(v)) return "(null)";
  if (const auto* d = std::get_if<TDateTime>(&v)) return DateTimeToText(*d);
  if (const auto* b = std::get_if<TBytes>(&v)) return "bytes:" + std::string(b->begin(), b->end());
  if (const auto* c = std::get_if<TCurrency>(&v)) return CurrencyToText(*c);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<int32_t>(&v)) return std::to_string(*i);
  if (const auto* l = std::get_if<int64_t>(&v)) return std::to_string(*l);
  if (const auto* f = std::get_if<double>(&v)) return FloatToText(*f);
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  return "?";
}

// ---- engine and session -------------------------------------------------------------------------

TEST(EngineComponent, DefaultSettings) {
  TVORLEXEngine& e = Engine();
  EXPECT_EQ(e.EngineVersion(), "4.32 Build 1");
  EXPECT_EQ(e.EngineType(), etClient);
  EXPECT_EQ(e.LockFileName(), "vorlex.lck");
  // Pairs of actual and expected extension; the temporary extensions equal the table's own.
  const std::vector<std::pair<std::string, std::string>> extensions = {
      {e.TableDataExtension(), ".dat"},        {e.TableIndexExtension(), ".idx"},
      {e.TableBlobExtension(), ".blb"},        {e.TableDataBackupExtension(), ".dbk"},
      {e.TableIndexBackupExtension(), ".ibk"}, {e.TableBlobBackupExtension(), ".bbk"},
      {e.TableDataUpgradeExtension(), ".dup"}, {e.TableIndexUpgradeExtension(), ".iup"},
      {e.TableBlobUpgradeExtension(), ".bup"}, {e.TableDataTempExtension(), ".dat"},
      {e.TableIndexTempExtension(), ".idx"},   {e.TableBlobTempExtension(), ".blb"}};
  for (const auto& [actual, expected] : extensions) EXPECT_EQ(actual, expected);
  const std::vector<std::pair<int32_t, int32_t>> numbers = {
      {e.TableFilterIndexThreshhold(), 1},   {e.TableReadLockWaitTime(), 3},
      {e.TableWriteLockWaitTime(), 3},       {e.TableTransLockWaitTime(), 3},
      {e.TableReadLockRetryCount(), 32768},  {e.TableWriteLockRetryCount(), 32768},
      {e.TableTransLockRetryCount(), 32768}, {e.TableMaxReadLockCount(), 100},
      {e.MaxTableDataBufferSize(), 32768},   {e.MaxTableDataBufferCount(), 8192},
      {e.MaxTableIndexBufferSize(), 65536},  {e.MaxTableIndexBufferCount(), 8192},
      {e.MaxTableBlobBufferSize(), 32768},   {e.MaxTableBlobBufferCount(), 8192}};
  // The numeric settings carry no names here, so the index in the pair list identifies a failing
  // one.
  for (size_t i = 0; i < numbers.size(); ++i)
    EXPECT_EQ(numbers[i].first, numbers[i].second) << "setting " << i;
}

TEST(SessionComponent, DefaultsSettingsAndNames) {
  TVORLEXSession& s = Session();
  EXPECT_EQ(&s, &Engine().DefaultSession());
  // Both the empty name and "default" find the default session.
  EXPECT_EQ(Engine().FindSession(""), &s);
  EXPECT_EQ(Engine().FindSession("default"), &s);
  EXPECT_TRUE(s.KeepConnections());
  EXPECT_EQ(s.LockRetryCount(), 15);
  EXPECT_EQ(s.LockWaitTime(), 100);
  EXPECT_EQ(s.LockProtocol(), lpPessimistic);
  EXPECT_EQ(s.PrivateDir(), os::GetTempDir());
  EXPECT_EQ(s.ProgressSteps(), 20);

  TVORLEXSession other(Engine(), "Work");
  // Session names are found regardless of case, and a second session whose name differs only in
  // case is refused.
  EXPECT_EQ(Engine().FindSession("WORK"), &other);
  EXPECT_EQ(ErrorOf([] { TVORLEXSession clash(Engine(), "work"); }), "Duplicate session name 'work'");
  // 0 and 100 are the ends of the accepted range; the refused 101 leaves the value at 100.
  other.SetProgressSteps(0);
  other.SetProgressSteps(100);
  EXPECT_EQ(ErrorOf([&] { other.SetProgressSteps(101); }),
            "101 is not a valid number of progress steps. The allowed range is 0 to 100");
  EXPECT_EQ(other.ProgressSteps(), 100);
  // Settings reach the engine session, also when it exists already.
  other.SetLockWaitTime(7);
  EXPECT_EQ(other.DataSession().FLockWait, 7);
  // After DataSession() has been used, later setter calls still reach it.
  other.SetLockRetryCount(3);
  other.SetProgressSteps(4);
  EXPECT_EQ(other.DataSession().FLockRetries, 3);
  EXPECT_EQ(other.DataSession().FProgressSteps, 4);
  // By now the session is active, so its name cannot change; Close then makes it inactive.
  EXPECT_EQ(ErrorOf([&] { other.SetSessionName("Other"); }),
            "Cannot perform this operation on an active session");
  other.Close();
  EXPECT_FALSE(other.Active());
}

TEST(SessionComponent, SessionsAreFoundByDatasetsAndGoneWithTheirObject) {
  TVORLEXTable table;
  // A table that names a session which does not exist fails to open.
  table.SetSessionName("Nowhere");
  table.SetTableName("x");
  EXPECT_EQ(ErrorOf([&] { table.Open(); }), "Session 'Nowhere' not found");
  const int before = Engine().SessionCount();
  {
    TVORLEXSession s(Engine(), "Nowhere");
    EXPECT_EQ(Engine().SessionCount(), before + 1);
  }
  EXPECT_EQ(Engine().SessionCount(), before);
}

// ---- binding --------------------------------------------------------------------------------------

TEST_F(TableTest, FullPathTableNameSplitsIntoDatabaseAndName) {
  TVORLEXTable a;
  a.SetTableName(Dir.File("Customers.dat"));
  // Dir.Path() ends in '/', so the expected database name is that path with backslashes, trailing
  // separator included.
  std::string directory = Dir.Path();
  std::replace(directory.begin(), directory.end(), '/', '\\');
  EXPECT_EQ(a.DatabaseName(), directory);
  EXPECT_EQ(a.TableName(), "Customers.dat");

  // With and without the data extension: the same table.
  auto b = NewTable("CUSTOMERS");
  a.Open();
  b->Open();
  // Both components reach the same data table object, so the two spellings resolve to one open
  // table.
  EXPECT_EQ(&a.Handle()->GetDataTable(), &b->Handle()->GetDataTable());
  // Changing the binding of an open table is refused.
  EXPECT_EQ(ErrorOf([&] { a.SetTableName("Other"); }), "Cannot perform this operation on an open dataset");
  EXPECT_EQ(ErrorOf([&] { a.SetDatabaseName("Other"); }), "Cannot perform this operation on an open dataset");
  a.Close();
  b->Close();
}

TEST_F(TableTest, TablesOnOneDirectoryShareOneTemporaryDatabase) {
  auto a = NewTable();
  TVORLEXTable b;
  b.SetTableName(Dir.File("Customers"));  // same directory, spelled with a trailing backslash
  a->Open();
  b.Open();
  ASSERT_NE(a->Database(), nullptr);
  EXPECT_EQ(a->Database(), b.Database());
  TVORLEXDatabase* database = a->Database();
  EXPECT_TRUE(database->Temporary());
  // One temporary database serves both tables, with one reference per open table.
  EXPECT_EQ(database->RefCount(), 2);
  EXPECT_EQ(Session().DatabaseCount(), 1);
  a->Close();
  b.Close();
  // The session keeps the connection.
  EXPECT_EQ(Session().FindDatabase(Dir.Path()), database);
  EXPECT_TRUE(database->Connected());
  // With both tables closed, the kept database stays connected with no references.
  EXPECT_EQ(database->RefCount(), 0);

  // Without kept connections the database goes with its last user.
  Session().SetKeepConnections(false);
  // Switching KeepConnections off drops the idle database at once.
  EXPECT_EQ(Session().FindDatabase(Dir.Path()), nullptr);
  a->Open();
  EXPECT_NE(Session().FindDatabase(Dir.Path()), nullptr);
  a->Close();
  EXPECT_EQ(Session().FindDatabase(Dir.Path()), nullptr);
  // Session() is shared between tests, so the setting is put back.
  Session().SetKeepConnections(true);
}

TEST_F(TableTest, NamedDatabaseAndChangesWhileInUse) {
  TVORLEXDatabase database;
  database.SetDatabaseName("Clients");
  database.SetDirectory(Dir.Path());
  TVORLEXTable table;
  // The database name is matched regardless of case.
  table.SetDatabaseName("clients");
  table.SetTableName("Customers");
  table.Open();
  EXPECT_EQ(table.Database(), &database);
  EXPECT_FALSE(database.Temporary());
  EXPECT_EQ(ErrorOf([&] { database.SetDirectory("elsewhere"); }),
            "Cannot perform this operation on an open database");
  // Closing the database closes its tables first.
  database.Close();
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(table.Database(), nullptr);
  EXPECT_EQ(database.RefCount(), 0);

  // While an operation holds the database, the name cannot change.
  table.WithTemporaryCursor(false, false, {}, [&](TDataCursor&) {
    EXPECT_EQ(ErrorOf([&] { table.SetDatabaseName("Other"); }),
              "Cannot perform this operation on an open database");
  });
  table.SetDatabaseName("Other");
}

TEST_F(TableTest, ExistsAndMissingTableName) {
  TVORLEXTable none;
  EXPECT_FALSE(none.Exists());
  // Without a name nothing is touched, not even the database's directory.
  TempDir empty;
  none.SetDatabaseName(empty.Path());
  EXPECT_EQ(ErrorOf([&] { none.WithTemporaryCursor(false, false, {}, [](TDataCursor&) {}); }), "Missing table name");
  // No lock file appears in the directory, so the failure came before the database touched it.
  EXPECT_FALSE(os::FileExists(empty.File("vorlex.lck")));
  EXPECT_EQ(ErrorOf([&] { none.Open(); }), "Missing table name");
  EXPECT_FALSE(none.Active());
  // A failed open leaves no flags set.
  EXPECT_TRUE(none.DBFlags().Empty());

  auto table = NewTable();
  EXPECT_TRUE(table->Exists());
  EXPECT_TRUE(table->DBFlags().Empty());
  auto missing = NewTable("Nobody");
  EXPECT_FALSE(missing->Exists());
  // Any engine error will do; the check is only that the open fails.
  EXPECT_NE(EngineCodeOf([&] { missing->Open(); }), 0);
  EXPECT_FALSE(missing->Active());
  EXPECT_TRUE(missing->DBFlags().Empty());
  table->Open();
  EXPECT_TRUE(table->Exists());
  table->Close();
}

TEST_F(TableTest, InMemoryDatabase) {
  TCreateTableParams params = StandardTable();
  // Memory is passed as the directory, so the table lives in the in-memory database. The reopen
  // below shows that records stay there between opens.
  CreateEngineTable("Memory", "Scratch", params);
  TVORLEXTable table;
  table.SetDatabaseName("memory");
  table.SetTableName("Scratch");
  table.Open();
  AddCustomer(table, 1, "Ana");
  table.Close();
  table.Open();
  EXPECT_EQ(Codes(table), std::vector<int32_t>{1});
  EXPECT_EQ(table.Database()->DirectoryPath(), "Memory");
  table.Close();
}

// ---- records --------------------------------------------------------------------------------------

TEST_F(TableTest, ValuesOfEveryTypeSurvivePostAndReopen) {
  std::string memo(300, 'm');
  memo += "\xF1";  // Windows-1252 text as it is
  const TBytes photo = {0, 1, 2, 0, 255, 0};
  TDateTime stamp = Date(2024, 2, 29);
  // The date and time parts are added through Value to make one timestamp.
  stamp.Value += Time(23, 59, 58, 999).Value;
  struct Case {
    const char* field;
    TVariant value;
  } cases[] = {
      {"Code", int32_t{7}},
      {"Name", std::string("N\xFA\xF1"
                           "ez")},
      {"City", std::string("Sevilla")},
      {"Amount", TCurrency{1234500}},
      {"Born", Date(1931, 12, 31)},
      {"Active", true},
      {"Notes", memo},
      {"Photo", photo},
      {"Rate", 2.5},
      {"Count", int32_t{-5}},
      {"Big", int64_t{1} << 40},
      {"Stamp", stamp},
      {"At", Time(13, 45, 30, 250)},
      {"Raw", TBytes{1, 0, 2, 0}},
      {"Word", int32_t{65535}},
      {"Price", 19.99},
  };
  auto table = NewTable();
  table->Open();
  table->Append();
  // Each value goes in through SetValue and comes back through Value; TextOf makes both sides
  // comparable whatever the variant type.
  for (const Case& c : cases) table->FieldByName(c.field).SetValue(c.value);
  table->Post();
  table->Close();
  table->Open();
  ASSERT_FALSE(table->IsEmpty());
  for (const Case& c : cases) {
    EXPECT_EQ(TextOf(table->FieldByName(c.field).Value()), TextOf(c.value)) << c.field;
  }
  // The first record appended gets record ID 1.
  EXPECT_EQ(table->CurrentRecordID(), 1);

  // Clearing makes fields null; an empty memo is null as well.
  table->Edit();
  for (const char* name : {"Name", "Amount", "Born", "Notes", "Photo", "Stamp"})
    table->FieldByName(name).Clear();
  // Raw is set to an empty byte string rather than cleared; it is not among the fields checked for
  // null below.
  table->FieldByName("Raw").SetAsBytes({});
  table->Post();
  for (const char* name : {"Name", "Amount", "Born", "Notes", "Photo", "Stamp"}) {
    EXPECT_TRUE(table->FieldByName(name).IsNull()) << name;
  }
  // The key field, which the edit did not touch, keeps its value.
  EXPECT_EQ(table->FieldByName("Code").AsInteger(), 7);
  table->Close();
}

TEST_F(TableTest, EditInsertCancelAndDelete) {
  auto table = NewTable();
  table->Open();
  // Codes are added out of order; Codes lists them in primary index order.
  AddCustomer(*table, 10, "Ana");
  AddCustomer(*table, 30, "Carla");
  AddCustomer(*table, 20, "Berta");
  EXPECT_EQ(Codes(*table), (std::vector<int32_t>{10, 20, 30}));
  EXPECT_EQ(table->RecordCount(), 3);

  // A refused record (duplicate key) leaves the table as it was and the
  // dataset in insert state.
  table->Append();
  table->FieldByName("Code").SetAsInteger(20);
  EXPECT_EQ(EngineCodeOf([&] { table->Post(); }), VORLEX_KEYVIOL);
  // The failed Post keeps the record being inserted, so the caller can correct it or Cancel.
  EXPECT_EQ(table->State(), dsInsert);
  table->Cancel();
  EXPECT_EQ(table->RecordCount(), 3);

  table->First();
  table->Next();
  table->Edit();
  table->FieldByName("Name").SetAsString("Beatriz");
  table->FieldByName("Notes").SetAsString("note");
  // Cancel drops both the changed name and the memo text.
  table->Cancel();
  EXPECT_EQ(table->FieldByName("Name").AsString(), "Berta");
  EXPECT_TRUE(table->FieldByName("Notes").IsNull());

  table->Edit();
  table->FieldByName("Name").SetAsString("Beatriz");
  // Changing the key moves the record in the index, yet the dataset stays on it.
  table->FieldByName("Code").SetAsInteger(40);
  table->Post();
  EXPECT_EQ(table->FieldByName("Code").AsInteger(), 40);
  EXPECT_EQ(Codes(*table), (std::vector<int32_t>{10, 30, 40}));

  table->First();
  // After the first record is deleted, the next one becomes current.
  table->Delete();
  EXPECT_EQ(table->FieldByName("Code").AsInteger(), 30);
  // Deleting while editing drops the edit first.
  table->Edit();
  table->FieldByName("Name").SetAsString("changed");
  table->Delete();
  EXPECT_EQ(Codes(*table), std::vector<int32_t>{40});
  table->Close();
}

TEST_F(TableTest, ReadOnlyTableRefusesChanges) {
  auto writer = NewTable();
  writer->Open();
  AddCustomer(*writer, 1, "Ana");
  writer->Close();
  auto table = NewTable();
  table->SetReadOnly(true);
  table->Open();
  // Edit and Append are refused, and ReadOnly itself cannot be switched while the table is open.
  EXPECT_EQ(ErrorOf([&] { table->Edit(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(ErrorOf([&] { table->Append(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(ErrorOf([&] { table->SetReadOnly(false); }), "Cannot perform this operation on an open dataset");
  table->Close();
}

TEST_F(TableTest, BookmarksFollowTheCurrentIndex) {
  auto table = NewTable();
  table->Open();
  AddCustomer(*table, 1, "Zoe");
  AddCustomer(*table, 2, "Ana");
  table->First();
  const TBookmark first = table->GetBookmark();
  table->Last();
  // -1 means the first bookmark orders before the second.
  EXPECT_EQ(table->CompareBookmarks(first, table->GetBookmark()), -1);
  table->GotoBookmark(first);
  EXPECT_EQ(table->FieldByName("Code").AsInteger(), 1);
  table->Delete();
  // The bookmark of a deleted record is invalid, and going to it raises.
  EXPECT_FALSE(table->BookmarkValid(first));
  EXPECT_EQ(ErrorOf([&] { table->GotoBookmark(first); }), "Record not found");
  table->Close();
}

// ---- keys, ranges, indexes ------------------------------------------------------------------------

TEST_F(TableTest, FindKeyMovesToTheRecordOrKeepsThePosition) {
  auto table = NewTable();
  table->Open();
  AddCustomer(*table, 10, "Ana", "Madrid");
  AddCustomer(*table, 20, "Berta", "Sevilla");
  AddCustomer(*table, 30, "Carla", "Madrid");
  int scrolls = 0;
  // Counts moves, so the failed search below can be shown to keep the position without scrolling.
  table->AfterScroll = [&](TDataSet&) { ++scrolls; };
  table->First();
  table->Next();
  ASSERT_EQ(table->FieldByName("Code").AsInteger(), 20);

  scrolls = 0;
  EXPECT_FALSE(table->FindKey({int32_t{25}}));
  EXPECT_EQ(table->FieldByName("Code").AsInteger(), 20);
  EXPECT_EQ(scrolls, 0);
  // After a miss the position is kept, so Next moves on from 20.
  table->Next();
  EXPECT_EQ(table->FieldByName("Code").AsInteger(), 30);

  EXPECT_TRUE(table->FindKey({std::string("10")}));  // converted to the key field's type
  EXPECT_EQ(table->FieldByName("Name").AsString(), "Ana");
  // Next after a hit moves on in index order from the record found.
  table->Next();
  EXPECT_EQ(table->FieldByName("Code").AsInteger(), 20);

  // The first fields of a composite index.
  table->SetIndexName("ByCityName");
  // With only the first key field given, the first Madrid record in City;Name order is found: Ana.
  EXPECT_TRUE(table->FindKey({std::string("Madrid")}));
  EXPECT_EQ(table->FieldByName("Name").AsString(), "Ana");
  EXPECT_TRUE(table->FindKey({std::string("Madrid"), std::string("Carla")}));
  EXPECT_EQ(table->FieldByName("Code").AsInteger(), 30);
  // A miss on the composite index also keeps the record found before it.
  EXPECT_FALSE(table->FindKey({std::string("Bilbao")}));
  EXPECT_EQ(table->FieldByName("Code").AsInteger(), 30);
  // A value the key field cannot take is refused before the search.
  table->SetIndexName("");
  EXPECT_EQ(ErrorOf([&] { table->FindKey({std::string("ten")}); }),
            "'ten' is not a valid integer value for field 'Code'");
  table->Close();
}

TEST_F(TableTest, RangesLimitTheDatasetUntilCancelled) {
  auto table = NewTable();
  table->Open();
  for (int32_t code : {10, 20, 30, 40}) AddCustomer(*table, code, "N" + std::to_string(code));
  table->SetRange({int32_t{20}}, {int32_t{30}});
  EXPECT_EQ(table->FieldByName("Code").AsInteger(), 20);
  EXPECT_EQ(Codes(*table), (std::vector<int32_t>{20, 30}));
  EXPECT_EQ(table->RecordCount(), 2);
  table->SetRange({}, {int32_t{20}});
  EXPECT_EQ(Codes(*table), (std::vector<int32_t>{10, 20}));
  table->Last();
  table->CancelRange();
  EXPECT_EQ(table->FieldByName("Code").AsInteger(), 20);
  EXPECT_EQ(Codes(*table), (std::vector<int32_t>{10, 20, 30, 40}));
  table->Close();
}

TEST_F(TableTest, IndexNameAndIndexFieldNames) {
  auto table = NewTable();
  table->SetIndexName("ByName");
  table->Open();
  AddCustomer(*table, 1, "carla", "B");
  AddCustomer(*table, 2, "Ana", "B");
  AddCustomer(*table, 3, "Berta", "A");
  EXPECT_EQ(Codes(*table), (std::vector<int32_t>{2, 3, 1}));
  // The failed change keeps ByName as the current index and its order.
  EXPECT_EQ(ErrorOf([&] { table->SetIndexName("Nope"); }), "Index 'Nope' not found");
  EXPECT_EQ(table->IndexName(), "ByName");
  EXPECT_EQ(Codes(*table), (std::vector<int32_t>{2, 3, 1}));
  // SetIndexFieldNames picks the index on these fields and clears IndexName. City then Name puts
  // Berta (A) before Ana and carla (B).
  table->SetIndexFieldNames("City;Name");
  EXPECT_EQ(table->IndexFieldNames(), "City;Name");
  EXPECT_EQ(table->IndexName(), "");
  EXPECT_EQ(Codes(*table), (std::vector<int32_t>{3, 2, 1}));
  // Fields without a matching index are refused.
  EXPECT_EQ(ErrorOf([&] { table->SetIndexFieldNames("Born"); }), "No index for fields 'Born'");
  // The current record stays when the index changes.
  table->First();
  table->Next();
  table->SetIndexName("");
  // First then Next stands on code 2 in City;Name order, and switching to the primary index keeps
  // that record.
  EXPECT_EQ(table->FieldByName("Code").AsInteger(), 2);
  EXPECT_EQ(Codes(*table), (std::vector<int32_t>{1, 2, 3}));
  table->Close();

  // An unknown index name given before opening fails the open.
  table->SetIndexName("Nope");
  EXPECT_EQ(ErrorOf([&] { table->Open(); }), "Index 'Nope' not found");
  // The failed open leaves the table closed with no flags.
  EXPECT_FALSE(table->Active());
  EXPECT_TRUE(table->DBFlags().Empty());
}

TEST_F(TableTest, DefinitionsOfAClosedAndAnOpenTable) {
  auto table = NewTable();
  // Definitions are read from the closed table, which stays closed, as the empty flags below show.
  table->FieldDefs().Update();
  EXPECT_EQ(table->FieldDefs().Count(), 16);
  EXPECT_EQ(table->FieldDefs().Find("Amount").DataType(), ftBCD);
  EXPECT_EQ(table->FieldDefs().Find("Amount").Size(), 2);
  table->IndexDefs().Update();
  ASSERT_EQ(table->IndexDefs().Count(), 3);
  EXPECT_EQ(table->IndexDefs()[2].Fields(), "City;Name");
  EXPECT_TRUE(table->DBFlags().Empty());
  table->Open();
  EXPECT_EQ(table->FieldCount(), 16);
  EXPECT_EQ(table->FieldByName("Notes").DataType(), ftMemo);
  EXPECT_EQ(table->FieldByName("Photo").DataType(), ftBlob);
  table->Close();
}

// ---- BLOB streams ---------------------------------------------------------------------------------

TEST_F(TableTest, BlobStreams) {
  auto table = NewTable();
  table->Open();
  AddCustomer(*table, 1, "Ana");
  TField& notes = table->FieldByName("Notes");
  for (TBlobStreamMode mode : {bmWrite, bmReadWrite}) {
    // Write modes need edit or insert state; read mode works on a browsed record.
    EXPECT_EQ(ErrorOf([&] { TVORLEXBlobStream s(notes, mode); }), "Table is not in edit or insert mode");
  }
  {
    TVORLEXBlobStream s(notes, bmRead);
    EXPECT_TRUE(s.Opened());
    EXPECT_EQ(s.Size(), 0);
    // A read stream takes no writes: Write returns 0.
    EXPECT_EQ(s.Write("x", 1), 0);
  }

  table->Edit();
  {
    TVORLEXBlobStream s(notes, bmWrite);
    EXPECT_EQ(s.Write("hello ", 6), 6);
    EXPECT_EQ(s.Write("world", 5), 5);
    EXPECT_EQ(s.Size(), 11);
    // Seek to 5 and Truncate cut the text to "hello"; SetSize(8) then pads it with three zero
    // bytes, as the expected value below shows.
    s.Seek(5, soBeginning);
    s.Truncate();
    s.SetSize(8);
    EXPECT_EQ(s.Size(), 8);
  }
  const std::string expected("hello\0\0\0", 8);
  {
    // Reading while editing sees what was written.
    TVORLEXBlobStream r(notes, bmRead);
    char buffer[16] = {};
    EXPECT_EQ(r.Read(buffer, sizeof buffer), 8);
    EXPECT_EQ(std::string(buffer, 8), expected);
    // A second read at the end returns 0.
    EXPECT_EQ(r.Read(buffer, sizeof buffer), 0);
  }
  table->Post();
  // Post stores what the streams wrote.
  EXPECT_EQ(notes.AsString(), expected);

  table->Edit();
  {
    TVORLEXBlobStream s(notes, bmReadWrite);
    // bmReadWrite starts from the stored 8 bytes, so appending at the end gives them plus "!".
    EXPECT_EQ(s.Size(), 8);
    s.Seek(0, soEnd);
    s.Write("!", 1);
  }
  table->Post();
  table->Edit();
  {
    TVORLEXBlobStream s(notes, bmWrite);
    s.Write("lost", 4);
  }
  // Cancel discards what the write stream did, which the reopen below confirms.
  table->Cancel();
  table->Close();
  table->Open();
  EXPECT_EQ(table->FieldByName("Notes").AsString(), expected + "!");

  TField& photo = table->FieldByName("Photo");
  // A read-only field refuses a write stream even in edit state.
  photo.SetReadOnly(true);
  table->Edit();
  EXPECT_EQ(ErrorOf([&] { TVORLEXBlobStream s(photo, bmWrite); }), "Field 'Photo' cannot be modified");
  table->Cancel();
  table->Close();
}

// ---- header information ---------------------------------------------------------------------------

TEST_F(TableTest, HeaderInformationOfAClosedAndAnOpenTable) {
  TCreateTableParams params = StandardTable();
  // The values set at creation must read back the same whether the table is closed or open.
  params.NewUserMajorVersion = 3;
  params.NewUserMinorVersion = 14;
  params.NewDescription = "Tabla de prueba";
  params.NewIndexPageSize = 2048;
  params.NewBlobBlockSize = 128;
  params.NewLastAutoIncID = 41;
  CreateEngineTable(Dir.Path(), "Info", params);
  auto table = NewTable("Info");
  // Each check runs first on the closed table, then after Open; the table stays open after the
  // loop.
  for (bool open : {false, true}) {
    if (open) table->Open();
    EXPECT_EQ(table->VersionNum(), "4.00");
    EXPECT_EQ(table->UserMajorVersion(), 3);
    EXPECT_EQ(table->UserMinorVersion(), 14);
    EXPECT_EQ(table->Description(), "Tabla de prueba");
    EXPECT_EQ(table->IndexPageSize(), 2048);
    EXPECT_EQ(table->BlobBlockSize(), 128);
    EXPECT_EQ(table->LastAutoIncValue(), 41);
    EXPECT_EQ(table->LocaleID(), 0);
    EXPECT_FALSE(table->Encrypted());
    EXPECT_EQ(table->PhysicalRecordCount(), 0);
    EXPECT_EQ(table->TextIndexFields(), "");
    // Checks only that a last-updated time was set, by comparing it with a fixed earlier date.
    EXPECT_GT(table->LastUpdated().Value, Date(2020, 1, 1).Value);
    EXPECT_EQ(table->DBFlags().Contains(dbfTable), false);
  }
  AddCustomer(*table, 1, "Ana");
  // The count follows a record added while the table is open.
  EXPECT_EQ(table->PhysicalRecordCount(), 1);
  table->Close();
}

// ---- the frame of table-level operations ----------------------------------------------------------

class FrameTest : public TableTest {
 protected:
  void ExpectNothingHeld(TVORLEXTable& table, int databaseUsers) {
    // A component that is still open keeps only dbfOpened; any other flag left set would come from
    // a frame that did not clean up.
    EXPECT_TRUE(table.DBFlags().Empty() || table.DBFlags() == TDBFlags{dbfOpened});
    TVORLEXDatabase* database = Session().FindDatabase(Dir.Path());
    ASSERT_NE(database, nullptr);
    // The database's reference count must match the users the test expects, so a frame that kept
    // its reference shows up here.
    EXPECT_EQ(database->RefCount(), databaseUsers);
  }

  int Installs = 0;
  int Removes = 0;
  // The adapters count installs and removals, so a test can see each install matched by a removal.
  TCursorAdapters Adapters{[this](TDataCursor&) { ++Installs; }, [this](TDataCursor&) { ++Removes; }};
};

TEST_F(FrameTest, TemporaryCursorIsReleasedWhenTheEngineRaises) {
  auto table = NewTable();
  struct Case {
    bool exclusive;
    bool openIt;
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  // Covers every combination of exclusive access and opening the temporary cursor.
  for (const Case& c : cases) {
    TDataCursor* seen = nullptr;
    const uint16_t code = EngineCodeOf([&] {
      table->WithTemporaryCursor(c.exclusive, c.openIt, Adapters, [&](TDataCursor& cursor) {
        seen = &cursor;
        EXPECT_EQ(cursor.IsOpen(), c.openIt);
        EXPECT_EQ(cursor.Options().Exclusive, c.exclusive);
        EXPECT_TRUE(table->DBFlags().Contains(dbfTable));
        // Inside the body, exactly one adapter install is outstanding.
        EXPECT_EQ(Installs, Removes + 1);
        RaiseError(VORLEX_WRITEERR, {.TableName = "Customers"});
      });
    });
    EXPECT_EQ(code, VORLEX_WRITEERR);
    EXPECT_NE(seen, nullptr);
    // The raise still ran the removal and released the database.
    EXPECT_EQ(Installs, Removes);
    ExpectNothingHeld(*table, 0);
    // Nothing keeps the table: it opens exclusively.
    EXPECT_EQ(Session().FindDatabase(Dir.Path())->DataDirectory().FindDataTable("Customers"), nullptr);
  }
  // An exclusive open succeeds only because nothing else holds the table.
  table->SetExclusive(true);
  table->Open();
  table->Close();

  // A result comes back through the frame.
  const int32_t count = table->WithTemporaryCursor(
      false, true, {}, [](TDataCursor& cursor) { return cursor.GetRecordCount(); });
  // The body's return value comes back out of the frame; the table is empty, so the count is 0.
  EXPECT_EQ(count, 0);
  ExpectNothingHeld(*table, 0);
}

TEST_F(FrameTest, FailedOpenOfTheTemporaryCursorReleasesTheDatabase) {
  auto holder = NewTable();
  holder->SetExclusive(true);
  // An exclusive holder makes the open of the temporary cursor fail with an access error.
  holder->Open();
  auto table = NewTable();
  bool ran = false;
  EXPECT_EQ(EngineCodeOf([&] {
              table->WithTemporaryCursor(false, true, Adapters, [&](TDataCursor&) { ran = true; });
            }),
            VORLEX_OSEACCES);
  // When the open fails, the body never runs and no adapter is installed.
  EXPECT_FALSE(ran);
  EXPECT_EQ(Installs, 0);
  // Only the holder is left using the database, and the data table's use count is the holder's
  // alone.
  ExpectNothingHeld(*table, 1);
  EXPECT_EQ(holder->Handle()->GetDataTable().FUseCount, 1);
  holder->Close();
}

TEST_F(FrameTest, OpenCursorIsLentAndKeptWhenTheEngineRaises) {
  auto table = NewTable();
  table->Open();
  TDataCursor* handle = table->Handle();
  EXPECT_EQ(EngineCodeOf([&] {
              // On an open table, the frame lends the component's own cursor instead of making
              // one.
              table->WithTableCursor(true, false, Adapters, [&](TDataCursor& cursor) {
                EXPECT_EQ(&cursor, handle);
                RaiseError(VORLEX_WRITEERR, {.TableName = "Customers"});
              });
            }),
            VORLEX_WRITEERR);
  // The error leaves the lent cursor open and the component active; the adapters were installed
  // and removed once each.
  EXPECT_TRUE(table->Active());
  EXPECT_EQ(table->Handle(), handle);
  EXPECT_TRUE(handle->IsOpen());
  EXPECT_EQ(table->DBFlags(), TDBFlags{dbfOpened});
  EXPECT_EQ(Installs, 1);
  EXPECT_EQ(Removes, 1);
  // The table is still usable after the error.
  AddCustomer(*table, 1, "Ana");
  table->Close();
  ExpectNothingHeld(*table, 0);
}

// Every maintenance entry fails on a table another user holds exclusively,
// and leaves nothing of its own behind: no cursor, no database use, the
// component closed.
TEST_F(FrameTest, EveryMaintenanceOperationReleasesWhatItTookWhenItFails) {
  auto holder = NewTable();
  holder->SetExclusive(true);
  holder->Open();
  // Each entry names an operation for the failure message and calls it on a fresh table.
  const std::vector<std::pair<const char*, std::function<void(TVORLEXTable&)>>> operations = {
      {"CreateTable",
       [](TVORLEXTable& t) {
         t.CreateTable(0, 1, 0, false, "", "", 1024, 512, 0, "", std::nullopt, "", "");
       }},
      {"AlterTable",
       [](TVORLEXTable& t) {
         t.AlterTable(0, 1, 0, false, "", "", 1024, 512, -1, "", std::nullopt, "", "", false);
       }},
      {"VerifyTable", [](TVORLEXTable& t) { t.VerifyTable(); }},
      {"RepairTable", [](TVORLEXTable& t) { t.RepairTable(false); }},
      {"UpgradeTable", [](TVORLEXTable& t) { t.UpgradeTable(); }},
      {"CopyTable", [this](TVORLEXTable& t) { t.CopyTable(Dir.Path(), "Copied"); }},
      {"EmptyTable", [](TVORLEXTable& t) { t.EmptyTable(); }},
      {"RenameTable", [](TVORLEXTable& t) { t.RenameTable("Renamed"); }},
      {"DeleteTable", [](TVORLEXTable& t) { t.DeleteTable(); }},
      {"OptimizeTable", [](TVORLEXTable& t) { t.OptimizeTable("", true); }},
  };
  for (const auto& [name, operation] : operations) {
    auto table = NewTable();
    table->OnAlterProgress = [](TVORLEXTable&, uint16_t) {};
    table->OnCopyProgress = [](TVORLEXTable&, uint16_t) {};
    // Only that an error text came back is checked, not which one.
    EXPECT_NE(ErrorOf([&] { operation(*table); }), "(no error)") << name;
    EXPECT_FALSE(table->Active()) << name;
    EXPECT_TRUE(table->DBFlags().Empty()) << name;
    // After each failure, the holder is the one user left.
    ExpectNothingHeld(*table, 1);
    EXPECT_EQ(holder->Handle()->GetDataTable().FUseCount, 1) << name;
  }
  // The failed copy and rename leave no new files, and the failed delete leaves the original in
  // place.
  EXPECT_TRUE(os::FileExists(Dir.File("Customers.dat")));
  EXPECT_FALSE(os::FileExists(Dir.File("Copied.dat")));
  EXPECT_FALSE(os::FileExists(Dir.File("Renamed.dat")));
  holder->Close();
}

}  // namespace
}  // namespace vorlex::test
