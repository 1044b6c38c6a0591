// Verify and repair of a table: the overall order of one call, the log and
// progress reports, opening and closing the table, and the counter checks.
#include "engine/maintenance/repair.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "engine/index/btree.h"
#include "engine/cursor/cursorpagestore.h"
#include "engine/cursor/datacursor.h"
#include "engine/errors/errors.h"
#include "engine/maintenance/repairinternal.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"
#include "engine/storage/datatable.h"
#include "engine/storage/enginefile.h"
#include "engine/storage/pendingops.h"
#include "engine/errors/vorlexerr.h"

namespace vorlex {

using repair::Num;

namespace {

// The current local date and time, as the started and completed lines show
// it.
std::string LocalDateTime() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

bool RepairTable(TDataCursor& cursor, bool verifyOnly, bool fixBlobSignatures, bool /*sendProgress*/,
                 bool /*sendLog*/, bool forceIndexRebuild, bool recoverDeletedRecords,
                 const TRepairCallbacks& callbacks) {
  InstallTableRecovery(cursor.GetSession().FDataEngine);
  TTableRepair repair(cursor, callbacks);
  return repair.Run(verifyOnly, fixBlobSignatures, forceIndexRebuild, recoverDeletedRecords);
}

void RecoverWrittenTable(TDataDirectory& directory, const std::string& tableName, const std::string& errorTableName) {
  TDataCursor cursor(directory, tableName, {.Exclusive = true, .ErrorTableName = errorTableName});
  TTableRepair repair(cursor, {});
  // Whatever the indexes say, they are made again from the records.
  repair.Run(false, false, true, false);
}

void InstallTableRecovery(TDataEngine& engine) {
  if (!engine.FRecoverWrittenTable) engine.FRecoverWrittenTable = &RecoverWrittenTable;
}

TTableRepair::TTableRepair(TDataCursor& cursor, const TRepairCallbacks& callbacks)
    : FCursor(cursor), FSession(cursor.GetSession()), FCallbacks(callbacks) {}

TTableRepair::~TTableRepair() { CloseTable(true); }

// ---- the whole call -------------------------------------------------------------------------

bool TTableRepair::Run(bool verifyOnly, bool fixBlobSignatures, bool forceIndexRebuild,
                       bool recoverDeletedRecords) {
  FVerifyOnly = verifyOnly;
  FFixBlobSignatures = fixBlobSignatures;
  FRecoverDeletedRecords = recoverDeletedRecords;
  // Deleted records coming back need their keys: every index is rebuilt.
  FForceIndexRebuild = forceIndexRebuild || recoverDeletedRecords;
  FResult = true;
  CheckPreconditions(verifyOnly);
  FTableName = FCursor.ErrorTableName();
  OpenTable();

  Log(std::string(verifyOnly ? "Verification of table " : "Repair of table ") + FTableName + " started at " +
      LocalDateTime());
  StartStep(StepName(STEP_VERIFY_HEADERS, STEP_REPAIR_HEADERS));
  RepairHeaders(verifyOnly, FDataValid, FIndexValid, FBlobValid);
  if (!FDataValid || !FIndexValid || !FBlobValid) FResult = false;
  EndStep();

  RepairRecords();
  if (FIndexValid && !FForceIndexRebuild) CheckIndexStructure();
  if (FForceIndexRebuild || !FIndexValid) RebuildIndexes();
  CheckCounters();

  // Everything reaches the files before the completed line.
  if (!verifyOnly) FTable->FlushBuffers({.ForceDataHeader = true, .ForceIndexHeader = true, .ForceBlobHeader = true});
  Log(std::string(verifyOnly ? "Verification of table " : "Repair of table ") + FTableName +
      " completed at " + LocalDateTime());
  CloseTable(false);
  return FResult;
}

void TTableRepair::CheckPreconditions(bool verifyOnly) {
  TDataDirectory& directory = FCursor.GetDataDirectory();
  const TErrorInfo info{.TableName = FCursor.ErrorTableName(), .DatabaseName = directory.GetDatabaseName()};
  TDataEngine& engine = FSession.FDataEngine;
  if (directory.InTransaction()) engine.RaiseError(VORLEX_TRANSLOCK, info);
  if (FCursor.IsOpen()) engine.RaiseError(VORLEX_TABLEOPEN, info);
  if (!FCursor.Options().Exclusive) engine.RaiseError(VORLEX_NEEDEXCLACCESS, info);
  if (!verifyOnly && FCursor.Options().ReadOnly) engine.RaiseError(VORLEX_OSEACCES, info);
}

// ---- log and progress ---------------------------------------------------------------------------

void TTableRepair::Log(const std::string& line) {
  if (FCallbacks.Log) FCallbacks.Log(FCallbacks.LogClientData, line);
}

void TTableRepair::Fault(const std::string& line, const char* repairSuffix) {
  FResult = false;
  Log(FVerifyOnly ? line : line + repairSuffix);
}

std::string TTableRepair::RecordRef(int32_t recordNum, int32_t recordID) const {
  return " for physical record # " + Num(recordNum) + " (logical record ID of " + Num(recordID) + ")";
}

void TStepProgress::Start(std::string step) {
  FStep = std::move(step);
  FLastPercent = 0;
  if (FProgress) FProgress(FClientData, FStep, 0);
}

void TStepProgress::Advance(int64_t done, int64_t total) {
  const int percent = total > 0 ? static_cast<int>(std::clamp<int64_t>(done * 100 / total, 0, 100)) : 100;
  if (percent < FLastPercent + FSession.ProgressPercent()) return;
  FLastPercent = percent;
  if (FProgress) FProgress(FClientData, FStep, percent);
}

void TStepProgress::End() {
  if (FLastPercent >= 100) return;
  FLastPercent = 100;
  if (FProgress) FProgress(FClientData, FStep, 100);
}

void TTableRepair::StartStep(const char* step) { FProgress.Start(step); }

void TTableRepair::StepProgress(int64_t done, int64_t total) { FProgress.Advance(done, total); }

void TTableRepair::EndStep() { FProgress.End(); }

// ---- open and close ------------------------------------------------------------------------------

void TTableRepair::OpenTable() {
  TDataDirectory& directory = FCursor.GetDataDirectory();
  TOpenTableOptions options;
  // The header checks of a normal open are what this walk verifies.
  options.DoHeaderChecks = false;
  options.Exclusive = true;
  // Verify mode cannot write: nothing it changes in memory reaches a file.
  // Its open refuses a table a stopped process left unfinished, and keeps
  // a missing index file missing (the empty index stands in memory).
  options.ReadOnly = FVerifyOnly;
  if (!FVerifyOnly) {
    // A repair first completes what a stopped alteration, rename or upgrade
    // left, removes what it had begun to build, and rebuilds every index of
    // a table a stopped process left half written.
    SettleIntent(directory, FCursor.GetTableName(), FTableName);
    RemoveLeftovers(directory, FCursor.GetTableName());
    if (WriteMarkerSet(directory, FCursor.GetTableName())) FForceIndexRebuild = true;
    options.IgnorePending = true;
  }
  FTable = &directory.OpenDataTable(FCursor.GetTableName(), FCursor.Options().ErrorTableName, options);
  if (!FVerifyOnly && FTable->FReadOnly) {
    CloseTable(true);
    FSession.FDataEngine.RaiseError(VORLEX_OSEACCES,
                                    {.TableName = FTableName, .DatabaseName = directory.GetDatabaseName()});
  }
}

void TTableRepair::CloseTable(bool quietly) {
  if (!FTable) return;
  TDataTable* table = FTable;
  FTable = nullptr;
  FTree.reset();
  FPageStore.reset();
  TDataDirectory& directory = FCursor.GetDataDirectory();
  try {
    directory.CloseDataTable(*table);
  } catch (...) {
    if (!quietly) throw;
  }
}

// ---- counters -------------------------------------------------------------------------------------

void TTableRepair::CheckCounters() {
  TDataFile& data = *FTable->FDataFile;
  constexpr int32_t kLargest = std::numeric_limits<int32_t>::max();
  // A counter at the largest value is a fault unless a record holds that
  // value: then it is the highest value seen, the one the repair would
  // store, and reporting it would leave a table that never verifies clean.
  auto wrongCounter = [](int32_t stored, int32_t highest) {
    return stored < highest || (stored == kLargest && highest < kLargest);
  };

  if (wrongCounter(FStoredLastRecordID, FHighestValidRecordID)) {
    Fault("Invalid next available record ID of " + Num(FStoredLastRecordID));
    if (!FVerifyOnly) data.SetLastRecordID(FHighestRecordID);
  }
  const int32_t lastAutoInc = data.GetLastAutoIncID();
  if (wrongCounter(lastAutoInc, FHighestAutoInc)) {
    Fault("Invalid next available auto-increment value of " + Num(lastAutoInc));
    if (!FVerifyOnly) data.SetLastAutoIncID(FHighestAutoInc);
  }
  const int32_t recordCount = data.GetRecordCount();
  if (recordCount != FLiveCount) {
    if (FRecoverDeletedRecords) {
      FResult = false;
      Log("Record count adjusted to reflect undeleted records");
    } else {
      Fault("Invalid total record count of " + Num(recordCount));
    }
    if (!FVerifyOnly) data.SetRecordCount(FLiveCount);
  }
}

}  // namespace vorlex
