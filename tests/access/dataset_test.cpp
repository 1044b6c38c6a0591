/*
 * Tests the dataset's lifecycle, navigation, scroll events, edit/insert state machine, bookmarks,
 * calculated fields, filters and validation, all through the in-memory TMemTable. The tests read
 * and set that table's rows, counters (Closes, Edits, Cancels) and switches (FailOpen,
 * ReadOnlyTable) directly. Each test gets a fresh fixture with three rows and hooks that log the
 * name of each before/after event, so event order can be asserted exactly. Errors are checked by
 * their exact message text, through ErrorOf.
 */
#include "access/dataset.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "access/dbconsts.h"
#include "access/memtable.h"

namespace vorlex {
namespace {

using test::TMemTable;

// Runs f and returns the message of an EDatabaseError it throws, or "(no error)" when it returns
// normally; any other exception type passes through to the test.
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "(no error)";
}

// The fourth positional member makes a column required and the fifth makes it read-only, as the
// checks on ID and Stamp in the first test confirm; only Name has a size (20).
std::vector<TMemTable::TColumn> Columns() {
  return {{"ID", ftInteger, 0, true},
          {"Num", ftInteger},
          {"Name", ftString, 20},
          {"Stamp", ftInteger, 0, false, true}};
}

// A table with rows 10, 20, 30 (Num = ID / 10, Name "r10", ...).
struct DataSetTest : ::testing::Test {
  TMemTable table{Columns()};
  // Names of the hooked events in the order they fired; tests clear it before the moves they want
  // to check.
  std::vector<std::string> events;

  void SetUp() override {
    // Rows hold ID, Num, Name, Stamp in column order, e.g. 20 gives {20, 2, "r20", 0}.
    for (int32_t id : {10, 20, 30}) table.AddRow({id, id / 10, "r" + std::to_string(id), int32_t{0}});
    // Builds a hook that appends its own name; name points at a string literal, so capturing the
    // pointer is enough.
    auto log = [this](const char* name) { return [this, name](TDataSet&) { events.push_back(name); }; };
    table.BeforeScroll = log("BeforeScroll");
    table.AfterScroll = log("AfterScroll");
    table.BeforePost = log("BeforePost");
    table.AfterPost = log("AfterPost");
    table.BeforeCancel = log("BeforeCancel");
    table.AfterCancel = log("AfterCancel");
  }
  int32_t ID() { return table.FieldByName("ID").AsInteger(); }
};

// FieldByName matches names regardless of case and raises for an unknown name, whereas FindField
// returns null. Fields made from the definitions are dropped again on Close, unlike the persistent
// fields in CalculatedFieldsAndFilters.
TEST_F(DataSetTest, OpenCreatesFieldsFromDefinitionsAndStandsOnTheFirstRecord) {
  table.Open();
  EXPECT_EQ(table.State(), dsBrowse);
  ASSERT_EQ(table.FieldCount(), 4);
  EXPECT_EQ(table.Fields()[2].FieldName(), "Name");
  EXPECT_EQ(table.Fields()[2].DataType(), ftString);
  EXPECT_EQ(table.Fields()[2].Size(), 20);
  EXPECT_EQ(table.Fields()[2].FieldNo(), 3);
  EXPECT_TRUE(table.Fields()[0].Required());
  EXPECT_TRUE(table.Fields()[3].ReadOnly());
  EXPECT_EQ(&table.FieldByName("name"), &table.Fields()[2]);
  EXPECT_EQ(table.FindField("Missing"), nullptr);
  EXPECT_EQ(ErrorOf([&] { table.FieldByName("Missing"); }), "Field 'Missing' not found");
  EXPECT_TRUE(table.Bof());
  EXPECT_FALSE(table.Eof());
  EXPECT_EQ(ID(), 10);
  EXPECT_EQ(table.RecordCount(), 3);

  table.Close();
  EXPECT_EQ(table.State(), dsInactive);
  EXPECT_EQ(table.FieldCount(), 0);
  EXPECT_EQ(table.Closes, 1);
}

// On an empty table both ends are flagged at once, fields read as null or "", moves raise nothing
// and there is no bookmark.
TEST_F(DataSetTest, EmptyTableIsBofAndEof) {
  table.Rows.clear();
  table.Open();
  EXPECT_TRUE(table.Bof());
  EXPECT_TRUE(table.Eof());
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_TRUE(table.FieldByName("ID").IsNull());
  EXPECT_EQ(table.FieldByName("Name").AsString(), "");
  table.Next();
  table.Last();
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_TRUE(table.GetBookmark().empty());
}

// Eof and Bof are set only by a move that fails to leave the end record; Last sets Eof and First
// sets Bof directly.
TEST_F(DataSetTest, NavigationKeepsTheLastRecordAtEitherEnd) {
  table.Open();
  struct Step {
    std::function<void()> move;
    int32_t id;
    bool bof, eof;
  } steps[] = {
      {[&] { table.Next(); }, 20, false, false},  {[&] { table.Next(); }, 30, false, false},
      {[&] { table.Next(); }, 30, false, true},   {[&] { table.Next(); }, 30, false, true},
      {[&] { table.Prior(); }, 20, false, false}, {[&] { table.Last(); }, 30, false, true},
      {[&] { table.Prior(); }, 20, false, false}, {[&] { table.Prior(); }, 10, false, false},
      {[&] { table.Prior(); }, 10, true, false},  {[&] { table.First(); }, 10, true, false},
      {[&] { table.Next(); }, 20, false, false},
  };
  int i = 0;
  for (auto& s : steps) {
    s.move();
    EXPECT_EQ(ID(), s.id) << "step " << i;
    EXPECT_EQ(table.Bof(), s.bof) << "step " << i;
    EXPECT_EQ(table.Eof(), s.eof) << "step " << i;
    ++i;
  }
  // RecNo counts from 1, so record 20 is 2. MoveBy returns how far it really moved: from 20, +5
  // stops at 30 after 1 step, then -5 stops at 10 after 2.
  EXPECT_EQ(table.RecNo(), 2);
  EXPECT_EQ(table.MoveBy(5), 1);
  EXPECT_EQ(table.MoveBy(-5), -2);
  EXPECT_EQ(ID(), 10);
  EXPECT_EQ(table.RecNo(), 1);
}

// Every move that lands on a record fires one BeforeScroll/AfterScroll pair, even Last over
// several records.
TEST_F(DataSetTest, ScrollEventsSurroundEveryMove) {
  table.Open();
  events.clear();
  table.Next();
  table.Last();
  EXPECT_EQ(events, (std::vector<std::string>{"BeforeScroll", "AfterScroll", "BeforeScroll", "AfterScroll"}));
  events.clear();
  // At the end nothing moves, so no after-scroll.
  table.Next();
  table.Next();
  EXPECT_EQ(std::count(events.begin(), events.end(), "AfterScroll"), 0);

  bool seenOnScroll = false;
  // By the time AfterScroll runs, the new record is already current, so the hook reads ID 10 after
  // First.
  table.AfterScroll = [&](TDataSet& ds) { seenOnScroll = ds.FieldByName("ID").AsInteger() == 10; };
  table.First();
  EXPECT_TRUE(seenOnScroll);
}

TEST_F(DataSetTest, MisuseRaisesTheFrameworkTexts) {
  EXPECT_EQ(ErrorOf([&] { table.Next(); }), "Cannot perform this operation on a closed dataset");
  EXPECT_EQ(ErrorOf([&] { table.Delete(); }), "Cannot perform this operation on a closed dataset");
  EXPECT_EQ(ErrorOf([&] { table.RecordCount(); }), "Cannot perform this operation on a closed dataset");
  // Once the dataset is open, calls that need a closed dataset raise; field writes and Post raise
  // while in browse state.
  table.Open();
  EXPECT_EQ(ErrorOf([&] { table.CheckInactive(); }), "Cannot perform this operation on an open dataset");
  EXPECT_EQ(ErrorOf([&] { table.AddPersistentField("X", ftInteger); }),
            "Cannot perform this operation on an open dataset");
  EXPECT_EQ(ErrorOf([&] { table.FieldByName("Num").SetAsInteger(5); }),
            "Table is not in edit or insert mode");
  EXPECT_EQ(ErrorOf([&] { table.Post(); }), "Table is not in edit or insert mode");
  table.Edit();
  // Required fields are checked at Post, not when cleared, and a refused Post leaves the dataset
  // in dsEdit.
  EXPECT_EQ(ErrorOf([&] { table.FieldByName("Stamp").SetAsInteger(5); }), "Field 'Stamp' cannot be modified");
  table.FieldByName("ID").Clear();
  EXPECT_EQ(ErrorOf([&] { table.Post(); }), "Field 'ID' must have a value");
  EXPECT_EQ(table.State(), dsEdit);
  table.Cancel();

  // In key state only fields of the current index accept values. Post stores the key in table.Key,
  // not in a row, and returns to browse.
  table.SetKey();
  EXPECT_EQ(ErrorOf([&] { table.FieldByName("Name").SetAsString("x"); }),
            "Field 'Name' is not in the current index");
  table.FieldByName("ID").SetAsInteger(20);
  table.Post();
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(std::get<int32_t>(table.Key[0]), 20);

  // Refresh picks up the emptied rows, so Delete meets an empty dataset.
  table.Rows.clear();
  table.Refresh();
  EXPECT_EQ(ErrorOf([&] { table.Delete(); }), "Cannot perform this operation on an empty dataset");

  table.ReadOnlyTable = true;
  EXPECT_EQ(ErrorOf([&] { table.Insert(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(table.State(), dsBrowse);
}

// Edit counts once in Edits. Modified and OldValue track the unposted value while the stored row
// keeps "r20" until Post; Cancel restores the old value.
TEST_F(DataSetTest, EditPostAndCancel) {
  table.Open();
  table.Next();
  table.Edit();
  EXPECT_EQ(table.State(), dsEdit);
  EXPECT_EQ(table.Edits, 1);
  EXPECT_FALSE(table.Modified());
  table.FieldByName("Name").SetAsString("changed");
  EXPECT_TRUE(table.Modified());
  EXPECT_EQ(table.FieldByName("Name").AsString(), "changed");
  EXPECT_EQ(std::get<std::string>(table.FieldByName("Name").OldValue()), "r20");
  table.Cancel();
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(table.Cancels, 1);
  EXPECT_EQ(table.FieldByName("Name").AsString(), "r20");
  EXPECT_EQ(std::get<std::string>(table.RowByKey(20)->at(2)), "r20");

  events.clear();
  table.Edit();
  table.FieldByName("Name").SetAsString("posted");
  table.Post();
  EXPECT_EQ(events, (std::vector<std::string>{"BeforePost", "AfterPost"}));
  EXPECT_EQ(std::get<std::string>(table.RowByKey(20)->at(2)), "posted");
  EXPECT_EQ(ID(), 20);

  // Changing the key moves the record; the dataset follows it.
  table.Edit();
  // 35 sorts after 30, so after Post the record is last: Next hits Eof and Prior reaches 30.
  table.FieldByName("ID").SetAsInteger(35);
  table.Post();
  EXPECT_EQ(ID(), 35);
  table.Next();
  EXPECT_TRUE(table.Eof());
  table.Prior();
  EXPECT_EQ(ID(), 30);
}

// Leaving an edited record posts it if a field changed and cancels it otherwise, counted in
// Cancels.
TEST_F(DataSetTest, MovingAwayPostsAModifiedRecordAndCancelsAnUntouchedOne) {
  table.Open();
  table.Edit();
  table.Next();
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(table.Cancels, 1);
  table.Edit();
  table.FieldByName("Num").SetAsInteger(99);
  table.Next();
  EXPECT_EQ(std::get<int32_t>(table.RowByKey(20)->at(1)), 99);
  EXPECT_EQ(ID(), 30);
}

// A new record starts blank, with no bookmark and null old values. Cancel returns to the record
// that was current before the insert.
TEST_F(DataSetTest, InsertAppendAndCancelReturnToThePreviousRecord) {
  table.Open();
  table.Next();
  table.Insert();
  EXPECT_EQ(table.State(), dsInsert);
  EXPECT_TRUE(table.FieldByName("ID").IsNull());
  EXPECT_TRUE(table.GetBookmark().empty());
  EXPECT_TRUE(VarIsNull(table.FieldByName("Name").OldValue()));
  table.FieldByName("ID").SetAsInteger(15);
  table.Cancel();
  EXPECT_EQ(ID(), 20);
  EXPECT_EQ(table.Rows.size(), 3u);

  // 25 sorts between 20 and 30, so after Post the dataset stands on it and Prior reaches 20.
  table.Append();
  table.FieldByName("ID").SetAsInteger(25);
  table.FieldByName("Name").SetAsString("new");
  table.Post();
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(ID(), 25);
  EXPECT_EQ(table.RecordCount(), 4);
  table.Prior();
  EXPECT_EQ(ID(), 20);

  // A refused post keeps the insert going with its values.
  table.Insert();
  table.FieldByName("ID").SetAsInteger(30);
  EXPECT_EQ(ErrorOf([&] { table.Post(); }), "Key violation");
  EXPECT_EQ(table.State(), dsInsert);
  EXPECT_EQ(table.FieldByName("ID").AsInteger(), 30);
  table.FieldByName("ID").SetAsInteger(31);
  table.Post();
  EXPECT_EQ(ID(), 31);

  // OnNewRecord fills defaults without making the record modified.
  table.OnNewRecord = [](TDataSet& ds) { ds.FieldByName("Num").SetAsInteger(7); };
  // OnNewRecord runs while the insert is set up, so its value does not count as a modification,
  // and an unposted record has RecNo -1.
  table.Insert();
  EXPECT_EQ(table.FieldByName("Num").AsInteger(), 7);
  EXPECT_FALSE(table.Modified());
  EXPECT_EQ(table.RecNo(), -1);

  // Closing drops the insert (and whatever the descendant holds for it).
  const int cancels = table.Cancels;
  // Rows are 10, 20, 30 plus the posted 25 and 31; the pending insert is dropped through one more
  // Cancel.
  table.Close();
  EXPECT_EQ(table.Cancels, cancels + 1);
  EXPECT_EQ(table.Rows.size(), 5u);
}

TEST_F(DataSetTest, EditOnAnEmptyTableInserts) {
  table.Rows.clear();
  table.Open();
  table.Edit();
  EXPECT_EQ(table.State(), dsInsert);
  table.Cancel();
  EXPECT_TRUE(table.IsEmpty());
}

// Deleting moves to the next record (20→30); with no next record it moves to the prior one
// (30→10). Deleting the last row leaves the dataset empty.
TEST_F(DataSetTest, DeleteMovesToTheNextOrPriorRecord) {
  table.Open();
  table.Next();
  table.Delete();
  EXPECT_EQ(ID(), 30);
  table.Delete();
  EXPECT_EQ(ID(), 10);
  table.Delete();
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_TRUE(table.Rows.empty());
}

// Edits and deletes act on the record the dataset shows, even when a failed move left the cursor
// past an end.
TEST_F(DataSetTest, AfterRunningIntoAnEndTheCursorIsPutBackOnTheCurrentRecord) {
  table.Open();
  table.Last();
  table.Next();  // the cursor is now past the end; the dataset still shows 30
  ASSERT_TRUE(table.Eof());
  table.Edit();
  table.FieldByName("Num").SetAsInteger(42);
  table.Post();
  EXPECT_EQ(std::get<int32_t>(table.RowByKey(30)->at(1)), 42);

  table.First();
  table.Prior();
  ASSERT_TRUE(table.Bof());
  table.Delete();
  EXPECT_EQ(table.RowByKey(10), nullptr);
  EXPECT_EQ(ID(), 20);
}

TEST_F(DataSetTest, Bookmarks) {
  table.Open();
  table.Next();
  const TBookmark second = table.GetBookmark();
  ASSERT_FALSE(second.empty());
  table.Last();
  const TBookmark third = table.GetBookmark();
  EXPECT_LT(table.CompareBookmarks(second, third), 0);
  EXPECT_EQ(table.CompareBookmarks(second, second), 0);
  // An empty bookmark compares below any real one.
  EXPECT_LT(table.CompareBookmarks({}, second), 0);

  events.clear();
  table.GotoBookmark(second);
  EXPECT_EQ(ID(), 20);
  EXPECT_FALSE(table.Eof());
  EXPECT_EQ(events, (std::vector<std::string>{"BeforeScroll", "AfterScroll"}));
  EXPECT_TRUE(table.BookmarkValid(third));

  // Deleting 20 moves to 30; the bookmark of the deleted row is then invalid and a jump to it
  // raises without moving.
  table.Delete();
  EXPECT_FALSE(table.BookmarkValid(second));
  EXPECT_EQ(ErrorOf([&] { table.GotoBookmark(second); }), "Record not found");
  // The failed jump leaves the current record where it was.
  EXPECT_EQ(ID(), 30);
  table.Prior();
  EXPECT_EQ(ID(), 10);
}

TEST_F(DataSetTest, CalculatedFieldsAndFilters) {
  // Persistent fields added before Open replace the default ones; Twice is calculated, so it has
  // no stored column.
  for (auto& c : Columns()) table.AddPersistentField(c.Name, c.Type, c.Size);
  TField& twice = table.AddPersistentField("Twice", ftInteger, 0, fkCalculated);
  table.OnCalcFields = [&](TDataSet& ds) {
    EXPECT_EQ(ds.State(), dsCalcFields);
    ds.FieldByName("Twice").SetAsInteger(ds.FieldByName("Num").AsInteger() * 2);
  };
  table.Open();
  EXPECT_FALSE(table.DefaultFields());
  // OnCalcFields runs in dsCalcFields on each scroll and on each field change during an edit: Num
  // 1 gives 2, 2 gives 4, the edited 5 gives 10, and Cancel recomputes 4.
  EXPECT_EQ(twice.AsInteger(), 2);
  table.Next();
  EXPECT_EQ(twice.AsInteger(), 4);
  table.Edit();
  table.FieldByName("Num").SetAsInteger(5);
  EXPECT_EQ(twice.AsInteger(), 10);
  table.Cancel();
  EXPECT_EQ(twice.AsInteger(), 4);

  // Data fields cannot be written while fields are calculated.
  table.OnCalcFields = [](TDataSet& ds) { ds.FieldByName("Num").SetAsInteger(1); };
  EXPECT_EQ(ErrorOf([&] { table.Refresh(); }), "Table is not in edit or insert mode");
  table.OnCalcFields = nullptr;

  // The filter runs in dsFilter and hides 20, so navigation steps straight between 10 and 30.
  table.OnFilterRecord = [](TDataSet& ds, bool& accept) {
    EXPECT_EQ(ds.State(), dsFilter);
    accept = ds.FieldByName("ID").AsInteger() != 20;
  };
  table.SetFiltered(true);
  EXPECT_EQ(ID(), 10);
  table.Next();
  EXPECT_EQ(ID(), 30);
  table.Prior();
  EXPECT_EQ(ID(), 10);

  // Persistent fields outlive a close.
  table.Close();
  EXPECT_EQ(table.FieldCount(), 5);
}

TEST_F(DataSetTest, PersistentFieldsMustMatchTheDefinitions) {
  // Open checks each persistent field against the definitions by type and name. A mismatch aborts
  // the open through the close path, which Closes counts.
  table.AddPersistentField("Name", ftInteger);
  EXPECT_EQ(ErrorOf([&] { table.Open(); }),
            "Type mismatch for field 'Name', expecting: ftInteger actual: ftString");
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(table.Closes, 1);

  TMemTable other(Columns());
  other.AddPersistentField("Nope", ftInteger);
  EXPECT_EQ(ErrorOf([&] { other.Open(); }), "Field 'Nope' not found");
}

// When the open fails, AfterOpen does not run and the dataset stays inactive; clearing FailOpen
// lets a later Open succeed.
TEST_F(DataSetTest, FailedOpenLeavesTheDatasetClosed) {
  table.FailOpen = true;
  bool afterOpen = false;
  table.AfterOpen = [&](TDataSet&) { afterOpen = true; };
  EXPECT_EQ(ErrorOf([&] { table.Open(); }), "Cannot open the table");
  EXPECT_FALSE(table.Active());
  EXPECT_FALSE(afterOpen);
  table.FailOpen = false;
  table.Open();
  EXPECT_TRUE(afterOpen);
}

TEST_F(DataSetTest, ValidationCanRefuseAValue) {
  table.Open();
  // OnValidate runs before the value is stored, so a raise keeps Num at 1 and the record
  // unmodified. OnChange fires only for accepted values, here once.
  table.FieldByName("Num").OnValidate = [](TField& f, const TVariant& v) {
    if (std::get<int32_t>(v) < 0) DatabaseErrorFmt("Negative value for '%s'", {f.FieldName()});
  };
  int changes = 0;
  table.FieldByName("Num").OnChange = [&](TField&) { ++changes; };
  table.Edit();
  EXPECT_EQ(ErrorOf([&] { table.FieldByName("Num").SetAsInteger(-1); }), "Negative value for 'Num'");
  EXPECT_EQ(table.FieldByName("Num").AsInteger(), 1);
  EXPECT_FALSE(table.Modified());
  table.FieldByName("Num").SetAsInteger(3);
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace vorlex
