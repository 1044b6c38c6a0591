// vorlex export TABLE [--index NAME] [--format jsonl|csv]: the records in
// index order, one per line.
#include <ostream>

#include "vorlex/command.h"
#include "vorlex/records.h"

namespace vorlex::tool {

namespace {

int RunExport(TToolContext& context) {
  const TArgs args(context.Args, {"index", "format"});
  if (args.Positional().size() != 1) throw EUsage("one TABLE expected");
  const std::string format = args.Option("format").value_or("jsonl");
  // The format is checked before the table is opened, so a bad one fails without touching the
  // table.
  if (format != "jsonl" && format != "csv") throw EUsage("unknown format '" + format + "'");
  const bool csv = format == "csv";
  std::unique_ptr<TVORLEXTable> table =
      OpenTable(context, args.Positional()[0], true, args.Option("index").value_or(""));
  // The CSV header line is written once, before the first record, and also for a table with no
  // records.
  if (csv) context.Out << CsvHeader(*table) << "\n";
  for (table->First(); !table->Eof(); table->Next()) {
    context.Out << (csv ? RecordToCsvLine(*table) : RecordToJsonLine(*table)) << "\n";
  }
  table->Close();
  // Flushed so that every line has gone out before the command returns.
  context.Out.flush();
  return 0;
}

const TRegisterCommand kExport{{"export", "export TABLE [--index NAME] [--format jsonl|csv]",
                                "writes the records in index order (the primary index by default)",
                                RunExport}};

}  // namespace

}  // namespace vorlex::tool
