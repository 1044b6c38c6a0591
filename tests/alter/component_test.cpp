// The table component's create and alter entries with their events.
#include <filesystem>

#include "component/tablefixture.h"
#include "engine/maintenance/createalter.h"

namespace vorlex::test {
namespace {

// Reuses TableTest's component table and points its data session at a private directory for the
// duration of each test.
class TableAlterTest : public TableTest {
 protected:
  TableAlterTest() { Session().DataSession().FPrivateDirectory = Private.Path(); }
  // The private directory is cleared on teardown, so later fixtures sharing the session do not
  // inherit it.
  ~TableAlterTest() override { Session().DataSession().FPrivateDirectory.clear(); }

  // The remaining arguments are fixed. 4096 lands as the index page size, which
  // AlterAsTheUpdateRunDoes reads back. lastAutoInc defaults to -1, and backups are written unless
  // suppressBackups is set.
  static void Alter(TVORLEXTable& table, int32_t lastAutoInc = -1, bool suppressBackups = false) {
    table.AlterTable(0, 1, 0, false, "", "", 4096, 512, lastAutoInc, "", std::nullopt, "", "",
                     suppressBackups);
  }

  bool Exists(const std::string& file) const { return std::filesystem::exists(Dir.File(file)); }

  TempDir Private;
};

TEST_F(TableAlterTest, CreateFromDefinitions) {
  auto table = NewTable("Orders");
  table->FieldDefs().Add("Number", ftInteger);
  table->FieldDefs().Add("Client", ftString, 30, true);
  table->FieldDefs().Add("Total", ftBCD, 2);
  table->FieldDefs().Add("Notes", ftMemo);
  table->IndexDefs().Add("ByClient", "Client", {});
  table->IndexDefs().Add("", "Number", {ixPrimary, ixUnique});
  // The asked sizes come back adjusted: an index page size of 1020 reads as 1024, and a BLOB block
  // size of 500 reads as 504.
  table->CreateTable(0, 1, 2, false, "", "orders", 1020, 500, 0, "Client;Notes", std::nullopt, "", "");
  EXPECT_TRUE(table->Exists());
  EXPECT_EQ(table->IndexPageSize(), 1024);
  EXPECT_EQ(table->BlobBlockSize(), 504);
  EXPECT_EQ(table->UserMinorVersion(), 2);
  EXPECT_EQ(table->Description(), "orders");
  EXPECT_EQ(table->TextIndexFields(), "Client;Notes");
  table->Open();
  table->Append();
  table->FieldByName("Number").SetAsInteger(7);
  table->FieldByName("Client").SetAsString("ann");
  table->Post();
  // Definitions are read back from the table. The primary index is listed first even though it was
  // added second.
  table->IndexDefs().Update();
  ASSERT_EQ(table->IndexDefs().Count(), 2);
  EXPECT_TRUE(table->IndexDefs()[0].Options().Contains(ixPrimary));
  EXPECT_EQ(table->IndexDefs()[1].Name(), "ByClient");

  // A second create refuses the existing table; an open table refuses both.
  EXPECT_EQ(
      ErrorOf([&] { table->CreateTable(0, 1, 2, false, "", "", 4096, 512, 0, "", std::nullopt, "", ""); }),
      "Cannot perform this operation on an open dataset");
  // Once closed, the second create reaches the engine and fails because the table already exists.
  table->Close();
  EXPECT_EQ(EngineCodeOf(
                [&] { table->CreateTable(0, 1, 2, false, "", "", 4096, 512, 0, "", std::nullopt, "", ""); }),
            VORLEX_TABLEEXISTS);
  // Adding a second primary definition makes the alteration itself raise the error, so nothing is
  // written.
  EXPECT_EQ(ErrorOf([&] {
              table->IndexDefs().Add("Second", "Client", {ixPrimary});
              Alter(*table);
            }),
            "Only one primary index allowed per table");
}

// A field made shorter cuts values: each cut is a loss the event sees, with
// the record it concerns beside it; stopping leaves the table as it was,
// going on keeps the cut values.
TEST_F(TableAlterTest, AValueCutByAShorterFieldIsALossNamingItsRecord) {
  auto table = NewTable();
  table->Open();
  AddCustomer(*table, 1, "Carlos", "Oslo");
  AddCustomer(*table, 2, "Ana", "Lima");
  AddCustomer(*table, 3, "Bernardo", "Roma");
  table->Close();
  struct TLoss {
    TDataLossCause Cause;
    std::string Field;
    int32_t RecordID;
    bool Cut;
    bool operator==(const TLoss&) const = default;
  };
  std::vector<TLoss> losses;
  bool stop = true;
  // The detail is read from the sender during the event, while it still describes the loss being
  // reported.
  table->OnDataLost = [&](TVORLEXTable& sender, TDataLossCause cause, const std::string& field, bool& go, bool&) {
    losses.push_back({cause, field, sender.DataLossDetail().RecordID, sender.DataLossDetail().ValueCut});
    // With stop set, the first loss ends the alteration, so no other record is examined.
    if (stop) go = false;
  };
  // Definitions are read again before each run, so both runs cut Name, field index 1, from the
  // table's current length down to 4. Backups are suppressed.
  auto shorten = [&] {
    table->FieldDefs().Update();
    table->IndexDefs().Update();
    table->FieldDefs()[1].SetSize(4);
    Alter(*table, -1, true);
  };
  shorten();
  // Carlos (6 characters) is the first value that does not fit in 4, so record 1 is the only loss.
  EXPECT_EQ(losses, (std::vector<TLoss>{{dlFieldConversion, "Name", 1, true}}));
  table->Open();
  // Stopping left the stored value whole.
  EXPECT_EQ(table->FieldByName("Name").AsString(), "Carlos");
  table->Close();

  losses.clear();
  stop = false;
  // With go left set, Ana fits in 4, so records 1 and 3 are losses, and each value keeps only its
  // first four characters.
  shorten();
  EXPECT_EQ(losses, (std::vector<TLoss>{{dlFieldConversion, "Name", 1, true}, {dlFieldConversion, "Name", 3, true}}));
  table->Open();
  std::vector<std::string> names;
  for (table->First(); !table->Eof(); table->Next()) names.push_back(table->FieldByName("Name").AsString());
  EXPECT_EQ(names, (std::vector<std::string>{"Carl", "Ana", "Bern"}));
  table->Close();
}

TEST_F(TableAlterTest, AlterAsTheUpdateRunDoes) {
  auto table = NewTable();
  table->Open();
  // Odd codes get Oslo and even codes get Lima, so the first record read back after the alteration
  // must show Oslo.
  for (int i = 1; i <= 30; ++i) AddCustomer(*table, i, "n" + std::to_string(i), i % 2 ? "Oslo" : "Lima");
  table->Close();

  // The definitions are read again, a field is appended, and the table is
  // altered with the run's fixed arguments.
  table->FieldDefs().Update();
  table->IndexDefs().Update();
  table->FieldDefs().Add("Region", ftString, 12);
  std::vector<uint16_t> percents;
  table->OnAlterProgress = [&](TVORLEXTable&, uint16_t percent) { percents.push_back(percent); };
  Alter(*table);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  // The first report is at least 5 and the reports never go down, ending at exactly 100.
  EXPECT_GE(percents.front(), 5);
  // Backups are kept because the alteration ran with suppressBackups false.
  for (const char* backup : {"Customers.dbk", "Customers.ibk", "Customers.bbk"}) EXPECT_TRUE(Exists(backup));

  table->Open();
  // The fixture table has 16 fields, so the appended Region becomes the 17th and takes field
  // number 17.
  EXPECT_EQ(table->FieldDefs().Count(), 17);
  EXPECT_EQ(table->FieldDefs()[16].FieldNo(), 17);
  EXPECT_EQ(Codes(*table).size(), 30u);
  table->First();
  EXPECT_TRUE(table->FieldByName("Region").IsNull());
  EXPECT_EQ(table->FieldByName("City").AsString(), "Oslo");
  EXPECT_EQ(table->IndexPageSize(), 4096);
  table->Close();

  // A dropped field is reported through OnDataLost; clearing Continue stops
  // the alteration and leaves the table as it was.
  int reports = 0;
  table->OnDataLost = [&](TVORLEXTable& sender, TDataLossCause cause, const std::string& context, bool& go,
                          bool&) {
    EXPECT_EQ(&sender, table.get());
    EXPECT_EQ(cause, dlFieldDeletion);
    EXPECT_EQ(context, "City");
    // Deleting City loses a value in every record. The third report clears Continue, so the count
    // must stop at 3 even though the table holds 30 records.
    if (++reports == 3) go = false;
  };
  table->IndexDefs().Update();
  table->FieldDefs().Delete(2);
  table->IndexDefs().Delete(2);  // ByCityName
  Alter(*table, -1, true);
  EXPECT_EQ(reports, 3);
  // Clearing the updated flag makes Update read the definitions from the table again. 17 fields
  // with City still present shows the alteration was undone.
  table->FieldDefs().SetUpdated(false);
  table->FieldDefs().Update();
  EXPECT_EQ(table->FieldDefs().Count(), 17);
  EXPECT_TRUE(table->FieldDefs().IndexOf("City") >= 0);
}


// The activity watcher sees every component's opens and maintenance
// operations, and every loss of an alteration also after the component's
// own event stopped asking; the event's answers still decide.
TEST_F(TableAlterTest, ActivityWatcherSeesOperationsAndEveryLoss) {
  struct TWatcher : TTableActivityWatcher {
    std::vector<std::string> Seen;
    void Began(TVORLEXTable& t, TTableActivity a) override {
      Seen.push_back("+" + std::to_string(static_cast<int>(a)) + " " + t.TableName());
    }
    void Ended(TVORLEXTable& t, TTableActivity a, bool ok) override {
      Seen.push_back("-" + std::to_string(static_cast<int>(a)) + (ok ? " ok " : " failed ") + t.TableName());
    }
    void DataLost(TVORLEXTable&, TDataLossCause cause, const std::string& context) override {
      Seen.push_back("lost " + std::to_string(static_cast<int>(cause)) + " " + context);
    }
  } watcher;
  auto name = [](TTableActivity a) { return std::to_string(static_cast<int>(a)); };

  auto table = NewTable();
  table->Open();
  for (int i = 1; i <= 3; ++i) AddCustomer(*table, i, "n", "Oslo");
  table->Close();
  int asked = 0;
  // Setting stopAsking at the first loss keeps the event at one call, while the watcher below
  // still records all three losses.
  table->OnDataLost = [&](TVORLEXTable&, TDataLossCause, const std::string&, bool&, bool& stopAsking) {
    ++asked;
    stopAsking = true;
  };

  SetTableActivityWatcher(&watcher);
  table->Open();
  table->Close();
  table->IndexDefs().Update();
  table->FieldDefs().Update();
  table->FieldDefs().Delete(2);  // City: lost in each of the three records
  table->IndexDefs().Delete(2);  // ByCityName
  Alter(*table, -1, true);
  // Upgrading a table that does not exist fails with the engine's no-entry code. The watcher
  // records it as a begin followed by a failed end.
  EXPECT_EQ(EngineCodeOf([&] { NewTable("Missing")->UpgradeTable(); }), VORLEX_OSENOENT);
  SetTableActivityWatcher(nullptr);
  // Taken off while a table is open: the close is not reported to it.
  table->Open();
  SetTableActivityWatcher(&watcher);
  SetTableActivityWatcher(nullptr);
  table->Close();

  EXPECT_EQ(asked, 1);
  const std::string lost = "lost " + std::to_string(static_cast<int>(dlFieldDeletion)) + " City";
  EXPECT_EQ(watcher.Seen, (std::vector<std::string>{
                              "+" + name(TTableActivity::Open) + " Customers",
                              "-" + name(TTableActivity::Open) + " ok Customers",
                              "+" + name(TTableActivity::Alter) + " Customers",
                              lost, lost, lost,
                              "-" + name(TTableActivity::Alter) + " ok Customers",
                              "+" + name(TTableActivity::Upgrade) + " Missing",
                              "-" + name(TTableActivity::Upgrade) + " failed Missing",
                          }));
  // City is gone and all three records remain, so stopAsking on its own did not stop the
  // alteration.
  table->Open();
  EXPECT_EQ(Codes(*table).size(), 3u);
  EXPECT_FALSE(table->FindField("City"));
  table->Close();
}
}  // namespace
}  // namespace vorlex::test
