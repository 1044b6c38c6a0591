// Pieces shared by the alteration's parts: the data-loss and progress
// reporters, the indexes of an open exclusive table as the alteration works
// on them, and the builder that fills indexes from the records.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/index/btree.h"
#include "engine/cursor/cursorpagestore.h"
#include "engine/format/indexdefs.h"
#include "engine/format/keys.h"
#include "engine/maintenance/createalter.h"

namespace vorlex {

class TDataCursor;
class TDataEngine;
class TDataTable;
class TIndexFile;

// Asks the data-lost callback, once per loss, until it says to stop asking.
class TDataLossReporter {
 public:
  explicit TDataLossReporter(const TAlterOptions& options) : FOptions(options) {}

  // Reports one loss (with the record it concerns, when one); whether the
  // alteration goes on.
  bool Report(TDataLossCause cause, const std::string& contextInfo, const TDataLossDetail& detail = {});

 private:
  const TAlterOptions& FOptions;
  bool FContinue = true;
  bool FStopAsking = false;
};

// Percentages of a piece of work counted in units: reported each time they
// have grown by the session's step, and 100 at the end.
class TProgressReporter {
 public:
  TProgressReporter(const TAlterOptions& options, int step) : FOptions(options), FStep(std::max(step, 1)) {}

  void SetTotal(int64_t total) { FTotal = std::max<int64_t>(total, 1); }
  int64_t Total() const { return FTotal; }
  // Done units so far.
  void Advance(int64_t units = 1) { Update(FDone + units); }
  void Update(int64_t done);
  void Finish();

 private:
  const TAlterOptions& FOptions;
  int FStep;
  int FLast = 0;
  int64_t FDone = 0;
  int64_t FTotal = 1;
};

// The indexes of a table open exclusively through a cursor, worked on
// directly: descriptors installed in place, pages freed, keys added and
// removed through a B-tree of the alteration's own.
class TTableIndexes {
 public:
  explicit TTableIndexes(TDataCursor& cursor);

  TDataCursor& Cursor() const { return FCursor; }
  TDataTable& Table() const { return FTable; }
  TIndexFile& Index() const;
  TIndexTree& Tree() { return FTree; }

  // The key description of the descriptor at pos (0..30), as it was when it
  // was installed or first asked for.
  const TKeyInformation& Key(uint8_t pos);
  // Points the tree at the index at pos.
  void Select(uint8_t pos);
  // Releases every page of the index at pos; its root becomes empty.
  void FreePages(uint8_t pos);
  // Puts a descriptor at pos with an empty index, after freeing the pages of
  // the index there.
  void Install(uint8_t pos, const TIndexDefinition& definition);
  // Removes the secondary index at pos (1..IndexCount) with its pages; the
  // later ones move down by one.
  void Delete(uint8_t pos);

  // Copies slot `number` into record (zero-padded to its size).
  void ReadSlot(int32_t number, bool readAhead, std::vector<uint8_t>& record);
  // Deletes live records: their keys leave the indexes 0..IndexCount marked
  // in `holding`, their BLOB values are emptied (the slots keep their chains
  // for the next records stored in them) and the slots join the free chain.
  void RemoveRecords(const std::vector<int32_t>& numbers, const std::array<bool, INDEX_SLOT_COUNT>& holding);
  // Called once before the first change to the data file (RemoveRecords).
  std::function<void()> BeforeDataChange;

 private:
  TKeyInformation Describe(uint8_t pos) const;

  TDataCursor& FCursor;
  TDataTable& FTable;
  TCursorPageStore FStore;
  TIndexTree FTree;
  std::array<std::unique_ptr<TKeyInformation>, MAX_USER_INDEXES + 1> FKeys;
  // The full-text index has no key fields to describe.
  TKeyInformation FTextKey;
};

// Fills empty indexes from the live records of the table. Each index's keys
// are collected in memory, sorted and added in key order, so that every
// insertion lands on the right edge of the tree, where its pages are
// already cached: no page is read back from the file and none written
// twice. A record whose key a unique index among them already holds for an
// earlier record (in physical order) is refused exactly as if the records
// had been added one by one: reported as dlKeyViolation for the first such
// index and removed from the table.
class TIndexBuilder {
 public:
  TIndexBuilder(TTableIndexes& indexes, TDataLossReporter& losses, TProgressReporter& progress)
      : FIndexes(indexes), FLosses(losses), FProgress(progress) {}

  // Whether the keys of `count` indexes over that many record slots, whose
  // key sizes add up to keyBytes, fit the engine's memory for sorting.
  static bool Fits(const TDataEngine& engine, int64_t slots, uint64_t keyBytes, size_t count);
  // Progress units of a Build over these indexes.
  static int64_t Work(TTableIndexes& indexes, std::span<const uint8_t> positions);

  // Fills the indexes at `positions` (installed, empty). Refused records
  // leave the table and the indexes outside `positions` too. False when the
  // data-lost callback stopped it: nothing was removed then.
  bool Build(std::span<const uint8_t> positions);

 private:
  // The keys of every live record for each index, in physical order, and
  // the records' slot numbers.
  void CollectKeys(std::span<const uint8_t> positions, std::vector<std::vector<uint8_t>>& keys,
                   std::vector<int32_t>& numbers);
  // Entries in key order (equal keys in physical order).
  std::vector<uint32_t> SortedOrder(uint8_t pos, const std::vector<uint8_t>& keys, size_t count);

  TTableIndexes& FIndexes;
  TDataLossReporter& FLosses;
  TProgressReporter& FProgress;
};

}  // namespace vorlex
