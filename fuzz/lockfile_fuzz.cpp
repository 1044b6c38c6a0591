// Fuzz target of the lock file "vorlex.lck": arbitrary bytes become the lock
// file of a directory (on disk, in a scratch directory made at start) that
// holds two small tables, "fuzzed" and "other". A session then opens both
// shared, appends and deletes a record under a transaction over the
// directory and reads them, as an application would.
//
// Nothing may crash, hang or leak, and the only error raised is the
// engine's. When the work succeeds, the identifiers the tables were given
// are their places in the list (1 to 4096, so that their lock regions are
// the ones every process computes and the directory's transaction regions
// cover them), and the lock file on disk lists each table at its place: a
// second process reading it finds the same identifiers.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/format/coding.h"
#include "engine/cursor/datacursor.h"
#include "engine/errors/errors.h"
#include "engine/format/fielddefs.h"
#include "engine/format/indexdefs.h"
#include "engine/platform/osfile.h"
#include "engine/format/records.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"
#include "engine/storage/datatable.h"
#include "engine/storage/locks.h"
#include "fuzz/scratch.h"
#include "fuzz/tablecheck.h"

namespace vorlex::fuzz {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOtherTable = "other";
const std::vector<std::string> kNoLog;

void CreateTable(TDataDirectory& directory, const std::string& name) {
  TCreateTableParams params;
  TFieldDefinition code;
  code.FieldName = "Code";
  code.DataType = TYPE_INT32;
  UpdateFieldSize(code);
  code.FieldNum = 1;
  code.Offset = RECORD_HEADER_SIZE;
  params.FieldDefinitions = {code};
  params.IndexDefinitions[0] = MakeAutoPrimaryIndexDefinition();
  TDataTable& table = directory.CreateDataTable(name, params);
  directory.CloseDataTable(table, false, false);
}

// The scratch directory with its two tables, made once.
const std::string& Directory() {
  static const std::string* path = [] {
    auto* p = new std::string(MakeScratchDirectory("lockfile") + "/");
    TDataEngine engine;
    TDataSession session(engine);
    TDataDirectory& directory = session.OpenDirectory(*p);
    CreateTable(directory, kTableName);
    CreateTable(directory, kOtherTable);
    session.CloseDirectory(directory);
    return p;
  }();
  return *path;
}

// The list of the lock file as another process reads it; false when it
// cannot be read.
bool ReadList(const std::string& path, std::vector<std::string>& names) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 8) return false;
  const int32_t size = coding::GetI32(bytes.data() + 4);
  if (size < 4 || static_cast<size_t>(size) + 4 > bytes.size()) return false;
  for (size_t at = 8; at < static_cast<size_t>(size) + 4;) {
    const size_t length = bytes[at++];
    if (at + length > static_cast<size_t>(size) + 4) return false;
    names.emplace_back(reinterpret_cast<const char*>(bytes.data() + at), length);
    at += length;
  }
  return true;
}

void CheckIdentifiers(TDataDirectory& directory, const std::string& lockFile) {
  TDataDirectoryLocks* locks = directory.FDataDirectoryLocks;
  if (!locks || locks->IsReadOnly()) return;
  for (size_t i = 0; i < locks->DataTableCount(); ++i) {
    const int32_t id = locks->DataTable(i).FTableID;
    if (id != static_cast<int32_t>(i) + 1 || id > MAX_NUM_TABLES) {
      Finding("a table was given an identifier outside the lock file's list", kNoLog,
              locks->DataTable(i).FTableName + " at place " + std::to_string(i + 1) + " has identifier " +
                  std::to_string(id));
    }
  }
  std::vector<std::string> listed;
  if (!ReadList(lockFile, listed)) Finding("the lock file cannot be read after use", kNoLog, lockFile);
  for (const char* name : {kTableName, kOtherTable}) {
    const int32_t at = locks->FindDataTable(name);
    if (at < 0) Finding("an open table is not in the directory's list", kNoLog, name);
    if (static_cast<size_t>(at) >= listed.size() || !os::SameName(listed[static_cast<size_t>(at)], name)) {
      Finding("the lock file does not list an open table at its place", kNoLog,
              std::string(name) + " at place " + std::to_string(at + 1));
    }
  }
}

void Work(TDataDirectory& directory, const std::string& lockFile) {
  TDataCursor a(directory, kTableName);
  a.OpenCursor();
  TDataCursor b(directory, kOtherTable);
  b.OpenCursor();
  directory.StartTransaction();
  std::vector<uint8_t> record(a.GetRecordSize(), 0);
  a.InitRecord(record.data());
  a.PutInt32(1, record.data(), 7);
  a.AppendRecord(record.data());
  a.SetToBegin();
  while (a.GetNextRecord(record.data()) == 0) a.DeleteRecord(record.data());
  directory.CommitTransaction();
  std::vector<uint8_t> other(b.GetRecordSize(), 0);
  b.SetToBegin();
  while (b.GetNextRecord(other.data()) == 0) {
  }
  CheckIdentifiers(directory, lockFile);
  b.CloseCursor();
  a.CloseCursor();
}

}  // namespace
}  // namespace vorlex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlex;
  using namespace vorlex::fuzz;
  const std::string& dir = Directory();
  const std::string lockFile = dir + "vorlex.lck";
  // No input: no lock file, which the first open makes.
  std::error_code ec;
  fs::remove(lockFile, ec);
  if (size > 0) {
    std::ofstream out(lockFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  TDataEngine engine;
  TDataSession session(engine);
  // A refused lock is refused at once.
  session.FLockRetries = 0;
  TDataDirectory& directory = session.OpenDirectory(dir);
  try {
    Work(directory, lockFile);
  } catch (const EDatabaseError&) {
  }
  try {
    session.CloseDirectory(directory);
  } catch (const EDatabaseError&) {
  }
  return 0;
}
