// vorlex schema TABLE: the table's definitions as a schema document (the
// document create and alter read).
#include <ostream>

#include "vorlex/command.h"
#include "vorlex/schema.h"

namespace vorlex::tool {

namespace {

int RunSchema(TToolContext& context) {
  const TArgs args(context.Args, {});
  if (args.Positional().size() != 1) throw EUsage("one TABLE expected");
  std::unique_ptr<TVORLEXTable> table = OpenTable(context, args.Positional()[0], true);
  const TTableSchema schema = ReadTableSchema(*table);
  table->Close();
  context.Out << json::Write(SchemaToJson(schema), true) << "\n";
  return 0;
}

const TRegisterCommand kSchema{{"schema", "schema TABLE",
                                "prints the field and index definitions of a table as a schema document",
                                RunSchema}};

}  // namespace

}  // namespace vorlex::tool
