// The table component's verify and repair entries, on the common frame of
// table-level operations: a temporary exclusive cursor, not opened, with the
// component's events as the engine's log and progress callbacks.
#include "access/vorlextb.h"
#include "engine/maintenance/repair.h"

namespace vorlex {

namespace {

// The engine's callbacks for the events: none for an event that is not
// assigned, except that the activity watcher sees every log line.
TRepairCallbacks CallbacksOf(TVORLEXTable& table, TTableActivity activity,
                             const TVORLEXTable::TSteppedProgressEvent& progress,
                             const TVORLEXTable::TLogEvent& log) {
  TRepairCallbacks callbacks;
  TTableActivityWatcher* watcher = TableActivityWatcher();
  if (log || watcher) {
    callbacks.Log = [&table, &log, watcher, activity](void*, const std::string& line) {
      if (watcher) watcher->Logged(table, activity, line);
      if (log) log(table, line);
    };
  }
  if (progress) {
    callbacks.Progress = [&table, &progress](void*, const std::string& step, int percentDone) {
      progress(table, step, static_cast<uint16_t>(percentDone));
    };
  }
  return callbacks;
}

}  // namespace

bool TVORLEXTable::VerifyTable() {
  CheckInactive();
  const TRepairCallbacks callbacks = CallbacksOf(*this, TTableActivity::Verify, OnVerifyProgress, OnVerifyLog);
  TTableActivityScope activity(*this, TTableActivity::Verify);
  const bool clean = WithTemporaryCursor({.Exclusive = true}, {}, [&](TDataCursor& cursor) {
    return vorlex::RepairTable(cursor, true, false, static_cast<bool>(OnVerifyProgress),
                               static_cast<bool>(OnVerifyLog), false, false, callbacks);
  });
  activity.Done();
  return clean;
}

bool TVORLEXTable::RepairTable(bool forceIndexRebuild) {
  return RepairTable(TRepairChoices{.ForceIndexRebuild = forceIndexRebuild});
}

bool TVORLEXTable::RepairTable(const TRepairChoices& choices) {
  CheckInactive();
  const TRepairCallbacks callbacks = CallbacksOf(*this, TTableActivity::Repair, OnRepairProgress, OnRepairLog);
  TTableActivityScope activity(*this, TTableActivity::Repair);
  const bool clean = WithTemporaryCursor({.Exclusive = true}, {}, [&](TDataCursor& cursor) {
    return vorlex::RepairTable(cursor, false, choices.FixBlobSignatures, static_cast<bool>(OnRepairProgress),
                               static_cast<bool>(OnRepairLog), choices.ForceIndexRebuild, choices.RecoverDeleted,
                               callbacks);
  });
  activity.Done();
  return clean;
}

}  // namespace vorlex
