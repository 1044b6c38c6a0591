// vorlex import TABLE FILE|- [--truncate]: appends the records of a
// JSON-lines file (the encodings of export; fields not given take their
// defaults, a RecordID is ignored: the table gives each record its own) and
// prints how many were appended. The first bad line or refused record stops
// the import; the records before it stay. A value is stored as given or not
// at all: one its field cannot take whole (a text longer than the field, a
// number beyond its type, more decimals than kept, ...) refuses its record
// with the line, the field and the value. --truncate cuts texts longer than
// their string fields instead, and the count of values cut is printed at
// the end.
#include <fstream>
#include <istream>
#include <ostream>

#include "access/EDatabaseError.h"
#include "vorlex/command.h"
#include "vorlex/records.h"

namespace vorlex::tool {

namespace {

bool Blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

// Appends one record; the number of its values cut (with --truncate).
int64_t AppendLine(TVORLEXTable& table, const std::string& line, const TValueRules& rules) {
  const json::TValue record = json::Parse(line);
  if (!record.IsObject()) throw EInput("a record is a JSON object, found " + std::string(record.KindName()));
  table.Append();
  int64_t cut = 0;
  try {
    for (const auto& [key, value] : record.Members()) {
      if (key == "RecordID") continue;
      cut += FieldFromJson(table.FieldByName(FromUtf8(key, "field name")), value, rules) ? 1 : 0;
    }
    table.Post();
    return cut;
  } catch (...) {
    table.Cancel();
    throw;
  }
}

int RunImport(TToolContext& context) {
  const TArgs args(context.Args, {}, {"truncate"});
  const TValueRules rules{.TruncateStrings = args.Flag("truncate")};
  if (args.Positional().size() != 2) throw EUsage("TABLE and FILE expected");
  const std::string& path = args.Positional()[1];
  std::ifstream file;
  if (path != "-") {
    file.open(path, std::ios::binary);
    if (!file) throw EInput("cannot open " + path);
  }
  std::istream& in = path == "-" ? context.In : file;
  std::unique_ptr<TVORLEXTable> table = OpenTable(context, args.Positional()[0], false);
  int64_t appended = 0;
  int64_t cut = 0;
  // What was appended, also when a line stops the import.
  auto report = [&] {
    context.Out << appended << " records appended\n";
    if (cut > 0) context.Out << cut << " values cut to the length of their field (--truncate)\n";
  };
  size_t number = 0;
  std::string line;
  while (std::getline(in, line)) {
    ++number;
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Blank(line)) continue;
    try {
      cut += AppendLine(*table, line, rules);
    } catch (const EDatabaseError& e) {
      report();
      throw EInput("line " + std::to_string(number) + ": " + ErrorText(e));
    } catch (const std::exception& e) {
      report();
      throw EInput("line " + std::to_string(number) + ": " + e.what());
    }
    ++appended;
  }
  if (in.bad()) throw EInput("reading " + path + " failed");
  table->Close();
  report();
  return 0;
}

const TRegisterCommand kImport{{"import", "import TABLE FILE|- [--truncate]",
                                "appends the records of a JSON-lines file (- reads standard input)",
                                RunImport}};

}  // namespace

}  // namespace vorlex::tool
