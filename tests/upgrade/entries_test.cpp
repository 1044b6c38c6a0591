// The upgrade through the table component (UpgradeTable with its events)
// and through the table tool (vorlex make-old-table and vorlex upgrade).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "access/EDatabaseError.h"
#include "access/vorlexdb.h"
#include "access/vorlextb.h"
#include "common/testutil.h"
#include "upgrade/upgradetest.h"
#include "vorlex/command.h"
#include "vorlex/json.h"

namespace vorlex::test {
namespace {

// Fixture for the component and tool tests; each test gets its own temporary directory, Dir, which
// holds every table it writes and which the tool commands are pointed at.
class EntriesTest : public ::testing::Test {
 protected:
  // The tables of a test are closed by now: the default session lets go of
  // its databases.
  ~EntriesTest() override {
    // A destructor that lets an exception escape ends the process, so a failure to close the
    // session is swallowed here rather than masking the test's own result.
    try {
      Session().Close();
    } catch (...) {
    }
  }

  // Returns a closed table component whose database name is the temporary directory's path, so the
  // component finds the files that WriteOld or the tool put there; the caller opens or upgrades
  // it.
  std::unique_ptr<TVORLEXTable> NewTable(const std::string& name = "T") {
    auto table = std::make_unique<TVORLEXTable>();
    table->SetDatabaseName(Dir.Path());
    table->SetTableName(name);
    return table;
  }

  // Writes old table T in the given format version with every field type and `records` records, of
  // which record 2 is marked deleted; 5 records therefore leave 4 live ones. Blocks of 100 bytes
  // are not a multiple of 8, so the upgrade also has to grow them. The image is returned for byte
  // comparisons.
  TOldTableImage WriteOld(uint8_t version, int records = 5) {
    TOldTableOptions options;
    options.Version = version;
    options.BlobBlockSize = 100;
    TOldTableImage image = BuildOldTable("T", EveryTypeSchema(), EveryTypeRecords(records, {2}), options);
    WriteOldTable(Dir.Path(), "T", image);
    return image;
  }

  // Temporary directory that stands as the database for every table of a test.
  TempDir Dir;
};

// ---- the table component ------------------------------------------------------------------------

TEST_F(EntriesTest, TheComponentUpgradesAClosedTableThroughItsEvents) {
  // Version 3, five records with record 2 deleted: four live records are expected after the
  // upgrade.
  WriteOld(3);
  auto table = NewTable();
  std::vector<std::string> lines;
  std::vector<std::string> steps;
  // Collects every log line and checks that the event reports the component that raised it.
  table->OnUpgradeLog = [&](TVORLEXTable& sender, const std::string& line) {
    EXPECT_EQ(&sender, table.get());
    lines.push_back(line);
  };
  // Keeps a step's name only at 0 percent, so each step that reports its start appears once and
  // the list gives the order of the steps.
  table->OnUpgradeProgress = [&](TVORLEXTable&, const std::string& step, uint16_t percent) {
    if (percent == 0) steps.push_back(step);
  };
  // Called on a closed table; the check further down shows that an open one raises EDatabaseError
  // instead.
  table->UpgradeTable();

  ASSERT_FALSE(lines.empty());
  // rfind with position 0 matches only at the start, so this is a starts-with test that leaves out
  // the time at the end of the line.
  EXPECT_EQ(lines.front().rfind("Upgrade of table T to version 4.00 started at ", 0), 0u);
  EXPECT_EQ(lines.back().rfind("Upgrade of table T to version 4.00 completed at ", 0), 0u);
  // The records step comes second, after the field definitions, matching the order that
  // upgrade_test.cpp checks in full.
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(steps[1], "Upgrading records for T");

  table->Open();
  // Five written minus the deleted record 2 gives 4.
  EXPECT_EQ(table->RecordCount(), 4);
  EXPECT_EQ(table->VersionNum(), "4.00");
  EXPECT_EQ(table->FieldByName("Name").AsString(), "name1");
  // Field numbers count from 1, so the value of field kPhoto sits at index kPhoto - 1; the first
  // record's picture has to come back byte for byte.
  const std::string photo = EveryTypeValues(1)[kPhoto - 1].Data;
  EXPECT_EQ(table->FieldByName("Photo").AsBytes(), TBytes(photo.begin(), photo.end()));
  // An open table cannot be upgraded.
  EXPECT_THROW(table->UpgradeTable(), EDatabaseError);
  table->Close();
}

TEST_F(EntriesTest, WithoutEventsTheUpgradeRunsSilently) {
  // Version 0, the oldest format, upgrades with neither event assigned.
  WriteOld(0);
  auto table = NewTable();
  table->UpgradeTable();
  table->Open();
  EXPECT_EQ(table->RecordCount(), 4);
  table->Close();
}

// ---- the table tool -----------------------------------------------------------------------------

struct TToolRun {
  // Exit code returned by tool::RunTool; Out and Err hold everything the tool wrote to its output
  // and error streams.
  int Code = 0;
  std::string Out;
  std::string Err;
};

// Runs the tool in-process with `input` as its standard input, which is what "--records -" reads,
// and captures both output streams as text.
TToolRun Vorlex(std::vector<std::string> args, const std::string& input = {}) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  TToolRun run;
  run.Code = tool::RunTool(args, in, out, err);
  run.Out = out.str();
  run.Err = err.str();
  return run;
}

// Splits text at newlines; getline drops each newline, and a trailing newline does not add an
// empty last line, so "a\nb\n" gives two lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Schema file for make-old-table: every field type, defaults in text form, BLOB blocks of 100
// bytes, a required integer Code with a unique primary index, and a case-insensitive secondary
// index ByName.
const char* const kSchema = R"({"localeId": 3082, "blobBlockSize": 100, "description": "old one", "fields": [
  {"name": "Code", "type": "ftInteger", "required": true},
  {"name": "Name", "type": "ftString", "size": 20, "default": "abc"},
  {"name": "Amount", "type": "ftBCD", "size": 2, "default": "12.5"},
  {"name": "Born", "type": "ftDate", "default": "2001-02-03"},
  {"name": "Stamp", "type": "ftDateTime"},
  {"name": "At", "type": "ftTime"},
  {"name": "Active", "type": "ftBoolean"},
  {"name": "Rate", "type": "ftFloat"},
  {"name": "Count", "type": "ftSmallint"},
  {"name": "Big", "type": "ftLargeint"},
  {"name": "Word", "type": "ftWord"},
  {"name": "Raw", "type": "ftBytes", "size": 4},
  {"name": "Notes", "type": "ftMemo"},
  {"name": "Photo", "type": "ftGraphic"},
  {"name": "Serial", "type": "ftAutoInc"}],
 "indexes": [{"fields": "Code", "options": ["ixPrimary", "ixUnique"]},
             {"name": "ByName", "fields": "Name", "options": ["ixCaseInsensitive"]}]})";

// One JSON record per line: the first fills every field and carries a memo long enough to need a
// chain of blocks, the second is written as deleted, and the third sets its own RecordID and
// Serial.
const std::vector<std::string> kRecords = {
    R"({"Code":1,"Name":"Mu\u00f1oz","Amount":"1234.5","Born":"1931-12-31","Stamp":"2024-02-29 23:59:58.999",)"
    R"("At":"13:45:30.250","Active":true,"Rate":2.5,"Count":-5,"Big":1099511627776,"Word":65535,)"
    R"("Raw":"AQACAA==","Notes":"l\u00ednea 1\nl\u00ednea 2 and a memo longer than one block of the table, )"
    R"(so that it takes a chain of blocks","Photo":"AP8BAg=="})",
    R"({"Code":2,"Name":"gone","$deleted":true})",
    R"({"Code":3,"Name":"Berta","Amount":"-0.01","Active":false,"RecordID":7,"Serial":70})",
};

TEST_F(EntriesTest, TheToolWritesAnOldTableAndUpgradesItWithEveryValueKept) {
  // Each version gets its own table, T0, T2, T4 or T5, in the same directory.
  for (const char* version : {"0", "2", "4", "5"}) {
    SCOPED_TRACE(version);
    const std::string table = Dir.File(std::string("T") + version);
    {
      // The block scope closes both streams, so the files are flushed to disk before the tool
      // reads them.
      std::ofstream schema(Dir.File("schema.json"));
      schema << kSchema;
      std::ofstream records(Dir.File("records.jsonl"));
      for (const std::string& line : kRecords) records << line << "\n";
    }
    const TToolRun made = Vorlex({"make-old-table", table, "--version", version, "--schema", Dir.File("schema.json"),
                                  "--records", Dir.File("records.jsonl")});
    ASSERT_EQ(made.Code, 0) << made.Err;

    // The upgrade writes its log lines to the output stream and its progress to the error stream;
    // the two checks below depend on that split.
    const TToolRun upgraded = Vorlex({"upgrade", table});
    ASSERT_EQ(upgraded.Code, 0) << upgraded.Err;
    const std::vector<std::string> log = Lines(upgraded.Out);
    ASSERT_FALSE(log.empty());
    // The table is called T0, T2 and so on, so this prefix matches the completed line whatever the
    // version.
    EXPECT_EQ(log.back().rfind("Upgrade of table T", 0), 0u);
    // Progress lines carry the full table name and the percentage, for example "Upgrading records
    // for T2: 100%".
    EXPECT_NE(upgraded.Err.find("Upgrading records for T" + std::string(version) + ": 100%\n"), std::string::npos);
    EXPECT_EQ(upgraded.Out.find("Upgrading"), std::string::npos);

    const TToolRun exported = Vorlex({"export", table});
    ASSERT_EQ(exported.Code, 0) << exported.Err;
    const std::vector<std::string> lines = Lines(exported.Out);
    // The deleted record is not exported, so only two lines remain.
    ASSERT_EQ(lines.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const json::TValue given = json::Parse(kRecords[i == 0 ? 0 : 2]);
      const json::TValue got = json::Parse(lines[i]);
      for (const auto& [key, value] : given.Members()) {
        const json::TValue* back = got.Find(key);
        ASSERT_NE(back, nullptr) << key;
        EXPECT_EQ(json::Write(*back), json::Write(value)) << key;
      }
    }
    // The auto-increment value of the first record is its identifier.
    EXPECT_EQ(json::Parse(lines[0]).Find("Serial")->AsInteger(), 1);

    // A second upgrade of the same table changes nothing and still exits with 0, printing a single
    // line.
    const TToolRun again = Vorlex({"upgrade", table});
    EXPECT_EQ(again.Code, 0);
    EXPECT_EQ(again.Out, "T" + std::string(version) + " is already at the highest table version of 4.00, upgrade aborted\n");
  }
}

TEST_F(EntriesTest, TheToolRefusesAnEncryptedOldTable) {
  std::string schema = kSchema;
  // Replacing zero characters inserts the encrypted flag just before the "localeId" key, keeping
  // the JSON valid.
  schema.replace(schema.find("\"localeId\""), 0, "\"encrypted\": true, ");
  {
    std::ofstream out(Dir.File("schema.json"));
    out << schema;
  }
  // Written without --records, so the old table has no records.
  ASSERT_EQ(Vorlex({"make-old-table", Dir.File("T"), "--version", "3", "--schema", Dir.File("schema.json")}).Code, 0);
  const std::vector<uint8_t> before = ReadFile(Dir.File("T.dat"));
  const TToolRun run = Vorlex({"upgrade", Dir.File("T")});
  EXPECT_EQ(run.Code, tool::EXIT_ERROR);
  EXPECT_FALSE(run.Err.empty());
  // The data file is unchanged and no .dup copy exists, showing that the refusal came before any
  // file was moved or written.
  EXPECT_EQ(ReadFile(Dir.File("T.dat")), before);
  EXPECT_FALSE(os::FileExists(Dir.File("T.dup")));
}

TEST_F(EntriesTest, MakeOldTableChecksItsArgumentsAndRecords) {
  {
    std::ofstream out(Dir.File("schema.json"));
    out << kSchema;
  }
  const std::string schema = Dir.File("schema.json");
  const std::string table = Dir.File("T");
  struct TCase {
    std::vector<std::string> Args;
    std::string Records;
    int Code;
    std::string Message;
  };
  // Each case gives the arguments, the text for standard input, the expected exit code and a
  // substring of the error. A missing option, a missing table or version 6 is a usage error; a
  // record that does not fit the schema is an error that names its line (counted from 1) and its
  // field. For example, 40000 is outside the 16-bit range of a Smallint.
  const TCase cases[] = {
      {{"make-old-table", table, "--schema", schema}, "", tool::EXIT_USAGE, "--version is required"},
      {{"make-old-table", table, "--version", "3"}, "", tool::EXIT_USAGE, "--schema is required"},
      {{"make-old-table", table, "--version", "6", "--schema", schema}, "", tool::EXIT_USAGE, "--version"},
      {{"make-old-table", "--version", "3", "--schema", schema}, "", tool::EXIT_USAGE, "TABLE expected"},
      {{"make-old-table", table, "--version", "3", "--schema", schema, "--records", "-"},
       "{\"Code\":1}\n{\"Code\":1.5}\n", tool::EXIT_ERROR, "line 2: field 'Code': integer expected"},
      {{"make-old-table", table, "--version", "3", "--schema", schema, "--records", "-"}, "{\"Nope\":1}\n",
       tool::EXIT_ERROR, "line 1: no field 'Nope'"},
      {{"make-old-table", table, "--version", "3", "--schema", schema, "--records", "-"}, "{\"Count\":40000}\n",
       tool::EXIT_ERROR, "field 'Count'"},
  };
  // All cases use the same schema and table paths; each run stands alone.
  for (const TCase& c : cases) {
    const TToolRun run = Vorlex(c.Args, c.Records);
    // On a mismatch the expected message and the tool's actual error text are printed together.
    EXPECT_EQ(run.Code, c.Code) << c.Message << ": " << run.Err;
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
  }
}

}  // namespace
}  // namespace vorlex::test
