// vorlex_vs_sqlite: the table engine and SQLite side by side on the same
// work, in the same run.
//
// The table: ID integer primary key, NAME string of 40 with a non-unique
// index (random names), AMOUNT float, DAY date, NOTE memo filled on one
// record in ten with about 200 bytes. Six workloads run on both sides,
// alternating, a few repetitions each:
//
//   1  bulk append of N records into an exclusive table
//      (SQLite: the inserts in one transaction)
//   2  100,000 random point lookups by ID through FindKey
//      (SQLite: a prepared SELECT by ID)
//   3  a full scan in NAME order reading every field
//      (SQLite: SELECT ... ORDER BY NAME over its index)
//   4  a restructure adding a field (AlterTable, full, no backups)
//      (SQLite: new table, INSERT ... SELECT, index, drop, rename);
//      also measured against a plain copy of the table's files
//   5  VerifyTable (SQLite: PRAGMA integrity_check)
//   6  10,000 appends into a shared table, each posted on its own
//      (SQLite: autocommit inserts in WAL mode)
//
// Every run happens in a child process of its own: its time is measured
// inside the child around the work alone, and its peak resident memory is
// the child's (wait4). Records are computed from their ID, so neither side
// holds the data set in memory.
//
// The engine gets 16 MiB of buffers in all (data, index and BLOB caches);
// SQLite a page cache of the same size. The engine also runs at its default
// budgets, reported beside.
//
// The workload functions are kept out of line so that a profiler can be
// told to collect inside one of them alone, for example
//   valgrind --tool=callgrind --trace-children=yes --collect-atstart=no
//     --toggle-collect="*EngineScan*" bench/vorlex_vs_sqlite --quick --sides engine --workloads 3
#include "benchseries.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "access/EDatabaseError.h"
#include "access/vorlexdb.h"
#include "access/vorlextb.h"
#include "engine/errors/errors.h"

namespace fs = std::filesystem;

namespace {

using namespace vorlex;

// ---- options ----------------------------------------------------------------------------------

struct TOptions {
  // Default table size; --records or --quick replace it, and whichever comes later on the command
  // line wins. Fewer than 1000 records is refused once all options are read.
  int64_t Records = 1000000;
  int Repetitions = 3;
  bool Json = false;
  bool EngineDefaults = true;
  std::string Directory;
  bool Keep = false;
  // All six workloads by default; a --workloads option clears this set and puts only the listed
  // numbers in it.
  std::set<int> Workloads{1, 2, 3, 4, 5, 6};
  // Only these sides run ("engine", "sqlite", "default"); all when empty.
  std::set<std::string> Sides;
};

// Fixed counts, independent of --records: workload 2 always makes 100,000 lookups and workload 6
// always appends 10,000 records.
constexpr int64_t LOOKUPS = 100000;
constexpr int64_t SHARED_APPENDS = 10000;
// The equal memory budget of the comparison.
constexpr int32_t BUDGET_DATA = 4 << 20;
constexpr int32_t BUDGET_INDEX = 10 << 20;
constexpr int32_t BUDGET_BLOB = 2 << 20;
constexpr int32_t BUDGET_TOTAL_KIB = (BUDGET_DATA + BUDGET_INDEX + BUDGET_BLOB) / 1024;

// Prints the message, if any, and the usage text, then ends the process with status 2. An empty
// message, as from --help, prints only the usage.
[[noreturn]] void Usage(const std::string& message) {
  if (!message.empty()) std::cerr << "vorlex_vs_sqlite: " << message << "\n";
  std::cerr << "usage: vorlex_vs_sqlite [--records N] [--quick] [--json] [--repetitions R]\n"
               "                        [--workloads 1,2,...] [--sides engine,sqlite,default]\n"
               "                        [--no-defaults] [--dir DIR] [--keep]\n"
               "  --records N      records of the loaded table (default 1000000)\n"
               "  --quick          N = 100000\n"
               "  --json           one JSON line per workload instead of the table\n"
               "  --repetitions R  runs per workload and side; the median is reported (default 3)\n"
               "  --workloads L    only these workloads\n"
               "  --sides L        only these sides (default: engine, sqlite and the engine at its\n"
               "                   default budgets)\n"
               "  --no-defaults    leave out the engine at its default budgets\n"
               "  --dir DIR        work directory (default: a new one in the current directory);\n"
               "                   loaded tables found there for the same N are used again\n"
               "  --keep           keep the work directory, the tables written by workloads 4 and 6\n"
               "                   included\n";
  std::exit(2);
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions o;
  // Takes the next argument as a base-10 integer. A trailing character, as in "12x", or a value of
  // zero or below ends in Usage.
  auto number = [&](int& i) -> int64_t {
    if (i + 1 >= argc) Usage(std::string(argv[i]) + " needs a value");
    char* end = nullptr;
    const long long v = std::strtoll(argv[++i], &end, 10);
    if (!end || *end || v <= 0) Usage(std::string("bad number '") + argv[i] + "'");
    return v;
  };
  // Splits the next argument at commas. An empty item, as in "1,,3", becomes an empty string,
  // which atoi turns into 0 and the range check of --workloads rejects.
  auto list = [&](int& i) -> std::vector<std::string> {
    if (i + 1 >= argc) Usage(std::string(argv[i]) + " needs a value");
    std::vector<std::string> items;
    std::stringstream in(argv[++i]);
    for (std::string item; std::getline(in, item, ',');) items.push_back(item);
    return items;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--records") {
      o.Records = number(i);
    } else if (a == "--quick") {
      o.Records = 100000;
    } else if (a == "--json") {
      o.Json = true;
    } else if (a == "--repetitions") {
      o.Repetitions = static_cast<int>(number(i));
    } else if (a == "--no-defaults") {
      o.EngineDefaults = false;
    } else if (a == "--workloads") {
      o.Workloads.clear();
      for (const std::string& w : list(i)) {
        const int n = std::atoi(w.c_str());
        if (n < 1 || n > 6) Usage("workloads are 1 to 6");
        o.Workloads.insert(n);
      }
    } else if (a == "--sides") {
      for (const std::string& s : list(i)) {
        if (s != "engine" && s != "sqlite" && s != "default") Usage("sides are engine, sqlite, default");
        o.Sides.insert(s);
      }
    } else if (a == "--dir") {
      if (i + 1 >= argc) Usage("--dir needs a value");
      o.Directory = argv[++i];
    } else if (a == "--keep") {
      o.Keep = true;
    } else if (a == "--help" || a == "-h") {
      Usage("");
    } else {
      Usage("unknown option '" + std::string(a) + "'");
    }
  }
  // Checked after the loop so that the order of --quick and --records does not matter to it.
  if (o.Records < 1000) Usage("at least 1000 records");
  return o;
}

// ---- the records ------------------------------------------------------------------------------

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// 32 names, picked with a 5-bit slice of the hash (% 32).
constexpr const char* kFirstNames[] = {
    "ANA",    "LUIS",   "MARIA",  "JOSE",    "CARMEN", "JUAN",   "ROSA",   "PEDRO", "ELENA",  "JAVIER", "LUCIA",
    "CARLOS", "SOFIA",  "MIGUEL", "ISABEL",  "DIEGO",  "LAURA",  "PABLO",  "MARTA", "JORGE",  "PAULA",  "RAUL",
    "SARA",   "ANDRES", "NURIA",  "ALBERTO", "EVA",    "RAMON",  "IRENE",  "TOMAS", "CLARA",  "HUGO"};
// 64 surnames, picked with 6-bit slices (% 64) for the name and for the note's words.
constexpr const char* kSurnames[] = {
    "GARCIA",    "MARTINEZ",  "LOPEZ",   "SANCHEZ",  "PEREZ",    "GOMEZ",    "MARTIN",  "JIMENEZ",
    "RUIZ",      "HERNANDEZ", "DIAZ",    "MORENO",   "MUNOZ",    "ALVAREZ",  "ROMERO",  "ALONSO",
    "GUTIERREZ", "NAVARRO",   "TORRES",  "DOMINGUEZ", "VAZQUEZ", "RAMOS",    "GIL",     "RAMIREZ",
    "SERRANO",   "BLANCO",    "MOLINA",  "MORALES",  "SUAREZ",   "ORTEGA",   "DELGADO", "CASTRO",
    "ORTIZ",     "RUBIO",     "MARIN",   "SANZ",     "NUNEZ",    "IGLESIAS", "MEDINA",  "GARRIDO",
    "CORTES",    "CASTILLO",  "SANTOS",  "LOZANO",   "GUERRERO", "CANO",     "PRIETO",  "MENDEZ",
    "CRUZ",      "CALVO",     "GALLEGO", "VIDAL",    "LEON",     "MARQUEZ",  "HERRERA", "PENA",
    "FLORES",    "CABRERA",   "CAMPOS",  "VEGA",     "FUENTES",  "CARRASCO", "DIEZ",    "REYES"};

// One generated record. Name has room beyond the 40-character field for the formatted text and its
// terminator. Note holds the note, which stops at the first length of 200 or more; with the
// longest surname (9 letters) plus a space it reaches at most 209 bytes.
struct TRow {
  int32_t Id = 0;
  char Name[48] = {};
  size_t NameLength = 0;
  double Amount = 0;
  // Days from 2000-01-01.
  int32_t Day = 0;
  bool HasNote = false;
  char Note[224] = {};
  size_t NoteLength = 0;
};

// Record number id, the same on both sides and in every run.
void MakeRow(int32_t id, TRow& row) {
  // Different bit ranges of one hash feed each field: bits 0–5 and 6–11 the surnames, 12–16 the
  // first name, 17 up the two-digit number, 24 up the amount and 48 up the day.
  const uint64_t h = Mix(static_cast<uint64_t>(id));
  row.Id = id;
  const char* s1 = kSurnames[h % 64];
  const char* s2 = kSurnames[(h >> 6) % 64];
  const char* first = kFirstNames[(h >> 12) % 32];
  // For example "GARCIA LOPEZ, ANA 07" is 20 characters. With these tables the longest name is 9 +
  // 1 + 9 + 2 + 7 + 1 + 2 = 31 characters, so the cut to 40 below does not shorten any name.
  const int n = std::snprintf(row.Name, sizeof row.Name, "%s %s, %s %02u", s1, s2, first,
                              static_cast<unsigned>((h >> 17) % 100));
  row.NameLength = std::min<size_t>(static_cast<size_t>(n), 40);
  row.Name[row.NameLength] = 0;
  // 0 to 9,999,999 hundredths, so amounts run from 0.00 to 99,999.99.
  row.Amount = static_cast<double>((h >> 24) % 10000000) / 100.0;
  // Day 0 to 8999 after the base date.
  row.Day = static_cast<int32_t>((h >> 48) % 9000);
  // IDs 10, 20, 30, … carry a note: one record in ten.
  row.HasNote = id % 10 == 0;
  row.NoteLength = 0;
  if (row.HasNote) {
    uint64_t g = h;
    size_t len = 0;
    // Each word comes from a new Mix of the previous state, and a space follows every word, the
    // last one too. NoteLength keeps the exact length; the text is not zero-terminated.
    while (len < 200) {
      const char* word = kSurnames[g % 64];
      g = Mix(g);
      const size_t w = std::strlen(word);
      std::memcpy(row.Note + len, word, w);
      len += w;
      row.Note[len++] = ' ';
    }
    row.NoteLength = len;
  }
}

// The lookups: IDs spread over the whole table.
int32_t LookupId(int64_t i, int64_t records) {
  // Always returns an ID from 1 to records. With records = 1000, the remainder runs 0 to 999 and
  // the +1 gives 1 to 1000, the IDs that both append loops write.
  return static_cast<int32_t>(Mix(static_cast<uint64_t>(i) + 0x51ED27ULL) % static_cast<uint64_t>(records)) + 1;
}

// 2000-01-01 as a day number from 1899-12-30.
constexpr double DAY_BASE = 36526;

// Something each read value feeds, so that no read is optimised away.
volatile uint64_t gSink = 0;

// A read and a write of a volatile, so the compiler must keep every call and the values that feed
// it.
void Sink(uint64_t value) { gSink = gSink + value; }

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// ---- files ------------------------------------------------------------------------------------

void CopyTree(const fs::path& from, const fs::path& to) {
  // Empties the target first. Only regular files directly inside from are copied; subdirectories
  // are skipped.
  fs::remove_all(to);
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    if (entry.is_regular_file()) fs::copy_file(entry.path(), to / entry.path().filename());
  }
}

// Reads and writes every byte of the files, the floor of any rewrite.
void PlainCopy(const fs::path& from, const fs::path& to) {
  // 1 MiB buffer, and both streams are unbuffered, so each fread and fwrite moves up to 1 MiB
  // straight to the system.
  std::vector<char> buffer(1 << 20);
  for (const auto& entry : fs::directory_iterator(from)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    // Only the table's .dat, .idx and .blb files are copied. The target directory must already
    // exist; the caller creates it.
    if (ext != ".dat" && ext != ".idx" && ext != ".blb") continue;
    std::FILE* in = std::fopen(entry.path().c_str(), "rb");
    // Existing files of the same name are truncated by "wb".
    std::FILE* out = std::fopen((to / entry.path().filename()).c_str(), "wb");
    if (!in || !out) throw std::runtime_error("copy: cannot open " + entry.path().string());
    std::setvbuf(in, nullptr, _IONBF, 0);
    std::setvbuf(out, nullptr, _IONBF, 0);
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) {
      if (std::fwrite(buffer.data(), 1, n, out) != n) throw std::runtime_error("copy: write failed");
    }
    std::fclose(in);
    std::fclose(out);
  }
}

// ---- the engine side --------------------------------------------------------------------------

const std::string TABLE = "Bench";

// With false nothing is set and the engine runs at its own defaults; that is the "default" side.
void SetBudgets(bool equalBudget) {
  TVORLEXEngine& e = Engine();
  if (equalBudget) {
    e.SetMaxTableDataBufferSize(BUDGET_DATA);
    e.SetMaxTableIndexBufferSize(BUDGET_INDEX);
    e.SetMaxTableBlobBufferSize(BUDGET_BLOB);
    // The byte budgets decide, not the block counts.
    e.SetMaxTableDataBufferCount(1 << 24);
    e.SetMaxTableIndexBufferCount(1 << 24);
    e.SetMaxTableBlobBufferCount(1 << 24);
  }
}

std::unique_ptr<TVORLEXTable> NewTable(const fs::path& dir) {
  auto table = std::make_unique<TVORLEXTable>();
  // The database name is the directory with a trailing slash.
  table->SetDatabaseName(dir.string() + "/");
  table->SetTableName(TABLE);
  return table;
}

[[gnu::noinline]] void EngineCreate(const fs::path& dir) {
  // Removes any earlier table in dir, so each creation starts from an empty directory.
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto table = NewTable(dir);
  table->FieldDefs().Add("ID", ftInteger, 0, true);
  table->FieldDefs().Add("NAME", ftString, 40);
  table->FieldDefs().Add("AMOUNT", ftFloat);
  table->FieldDefs().Add("DAY", ftDate);
  table->FieldDefs().Add("NOTE", ftMemo);
  // ID gets the primary unique index; NAME gets the non-unique "ByName" index that workload 3
  // scans by.
  table->IndexDefs().Add("", "ID", {ixPrimary, ixUnique});
  table->IndexDefs().Add("ByName", "NAME", {});
  table->CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "");
}

// Looks up the five fields once, so the per-record loops work through the cached pointers instead
// of calling FieldByName for every record.
struct TEngineFields {
  TField* Id;
  TField* Name;
  TField* Amount;
  TField* Day;
  TField* Note;
  explicit TEngineFields(TVORLEXTable& t)
      : Id(&t.FieldByName("ID")),
        Name(&t.FieldByName("NAME")),
        Amount(&t.FieldByName("AMOUNT")),
        Day(&t.FieldByName("DAY")),
        Note(&t.FieldByName("NOTE")) {}

  // NOTE is set only on records that carry a note; on the others it is left untouched after
  // Append.
  void Put(const TRow& row) const {
    Id->SetAsInteger(row.Id);
    Name->SetAsString(std::string_view(row.Name, row.NameLength));
    Amount->SetAsFloat(row.Amount);
    // Day 0 becomes 36526.0, Day 100 becomes 36626.0.
    Day->SetAsDateTime(TDateTime{DAY_BASE + row.Day});
    if (row.HasNote) Note->SetAsString(std::string_view(row.Note, row.NoteLength));
  }
  // Reads all five fields and feeds their sum to Sink, so every field is actually read.
  void Read() const {
    uint64_t s = static_cast<uint64_t>(Id->AsInteger());
    s += Name->AsString().size();
    s += static_cast<uint64_t>(Amount->AsFloat());
    s += static_cast<uint64_t>(Day->AsDateTime().Value);
    s += Note->AsString().size();
    Sink(s);
  }
};

// Appends IDs 1 to records in order, one Append, Put and Post per record. exclusive is true for
// the bulk load and false for the shared appends of workload 6.
[[gnu::noinline]] void EngineAppend(const fs::path& dir, int64_t records, bool exclusive) {
  auto table = NewTable(dir);
  table->SetExclusive(exclusive);
  table->Open();
  const TEngineFields f(*table);
  TRow row;
  for (int64_t i = 1; i <= records; ++i) {
    MakeRow(static_cast<int32_t>(i), row);
    table->Append();
    f.Put(row);
    table->Post();
  }
  table->Close();
}

[[gnu::noinline]] void EngineLookups(const fs::path& dir, int64_t records) {
  auto table = NewTable(dir);
  table->SetExclusive(true);
  table->Open();
  const TEngineFields f(*table);
  // A one-value key for FindKey. No index name is set, so the search goes by the primary ID index.
  std::vector<TVariant> key(1);
  for (int64_t i = 0; i < LOOKUPS; ++i) {
    key[0] = LookupId(i, records);
    // Every looked-up ID lies in 1..records, so a miss means the table is not the loaded one; the
    // run then fails.
    if (!table->FindKey(key)) throw std::runtime_error("lookup: ID not found");
    f.Read();
  }
  table->Close();
}

[[gnu::noinline]] void EngineScan(const fs::path& dir, int64_t records) {
  auto table = NewTable(dir);
  table->SetExclusive(true);
  // The index must be chosen before Open so that First and Next walk the records in NAME order.
  table->SetIndexName("ByName");
  table->Open();
  const TEngineFields f(*table);
  int64_t count = 0;
  for (table->First(); !table->Eof(); table->Next()) {
    f.Read();
    ++count;
  }
  table->Close();
  // A count other than records ends the run as failed.
  if (count != records) throw std::runtime_error("scan: " + std::to_string(count) + " records");
}

[[gnu::noinline]] void EngineAlter(const fs::path& dir) {
  // The engine's private directory is set to the work copy, so whatever AlterTable writes there
  // stays inside that copy.
  Session().SetPrivateDir(dir.string() + "/");
  auto table = NewTable(dir);
  // Update on both definition lists comes before Add, so that EXTRA is added after the table's
  // present fields and indexes.
  table->FieldDefs().Update();
  table->IndexDefs().Update();
  table->FieldDefs().Add("EXTRA", ftInteger);
  table->AlterTable(0, 1, 0, false, "", "", 4096, 512, -1, "", std::nullopt, "", "", true);
}

[[gnu::noinline]] void EngineVerify(const fs::path& dir) {
  auto table = NewTable(dir);
  // A false result ends the run as failed.
  if (!table->VerifyTable()) throw std::runtime_error("verify: the table is damaged");
}

// ---- the SQLite side --------------------------------------------------------------------------

class TSqlite {
 public:
  explicit TSqlite(const fs::path& file) {
    // Fail throws with SQLite's error text for the connection.
    if (sqlite3_open(file.c_str(), &FDb) != SQLITE_OK) Fail("open");
  }
  ~TSqlite() { sqlite3_close_v2(FDb); }
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    // The error text from sqlite3_exec is copied before it is freed with sqlite3_free; "?" is used
    // when none is given.
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string text = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error("sqlite: " + sql + ": " + text);
    }
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) Fail(sql);
    return s;
  }
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("sqlite: " + what + ": " + sqlite3_errmsg(FDb));
  }
  // The settings of the exclusive workloads, or those of the shared one.
  void Configure(bool exclusive) {
    Exec("PRAGMA cache_size=-" + std::to_string(BUDGET_TOTAL_KIB));
    // Exclusive workloads run with no journal, no syncing and an exclusive lock; the shared
    // workload uses WAL, also without syncing.
    if (exclusive) {
      Exec("PRAGMA journal_mode=OFF");
      Exec("PRAGMA synchronous=OFF");
      Exec("PRAGMA locking_mode=EXCLUSIVE");
    } else {
      Exec("PRAGMA journal_mode=WAL");
      Exec("PRAGMA synchronous=OFF");
    }
  }

 private:
  sqlite3* FDb = nullptr;
};

// Owns one prepared statement and finalizes it on destruction. Done steps once, requires
// SQLITE_DONE, then resets the statement so it can run again; bound values stay in place across
// the reset.
class TStatement {
 public:
  TStatement(TSqlite& db, const std::string& sql) : FDb(db), FStmt(db.Prepare(sql)) {}
  ~TStatement() { sqlite3_finalize(FStmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  sqlite3_stmt* operator*() const { return FStmt; }
  void Done() {
    if (sqlite3_step(FStmt) != SQLITE_DONE) FDb.Fail("step");
    sqlite3_reset(FStmt);
  }

 private:
  TSqlite& FDb;
  sqlite3_stmt* FStmt;
};

// INTEGER PRIMARY KEY makes ID the rowid, so lookups by ID use the table's own B-tree.
const std::string SQL_COLUMNS = "ID INTEGER PRIMARY KEY, NAME VARCHAR(40), AMOUNT FLOAT, DAY DATE, NOTE BLOB";

void SqliteCreate(const fs::path& file, bool exclusive) {
  // The -wal and -shm files of an earlier WAL database are removed too, so the new file starts
  // alone.
  fs::remove(file);
  fs::remove(file.string() + "-wal");
  fs::remove(file.string() + "-shm");
  TSqlite db(file);
  db.Configure(exclusive);
  db.Exec("CREATE TABLE t (" + SQL_COLUMNS + ")");
  db.Exec("CREATE INDEX t_name ON t (NAME)");
}

void SqliteInsert(TSqlite& db, TStatement& insert, const TRow& row) {
  sqlite3_stmt* s = *insert;
  sqlite3_bind_int(s, 1, row.Id);
  // SQLITE_STATIC makes SQLite use the row's buffers without copying them. This holds because Done
  // steps before the next MakeRow changes them.
  sqlite3_bind_text(s, 2, row.Name, static_cast<int>(row.NameLength), SQLITE_STATIC);
  sqlite3_bind_double(s, 3, row.Amount);
  // The day goes in as its integer number, not as a date text.
  sqlite3_bind_int(s, 4, row.Day);
  if (row.HasNote) {
    sqlite3_bind_text(s, 5, row.Note, static_cast<int>(row.NoteLength), SQLITE_STATIC);
  } else {
    // Records without a note get NULL, as the engine leaves NOTE unset.
    sqlite3_bind_null(s, 5);
  }
  (void)db;
  insert.Done();
}

[[gnu::noinline]] void SqliteAppend(const fs::path& file, int64_t records, bool exclusive) {
  TSqlite db(file);
  db.Configure(exclusive);
  TStatement insert(db, "INSERT INTO t (ID, NAME, AMOUNT, DAY, NOTE) VALUES (?, ?, ?, ?, ?)");
  TRow row;
  // In exclusive mode all inserts form one transaction. Without it, as in workload 6, each insert
  // commits on its own.
  if (exclusive) db.Exec("BEGIN");
  for (int64_t i = 1; i <= records; ++i) {
    MakeRow(static_cast<int32_t>(i), row);
    SqliteInsert(db, insert, row);
  }
  if (exclusive) db.Exec("COMMIT");
}

// Fetching each text column makes SQLite produce its value. The lowest bit of the pointer goes
// into the sum so that the fetch is used.
void ReadColumns(sqlite3_stmt* s) {
  uint64_t sum = static_cast<uint64_t>(sqlite3_column_int(s, 0));
  sum += static_cast<uint64_t>(sqlite3_column_bytes(s, 1));
  sum += reinterpret_cast<uintptr_t>(sqlite3_column_text(s, 1)) & 1;
  sum += static_cast<uint64_t>(sqlite3_column_double(s, 2));
  sum += static_cast<uint64_t>(sqlite3_column_int(s, 3));
  sum += reinterpret_cast<uintptr_t>(sqlite3_column_text(s, 4)) & 1;
  sum += static_cast<uint64_t>(sqlite3_column_bytes(s, 4));
  Sink(sum);
}

[[gnu::noinline]] void SqliteLookups(const fs::path& file, int64_t records) {
  TSqlite db(file);
  db.Configure(true);
  TStatement select(db, "SELECT ID, NAME, AMOUNT, DAY, NOTE FROM t WHERE ID = ?");
  for (int64_t i = 0; i < LOOKUPS; ++i) {
    sqlite3_bind_int(*select, 1, LookupId(i, records));
    // Any ID that does not return a row ends the run as failed.
    if (sqlite3_step(*select) != SQLITE_ROW) throw std::runtime_error("lookup: ID not found");
    ReadColumns(*select);
    sqlite3_reset(*select);
  }
}

[[gnu::noinline]] void SqliteScan(const fs::path& file, int64_t records) {
  TSqlite db(file);
  db.Configure(true);
  TStatement select(db, "SELECT ID, NAME, AMOUNT, DAY, NOTE FROM t ORDER BY NAME");
  int64_t count = 0;
  int rc;
  // After the loop rc must be SQLITE_DONE; anything else is an error. The row count must equal
  // records.
  while ((rc = sqlite3_step(*select)) == SQLITE_ROW) {
    ReadColumns(*select);
    ++count;
  }
  if (rc != SQLITE_DONE) db.Fail("scan");
  if (count != records) throw std::runtime_error("scan: " + std::to_string(count) + " rows");
}

[[gnu::noinline]] void SqliteAlter(const fs::path& file) {
  TSqlite db(file);
  db.Configure(true);
  // The whole rebuild runs in one transaction: a new table with EXTRA, a copy of every row, a new
  // NAME index, then the old table is dropped and the new one renamed to t.
  db.Exec("BEGIN");
  db.Exec("CREATE TABLE t_new (" + SQL_COLUMNS + ", EXTRA INTEGER)");
  db.Exec("INSERT INTO t_new (ID, NAME, AMOUNT, DAY, NOTE) SELECT ID, NAME, AMOUNT, DAY, NOTE FROM t");
  db.Exec("CREATE INDEX t_new_name ON t_new (NAME)");
  db.Exec("DROP TABLE t");
  db.Exec("ALTER TABLE t_new RENAME TO t");
  db.Exec("COMMIT");
}

[[gnu::noinline]] void SqliteVerify(const fs::path& file) {
  TSqlite db(file);
  db.Configure(true);
  TStatement check(db, "PRAGMA integrity_check");
  std::string result;
  // integrity_check returns one row, "ok", when nothing is wrong; otherwise every row returned is
  // appended to the message.
  while (sqlite3_step(*check) == SQLITE_ROW) {
    result += reinterpret_cast<const char*>(sqlite3_column_text(*check, 0));
  }
  if (result != "ok") throw std::runtime_error("integrity_check: " + result);
}

// ---- runs in child processes ------------------------------------------------------------------

using bench::TRun;
using bench::TSeries;

// Runs body in a child process: prepare (untimed), then work (timed).
TRun RunChild(const std::function<void()>& prepare, const std::function<void()>& work) {
  // The pipe carries the child's measured seconds back to the parent; -1 means the work did not
  // finish.
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // Flushing before fork keeps buffered output from being written twice, once by each process.
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    double seconds = -1;
    try {
      // prepare runs outside the clock; only work is timed. Both count toward the child's peak
      // memory.
      if (prepare) prepare();
      const Clock::time_point start = Clock::now();
      work();
      seconds = Seconds(start);
    } catch (const EVORLEXEngineError& e) {
      std::cerr << "engine error " << e.ErrorCode() << ": " << e.Message() << "\n";
    } catch (const EDatabaseError& e) {
      std::cerr << "error: " << e.Message() << "\n";
    } catch (const std::exception& e) {
      std::cerr << "error: " << e.what() << "\n";
    }
    // An exception leaves seconds at -1 and the child exits with 1; a short write to the pipe
    // exits with 3.
    if (write(fds[1], &seconds, sizeof seconds) != static_cast<ssize_t>(sizeof seconds)) _exit(3);
    close(fds[1]);
    _exit(seconds < 0 ? 1 : 0);
  }
  // The parent closes its write end, so if the child dies without writing, read returns 0 and the
  // run is reported as failed.
  close(fds[1]);
  double seconds = -1;
  const ssize_t got = read(fds[0], &seconds, sizeof seconds);
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait failed");
  if (got != static_cast<ssize_t>(sizeof seconds) || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      seconds < 0) {
    throw std::runtime_error("a benchmark run failed");
  }
  // ru_maxrss of the waited child; on Linux it is in KiB, matching TRun::PeakKiB.
  return {seconds, usage.ru_maxrss};
}


// Target is the engine/SQLite time ratio that Report prints beside the measured ratio.
struct TWorkload {
  int Number;
  const char* Name;
  double Target;
};

constexpr TWorkload kWorkloads[] = {
    {1, "bulk append", 0.5}, {2, "point lookups", 0.8}, {3, "scan by NAME", 0.5},
    {4, "restructure", 0.5}, {5, "verify", 0.5},        {6, "shared appends", 1.0},
};
// Target for the engine's restructure time over the plain copy of its files in workload 4.
constexpr double COPY_TARGET = 4.0;

class TBench {
 public:
  explicit TBench(TOptions options) : FOpt(std::move(options)) {}

  void Run();

 private:
  // "default" is off under --no-defaults even when --sides names it. Otherwise an empty Sides set
  // means every side; for example "--sides sqlite" leaves only "sqlite".
  bool Side(const std::string& side) const {
    if (side == "default" && !FOpt.EngineDefaults) return false;
    return FOpt.Sides.empty() || FOpt.Sides.count(side) > 0;
  }
  fs::path Dir(const std::string& name) const { return FRoot / name; }
  void EnsureLoaded();
  void RunWorkload(const TWorkload& w);
  void Report(const TWorkload& w, const TSeries& engine, const TSeries& sqlite, const TSeries& defaults,
              const TSeries& copy);

  // FRoot is set by Run before anything uses Dir. The FLoaded flags keep EnsureLoaded from
  // checking markers again once the tables are known to be loaded in this run.
  TOptions FOpt;
  fs::path FRoot;
  bool FLoadedEngine = false;
  bool FLoadedDefault = false;
  bool FLoadedSqlite = false;
};

// For example "records 100000\n".
std::string Marker(int64_t records) { return "records " + std::to_string(records) + "\n"; }

bool HasMarker(const fs::path& dir, int64_t records) {
  std::ifstream in(dir / "loaded");
  std::stringstream s;
  s << in.rdbuf();
  // True only when the marker file exists and holds exactly the text for this N, so a table loaded
  // with another N is loaded again.
  return in && s.str() == Marker(records);
}

void SetMarker(const fs::path& dir, int64_t records) { std::ofstream(dir / "loaded") << Marker(records); }

// The loaded tables of workloads 2 to 5: those of workload 1, or made here
// (untimed) when workload 1 does not run.
void TBench::EnsureLoaded() {
  // Each side is loaded in its own untimed child. RunChild throws on failure, so a marker is
  // written only after a successful load.
  const int64_t n = FOpt.Records;
  if (Side("engine") && !FLoadedEngine && !HasMarker(Dir("engine"), n)) {
    RunChild({}, [&] {
      // The engine side is loaded under the equal budgets, the default side under the engine's
      // own.
      SetBudgets(true);
      EngineCreate(Dir("engine"));
      EngineAppend(Dir("engine"), n, true);
    });
    SetMarker(Dir("engine"), n);
  }
  if (Side("default") && !FLoadedDefault && !HasMarker(Dir("default"), n)) {
    RunChild({}, [&] {
      EngineCreate(Dir("default"));
      EngineAppend(Dir("default"), n, true);
    });
    SetMarker(Dir("default"), n);
  }
  if (Side("sqlite") && !FLoadedSqlite && !HasMarker(Dir("sqlite"), n)) {
    fs::create_directories(Dir("sqlite"));
    RunChild({}, [&] {
      SqliteCreate(Dir("sqlite") / "bench.db", true);
      SqliteAppend(Dir("sqlite") / "bench.db", n, true);
    });
    SetMarker(Dir("sqlite"), n);
  }
  // All three flags are set, so later workloads skip this step; sides that are not selected never
  // run anyway.
  FLoadedEngine = FLoadedDefault = FLoadedSqlite = true;
}

void TBench::RunWorkload(const TWorkload& w) {
  const int64_t n = FOpt.Records;
  // One series per side and one for the plain copy. A series left empty has a NaN median, shown as
  // "-" in the report.
  TSeries engine, sqlite, defaults, copy;
  const fs::path sqliteFile = Dir("sqlite") / "bench.db";
  const fs::path sqliteWork = Dir("sqlite-work") / "bench.db";
  for (int rep = 0; rep < FOpt.Repetitions; ++rep) {
    // The sides take turns in going first.
    std::vector<std::string> order = {"engine", "sqlite", "default"};
    // Repetition 0 runs engine, sqlite, default; repetition 1 runs default, sqlite, engine, and so
    // on in turn.
    if (rep % 2) std::reverse(order.begin(), order.end());
    for (const std::string& side : order) {
      if (!Side(side)) continue;
      // Only the "engine" side gets the equal budgets; "default" keeps the engine's own.
      const bool equal = side == "engine";
      const fs::path base = Dir(side);
      TSeries& series = side == "engine" ? engine : side == "sqlite" ? sqlite : defaults;
      switch (w.Number) {
        case 1:
          if (side == "sqlite") {
            fs::create_directories(base);
            // Creation is untimed; only the inserts are timed.
            series.Add(RunChild([&] { SqliteCreate(sqliteFile, true); },
                                [&] { SqliteAppend(sqliteFile, n, true); }));
          } else {
            series.Add(RunChild(
                [&] {
                  SetBudgets(equal);
                  EngineCreate(base);
                },
                [&] { EngineAppend(base, n, true); }));
          }
          // Each timed bulk load also counts as the loaded table of workloads 2 to 5, which then
          // use it without loading again.
          SetMarker(base, n);
          if (side == "engine") FLoadedEngine = true;
          if (side == "default") FLoadedDefault = true;
          if (side == "sqlite") FLoadedSqlite = true;
          break;
        case 2:
          if (side == "sqlite") {
            series.Add(RunChild({}, [&] { SqliteLookups(sqliteFile, n); }));
          } else {
            series.Add(RunChild([&] { SetBudgets(equal); }, [&] { EngineLookups(base, n); }));
          }
          break;
        case 3:
          if (side == "sqlite") {
            series.Add(RunChild({}, [&] { SqliteScan(sqliteFile, n); }));
          } else {
            series.Add(RunChild([&] { SetBudgets(equal); }, [&] { EngineScan(base, n); }));
          }
          break;
        case 4:
          if (side == "sqlite") {
            // The restructure runs on a fresh copy made in the untimed part of each repetition, so
            // the loaded tables stay as they are for the workloads after it.
            series.Add(RunChild([&] { CopyTree(Dir("sqlite"), Dir("sqlite-work")); },
                                [&] { SqliteAlter(sqliteWork); }));
          } else {
            const fs::path work = Dir(side + "-work");
            series.Add(RunChild(
                [&] {
                  SetBudgets(equal);
                  CopyTree(base, work);
                },
                [&] { EngineAlter(work); }));
            // The plain copy is measured once per repetition, beside the engine side only, from
            // the same loaded table.
            if (side == "engine") {
              const fs::path target = Dir("copy");
              copy.Add(RunChild(
                  [&] {
                    fs::remove_all(target);
                    fs::create_directories(target);
                  },
                  [&] { PlainCopy(base, target); }));
            }
          }
          break;
        case 5:
          if (side == "sqlite") {
            series.Add(RunChild({}, [&] { SqliteVerify(sqliteFile); }));
          } else {
            series.Add(RunChild([&] { SetBudgets(equal); }, [&] { EngineVerify(base); }));
          }
          break;
        case 6:
          if (side == "sqlite") {
            // Workload 6 writes into its own "-shared" directories, created anew in prepare on
            // every repetition, with 10,000 records and shared settings.
            const fs::path file = Dir("sqlite-shared") / "bench.db";
            fs::create_directories(file.parent_path());
            series.Add(RunChild([&] { SqliteCreate(file, false); },
                                [&] { SqliteAppend(file, SHARED_APPENDS, false); }));
          } else {
            const fs::path dir = Dir(side + "-shared");
            series.Add(RunChild(
                [&] {
                  SetBudgets(equal);
                  EngineCreate(dir);
                },
                [&] { EngineAppend(dir, SHARED_APPENDS, false); }));
          }
          break;
      }
    }
  }
  // Report is called once per workload, after all of its repetitions.
  Report(w, engine, sqlite, defaults, copy);
}

std::string Fixed(double v, int decimals) {
  // NaN, the median of a side that did not run, becomes "-".
  if (std::isnan(v)) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// In JSON a missing value is written as null instead of "-".
std::string JsonNumber(double v, int decimals) { return std::isnan(v) ? "null" : Fixed(v, decimals); }

void TBench::Report(const TWorkload& w, const TSeries& engine, const TSeries& sqlite, const TSeries& defaults,
                    const TSeries& copy) {
  const double e = engine.Median();
  const double s = sqlite.Median();
  const double d = defaults.Median();
  const double c = copy.Median();
  // NaN when either side did not run. For example, engine 1.2 s and SQLite 2.4 s give 0.500
  // against a target of 0.5.
  const double ratio = e / s;
  const double copyRatio = e / c;
  // A peak of 0 KiB, a side that never ran, becomes NaN and is shown as "-" or null.
  const auto mib = [](long kib) { return kib > 0 ? static_cast<double>(kib) / 1024 : NAN; };
  if (FOpt.Json) {
    std::cout << "{\"workload\":" << w.Number << ",\"name\":\"" << w.Name << "\",\"records\":" << FOpt.Records
              << ",\"repetitions\":" << FOpt.Repetitions << ",\"engine_s\":" << JsonNumber(e, 4)
              << ",\"sqlite_s\":" << JsonNumber(s, 4) << ",\"ratio\":" << JsonNumber(ratio, 3)
              << ",\"target\":" << Fixed(w.Target, 1) << ",\"engine_default_s\":" << JsonNumber(d, 4)
              << ",\"engine_peak_mib\":" << JsonNumber(mib(engine.PeakKiB), 1)
              << ",\"sqlite_peak_mib\":" << JsonNumber(mib(sqlite.PeakKiB), 1)
              << ",\"engine_default_peak_mib\":" << JsonNumber(mib(defaults.PeakKiB), 1);
    // The copy fields appear in workload 4 only; they are null when the engine side did not run.
    if (w.Number == 4) {
      std::cout << ",\"copy_s\":" << JsonNumber(c, 4) << ",\"ratio_to_copy\":" << JsonNumber(copyRatio, 2)
                << ",\"copy_target\":" << Fixed(COPY_TARGET, 1);
    }
    std::cout << "}" << std::endl;
    return;
  }
  char line[256];
  std::snprintf(line, sizeof line, "%-2d %-15s %9s %9s %7s %6s %9s %9s %9s %9s", w.Number, w.Name,
                Fixed(e, 3).c_str(), Fixed(s, 3).c_str(), Fixed(ratio, 3).c_str(), Fixed(w.Target, 1).c_str(),
                Fixed(d, 3).c_str(), Fixed(mib(engine.PeakKiB), 1).c_str(), Fixed(mib(sqlite.PeakKiB), 1).c_str(),
                Fixed(mib(defaults.PeakKiB), 1).c_str());
  std::cout << line;
  // The text line shows the copy only when it was measured.
  if (w.Number == 4 && !copy.Empty()) {
    std::cout << "   copy " << Fixed(c, 3) << " s, engine/copy " << Fixed(copyRatio, 2) << " (target "
              << Fixed(COPY_TARGET, 1) << ")";
  }
  std::cout << std::endl;
}

void TBench::Run() {
  if (FOpt.Directory.empty()) {
    // Without --dir a new directory named after the process ID is used, and Run removes it at the
    // end unless --keep is given.
    FRoot = fs::current_path() / ("vorlex_vs_sqlite." + std::to_string(getpid()));
  } else {
    FRoot = fs::absolute(FOpt.Directory);
  }
  fs::create_directories(FRoot);
  if (!FOpt.Json) {
    std::cout << "vorlex_vs_sqlite: N = " << FOpt.Records << " records, " << FOpt.Repetitions
              << " repetitions, medians in seconds; equal budgets: engine buffers " << BUDGET_TOTAL_KIB / 1024
              << " MiB (data " << (BUDGET_DATA >> 20) << ", index " << (BUDGET_INDEX >> 20) << ", BLOB "
              << (BUDGET_BLOB >> 20) << "), SQLite page cache " << BUDGET_TOTAL_KIB / 1024 << " MiB; SQLite "
              << sqlite3_libversion() << "\n";
    std::cout << "#  workload           engine    sqlite   ratio target   default  eng MiB  sql MiB  def MiB\n";
  }
  for (const TWorkload& w : kWorkloads) {
    if (!FOpt.Workloads.count(w.Number)) continue;
    // Workload 1 loads the tables itself; every later workload first makes sure they exist.
    if (w.Number > 1) EnsureLoaded();
    RunWorkload(w);
  }
  // Scratch tables from workloads 4 and 6 go unless --keep is given. The loaded tables stay in a
  // --dir directory for a later run with the same N.
  for (const char* scratch : {"engine-work", "default-work", "sqlite-work", "copy", "engine-shared",
                              "default-shared", "sqlite-shared"}) {
    if (!FOpt.Keep) fs::remove_all(FRoot / scratch);
  }
  if (!FOpt.Keep && FOpt.Directory.empty()) fs::remove_all(FRoot);
}

}  // namespace

// Exits with 0 on success and 1 when a run or the setup throws; bad options exit with 2 from
// Usage.
int main(int argc, char** argv) {
  try {
    TBench(ParseOptions(argc, argv)).Run();
  } catch (const std::exception& e) {
    std::cerr << "vorlex_vs_sqlite: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
