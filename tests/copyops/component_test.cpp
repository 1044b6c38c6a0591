// The table component's copy, empty, rename, delete and optimize entries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access/vorlexdb.h"
#include "access/vorlextb.h"
#include "common/testutil.h"
#include "engine/errors.h"
#include "engine/platform/osfile.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/datasession.h"
#include "engine/storage/datatable.h"

namespace vorlex::test {
namespace {

TFieldDefinition Field(const std::string& name, uint8_t type, uint16_t length = 0, uint8_t subType = 0) {
  TFieldDefinition d;
  d.FieldName = name;
  d.DataType = type;
  d.Length = length;
  d.SubType = subType;
  UpdateFieldSize(d);
  UpdateFieldDecimals(d);
  return d;
}

// Code INTEGER (primary), Name VARCHAR(20) (ByName), Notes MEMO.
TCreateTableParams Customers() {
  TCreateTableParams p;
  p.FieldDefinitions = {Field("Code", TYPE_INT32), Field("Name", TYPE_ZSTRING, 20),
                        Field("Notes", TYPE_BLOB, 0, SUBTYPE_MEMO)};
  uint32_t running = RECORD_HEADER_SIZE;
  for (size_t i = 0; i < p.FieldDefinitions.size(); ++i) {
    p.FieldDefinitions[i].FieldNum = static_cast<uint16_t>(i + 1);
    p.FieldDefinitions[i].Offset = static_cast<uint16_t>(running);
    running += p.FieldDefinitions[i].DataSize + 1u;
  }
  p.NewIndexPageSize = 1024;
  p.NewBlobBlockSize = 64;
  p.IndexDefinitions[0].KeyUnique = true;
  p.IndexDefinitions[0].KeyFieldCount = 1;
  p.IndexDefinitions[0].KeyFields[0] = 1;
  p.IndexDefinitions[0].KeySize = 5;
  p.IndexDefinitions[1].IndexName = "ByName";
  p.IndexDefinitions[1].KeyFieldCount = 1;
  p.IndexDefinitions[1].KeyFields[0] = 2;
  p.IndexDefinitions[1].KeySize = 22 + KEY_RECORDID_SUFFIX_SIZE;
  p.IndexCount = 1;
  return p;
}

int EngineCodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EVORLEXEngineError& e) {
    return e.ErrorCode();
  } catch (...) {
    return -1;
  }
  return 0;
}

std::string ErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "(no error)";
}

class ComponentTest : public ::testing::Test {
 protected:
  ComponentTest() {
    TDataSession& session = Session().DataSession();
    TDataDirectory& dir = session.OpenDirectory(Dir.Path());
    TDataTable& table = dir.CreateDataTable("Customers", Customers());
    dir.CloseDataTable(table, false, false);
    session.CloseDirectory(dir);
    auto t = NewTable();
    t->Open();
    // Codes 1..10 with names in the reverse order.
    for (int32_t code = 1; code <= 10; ++code) {
      t->Append();
      t->FieldByName("Code").SetAsInteger(code);
      t->FieldByName("Name").SetAsString(std::string(1, static_cast<char>('k' - code)));
      if (code % 2) t->FieldByName("Notes").SetAsString(std::string(100 + code, 'n'));
      t->Post();
    }
    t->Close();
  }
  ~ComponentTest() override {
    try {
      Session().Close();
    } catch (...) {
    }
  }

  std::unique_ptr<TVORLEXTable> NewTable(const std::string& name = "Customers", const std::string& dir = {}) {
    auto table = std::make_unique<TVORLEXTable>();
    table->SetDatabaseName(dir.empty() ? Dir.Path() : dir);
    table->SetTableName(name);
    return table;
  }

  static std::vector<int32_t> Codes(TVORLEXTable& table) {
    std::vector<int32_t> out;
    for (table.First(); !table.Eof(); table.Next()) out.push_back(table.FieldByName("Code").AsInteger());
    return out;
  }

  std::vector<int32_t> CodesOf(const std::string& name, const std::string& dir = {}) {
    auto t = NewTable(name, dir);
    t->Open();
    auto codes = Codes(*t);
    t->Close();
    return codes;
  }

  bool FileThere(const std::string& file) const { return os::FileExists(Dir.File(file)); }

  TempDir Dir;
};

const std::vector<int32_t> kAll = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

TEST_F(ComponentTest, EmptyTableOfAnOpenTableLeavesItOpenOnAnEmptyDataset) {
  auto t = NewTable();
  t->SetExclusive(true);
  t->Open();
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
  EXPECT_EQ(t->RecordCount(), 0);
  // The emptied table takes records again.
  t->Append();
  t->FieldByName("Code").SetAsInteger(42);
  t->Post();
  EXPECT_EQ(Codes(*t), std::vector<int32_t>{42});
  t->Close();
  EXPECT_EQ(CodesOf("Customers"), std::vector<int32_t>{42});
}

TEST_F(ComponentTest, EmptyTableOfAClosedTableAndOfASharedOpenOne) {
  auto shared = NewTable();
  shared->Open();
  EXPECT_EQ(EngineCodeOf([&] { shared->EmptyTable(); }), VORLEX_NEEDEXCLACCESS);
  EXPECT_EQ(shared->RecordCount(), 10);
  shared->Close();
  NewTable()->EmptyTable();
  EXPECT_EQ(CodesOf("Customers"), std::vector<int32_t>{});
  // The fields and indexes stay.
  auto t = NewTable();
  t->Open();
  EXPECT_EQ(t->FieldCount(), 3);
  t->SetIndexName("ByName");
  t->Close();
}

TEST_F(ComponentTest, CopyTableOfAClosedAndOfAnOpenTable) {
  NewTable()->CopyTable("", "Closed");
  EXPECT_EQ(CodesOf("Closed"), kAll);

  auto t = NewTable();
  t->Open();
  t->SetIndexName("ByName");
  t->First();
  t->Next();
  t->Next();
  const int32_t current = t->FieldByName("Code").AsInteger();
  std::vector<uint16_t> reports;
  t->OnCopyProgress = [&](TVORLEXTable& sender, uint16_t percent) {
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
  physical->Handle()->SetIndexPos(PHYSICAL_INDEX_POS);
  std::vector<int32_t> order;
  std::vector<uint8_t> r(physical->Handle()->GetRecordSize(), 0);
  physical->Handle()->SetToBegin();
  while (physical->Handle()->GetNextRecord(r.data()) == 0) {
    int32_t code = 0;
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
  database.SetDirectory(other.Path());
  NewTable()->CopyTable("Archivo", "Copia");
  EXPECT_TRUE(os::FileExists(other.File("Copia.dat")));
  EXPECT_EQ(CodesOf("Copia", other.Path()), kAll);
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
  EXPECT_TRUE(FileThere("Nuevo.dat") && FileThere("Nuevo.idx") && FileThere("Nuevo.blb"));
  EXPECT_FALSE(FileThere("Customers.dat"));
  t->Open();
  EXPECT_EQ(Codes(*t), kAll);
  t->Close();
  // A directory part of the new name does not move the table.
  t->RenameTable("elsewhere\\Otro");
  EXPECT_EQ(t->TableName(), "Otro");
  EXPECT_TRUE(FileThere("Otro.dat"));
}

TEST_F(ComponentTest, RenameAndDeleteOfATableInUse) {
  auto holder = NewTable();
  holder->Open();
  auto t = NewTable();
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
  t->OptimizeTable("ByName", true);
  EXPECT_EQ(reports.back(), 100);
  EXPECT_FALSE(FileThere("Customers.dbk"));
  t->OptimizeTable();
  EXPECT_TRUE(FileThere("Customers.dbk") && FileThere("Customers.ibk") && FileThere("Customers.bbk"));
  EXPECT_EQ(CodesOf("Customers"), kAll);
}

}  // namespace
}  // namespace vorlex::test
