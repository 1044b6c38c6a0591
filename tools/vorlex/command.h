// The table tool `vorlex`: its subcommands, the arguments they get, the
// session they work in and the way failures become exit codes.
//
// Each subcommand lives in its own file (cmd_<name>.cpp) and registers
// itself at start-up:
//
//   int RunInfo(TToolContext& context);
//   const TRegisterCommand kInfo{{"info", "info TABLE", "prints the headers of a table", RunInfo}};
//
// Exit codes: 0 done, 1 nothing found (find), 2 an engine error or bad
// input data (the message goes to standard error), 64 a usage error (with
// the usage line).
//
// A table that another process holds (open exclusively while this command
// shares it, open at all while this command needs it alone, or one of its
// locks taken) is waited for: the open is tried again for up to the global
// --wait SECONDS (30 by default, 0 not at all); then the engine's error
// says that another process holds the table.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "access/vorlexdb.h"
#include "access/vorlextb.h"

namespace vorlex::tool {

inline constexpr int EXIT_NOT_FOUND = 1;
inline constexpr int EXIT_ERROR = 2;
inline constexpr int EXIT_USAGE = 64;

// How long a command waits by default for a table another process holds.
inline constexpr double DEFAULT_WAIT_SECONDS = 30;

// A wrong command line: exit 64 with the subcommand's usage line.
class EUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Input that cannot be used (a bad JSON line, a value a field cannot take,
// a schema that is not one): exit 2 with the message.
class EInput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a subcommand works with: its arguments (after its name, without the
// global options), the standard streams, and the tool's own session (with
// the passwords given by --password).
class TToolContext {
 public:
  TToolContext(std::vector<std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
               TVORLEXSession& session)
      : Args(std::move(args)), In(in), Out(out), Err(err), FSession(session) {}

  std::vector<std::string> Args;
  std::istream& In;
  std::ostream& Out;
  std::ostream& Err;
  // The global --wait: seconds to wait for a table another process holds.
  double WaitSeconds = DEFAULT_WAIT_SECONDS;
  TVORLEXSession& Session() const { return FSession; }

 private:
  TVORLEXSession& FSession;
};

using TCommandRun = int (*)(TToolContext& context);

struct TCommand {
  std::string_view Name;
  // The arguments after "vorlex", e.g. "info TABLE".
  std::string_view Usage;
  std::string_view Summary;
  TCommandRun Run;
};

// Adds a subcommand to the tool's table (at start-up, from a file-scope
// object).
class TRegisterCommand {
 public:
  explicit TRegisterCommand(const TCommand& command);
};

// Null when there is no such subcommand.
const TCommand* FindCommand(std::string_view name);
// Every subcommand, by name.
std::vector<TCommand> Commands();

// Runs the tool: args are the words after the program name. The global
// options, anywhere before "--": --password P (repeatable) adds a session
// password, --wait SECONDS sets how long a table another process holds is
// waited for.
int RunTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

// ---- arguments ----------------------------------------------------------------------------------

// Options "--name VALUE" or "--name=VALUE" (valueOptions) and flags
// "--name", anywhere among the positional arguments; "--" ends the options.
// Unknown options and missing values raise EUsage.
class TArgs {
 public:
  TArgs(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
        const std::set<std::string>& flags = {});

  const std::vector<std::string>& Positional() const { return FPositional; }
  // The last value given.
  std::optional<std::string> Option(const std::string& name) const;
  bool Flag(const std::string& name) const { return FFlags.count(name) > 0; }

 private:
  std::vector<std::string> FPositional;
  std::vector<std::pair<std::string, std::string>> FOptions;
  std::set<std::string> FFlags;
};

// ---- texts and tables ---------------------------------------------------------------------------

// A failure as the tool tells it: the message, the operating system's reason
// when there is one ("(No space left on device)"), and for a table that a
// stopped process left unfinished or whose index file is missing (nothing
// was read or changed then), the command that mends it.
std::string ErrorText(const EDatabaseError& error);

// Windows-1252 (the engine's texts) to UTF-8, and back; the way back raises
// EInput for text that is not UTF-8 or has characters Windows-1252 lacks.
std::string ToUtf8(std::string_view text);
std::string FromUtf8(std::string_view text, std::string_view what = "text");

// A table of the tool's session named by a TABLE argument: a path (UTF-8)
// with or without the data extension. Not opened.
std::unique_ptr<TVORLEXTable> TableOf(const TToolContext& context, const std::string& path);
// The same, opened (read-only when asked) on an index ("" the primary),
// waiting while another process holds the table (see WhileHeld).
std::unique_ptr<TVORLEXTable> OpenTable(const TToolContext& context, const std::string& path, bool readOnly,
                                        const std::string& indexName = {});

// Runs action, an operation on the table at path that opens it first (alone
// when exclusive, else shared with others), and runs it again while it
// fails before anything was done because another process holds the table:
// the engine refused the open (11013) while the table's data file is open
// in another process in a way that excludes this open, or a lock of the
// table or its directory was not obtained. It stops trying after the
// context's WaitSeconds; the error then says that another process holds
// the table. Any other error passes at once. The action must change
// nothing before its open.
void WhileHeld(const TToolContext& context, const std::string& path, bool exclusive,
               const std::function<void()>& action);

}  // namespace vorlex::tool
