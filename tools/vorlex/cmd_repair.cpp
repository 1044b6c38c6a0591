// vorlex repair TABLE [--force-index-rebuild] [--recover-deleted]
// [--fix-blob-signatures]: makes the checks of verify and fixes what they
// find, in place and without a backup. The log goes to standard output, one
// line per fault with what was done about it; progress ("STEP: N%") goes to
// standard error. Exit 0 when the table was sound, 1 when faults were found
// (and fixed, unless a line says otherwise).
//
//   --force-index-rebuild  rebuilds every index without checking them
//   --recover-deleted      makes every deleted record live again
//   --fix-blob-signatures  keeps BLOB chains whose signature does not match
//                          their record, giving them the record's
#include <ostream>

#include "vorlex/command.h"

namespace vorlex::tool {

namespace {

constexpr int kExitFaults = 1;

int RunRepair(TToolContext& context) {
  const TArgs args(context.Args, {}, {"force-index-rebuild", "recover-deleted", "fix-blob-signatures"});
  if (args.Positional().size() != 1) throw EUsage("one TABLE expected");
  std::unique_ptr<TVORLEXTable> table = TableOf(context, args.Positional()[0]);
  const bool force = args.Flag("force-index-rebuild");
  const bool recover = args.Flag("recover-deleted");
  const bool fixSignatures = args.Flag("fix-blob-signatures");
  auto log = [&](const std::string& line) { context.Out << ToUtf8(line) << "\n"; };
  auto progress = [&](const std::string& step, int percent) {
    context.Err << ToUtf8(step) << ": " << percent << "%\n";
  };
  table->OnRepairLog = [&](TVORLEXTable&, const std::string& line) { log(line); };
  table->OnRepairProgress = [&](TVORLEXTable&, const std::string& step, uint16_t percent) {
    progress(step, percent);
  };
  bool clean = false;
  if (!recover && !fixSignatures) {
    WhileHeld(context, args.Positional()[0], true, [&] { clean = table->RepairTable(force); });
  } else {
    clean = table->RepairTable({.ForceIndexRebuild = force, .RecoverDeleted = recover, .FixBlobSignatures = fixSignatures});
  }
  return clean ? 0 : kExitFaults;
}

const TRegisterCommand kRepair{
    {"repair", "repair TABLE [--force-index-rebuild] [--recover-deleted] [--fix-blob-signatures]",
     "repairs a table in place, reporting every fault found and what was done", RunRepair}};

}  // namespace

}  // namespace vorlex::tool
