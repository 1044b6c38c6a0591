// vorlex empty TABLE: removes every record of a table; its fields, indexes
// and header values stay.
#include <ostream>

#include "vorlex/command.h"

namespace vorlex::tool {

namespace {

int RunEmpty(TToolContext& context) {
  const TArgs args(context.Args, {});
  if (args.Positional().size() != 1) throw EUsage("one TABLE expected");
  TableOf(context, args.Positional()[0])->EmptyTable();
  context.Out << "table emptied\n";
  return 0;
}

const TRegisterCommand kEmpty{{"empty", "empty TABLE", "removes every record of a table", RunEmpty}};

}  // namespace

}  // namespace vorlex::tool
