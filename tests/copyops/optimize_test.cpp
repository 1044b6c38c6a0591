// Optimizing tables: the records in an index's order without gaps, with
// their identity; backups; failures and preconditions that leave the table
// as it was.
#include <algorithm>
#include <set>

#include "copyops/copyopstest.h"

namespace vorlex::test {
namespace {

// OptimizeTest adds a helper that optimizes through a closed exclusive cursor and a helper that
// lists the directory's files as a set.
class OptimizeTest : public CopyOpsTest {
 protected:
  // Optimizes through a closed exclusive cursor.
  int32_t Optimize(const std::string& name, const std::string& index, bool suppressBackups,
                   const TMaintenanceProgress& progress = {}, TDataDirectory* directory = nullptr) {
    // The cursor is exclusive and left closed, because optimizing an open cursor is refused (see
    // PreconditionsOfOptimize). The cursor must still be closed when OptimizeTable returns.
    TDataCursor& c = Cursor(name, true, false, directory);
    // The result matches the header's NextEndingRecord afterwards. For example, 34 records packed
    // into slots 1 to 34 give 35.
    const int32_t result = OptimizeTable(c, index, suppressBackups, progress);
    EXPECT_FALSE(c.IsOpen());
    return result;
  }

  std::set<std::string> Files() {
    // A set makes the comparison independent of the order in which the directory lists its files.
    auto names = DirectoryFiles();
    return std::set<std::string>(names.begin(), names.end());
  }
};

TEST_F(OptimizeTest, OptimizeBySecondaryIndexStoresRecordsInItsOrderWithTheirIdentity) {
  // 40 records minus the 6 listed leaves 34. The deletions leave free slots, which the assertion
  // on NextFreeRecord confirms.
  Fill("t", 40, {2, 3, 17, 30, 31, 39});
  std::vector<TRow> byName;
  TDataHeader before;
  {
    TDataCursor& c = Cursor("t");
    byName = Rows(c, 1);
    before = c.GetDataTable().GetDataHeader();
    ASSERT_NE(before.NextFreeRecord, 0);
    CloseAll();
  }

  // 34 records in contiguous slots 1 to 34 make the next ending slot, and the result, 35.
  EXPECT_EQ(Optimize("t", "ByName", false), 35);

  // Slot order is the index's order, the slots are contiguous, and every
  // record keeps its identifier, hash, values and memo.
  TDataCursor& c = Cursor("t");
  EXPECT_EQ(Rows(c, PHYSICAL_INDEX_POS), byName);
  c.SetIndexPos(PHYSICAL_INDEX_POS);
  std::vector<uint8_t> r(c.GetRecordSize(), 0);
  c.SetToBegin();
  // Slots are numbered from 1, so the n-th record read in physical order must sit in slot n.
  for (int32_t slot = 1; c.GetNextRecord(r.data()) == 0; ++slot) EXPECT_EQ(c.GetPhysicalRecordNumber(), slot);
  const TDataHeader after = c.GetDataTable().GetDataHeader();
  EXPECT_EQ(after.NextFreeRecord, 0);
  EXPECT_EQ(after.NextEndingRecord, 35);
  EXPECT_EQ(after.RecordCount, 34);
  // Unlike emptying, optimizing keeps the identifier and auto-increment counters, so numbering
  // continues from where it was.
  EXPECT_EQ(after.LastRecordID, before.LastRecordID);
  EXPECT_EQ(after.LastAutoIncID, before.LastAutoIncID);
  EXPECT_EQ(after.Description, before.Description);
  // The BLOB free list is also empty after optimizing, so the memos were written without gaps.
  EXPECT_EQ(c.GetDataTable().GetBlobHeader().NextFreeBlock, 0);
  EXPECT_EQ(c.GetIndexCount(), 2);
  // Fresh indexes list every record in their orders.
  EXPECT_EQ(Rows(c, 1), byName);
  const std::vector<TRow> byCode = Rows(c, 0);
  ASSERT_EQ(byCode.size(), 34u);
  EXPECT_TRUE(std::is_sorted(byCode.begin(), byCode.end(),
                             [](const TRow& a, const TRow& b) { return a.Code < b.Code; }));
  EXPECT_EQ(Rows(c, 2).size(), 34u);
  // With backups kept, the old data, index and BLOB files stay as .dbk, .ibk and .bbk. No
  // temporary table is left behind.
  CloseAll();

  // The old files are kept as backups; nothing else is left behind.
  EXPECT_EQ(Files(), (std::set<std::string>{"t.bbk", "t.blb", "t.dat", "t.dbk", "t.ibk", "t.idx"}));
}

TEST_F(OptimizeTest, PrimaryOrderAndSuppressedBackups) {
  Fill("t", 20, {1, 5});
  Create("p", PlainTable());
  std::vector<TRow> byCode;
  {
    TDataCursor& c = Cursor("t");
    byCode = Rows(c, 0);
    CloseAll();
  }
  // An empty index name selects the primary order. Here 20 records minus 2 deleted leaves 18,
  // which gives 19. The empty plain table gives 1. With backups suppressed, no backup files
  // appear.
  EXPECT_EQ(Optimize("t", "", true), 19);
  EXPECT_EQ(Optimize("p", "", true), 1);
  EXPECT_EQ(TableRows("t"), byCode);
  EXPECT_EQ(Files(), (std::set<std::string>{"p.dat", "p.idx", "t.blb", "t.dat", "t.idx"}));
}

TEST_F(OptimizeTest, ASecondOptimizeReplacesTheBackups) {
  Fill("t", 10, {4});
  Optimize("t", "ByName", false);
  const auto firstBackup = ReadWholeFile(PathOf("t.dbk"));
  const auto optimized = ReadWholeFile(PathOf("t.dat"));
  // The second optimize turns the current data file, the result of the first optimize, into the
  // backup, replacing the older one.
  Optimize("t", "", false);
  EXPECT_NE(ReadWholeFile(PathOf("t.dbk")), firstBackup);
  EXPECT_EQ(ReadWholeFile(PathOf("t.dbk")), optimized);
}

TEST_F(OptimizeTest, OptimizeInMemory) {
  TDataDirectory& memory = OpenDirectory("Memory");
  Create("m", StandardTable(), &memory);
  {
    TDataCursor& c = Cursor("m", false, true, &memory);
    // 12 records are appended and code 6 is deleted, leaving 11. The optimize below therefore
    // returns 12.
    for (int32_t code = 1; code <= 12; ++code) Append(c, code, NameOf(code), CityOf(code), NotesOf(code));
    Delete(c, 6);
    CloseAll();
  }
  std::vector<TRow> byName;
  {
    TDataCursor& c = Cursor("m", false, true, &memory);
    byName = Rows(c, 1);
    CloseAll();
  }
  // The lowercase "byname" still selects the ByName index.
  EXPECT_EQ(Optimize("m", "byname", true, {}, &memory), 12);
  EXPECT_EQ(TableRows("m", &memory), byName);
  std::vector<std::string> names;
  // The memory directory lists only "m", so no temporary table stays in memory.
  memory.ListTableNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"m"});
}

TEST_F(OptimizeTest, ProgressOfOptimize) {
  Fill("t", 40);
  // With 4 progress steps, the handler gets four reports, in even percentages ending at 100.
  Session.FProgressSteps = 4;
  std::vector<int32_t> reports;
  Optimize("t", "ByName", false, [&](int32_t percent) { reports.push_back(percent); });
  EXPECT_EQ(reports, (std::vector<int32_t>{25, 50, 75, 100}));
}

TEST_F(OptimizeTest, OptimizeThatFailsLeavesTheTableAsItWas) {
  Fill("t", 30, {8, 9});
  const auto bytes = TableBytes("t");
  const auto files = Files();
  struct Case {
    const char* Name;
    std::function<void()> Run;
    int Code;
  } cases[] = {
      {"progress handler aborts midway",
       [&] {
         // The handler throws EAbort at the first report of 50 percent or more. That case expects
         // -1 from RaisedCode.
         Optimize("t", "ByName", false, [](int32_t percent) {
           if (percent >= 50) throw EAbort();
         });
       },
       -1},
      {"table full midway",
       [&] {
         // A limit of 10 records is below the 28 being copied, so the copy fails partway through.
         // The limit is restored after each case.
         Engine.FMaximumNumRecords = 10;
         Optimize("t", "ByName", true);
       },
       VORLEX_TABLEFULL},
      {"unknown index", [&] { Optimize("t", "NoSuchIndex", false); }, VORLEX_INVALIDINDEXNAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each failure must leave the files byte for byte as they were and the file set unchanged,
    // with no backups and no temporary table.
    EXPECT_EQ(RaisedCode(c.Run), c.Code);
    Engine.FMaximumNumRecords = MAX_NUM_RECORDS_NORMAL;
    CloseAll();
    EXPECT_EQ(TableBytes("t"), bytes);
    // Neither backups nor the temporary table are left behind.
    EXPECT_EQ(Files(), files);
  }
}

// The preconditions are the same as for emptying, with one difference: optimizing also refuses an
// open cursor, with VORLEX_TABLEOPEN.
TEST_F(OptimizeTest, PreconditionsOfOptimize) {
  Fill("t", 5, {2});
  const auto bytes = TableBytes("t");
  struct Case {
    const char* Name;
    bool Exclusive;
    bool Open;
    bool ReadOnly;
    bool Transaction;
    int Code;
  } cases[] = {
      {"open cursor", true, true, false, false, VORLEX_TABLEOPEN},
      {"shared cursor", false, false, false, false, VORLEX_NEEDEXCLACCESS},
      {"read-only cursor", true, false, true, false, VORLEX_OSEACCES},
      {"transaction", true, false, false, true, VORLEX_TRANSLOCK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataCursor& cursor = Cursor("t", c.Exclusive, false);
    cursor.SetReadOnly(c.ReadOnly);
    if (c.Open) cursor.OpenCursor();
    if (c.Transaction) Directory->StartTransaction();
    // No backup file may appear for any refused optimize.
    EXPECT_EQ(RaisedCode([&] { OptimizeTable(cursor, "", false); }), c.Code);
    if (c.Transaction) Directory->RollbackTransaction();
    CloseAll();
    EXPECT_EQ(TableBytes("t"), bytes);
    EXPECT_FALSE(FileThere("t.dbk"));
  }
  // A table someone else has open cannot be opened for the optimize.
  Cursor("t");
  // The shared cursor opened on the line above holds the table, so the exclusive open inside the
  // optimize fails with 11013.
  EXPECT_EQ(RaisedCode([&] { OptimizeTable(Cursor("t", true, false), "", false); }), VORLEX_OSEACCES);
}

}  // namespace
}  // namespace vorlex::test
