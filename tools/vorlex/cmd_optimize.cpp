// vorlex optimize TABLE [--index NAME] [--no-backup]: rewrites a table with
// its records in the order of an index (the primary index by default),
// without gaps and with fresh indexes. The old files stay as backups
// (".dbk", ".ibk", ".bbk") unless --no-backup is given. Progress goes to
// standard error.
#include <ostream>

#include "vorlex/command.h"

namespace vorlex::tool {

namespace {

int RunOptimize(TToolContext& context) {
  const TArgs args(context.Args, {"index"}, {"no-backup"});
  if (args.Positional().size() != 1) throw EUsage("one TABLE expected");
  std::unique_ptr<TVORLEXTable> table = TableOf(context, args.Positional()[0]);
  table->OnOptimizeProgress = [&](TVORLEXTable&, uint16_t percent) {
    context.Err << "optimize: " << percent << "%\n";
  };
  const std::string index = FromUtf8(args.Option("index").value_or(""), "index name");
  WhileHeld(context, args.Positional()[0], true, [&] { table->OptimizeTable(index, args.Flag("no-backup")); });
  context.Out << "table optimized\n";
  return 0;
}

const TRegisterCommand kOptimize{{"optimize", "optimize TABLE [--index NAME] [--no-backup]",
                                  "rewrites a table in the order of an index, without gaps", RunOptimize}};

}  // namespace

}  // namespace vorlex::tool
