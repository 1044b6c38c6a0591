// The table component's upgrade entry, on the common frame of table-level
// operations: a table of an earlier engine format is rewritten into the
// current one on a new exclusive cursor that is not opened.
#include "access/dbconsts.h"
#include "access/vorlextb.h"
#include "engine/maintenance/upgrade.h"

namespace vorlex {

void TVORLEXTable::UpgradeTable() {
  CheckInactive();
  // The engine calls only what is assigned, and is told which are.
  TRepairCallbacks callbacks;
  if (OnUpgradeProgress) {
    callbacks.Progress = [this](void*, const std::string& step, int percentDone) {
      OnUpgradeProgress(*this, step, static_cast<uint16_t>(percentDone));
    };
  }
  // The activity watcher sees every log line, the final repair's too.
  if (TTableActivityWatcher* watcher = TableActivityWatcher(); OnUpgradeLog || watcher) {
    callbacks.Log = [this, watcher](void*, const std::string& logMessage) {
      if (watcher) watcher->Logged(*this, TTableActivity::Upgrade, logMessage);
      if (OnUpgradeLog) OnUpgradeLog(*this, logMessage);
    };
  }
  const bool sendProgress = static_cast<bool>(OnUpgradeProgress);
  const bool sendLog = static_cast<bool>(OnUpgradeLog);
  TTableActivityScope activity(*this, TTableActivity::Upgrade);
  WithTemporaryCursor({.Exclusive = true}, {}, [&](TDataCursor& cursor) {
    vorlex::UpgradeTable(cursor, sendProgress, sendLog, callbacks);
  });
  activity.Done();
  // Reserved field names may have been renamed: the lists are read again.
  FFieldDefs.SetUpdated(false);
  FIndexDefs.SetUpdated(false);
}

}  // namespace vorlex
