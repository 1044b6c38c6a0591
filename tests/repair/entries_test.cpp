// The table component's VerifyTable and RepairTable with their events, and
// the table tool's verify and repair subcommands.
#include <sstream>

#include "access/dbconsts.h"
#include "access/vorlexdb.h"
#include "access/vorlextb.h"
#include "repair/repairtest.h"
#include "vorlex/command.h"

namespace vorlex::test {
namespace {

// Fixture for the verify and repair entry points: Component gives a closed table component on the
// test's scratch directory, DamageIndex breaks an index on disk, and Vorlex runs the table tool
// in-process and returns its exit code and both output streams split into lines.
class EntriesTest : public RepairTest {
 protected:
  // Closing the default session releases whatever the components opened; errors are swallowed
  // because a destructor must not throw.
  ~EntriesTest() override {
    try {
      vorlex::Session().Close();
    } catch (...) {
    }
  }

  // The default name "t" matches the table that every test here creates.
  std::unique_ptr<TVORLEXTable> Component(const std::string& name = "t") {
    auto table = std::make_unique<TVORLEXTable>();
    table->SetDatabaseName(Dir.Path());
    table->SetTableName(name);
    return table;
  }

  // A table whose primary index forgot its last key.
  void DamageIndex(const std::string& name) {
    // Index pages are 1024 bytes and numbered from 1, so a root page of 3 starts at
    // INDEX_PAGES_OFFSET + 2048. Lowering that page's key count by one drops its last key, and the
    // index then no longer matches the record data.
    const int32_t root = IndexHeader(name).RootPages[0];
    Patch(name, ".idx", [&](std::vector<uint8_t>& bytes) {
      uint8_t* page = bytes.data() + INDEX_PAGES_OFFSET + static_cast<size_t>(root - 1) * 1024;
      coding::PutU16(page + phdr::kNumberOfKeys,
                     static_cast<uint16_t>(coding::GetU16(page + phdr::kNumberOfKeys) - 1));
    });
  }

  // Exit code plus standard output and standard error, one entry per line.
  struct TToolRun {
    int Code = 0;
    std::vector<std::string> Out;
    std::vector<std::string> Err;
  };
  // getline drops a trailing newline without adding an empty line, and empty text gives no lines.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The input stream is empty, so the tool never waits for input.
  TToolRun Vorlex(const std::vector<std::string>& args) {
    std::istringstream in;
    std::ostringstream out, err;
    TToolRun run;
    run.Code = tool::RunTool(args, in, out, err);
    run.Out = Lines(out.str());
    run.Err = Lines(err.str());
    return run;
  }
};

TEST_F(EntriesTest, ComponentVerifyAndRepairCallTheirEvents) {
  Create("t", StandardTable());
  Fill("t", 6, {2}, 100);
  DamageIndex("t");
  auto table = Component();
  std::vector<std::string> verifyLines, repairLines, steps;
  table->OnVerifyLog = [&](TVORLEXTable& sender, const std::string& line) {
    EXPECT_EQ(&sender, table.get());
    verifyLines.push_back(line);
  };
  table->OnVerifyProgress = [&](TVORLEXTable&, const std::string& step, uint16_t percent) {
    if (percent == 0) steps.push_back(step);
  };
  table->OnRepairLog = [&](TVORLEXTable&, const std::string& line) { repairLines.push_back(line); };

  // False means damage was found. Steps are recorded only at 0%, so each step appears once, and
  // the index step never starts here.
  EXPECT_FALSE(table->VerifyTable());
  ASSERT_EQ(verifyLines.size(), 3u);
  EXPECT_EQ(verifyLines[1], "Indexes do not match record data and are invalid");
  EXPECT_EQ(steps, (std::vector<std::string>{STEP_VERIFY_HEADERS, STEP_VERIFY_DATA}));

  // Repair also returns false once it has fixed something. The next verify then passes and logs
  // only two lines.
  EXPECT_FALSE(table->RepairTable());
  ASSERT_EQ(repairLines.size(), 4u);
  EXPECT_EQ(repairLines[1], "Indexes do not match record data and are invalid, starting to fix indexes");
  EXPECT_EQ(repairLines[2], "Invalid indexes fixed");

  verifyLines.clear();
  EXPECT_TRUE(table->VerifyTable());
  EXPECT_EQ(verifyLines.size(), 2u);
  // Without events the entries work all the same.
  auto bare = Component();
  EXPECT_TRUE(bare->VerifyTable());
  EXPECT_TRUE(bare->RepairTable(true));
}

TEST_F(EntriesTest, ForcedRebuildThroughTheComponent) {
  Create("t", StandardTable());
  Fill("t", 4);
  auto table = Component();
  std::vector<std::string> steps;
  table->OnRepairProgress = [&](TVORLEXTable&, const std::string& step, uint16_t percent) {
    if (percent == 100) steps.push_back(step);
  };
  EXPECT_TRUE(table->RepairTable(true));
  EXPECT_EQ(steps, (std::vector<std::string>{STEP_REPAIR_HEADERS, STEP_REPAIR_DATA, STEP_REBUILD_INDEXES}));
  ExpectClean("t");
}

TEST_F(EntriesTest, OpenTableIsRefusedBeforeAnyFileIsTouched) {
  Create("t", StandardTable());
  Fill("t", 3);
  DamageIndex("t");
  const std::vector<uint8_t> index = ReadFile(PathOf("t", ".idx"));
  auto table = Component();
  // An open component makes both entries raise SDataSetOpen, and the index file stays
  // byte-for-byte the same.
  table->Open();
  for (const auto& entry : {std::function<void()>([&] { table->VerifyTable(); }),
                            std::function<void()>([&] { table->RepairTable(true); })}) {
    try {
      entry();
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), SDataSetOpen);
    }
  }
  table->Close();
  EXPECT_EQ(ReadFile(PathOf("t", ".idx")), index);
  // A read-only component cannot repair.
  table->SetReadOnly(true);
  EXPECT_EQ(RaisedCode([&] { table->RepairTable(); }), VORLEX_OSEACCES);
  EXPECT_FALSE(table->VerifyTable());
}

TEST_F(EntriesTest, ToolVerifyAndRepair) {
  Create("t", StandardTable());
  Fill("t", 5);
  const std::string path = Dir.File("t");

  // The path may be given with or without the ".dat" extension. Results go to standard output and
  // progress lines ("step: percent%") go to standard error.
  TToolRun clean = Vorlex({"verify", path});
  EXPECT_EQ(clean.Code, 0);
  ASSERT_EQ(clean.Out.size(), 2u);
  EXPECT_EQ(clean.Out[0].rfind("Verification of table t started at ", 0), 0u) << clean.Out[0];
  EXPECT_EQ(clean.Err.front(), std::string(STEP_VERIFY_HEADERS) + ": 0%");
  EXPECT_EQ(clean.Err.back(), std::string(STEP_VERIFY_INDEXES) + ": 100%");

  // Flipping one bit of slot 2's stored record hash makes its checksum invalid, so verify exits
  // with 1.
  PatchSlot("t", 2, [](std::span<uint8_t> slot) { slot[rec::kRecordHash] ^= 0x10; });
  TToolRun verify = Vorlex({"verify", path + ".dat"});
  EXPECT_EQ(verify.Code, 1);
  ASSERT_EQ(verify.Out.size(), 3u);
  EXPECT_EQ(
      verify.Out[1],
      "Checksum for physical record # 2 (logical record ID of 2) is invalid and the data is most likely "
      "corrupted");

  // Repair exits with 1 when it fixed something and 0 when nothing needed fixing, as the last two
  // runs show.
  TToolRun repair = Vorlex({"repair", path});
  EXPECT_EQ(repair.Code, 1);
  ASSERT_EQ(repair.Out.size(), 3u);
  EXPECT_EQ(repair.Out[1], verify.Out[1] + ", error fixed");
  EXPECT_EQ(Vorlex({"verify", path}).Code, 0);
  EXPECT_EQ(Vorlex({"repair", path}).Code, 0);
}

TEST_F(EntriesTest, ToolRepairOptions) {
  Create("t", StandardTable());
  Fill("t", 4, {1}, 60);
  const std::string path = Dir.File("t");
  {
    // The first record is deleted through a cursor, and everything is closed before the tool opens
    // the table.
    TDataCursor& c = Open("t");
    std::vector<uint8_t> r(c.GetRecordSize());
    c.SetToBegin();
    c.GetNextRecord(r.data());
    c.DeleteRecord(r.data());
    CloseAll();
  }
  TToolRun forced = Vorlex({"repair", path, "--force-index-rebuild"});
  EXPECT_EQ(forced.Code, 0);
  EXPECT_NE(std::find(forced.Err.begin(), forced.Err.end(), std::string(STEP_REBUILD_INDEXES) + ": 100%"),
            forced.Err.end());

  // Options may come before the path. The deleted record with code 10 comes back, and the fix
  // gives exit code 1.
  TToolRun recovered = Vorlex({"repair", "--recover-deleted", path});
  EXPECT_EQ(recovered.Code, 1);
  ASSERT_EQ(recovered.Out.size(), 3u);
  EXPECT_EQ(recovered.Out[1], "Record count adjusted to reflect undeleted records");
  EXPECT_EQ(Codes("t"), (std::vector<int32_t>{10, 20, 30, 40}));

  // The value 4242 is written at byte 5 of slot 1's notes field. --fix-blob-signatures then makes
  // the notes block's signature equal to it.
  const uint16_t notes = Fields("t")[F_NOTES - 1].Offset;
  PatchSlot("t", 1, [&](std::span<uint8_t> slot) { coding::PutI32(&slot[notes + 5], 4242); });
  EXPECT_EQ(Vorlex({"repair", path, "--fix-blob-signatures"}).Code, 0);
  EXPECT_EQ(Block("t", NotesBlock("t", 1)).Signature, 4242);

  // A missing path and an option that verify does not accept are usage errors, while a table that
  // does not exist is a run error.
  EXPECT_EQ(Vorlex({"repair"}).Code, tool::EXIT_USAGE);
  EXPECT_EQ(Vorlex({"verify", path, "--recover-deleted"}).Code, tool::EXIT_USAGE);
  EXPECT_EQ(Vorlex({"verify", Dir.File("missing")}).Code, tool::EXIT_ERROR);
}

}  // namespace
}  // namespace vorlex::test
