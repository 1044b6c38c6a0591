// The table tool's maintenance operations and appends, killed with SIGKILL
// just before their n-th change to the file system (alter, index rebuild,
// optimize, repair with its index rebuild, upgrade, copy over a table,
// empty, rename, import), and the same operations on a disk that fills up.
//
// After each kill:
//  - the read-only commands (export, verify) either read the old table or
//    the new one whole, or refuse the table saying that it was left
//    unfinished, and change no file;
//  - the next writing command finishes or undoes what was left: export
//    gives the old or the new records exactly (an import: every record
//    appended before the kill, each whole, in order), verify finds the
//    table clean, and nothing is left beside it (no temporary table, intent
//    or marker, nothing in the temporary directory).
//
// The kill switch is a change watcher installed in a forked child that runs
// the tool in-process. The suite kills each operation at a handful of
// points on small tables; the environment chooses a longer sweep
// (scripts/maintenance-sweep):
//   VORLEX_KILL_POINTS=spread:K  K points spread over each operation's changes
//   VORLEX_KILL_POINTS=every:N   every N-th change of each operation
//   VORLEX_KILL_POINTS=a,b,c     those changes
//   VORLEX_KILL_RECORDS=N        records of the table (default 240)
//   VORLEX_KILL_OPERATIONS=a,b   only those operations (by name)
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "access/vorlexdb.h"
#include "common/testutil.h"
#include "engine/platform/osfile.h"
#include "vorlex/command.h"
#include "vorlex/json.h"

namespace vorlex::test {
namespace {

namespace fs = std::filesystem;

struct TRun {
  int Code = 0;
  std::string Out;
  std::string Err;
};

TRun Vorlex(const std::vector<std::string>& args, const std::string& input = {}) {
  std::istringstream in(input);
  std::ostringstream out, err;
  TRun run;
  run.Code = tool::RunTool(args, in, out, err);
  run.Out = out.str();
  run.Err = err.str();
  Session().Close();
  return run;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// ---- the tables ------------------------------------------------------------------------------

const char* kSchema = R"({"indexPageSize": 1024, "blobBlockSize": 64, "fields": [
  {"name": "Code", "type": "ftInteger"},
  {"name": "Name", "type": "ftString", "size": 20},
  {"name": "Rate", "type": "ftFloat"},
  {"name": "Notes", "type": "ftMemo"}],
 "indexes": [{"name": "", "fields": "Code", "options": ["ixPrimary", "ixUnique"]},
             {"name": "ByName", "fields": "Name"}]})";

// The same with a field more (a restructure) and with an index more (an
// index rebuild in place).
const char* kSchemaMoreFields = R"({"indexPageSize": 1024, "blobBlockSize": 64, "fields": [
  {"name": "Code", "type": "ftInteger", "fieldNo": 1},
  {"name": "Name", "type": "ftString", "size": 20, "fieldNo": 2},
  {"name": "Rate", "type": "ftFloat", "fieldNo": 3},
  {"name": "Notes", "type": "ftMemo", "fieldNo": 4},
  {"name": "Extra", "type": "ftString", "size": 8}],
 "indexes": [{"name": "", "fields": "Code", "options": ["ixPrimary", "ixUnique"]},
             {"name": "ByName", "fields": "Name"}]})";

const char* kSchemaMoreIndexes = R"({"indexPageSize": 1024, "blobBlockSize": 64, "fields": [
  {"name": "Code", "type": "ftInteger", "fieldNo": 1},
  {"name": "Name", "type": "ftString", "size": 20, "fieldNo": 2},
  {"name": "Rate", "type": "ftFloat", "fieldNo": 3},
  {"name": "Notes", "type": "ftMemo", "fieldNo": 4}],
 "indexes": [{"name": "", "fields": "Code", "options": ["ixPrimary", "ixUnique"]},
             {"name": "ByName", "fields": "Name"},
             {"name": "ByRate", "fields": "Rate;Code"}]})";

// A record as the checks compare it.
struct TRecord {
  std::string Name;
  double Rate = 0;
  std::string Notes;
  bool operator==(const TRecord&) const = default;
};
using TRecords = std::map<int64_t, TRecord>;

std::string NotesOf(int64_t code) {
  // Memos of several BLOB blocks on some records, none on others.
  if (code % 3 == 0) return {};
  std::string text = "nota " + std::to_string(code) + ":";
  while (text.size() < static_cast<size_t>(20 + (code * 37) % 400)) text += " línea " + std::to_string(code);
  return text;
}

TRecords MakeRecords(int64_t from, int64_t count) {
  TRecords records;
  for (int64_t code = from; code < from + count; ++code)
    records[code] = {"nombre " + std::to_string((code * 7919) % 1000), static_cast<double>(code) / 4,
                     NotesOf(code)};
  return records;
}

std::string Jsonl(const TRecords& records) {
  std::string text;
  for (const auto& [code, r] : records) {
    json::TValue line = json::TValue::Object();
    line.Add("Code", static_cast<int64_t>(code));
    line.Add("Name", r.Name);
    line.Add("Rate", r.Rate);
    if (!r.Notes.empty()) line.Add("Notes", r.Notes);
    text += json::Write(line, false) + "\n";
  }
  return text;
}

// The records an export prints; nullopt when it failed.
std::optional<TRecords> Parse(const TRun& run) {
  if (run.Code != 0) return std::nullopt;
  TRecords records;
  std::istringstream in(run.Out);
  for (std::string line; std::getline(in, line);) {
    const json::TValue v = json::Parse(line);
    TRecord r;
    if (const json::TValue* name = v.Find("Name"); name && !name->IsNull()) r.Name = name->AsString();
    if (const json::TValue* rate = v.Find("Rate"); rate && !rate->IsNull()) r.Rate = rate->AsDouble();
    if (const json::TValue* notes = v.Find("Notes"); notes && !notes->IsNull()) r.Notes = notes->AsString();
    records[v.Find("Code")->AsInteger()] = r;
  }
  return records;
}

std::string Describe(const std::optional<TRecords>& records) {
  if (!records) return "(export failed)";
  return std::to_string(records->size()) + " records";
}

// ---- the directory ---------------------------------------------------------------------------

// Every file of a directory with its content, hidden ones too, but the
// directory's lock file (a shared open registers the table there).
std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().filename() == "vorlex.lck") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    files[entry.path().filename().string()] = text.str();
  }
  return files;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What an operation may leave beside its table: companions of the engine
// (temporary tables, intents, markers) are never among them.
std::string Leftovers(const std::string& dir) {
  std::string found;
  for (const std::string& name : Names(dir)) {
    if (name.find(".vx") != std::string::npos) found += " " + name;
  }
  return found;
}

void CopyDirectory(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) fs::copy(entry.path(), fs::path(to) / entry.path().filename());
}

// ---- the kill switch -------------------------------------------------------------------------

// Counts the changes and kills the process just before the one numbered
// Limit (0: never).
struct TKillSwitch {
  long Limit = 0;
  long Seen = 0;
  static int Watch(void* context, os::Change, const std::string&, const std::string&) {
    auto& self = *static_cast<TKillSwitch*>(context);
    if (++self.Seen == self.Limit) ::raise(SIGKILL);
    return 0;
  }
};

struct TOutcome {
  bool Killed = false;
  int Status = -1;
  long Changes = 0;  // the changes the run made when it was not killed
};

// The tool run in a child process killed before its n-th change; the
// child's temporary directory is privateDir.
TOutcome RunKilled(const std::vector<std::string>& args, long n, const std::string& privateDir) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::close(pipeFds[0]);
    ::setenv("TMPDIR", privateDir.c_str(), 1);
    TKillSwitch killSwitch{n};
    os::AddChangeWatcher({&TKillSwitch::Watch, &killSwitch});
    int status = 99;
    try {
      std::istringstream in;
      std::ostringstream out, err;
      status = tool::RunTool(args, in, out, err);
      if (status != 0) std::fprintf(stderr, "%s", err.str().c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
    const long seen = killSwitch.Seen;
    (void)!::write(pipeFds[1], &seen, sizeof seen);
    ::_exit(status);
  }
  ::close(pipeFds[1]);
  TOutcome outcome;
  long seen = 0;
  if (::read(pipeFds[0], &seen, sizeof seen) == sizeof seen) outcome.Changes = seen;
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.Killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  outcome.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::vector<long> KillPoints(long total) {
  std::vector<long> points;
  const char* env = std::getenv("VORLEX_KILL_POINTS");
  const std::string choice = env ? env : "";
  if (choice.rfind("spread:", 0) == 0) {
    const long count = std::max(1L, std::atol(choice.c_str() + 7));
    for (long i = 0; i < count; ++i) points.push_back(std::max(1L, total * i / count + 1));
    points.push_back(total);
  } else if (choice.rfind("every:", 0) == 0) {
    const long step = std::max(1L, std::atol(choice.c_str() + 6));
    for (long n = 1; n <= total; n += step) points.push_back(n);
  } else if (!choice.empty()) {
    std::istringstream in(choice);
    for (std::string item; std::getline(in, item, ',');) {
      const long n = std::atol(item.c_str());
      if (n >= 1 && n <= total) points.push_back(n);
    }
  } else {
    for (double at : {0.0, 0.2, 0.4, 0.6, 0.8, 0.93}) points.push_back(std::max(1L, static_cast<long>(total * at)));
    points.push_back(total);
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

int64_t RecordCount() {
  const char* env = std::getenv("VORLEX_KILL_RECORDS");
  return env ? std::max<int64_t>(10, std::atoll(env)) : 240;
}

bool Selected(const std::string& operation) {
  const char* env = std::getenv("VORLEX_KILL_OPERATIONS");
  if (!env || !*env) return true;
  std::istringstream in(env);
  for (std::string item; std::getline(in, item, ',');)
    if (item == operation) return true;
  return false;
}

// ---- one operation, killed at many points ------------------------------------------------------

struct TOperation {
  std::string Name;
  // The tool's arguments, given the table directory.
  std::function<std::vector<std::string>(const std::string& dir)> Args;
  // The table whose records are checked afterwards ("T"; a rename: "T" or
  // "U").
  std::vector<std::string> Tables = {"T"};
  TRecords Old;
  TRecords New;
  // An import: the records after the kill are Old and a leading part of
  // New.
  bool Appends = false;
  // Besides "left unfinished" and "does not exist", what a read-only
  // command may answer about the table as the kill left it.
  std::string AlsoRefused = "left unfinished";
  // The writing command that finishes what was left (default: an import of
  // nothing into each table).
  std::function<std::vector<std::string>(const std::string& dir, const std::string& table)> Finish;
};

class InterruptedTest : public ::testing::Test {
 protected:
  InterruptedTest() {
    Pristine = Dir.Path() + "pristine/";
    Work = Dir.Path() + "work/";
    Private = Dir.Path() + "private/";
    fs::create_directories(Pristine);
    fs::create_directories(Private);
    Count = RecordCount();
    Base = MakeRecords(1, Count);
  }
  ~InterruptedTest() override { Session().Close(); }

  void Create(const std::string& dir, const std::string& table, const TRecords& records,
              const char* schema = kSchema) {
    WriteText(Dir.Path() + "schema.json", schema);
    TRun created = Vorlex({"create", dir + table, "--schema", Dir.Path() + "schema.json"});
    ASSERT_EQ(created.Code, 0) << created.Err;
    WriteText(Dir.Path() + "records.jsonl", Jsonl(records));
    TRun imported = Vorlex({"import", dir + table, Dir.Path() + "records.jsonl"});
    ASSERT_EQ(imported.Code, 0) << imported.Err;
  }

  std::optional<TRecords> Export(const std::string& dir, const std::string& table) {
    return Parse(Vorlex({"export", dir + table}));
  }

  // What a read-only command does with the table as the kill left it.
  void CheckReadOnly(const TOperation& op, const std::string& table) {
    const auto before = Contents(Work);
    const TRun exported = Vorlex({"export", Work + table});
    const TRun verified = Vorlex({"verify", Work + table});
    EXPECT_TRUE(Contents(Work) == before) << "a read-only command changed files";
    if (exported.Code != 0) {
      EXPECT_TRUE(Refused(op, exported)) << exported.Err;
      return;
    }
    const std::optional<TRecords> records = Parse(exported);
    if (op.Appends) {
      ExpectOldAndLeadingNew(op, *records);
    } else {
      EXPECT_TRUE(*records == op.Old || *records == op.New)
          << "export read " << Describe(records) << " of a table of " << op.Old.size() << " or "
          << op.New.size();
    }
    // A table that can be read verifies clean, or is refused likewise.
    if (verified.Code != 0) {
      EXPECT_TRUE(Refused(op, verified)) << verified.Out << verified.Err;
    }
  }

  static bool Refused(const TOperation& op, const TRun& run) {
    return run.Code == 2 && (run.Err.find("left unfinished") != std::string::npos ||
                             run.Err.find("does not exist") != std::string::npos ||
                             run.Err.find(op.AlsoRefused) != std::string::npos);
  }

  void ExpectOldAndLeadingNew(const TOperation& op, const TRecords& records) {
    TRecords expected = op.Old;
    size_t added = 0;
    for (const auto& [code, r] : op.New) {
      if (!records.count(code)) break;
      expected[code] = r;
      ++added;
    }
    EXPECT_TRUE(records == expected) << "read " << records.size() << " records, expected the " << op.Old.size()
                                     << " old ones and " << added << " appended ones, each whole";
  }

  void RunOperation(const TOperation& op) {
    if (!Selected(op.Name)) return;
    SCOPED_TRACE(op.Name);
    // The uninterrupted run counts the changes.
    CopyDirectory(Pristine, Work);
    const TOutcome whole = RunKilled(op.Args(Work), 0, Private);
    ASSERT_EQ(whole.Status, 0);
    ASSERT_GT(whole.Changes, 0);
    for (const std::string& table : op.Tables) {
      if (!fs::exists(Work + table + ".dat")) continue;
      const std::optional<TRecords> records = Export(Work, table);
      ASSERT_TRUE(records);
      if (!op.Appends) {
        EXPECT_TRUE(*records == op.New);
      }
    }
    EXPECT_EQ(Leftovers(Work), "");

    for (const long n : KillPoints(whole.Changes)) {
      SCOPED_TRACE("killed before change " + std::to_string(n) + " of " + std::to_string(whole.Changes));
      CopyDirectory(Pristine, Work);
      const TOutcome killed = RunKilled(op.Args(Work), n, Private);
      ASSERT_TRUE(killed.Killed) << "status " << killed.Status;
      for (const std::string& table : op.Tables) CheckReadOnly(op, table);

      // The next writing command finishes or undoes what was left.
      bool found = false;
      for (const std::string& table : op.Tables) {
        const std::vector<std::string> finish =
            op.Finish ? op.Finish(Work, table)
                      : std::vector<std::string>{"import", Work + table, Dir.Path() + "nothing.jsonl"};
        WriteText(Dir.Path() + "nothing.jsonl", "");
        const TRun next = Vorlex(finish);
        if (next.Code != 0) {
          // A rename leaves one of its two names.
          EXPECT_TRUE(op.Tables.size() > 1) << next.Err;
          continue;
        }
        found = true;
        const std::optional<TRecords> records = Export(Work, table);
        ASSERT_TRUE(records);
        if (op.Appends) {
          ExpectOldAndLeadingNew(op, *records);
        } else {
          EXPECT_TRUE(*records == op.Old || *records == op.New)
              << "read " << Describe(records) << " of a table of " << op.Old.size() << " or " << op.New.size();
        }
        const TRun verified = Vorlex({"verify", Work + table});
        EXPECT_EQ(verified.Code, 0) << verified.Out << verified.Err;
      }
      EXPECT_TRUE(found) << "no table left";
      EXPECT_EQ(Leftovers(Work), "");
      EXPECT_TRUE(Names(Private).empty());
    }
  }

  TempDir Dir;
  std::string Pristine;
  std::string Work;
  std::string Private;
  int64_t Count = 0;
  TRecords Base;
};

TEST_F(InterruptedTest, AlterationsNeverLeaveAHalfAlteredTable) {
  Create(Pristine, "T", Base);
  WriteText(Dir.Path() + "more-fields.json", kSchemaMoreFields);
  WriteText(Dir.Path() + "more-indexes.json", kSchemaMoreIndexes);
  RunOperation({.Name = "alter",
                .Args = [&](const std::string& dir) -> std::vector<std::string> {
                  return {"alter", dir + "T", "--schema", Dir.Path() + "more-fields.json"};
                },
                .Old = Base,
                .New = Base});
  RunOperation({.Name = "alter-index",
                .Args = [&](const std::string& dir) -> std::vector<std::string> {
                  return {"alter", dir + "T", "--schema", Dir.Path() + "more-indexes.json", "--no-backup"};
                },
                .Old = Base,
                .New = Base});
  RunOperation({.Name = "optimize",
                .Args = [&](const std::string& dir) -> std::vector<std::string> {
                  return {"optimize", dir + "T", "--index", "ByName"};
                },
                .Old = Base,
                .New = Base});
  RunOperation({.Name = "repair",
                .Args = [&](const std::string& dir) -> std::vector<std::string> {
                  return {"repair", dir + "T", "--force-index-rebuild"};
                },
                .Old = Base,
                .New = Base});
}

TEST_F(InterruptedTest, WholeTableOperationsLeaveTheOldTableOrTheNewOne) {
  Create(Pristine, "T", Base);
  const TRecords other = MakeRecords(5001, Count / 2 + 3);
  Create(Pristine, "S", other);
  RunOperation({.Name = "copy",
                .Args = [&](const std::string& dir) -> std::vector<std::string> {
                  return {"copy", dir + "S", dir + "T"};
                },
                .Old = Base,
                .New = other});
  RunOperation({.Name = "empty",
                .Args = [&](const std::string& dir) -> std::vector<std::string> { return {"empty", dir + "T"}; },
                .Old = Base,
                .New = {}});
  RunOperation({.Name = "rename",
                .Args = [&](const std::string& dir) -> std::vector<std::string> {
                  return {"rename", dir + "T", "U"};
                },
                .Tables = {"T", "U"},
                .Old = Base,
                .New = Base});
}

TEST_F(InterruptedTest, AKilledImportKeepsEveryRecordAppendedBeforeTheKill) {
  Create(Pristine, "T", Base);
  const TRecords more = MakeRecords(10000001, Count / 2);
  WriteText(Dir.Path() + "more.jsonl", Jsonl(more));
  RunOperation({.Name = "import",
                .Args = [&](const std::string& dir) -> std::vector<std::string> {
                  return {"import", dir + "T", Dir.Path() + "more.jsonl"};
                },
                .Old = Base,
                .New = more,
                .Appends = true});
}

TEST_F(InterruptedTest, AKilledUpgradeLeavesTheOldTableOrTheUpgradedOne) {
  WriteText(Dir.Path() + "schema.json", kSchema);
  WriteText(Dir.Path() + "records.jsonl", Jsonl(Base));
  const TRun made = Vorlex({"make-old-table", Pristine + "T", "--version", "3", "--schema",
                            Dir.Path() + "schema.json", "--records", Dir.Path() + "records.jsonl"});
  ASSERT_EQ(made.Code, 0) << made.Err;
  RunOperation({.Name = "upgrade",
                .Args = [&](const std::string& dir) -> std::vector<std::string> { return {"upgrade", dir + "T"}; },
                .Old = Base,
                .New = Base,
                .AlsoRefused = "not the correct version",
                .Finish = [&](const std::string& dir, const std::string& table) -> std::vector<std::string> {
                  return {"upgrade", dir + table};
                }});
}

// ---- a disk that fills up ------------------------------------------------------------------

// From the n-th change on, whatever needs more disk space is refused with
// ENOSPC: a new file, space set aside for a file, a copy, and the bytes of a
// table being built beside another (it grows as it is written). Writes
// within the space a file has are let through, as a full disk does.
struct TFullDisk {
  long From = 0;
  long Seen = 0;
  static int Watch(void* context, os::Change change, const std::string& path, const std::string&) {
    auto& self = *static_cast<TFullDisk*>(context);
    if (++self.Seen < self.From) return 0;
    switch (change) {
      case os::Change::Create:
      case os::Change::Copy:
      case os::Change::Reserve:
      case os::Change::MakeDirectory:
        return ENOSPC;
      case os::Change::Write:
        return path.find(".vxnew") != std::string::npos ? ENOSPC : 0;
      default:
        return 0;
    }
  }
};

// The tool in this process on a disk full from the from-th change on, with
// privateDir as its temporary directory.
TRun VorlexOnAFullDisk(const std::vector<std::string>& args, long from, const std::string& privateDir,
                       long* seen = nullptr) {
  TFullDisk disk{from};
  const char* tmp = std::getenv("TMPDIR");
  const std::string previous = tmp ? tmp : "";
  ::setenv("TMPDIR", privateDir.c_str(), 1);
  os::AddChangeWatcher({&TFullDisk::Watch, &disk});
  struct TRestore {
    TFullDisk& Disk;
    const char* Tmp;
    const std::string& Previous;
    ~TRestore() {
      os::RemoveChangeWatcher({&TFullDisk::Watch, &Disk});
      if (Tmp) {
        ::setenv("TMPDIR", Previous.c_str(), 1);
      } else {
        ::unsetenv("TMPDIR");
      }
    }
  } restore{disk, tmp, previous};
  TRun run = Vorlex(args);
  if (seen) *seen = disk.Seen;
  return run;
}

class FullDiskTest : public InterruptedTest {
 protected:
  // An operation on a disk that fills up at many points: it stops with the
  // system's reason, and leaves the table as it was (an import: with every
  // record appended before), readable at once and clean.
  void RunOnAFullDisk(const TOperation& op) {
    SCOPED_TRACE(op.Name);
    CopyDirectory(Pristine, Work);
    const auto pristine = Contents(Work);
    long total = 0;
    ASSERT_EQ(VorlexOnAFullDisk(op.Args(Work), std::numeric_limits<long>::max(), Private, &total).Code, 0);
    for (const long n : KillPoints(total)) {
      SCOPED_TRACE("the disk full from change " + std::to_string(n) + " of " + std::to_string(total));
      CopyDirectory(Pristine, Work);
      const TRun run = VorlexOnAFullDisk(op.Args(Work), n, Private);
      if (run.Code == 0) continue;  // nothing needed more space after that
      EXPECT_EQ(run.Code, 2);
      EXPECT_NE(run.Err.find("No space left on device"), std::string::npos) << run.Err;
      if (op.Appends) {
        const TRun exported = Vorlex({"export", Work + "T"});
        const std::optional<TRecords> records = Parse(exported);
        ASSERT_TRUE(records) << "the table cannot be read at once: " << exported.Err << " after " << run.Err;
        ExpectOldAndLeadingNew(op, *records);
        const TRun verified = Vorlex({"verify", Work + "T"});
        EXPECT_EQ(verified.Code, 0) << verified.Out << verified.Err;
      } else {
        EXPECT_TRUE(Contents(Work) == pristine) << "the table's files changed:" << Leftovers(Work);
      }
      EXPECT_EQ(Leftovers(Work), "");
      EXPECT_TRUE(Names(Private).empty());
    }
  }
};

TEST_F(FullDiskTest, ImportAlterRepairAndUpgradeStopWithTheReasonAndLeaveTheTableAsItWas) {
  Create(Pristine, "T", Base);
  WriteText(Dir.Path() + "more-fields.json", kSchemaMoreFields);
  const TRecords more = MakeRecords(10000001, Count / 2);
  WriteText(Dir.Path() + "more.jsonl", Jsonl(more));
  RunOnAFullDisk({.Name = "import",
                  .Args = [&](const std::string& dir) -> std::vector<std::string> {
                    return {"import", dir + "T", Dir.Path() + "more.jsonl"};
                  },
                  .Old = Base,
                  .New = more,
                  .Appends = true});
  RunOnAFullDisk({.Name = "alter",
                  .Args = [&](const std::string& dir) -> std::vector<std::string> {
                    return {"alter", dir + "T", "--schema", Dir.Path() + "more-fields.json"};
                  }});
  RunOnAFullDisk({.Name = "repair",
                  .Args = [&](const std::string& dir) -> std::vector<std::string> {
                    return {"repair", dir + "T", "--force-index-rebuild"};
                  }});

  fs::remove_all(Pristine);
  fs::create_directories(Pristine);
  WriteText(Dir.Path() + "schema.json", kSchema);
  WriteText(Dir.Path() + "records.jsonl", Jsonl(Base));
  ASSERT_EQ(Vorlex({"make-old-table", Pristine + "T", "--version", "4", "--schema", Dir.Path() + "schema.json",
                    "--records", Dir.Path() + "records.jsonl"})
                .Code,
            0);
  RunOnAFullDisk({.Name = "upgrade",
                  .Args = [&](const std::string& dir) -> std::vector<std::string> {
                    return {"upgrade", dir + "T"};
                  }});
}

// Where the system lets this process mount a small file system (root, as
// CI runs), a real full disk: a tmpfs too small for the import.
TEST_F(FullDiskTest, AnImportIntoAFullFileSystemStopsWithTheReasonAndKeepsWhatItAppended) {
  const std::string mount = Dir.Path() + "small/";
  fs::create_directories(mount);
  if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "mounting a tmpfs is not allowed here (" << std::strerror(errno) << ")";
  }
  struct TUnmount {
    std::string Path;
    ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } unmount{mount};
  Create(mount, "T", MakeRecords(1, 20));
  const TRecords more = MakeRecords(1001, 4000);
  WriteText(Dir.Path() + "more.jsonl", Jsonl(more));
  const TRun run = Vorlex({"import", mount + "T", Dir.Path() + "more.jsonl"});
  EXPECT_EQ(run.Code, 2);
  EXPECT_NE(run.Err.find("No space left on device"), std::string::npos) << run.Err;
  const std::optional<TRecords> records = Export(mount, "T");
  ASSERT_TRUE(records) << "the table cannot be read at once";
  TOperation op{.Old = MakeRecords(1, 20), .New = more, .Appends = true};
  ExpectOldAndLeadingNew(op, *records);
  EXPECT_GT(records->size(), 20u);
  EXPECT_EQ(Vorlex({"verify", mount + "T"}).Code, 0);
  EXPECT_EQ(Leftovers(mount), "");
}

}  // namespace
}  // namespace vorlex::test
