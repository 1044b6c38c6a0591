// vorlex alter TABLE --schema FILE|- [--no-backup] [--stop-on-loss]
// [--new-password P]: restructures a table to a schema document. Fields
// are matched by their "fieldNo" (a field without one is new and numbered
// after every field of the table), so a field renamed under its number
// keeps its data. Progress goes to standard error;
// every value or record lost is reported on standard output as
// "lost CAUSE CONTEXT", followed by " record ID" when the loss is one
// record's and by " (value cut)" for a value carried over cut to its new
// field (a text made shorter, fewer decimals): the record keeps the cut
// value. The alteration goes on past losses, as the update run does, unless
// --stop-on-loss is given: the first loss then stops it, the table stays as
// it was and the tool exits with 2. The old files stay as backups (".dbk",
// ".ibk", ".bbk") unless --no-backup is given. A --new-password encrypts
// the table with that password, whatever the schema's "encrypted" says.
#include <algorithm>
#include <ostream>

#include "vorlex/command.h"
#include "vorlex/schema.h"
#include "vorlex/schemafile.h"

namespace vorlex::tool {

namespace {

std::string_view CauseName(TDataLossCause cause) {
  switch (cause) {
    case dlKeyViolation:
      return "dlKeyViolation";
    case dlValidityCheckFail:
      return "dlValidityCheckFail";
    case dlFieldDeletion:
      return "dlFieldDeletion";
    case dlFieldConversion:
      return "dlFieldConversion";
    default:
      return "dlUnknown";
  }
}

int RunAlter(TToolContext& context) {
  const TArgs args(context.Args, {"schema", "new-password"}, {"no-backup", "stop-on-loss"});
  if (args.Positional().size() != 1) throw EUsage("one TABLE expected");
  const std::optional<std::string> schemaFile = args.Option("schema");
  if (!schemaFile) throw EUsage("--schema FILE expected");
  TTableSchema schema = ReadSchemaFile(context, *schemaFile);
  std::unique_ptr<TVORLEXTable> table = TableOf(context, args.Positional()[0]);

  // A field the document leaves unnumbered is new: it is numbered after
  // every field of the table, so that it never takes over the values of a
  // field the document drops.
  WhileHeld(context, args.Positional()[0], false, [&] { table->FieldDefs().Update(); });
  int highest = 0;
  for (int i = 0; i < table->FieldDefs().Count(); ++i)
    highest = std::max(highest, table->FieldDefs()[i].FieldNo());
  for (const TVORLEXFieldDefData& field : schema.Fields) highest = std::max(highest, field.FieldNo);
  for (TVORLEXFieldDefData& field : schema.Fields) {
    if (field.FieldNo == 0) field.FieldNo = ++highest;
  }

  // A password given encrypts the table, whatever the document says: who
  // asks for encryption never gets a table in clear. An encrypted table
  // keeps its password unless a new one is given.
  const std::optional<std::string> given = args.Option("new-password");
  const bool encrypted = schema.Encrypted || given.has_value();
  std::string password;
  if (given) {
    password = FromUtf8(*given, "password");
  } else if (encrypted) {
    if (!table->Encrypted()) throw EUsage("encrypting a table needs --new-password");
    password = table->Password();
  }

  const bool stopOnLoss = args.Flag("stop-on-loss");
  bool stopped = false;
  table->OnAlterProgress = [&](TVORLEXTable&, uint16_t percent) {
    context.Err << "alter: " << percent << "%\n";
  };
  table->OnDataLost = [&](TVORLEXTable& sender, TDataLossCause cause, const std::string& contextInfo, bool& go,
                          bool&) {
    const TDataLossDetail& detail = sender.DataLossDetail();
    context.Out << "lost " << CauseName(cause);
    if (!contextInfo.empty()) context.Out << " " << ToUtf8(contextInfo);
    if (detail.RecordID != 0) context.Out << " record " << detail.RecordID;
    if (detail.ValueCut) context.Out << " (value cut)";
    context.Out << "\n";
    if (stopOnLoss) {
      go = false;
      stopped = true;
    }
  };
  ApplySchema(schema, table->FieldDefs(), table->IndexDefs());
  WhileHeld(context, args.Positional()[0], true, [&] {
    table->AlterTable(schema.LocaleID, schema.UserMajorVersion, schema.UserMinorVersion, encrypted, password,
                      schema.Description, schema.IndexPageSize, schema.BlobBlockSize, -1, schema.TextIndexFields,
                      std::nullopt, "", "", args.Flag("no-backup"));
  });
  if (stopped) {
    context.Err << "vorlex alter: stopped at the first loss; the table is unchanged\n";
    return EXIT_ERROR;
  }
  context.Out << (given ? "table altered, encrypted with the new password\n" : "table altered\n");
  return 0;
}

const TRegisterCommand kAlter{
    {"alter", "alter TABLE --schema FILE|- [--no-backup] [--stop-on-loss] [--new-password P]",
     "restructures a table to a schema document, keeping its records (- reads standard input)", RunAlter}};

}  // namespace

}  // namespace vorlex::tool
