// Emptying, renaming and deleting tables.
#include <set>

#include "copyops/copyopstest.h"

namespace vorlex::test {
namespace {

class EmptyTest : public CopyOpsTest {};

// Fill leaves 24 of 25 records and the field count here is 5, so the checks below show the records
// going while the table's structure stays the same.
TEST_F(EmptyTest, EmptyKeepsFieldsIndexesAndHeaderValues) {
  Fill("t", 25, {3});
  TDataCursor& c = Cursor("t", true);
  c.SetIndexName("ByName");
  std::vector<uint8_t> r(c.GetRecordSize(), 0);
  c.SetToBegin();
  // Reading a record first gives the cursor a current position, so the BOF check after emptying
  // shows that position was reset.
  ASSERT_EQ(c.GetNextRecord(r.data()), 0);
  const TDataHeader before = c.GetDataTable().GetDataHeader();
  std::vector<TIndexDefinition> indexes;
  // The index definitions at these positions are kept whole and compared after emptying, so any
  // change to a definition, in use or not, fails the test.
  for (uint8_t pos : {0, 1, 2, 31}) indexes.push_back(c.GetDataTable().FIndexFile->GetIndexDefinition(pos));

  // EmptyTable works here on an open exclusive cursor with an active index. Rename, delete and
  // optimize below take a closed cursor instead.
  EmptyTable(c);

  EXPECT_EQ(c.GetRecordCount(), 0);
  EXPECT_TRUE(c.IsBOF());
  EXPECT_EQ(c.GetNextRecord(r.data()), VORLEX_EOF);
  EXPECT_EQ(c.GetIndexName(), "ByName");
  EXPECT_EQ(c.GetFieldCount(), 5);
  ASSERT_EQ(c.GetIndexCount(), 2);
  std::vector<TIndexDefinition> now;
  for (uint8_t pos : {0, 1, 2, 31}) now.push_back(c.GetDataTable().FIndexFile->GetIndexDefinition(pos));
  EXPECT_EQ(now, indexes);
  const TDataHeader after = c.GetDataTable().GetDataHeader();
  // The slot and identity counters restart: the next record goes to slot 1 and identifiers start
  // over. The RecordID and Seq checks on disk below confirm both.
  EXPECT_EQ(after.RecordCount, 0);
  EXPECT_EQ(after.NextEndingRecord, 1);
  EXPECT_EQ(after.NextFreeRecord, 0);
  EXPECT_EQ(after.LastRecordID, 0);
  EXPECT_EQ(after.LastAutoIncID, 0);
  // Description, user version and page and block sizes are table settings, not contents, so
  // emptying keeps them.
  EXPECT_EQ(after.Description, before.Description);
  EXPECT_EQ(after.UserMajorVersion, before.UserMajorVersion);
  EXPECT_EQ(after.IndexPageSize, before.IndexPageSize);
  EXPECT_EQ(after.BlobBlockSize, before.BlobBlockSize);

  // The emptied table takes new records, in every index.
  Append(c, 7, "zoe", "Bilbao", std::string(200, 'm'));
  // The 200-character note in the record above needs BLOB storage, so the emptied BLOB file must
  // take new blocks as well.
  Append(c, 8, "abel", "Sevilla", "");
  // Index 1 orders by name, so "abel" comes before "zoe" even though it was appended second. Index
  // 2 must list both records.
  EXPECT_EQ(Rows(c, 1).front().Name, "abel");
  EXPECT_EQ(Rows(c, 2).size(), 2u);
  CloseAll();

  // On disk: the files hold just the two new records.
  const std::vector<TRow> rows = TableRows("t");
  ASSERT_EQ(rows.size(), 2u);
  // On disk the first record is the one appended first, with identifier and Seq 1, so no count
  // from before the emptying remains.
  EXPECT_EQ(rows[0].RecordID, 1);
  EXPECT_EQ(rows[0].Notes, std::string(200, 'm'));
  EXPECT_EQ(rows[0].Seq, 1);
}

// After emptying, each file is cut back to its fixed part. The data file keeps its header plus one
// field definition for each of the 5 fields, the index file keeps everything before its pages, and
// the BLOB file keeps only its header.
TEST_F(EmptyTest, EmptyCutsTheFilesToTheirHeaders) {
  Fill("t", 25);
  {
    TDataCursor& c = Cursor("t", true);
    // The physical order is chosen to show that emptying also works when no named index is active.
    c.SetIndexPos(PHYSICAL_INDEX_POS);
    EmptyTable(c);
    std::vector<uint8_t> r(c.GetRecordSize(), 0);
    EXPECT_EQ(c.GetNextRecord(r.data()), VORLEX_EOF);
    CloseAll();
  }
  EXPECT_EQ(ReadWholeFile(PathOf("t.dat")).size(), HEADER_SIZE + 5 * FIELD_DEFINITION_SIZE);
  EXPECT_EQ(ReadWholeFile(PathOf("t.idx")).size(), INDEX_PAGES_OFFSET);
  EXPECT_EQ(ReadWholeFile(PathOf("t.blb")).size(), HEADER_SIZE);
  // A fresh cursor must read the cut files as a valid table with no records.
  TDataCursor& c = Cursor("t");
  EXPECT_EQ(c.GetRecordCount(), 0);
}

TEST_F(EmptyTest, EmptyUnderARangeLeavesTheRangeEmpty) {
  Fill("t", 10);
  // Of the 10 filled records, 5 have the city Bilbao, so the range set below holds those 5.
  TDataCursor& c = Cursor("t", true);
  c.SetIndexName("ByCityName");
  std::vector<uint8_t> key(c.GetRecordSize(), 0);
  c.InitRecord(key.data());
  c.PutString(F_CITY, key.data(), "Bilbao");
  // The same key, with only the city set, is used as both ends, so the range holds the records of
  // one city.
  c.SetRange(false, key.data(), 1, key.data(), 1);
  ASSERT_EQ(c.GetRecordCount(), 5);
  EmptyTable(c);
  EXPECT_EQ(c.GetRecordCount(), 0);
  // Only the Bilbao record falls inside the range that is still set, so the count is 1 of the 2
  // new records.
  Append(c, 1, "x", "Sevilla", "");
  Append(c, 2, "y", "Bilbao", "");
  EXPECT_TRUE(c.RangeInEffect());
  EXPECT_EQ(c.GetRecordCount(), 1);
}

TEST_F(EmptyTest, PreconditionsOfEmpty) {
  Fill("t", 4);
  const auto bytes = TableBytes("t");
  // The third Cursor argument false leaves the cursor closed, and emptying a closed cursor throws.
  EXPECT_THROW(EmptyTable(Cursor("t", true, false)), EDatabaseError);
  // A shared cursor is refused with its own code, without changing anything.
  EXPECT_EQ(RaisedCode([&] { EmptyTable(Cursor("t", false)); }), VORLEX_NEEDEXCLACCESS);
  CloseAll();
  {
    TDataCursor& c = Cursor("t", true, false);
    // The read-only flag is set before opening, so the cursor opens exclusive but without write
    // access.
    c.SetReadOnly(true);
    c.OpenCursor();
    EXPECT_EQ(RaisedCode([&] { EmptyTable(c); }), VORLEX_OSEACCES);
    CloseAll();
  }
  {
    TDataCursor& c = Cursor("t", true);
    // Emptying inside a transaction is refused. The transaction is rolled back afterwards so the
    // next case starts outside one.
    Directory->StartTransaction();
    EXPECT_EQ(RaisedCode([&] { EmptyTable(c); }), VORLEX_TRANSLOCK);
    Directory->RollbackTransaction();
    CloseAll();
  }
  // None of the refused calls changed a byte of any table file.
  EXPECT_EQ(TableBytes("t"), bytes);
}

class RenameDeleteTest : public CopyOpsTest {};

TEST_F(RenameDeleteTest, RenameMovesEveryFileThereIs) {
  Fill("t", 6);
  Create("p", PlainTable());
  const std::vector<TRow> rows = TableRows("t");

  // RenameTable returns the new name. The cursor is exclusive and not opened.
  EXPECT_EQ(RenameTable(Cursor("t", true, false), "u"), "u");
  EXPECT_FALSE(FileThere("t.dat") || FileThere("t.idx") || FileThere("t.blb"));
  EXPECT_TRUE(FileThere("u.dat") && FileThere("u.idx") && FileThere("u.blb"));
  // The rows read back under the new name match those read before, so the renaming only moves
  // files.
  EXPECT_EQ(TableRows("u"), rows);

  // Without a BLOB file the other two are renamed.
  RenameTable(Cursor("p", true, false), "q");
  EXPECT_FALSE(FileThere("p.dat") || FileThere("p.idx"));
  EXPECT_TRUE(FileThere("q.dat") && FileThere("q.idx"));
  EXPECT_FALSE(FileThere("q.blb"));
  // The renamed plain table still opens, with its 2 fields.
  EXPECT_EQ(Cursor("q").GetFieldCount(), 2);
  CloseAll();

  // Without an index file the data and BLOB files are renamed, and no index
  // file appears.
  ASSERT_EQ(os::DeleteFile(PathOf("u.idx")), 0);
  RenameTable(Cursor("u", false, false), "v");
  EXPECT_TRUE(FileThere("v.dat") && FileThere("v.blb"));
  EXPECT_FALSE(FileThere("v.idx") || FileThere("u.idx") || FileThere("u.dat"));
}

TEST_F(RenameDeleteTest, DeleteRemovesEveryFileThereIs) {
  Fill("t", 6);
  Create("p", PlainTable());
  // Delete works through a closed cursor, whether shared or exclusive. Afterwards the directory
  // holds no files of either table.
  DeleteTable(Cursor("t", false, false));
  DeleteTable(Cursor("p", true, false));
  EXPECT_EQ(DirectoryFiles(), std::vector<std::string>{});
}

TEST_F(RenameDeleteTest, RenameAndDeleteOfATableInUseFailWith11013) {
  Fill("t", 3);
  // The byte snapshot is compared after each refused operation, so a failed rename or delete must
  // not touch the files.
  const auto bytes = TableBytes("t");
  using TOperation = std::function<void(TDataCursor&)>;
  const std::pair<const char*, TOperation> operations[] = {
      {"rename", [](TDataCursor& c) { RenameTable(c, "u"); }},
      {"delete", [](TDataCursor& c) { DeleteTable(c); }},
  };
  for (const auto& [name, operation] : operations) {
    // Each operation is tried twice: once with the table held by another cursor of this process
    // and once with it held by a child process. Both give 11013 (VORLEX_OSEACCES).
    SCOPED_TRACE(name);
    // Another cursor of this process.
    Cursor("t");
    // The cursor opened on the line above stays open until CloseAll, so this operation meets a
    // table already in use.
    EXPECT_EQ(RaisedCode([&] { operation(Cursor("t", true, false)); }), VORLEX_OSEACCES);
    CloseAll();
    EXPECT_EQ(TableBytes("t"), bytes);

    // A cursor of another process.
    ChildProcess holder([&] {
      // Kept open until the child is told to finish (it never returns).
      auto* engine = new TDataEngine;
      // The engine, session and cursor are allocated and never freed, so the table stays open in
      // the child until Finish.
      auto* session = new TDataSession(*engine);
      auto* c = new TDataCursor(session->OpenDirectory(Dir.Path()), "t");
      c->OpenCursor();
      return c->GetRecordCount() == 3 ? 0 : 1;
    });
    // The lambda returns 0 only if the child saw all 3 records, so a 0 here confirms that the
    // table is held open by the other process.
    ASSERT_EQ(holder.Ready(), 0);
    EXPECT_EQ(RaisedCode([&] { operation(Cursor("t", false, false)); }), VORLEX_OSEACCES);
    CloseAll();
    EXPECT_EQ(holder.Finish(), 0);
    EXPECT_EQ(TableBytes("t"), bytes);
    // A failed rename must not leave a partly created "u" table behind.
    EXPECT_FALSE(FileThere("u.dat"));
  }
}

// Four failing situations are combined with both operations, 8 runs in all, and each must give its
// own code without touching "t" or "enc". Renaming onto an existing table is checked last.
TEST_F(RenameDeleteTest, RenameAndDeleteNeedAReadableHeader) {
  Fill("t", 3);
  TCreateTableParams p = PlainTable();
  p.NewEncrypted = true;
  p.NewPassword = "clave";
  Create("enc", p);
  Fill("other", 2);
  const auto bytes = TableBytes("t");
  const auto encBytes = TableBytes("enc");

  // The second session opens the same directory but never learns the password of "enc", so it
  // cannot read that table's header.
  TDataSession stranger(Engine);
  TDataDirectory& strangers = stranger.OpenDirectory(Dir.Path());
  struct Case {
    const char* Name;
    std::function<void(const std::function<void(TDataCursor&)>&)> Run;
    int Code;
  } cases[] = {
      {"missing table", [&](const auto& op) { op(Cursor("nothing", true, false)); }, VORLEX_OSENOENT},
      {"password unknown",
       [&](const auto& op) {
         // The cursor lives on this lambda's stack and is destroyed when the case ends, before
         // CloseAll runs.
         TDataCursor c(strangers, "enc");
         op(c);
       },
       VORLEX_NOTSUFFTABLERIGHTS},
      {"cursor open", [&](const auto& op) { op(Cursor("t")); }, VORLEX_TABLEOPEN},
      {"transaction",
       [&](const auto& op) {
         // The transaction is rolled back both when the operation throws and when it returns, so
         // the next case starts outside a transaction. The rethrow hands the error's code on to
         // RaisedCode.
         Directory->StartTransaction();
         try {
           op(Cursor("t", true, false));
         } catch (...) {
           Directory->RollbackTransaction();
           throw;
         }
         Directory->RollbackTransaction();
       },
       VORLEX_TRANSLOCK},
  };
  const std::pair<const char*, std::function<void(TDataCursor&)>> operations[] = {
      {"rename", [](TDataCursor& c) { RenameTable(c, "renamed"); }},
      {"delete", [](TDataCursor& c) { DeleteTable(c); }},
  };
  for (const auto& [name, operation] : operations) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + c.Name);
      EXPECT_EQ(RaisedCode([&] { c.Run(operation); }), c.Code);
      CloseAll();
      EXPECT_EQ(TableBytes("t"), bytes);
      EXPECT_EQ(TableBytes("enc"), encBytes);
      EXPECT_FALSE(FileThere("renamed.dat"));
    }
  }
  // The second session's directory is closed before the last check so it holds nothing open.
  stranger.CloseDirectory(strangers);

  // Renaming onto an existing table is refused and leaves both as they were.
  const auto otherBytes = TableBytes("other");
  // Only a non-zero code is required here; the exact code for a name that is already taken is not
  // checked.
  EXPECT_NE(RaisedCode([&] { RenameTable(Cursor("t", true, false), "other"); }), 0);
  EXPECT_EQ(TableBytes("t"), bytes);
  EXPECT_EQ(TableBytes("other"), otherBytes);
}

}  // namespace
}  // namespace vorlex::test
