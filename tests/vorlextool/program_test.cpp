// The table tool run as the real program, as a user runs it: values that
// would not be stored as given, the round trip of every type through export
// and import, files that are no tables, and tables other processes hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testutil.h"
#include "component/tablefixture.h"
#include "vorlex/command.h"
#include "vorlex/json.h"

namespace vorlex::test {
namespace {

// Runs the tool executable as its own process through RunProgram, with args on its command line
// and input fed to its standard input.
ProgramRun Vorlex(std::vector<std::string> args, const std::string& input = {}) {
  return RunProgram(VORLEX_TOOL_PROGRAM, std::move(args), input);
}

// Splits on '\n'. A final newline adds no empty line, and empty text gives none, so the count
// equals the number of exported records.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Binary mode writes the bytes unchanged, with no newline translation, so random test files keep
// every byte.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Reads the whole file as raw bytes, so a file can be compared byte for byte before and after a
// command.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ProgramTest : public TableTest {
 protected:
  // Table paths name a file in the fixture's directory Dir. The default "Customers" is the table
  // the upgrade test treats as already current.
  std::string Table(const std::string& name = "Customers") const { return Dir.File(name); }
};

// ---- import: a value is stored as given or refused -------------------------------------------

// Each line is refused with its line number, the field and the value, and
// its record is not appended; the records before it stay.
TEST_F(ProgramTest, ImportRefusesEveryValueItWouldChange) {
  // Line is the record placed second in the input, and Error is the message expected after
  // "vorlex: ". Lengths are counted in characters, not UTF-8 bytes: the City text is 19 characters
  // but 20 bytes. The Raw text "AQIDBAUG" decodes to 6 bytes. A number given as a string ("1e400",
  // "70000") is checked the same way as a bare one. 0.015 with 2 decimals would become 0.02.
  // 2147483648 is one past the 32-bit maximum.
  struct Case {
    std::string Line;
    std::string Error;
  } cases[] = {
      {R"({"Code":7,"Name":"abcdefghijklmnopqrstuvwxyz"})",
       R"(line 2: field 'Name': "abcdefghijklmnopqrstuvwxyz" is 26 characters long, the field holds 20)"},
      {R"({"Code":7,"City":"Dep\u00f3sitos del Norte"})",
       "line 2: field 'City': \"Dep\xC3\xB3sitos del Norte\" is 19 characters long, the field holds 10"},
      {R"({"Code":7,"Raw":"AQIDBAUG"})", R"(line 2: field 'Raw': "AQIDBAUG" is 6 bytes long, the field holds 4)"},
      {R"({"Code":7,"Rate":1e400})", "line 2: field 'Rate': 1e400 is beyond the range of a float"},
      {R"({"Code":7,"Rate":-1.5E309})", "line 2: field 'Rate': -1.5E309 is beyond the range of a float"},
      {R"({"Code":7,"Rate":"1e400"})", "line 2: field 'Rate': 1e400 is beyond the range of a float"},
      {R"({"Code":7,"Rate":1e-400})",
       "line 2: field 'Rate': 1e-400 is too close to zero for a float (it would be stored as 0)"},
      {R"({"Code":7,"Amount":"1.234"})",
       "line 2: field 'Amount': 1.234 would be stored as 1.23 (the field keeps 2 decimals)"},
      {R"({"Code":7,"Amount":0.015})",
       "line 2: field 'Amount': 0.015 would be stored as 0.02 (the field keeps 2 decimals)"},
      {R"({"Code":7,"Born":"2024-02-29 10:30"})",
       "line 2: field 'Born': \"2024-02-29 10:30\" would be stored as 2024-02-29 (a date field keeps no time "
       "of day)"},
      {R"({"Code":7,"Born":45000.25})",
       "line 2: field 'Born': 45000.25 would be stored as 2023-03-15 (a date field keeps no time of day)"},
      {R"({"Code":7,"At":1.5})", "line 2: field 'At': 1.5 would be stored as 12:00:00.000 (a time field keeps no date)"},
      {R"({"Code":7,"Born":"0000-12-31"})", "line 2: field 'Born': \"0000-12-31\" is not a date or time"},
      {R"({"Code":7,"Born":1e7})", "line 2: field 'Born': '10000000' is not a valid date and time"},
      {R"({"Code":7,"Count":32768})", "line 2: field 'Count': 32768 is not a valid value for field 'Count'"},
      {R"({"Code":7,"Word":-1})", "line 2: field 'Word': -1 is not a valid value for field 'Word'"},
      {R"({"Code":2147483648})", "line 2: field 'Code': 2147483648 is not a valid value for field 'Code'"},
      {R"({"Code":7,"Big":9223372036854775808})",
       "line 2: field 'Big': 9223372036854775808 is beyond the range of a 64-bit integer"},
      {R"({"Code":7,"Count":"70000"})", "line 2: field 'Count': 70000 is not a valid value for field 'Count'"},
  };
  // Each case gets a fresh table of its own, so the single record counted at the end belongs to
  // that case alone.
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "T" + std::to_string(n++);
    CreateEngineTable(Dir.Path(), name, StandardTable());
    const ProgramRun run = Vorlex({"import", Table(name), "-"}, "{\"Code\":1}\n" + c.Line + "\n{\"Code\":9}\n");
    EXPECT_EQ(run.Code, tool::EXIT_ERROR) << c.Line;
    EXPECT_EQ(run.Out, "1 records appended\n") << c.Line;
    // Only the start of stderr is compared. 8 is the length of "vorlex: ", so any text after the
    // expected message is allowed.
    EXPECT_EQ(run.Err.substr(0, 8 + c.Error.size()), "vorlex: " + c.Error) << c.Line;
    // One exported record shows that neither the refused line nor the one after it was stored.
    EXPECT_EQ(Lines(Vorlex({"export", Table(name)}).Out).size(), 1u) << c.Line;
  }
}

// --truncate cuts texts longer than their fields and counts them; bytes are
// never cut.
TEST_F(ProgramTest, TruncateCutsLongTextsAndCountsThem) {
  // Name loses 6 of its 26 letters, and "Villanueva de la Serena" (23 characters) is cut to 10.
  // "Barcelona" (9) fits and is left whole. The third record's 6 bytes of Raw exceed the field's 4
  // and are refused rather than cut.
  const ProgramRun run = Vorlex({"import", Table(), "-", "--truncate"},
                                "{\"Code\":1,\"Name\":\"abcdefghijklmnopqrstuvwxyz\",\"City\":\"Barcelona\"}\n"
                                "{\"Code\":2,\"Name\":\"Ana\",\"City\":\"Villanueva de la Serena\"}\n"
                                "{\"Code\":3,\"Raw\":\"AQIDBAUG\"}\n");
  EXPECT_EQ(run.Code, tool::EXIT_ERROR);
  EXPECT_EQ(run.Out, "2 records appended\n2 values cut to the length of their field (--truncate)\n");
  EXPECT_NE(run.Err.find("line 3: field 'Raw'"), std::string::npos) << run.Err;
  const std::vector<std::string> rows = Lines(Vorlex({"export", Table()}).Out);
  ASSERT_EQ(rows.size(), 2u);
  // "abcdefghijklmnopqrst" is the first 20 of the 26 letters, the length of Name.
  EXPECT_EQ(json::Parse(rows[0]).Find("Name")->AsString(), "abcdefghijklmnopqrst");
  EXPECT_EQ(json::Parse(rows[0]).Find("City")->AsString(), "Barcelona");
  EXPECT_EQ(json::Parse(rows[1]).Find("City")->AsString(), "Villanueva");

  // With nothing to cut, the count line is not printed and the exit code is 0.
  const ProgramRun exact = Vorlex({"import", Table(), "-", "--truncate"}, "{\"Code\":4,\"Name\":\"Eva\"}\n");
  EXPECT_EQ(exact.Code, 0) << exact.Err;
  EXPECT_EQ(exact.Out, "1 records appended\n");
}

// Every type the tool knows, with the values at its edges: what export
// writes, import stores again exactly, and export writes the same again.
TEST_F(ProgramTest, ExportAndImportRoundTripEveryType) {
  // One field of each type the tool knows. Bc0 is a BCD of size 0. The index with an empty name
  // and ixPrimary is the primary key on Id.
  WriteFile(Dir.File("all.json"), R"({"indexPageSize": 4096, "blobBlockSize": 64, "fields": [
      {"name": "Id", "type": "ftInteger"}, {"name": "S", "type": "ftString", "size": 10},
      {"name": "Fx", "type": "ftFixedChar", "size": 4}, {"name": "Si", "type": "ftSmallint"},
      {"name": "I", "type": "ftInteger"}, {"name": "W", "type": "ftWord"}, {"name": "L", "type": "ftLargeint"},
      {"name": "B", "type": "ftBoolean"}, {"name": "F", "type": "ftFloat"}, {"name": "C", "type": "ftCurrency"},
      {"name": "Bc", "type": "ftBCD", "size": 4}, {"name": "Bc0", "type": "ftBCD", "size": 0},
      {"name": "D", "type": "ftDate"}, {"name": "T", "type": "ftTime"}, {"name": "Ts", "type": "ftDateTime"},
      {"name": "By", "type": "ftBytes", "size": 4}, {"name": "Vb", "type": "ftVarBytes", "size": 6},
      {"name": "M", "type": "ftMemo"}, {"name": "Gr", "type": "ftGraphic"}, {"name": "Bl", "type": "ftBlob"},
      {"name": "Ai", "type": "ftAutoInc"}, {"name": "G", "type": "ftGuid"}],
    "indexes": [{"name": "", "fields": "Id", "options": ["ixPrimary", "ixUnique"]},
                {"name": "ByS", "fields": "S"}]})");
  ASSERT_EQ(Vorlex({"create", Table("All"), "--schema", Dir.File("all.json")}).Code, 0);
  // Record 1 holds each type's lowest values and record 2 its highest: 5e-324 is the smallest
  // positive double, and 1.7976931348623157e+308 is the largest. Later records check -0, the
  // special floats given as strings ("NaN", "Infinity", "-Infinity"), a leap day, a millisecond
  // past noon, and -2.2250738585072014e-308, the smallest normal double magnitude. The memo
  // includes CR, LF, tab, a quote and a NUL.
  const std::vector<std::string> records = {
      R"({"Id":1,"S":"\u00d1and\u00fa \u20ac12","Fx":"ab  ","Si":-32768,"I":-2147483648,"W":0,)"
      R"("L":-9223372036854775808,"B":false,"F":5e-324,"C":-922337203.6854,"Bc":"-922337203685477.5807",)"
      R"("Bc0":"-7","D":"0001-01-01","T":"00:00:00.000","Ts":"0001-01-01 00:00:00.000","By":"AAECAw==",)"
      R"("Vb":"","M":"l\u00ednea 1\r\nl\u00ednea \"2\"\t\u0000fin","Gr":"AAD/AP8=","Bl":"AA==",)"
      R"("G":"{01234567-89AB-CDEF-0123-456789ABCDEF}"})",
      R"({"Id":2,"S":"abcdefghij","Fx":"wxyz","Si":32767,"I":2147483647,"W":65535,)"
      R"("L":9223372036854775807,"B":true,"F":1.7976931348623157e+308,"C":0.0001,)"
      R"("Bc":"922337203685477.5807","Bc0":"123456789012345","D":"9999-12-31","T":"23:59:59.999",)"
      R"("Ts":"9999-12-31 23:59:59.999","By":"/////w==","Vb":"AAEC/w==","M":"","Gr":null,"Bl":null})",
      R"({"Id":3,"F":-0,"Bc":"0.0001"})",
      R"({"Id":4,"F":"NaN"})",
      R"({"Id":5,"F":"Infinity"})",
      R"({"Id":6,"F":"-Infinity","T":"12:00:00.001","Ts":"2024-02-29 23:59:58.999"})",
      R"({"Id":7,"F":0.1,"C":19.99,"D":"2024-02-29","By":"AAAAAA=="})",
      R"({"Id":8,"F":-2.2250738585072014e-308,"S":"","Fx":"    "})",
  };
  std::string file;
  for (const std::string& line : records) file += line + "\n";
  const ProgramRun imported = Vorlex({"import", Table("All"), "-"}, file);
  ASSERT_EQ(imported.Code, 0) << imported.Err;
  const ProgramRun exported = Vorlex({"export", Table("All")});
  ASSERT_EQ(exported.Code, 0) << exported.Err;
  const std::vector<std::string> rows = Lines(exported.Out);
  ASSERT_EQ(rows.size(), records.size());
  // What was given comes back as given (numbers compared by value).
  for (size_t i = 0; i < rows.size(); ++i) {
    const json::TValue got = json::Parse(rows[i]);
    const json::TValue given = json::Parse(records[i]);
    // Only keys the input gave are checked, so fields left out (Ai is never given) may come back
    // with any value.
    for (const auto& [key, value] : given.Members()) {
      const json::TValue* back = got.Find(key);
      ASSERT_NE(back, nullptr) << key;
      // Numbers are compared by value, so a different spelling still matches. signbit also
      // separates -0 from 0, which == cannot.
      if (value.IsNumber() && back->IsNumber()) {
        EXPECT_EQ(value.AsDouble(), back->AsDouble()) << i << " " << key;
        EXPECT_EQ(std::signbit(value.AsDouble()), std::signbit(back->AsDouble())) << i << " " << key;
      } else if (key == "M" && value.IsString() && value.AsString().empty()) {
        // The memo M comes back as null or as empty text.
        EXPECT_TRUE(back->IsNull() || back->AsString().empty()) << i << " " << key;  // an empty memo is none
      } else if ((key == "S" || key == "Vb") && value.IsString() && value.AsString().empty()) {
        // Empty text in S or Vb may likewise come back as null or empty.
        EXPECT_TRUE(back->IsNull() || back->AsString().empty()) << i << " " << key;
      } else {
        // Everything else must match as written text: strings such as "NaN", base64, dates, times,
        // GUIDs and booleans.
        EXPECT_EQ(json::Write(*back), json::Write(value)) << i << " " << key;
      }
    }
  }

  // The export imports into a table of the same schema and exports the
  // same text again.
  ASSERT_EQ(Vorlex({"create", Table("Again"), "--schema", Dir.File("all.json")}).Code, 0);
  // The export text, imported into a new table of the same schema, must export to exactly the same
  // text, so export output round-trips unchanged.
  const ProgramRun again = Vorlex({"import", Table("Again"), "-"}, exported.Out);
  ASSERT_EQ(again.Code, 0) << again.Err;
  EXPECT_EQ(Vorlex({"export", Table("Again")}).Out, exported.Out);
}

// ---- upgrade: a file that is no table ----------------------------------------------------------

// Random bytes, whatever their version byte says, are no table: upgrade
// refuses them with exit 2 and says so, and changes no file. Real tables of
// every version still upgrade, or are left alone when current.
TEST_F(ProgramTest, UpgradeRefusesFilesThatAreNoTable) {
  // The fixed seed gives the same random files on every run, so a failing case can be reproduced.
  std::mt19937 random(23);
  auto bytes = [&](size_t count) {
    std::string out(count, '\0');
    for (char& c : out) c = static_cast<char>(random() & 0xFF);
    return out;
  };
  // The version byte is at offset 8 of every table file.
  for (int version : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 200}) {
    for (size_t size : {size_t{3}, size_t{200}, size_t{40000}}) {
      std::string data = bytes(size);
      // A 3-byte file has no offset 8, so it stays fully random whatever the version.
      if (version >= 0 && size > 8) data[8] = static_cast<char>(version);
      WriteFile(Dir.File("x.dat"), data);
      // The index file beside it is random too, so neither file of the pair looks like a table.
      WriteFile(Dir.File("x.idx"), bytes(8192));
      const ProgramRun run = Vorlex({"upgrade", Table("x")});
      EXPECT_EQ(run.Code, tool::EXIT_ERROR) << version << " " << size << ": " << run.Out;
      EXPECT_NE(run.Err.find("is not a table of any known engine version"), std::string::npos)
          << version << " " << size << ": " << run.Err;
      EXPECT_EQ(run.Out, "") << version << " " << size;
      // The data file is unchanged byte for byte, so the refusal wrote nothing to it.
      EXPECT_EQ(ReadFile(Dir.File("x.dat")), data);
    }
  }

  // A current table is left alone; one stamped with a later version by this
  // engine family is too, with its own line.
  const ProgramRun current = Vorlex({"upgrade", Table()});
  EXPECT_EQ(current.Code, 0) << current.Err;
  // The fixture's Customers table is already current, so upgrade leaves it alone and exits 0.
  EXPECT_EQ(current.Out, "Customers is already at the highest table version of 4.00, upgrade aborted\n");
  std::string later = ReadFile(Table() + ".dat");
  // Byte 7 at offset 8 of a copy of a current table makes it look newer. Its index file is copied
  // unchanged next to it.
  later[8] = 7;
  WriteFile(Dir.File("Later.dat"), later);
  WriteFile(Dir.File("Later.idx"), ReadFile(Table() + ".idx"));
  const ProgramRun newer = Vorlex({"upgrade", Table("Later")});
  // Unlike random bytes, a newer table is no error and exits 0.
  EXPECT_EQ(newer.Code, 0) << newer.Err;
  EXPECT_EQ(newer.Out,
            "Later is already at a higher table version then the current engine version, upgrade aborted\n");

  // Tables of the earlier formats still upgrade; an old index file of
  // another version than its data file is no part of the table.
  WriteFile(Dir.File("old.json"), R"({"fields": [{"name": "Code", "type": "ftInteger"},
      {"name": "Name", "type": "ftString", "size": 12}, {"name": "Notes", "type": "ftMemo"}],
    "indexes": [{"name": "", "fields": "Code", "options": ["ixPrimary", "ixUnique"]}]})");
  const std::string records = "{\"Code\":1,\"Name\":\"uno\",\"Notes\":\"nota\"}\n{\"Code\":2,\"Name\":\"dos\"}\n";
  // make-old-table builds the table in each earlier format 0 to 5, with two records and one memo
  // value. After upgrade, both records must still export.
  for (int version : {0, 1, 2, 3, 4, 5}) {
    const std::string name = "Old" + std::to_string(version);
    const ProgramRun made = Vorlex({"make-old-table", Table(name), "--version", std::to_string(version), "--schema",
                                    Dir.File("old.json"), "--records", "-"},
                                   records);
    ASSERT_EQ(made.Code, 0) << made.Err;
    const ProgramRun upgraded = Vorlex({"upgrade", Table(name)});
    EXPECT_EQ(upgraded.Code, 0) << version << ": " << upgraded.Err;
    EXPECT_EQ(Lines(Vorlex({"export", Table(name)}).Out).size(), 2u) << version;
  }
  ASSERT_EQ(Vorlex({"make-old-table", Table("Mixed"), "--version", "3", "--schema", Dir.File("old.json"),
                    "--records", "-"},
                   records)
                .Code,
            0);
  // Mixed starts as a version 3 table, and only its index gets version 4 at offset 8. Upgrade must
  // then refuse the pair as no table.
  std::string index = ReadFile(Dir.File("Mixed.idx"));
  index[8] = 4;
  WriteFile(Dir.File("Mixed.idx"), index);
  const ProgramRun mixed = Vorlex({"upgrade", Table("Mixed")});
  EXPECT_EQ(mixed.Code, tool::EXIT_ERROR);
  EXPECT_NE(mixed.Err.find("is not a table of any known engine version"), std::string::npos) << mixed.Err;
}

// ---- tables other processes hold ---------------------------------------------------------------

// A process that holds a table open, exclusively or shared, until told to
// let it go.
class THolder {
 public:
  // The child process opens the table in the given mode, exclusive or shared, and the constructor
  // expects FChild.Ready() to give 0 before the holder is used.
  THolder(const std::string& directory, const std::string& name, bool exclusive)
      : FChild([=] {
          // The table object is never closed in the lambda, so the table stays open for as long as
          // the child process lives.
          auto* table = new TVORLEXTable();  // open until the process ends
          table->SetDatabaseName(directory);
          table->SetTableName(name);
          table->SetExclusive(exclusive);
          table->Open();
          return 0;
        }) {
    EXPECT_EQ(FChild.Ready(), 0);
  }
  // Returns FChild.Finish(); the tests expect 0.
  int Release() { return FChild.Finish(); }

 private:
  ChildProcess FChild;
};

TEST_F(ProgramTest, WaitsForATableAnotherProcessHolds) {
  using TClock = std::chrono::steady_clock;
  // A first record with Code 1 is stored so the final count can be checked. Of the later imports,
  // only Code 3 is stored, which gives 2 records.
  ASSERT_EQ(Vorlex({"import", Table(), "-"}, "{\"Code\":1}\n").Code, 0);

  // Held exclusively (a verify, a repair): readers and writers wait; with
  // --wait 0 they say at once that another process holds the table.
  {
    THolder holder(Dir.Path(), "Customers", true);
    // The wait is given as a separate value, as "--wait=0", and as the fraction "0.2". Export,
    // import and schema must each fail with the held-table message while the table is held
    // exclusively.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--wait", "0", "export", Table()},
          std::vector<std::string>{"--wait=0", "import", Table(), "-"},
          std::vector<std::string>{"--wait", "0.2", "schema", Table()}}) {
      const ProgramRun run = Vorlex(args, "{\"Code\":2}\n");
      EXPECT_EQ(run.Code, tool::EXIT_ERROR) << testing::PrintToString(args);
      EXPECT_NE(run.Err.find("Error # 11013 Access denied to table or backup file 'Customers': another process "
                             "holds the table"),
                std::string::npos)
          << run.Err;
    }
    // A waiting import goes on once the table is let go.
    ProgramRun waited;
    // The import runs on another thread with a 60-second wait. The 300 ms pause lets it start
    // while the table is still held, and Release then lets it go on.
    std::thread importer([&] { waited = Vorlex({"--wait", "60", "import", Table(), "-"}, "{\"Code\":3}\n"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(holder.Release(), 0);
    importer.join();
    EXPECT_EQ(waited.Code, 0) << waited.Err;
    EXPECT_EQ(waited.Out, "1 records appended\n");
  }

  // Held shared (an import, an export): operations that need the table
  // alone wait.
  {
    THolder holder(Dir.Path(), "Customers", false);
    // While the table is held shared, verify, repair and empty each fail with --wait 0.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--wait", "0", "verify", Table()},
                                                 std::vector<std::string>{"--wait", "0", "repair", Table()},
                                                 std::vector<std::string>{"--wait", "0", "empty", Table()}}) {
      const ProgramRun run = Vorlex(args);
      EXPECT_EQ(run.Code, tool::EXIT_ERROR) << testing::PrintToString(args);
      EXPECT_NE(run.Err.find("another process holds the table"), std::string::npos) << run.Err;
    }
    ProgramRun verified;
    // verify, given no --wait, is expected to exit 0 once the holder releases the table.
    std::thread verifier([&] { verified = Vorlex({"verify", Table()}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(holder.Release(), 0);
    verifier.join();
    EXPECT_EQ(verified.Code, 0) << verified.Err;
  }
  // Code 1 and Code 3 are stored; the imports with Code 2 were refused.
  EXPECT_EQ(Lines(Vorlex({"export", Table()}).Out).size(), 2u);

  // Errors that waiting does not mend come at once, whatever --wait says.
  const TClock::time_point start = TClock::now();
  const ProgramRun missing = Vorlex({"--wait", "60", "export", Table("Missing")});
  EXPECT_EQ(missing.Code, tool::EXIT_ERROR);
  EXPECT_NE(missing.Err.find("Error # 11010"), std::string::npos) << missing.Err;
  // A 600-byte file of 'j' stands as a data file that is no table.
  WriteFile(Dir.File("junk.dat"), std::string(600, 'j'));
  const ProgramRun junk = Vorlex({"--wait", "60", "export", Table("junk")});
  EXPECT_EQ(junk.Code, tool::EXIT_ERROR);
  EXPECT_LT(TClock::now() - start, std::chrono::seconds(20));

  // A wait that is not a number is a usage error.
  EXPECT_EQ(Vorlex({"--wait", "soon", "export", Table()}).Code, tool::EXIT_USAGE);
  EXPECT_NE(Vorlex({"--help"}).Out.find("--wait SECONDS"), std::string::npos);
}

// ---- many processes on one table ---------------------------------------------------------------

// Processes appending to one table at once while others export and verify
// it in a loop: every record arrives once, the table verifies clean, and
// no process fails for a table another one held. (A sample of the load;
// scripts/load-test runs the full one.)
TEST_F(ProgramTest, ConcurrentImportsAndReadsLoseNothing) {
  // 8 writers with 60 records each give the 480 records counted at the end.
  constexpr int kWriters = 8;
  constexpr int kRecords = 60;
  WriteFile(Dir.File("load.json"), R"({"fields": [{"name": "Writer", "type": "ftInteger"},
      {"name": "Seq", "type": "ftInteger"}, {"name": "Name", "type": "ftString", "size": 30},
      {"name": "Notes", "type": "ftMemo"}],
    "indexes": [{"name": "ByWriterSeq", "fields": "Writer;Seq", "options": ["ixUnique"]}]})");
  ASSERT_EQ(Vorlex({"create", Table("Load"), "--schema", Dir.File("load.json")}).Code, 0);

  std::vector<ProgramRun> writers(kWriters);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    std::string input;
    for (int i = 0; i < kRecords; ++i) {
      // Name "w<w> r<i>" carries the record's key so its content can be checked later. Every fifth
      // record (i = 0, 5, ...) gets a 200-character memo of the letter 'a' + w, so writer 3's
      // memos are all 'd'.
      input += "{\"Writer\":" + std::to_string(w) + ",\"Seq\":" + std::to_string(i) + ",\"Name\":\"w" +
               std::to_string(w) + " r" + std::to_string(i) + "\"" +
               (i % 5 == 0 ? ",\"Notes\":\"" + std::string(200, static_cast<char>('a' + w)) + "\"" : "") + "}\n";
    }
    // w and input are copied into the lambda because both change with the next loop turn. Each
    // thread writes only its own slot writers[w], so no lock is needed.
    threads.emplace_back([&, w, input] { writers[w] = Vorlex({"import", Table("Load"), "-"}, input); });
  }
  std::vector<std::string> readerFailures;
  std::mutex failures;
  std::atomic<bool> done{false};
  // Each counter is changed only by its own thread and read only after both threads are joined.
  int exports = 0, verifies = 0;
  std::thread exporter([&] {
    while (!done) {
      const ProgramRun run = Vorlex({"export", Table("Load")});
      ++exports;
      // An export counts as whole only if it exits 0 and every line it wrote parses as a JSON
      // object.
      bool whole = run.Code == 0;
      for (const std::string& line : Lines(run.Out)) whole = whole && json::Parse(line).IsObject();
      if (!whole) {
        std::lock_guard<std::mutex> hold(failures);
        readerFailures.push_back("export: " + run.Err);
      }
    }
  });
  std::thread verifier([&] {
    while (!done) {
      const ProgramRun run = Vorlex({"verify", Table("Load")});
      ++verifies;
      if (run.Code != 0) {
        std::lock_guard<std::mutex> hold(failures);
        readerFailures.push_back("verify: " + run.Out + run.Err);
      }
    }
  });
  for (std::thread& t : threads) t.join();
  // done is set only after every writer has finished, so the readers loop through the whole write
  // phase.
  done = true;
  exporter.join();
  verifier.join();

  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(writers[w].Code, 0) << w << ": " << writers[w].Err;
    EXPECT_EQ(writers[w].Out, std::to_string(kRecords) + " records appended\n") << w;
  }
  EXPECT_EQ(readerFailures, std::vector<std::string>{});
  // At least one export and one verify ran while the imports did.
  EXPECT_GT(exports, 0);
  EXPECT_GT(verifies, 0);

  const ProgramRun verified = Vorlex({"verify", Table("Load")});
  EXPECT_EQ(verified.Code, 0) << verified.Out;
  // seen counts each (Writer, Seq) pair. Exactly 480 keys, each seen once, means no record was
  // lost or stored twice.
  std::map<std::pair<int64_t, int64_t>, int> seen;
  for (const std::string& line : Lines(Vorlex({"export", Table("Load")}).Out)) {
    const json::TValue record = json::Parse(line);
    const int64_t w = record.Find("Writer")->AsInteger(), i = record.Find("Seq")->AsInteger();
    ++seen[{w, i}];
    EXPECT_EQ(record.Find("Name")->AsString(), "w" + std::to_string(w) + " r" + std::to_string(i));
    if (i % 5 == 0) {
      EXPECT_EQ(record.Find("Notes")->AsString(), std::string(200, static_cast<char>('a' + w)));
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kRecords));
  for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key.first << "/" << key.second;
}

}  // namespace
}  // namespace vorlex::test
