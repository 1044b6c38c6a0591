// The table tool's copy, optimize, empty, rename and delete subcommands, run
// in-process.
#include <sstream>

#include "copyops/componenttest.h"
#include "vorlex/command.h"

namespace vorlex::test {
namespace {

// TRun holds the result of one tool run: the exit code and everything written to standard output
// and standard error.
struct TRun {
  int Code = 0;
  std::string Out;
  std::string Err;
};

// Vorlex runs the tool in-process with an empty input stream and collects both output streams as
// strings.
TRun Vorlex(const std::vector<std::string>& args) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  TRun run;
  run.Code = tool::RunTool(args, in, out, err);
  run.Out = out.str();
  run.Err = err.str();
  return run;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ToolTest : public ComponentTest {
 protected:
  // Table gives the path of a table in the fixture's directory, "Customers" by default.
  std::string Table(const std::string& name = "Customers") const { return Dir.File(name); }

  // Index count and slot order of a table, read through the engine.
  std::pair<int, std::vector<int32_t>> Layout(const std::string& name, const std::string& dir = {}) {
    // Layout opens the table through the engine, counts its indexes and reads field 1 as an int32
    // code from each record in slot order.
    auto t = NewTable(name, dir);
    t->Open();
    TDataCursor& c = *t->Handle();
    const int indexes = c.GetIndexCount();
    c.SetIndexPos(PHYSICAL_INDEX_POS);
    std::vector<int32_t> codes;
    std::vector<uint8_t> r(c.GetRecordSize(), 0);
    c.SetToBegin();
    while (c.GetNextRecord(r.data()) == 0) {
      int32_t code = 0;
      c.GetInt32(1, r.data(), code);
      codes.push_back(code);
    }
    t->Close();
    return {indexes, codes};
  }
};

TEST_F(ToolTest, CopyBesideAndIntoAnotherDirectory) {
  // A bare new name puts the copy beside the source. Progress goes to standard error and the
  // confirmation to standard output.
  TRun run = Vorlex({"copy", Table(), "Copia"});
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "table copied\n");
  EXPECT_TRUE(Contains(run.Err, "copy: 100%"));
  // The copy has the source's single index and the same records in the same slot order.
  EXPECT_EQ(Layout("Copia"), std::make_pair(1, kAllCustomers));

  TempDir other;
  // With --no-indexes the copy in the other directory has 0 indexes but the same records.
  run = Vorlex({"copy", Table(), other.File("Sin"), "--no-indexes"});
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(Layout("Sin", other.Path()), std::make_pair(0, kAllCustomers));

  // Onto itself: refused, the table stays.
  run = Vorlex({"copy", Table(), "CUSTOMERS"});
  // "CUSTOMERS" differs from the source only in case and is treated as the same table. It is
  // refused with exit code 2 and engine error 11013.
  EXPECT_EQ(run.Code, 2);
  EXPECT_TRUE(Contains(run.Err, "VORLEX Engine Error # 11013")) << run.Err;
  EXPECT_EQ(CodesOf("Customers"), kAllCustomers);
}

TEST_F(ToolTest, OptimizeByAnIndexWithAndWithoutBackups) {
  // Optimizing by ByName with --no-backup stores the records in reverse code order, 10 down to 1,
  // and leaves no .dbk file.
  TRun run = Vorlex({"optimize", Table(), "--index", "ByName", "--no-backup"});
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "table optimized\n");
  EXPECT_TRUE(Contains(run.Err, "optimize: 100%"));
  EXPECT_FALSE(FileThere("Customers.dbk"));
  EXPECT_EQ(Layout("Customers").second, (std::vector<int32_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));

  // A plain optimize keeps all three backups and goes back to the primary order, so the codes are
  // ascending again.
  run = Vorlex({"optimize", Table()});
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_TRUE(FileThere("Customers.dbk") && FileThere("Customers.ibk") && FileThere("Customers.bbk"));
  EXPECT_EQ(Layout("Customers").second, kAllCustomers);

  run = Vorlex({"optimize", Table(), "--index", "Nothing"});
  // An unknown index gives engine error 10022 and exit code 2, the same code as for other engine
  // errors.
  EXPECT_EQ(run.Code, 2);
  EXPECT_TRUE(Contains(run.Err, "VORLEX Engine Error # 10022")) << run.Err;
}

TEST_F(ToolTest, EmptyRenameAndDelete) {
  // The test works on a copy named "Otra", so the last check can confirm that "Customers" was
  // never touched.
  Vorlex({"copy", Table(), "Otra"});
  TRun run = Vorlex({"empty", Table("Otra")});
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "table emptied\n");
  EXPECT_EQ(CodesOf("Otra"), std::vector<int32_t>{});

  run = Vorlex({"rename", Table("Otra"), "Vacia"});
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "table renamed to Vacia\n");
  EXPECT_TRUE(FileThere("Vacia.dat") && FileThere("Vacia.idx") && FileThere("Vacia.blb"));
  EXPECT_FALSE(FileThere("Otra.dat"));

  run = Vorlex({"delete", Table("Vacia")});
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "table deleted\n");
  EXPECT_FALSE(FileThere("Vacia.dat") || FileThere("Vacia.idx") || FileThere("Vacia.blb"));

  run = Vorlex({"delete", Table("Vacia")});
  // Deleting a table that no longer exists gives engine error 11010 and exit code 2.
  EXPECT_EQ(run.Code, 2);
  EXPECT_TRUE(Contains(run.Err, "VORLEX Engine Error # 11010")) << run.Err;
  EXPECT_EQ(CodesOf("Customers"), kAllCustomers);
}

// Bad arguments give exit code 64. Only the beginning of standard error is compared, so some cases
// fix just the command prefix, not the wording of the message.
TEST_F(ToolTest, UsageErrors) {
  struct Case {
    std::vector<std::string> Args;
    std::string Err;
  } cases[] = {
      {{"copy", "a"},
       "vorlex copy: TABLE and NEWTABLE expected\nusage: vorlex copy TABLE NEWTABLE [--no-indexes]\n"},
      {{"copy", "a", "dir/"}, "vorlex copy: NEWTABLE needs a table name\n"},
      {{"optimize"}, "vorlex optimize: one TABLE expected\n"},
      {{"optimize", "a", "--index"}, "vorlex optimize: "},
      {{"optimize", "a", "--fast"}, "vorlex optimize: "},
      {{"empty", "a", "b"}, "vorlex empty: one TABLE expected\n"},
      {{"rename", "a"}, "vorlex rename: TABLE and NEWNAME expected\n"},
      {{"rename", "a", "dir/b"}, "vorlex rename: NEWNAME is a name, not a path\n"},
      {{"delete"}, "vorlex delete: one TABLE expected\nusage: vorlex delete TABLE\n"},
  };
  for (const Case& c : cases) {
    // The trace names the command and the argument count, so cases with the same command can be
    // told apart.
    SCOPED_TRACE(c.Args[0] + " " + std::to_string(c.Args.size()));
    const TRun run = Vorlex(c.Args);
    EXPECT_EQ(run.Code, 64);
    EXPECT_EQ(run.Err.substr(0, c.Err.size()), c.Err);
  }
}

}  // namespace
}  // namespace vorlex::test
