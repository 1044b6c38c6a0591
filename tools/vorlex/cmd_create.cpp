// vorlex create TABLE --schema FILE|- [--new-password P]: creates an empty
// table from a schema document (the document `vorlex schema` prints). An
// encrypted schema needs the new table's password.
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>

#include "vorlex/command.h"
#include "vorlex/schema.h"
#include "vorlex/schemafile.h"

namespace vorlex::tool {

namespace {

int RunCreate(TToolContext& context) {
  const TArgs args(context.Args, {"schema", "new-password"});
  if (args.Positional().size() != 1) throw EUsage("one TABLE expected");
  const std::optional<std::string> schemaFile = args.Option("schema");
  if (!schemaFile) throw EUsage("--schema FILE expected");
  const TTableSchema schema = ReadSchemaFile(context, *schemaFile);
  std::string password;
  if (schema.Encrypted) {
    const std::optional<std::string> given = args.Option("new-password");
    if (!given) throw EUsage("an encrypted table needs --new-password");
    password = FromUtf8(*given, "password");
  }
  std::unique_ptr<TVORLEXTable> table = TableOf(context, args.Positional()[0]);
  ApplySchema(schema, table->FieldDefs(), table->IndexDefs());
  table->CreateTable(schema.LocaleID, schema.UserMajorVersion, schema.UserMinorVersion, schema.Encrypted,
                     password, schema.Description, schema.IndexPageSize, schema.BlobBlockSize, 0,
                     schema.TextIndexFields, std::nullopt, "", "");
  context.Out << "table created\n";
  return 0;
}

const TRegisterCommand kCreate{{"create", "create TABLE --schema FILE|- [--new-password P]",
                                "creates an empty table from a schema document (- reads standard input)",
                                RunCreate}};

}  // namespace

}  // namespace vorlex::tool
