// What an update did to an installation: a snapshot of the company's tables
// (format version, fields, indexes, records) and plain files, taken before
// and after the run, and the comparison of the two as the demo's report.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace vorlex::demo {

struct TTableState {
  std::string Path;  // relative to the installation, '/'-separated, without extension
  int Version = 0;
  std::vector<std::string> Fields;
  std::vector<std::string> Indexes;  // secondary indexes
  int64_t Records = 0;
};

struct TFileState {
  std::string Path;  // relative, '/'-separated
  uint64_t Size = 0;
  uint64_t Hash = 0;
};

struct TSnapshot {
  std::vector<TTableState> Tables;
  std::vector<TFileState> Files;
  // Items of type "B" of the item table, and how many of them hold a cost
  // record of the older (624 bytes) and of the new (2307 bytes, with a valid
  // selector) layout.
  int CostItems = 0;
  int OlderCostRecords = 0;
  int NewCostRecords = 0;
};

// The installation's tables and files, the template tree and the country
// files (the update's sources) left out. dir is a disk path.
TSnapshot TakeSnapshot(const std::string& dir);
void WriteSnapshot(const TSnapshot& snapshot, std::ostream& out);
TSnapshot ReadSnapshot(std::istream& in);

struct TUpdateReport {
  std::map<int, int> UpgradedFrom;        // earlier format version -> tables now current
  std::vector<std::string> StillOld;      // tables left in an earlier format
  std::vector<std::string> Restructured;  // "SSistema (+7 fields)"
  std::vector<std::string> Added;         // tables that appeared
  int CostItems = 0, CostRecordsBefore = 0, CostRecordsConverted = 0;
  std::map<std::string, int> FilesDeployed;  // new or changed files by directory
  std::map<std::string, int> FilesRemoved;
};

TUpdateReport Compare(const TSnapshot& before, const TSnapshot& after);
std::string ReportText(const TUpdateReport& report);

}  // namespace vorlex::demo
