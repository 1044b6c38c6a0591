// Failures in the middle of an alteration: an exception from a callback, a
// write error on the temporary table, and a process that dies.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "alter/altertest.h"

namespace vorlex::test {
namespace {

// Fixture for failures in the middle of an alteration. Each test builds the table "big" with a
// memo field, makes an alteration fail partway, and then checks that the table's bytes, files and
// record count are as they were before.
class AlterFailureTest : public AlterTest {
 protected:
  // A table of `count` records with a BLOB value every tenth record.
  void CreateLarge(int count) {
    TNewTableStructure s = People();
    s.FieldDefinitions.push_back(Field(4, "Notes", TYPE_BLOB, 0, SUBTYPE_MEMO));
    Create("big", s);
    TDataCursor& c = Open("big");
    // Record i's memo repeats the letter 'a' + i % 26 150 times, so record 10 holds 'k' repeated.
    // The other nine in ten records get an empty memo, so the copy has BLOB data to carry but not
    // on every record.
    for (int i = 1; i <= count; ++i) {
      Append(c, {{"Code", std::to_string(i)},
                 {"Name", "name " + std::to_string(i % 97)},
                 {"City", std::to_string(i)},
                 {"Notes", i % 10 == 0 ? std::string(150, 'a' + i % 26) : ""}});
    }
    CloseAll();
  }

  // The target of the failure tests keeps the memo field and widens the second field to 60. The
  // first case below shows that this change makes a full restructure, which copies every record.
  static TNewTableStructure Widened() {
    TNewTableStructure s = People();
    s.FieldDefinitions.push_back(Field(4, "Notes", TYPE_BLOB, 0, SUBTYPE_MEMO));
    s.FieldDefinitions[1].Length = 60;
    return s;
  }

  // A failed alteration must leave the same table bytes, exactly the three table files with no
  // backup or temporary file beside them, and the same record count.
  void ExpectUnchanged(const std::vector<uint8_t>& before, int count) {
    EXPECT_EQ(TableBytes("big"), before);
    EXPECT_EQ(FilesIn(Dir.Path()), (std::vector<std::string>{"big.blb", "big.dat", "big.idx"}));
    TDataCursor& c = Open("big");
    EXPECT_EQ(c.GetRecordCount(), count);
    CloseAll();
  }
};

TEST_F(AlterFailureTest, ExceptionFromACallbackLeavesTheTable) {
  struct TCase {
    const char* What;
    std::function<void(TNewTableStructure&)> Change;
    TAlterKind Kind;
  };
  // The two cases cover both kinds of work. Widening a field copies every record. Filling index
  // slot 2 and counting two indexes only rebuilds the indexes.
  const std::vector<TCase> cases = {
      {"restructure", [](TNewTableStructure& s) { s.FieldDefinitions[1].Length = 60; },
       TAlterKind::FullRestructure},
      {"index rebuild",
       [](TNewTableStructure& s) {
         s.IndexDefinitions[2] = Index("ByCity", {3}, true);
         s.NumberOfIndexes = 2;
       },
       TAlterKind::IndexRebuild},
  };
  for (const TCase& k : cases) {
    CreateLarge(400);
    const std::vector<uint8_t> before = TableBytes("big");
    TNewTableStructure s = People();
    s.FieldDefinitions.push_back(Field(4, "Notes", TYPE_BLOB, 0, SUBTYPE_MEMO));
    k.Change(s);
    TAlterOptions options;
    // Throwing from the progress callback once it reports 50% stops the alteration halfway, after
    // part of the new table has been written.
    options.Progress = [](void*, uint16_t percent) {
      if (percent >= 50) throw std::runtime_error("stop here");
    };
    auto cursor = NewCursor("big");
    EXPECT_THROW(AlterTable(*cursor, s, options), std::runtime_error) << k.What;

    EXPECT_FALSE(cursor->IsOpen());
    ExpectUnchanged(before, 400);
    // The private directory must also be empty: nothing the interrupted alteration made there
    // survives the exception.
    EXPECT_TRUE(FilesIn(Private.Path()).empty()) << k.What;
    // The same alteration goes through afterwards.
    EXPECT_EQ(Alter("big", s).Kind, k.Kind) << k.What;
    EXPECT_EQ(Rows("big", {"Code"}).size(), 400u);
    // The altered table and the three backups the successful run left are removed, so the next
    // case's CreateLarge starts in an empty directory.
    Directory->DeleteDataTable("big");
    for (const char* backup : {"big.dbk", "big.ibk", "big.bbk"}) std::filesystem::remove(PathOf(backup));
  }
}

TEST_F(AlterFailureTest, WriteErrorOnTheTemporaryTable) {
  CreateLarge(3000);
  const std::vector<uint8_t> before = TableBytes("big");
  // The table must exceed 200,000 bytes, so its copy cannot fit under the 64 KB file size limit
  // set in the child.
  ASSERT_GT(before.size(), 200000u);
  // The limit and the ignored signal apply only inside a child process, leaving the test runner
  // untouched. The lambda's return value comes back as the child's exit status.
  const int status = RunInChild([&]() -> int {
    // Files may not grow past 64 KB: the temporary table cannot be written.
    signal(SIGXFSZ, SIG_IGN);
    // Because SIGXFSZ is ignored, a write past the limit fails with an error instead of killing
    // the process, so the engine sees an ordinary write error.
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 64 * 1024;
    // Each failing step returns its own code from 10 to 13. Only an engine error naming table
    // "big" gives 0.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    TNewTableStructure s = Widened();
    try {
      Alter("big", s);
    } catch (const EVORLEXEngineError& e) {
      return e.ErrorTableName() == "big" ? 0 : 11;
    } catch (...) {
      return 12;
    }
    return 13;
  });
  EXPECT_EQ(status, 0);
  ExpectUnchanged(before, 3000);
  EXPECT_TRUE(FilesIn(Private.Path()).empty());
}

TEST_F(AlterFailureTest, ProcessDyingMidwayLeavesTheTable) {
  CreateLarge(2000);
  const std::vector<uint8_t> before = TableBytes("big");
  // _exit ends the child at 60% without running destructors or any cleanup, as a crash would.
  // Status 7 shows it died at that point and not elsewhere.
  const int status = RunInChild([&]() -> int {
    TNewTableStructure s = Widened();
    TAlterOptions options;
    options.Progress = [](void*, uint16_t percent) {
      if (percent >= 60) _exit(7);
    };
    Alter("big", s, options);
    return 0;
  });
  EXPECT_EQ(status, 7);
  // What the dead process built is a hidden table beside the old one, no
  // table of the directory; the next writing open removes it.
  EXPECT_TRUE(std::filesystem::exists(Dir.Path() + ".big.vxnew.dat"));
  EXPECT_TRUE(FilesIn(Private.Path()).empty());
  Open("big");
  CloseAll();
  EXPECT_FALSE(std::filesystem::exists(Dir.Path() + ".big.vxnew.dat"));
  ExpectUnchanged(before, 2000);
  TCallbackLog log;
  EXPECT_EQ(Alter("big", Widened(), log.Options(true)).Kind, TAlterKind::FullRestructure);
  EXPECT_TRUE(log.Losses.empty());
  // Row 9 is the record with code 10. Its 150-character memo comes through the restructure after
  // the crash unchanged.
  EXPECT_EQ(Rows("big", {"Code", "Notes"})[9], "10|" + std::string(150, 'a' + 10));
}

}  // namespace
}  // namespace vorlex::test
