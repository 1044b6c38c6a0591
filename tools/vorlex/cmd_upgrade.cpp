// vorlex upgrade TABLE: rewrites a table of an earlier engine format into
// the current one. The upgrade's log lines go to standard output, its
// progress ("step: percent%") to standard error. A table already at the
// current version is left alone with one log line saying so. A file that is
// not a table of any known version is an error (exit 2) that says so.
#include <ostream>

#include "engine/errors/errors.h"
#include "engine/errors/vorlexerr.h"
#include "vorlex/command.h"

namespace vorlex::tool {

namespace {

int RunUpgrade(TToolContext& context) {
  const TArgs args(context.Args, {});
  if (args.Positional().size() != 1) throw EUsage("TABLE expected");
  std::unique_ptr<TVORLEXTable> table = TableOf(context, args.Positional()[0]);
  table->OnUpgradeLog = [&context](TVORLEXTable&, const std::string& logMessage) {
    context.Out << ToUtf8(logMessage) << '\n' << std::flush;
  };
  table->OnUpgradeProgress = [&context](TVORLEXTable&, const std::string& step, uint16_t percentDone) {
    context.Err << ToUtf8(step) << ": " << percentDone << "%\n" << std::flush;
  };
  try {
    WhileHeld(context, args.Positional()[0], true, [&] { table->UpgradeTable(); });
  } catch (const EVORLEXEngineError& e) {
    if (e.ErrorCode() != VORLEX_BADSIGNATURE) throw;
    throw EInput(ToUtf8(e.Message()) + ": " + args.Positional()[0] +
                 " is not a table of any known engine version");
  }
  return 0;
}

const TRegisterCommand kUpgrade{{"upgrade", "upgrade TABLE",
                                 "rewrites a table of an earlier engine format into the current one",
                                 RunUpgrade}};

}  // namespace

}  // namespace vorlex::tool
