// Fuzz target of the schema document `vorlex create` and `vorlex alter`
// read: arbitrary bytes are handed, through the tool run in-process, to a
// create of a new table and to an alteration of a small table with records
// (made once in a scratch directory and put back before each input). What
// is checked:
//
// - nothing crashes, hangs or leaks; each command exits 0, or 2 (a document
//   that is no schema, or a table the engine refuses) or 64 (a password
//   missing) with a message;
// - a table created from the document verifies clean, and the document
//   `vorlex schema` prints of it makes, through create, a table whose
//   document is the same;
// - an alteration that fails leaves the table as it was (the same files,
//   byte for byte); one that succeeds leaves a table that verifies clean and
//   holds every record, unless it reported a record lost; neither leaves
//   other files in the table's directory;
// - the document reads back the same from what the JSON writer makes of it.
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/toolrun.h"
#include "vorlex/json.h"

namespace vorlex::fuzz {
namespace {

constexpr const char* kPassword = "clave";

constexpr const char* kBaseSchema = R"({"fields": [
  {"name": "Code", "type": "ftInteger", "fieldNo": 1},
  {"name": "Name", "type": "ftString", "size": 10, "fieldNo": 2},
  {"name": "Amount", "type": "ftBCD", "size": 2, "fieldNo": 3},
  {"name": "Born", "type": "ftDate", "fieldNo": 4},
  {"name": "Notes", "type": "ftMemo", "fieldNo": 5}],
 "indexes": [
  {"name": "", "fields": "Code", "options": ["ixPrimary", "ixUnique"]},
  {"name": "ByName", "fields": "Name", "options": ["ixCaseInsensitive"]}]})";

constexpr const char* kBaseRecords =
    R"({"Code":1,"Name":"Ana","Amount":"12.50","Born":"1990-01-31","Notes":"una nota"}
{"Code":2,"Name":"Bruno","Amount":"-3","Born":"2001-12-01"}
{"Code":3,"Name":"Carla","Notes":"otra nota, algo m\u00e1s larga que la primera"}
{"Code":4}
{"Code":5,"Name":"Dami\u00e1n","Amount":"99999.99","Born":"1931-05-17"}
)";
constexpr int64_t kBaseCount = 5;

struct TTables {
  std::string Dir;
  std::string Base;     // altered
  std::string Created;  // created from the input
  std::string Again;    // created from what schema printed
  TTableBytes BaseBytes;
  std::set<std::string> Files;  // the directory before each input
};

std::vector<std::string> WithPassword(std::vector<std::string> args) {
  args.insert(args.begin(), {"--password", kPassword});
  return args;
}

const TTables& Tables() {
  static const TTables* tables = [] {
    const std::string& dir = ScratchDirectory("schema");
    auto* t = new TTables{dir, dir + "B", dir + "S", dir + "S2", {}, {}};
    const std::vector<std::string> create = {"create", t->Base, "--schema", "-"};
    const TToolRun made = Vorlex(create, kBaseSchema);
    if (made.Code != 0) ToolFinding("the table of the schema target cannot be made", Describe(create, made));
    const std::vector<std::string> import = {"import", t->Base, "-"};
    const TToolRun filled = Vorlex(import, kBaseRecords);
    if (filled.Code != 0) ToolFinding("the table of the schema target cannot be filled", Describe(import, filled));
    t->BaseBytes = ReadTableBytes(t->Base);
    t->Files = Names(dir);
    return t;
  }();
  return *tables;
}

void RemoveTable(const std::string& table) {
  std::error_code ec;
  for (const char* extension : {".dat", ".idx", ".blb"}) std::filesystem::remove(table + extension, ec);
}

bool Encrypted(const std::string& document) {
  try {
    const json::TValue value = json::Parse(document);
    const json::TValue* encrypted = value.IsObject() ? value.Find("encrypted") : nullptr;
    return encrypted && encrypted->IsBoolean() && encrypted->AsBoolean();
  } catch (const std::exception&) {
    return false;
  }
}

void CheckJson(const std::string& text) {
  json::TValue value;
  try {
    value = json::Parse(text);
  } catch (const json::TParseError&) {
    return;
  }
  for (bool pretty : {false, true}) {
    const std::string written = json::Write(value, pretty);
    json::TValue again;
    try {
      again = json::Parse(written);
    } catch (const std::exception& e) {
      ToolFinding("the JSON writer wrote what the reader refuses", text + "\nwritten: " + written + "\n" + e.what());
    }
    if (json::Write(again, pretty) != written)
      ToolFinding("JSON does not read back the same", text + "\nwritten: " + written);
  }
}

void CheckExit(const char* what, const std::vector<std::string>& args, const TToolRun& run, const std::string& input) {
  const bool known = run.Code == 0 || run.Code == tool::EXIT_ERROR || run.Code == tool::EXIT_USAGE;
  if (!known || (run.Code != 0 && run.Err.empty())) {
    ToolFinding(what, Describe(args, run) + "\ninput:\n" + input);
  }
}

int64_t Records(const std::string& table, const std::string& detail) {
  const std::vector<std::string> args = WithPassword({"export", table});
  const TToolRun run = Vorlex(args);
  if (run.Code != 0) ToolFinding("the table cannot be exported", Describe(args, run) + "\n" + detail);
  int64_t count = 0;
  for (char c : run.Out) count += c == '\n';
  return count;
}

void CheckVerifies(const char* what, const std::string& table, const std::string& detail) {
  const std::vector<std::string> args = WithPassword({"verify", table});
  const TToolRun run = Vorlex(args);
  if (run.Code != 0) ToolFinding(what, Describe(args, run) + "\n" + detail);
}

// The document schema prints of a table.
std::string SchemaOf(const std::string& table, const std::string& detail) {
  const std::vector<std::string> args = WithPassword({"schema", table});
  const TToolRun run = Vorlex(args);
  if (run.Code != 0) ToolFinding("the schema of a table the tool made cannot be printed", Describe(args, run) + "\n" + detail);
  return run.Out;
}

void Create(const TTables& t, const std::string& input, bool password) {
  RemoveTable(t.Created);
  std::vector<std::string> args = WithPassword({"create", t.Created, "--schema", "-"});
  if (password) args.insert(args.end(), {"--new-password", kPassword});
  const TToolRun run = Vorlex(args, input);
  CheckExit("the create exits oddly", args, run, input);
  const std::string detail = Describe(args, run) + "\ninput:\n" + input;
  if (run.Code != 0) {
    if (std::filesystem::exists(t.Created + ".dat")) ToolFinding("a failed create left a table", detail);
    return;
  }
  CheckVerifies("a table created from a document does not verify clean", t.Created, detail);
  const std::string printed = SchemaOf(t.Created, detail);
  RemoveTable(t.Again);
  std::vector<std::string> again = WithPassword({"create", t.Again, "--schema", "-"});
  if (Encrypted(printed)) again.insert(again.end(), {"--new-password", kPassword});
  const TToolRun remade = Vorlex(again, printed);
  if (remade.Code != 0) {
    ToolFinding("the create refuses the document schema printed", Describe(again, remade) + "\nprinted:\n" + printed + "\n" + detail);
  }
  const std::string reprinted = SchemaOf(t.Again, detail);
  if (reprinted != printed) {
    ToolFinding("a table made from a printed document prints another one",
                "first:\n" + printed + "\nagain:\n" + reprinted + "\n" + detail);
  }
  RemoveTable(t.Again);
  RemoveTable(t.Created);
}

void Alter(const TTables& t, const std::string& input, bool password) {
  WriteTableBytes(t.Base, t.BaseBytes);
  std::vector<std::string> args = WithPassword({"alter", t.Base, "--schema", "-", "--no-backup"});
  if (password) args.insert(args.end(), {"--new-password", kPassword});
  const TToolRun run = Vorlex(args, input);
  CheckExit("the alter exits oddly", args, run, input);
  const std::string detail = Describe(args, run) + "\ninput:\n" + input;
  if (run.Code != 0) {
    if (ReadTableBytes(t.Base) != t.BaseBytes) ToolFinding("a failed alter changed the table", detail);
  } else {
    CheckVerifies("an altered table does not verify clean", t.Base, detail);
    const bool lostRecords = run.Out.find("lost dlKeyViolation") != std::string::npos ||
                             run.Out.find("lost dlValidityCheckFail") != std::string::npos;
    const int64_t count = Records(t.Base, detail);
    if (!lostRecords && count != kBaseCount) {
      ToolFinding("the alter lost records without a word", std::to_string(count) + " records left\n" + detail);
    }
  }
  // The BLOB file goes with the last BLOB field; nothing else comes or goes.
  std::set<std::string> now = Names(t.Dir);
  now.insert("B.blb");
  if (now != t.Files) ToolFinding("the alter left other files", Joined(now) + "\n" + detail);
}

}  // namespace
}  // namespace vorlex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlex::fuzz;
  const TTables& t = Tables();
  const std::string input(reinterpret_cast<const char*>(data), size);
  CheckJson(input);
  Create(t, input, (size & 1) != 0);
  Alter(t, input, (size & 2) != 0);
  return 0;
}
