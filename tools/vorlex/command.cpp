/*
 * Runs the command-line tool. RunTool takes out the global --password and --wait options, then
 * looks up the first remaining word in a registry that static TRegisterCommand objects fill at
 * startup. It runs that command with a TToolContext holding a fresh session, the streams, the wait
 * time and the remaining words. Commands read their words with TArgs, make table objects with
 * TableOf or OpenTable, and wrap engine calls in WhileHeld, which retries while another process
 * holds the table until the --wait deadline passes. Exceptions from a command become exit codes:
 * EUsage gives EXIT_USAGE with the command's usage line, and any other error gives EXIT_ERROR with
 * its message.
 */
#include "vorlex/command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <istream>
#include <map>
#include <ostream>
#include <sstream>
#include <thread>

#include "access/EDatabaseError.h"
#include "engine/errors/errors.h"
#include "engine/platform/osfile.h"
#include "engine/errors/vorlexerr.h"

namespace vorlex::tool {

namespace {

// The function-local static is built on first use, so TRegisterCommand objects in other files can
// register at startup whatever order their files are initialized in. A second command with the
// same name replaces the first.
std::map<std::string_view, TCommand>& Registry() {
  static std::map<std::string_view, TCommand> registry;
  return registry;
}

void PrintUsage(std::ostream& out) {
  out << "usage: vorlex [--password P]... [--wait SECONDS] COMMAND ARGS...\n\ncommands:\n";
  // Commands() comes from a sorted map, so the usage lists commands in name order.
  for (const TCommand& command : Commands()) {
    out << "  vorlex " << command.Usage << "\n      " << command.Summary << "\n";
  }
  out << "\nTABLE is the path of a table, with or without its data extension.\n"
         "--password P gives the password of an encrypted table (repeatable).\n"
         "--wait SECONDS waits that long for a table another process holds (default "
      << DEFAULT_WAIT_SECONDS << ", 0 not at all).\n";
}

// "--wait" values: a number of seconds, 0 or more.
bool ParseSeconds(const std::string& text, double& seconds) {
  char* end = nullptr;
  seconds = std::strtod(text.c_str(), &end);
  // Examples: "2.5" gives 2.5 and "0" gives no wait. An empty text, "5s", "inf", "nan" and "-1"
  // are all refused.
  return !text.empty() && *end == '\0' && std::isfinite(seconds) && seconds >= 0;
}

bool IsHelp(std::string_view word) { return word == "help" || word == "--help" || word == "-h"; }

// Each call gives a new name ("vorlex tool 1", "vorlex tool 2", …), so every run in one process
// gets a session of its own.
std::string SessionNameForRun() {
  static std::atomic<unsigned> counter{0};
  return "vorlex tool " + std::to_string(++counter);
}

}  // namespace

TRegisterCommand::TRegisterCommand(const TCommand& command) { Registry()[command.Name] = command; }

const TCommand* FindCommand(std::string_view name) {
  const auto it = Registry().find(name);
  return it == Registry().end() ? nullptr : &it->second;
}

std::vector<TCommand> Commands() {
  std::vector<TCommand> list;
  for (const auto& [name, command] : Registry()) list.push_back(command);
  return list;
}

int RunTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  std::vector<std::string> words;
  std::vector<std::string> passwords;
  double waitSeconds = DEFAULT_WAIT_SECONDS;
  bool optionsEnded = false;
  // Global options are taken wherever they appear before "--", so "verify TABLE --wait 5" works
  // too. The "--" itself is kept so that the command's TArgs also stops reading options there.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (!optionsEnded && word == "--") {
      optionsEnded = true;
      words.push_back(word);
    } else if (!optionsEnded && (word == "--wait" || word.rfind("--wait=", 0) == 0)) {
      // "--wait=3" carries its value after its seventh character; a plain "--wait" takes the next
      // word.
      const bool inWord = word != "--wait";
      if (!inWord && i + 1 >= args.size()) {
        err << "vorlex: --wait needs a value\n";
        PrintUsage(err);
        return EXIT_USAGE;
      }
      const std::string value = inWord ? word.substr(7) : args[++i];
      if (!ParseSeconds(value, waitSeconds)) {
        err << "vorlex: --wait needs a number of seconds, found '" << value << "'\n";
        PrintUsage(err);
        return EXIT_USAGE;
      }
    } else if (!optionsEnded && word == "--password") {
      if (i + 1 >= args.size()) {
        err << "vorlex: --password needs a value\n";
        PrintUsage(err);
        return EXIT_USAGE;
      }
      passwords.push_back(args[++i]);
    } else if (!optionsEnded && word.rfind("--password=", 0) == 0) {
      passwords.push_back(word.substr(11));
    } else {
      words.push_back(word);
    }
  }
  // With no words at all, usage goes to standard error with EXIT_USAGE. A help word prints usage
  // to standard output and exits with 0.
  if (words.empty() || IsHelp(words[0])) {
    PrintUsage(words.empty() ? err : out);
    return words.empty() ? EXIT_USAGE : 0;
  }
  const TCommand* command = FindCommand(words[0]);
  if (!command) {
    err << "vorlex: unknown command '" << words[0] << "'\n";
    PrintUsage(err);
    return EXIT_USAGE;
  }
  // The command's name is removed, so TArgs sees only the command's own words.
  words.erase(words.begin());
  try {
    // The session is built inside the try, so errors from creating it or from converting and
    // adding passwords reach the same handlers as the command's own errors.
    TVORLEXSession session(Engine(), SessionNameForRun());
    for (const std::string& password : passwords) session.AddPassword(FromUtf8(password, "password"));
    TToolContext context(std::move(words), in, out, err, session);
    context.WaitSeconds = waitSeconds;
    return command->Run(context);
  } catch (const EUsage& e) {
    err << "vorlex " << command->Name << ": " << e.what() << "\nusage: vorlex " << command->Usage << "\n";
    return EXIT_USAGE;
  } catch (const EDatabaseError& e) {
    err << "vorlex: " << ErrorText(e) << "\n";
    return EXIT_ERROR;
  } catch (const std::exception& e) {
    err << "vorlex: " << e.what() << "\n";
    return EXIT_ERROR;
  }
}

// ---- arguments ----------------------------------------------------------------------------------

TArgs::TArgs(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
             const std::set<std::string>& flags) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // Words shorter than three characters or not starting with "--" are positional, so "-" stays a
    // positional word. The first "--" ends the options and is dropped; any word after it is
    // positional, even one that starts with "--".
    if (optionsEnded || word.size() < 3 || word.rfind("--", 0) != 0) {
      if (!optionsEnded && word == "--") {
        optionsEnded = true;
        continue;
      }
      FPositional.push_back(word);
      continue;
    }
    const size_t equals = word.find('=');
    // The name stops at the first '=', so "--records=a=b" gives name "records" and value "a=b".
    const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    if (valueOptions.count(name)) {
      if (equals != std::string::npos) {
        FOptions.emplace_back(name, word.substr(equals + 1));
      } else if (i + 1 < args.size()) {
        FOptions.emplace_back(name, args[++i]);
      } else {
        throw EUsage("--" + name + " needs a value");
      }
    } else if (flags.count(name) && equals == std::string::npos) {
      FFlags.insert(name);
    } else {
      throw EUsage("unknown option --" + name);
    }
  }
}

// Every occurrence is stored and the last one wins: "--index a --index b" gives "b".
std::optional<std::string> TArgs::Option(const std::string& name) const {
  std::optional<std::string> value;
  for (const auto& [key, text] : FOptions) {
    if (key == name) value = text;
  }
  return value;
}

// ---- texts and tables ---------------------------------------------------------------------------

std::string ErrorText(const EDatabaseError& error) {
  // Engine errors get the OS error text added, and two codes get a hint naming the repair command.
  // Backslashes in the table path are shown as slashes.
  std::string text = ToUtf8(error.Message());
  const auto* engine = dynamic_cast<const EVORLEXEngineError*>(&error);
  if (!engine) return text;
  if (engine->OSErrorCode() != 0) text += " (" + std::string(std::strerror(engine->OSErrorCode())) + ")";
  std::string table = ToUtf8(engine->ErrorDatabaseName() + engine->ErrorTableName());
  std::replace(table.begin(), table.end(), '\\', '/');
  if (engine->ErrorCode() == VORLEX_UNFINISHED) {
    text += "; nothing was read or changed: `vorlex repair " + table +
            "` (or any command that writes the table) completes it";
  } else if (engine->ErrorCode() == VORLEX_INDEXMISSING) {
    text += "; nothing was changed: `vorlex repair " + table + "` makes it again";
  }
  return text;
}

std::string ToUtf8(std::string_view text) { return os::Cp1252ToUtf8(text); }

std::string FromUtf8(std::string_view text, std::string_view what) {
  std::string converted = os::Utf8ToCp1252(text);
  // A character that Windows-1252 lacks does not survive the round trip, so the text is refused
  // rather than stored altered.
  if (os::Cp1252ToUtf8(converted) != text) {
    throw EInput(std::string(what) + " \"" + std::string(text) + "\" has characters outside Windows-1252");
  }
  return converted;
}

// TableOf only sets the session and the name; callers open the table or run the operation inside
// WhileHeld.
std::unique_ptr<TVORLEXTable> TableOf(const TToolContext& context, const std::string& path) {
  auto table = std::make_unique<TVORLEXTable>();
  table->SetSessionName(context.Session().SessionName());
  table->SetTableName(FromUtf8(path, "table path"));
  return table;
}

std::unique_ptr<TVORLEXTable> OpenTable(const TToolContext& context, const std::string& path, bool readOnly,
                                        const std::string& indexName) {
  std::unique_ptr<TVORLEXTable> table = TableOf(context, path);
  table->SetReadOnly(readOnly);
  if (!indexName.empty()) table->SetIndexName(FromUtf8(indexName, "index name"));
  // The open is retried with a shared probe, since opening does not need the table to itself.
  WhileHeld(context, path, false, [&] { table->Open(); });
  return table;
}

namespace {

// The engine's refusals that mean another process holds the table or its
// directory: a lock not obtained in the engine's own retries.
bool IsLockRefusal(uint16_t code) {
  switch (code) {
    case VORLEX_LOCKREADLOCK:
    case VORLEX_LOCKWRITELOCK:
    case VORLEX_READLOCK:
    case VORLEX_WRITELOCK:
    case VORLEX_TRANSLOCK:
    case VORLEX_LOCKED:
    case VORLEX_RECLOCKFAILED:
      return true;
    default:
      return false;
  }
}

// Whether the table's data file is open in another process in a way that
// excludes an open of this kind: a trial open of it for reading, exclusive
// or shared, refused by the share modes. A file that cannot be opened for
// another reason (missing, no permission) is no table held.
enum class THold { No, Now, LetGo };

THold DataFileHeld(const std::string& path, bool exclusive) {
  // ".dat" is appended unless the path already ends in it, compared with os::SameName. The probe
  // is local, so whatever it opens is not kept open after the function returns.
  std::string file = FromUtf8(path, "table path");
  const std::string extension = ".dat";
  if (file.size() < extension.size() || !os::SameName(file.substr(file.size() - extension.size()), extension))
    file += extension;
  os::File probe;
  switch (os::File::OpenExisting(file, os::Access::Read, exclusive ? os::Share::Exclusive : os::Share::Shared,
                                 probe)) {
    case EACCES:
      return THold::Now;
    case 0:
      // Taken now: the refusal came from a process that held the table
      // for a moment (another command's exclusive check, say).
      return THold::LetGo;
    default:
      return THold::No;
  }
}

// How often a refusal that nothing explains any more is tried again before
// it is taken for what it says.
constexpr int kMomentaryHoldRetries = 5;

}  // namespace

void WhileHeld(const TToolContext& context, const std::string& path, bool exclusive,
               const std::function<void()>& action) {
  using TClock = std::chrono::steady_clock;
  // (A wait of more than thirty years is as good as one of thirty years.)
  const double seconds = std::min(context.WaitSeconds, 1e9);
  const TClock::time_point deadline =
      TClock::now() + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(seconds));
  // Short pauses first, so that a table held for a moment is taken at once;
  // then a quarter of a second at most.
  auto pause = std::chrono::milliseconds(10);
  // Counts LetGo answers across the whole call, so a refusal that keeps looking momentary is
  // retried at most kMomentaryHoldRetries times.
  int momentary = 0;
  for (;;) {
    try {
      action();
      return;
    } catch (const EVORLEXEngineError& e) {
      // Lock refusals are always retried. A plain OS access refusal is retried only when the probe
      // finds the data file held.
      bool held = IsLockRefusal(e.ErrorCode());
      if (!held && e.ErrorCode() == VORLEX_OSEACCES) {
        const THold hold = DataFileHeld(path, exclusive);
        held = hold == THold::Now || (hold == THold::LetGo && ++momentary <= kMomentaryHoldRetries);
      }
      if (!held) throw;
      // Gives up before a pause would run past the deadline; with --wait 0 the first refusal fails
      // at once.
      if (TClock::now() + pause > deadline) {
        std::ostringstream waited;
        waited << context.WaitSeconds;
        throw EInput(ToUtf8(e.Message()) + ": another process holds the table " + path + " (waited " +
                     waited.str() + " s; --wait SECONDS waits longer)");
      }
    }
    std::this_thread::sleep_for(pause);
    // Pauses grow 10, 20, 40, 80, 160 ms, then stay at 250 ms.
    pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::milliseconds(250));
  }
}

}  // namespace vorlex::tool
