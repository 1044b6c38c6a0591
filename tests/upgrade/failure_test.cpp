// Failures during an upgrade: in each stage, while the files change places,
// in the final repair and with the process dying midway. The old table is
// never lost, and the upgrade or the repair can run again. Also where the
// new table is built.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "engine/maintenance/createalter.h"
#include "upgrade/upgradetest.h"

namespace vorlex::test {
namespace {

struct TInjected : std::runtime_error {
  TInjected() : std::runtime_error("injected") {}
};

class FailureTest : public UpgradeTest {
 protected:
  // A version 2 table with BLOB fields (its chains get their signatures
  // from the upgrade) in blocks that grow.
  TOldTableImage WriteTable() {
    TOldTableOptions options;
    options.Version = 2;
    options.BlobBlockSize = 100;
    return WriteOld("T", EveryTypeSchema(), EveryTypeRecords(8, {3}), options);
  }

  // Every live record as written.
  void ExpectRecords() {
    const std::vector<TRow> rows = Rows("T");
    ASSERT_EQ(rows.size(), 7u);
    for (const TRow& row : rows) {
      std::vector<TOldValue> expected = EveryTypeValues(row.RecordID);
      if (expected[kSerial - 1].IsNull()) expected[kSerial - 1] = TOldValue::Integer(row.RecordID);
      EXPECT_EQ(row.Values, expected) << "record " << row.RecordID;
    }
  }

  std::vector<std::string> TableDirectoryFiles() {
    std::vector<std::string> files = Files(Dir.Path());
    files.erase(std::remove(files.begin(), files.end(), "vorlex.lck"), files.end());
    return files;
  }
};

TEST_F(FailureTest, AFailureInAnyStageLeavesTheOldTableAsItWasAndTheUpgradeRunsAgain) {
  for (const char* stage : {STEP_UPGRADE_FIELDS, STEP_UPGRADE_RECORDS, STEP_UPGRADE_INDEXES, STEP_UPGRADE_BLOBS}) {
    SCOPED_TRACE(stage);
    const TOldTableImage image = WriteTable();
    // The failure comes halfway through the stage.
    TRun failed;
    EXPECT_THROW(UpgradeInto(failed, "T",
                             [&](const std::string& step, int percent) {
                               if (step == std::string(stage) + "T" && percent >= 50) throw TInjected();
                             }),
                 TInjected);
    ExpectOldTable("T", image);
    EXPECT_EQ(TableDirectoryFiles(), (std::vector<std::string>{"T.blb", "T.dat", "T.idx"}));
    EXPECT_EQ(Files(Private.Path()), std::vector<std::string>{});

    const TRun run = Upgrade("T");
    EXPECT_EQ(run.Lines.back().rfind("Upgrade of table T to version 4.00 completed at ", 0), 0u);
    ExpectRecords();
    EXPECT_EQ(Faults("T"), std::vector<std::string>{});
    for (const char* extension : {".dat", ".idx", ".blb", ".dup", ".iup", ".bup"}) {
      ASSERT_EQ(os::DeleteFile(PathOf("T", extension)), 0);
    }
  }
}

TEST_F(FailureTest, AFailureWhileTheFilesChangePlacesPutsTheOldOnesBack) {
  const TOldTableImage image = WriteTable();
  // A link to nowhere under the BLOB file's upgrade name: it does not count
  // as a file to clear away, but the BLOB file cannot take its name, after
  // the data and index files have changed places already.
  ASSERT_EQ(symlink("/nonexistent/file", PathOf("T", ".bup").c_str()), 0);
  TRun failed;
  EXPECT_NE(RaisedCode([&] { UpgradeInto(failed, "T"); }), 0);
  EXPECT_EQ(ReadFile(PathOf("T", ".dat")), image.Data);
  EXPECT_EQ(ReadFile(PathOf("T", ".idx")), image.Index);
  EXPECT_EQ(ReadFile(PathOf("T", ".blb")), image.Blob);
  EXPECT_FALSE(Exists(PathOf("T", ".dup")));
  EXPECT_FALSE(Exists(PathOf("T", ".iup")));
  // Only the link is left besides the table.
  EXPECT_EQ(TableDirectoryFiles(), (std::vector<std::string>{"T.blb", "T.dat", "T.idx"}));
  EXPECT_EQ(Files(Private.Path()), std::vector<std::string>{});

  ASSERT_EQ(unlink(PathOf("T", ".bup").c_str()), 0);
  Upgrade("T");
  ExpectRecords();
}

TEST_F(FailureTest, OldFilesOfAnEarlierUpgradeGiveWay) {
  const TOldTableImage image = WriteTable();
  WriteFile(PathOf("T", ".dup"), {1, 2, 3});
  WriteFile(PathOf("T", ".bup"), {4, 5, 6});
  Upgrade("T");
  EXPECT_EQ(ReadFile(PathOf("T", ".dup")), image.Data);
  EXPECT_EQ(ReadFile(PathOf("T", ".bup")), image.Blob);
  ExpectRecords();
}

TEST_F(FailureTest, AFailureInTheFinalRepairLeavesTheOldTableAndTheUpgradeRunsAgain) {
  // The repair works on the new table before it takes the old one's place:
  // the table's name never stands for a table without its indexes and
  // counts.
  const TOldTableImage image = WriteTable();
  TRun failed;
  EXPECT_THROW(UpgradeInto(failed, "T",
                           [](const std::string& step, int) {
                             if (step == STEP_REPAIR_HEADERS) throw TInjected();
                           }),
               TInjected);
  ExpectOldTable("T", image);
  EXPECT_FALSE(Exists(PathOf("T", ".dup")));
  EXPECT_EQ(TableDirectoryFiles(), (std::vector<std::string>{"T.blb", "T.dat", "T.idx"}));
  EXPECT_FALSE(std::filesystem::exists(Dir.Path() + ".T.vxnew.dat"));

  Upgrade("T");
  EXPECT_EQ(ReadFile(PathOf("T", ".dup")), image.Data);
  EXPECT_EQ(ReadFile(PathOf("T", ".iup")), image.Index);
  EXPECT_EQ(ReadFile(PathOf("T", ".bup")), image.Blob);
  ExpectRecords();
  EXPECT_EQ(Faults("T"), std::vector<std::string>{});
}

TEST_F(FailureTest, AProcessDyingMidwayLeavesTheOldTable) {
  const TOldTableImage image = WriteTable();
  const int status = RunInChild([&] {
    TRun run;
    UpgradeInto(run, "T", [](const std::string& step, int percent) {
      if (step == std::string(STEP_UPGRADE_BLOBS) + "T" && percent >= 50) _exit(7);
    });
    return 0;
  });
  EXPECT_EQ(status, 7);
  ExpectOldTable("T", image);
  Upgrade("T");
  ExpectRecords();
  EXPECT_EQ(Faults("T"), std::vector<std::string>{});
}

TEST_F(FailureTest, TheNewTableIsBuiltBesideTheOldOneUnderAHiddenName) {
  // Wherever the engine's settings would have put a restructure's temporary
  // table, the upgrade builds its new table beside the old one, so that it
  // takes the old one's place by renames within the directory.
  for (const bool inDataDirectory : {false, true}) {
    SCOPED_TRACE(inDataDirectory);
    GetMaintenanceSettings(Engine).TempTablesInDataDirectory = inDataDirectory;
    WriteTable();
    size_t privateFiles = 99;
    std::vector<std::string> visible;
    bool hidden = false;
    Upgrade("T", [&](const std::string& step, int percent) {
      if (step != std::string(STEP_UPGRADE_RECORDS) + "T" || percent != 0) return;
      privateFiles = Files(Private.Path()).size();
      visible = TableDirectoryFiles();
      hidden = std::filesystem::exists(Dir.Path() + ".T.vxnew.dat");
    });
    EXPECT_EQ(privateFiles, 0u);
    EXPECT_EQ(visible, (std::vector<std::string>{"T.blb", "T.dat", "T.idx"}));
    EXPECT_TRUE(hidden);
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() + ".T.vxnew.dat"));
    EXPECT_EQ(Files(Private.Path()), std::vector<std::string>{});
    EXPECT_EQ(TableDirectoryFiles(),
              (std::vector<std::string>{"T.blb", "T.bup", "T.dat", "T.dup", "T.idx", "T.iup"}));
    ExpectRecords();
    for (const char* extension : {".dat", ".idx", ".blb", ".dup", ".iup", ".bup"}) {
      ASSERT_EQ(os::DeleteFile(PathOf("T", extension)), 0);
    }
  }
}

}  // namespace
}  // namespace vorlex::test
