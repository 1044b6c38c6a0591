// What the fuzz targets of the table engine do with a table once it is in
// place: open it the normal way and read it to the end, run verify or
// repair on it, and report a finding (the process aborts with what it saw).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/cursor/datacursor.h"
#include "engine/errors/errors.h"
#include "engine/maintenance/repair.h"
#include "engine/storage/datadirectory.h"
#include "fuzz/fuzztable.h"

namespace vorlex::fuzz {

// Records read per order: inputs are small, but a header may claim many.
inline constexpr int kMaxRecordsRead = 5000;

struct TRunResult {
  bool Completed = false;
  bool Result = false;
  bool Unfixable = false;
  std::vector<std::string> Lines;
  std::string Error;
};

// How the repair is asked to run.
struct TRepairOptions {
  bool FixBlobSignatures = false;
  bool ForceIndexRebuild = false;
  bool RecoverDeletedRecords = false;
};

inline TRunResult RunRepair(TDataDirectory& directory, bool verifyOnly, const TRepairOptions& options = {}) {
  TRunResult run;
  TDataCursor cursor(directory, kTableName);
  cursor.SetExclusive(true);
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
inline void ReadBlobs(TDataCursor& cursor, std::vector<uint8_t>& record, bool strict) {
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
inline void ReadAll(TDataDirectory& directory, bool strict) {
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

[[noreturn]] inline void Finding(const char* what, const std::vector<std::string>& log, const std::string& detail) {
  std::fprintf(stderr, "FINDING: %s\n%s\nLog:\n", what, detail.c_str());
  for (const std::string& line : log) std::fprintf(stderr, "  %s\n", line.c_str());
  std::abort();
}

[[noreturn]] inline void Finding(const char* what, const TRunResult& run, const std::string& detail) {
  Finding(what, run.Lines, detail);
}

}  // namespace vorlex::fuzz
