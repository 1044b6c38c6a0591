// Fuzz target of the JSON lines `vorlex import` reads: arbitrary bytes are
// imported, through the tool run in-process, into a table with a field of
// every kind (made once in a scratch directory and put back before each
// input). What is checked:
//
// - nothing crashes, hangs or leaks; the import exits 0, or 2 with a message
//   (a bad line or a refused record), and says how many records it
//   appended;
// - the table holds exactly that many records afterwards and verifies clean;
// - what was imported comes back: the export of the table, imported into
//   the empty table again, is accepted whole and exports the same lines
//   (but for the record identifiers, which the table gives);
// - each line that is JSON reads back the same from what the writer makes
//   of it.
// A CSV reader does not exist yet; when the tool gets one it belongs here.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/toolrun.h"
#include "vorlex/json.h"

namespace vorlex::fuzz {
namespace {

constexpr const char* kSchema = R"({"fields": [
  {"name": "Code", "type": "ftInteger"},
  {"name": "Name", "type": "ftString", "size": 10},
  {"name": "Amount", "type": "ftBCD", "size": 2},
  {"name": "Price", "type": "ftCurrency"},
  {"name": "Born", "type": "ftDate"},
  {"name": "At", "type": "ftTime"},
  {"name": "Stamp", "type": "ftDateTime"},
  {"name": "Active", "type": "ftBoolean"},
  {"name": "Small", "type": "ftSmallint"},
  {"name": "Word", "type": "ftWord"},
  {"name": "Big", "type": "ftLargeint"},
  {"name": "Rate", "type": "ftFloat", "min": "-1000", "max": "1000"},
  {"name": "Raw", "type": "ftBytes", "size": 4},
  {"name": "Var", "type": "ftVarBytes", "size": 6},
  {"name": "Fixed", "type": "ftFixedChar", "size": 3},
  {"name": "Wide", "type": "ftWideString", "size": 5},
  {"name": "Guid", "type": "ftGuid"},
  {"name": "Notes", "type": "ftMemo"},
  {"name": "Photo", "type": "ftGraphic"},
  {"name": "Serial", "type": "ftAutoInc"},
  {"name": "Needed", "type": "ftString", "size": 4, "required": true, "default": "x"}],
 "indexes": [
  {"name": "", "fields": "Code", "options": ["ixPrimary", "ixUnique"]},
  {"name": "ByName", "fields": "Name;Born", "options": ["ixCaseInsensitive"]}]})";

struct TTables {
  std::string Table;  // imported into
  std::string Again;  // the export imported again
  TTableBytes Empty;
};

const TTables& Tables() {
  static const TTables* tables = [] {
    const std::string& dir = ScratchDirectory("import");
    auto* t = new TTables{dir + "T", dir + "U", {}};
    const std::vector<std::string> args = {"create", t->Table, "--schema", "-"};
    const TToolRun run = Vorlex(args, kSchema);
    if (run.Code != 0) ToolFinding("the table of the import target cannot be made", Describe(args, run));
    t->Empty = ReadTableBytes(t->Table);
    return t;
  }();
  return *tables;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int64_t Appended(const std::string& out, const std::string& detail) {
  const std::string tail = " records appended\n";
  if (out.size() < tail.size() || out.compare(out.size() - tail.size(), tail.size(), tail) != 0)
    ToolFinding("the import does not say how many records it appended", detail);
  const size_t start = out.rfind('\n', out.size() - tail.size() - 1);
  return std::stoll(out.substr(start == std::string::npos ? 0 : start + 1));
}

// The import gives each record an identifier of its own: the exported
// lines compare without theirs.
std::string WithoutRecordIDs(const std::string& text) {
  std::string out;
  for (const std::string& line : Lines(text)) {
    const std::string prefix = "{\"RecordID\":";
    const size_t comma = line.rfind(prefix, 0) == 0 ? line.find(',') : std::string::npos;
    out += (comma == std::string::npos ? line : "{" + line.substr(comma + 1)) + "\n";
  }
  return out;
}

void CheckJson(const std::string& line) {
  json::TValue value;
  try {
    value = json::Parse(line);
  } catch (const json::TParseError&) {
    return;
  }
  const std::string written = json::Write(value);
  json::TValue again;
  try {
    again = json::Parse(written);
  } catch (const std::exception& e) {
    ToolFinding("the JSON writer wrote what the reader refuses", line + "\nwritten: " + written + "\n" + e.what());
  }
  if (json::Write(again) != written) ToolFinding("JSON does not read back the same", line + "\nwritten: " + written);
}

}  // namespace
}  // namespace vorlex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlex;
  using namespace vorlex::fuzz;
  const TTables& t = Tables();
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (const std::string& line : Lines(input)) CheckJson(line);

  WriteTableBytes(t.Table, t.Empty);
  const std::vector<std::string> import = {"import", t.Table, "-"};
  const TToolRun imported = Vorlex(import, input);
  const std::string detail = Describe(import, imported) + "\ninput:\n" + input;
  if (imported.Code != 0 && imported.Code != tool::EXIT_ERROR) ToolFinding("the import exits oddly", detail);
  if (imported.Code != 0 && imported.Err.empty()) ToolFinding("a failed import says nothing", detail);
  const int64_t appended = Appended(imported.Out, detail);

  const std::vector<std::string> verify = {"verify", t.Table};
  const TToolRun verified = Vorlex(verify);
  if (verified.Code != 0) ToolFinding("the table does not verify clean after an import", Describe(verify, verified) + "\n" + detail);

  const std::vector<std::string> exportT = {"export", t.Table};
  const TToolRun exported = Vorlex(exportT);
  if (exported.Code != 0) ToolFinding("the imported table cannot be exported", Describe(exportT, exported) + "\n" + detail);
  const std::vector<std::string> lines = Lines(exported.Out);
  if (static_cast<int64_t>(lines.size()) != appended) {
    ToolFinding("the table holds another number of records than the import appended",
                std::to_string(lines.size()) + " exported\n" + detail);
  }

  WriteTableBytes(t.Again, t.Empty);
  const std::vector<std::string> importAgain = {"import", t.Again, "-"};
  const TToolRun again = Vorlex(importAgain, exported.Out);
  if (again.Code != 0) {
    ToolFinding("the import refuses what the export wrote", Describe(importAgain, again) + "\n" + detail);
  }
  const std::vector<std::string> exportU = {"export", t.Again};
  const TToolRun reexported = Vorlex(exportU);
  if (WithoutRecordIDs(reexported.Out) != WithoutRecordIDs(exported.Out)) {
    ToolFinding("exported records imported again export differently",
                "first:\n" + exported.Out + "\nagain:\n" + reexported.Out + "\n" + detail);
  }
  return 0;
}
