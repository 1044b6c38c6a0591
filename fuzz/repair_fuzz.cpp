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
#include <string>

#include "engine/errors/errors.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"
#include "fuzz/fuzztable.h"
#include "fuzz/tablecheck.h"

namespace vorlex::fuzz {
namespace {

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

// How the repair is asked to run; the input's length chooses.
TRepairOptions OptionsOf(size_t inputSize) {
  return {.FixBlobSignatures = (inputSize & 1) != 0,
          .ForceIndexRebuild = (inputSize & 2) != 0,
          .RecoverDeletedRecords = (inputSize & 4) != 0};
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
