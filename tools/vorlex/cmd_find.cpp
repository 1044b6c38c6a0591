// vorlex find TABLE [--index NAME] VALUE...: the record with that key (the
// first fields of the index), as export writes it; exit 1 when there is
// none.
#include <ostream>

#include "vorlex/command.h"
#include "vorlex/records.h"

namespace vorlex::tool {

namespace {

int RunFind(TToolContext& context) {
  const TArgs args(context.Args, {"index"});
  if (args.Positional().size() < 2) throw EUsage("TABLE and at least one VALUE expected");
  std::vector<TVariant> values;
  for (size_t i = 1; i < args.Positional().size(); ++i)
    values.emplace_back(FromUtf8(args.Positional()[i], "value"));
  std::unique_ptr<TVORLEXTable> table =
      OpenTable(context, args.Positional()[0], true, args.Option("index").value_or(""));
  const uint8_t keyFields = table->Handle()->GetKeyInformation().KeyFieldCount;
  if (values.size() > keyFields) {
    throw EUsage(std::to_string(values.size()) + " values given, the index has " + std::to_string(keyFields) +
                 " key fields");
  }
  const bool found = table->FindKey(values);
  if (found) context.Out << RecordToJsonLine(*table) << "\n";
  table->Close();
  return found ? 0 : EXIT_NOT_FOUND;
}

const TRegisterCommand kFind{{"find", "find TABLE --index NAME VALUE...",
                              "prints the record whose key is VALUE... on the index (the primary by default)",
                              RunFind}};

}  // namespace

}  // namespace vorlex::tool
