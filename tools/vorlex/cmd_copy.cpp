// vorlex copy TABLE NEWTABLE [--no-indexes]: writes a copy of a table. A
// NEWTABLE without a directory lands beside TABLE; an existing table of that
// name is replaced. The copy keeps every record's identifier and hash, the
// header values and the counters; with --no-indexes it has only the
// automatic primary index. Progress goes to standard error.
#include <ostream>

#include "engine/platform/osfile.h"
#include "vorlex/command.h"

namespace vorlex::tool {

namespace {

int RunCopy(TToolContext& context) {
  const TArgs args(context.Args, {}, {"no-indexes"});
  if (args.Positional().size() != 2) throw EUsage("TABLE and NEWTABLE expected");
  std::string target = FromUtf8(args.Positional()[1], "table path");
  for (char& c : target) {
    if (c == '/') c = '\\';
  }
  const std::string directory = os::ExtractFilePath(target);
  const std::string name = os::ExtractFileName(target);
  if (name.empty()) throw EUsage("NEWTABLE needs a table name");

  std::unique_ptr<TVORLEXTable> table = OpenTable(context, args.Positional()[0], true);
  table->OnCopyProgress = [&](TVORLEXTable&, uint16_t percent) { context.Err << "copy: " << percent << "%\n"; };
  // A table of that name another process holds is waited for.
  std::string targetPath = args.Positional()[1];
  if (directory.empty()) {
    const std::string& source = args.Positional()[0];
    const size_t slash = source.find_last_of("/\\");
    if (slash != std::string::npos) targetPath = source.substr(0, slash + 1) + targetPath;
  }
  WhileHeld(context, targetPath, true,
            [&] { table->CopyTable(directory, name, {.WithIndexes = !args.Flag("no-indexes")}); });
  table->Close();
  context.Out << "table copied\n";
  return 0;
}

const TRegisterCommand kCopy{{"copy", "copy TABLE NEWTABLE [--no-indexes]",
                              "writes a copy of a table (beside it unless NEWTABLE has a directory)",
                              RunCopy}};

}  // namespace

}  // namespace vorlex::tool
