// Two processes on one table: changes of the other process are seen,
// record locks and record hashes keep edits apart, and concurrent appends
// all arrive.
#include <set>

#include "cursor/cursortest.h"

namespace vorlex::test {
namespace {

// A cursor of its own engine and session in a child process.
struct TChildCursor {
  explicit TChildCursor(const std::string& path, const std::string& table)
      : Session(Engine), Directory(Session.OpenDirectory(path)), Cursor(Directory, table) {
    Session.FLockWait = 1;
    Session.FLockRetries = 2;
    Cursor.OpenCursor();
  }
  ~TChildCursor() {
    Cursor.CloseCursor();
    Session.CloseDirectory(Directory);
  }
  std::vector<uint8_t> Record(int32_t code, const std::string& name) {
    std::vector<uint8_t> r(Cursor.GetRecordSize());
    Cursor.InitRecord(r.data());
    Cursor.PutInt32(F_CODE, r.data(), code);
    Cursor.PutString(F_NAME, r.data(), name);
    return r;
  }
  bool Seek(int32_t code, std::vector<uint8_t>& r) {
    auto key = Record(code, "");
    r.assign(Cursor.GetRecordSize(), 0);
    return Cursor.Find(false, key.data(), 0, false, 0, r.data());
  }

  TDataEngine Engine;
  TDataSession Session;
  TDataDirectory& Directory;
  TDataCursor Cursor;
};

class ProcessTest : public CursorTest {
 protected:
  void SetUp() override {
    Create("t", StandardTable());
    Session.FLockWait = 1;
    Session.FLockRetries = 2;
  }
};

TEST_F(ProcessTest, ChangesOfAnotherProcessAreSeen) {
  Session.FStrictChangeDetection = true;
  TDataCursor& c = Open("t");
  auto r = Record(c, 1, "ann");
  WriteBlobText(c, r, "first note");
  c.AppendRecord(r.data());
  EXPECT_EQ(c.GetRecordCount(), 1);
  const int status = RunInChild([&] {
    TChildCursor child(Dir.Path(), "t");
    for (int32_t code = 2; code <= 40; ++code) {
      auto n = child.Record(code, Numbered("n", code));
      child.Cursor.AppendRecord(n.data());
    }
    std::vector<uint8_t> s;
    if (!child.Seek(1, s)) return 1;
    if (child.Cursor.GetCurrentRecord(s.data(), true) != 0) return 2;
    child.Cursor.PutString(F_NAME, s.data(), "changed");
    int32_t size = 0;
    child.Cursor.OpenBlob(F_NOTES, s.data(), BLOB_OPENREADWRITE, false, false, size);
    child.Cursor.TruncateBlob(F_NOTES, s.data(), 0);
    child.Cursor.PutBlob(F_NOTES, s.data(), 0, reinterpret_cast<const uint8_t*>("second"), 6);
    child.Cursor.ModifyRecord(s.data());
    if (!child.Seek(7, s)) return 3;
    child.Cursor.DeleteRecord(s.data());
    return 0;
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(c.GetRecordCount(), 39);
  auto codes = Codes(c);
  EXPECT_EQ(codes.size(), 39u);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 7), 0);
  std::vector<uint8_t> s(c.GetRecordSize());
  c.SetToBegin();
  ASSERT_EQ(c.GetNextRecord(s.data()), 0);
  EXPECT_EQ(c.GetString(F_NAME, s.data()), "changed");
  EXPECT_EQ(ReadBlobText(c, s), "second");
  // The record the parent still holds in its buffer: its BLOB is found
  // through the record's new signature.
  EXPECT_EQ(ReadBlobText(c, r), "second");
}

// Without strict change detection a search runs on the index pages this
// process has cached. When the record those pages lead to has to be read
// from the file, the read finds the other process's change; the record in
// that slot may then be another one, and the search is made again on the
// current pages instead of reporting the wrong record or none.
TEST_F(ProcessTest, SearchOnStalePagesIsMadeAgainWhenTheRecordReadFindsAChange) {
  TDataCursor& c = Open("t");
  auto first = Record(c, 1, "aa");
  c.AppendRecord(first.data());
  auto second = Record(c, 2, "ab");
  c.AppendRecord(second.data());
  for (int32_t code = 3; code <= 2000; ++code) {
    auto r = Record(c, code, Numbered("z", code));
    c.AppendRecord(r.data());
  }
  c.SetIndexName("ByName");
  auto key = NewRecord(c);
  c.PutString(F_NAME, key.data(), "a");
  std::vector<uint8_t> found(c.GetRecordSize());
  ASSERT_TRUE(c.Find(false, key.data(), 0, false, 1, found.data()));
  ASSERT_EQ(CodeOf(c, found), 1);
  // A walk in physical order over the later records pushes the first
  // slot's block out of the data cache; the index pages stay cached.
  c.SetIndexPos(PHYSICAL_INDEX_POS);
  c.SetToEnd();
  std::vector<uint8_t> r(c.GetRecordSize());
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(c.GetPriorRecord(r.data()), 0);
  c.SetIndexName("ByName");

  // The other process deletes "aa"; its next record reuses the slot.
  const int status = RunInChild([&] {
    TChildCursor child(Dir.Path(), "t");
    std::vector<uint8_t> s;
    if (!child.Seek(1, s)) return 1;
    child.Cursor.DeleteRecord(s.data());
    auto n = child.Record(3000, "dd");
    child.Cursor.AppendRecord(n.data());
    return 0;
  });
  ASSERT_EQ(status, 0);

  ASSERT_TRUE(c.Find(false, key.data(), 0, false, 1, found.data()));
  EXPECT_EQ(CodeOf(c, found), 2);
  EXPECT_EQ(c.GetString(F_NAME, found.data()), "ab");
  c.PutString(F_NAME, key.data(), "dd");
  ASSERT_TRUE(c.Find(false, key.data(), 0, false, 0, found.data()));
  EXPECT_EQ(CodeOf(c, found), 3000);
}

TEST_F(ProcessTest, RecordLocksAndHashesKeepEditsApart) {
  TDataCursor& c = Open("t");
  for (int32_t code = 1; code <= 3; ++code) {
    auto r = Record(c, code, "n");
    c.AppendRecord(r.data());
  }
  std::vector<uint8_t> r(c.GetRecordSize());
  c.SetToBegin();
  ASSERT_EQ(c.GetNextRecord(r.data()), 0);
  {
    // The child holds record 1 for an edit.
    ChildProcess child([&] {
      static TChildCursor* holder = new TChildCursor(Dir.Path(), "t");
      std::vector<uint8_t> s;
      if (!holder->Seek(1, s)) return 1;
      return holder->Cursor.GetCurrentRecord(s.data(), true) == 0 ? 0 : 2;
    });
    ASSERT_EQ(child.Ready(), 0);
    EXPECT_EQ(RaisedCode([&] { c.GetCurrentRecord(r.data(), true); }), VORLEX_RECLOCKFAILED);
    EXPECT_EQ(RaisedCode([&] { c.DeleteRecord(r.data()); }), VORLEX_RECLOCKFAILED);
    EXPECT_EQ(child.Finish(), 0);
  }
  // The child is gone with its lock.
  ASSERT_EQ(c.GetCurrentRecord(r.data(), true), 0);
  c.CancelRecord();

  // Optimistic: the child changes the record between read and write.
  Session.FLockProtocol = LOCK_OPTIMISTIC;
  ASSERT_EQ(c.GetCurrentRecord(r.data(), true), 0);
  ASSERT_EQ(RunInChild([&] {
              TChildCursor child(Dir.Path(), "t");
              std::vector<uint8_t> s;
              if (!child.Seek(1, s)) return 1;
              if (child.Cursor.GetCurrentRecord(s.data(), true) != 0) return 2;
              child.Cursor.PutString(F_NAME, s.data(), "theirs");
              child.Cursor.ModifyRecord(s.data());
              return 0;
            }),
            0);
  c.PutString(F_NAME, r.data(), "mine");
  EXPECT_EQ(RaisedCode([&] { c.ModifyRecord(r.data()); }), VORLEX_KEYORRECDELETED);
  c.CancelRecord();
  ASSERT_EQ(c.GetCurrentRecord(r.data()), 0);
  EXPECT_EQ(c.GetString(F_NAME, r.data()), "theirs");
}

TEST_F(ProcessTest, ConcurrentAppendsAllArrive) {
  TDataCursor& c = Open("t");
  ChildProcess child([&] {
    TChildCursor other(Dir.Path(), "t");
    for (int32_t code = 1; code <= 300; code += 2) {
      auto n = other.Record(code, "child");
      other.Cursor.AppendRecord(n.data());
    }
    return 0;
  });
  for (int32_t code = 2; code <= 300; code += 2) {
    auto n = Record(c, code, "parent");
    c.AppendRecord(n.data());
  }
  ASSERT_EQ(child.Ready(), 0);
  ASSERT_EQ(child.Finish(), 0);
  Session.FStrictChangeDetection = true;
  EXPECT_EQ(c.GetRecordCount(), 300);
  auto codes = Codes(c);
  ASSERT_EQ(codes.size(), 300u);
  for (int32_t i = 0; i < 300; ++i) EXPECT_EQ(codes[i], i + 1);
  c.SetIndexName("ByName");
  EXPECT_EQ(Codes(c).size(), 300u);
  c.SetIndexPos(PHYSICAL_INDEX_POS);
  auto physical = Codes(c);
  EXPECT_EQ(std::set<int32_t>(physical.begin(), physical.end()).size(), 300u);
}

}  // namespace
}  // namespace vorlex::test
