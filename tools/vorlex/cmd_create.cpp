// vorlex create TABLE --schema FILE|- [--new-password P]: creates an empty
// table from a schema document (the document `vorlex schema` prints). An
// encrypted schema needs the new table's password; a password given
// encrypts the table whatever the schema's "encrypted" says (a table asked
// to be encrypted is never made in clear), and the output says so.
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
  const std::optional<std::string> given = args.Option("new-password");
  if (schema.Encrypted && !given) throw EUsage("an encrypted table needs --new-password");
  const bool encrypted = given.has_value();
  const std::string password = given ? FromUtf8(*given, "password") : std::string();
  std::unique_ptr<TVORLEXTable> table = TableOf(context, args.Positional()[0]);
  ApplySchema(schema, table->FieldDefs(), table->IndexDefs());
  table->CreateTable(schema.LocaleID, schema.UserMajorVersion, schema.UserMinorVersion, encrypted,
                     password, schema.Description, schema.IndexPageSize, schema.BlobBlockSize, 0,
                     schema.TextIndexFields, std::nullopt, "", "");
  context.Out << (encrypted ? "table created, encrypted with the given password\n" : "table created\n");
  return 0;
}

const TRegisterCommand kCreate{{"create", "create TABLE --schema FILE|- [--new-password P]",
                                "creates an empty table from a schema document (- reads standard input)",
                                RunCreate}};

}  // namespace

}  // namespace vorlex::tool
