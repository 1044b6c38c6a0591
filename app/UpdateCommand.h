// rovalenti-update: the update run without a display, for operators who
// update remotely or from scripts. It drives the same main-window model as
// the window does: the fields start from the working directory, the options
// set them, and "Inicio" is pressed once.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "driver/UnitRovalenti4.h"

namespace vorlex {

// Exit statuses.
inline constexpr int kUpdateSucceeded = 0;      // "Proceso concluido con éxito."
inline constexpr int kUpdateNotStarted = 1;     // bad arguments, or the validation stopped the run
inline constexpr int kUpdateStepFailed = 2;     // a step of the run failed (or the restore)
inline constexpr int kUpdateWouldFail = 3;      // the dry run found a step that would fail

// Runs the command with its arguments (without the program name) on form.
// Progress goes to out, as one updating line when terminal is true and as
// plain lines otherwise; errors go to err. Returns the exit status. The
// working directory is restored before returning.
int RunUpdateCommand(const std::vector<std::string>& args, TUnitRovalenti4Form& form, std::ostream& out,
                     std::ostream& err, bool terminal);

// The --help text.
std::string UpdateCommandUsage();

}  // namespace vorlex
