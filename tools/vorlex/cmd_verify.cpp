// vorlex verify TABLE: checks the headers, descriptors, records, BLOB
// chains and indexes of a table without changing anything. The log goes to
// standard output, one line per fault between the started and completed
// lines; progress ("STEP: N%") goes to standard error. Exit 0 when the table
// is sound, 1 when faults were found.
#include <ostream>

#include "engine/platform/osfile.h"
#include "vorlex/command.h"

namespace vorlex::tool {

namespace {

constexpr int kExitFaults = 1;

int RunVerify(TToolContext& context) {
  const TArgs args(context.Args, {});
  if (args.Positional().size() != 1) throw EUsage("one TABLE expected");
  std::unique_ptr<TVORLEXTable> table = TableOf(context, args.Positional()[0]);
  table->OnVerifyLog = [&](TVORLEXTable&, const std::string& line) { context.Out << ToUtf8(line) << "\n"; };
  table->OnVerifyProgress = [&](TVORLEXTable&, const std::string& step, uint16_t percent) {
    context.Err << ToUtf8(step) << ": " << percent << "%\n";
  };
  bool clean = false;
  WhileHeld(context, args.Positional()[0], true, [&] { clean = table->VerifyTable(); });
  // The faults of a missing index file (verify writes nothing, so it stays
  // missing) are said in plain words too.
  const std::string indexFile =
      os::IncludeTrailingBackslash(table->DatabaseName()) + table->EngineTableName() + Engine().TableIndexExtension();
  if (!clean && !os::FileExists(indexFile)) {
    context.Err << "vorlex verify: the index file " << ToUtf8(os::ExtractFileName(indexFile))
                << " is missing; `vorlex repair " << args.Positional()[0] << "` makes it again\n";
  }
  return clean ? 0 : kExitFaults;
}

const TRegisterCommand kVerify{
    {"verify", "verify TABLE", "checks a table and reports every fault found, changing nothing", RunVerify}};

}  // namespace

}  // namespace vorlex::tool
