// The table tool's create and alter subcommands, run in-process.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "component/tablefixture.h"
#include "vorlex/command.h"
#include "vorlex/json.h"

namespace vorlex::test {
namespace {

struct TRun {
  int Code = 0;
  std::string Out;
  std::string Err;
};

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

class ToolAlterTest : public TableTest {
 protected:
  std::string Path(const std::string& name) const { return Dir.File(name); }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream out(Dir.File(name), std::ios::binary);
    out << text;
  }
  void CreateOrders() {
    Write("orders.json", kOrders);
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
  const json::TValue document = json::Parse(schema.Out);
  EXPECT_EQ(document.Find("description")->AsString(), "orders");
  EXPECT_EQ(document.Find("fields")->Items().size(), 3u);
  EXPECT_EQ(document.Find("indexes")->Items().size(), 2u);

  const TRun again = Vorlex({"create", Path("Orders"), "--schema", "-"}, kOrders);
  EXPECT_EQ(again.Code, tool::EXIT_ERROR);
  EXPECT_NE(again.Err.find("already exists"), std::string::npos) << again.Err;
  EXPECT_EQ(Vorlex({"create", Path("Other")}).Code, tool::EXIT_USAGE);
  EXPECT_EQ(Vorlex({"create", Path("Other"), "--schema", "-"}, "{\"fields\": 3}").Code, tool::EXIT_ERROR);
  EXPECT_EQ(Vorlex({"create", Path("Other"), "--schema", "-"}, "not json").Code, tool::EXIT_ERROR);
}

TEST_F(ToolAlterTest, AlterReportsLossesAndKeepsBackups) {
  CreateOrders();
  Write("altered.json", kOrdersAltered);
  const TRun altered = Vorlex({"alter", Path("Orders"), "--schema", Path("altered.json")});
  ASSERT_EQ(altered.Code, 0) << altered.Err;
  EXPECT_EQ(Lines(altered.Out),
            (std::vector<std::string>{"lost dlFieldDeletion City", "lost dlFieldDeletion City",
                                      "lost dlFieldDeletion City", "table altered"}));
  EXPECT_EQ(Lines(altered.Err).back(), "alter: 100%");
  EXPECT_TRUE(Exists("Orders.dbk"));
  EXPECT_TRUE(Exists("Orders.ibk"));

  const TRun exported = Vorlex({"export", Path("Orders")});
  ASSERT_EQ(exported.Code, 0) << exported.Err;
  const std::vector<std::string> rows = Lines(exported.Out);
  ASSERT_EQ(rows.size(), 3u);
  const json::TValue first = json::Parse(rows[0]);
  EXPECT_EQ(first.Find("Customer")->AsString(), "ann");
  EXPECT_TRUE(first.Find("Zone")->IsNull());
  EXPECT_EQ(first.Find("City"), nullptr);
}

TEST_F(ToolAlterTest, StopOnLossLeavesTheTable) {
  CreateOrders();
  const auto before = std::filesystem::file_size(Path("Orders.dat"));
  const TRun stopped = Vorlex({"alter", Path("Orders"), "--schema", "-", "--stop-on-loss"}, kOrdersAltered);
  EXPECT_EQ(stopped.Code, tool::EXIT_ERROR);
  EXPECT_EQ(Lines(stopped.Out), (std::vector<std::string>{"lost dlFieldDeletion City"}));
  EXPECT_NE(stopped.Err.find("unchanged"), std::string::npos);
  EXPECT_FALSE(Exists("Orders.dbk"));
  EXPECT_EQ(std::filesystem::file_size(Path("Orders.dat")), before);

  const TRun quiet = Vorlex({"alter", Path("Orders"), "--schema", "-", "--no-backup"}, kOrdersAltered);
  ASSERT_EQ(quiet.Code, 0) << quiet.Err;
  EXPECT_FALSE(Exists("Orders.dbk"));
  EXPECT_FALSE(Exists("Orders.ibk"));
}

}  // namespace
}  // namespace vorlex::test
