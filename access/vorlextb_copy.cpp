// The table component's whole-table operations: copy, empty, rename,
// delete and optimize, each on the common frame of table-level operations.
#include "access/dbconsts.h"
#include "access/vorlextb.h"
#include "engine/maintenance/copyops.h"

namespace vorlex {

namespace {

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

// The engine's progress callback for an event: none when the event is not
// assigned, so that the engine knows nobody listens.
TMaintenanceProgress ProgressOf(TVORLEXTable& table, const TVORLEXTable::TProgressEvent& event) {
  if (!event) return {};
  return [&table, &event](int32_t percentDone) { event(table, static_cast<uint16_t>(percentDone)); };
}

}  // namespace

void TVORLEXTable::CopyTable(const std::string& newDatabaseName, const std::string& newTableName) {
  CopyTable(newDatabaseName, newTableName, TCopyChoices{});
}

void TVORLEXTable::CopyTable(const std::string& newDatabaseName, const std::string& newTableName,
                             const TCopyChoices& choices) {
  // A database of the session by that name stands for its directory; any
  // other name is taken as a directory ("Memory" the in-memory store, empty
  // the table's own directory).
  std::string directory = Trim(newDatabaseName);
  if (!directory.empty()) {
    if (const TVORLEXDatabase* database = DBSession().FindDatabase(directory))
      directory = database->DirectoryPath();
  }
  const TMaintenanceProgress progress = ProgressOf(*this, OnCopyProgress);
  TTableActivityScope activity(*this, TTableActivity::Copy);
  WithTableCursor({.Open = true}, {}, [&](TDataCursor& cursor) {
    vorlex::CopyTable(cursor, directory, newTableName, choices.WithIndexes, progress);
  });
  activity.Done();
  // The copy walked the table's cursor; it is put back, but the dataset
  // makes sure of it before its next step.
  if (Active()) CursorPosChanged();
}

void TVORLEXTable::EmptyTable() {
  if (Active()) CheckBrowseMode();
  TTableActivityScope activity(*this, TTableActivity::Empty);
  WithTableCursor({.Exclusive = true, .Open = true}, {}, [&](TDataCursor& cursor) { vorlex::EmptyTable(cursor); });
  activity.Done();
  if (!Active()) return;
  // The buffered records are gone with the table's records.
  DropRecordBlobs();
  Resync();
}

void TVORLEXTable::RenameTable(const std::string& newTableName) {
  CheckInactive();
  TTableActivityScope activity(*this, TTableActivity::Rename);
  const std::string name = WithTemporaryCursor(
      {.Exclusive = true}, {}, [&](TDataCursor& cursor) { return vorlex::RenameTable(cursor, newTableName); });
  activity.Done();
  FTableName = name;
  FFieldDefs.SetUpdated(false);
  FIndexDefs.SetUpdated(false);
}

void TVORLEXTable::DeleteTable() {
  CheckInactive();
  TTableActivityScope activity(*this, TTableActivity::Delete);
  WithTemporaryCursor({.Exclusive = true}, {}, [&](TDataCursor& cursor) { vorlex::DeleteTable(cursor); });
  activity.Done();
}

void TVORLEXTable::OptimizeTable(const std::string& optimizeIndexName, bool suppressBackups) {
  CheckInactive();
  const TMaintenanceProgress progress = ProgressOf(*this, OnOptimizeProgress);
  TTableActivityScope activity(*this, TTableActivity::Optimize);
  WithTemporaryCursor({.Exclusive = true}, {}, [&](TDataCursor& cursor) {
    vorlex::OptimizeTable(cursor, optimizeIndexName, suppressBackups, progress);
  });
  activity.Done();
}

}  // namespace vorlex
