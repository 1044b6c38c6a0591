// vorlex rename TABLE NEWNAME: renames a table's files in its directory
// (NEWNAME is a name, not a path).
#include <ostream>

#include "vorlex/command.h"

namespace vorlex::tool {

namespace {

int RunRename(TToolContext& context) {
  const TArgs args(context.Args, {});
  if (args.Positional().size() != 2) throw EUsage("TABLE and NEWNAME expected");
  const std::string newName = FromUtf8(args.Positional()[1], "table name");
  if (newName.find_first_of("/\\") != std::string::npos) throw EUsage("NEWNAME is a name, not a path");
  std::unique_ptr<TVORLEXTable> table = TableOf(context, args.Positional()[0]);
  WhileHeld(context, args.Positional()[0], true, [&] { table->RenameTable(newName); });
  context.Out << "table renamed to " << ToUtf8(table->TableName()) << "\n";
  return 0;
}

const TRegisterCommand kRename{
    {"rename", "rename TABLE NEWNAME", "renames a table's files in its directory", RunRename}};

}  // namespace

}  // namespace vorlex::tool
