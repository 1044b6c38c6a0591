// The table component's copy, empty, rename, delete and optimize entries.
#include "copyops/componenttest.h"

namespace vorlex::test {
namespace {

// Shorthand for the codes 1 to 10 that the fixture appends, listed in primary-key order.
const std::vector<int32_t>& kAll = kAllCustomers;

TEST_F(ComponentTest, EmptyTableOfAnOpenTableLeavesItOpenOnAnEmptyDataset) {
  auto t = NewTable();
  // Exclusive access is needed here, because the next test shows that emptying a shared open table
  // fails with VORLEX_NEEDEXCLACCESS.
  t->SetExclusive(true);
  t->Open();
  // Leaves the cursor on the second record, so the emptying starts away from the first one.
  t->First();
  t->Next();
  // A pending edit is settled first.
  t->Edit();
  t->FieldByName("Name").SetAsString("edited");
  t->EmptyTable();
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->State(), dsBrowse);
  EXPECT_TRUE(t->IsEmpty());
  EXPECT_TRUE(t->Bof());
  EXPECT_TRUE(t->Eof());
  // With no records left, Bof and Eof are both true, and the table stays active in browse state
  // rather than in edit.
  EXPECT_EQ(t->RecordCount(), 0);
  // The emptied table takes records again.
  t->Append();
  // Code 42 lies outside 1..10, so finding 42 alone proves that every earlier record is gone.
  t->FieldByName("Code").SetAsInteger(42);
  t->Post();
  EXPECT_EQ(Codes(*t), std::vector<int32_t>{42});
  t->Close();
  // A fresh component reads the table back, which shows that the emptying and the append reached
  // the stored table.
  EXPECT_EQ(CodesOf("Customers"), std::vector<int32_t>{42});
}

TEST_F(ComponentTest, EmptyTableOfAClosedTableAndOfASharedOpenOne) {
  auto shared = NewTable();
  shared->Open();
  EXPECT_EQ(EngineCodeOf([&] { shared->EmptyTable(); }), VORLEX_NEEDEXCLACCESS);
  // The refused call removed nothing, so all ten records remain.
  EXPECT_EQ(shared->RecordCount(), 10);
  shared->Close();
  // A closed table is emptied without being opened first.
  NewTable()->EmptyTable();
  EXPECT_EQ(CodesOf("Customers"), std::vector<int32_t>{});
  // The fields and indexes stay.
  auto t = NewTable();
  t->Open();
  EXPECT_EQ(t->FieldCount(), 3);
  // Selecting ByName without an error shows that the secondary index survived the emptying.
  t->SetIndexName("ByName");
  t->Close();
}

TEST_F(ComponentTest, CopyTableOfAClosedAndOfAnOpenTable) {
  // An empty database name puts the copy beside the source, in the fixture directory.
  NewTable()->CopyTable("", "Closed");
  EXPECT_EQ(CodesOf("Closed"), kAll);

  auto t = NewTable();
  t->Open();
  t->SetIndexName("ByName");
  t->First();
  // ByName walks the codes from 10 down to 1 because each name is 'k' minus the code, so the third
  // record is code 8 and the next one is 7.
  t->Next();
  t->Next();
  const int32_t current = t->FieldByName("Code").AsInteger();
  std::vector<uint16_t> reports;
  t->OnCopyProgress = [&](TVORLEXTable& sender, uint16_t percent) {
    // The handler receives the copying component itself.
    EXPECT_EQ(&sender, t.get());
    reports.push_back(percent);
  };
  t->CopyTable("", "Open");
  // The open table stays where it was.
  EXPECT_EQ(t->FieldByName("Code").AsInteger(), current);
  t->Next();
  EXPECT_EQ(t->FieldByName("Code").AsInteger(), current - 1);
  t->Close();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 100);
  // The copy holds the records in the order the table walked them.
  EXPECT_EQ(CodesOf("Open"), kAll);
  auto physical = NewTable("Open");
  physical->Open();
  // Switching the raw handle to the physical position reads the slots in storage order, which must
  // match the ByName walk of 10 down to 1.
  physical->Handle()->SetIndexPos(PHYSICAL_INDEX_POS);
  std::vector<int32_t> order;
  std::vector<uint8_t> r(physical->Handle()->GetRecordSize(), 0);
  physical->Handle()->SetToBegin();
  while (physical->Handle()->GetNextRecord(r.data()) == 0) {
    int32_t code = 0;
    // Field 1 is Code.
    physical->Handle()->GetInt32(1, r.data(), code);
    order.push_back(code);
  }
  physical->Close();
  EXPECT_EQ(order, (std::vector<int32_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST_F(ComponentTest, CopyTableToANamedDatabaseAndToMemory) {
  TempDir other;
  TVORLEXDatabase database;
  database.SetDatabaseName("Archivo");
  // The database component maps the name "Archivo" to the other directory, so the copy lands there
  // as Copia.dat.
  database.SetDirectory(other.Path());
  NewTable()->CopyTable("Archivo", "Copia");
  EXPECT_TRUE(os::FileExists(other.File("Copia.dat")));
  EXPECT_EQ(CodesOf("Copia", other.Path()), kAll);
  // "Memory" as a database name sends the copy to the in-memory store, and the copy is read back
  // through the same name.
  NewTable()->CopyTable("Memory", "EnMemoria");
  EXPECT_EQ(CodesOf("EnMemoria", "Memory"), kAll);
}

TEST_F(ComponentTest, RenameTableStoresTheNewName) {
  auto t = NewTable();
  t->Open();
  EXPECT_EQ(ErrorOf([&] { t->RenameTable("Nuevo"); }), "Cannot perform this operation on an open dataset");
  t->Close();
  t->RenameTable("Nuevo");
  EXPECT_EQ(t->TableName(), "Nuevo");
  // All three files move, the BLOB file included, since Notes is a memo.
  EXPECT_TRUE(FileThere("Nuevo.dat") && FileThere("Nuevo.idx") && FileThere("Nuevo.blb"));
  EXPECT_FALSE(FileThere("Customers.dat"));
  t->Open();
  EXPECT_EQ(Codes(*t), kAll);
  t->Close();
  // A directory part of the new name does not move the table.
  t->RenameTable("elsewhere\\Otro");
  // Only the last part of the path is kept as the name, and the files stay in the fixture
  // directory.
  EXPECT_EQ(t->TableName(), "Otro");
  EXPECT_TRUE(FileThere("Otro.dat"));
}

TEST_F(ComponentTest, RenameAndDeleteOfATableInUse) {
  auto holder = NewTable();
  holder->Open();
  auto t = NewTable();
  // While another component holds the table open, both rename and delete fail with an engine
  // error, and the name and files are kept.
  EXPECT_EQ(EngineCodeOf([&] { t->RenameTable("Nuevo"); }), VORLEX_OSEACCES);
  EXPECT_EQ(EngineCodeOf([&] { t->DeleteTable(); }), VORLEX_OSEACCES);
  EXPECT_EQ(t->TableName(), "Customers");
  holder->Close();
  EXPECT_TRUE(FileThere("Customers.dat"));
}

TEST_F(ComponentTest, DeleteTable) {
  auto t = NewTable();
  t->Open();
  EXPECT_EQ(ErrorOf([&] { t->DeleteTable(); }), "Cannot perform this operation on an open dataset");
  t->Close();
  t->DeleteTable();
  EXPECT_FALSE(t->Exists());
  EXPECT_FALSE(FileThere("Customers.dat") || FileThere("Customers.idx") || FileThere("Customers.blb"));
}

TEST_F(ComponentTest, OptimizeTable) {
  auto t = NewTable();
  t->Open();
  EXPECT_EQ(ErrorOf([&] { t->OptimizeTable(); }), "Cannot perform this operation on an open dataset");
  t->Close();
  std::vector<uint16_t> reports;
  t->OnOptimizeProgress = [&](TVORLEXTable&, uint16_t percent) { reports.push_back(percent); };
  // This call leaves no Customers.dbk, while the call with defaults below leaves .dbk, .ibk and
  // .bbk files.
  t->OptimizeTable("ByName", true);
  EXPECT_EQ(reports.back(), 100);
  EXPECT_FALSE(FileThere("Customers.dbk"));
  t->OptimizeTable();
  EXPECT_TRUE(FileThere("Customers.dbk") && FileThere("Customers.ibk") && FileThere("Customers.bbk"));
  // Optimizing keeps every record.
  EXPECT_EQ(CodesOf("Customers"), kAll);
}

}  // namespace
}  // namespace vorlex::test
