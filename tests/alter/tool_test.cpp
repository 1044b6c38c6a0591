// The table tool's create and alter subcommands, run in-process and as the
// real program.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/testutil.h"
#include "component/tablefixture.h"
#include "vorlex/command.h"
#include "vorlex/json.h"

namespace vorlex::test {
namespace {

// The result of one in-process run of the tool: its exit code and all it wrote to standard output
// and standard error.
struct TRun {
  int Code = 0;
  std::string Out;
  std::string Err;
};

// Calls the tool's entry point with `input` as its standard input. Both output streams are
// captured as strings, and the console is never touched.
TRun Vorlex(std::vector<std::string> args, const std::string& input = {}) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  TRun run;
  run.Code = tool::RunTool(args, in, out, err);
  run.Out = out.str();
  run.Err = err.str();
  return run;
}

// Splits text at newlines. A trailing newline adds no empty last line, and empty text gives an
// empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Orders: Number (primary), Client, City; fields numbered 1..3.
const std::string kOrders = R"({"indexPageSize": 1024, "blobBlockSize": 64, "description": "orders",
  "fields": [{"name": "Number", "type": "ftInteger", "fieldNo": 1},
             {"name": "Client", "type": "ftString", "size": 20, "fieldNo": 2},
             {"name": "City", "type": "ftString", "size": 10, "fieldNo": 3}],
  "indexes": [{"name": "", "fields": "Number", "options": ["ixPrimary", "ixUnique"]},
              {"name": "ByClient", "fields": "Client"}]})";

// Client renamed Customer (same number), City dropped, Zone new.
const std::string kOrdersAltered = R"({"indexPageSize": 1024, "blobBlockSize": 64, "description": "orders",
  "fields": [{"name": "Number", "type": "ftInteger", "fieldNo": 1},
             {"name": "Customer", "type": "ftString", "size": 20, "fieldNo": 2},
             {"name": "Zone", "type": "ftSmallint"}],
  "indexes": [{"name": "", "fields": "Number", "options": ["ixPrimary", "ixUnique"]},
              {"name": "ByCustomer", "fields": "Customer"}]})";

// Tables and schema files live in the temporary directory Dir. Path and Exists take a bare file
// name inside it.
class ToolAlterTest : public TableTest {
 protected:
  std::string Path(const std::string& name) const { return Dir.File(name); }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream out(Dir.File(name), std::ios::binary);
    out << text;
  }
  // Creates Orders from kOrders and imports three records, where record 2 has no City. Both steps
  // must succeed, because the tests after this rely on these three records.
  void CreateOrders() {
    Write("orders.json", kOrders);
    // The tool takes the table path without an extension. Files such as Orders.dat, Orders.dbk and
    // Orders.ibk are then found under that name.
    const TRun created = Vorlex({"create", Path("Orders"), "--schema", Path("orders.json")});
    ASSERT_EQ(created.Code, 0) << created.Err;
    EXPECT_EQ(created.Out, "table created\n");
    const TRun imported =
        Vorlex({"import", Path("Orders"), "-"},
               "{\"Number\":1,\"Client\":\"ann\",\"City\":\"Oslo\"}\n{\"Number\":2,\"Client\":\"bob\"}\n"
               "{\"Number\":3,\"Client\":\"cid\",\"City\":\"Lima\"}\n");
    ASSERT_EQ(imported.Code, 0) << imported.Err;
  }
  bool Exists(const std::string& file) const { return std::filesystem::exists(Dir.File(file)); }
};

TEST_F(ToolAlterTest, CreateFromASchemaDocument) {
  CreateOrders();
  const TRun schema = Vorlex({"schema", Path("Orders")});
  ASSERT_EQ(schema.Code, 0) << schema.Err;
  // The schema subcommand prints the structure as JSON. It is parsed back here to see that the
  // description and the field and index counts of kOrders came through.
  const json::TValue document = json::Parse(schema.Out);
  EXPECT_EQ(document.Find("description")->AsString(), "orders");
  EXPECT_EQ(document.Find("fields")->Items().size(), 3u);
  EXPECT_EQ(document.Find("indexes")->Items().size(), 2u);

  // Creating over an existing table fails with an "already exists" message. "-" makes create read
  // the schema from standard input.
  const TRun again = Vorlex({"create", Path("Orders"), "--schema", "-"}, kOrders);
  EXPECT_EQ(again.Code, tool::EXIT_ERROR);
  EXPECT_NE(again.Err.find("already exists"), std::string::npos) << again.Err;
  // Create without --schema is a usage error. A schema whose "fields" is not a list, or input that
  // is not JSON at all, is an ordinary error.
  EXPECT_EQ(Vorlex({"create", Path("Other")}).Code, tool::EXIT_USAGE);
  EXPECT_EQ(Vorlex({"create", Path("Other"), "--schema", "-"}, "{\"fields\": 3}").Code, tool::EXIT_ERROR);
  EXPECT_EQ(Vorlex({"create", Path("Other"), "--schema", "-"}, "not json").Code, tool::EXIT_ERROR);
}

TEST_F(ToolAlterTest, AlterReportsLossesAndKeepsBackups) {
  CreateOrders();
  Write("altered.json", kOrdersAltered);
  // kOrdersAltered drops City, so each of the three records prints a loss. Record 2 is among them
  // even though it was imported without a City value.
  const TRun altered = Vorlex({"alter", Path("Orders"), "--schema", Path("altered.json")});
  ASSERT_EQ(altered.Code, 0) << altered.Err;
  EXPECT_EQ(Lines(altered.Out),
            (std::vector<std::string>{"lost dlFieldDeletion City record 1", "lost dlFieldDeletion City record 2",
                                      "lost dlFieldDeletion City record 3", "table altered"}));
  // Progress goes to standard error, and its last line must be 100%.
  EXPECT_EQ(Lines(altered.Err).back(), "alter: 100%");
  // Without --no-backup the alteration keeps the old data and index files as Orders.dbk and
  // Orders.ibk.
  EXPECT_TRUE(Exists("Orders.dbk"));
  EXPECT_TRUE(Exists("Orders.ibk"));

  const TRun exported = Vorlex({"export", Path("Orders")});
  ASSERT_EQ(exported.Code, 0) << exported.Err;
  const std::vector<std::string> rows = Lines(exported.Out);
  ASSERT_EQ(rows.size(), 3u);
  // Customer keeps Client's values because it keeps field number 2. Zone is new, so it is null,
  // and the dropped City is absent from the export.
  const json::TValue first = json::Parse(rows[0]);
  EXPECT_EQ(first.Find("Customer")->AsString(), "ann");
  EXPECT_TRUE(first.Find("Zone")->IsNull());
  EXPECT_EQ(first.Find("City"), nullptr);
}

TEST_F(ToolAlterTest, StopOnLossLeavesTheTable) {
  CreateOrders();
  const auto before = std::filesystem::file_size(Path("Orders.dat"));
  // With --stop-on-loss the first loss ends the run. Only record 1's loss is printed, the exit is
  // an error, no backup is written and the data file keeps its size.
  const TRun stopped = Vorlex({"alter", Path("Orders"), "--schema", "-", "--stop-on-loss"}, kOrdersAltered);
  EXPECT_EQ(stopped.Code, tool::EXIT_ERROR);
  EXPECT_EQ(Lines(stopped.Out), (std::vector<std::string>{"lost dlFieldDeletion City record 1"}));
  EXPECT_NE(stopped.Err.find("unchanged"), std::string::npos);
  EXPECT_FALSE(Exists("Orders.dbk"));
  EXPECT_EQ(std::filesystem::file_size(Path("Orders.dat")), before);

  // The same alteration without --stop-on-loss succeeds, and --no-backup leaves neither Orders.dbk
  // nor Orders.ibk.
  const TRun quiet = Vorlex({"alter", Path("Orders"), "--schema", "-", "--no-backup"}, kOrdersAltered);
  ASSERT_EQ(quiet.Code, 0) << quiet.Err;
  EXPECT_FALSE(Exists("Orders.dbk"));
  EXPECT_FALSE(Exists("Orders.ibk"));
}

// A shorter string field and fewer decimals cut values: each cut value is a
// loss, so --stop-on-loss stops at the first one and leaves the table as it
// was, and without it the alteration goes on, keeps the cut values and says
// which records lost what.
TEST_F(ToolAlterTest, ShrinkingFieldsReportEveryValueCut) {
  // This test runs the built program rather than the in-process entry point, so exit code and
  // streams come from a real process.
  auto vorlex = [](std::vector<std::string> args, const std::string& input = {}) {
    return RunProgram(VORLEX_TOOL_PROGRAM, std::move(args), input);
  };
  const std::string schema = R"({"fields": [{"name": "Number", "type": "ftInteger", "fieldNo": 1},
             {"name": "Client", "type": "ftString", "size": 20, "fieldNo": 2},
             {"name": "Amount", "type": "ftBCD", "size": 4, "fieldNo": 3}],
  "indexes": [{"name": "", "fields": "Number", "options": ["ixPrimary", "ixUnique"]}]})";
  Write("s.json", schema);
  ASSERT_EQ(vorlex({"create", Path("Clients"), "--schema", Path("s.json")}).Code, 0);
  const ProgramRun imported = vorlex({"import", Path("Clients"), "-"},
                                     "{\"Number\":1,\"Client\":\"Carlos\",\"Amount\":\"1.5\"}\n"
                                     "{\"Number\":2,\"Client\":\"Ann\",\"Amount\":\"2.125\"}\n"
                                     "{\"Number\":3,\"Client\":\"Dep\\u00f3sitos\"}\n");
  ASSERT_EQ(imported.Code, 0) << imported.Err;
  std::string shorter = schema;
  // Client's size goes from 20 to 5 and Amount's from 4 to 2, which the comment above calls fewer
  // decimals. The lengths 10 and 9 are the lengths of the matched text that each replace
  // overwrites.
  shorter.replace(shorter.find("\"size\": 20"), 10, "\"size\": 5");
  shorter.replace(shorter.find("\"size\": 4"), 9, "\"size\": 2");
  Write("shorter.json", shorter);
  const std::string before = vorlex({"export", Path("Clients")}).Out;

  const ProgramRun stopped = vorlex({"alter", Path("Clients"), "--schema", Path("shorter.json"), "--stop-on-loss"});
  EXPECT_EQ(stopped.Code, tool::EXIT_ERROR);
  // --stop-on-loss stops at the first cut value, which is "Carlos" in record 1. It does not go on
  // to record 2's Amount.
  EXPECT_EQ(Lines(stopped.Out), (std::vector<std::string>{"lost dlFieldConversion Client record 1 (value cut)"}));
  EXPECT_NE(stopped.Err.find("unchanged"), std::string::npos) << stopped.Err;
  EXPECT_EQ(vorlex({"export", Path("Clients")}).Out, before);

  const ProgramRun altered = vorlex({"alter", Path("Clients"), "--schema", Path("shorter.json")});
  ASSERT_EQ(altered.Code, 0) << altered.Err;
  // Losses come in record order. "Carlos" loses a character, 2.125 loses a digit, and record 3's
  // client is cut. "Ann" and 1.5 fit, so they report nothing.
  EXPECT_EQ(Lines(altered.Out), (std::vector<std::string>{"lost dlFieldConversion Client record 1 (value cut)",
                                                          "lost dlFieldConversion Amount record 2 (value cut)",
                                                          "lost dlFieldConversion Client record 3 (value cut)",
                                                          "table altered"}));
  const std::vector<std::string> rows = Lines(vorlex({"export", Path("Clients")}).Out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(json::Parse(rows[0]).Find("Client")->AsString(), "Carlo");
  EXPECT_EQ(json::Parse(rows[1]).Find("Client")->AsString(), "Ann");
  // 2.125 becomes 2.12: the extra digit is dropped, not rounded up to 2.13.
  EXPECT_EQ(json::Parse(rows[1]).Find("Amount")->AsString(), "2.12");
  EXPECT_EQ(json::Parse(rows[2]).Find("Client")->AsString(), "Dep\xC3\xB3s");
}

// A password given to create or alter encrypts the table, also when the
// schema document says "encrypted": false (as `vorlex schema` prints it for
// a table in clear): the names never stand readable in the files.
TEST_F(ToolAlterTest, APasswordGivenEncryptsTheTable) {
  auto vorlex = [](std::vector<std::string> args, const std::string& input = {}) {
    return RunProgram(VORLEX_TOOL_PROGRAM, std::move(args), input);
  };
  // Reads the whole file as raw bytes and searches it for `text`, to tell whether a value is
  // stored readable.
  auto fileHas = [&](const std::string& file, const std::string& text) {
    std::ifstream in(Path(file), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find(text) != std::string::npos;
  };
  std::string plain = kOrders;
  // Inserting at index 1, just after the opening brace, makes "encrypted": false the first key of
  // the schema.
  plain.insert(1, "\"encrypted\": false, ");
  Write("plain.json", plain);
  const std::string records = "{\"Number\":1,\"Client\":\"Zacarias Quintanilla\"}\n";

  // --new-password wins over the schema's "encrypted": false, as the printed message confirms.
  const ProgramRun created = vorlex({"create", Path("Secret"), "--schema", Path("plain.json"), "--new-password", "s3creto"});
  ASSERT_EQ(created.Code, 0) << created.Err;
  EXPECT_EQ(created.Out, "table created, encrypted with the given password\n");
  // --password is a global option written before the subcommand. Import needs it to write into the
  // encrypted table.
  ASSERT_EQ(vorlex({"--password", "s3creto", "import", Path("Secret"), "-"}, records).Code, 0);
  EXPECT_FALSE(fileHas("Secret.dat", "Quintanilla"));
  // Without the password, export of the encrypted table fails and asks for one.
  const ProgramRun locked = vorlex({"export", Path("Secret")});
  EXPECT_EQ(locked.Code, tool::EXIT_ERROR);
  EXPECT_NE(locked.Err.find("a password is required"), std::string::npos) << locked.Err;
  EXPECT_NE(vorlex({"--password", "s3creto", "export", Path("Secret")}).Out.find("Quintanilla"), std::string::npos);

  // A table in clear altered with a password comes out encrypted.
  ASSERT_EQ(vorlex({"create", Path("Clear"), "--schema", Path("plain.json")}).Out, "table created\n");
  ASSERT_EQ(vorlex({"import", Path("Clear"), "-"}, records).Code, 0);
  EXPECT_TRUE(fileHas("Clear.dat", "Quintanilla"));
  // The schema is the same, so only the password changes. --no-backup leaves no .dbk copy beside
  // Clear.dat.
  const ProgramRun altered =
      vorlex({"alter", Path("Clear"), "--schema", Path("plain.json"), "--new-password", "otro", "--no-backup"});
  ASSERT_EQ(altered.Code, 0) << altered.Err;
  EXPECT_EQ(Lines(altered.Out).back(), "table altered, encrypted with the new password");
  EXPECT_FALSE(fileHas("Clear.dat", "Quintanilla"));
  // After the alteration, export without a password fails, and the new password reads the record
  // back.
  EXPECT_EQ(vorlex({"export", Path("Clear")}).Code, tool::EXIT_ERROR);
  EXPECT_NE(vorlex({"--password", "otro", "export", Path("Clear")}).Out.find("Quintanilla"), std::string::npos);
}

}  // namespace
}  // namespace vorlex::test
