// vorlex empty TABLE: removes every record of a table; its fields, indexes
// and header values stay.
#include <ostream>

#include "vorlex/command.h"

namespace vorlex::tool {

namespace {

int RunEmpty(TToolContext& context) {
  const TArgs args(context.Args, {});
  if (args.Positional().size() != 1) throw EUsage("one TABLE expected");
  std::unique_ptr<TVORLEXTable> table = TableOf(context, args.Positional()[0]);
  WhileHeld(context, args.Positional()[0], true, [&] { table->EmptyTable(); });
  context.Out << "table emptied\n";
  return 0;
}

const TRegisterCommand kEmpty{{"empty", "empty TABLE", "removes every record of a table", RunEmpty}};

}  // namespace

}  // namespace vorlex::tool
