// The table tool's read-only commands on a table whose index file is
// missing: each says so and names `vorlex repair`, and none changes a file;
// a writing command or the repair makes the index file again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "access/vorlexdb.h"
#include "common/testutil.h"
#include "vorlex/command.h"

namespace vorlex::test {
namespace {

namespace fs = std::filesystem;

struct TRun {
  int Code = 0;
  std::string Out;
  std::string Err;
};

TRun Vorlex(const std::vector<std::string>& args) {
  std::istringstream in;
  std::ostringstream out, err;
  TRun run;
  run.Code = tool::RunTool(args, in, out, err);
  run.Out = out.str();
  run.Err = err.str();
  Session().Close();
  return run;
}

std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    files[entry.path().filename().string()] = text.str();
  }
  return files;
}

TEST(ReadOnlyCommands, AMissingIndexFileIsReportedAndNothingIsWritten) {
  TempDir dir;
  const std::string table = dir.File("T");
  {
    std::ofstream(dir.File("schema.json")) << R"({"fields": [{"name": "Code", "type": "ftInteger"},
      {"name": "Name", "type": "ftString", "size": 10}],
      "indexes": [{"name": "", "fields": "Code", "options": ["ixPrimary", "ixUnique"]},
                  {"name": "ByName", "fields": "Name"}]})";
    std::ofstream records(dir.File("records.jsonl"));
    for (int i = 1; i <= 30; ++i) records << R"({"Code": )" << i << R"(, "Name": "n)" << (i % 7) << "\"}\n";
  }
  ASSERT_EQ(Vorlex({"create", table, "--schema", dir.File("schema.json")}).Code, 0);
  ASSERT_EQ(Vorlex({"import", table, dir.File("records.jsonl")}).Code, 0);
  fs::remove(dir.File("schema.json"));
  fs::remove(dir.File("records.jsonl"));
  ASSERT_TRUE(fs::remove(dir.File("T.idx")));
  const auto before = Contents(dir.Path());

  const std::vector<std::vector<std::string>> commands = {
      {"info", table}, {"schema", table}, {"export", table}, {"find", table, "3"}, {"verify", table}};
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    const TRun run = Vorlex(command);
    EXPECT_NE(run.Code, 0);
    EXPECT_NE(run.Err.find("is missing"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("vorlex repair"), std::string::npos) << run.Err;
    EXPECT_TRUE(Contents(dir.Path()) == before) << "files changed";
  }

  // The repair makes the index file again (its automatic primary index:
  // the lost file held the others' definitions).
  const TRun repaired = Vorlex({"repair", table});
  EXPECT_EQ(repaired.Code, 1) << repaired.Err;
  EXPECT_TRUE(fs::exists(dir.File("T.idx")));
  const TRun exported = Vorlex({"export", table});
  EXPECT_EQ(exported.Code, 0) << exported.Err;
  EXPECT_EQ(std::count(exported.Out.begin(), exported.Out.end(), '\n'), 30);
  EXPECT_EQ(Vorlex({"verify", table}).Code, 0);
}

}  // namespace
}  // namespace vorlex::test
