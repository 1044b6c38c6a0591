// Copying tables: what the copy keeps, which records it takes, where it goes,
// its progress, and a copy that fails midway.
#include <algorithm>

#include "copyops/copyopstest.h"

namespace vorlex::test {
namespace {

class CopyTest : public CopyOpsTest {};

TEST_F(CopyTest, CopyKeepsRecordsIdentityStructureAndCounters) {
  // Thirty codes with four deleted leave 26 records.
  Fill("src", 30, {4, 9, 10, 22});
  const std::vector<TRow> before = TableRows("src");
  TDataCursor& src = Cursor("src");
  // The last argument true copies the secondary indexes too, while the test without them passes
  // false.
  CopyTable(src, "", "dst", true);
  // Read before CloseAll, which destroys the src cursor along with every other fixture cursor.
  const TDataHeader srcHeader = src.GetDataTable().GetDataHeader();
  CloseAll();

  // Same records with the same identifiers and hashes (in the primary
  // index's order, which the copy walked), auto-increment values as they were.
  std::vector<TRow> expected = before;
  // The snapshot was taken in slot order, and sorting by Code gives the primary order that the
  // copy walked, which is also the copy's slot order.
  std::sort(expected.begin(), expected.end(), [](const TRow& a, const TRow& b) { return a.Code < b.Code; });
  EXPECT_EQ(TableRows("dst"), expected);

  TDataCursor& dst = Cursor("dst");
  const TDataHeader header = dst.GetDataTable().GetDataHeader();
  EXPECT_EQ(header.Description, "customers");
  EXPECT_EQ(header.UserMajorVersion, 7);
  EXPECT_EQ(header.UserMinorVersion, 3);
  EXPECT_EQ(header.IndexPageSize, 1024);
  EXPECT_EQ(header.BlobBlockSize, 64);
  EXPECT_EQ(header.LastAutoIncID, srcHeader.LastAutoIncID);
  EXPECT_EQ(header.LastRecordID, srcHeader.LastRecordID);
  EXPECT_EQ(header.RecordCount, 26);
  ASSERT_EQ(dst.GetIndexCount(), 2);
  // The source is opened again because CloseAll destroyed the first cursor.
  TDataCursor& again = Cursor("src");
  // Compares the definitions at these four positions between the copy and the source.
  for (uint8_t pos : {0, 1, 2, 31}) {
    EXPECT_EQ(dst.GetDataTable().FIndexFile->GetIndexDefinition(pos),
              again.GetDataTable().FIndexFile->GetIndexDefinition(pos))
        << int(pos);
  }
  // The indexes of the copy are complete: every order lists every record.
  EXPECT_EQ(Rows(dst, 1).size(), 26u);
  EXPECT_EQ(Rows(dst, 2).size(), 26u);

  // The copy carries on from the source's counters.
  Append(dst, 100, "new", "", "");
  // The appended record is the current one, so its identifier and Seq show where the counters
  // resume.
  std::vector<uint8_t> r(dst.GetRecordSize(), 0);
  dst.GetCurrentRecord(r.data());
  EXPECT_EQ(dst.GetRecordID(r.data()), srcHeader.LastRecordID + 1);
  int32_t seq = 0;
  dst.GetInt32(F_SEQ, r.data(), seq);
  EXPECT_EQ(seq, srcHeader.LastAutoIncID + 1);
}

TEST_F(CopyTest, CopyWalksTheCursorOrderAndRange) {
  Fill("src", 40, {5});
  TDataCursor& src = Cursor("src");
  // Position 1 is ByName, as StandardTable lays the indexes out.
  const std::vector<TRow> byName = Rows(src, 1);

  // The secondary index's order becomes the copy's physical order.
  src.SetIndexName("ByName");
  CopyTable(src, "", "byname", true);
  EXPECT_EQ(TableRows("byname"), byName);

  // Under a range only the range's records are copied.
  src.SetIndexName("ByCityName");
  std::vector<uint8_t> key(src.GetRecordSize(), 0);
  src.InitRecord(key.data());
  src.PutString(F_CITY, key.data(), "Bilbao");
  // Only City, the first key field of ByCityName, bounds the range, here to Bilbao; even codes get
  // Bilbao, so 20 of the 40 match, and the deleted code 5 was a Sevilla record.
  src.SetRange(false, key.data(), 1, key.data(), 1);
  const std::vector<TRow> bilbao = [&] {
    std::vector<TRow> rows;
    std::vector<uint8_t> r(src.GetRecordSize(), 0);
    src.SetToBegin();
    while (src.GetNextRecord(r.data()) == 0) rows.push_back(RowOf(src, r));
    return rows;
  }();
  ASSERT_EQ(bilbao.size(), 20u);
  CopyTable(src, "", "bilbao", true);
  EXPECT_EQ(TableRows("bilbao"), bilbao);
  // The copy leaves the range set on the source cursor.
  EXPECT_TRUE(src.RangeInEffect());
}

TEST_F(CopyTest, CopyKeepsTheCursorPosition) {
  Fill("src", 12);
  TDataCursor& src = Cursor("src");
  std::vector<uint8_t> r(src.GetRecordSize(), 0);
  src.SetToBegin();
  // Five reads in primary order leave the cursor on code 5, so the first read after the copy must
  // give code 6.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(src.GetNextRecord(r.data()), 0);
  CopyTable(src, "", "dst", true);
  ASSERT_EQ(src.GetNextRecord(r.data()), 0);
  int32_t code = 0;
  src.GetInt32(F_CODE, r.data(), code);
  EXPECT_EQ(code, 6);
}

TEST_F(CopyTest, CopyOntoAnExistingTableReplacesIt) {
  Fill("src", 10);
  // The old table has a BLOB file and other fields; the copy of a plain table
  // leaves nothing of it.
  Fill("old", 5);
  Create("plain", PlainTable());
  {
    TDataCursor& plain = Cursor("plain");
    std::vector<uint8_t> r(plain.GetRecordSize(), 0);
    plain.InitRecord(r.data());
    plain.PutInt32(F_CODE, r.data(), 1);
    plain.PutString(F_NAME, r.data(), "only");
    plain.AppendRecord(r.data());
    // Copies the one-record plain table over "old", which had five records, five fields and a BLOB
    // file.
    CopyTable(plain, "", "old", true);
  }
  CloseAll();
  EXPECT_FALSE(FileThere("old.blb"));
  TDataCursor& old = Cursor("old");
  EXPECT_EQ(old.GetFieldCount(), 2);
  EXPECT_EQ(old.GetRecordCount(), 1);
  CloseAll();

  // And back: a table with BLOBs over the plain one.
  CopyTable(Cursor("src"), "", "old", true);
  CloseAll();
  EXPECT_EQ(TableRows("old").size(), 10u);
  EXPECT_TRUE(FileThere("old.blb"));
}

TEST_F(CopyTest, CopyOntoATableInUseOrItselfFailsBeforeTouchingAnything) {
  Fill("src", 6);
  Fill("busy", 3);
  const auto srcBytes = TableBytes("src");
  const auto busyBytes = TableBytes("busy");
  TDataCursor& src = Cursor("src");
  // Kept open in the fixture list, so busy stays in use during the copies below.
  Cursor("busy");
  // Errors about the target name the table being copied.
  try {
    CopyTable(src, "", "busy", true);
    ADD_FAILURE() << "copied onto a table in use";
  } catch (const EVORLEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VORLEX_OSEACCES);
    // The error names the source, even though the target caused it.
    EXPECT_EQ(e.ErrorTableName(), "src");
  }
  EXPECT_EQ(RaisedCode([&] { CopyTable(src, "", "src", true); }), VORLEX_OSEACCES);
  // A target given with different case and with the .dat extension is still refused, just like the
  // source's own name.
  EXPECT_EQ(RaisedCode([&] { CopyTable(src, "", "SRC.dat", true); }), VORLEX_OSEACCES);
  // A target directory that does not exist.
  EXPECT_GT(RaisedCode([&] { CopyTable(src, Dir.File("missing/deeper"), "dst", true); }), 0);
  CloseAll();
  // The files are compared byte for byte after CloseAll releases them.
  EXPECT_EQ(TableBytes("src"), srcBytes);
  EXPECT_EQ(TableBytes("busy"), busyBytes);
}

TEST_F(CopyTest, CopyWithoutIndexesHasOnlyTheAutomaticPrimaryIndex) {
  Fill("src", 15, {3});
  TDataCursor& src = Cursor("src");
  src.SetIndexName("ByName");
  // Passing false leaves out the secondary indexes, even though src walks ByName.
  CopyTable(src, "", "dst", false);
  CloseAll();
  TDataCursor& dst = Cursor("dst");
  EXPECT_EQ(dst.GetIndexCount(), 0);
  const TIndexDefinition& primary = dst.GetDataTable().FIndexFile->GetIndexDefinition(0);
  // The automatic primary key is the record identifier alone, so the second key-field slot is 0.
  EXPECT_EQ(primary.KeyFields[0], RECORDID_FIELD_NUM);
  EXPECT_EQ(primary.KeyFields[1], 0);
  EXPECT_TRUE(primary.KeyUnique);
  EXPECT_EQ(primary.KeySize, AUTO_PRIMARYKEY_SIZE);
  EXPECT_EQ(dst.GetDataTable().FIndexFile->GetIndexDefinition(TEXT_INDEX_POS), MakeTextIndexDefinition());
  // The automatic index lists the records by their kept identifiers.
  const std::vector<TRow> rows = Rows(dst, 0);
  // Fifteen records less the deleted code 3 leave 14.
  ASSERT_EQ(rows.size(), 14u);
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                             [](const TRow& a, const TRow& b) { return a.RecordID < b.RecordID; }));
}

TEST_F(CopyTest, CopyGoesToMemoryAndToOtherDirectories) {
  Fill("src", 8);
  TempDir other;
  const std::vector<TRow> rows = TableRows("src");
  // Both spellings of "Memory", in either case and with a trailing backslash, go to memory, and a
  // doubled trailing separator still names the other directory.
  struct Case {
    std::string Directory;
    bool Memory;
  } cases[] = {
      {"Memory", true},
      {"memory\\", true},
      {other.Path(), false},
      {other.Path() + "\\\\", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Directory);
    CopyTable(Cursor("src"), c.Directory, "copy", true);
    CloseAll();
    // OpenDirectory records the directory, so the fixture closes it at teardown.
    TDataDirectory& target = OpenDirectory(c.Memory ? std::string("Memory") : other.Path());
    EXPECT_EQ(TableRows("copy", &target), rows);
    EXPECT_EQ(os::FileExists(other.File("copy.dat")), !c.Memory);
    if (!c.Memory) {
      // Removes the disk copy, so the next case creates it afresh.
      target.DeleteDataTable("copy");
    }
  }
  // No case left a copy in the scratch directory.
  EXPECT_FALSE(FileThere("copy.dat"));
}

TEST_F(CopyTest, CopyOfAnEncryptedTableIsEncryptedWithTheSamePassword) {
  TCreateTableParams p = StandardTable();
  p.NewEncrypted = true;
  p.NewPassword = "secreto";
  Create("enc", p);
  {
    TDataCursor& c = Cursor("enc");
    Append(c, 1, "ana", "Bilbao", std::string(300, 'x'));
  }
  CopyTable(Cursor("enc"), "", "enc2", true);
  CloseAll();
  EXPECT_EQ(TableRows("enc2"), TableRows("enc"));
  EXPECT_TRUE(Cursor("enc2").GetDataTable().GetEncrypted());
  CloseAll();

  // Another session knows no password and cannot read the copy.
  TDataSession stranger(Engine);
  TDataDirectory& d = stranger.OpenDirectory(Dir.Path());
  TDataCursor c(d, "enc2");
  EXPECT_EQ(RaisedCode([&] { c.OpenCursor(); }), VORLEX_NOTSUFFTABLERIGHTS);
  stranger.CloseDirectory(d);
}

TEST_F(CopyTest, ProgressGrowsBySessionStepsAndEndsAtHundred) {
  Fill("src", 40);
  struct Case {
    int32_t Steps;
    std::vector<int32_t> Reports;
  } cases[] = {
      {20, {5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100}},
      {3, {35, 70, 100}},
      {0, {100}},
  };
  // With 20 steps the reports rise by 5; with 3 steps they are 35 and 70 and then 100, not a
  // multiple of the step; with 0 steps only 100 is reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Steps);
    // The setting stays on the fixture session across the cases and for the empty-source copy
    // after the loop.
    Session.FProgressSteps = c.Steps;
    std::vector<int32_t> reports;
    CopyTable(Cursor("src"), "", "dst", true, [&](int32_t percent) { reports.push_back(percent); });
    // Releases the source cursor that each case opens, before the next copy replaces dst.
    CloseAll();
    EXPECT_EQ(reports, c.Reports);
  }
  // An empty source reports 100 once.
  Create("none", StandardTable());
  std::vector<int32_t> reports;
  CopyTable(Cursor("none"), "", "dst", true, [&](int32_t percent) { reports.push_back(percent); });
  EXPECT_EQ(reports, std::vector<int32_t>{100});
}

TEST_F(CopyTest, CopyThatFailsMidwayLeavesTheSourceUntouched) {
  Fill("src", 30, {7});
  const auto bytes = TableBytes("src");
  const std::vector<TRow> rows = TableRows("src");
  struct Case {
    const char* Name;
    std::function<void(TDataCursor&)> Run;
    int Code;
  } cases[] = {
      {"progress handler aborts",
       [](TDataCursor& c) {
         CopyTable(c, "", "dst", true, [](int32_t percent) {
           // EAbort raised from the handler stops the copy, and RaisedCode gives -1 for it, as the
           // case table expects.
           if (percent >= 50) throw EAbort();
         });
       },
       -1},
      {"target full",
       [this](TDataCursor& c) {
         // Limits the engine to 12 records, so copying the 29 records fails with VORLEX_TABLEFULL.
         Engine.FMaximumNumRecords = 12;
         CopyTable(c, "", "dst", true);
       },
       VORLEX_TABLEFULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataCursor& src = Cursor("src");
    EXPECT_EQ(RaisedCode([&] { c.Run(src); }), c.Code);
    // The engine is shared by every case and by the fixture, so the limit is restored right after
    // each run.
    Engine.FMaximumNumRecords = MAX_NUM_RECORDS_NORMAL;
    // The source cursor still works and the source is as it was.
    EXPECT_EQ(Rows(src, PHYSICAL_INDEX_POS), rows);
    CloseAll();
    EXPECT_EQ(TableBytes("src"), bytes);
    // No part of a copy is left: the target was never there, and nothing
    // stays beside it.
    EXPECT_FALSE(FileThere("dst.dat"));
    // Nor is the dot-prefixed work file named after the target left behind.
    EXPECT_FALSE(FileThere(".dst.vxnew.dat"));
  }
}

TEST_F(CopyTest, SourceIsReadLockedAgainstOtherProcessesDuringTheCopy) {
  Fill("src", 40);
  bool checked = false;
  TDataCursor& src = Cursor("src");
  // The check runs once, when progress reports exactly 50.
  CopyTable(src, "", "dst", true, [&](int32_t percent) {
    if (percent != 50) return;
    checked = true;
    // Another process can read the source but not write it.
    const int status = RunInChild([&] {
      TDataEngine engine;
      // Short lock waits and two retries make the refused append fail quickly instead of waiting
      // for the copy to finish.
      engine.FLockSettings.FWriteLockWaitTime = 1;
      engine.FLockSettings.FWriteLockRetries = 2;
      TDataSession session(engine);
      session.FLockWait = 1;
      session.FLockRetries = 2;
      TDataDirectory& d = session.OpenDirectory(Dir.Path());
      int result = 0;
      {
        TDataCursor c(d, "src");
        c.OpenCursor();
        if (c.GetRecordCount() != 40) result = 1;
        std::vector<uint8_t> r(c.GetRecordSize(), 0);
        c.InitRecord(r.data());
        c.PutInt32(F_CODE, r.data(), 999);
        const int code = RaisedCode([&] { c.AppendRecord(r.data()); });
        if (code != VORLEX_WRITELOCK) result = 2;
      }
      session.CloseDirectory(d);
      ForgetSessionCursorSettings(session);
      return result;
    });
    EXPECT_EQ(status, 0);
  });
  // Fails if progress never reported 50, since then the child check would not have run.
  EXPECT_TRUE(checked);
  // The copy still finishes with all 40 records.
  EXPECT_EQ(TableRows("dst").size(), 40u);
}

TEST_F(CopyTest, PreconditionsOfCopy) {
  Fill("src", 3);
  // The cursor is built but not opened, so copying from it raises EDatabaseError.
  TDataCursor& closed = Cursor("src", false, false);
  EXPECT_THROW(CopyTable(closed, "", "dst", true), EDatabaseError);
  TDataCursor& open = Cursor("src");
  // An open transaction on the directory makes the copy fail with VORLEX_TRANSLOCK.
  Directory->StartTransaction();
  EXPECT_EQ(RaisedCode([&] { CopyTable(open, "", "dst", true); }), VORLEX_TRANSLOCK);
  // Rolled back before checking that no dst file was written.
  Directory->RollbackTransaction();
  EXPECT_FALSE(FileThere("dst.dat"));
}

}  // namespace
}  // namespace vorlex::test
