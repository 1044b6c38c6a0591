// Fuzz target of the table engine: arbitrary bytes become the three files of
// a table (see fuzztable.h), which is then opened the normal way and read to
// the end, verified (which must leave the files as they were), and
// repaired, both with the options the input's length chooses.
//
// Every fault in the files must surface as a log line or an engine error:
// nothing may crash, hang, read or write out of bounds or allocate without
// bound (the sanitizers and libFuzzer's limits watch that). When the repair
// reports nothing it could not fix, the repaired table must open the normal
// way, read to the end and verify clean; otherwise the input is reported as
// a finding (the process aborts with the log of the repair).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/cursor/datacursor.h"
#include "engine/errors.h"
#include "engine/maintenance/repair.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"
#include "fuzz/fuzztable.h"

namespace vorlex::fuzz {
namespace {

// Records read per order: inputs are small, but a header may claim many.
constexpr int kMaxRecordsRead = 5000;

struct TFuzzEngine {
  TDataEngine Engine;
  TDataSession Session{Engine};
  TDataDirectory* Directory = nullptr;
  TFuzzEngine() {
    Session.AddPassword(kPassword);
    Directory = &Session.OpenDirectory("Memory");
  }
};

TFuzzEngine& FuzzEngine() {
  // Kept for the life of the process.
  static TFuzzEngine* engine = new TFuzzEngine;
  return *engine;
}

struct TRunResult {
  bool Completed = false;
  bool Result = false;
  bool Unfixable = false;
  std::vector<std::string> Lines;
  std::string Error;
};

// How the repair is asked to run; the input's length chooses.
struct TRepairOptions {
  bool FixBlobSignatures = false;
  bool ForceIndexRebuild = false;
  bool RecoverDeletedRecords = false;
};

TRepairOptions OptionsOf(size_t inputSize) {
  return {.FixBlobSignatures = (inputSize & 1) != 0,
          .ForceIndexRebuild = (inputSize & 2) != 0,
          .RecoverDeletedRecords = (inputSize & 4) != 0};
}

TRunResult RunRepair(TDataDirectory& directory, bool verifyOnly, const TRepairOptions& options = {}) {
  TRunResult run;
  TDataCursor cursor(directory, kTableName);
  cursor.FExclusive = true;
  TRepairCallbacks callbacks;
  callbacks.Log = [&](void*, const std::string& line) {
    run.Lines.push_back(line);
    if (line.find("cannot be fixed") != std::string::npos) run.Unfixable = true;
  };
  try {
    run.Result = RepairTable(cursor, verifyOnly, options.FixBlobSignatures, false, false, options.ForceIndexRebuild,
                             options.RecoverDeletedRecords, callbacks);
    run.Completed = true;
  } catch (const EDatabaseError& e) {
    run.Error = e.what();
  }
  return run;
}

// Reads the value of every BLOB field of the record. With strict, only a
// value whose compressed form does not inflate may fail: the repair checks
// chains, not what they hold.
void ReadBlobs(TDataCursor& cursor, std::vector<uint8_t>& record, bool strict) {
  const auto fields = cursor.FieldDefinitions();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].DataType != TYPE_BLOB) continue;
    const uint16_t fieldNum = static_cast<uint16_t>(i + 1);
    try {
      int32_t size = 0;
      cursor.OpenBlob(fieldNum, record.data(), BLOB_OPENREADONLY, false, false, size);
      std::vector<uint8_t> value(static_cast<size_t>(std::max(size, 0)));
      int32_t actual = 0;
      if (size > 0) cursor.GetBlob(fieldNum, record.data(), 0, value.data(), size, actual);
      cursor.FreeBlob(fieldNum, record.data());
    } catch (const EVORLEXEngineError& e) {
      if (strict && e.ErrorCode() != VORLEX_UNCOMPRESS) throw;
    }
  }
}

// Opens the table the normal way and reads every record in each index order
// and physically, forwards and a little backwards, with its BLOB values.
void ReadAll(TDataDirectory& directory, bool strict) {
  TDataCursor cursor(directory, kTableName);
  cursor.OpenCursor();
  std::vector<uint8_t> record(cursor.GetRecordSize());
  const uint8_t indexes = cursor.GetIndexCount();
  for (int pos = 0; pos <= indexes + 1; ++pos) {
    cursor.SetIndexPos(pos <= indexes ? static_cast<uint8_t>(pos) : PHYSICAL_INDEX_POS);
    cursor.SetToBegin();
    for (int n = 0; n < kMaxRecordsRead && cursor.GetNextRecord(record.data()) == 0; ++n) {
      ReadBlobs(cursor, record, strict);
    }
    cursor.SetToEnd();
    for (int n = 0; n < 8 && cursor.GetPriorRecord(record.data()) == 0; ++n) {
    }
    cursor.GetRecordCount();
  }
}

[[noreturn]] void Finding(const char* what, const TRunResult& repair, const std::string& detail) {
  std::fprintf(stderr, "FINDING: %s\n%s\nRepair log:\n", what, detail.c_str());
  for (const std::string& line : repair.Lines) std::fprintf(stderr, "  %s\n", line.c_str());
  std::abort();
}

}  // namespace
}  // namespace vorlex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlex;
  using namespace vorlex::fuzz;
  TFuzzEngine& fuzz = FuzzEngine();
  TDataDirectory& directory = *fuzz.Directory;
  PlaceTable(directory, Unpack(data, size));

  try {
    ReadAll(directory, false);
  } catch (const EDatabaseError&) {
  }
  // The open may have made a missing index file; start again from the input.
  PlaceTable(directory, Unpack(data, size));
  const TTableFiles before = ReadTable(directory);
  const TRepairOptions options = OptionsOf(size);
  const TRunResult verifyFirst = RunRepair(directory, true, options);
  // Verify writes nothing.
  const TTableFiles after = ReadTable(directory);
  if (after.Data != before.Data || after.Index != before.Index || after.Blob != before.Blob) {
    Finding("verify changed the files", verifyFirst, verifyFirst.Error);
  }
  const TRunResult repair = RunRepair(directory, false, options);

  if (repair.Completed && !repair.Unfixable) {
    const TRunResult verify = RunRepair(directory, true);
    if (!verify.Completed) Finding("the repaired table cannot be verified", repair, verify.Error);
    if (!verify.Result) {
      std::string lines;
      for (const std::string& line : verify.Lines) lines += "  " + line + "\n";
      Finding("the repaired table does not verify clean", repair, lines);
    }
    try {
      ReadAll(directory, true);
    } catch (const EDatabaseError& e) {
      Finding("the repaired table cannot be read", repair, e.what());
    }
  }
  RemoveTableFiles(directory);
  return 0;
}
