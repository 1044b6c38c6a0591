// vorlex delete TABLE: deletes a table's files.
#include <ostream>

#include "vorlex/command.h"

namespace vorlex::tool {

namespace {

int RunDelete(TToolContext& context) {
  const TArgs args(context.Args, {});
  if (args.Positional().size() != 1) throw EUsage("one TABLE expected");
  std::unique_ptr<TVORLEXTable> table = TableOf(context, args.Positional()[0]);
  // TableOf only names the table here; the deletion itself runs inside WhileHeld, the same wrapper
  // the table-changing commands use around their change.
  WhileHeld(context, args.Positional()[0], true, [&] { table->DeleteTable(); });
  context.Out << "table deleted\n";
  return 0;
}

const TRegisterCommand kDelete{{"delete", "delete TABLE", "deletes a table's files", RunDelete}};

}  // namespace

}  // namespace vorlex::tool
