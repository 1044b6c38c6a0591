// The alteration's reporters, its direct work on the indexes of an open
// table, and the index builder.
#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/format/recordcodec.h"
#include "engine/format/coding.h"
#include "engine/cursor/datacursor.h"
#include "engine/maintenance/alterinternal.h"
#include "engine/maintenance/dataloss.h"
#include "engine/format/records.h"
#include "engine/storage/datatable.h"

namespace vorlex {

namespace {

// Per entry and index besides the key: sort order, group; and the slot number.
constexpr uint64_t SORT_ENTRY_OVERHEAD = 16;

}  // namespace

// ---- reporters ---------------------------------------------------------------------------------

bool TDataLossReporter::Report(TDataLossCause cause, const std::string& contextInfo,
                               const TDataLossDetail& detail) {
  // Nothing is asked once the callback has set FStopAsking or when no DataLost callback is set,
  // and the last FContinue is returned as it stands. The detail is stored in LossDetail before the
  // callback runs, so the callback can read it, and the callback is handed FContinue and
  // FStopAsking.
  if (!FStopAsking && FOptions.DataLost) {
    if (FOptions.LossDetail) *FOptions.LossDetail = detail;
    FOptions.DataLost(FOptions.DataLostClientData, cause, contextInfo, FContinue, FStopAsking);
  }
  return FContinue;
}

void TProgressReporter::Update(int64_t done) {
  // FDone never moves backwards and never passes FTotal. For example, with FTotal 400, an earlier
  // 150 and a new 120, FDone stays 150.
  FDone = std::min(std::max(done, FDone), FTotal);
  if (!FOptions.Progress) return;
  // Integer percent, so 150 of 400 gives 37.
  const int percent = static_cast<int>(FDone * 100 / FTotal);
  // The callback runs only after the percent has risen by at least FStep since the last report.
  // With FStep 5 and FLast 35, a value of 37 is skipped and 40 is reported.
  if (percent < FLast + FStep) return;
  FLast = percent;
  FOptions.Progress(FOptions.ProgressClientData, static_cast<uint16_t>(percent));
}

void TProgressReporter::Finish() {
  FDone = FTotal;
  // Finish reports 100 at most once, and not at all if Update already reported it, but FDone is
  // set to FTotal either way.
  if (!FOptions.Progress || FLast >= 100) return;
  FLast = 100;
  FOptions.Progress(FOptions.ProgressClientData, 100);
}

// ---- the indexes of a table ---------------------------------------------------------------------

TTableIndexes::TTableIndexes(TDataCursor& cursor)
    : FCursor(cursor), FTable(cursor.GetDataTable()), FStore(cursor, FTable), FTree(FStore) {}

TIndexFile& TTableIndexes::Index() const { return *FTable.FIndexFile; }

TKeyInformation TTableIndexes::Describe(uint8_t pos) const {
  TKeyInformation info;
  // The key information is built from the data file's fields and locale inside the table's error
  // context, so any error it raises names this table.
  FTable.WithErrorContext([&] {
    UpdateKeyInformation(info, pos, Index().GetIndexDefinition(pos), FTable.FDataFile->Fields(),
                         static_cast<uint32_t>(FTable.FDataFile->FHeader.LocaleID),
                         FTable.ErrorTableNameRef());
  });
  return info;
}

const TKeyInformation& TTableIndexes::Key(uint8_t pos) {
  // at() throws for a position outside FKeys. A described key stays cached until Install or Delete
  // resets that position.
  std::unique_ptr<TKeyInformation>& key = FKeys.at(pos);
  if (!key) key = std::make_unique<TKeyInformation>(Describe(pos));
  return *key;
}

void TTableIndexes::Select(uint8_t pos) {
  const TIndexDefinition& definition = Index().GetIndexDefinition(pos);
  // The text index uses FTextKey instead of a cached key. The tree is given the primary index name
  // when the definition has no name.
  FStore.SetIndex(pos, pos == TEXT_INDEX_POS ? &FTextKey : &Key(pos));
  FTree.SetIndex(pos, KeyDescriptionOf(definition),
                 definition.IndexName.empty() ? std::string_view(PRIMARY_INDEX_NAME)
                                              : std::string_view(definition.IndexName));
}

void TTableIndexes::FreePages(uint8_t pos) {
  // Root 0 means the index has no pages. Otherwise the whole tree is freed from its root and the
  // root is cleared, so the next build starts empty.
  const int32_t root = Index().GetRootPageNumber(pos);
  if (root == 0) return;
  Select(pos);
  FTree.DeleteNextIndexPage(root);
  Index().SetRootPageNumber(pos, 0);
}

void TTableIndexes::Install(uint8_t pos, const TIndexDefinition& definition) {
  // The old pages are freed first, because FreePages selects the index through the definition that
  // is still stored at pos.
  FreePages(pos);
  Index().SetIndexDefinition(pos, definition);
  if (pos <= MAX_USER_INDEXES) FKeys[pos].reset();
}

void TTableIndexes::Delete(uint8_t pos) {
  FreePages(pos);
  Index().DeleteIndex(pos, true);
  // Every cached key from pos to the end is cleared, so the next Key call at any of those
  // positions describes the definition stored there then.
  for (size_t p = pos; p < FKeys.size(); ++p) FKeys[p].reset();
}

void TTableIndexes::ReadSlot(int32_t number, bool readAhead, std::vector<uint8_t>& record) {
  TRecord* slot = nullptr;
  // Read-ahead reads forward. A slot that cannot be read raises a file-corrupt error.
  if (!FTable.GetRecord(&FCursor, number, readAhead, readAhead ? READ_FORWARD : READ_CURRENT, slot)) {
    FTable.RaiseError(VORLEX_FILECORRUPT);
  }
  const auto bytes = slot->Bytes();
  // The buffer is zeroed, then filled with as many bytes as both sides have. A shorter slot leaves
  // a zero tail, and a longer one is cut.
  std::fill(record.begin(), record.end(), 0);
  std::memcpy(record.data(), bytes.data(), std::min(record.size(), bytes.size()));
  FTable.PutRecord(slot);
}

void TTableIndexes::RemoveRecords(const std::vector<int32_t>& numbers,
                                  const std::array<bool, INDEX_SLOT_COUNT>& holding) {
  // An empty list changes nothing and does not even run the hook. std::exchange clears
  // BeforeDataChange, so the hook runs at most once per TTableIndexes.
  if (numbers.empty()) return;
  if (BeforeDataChange) std::exchange(BeforeDataChange, nullptr)();
  TDataFile& data = *FTable.FDataFile;
  std::vector<uint8_t> record(data.GetRecordLength(), 0);
  std::vector<uint8_t> key(KEY_BUFFER_SIZE, 0);
  const uint8_t count = Index().GetIndexCount();
  for (const int32_t number : numbers) {
    ReadSlot(number, false, record);
    // Positions 0 through count are visited. A key is removed only where holding marks the index
    // as containing the record and the index has a key.
    for (uint8_t pos = 0; pos <= count; ++pos) {
      if (!holding[pos] || Key(pos).KeySize == 0) continue;
      GetKeyValues(Key(pos), record, key.data());
      Select(pos);
      FTree.RemoveIndexKey(key.data());
    }
    for (const TFieldDefinition& field : data.Fields().Definitions()) {
      // For each BLOB field with a block number above 0, the block is checked against the blocks
      // in use, and then its first block's total length is set to 0.
      if (field.DataType != TYPE_BLOB) continue;
      const int32_t block = DecodeBlobReference(FieldValueAt(record.data(), field)).BlockNumber;
      if (block <= 0) continue;
      if (block > FTable.FBlobFile->GetIOBlocksUsed()) FTable.RaiseError(VORLEX_MEMOCORRUPT);
      TBlock* first = nullptr;
      if (!FTable.GetBlock(&FCursor, block, false, READ_CURRENT, first))
        FTable.RaiseError(VORLEX_MEMOCORRUPT);
      first->SetTotalLength(0);
      FTable.PutBlock(first);
    }
    TRecord* slot = nullptr;
    if (!FTable.GetRecord(&FCursor, number, false, READ_CURRENT, slot)) FTable.RaiseError(VORLEX_FILECORRUPT);
    slot->SetStatus(RECORD_DELETED);
    // The slot is pushed onto the free list. It links to the old head, or to 0 when the head
    // equals the next ending record, and then becomes the new head.
    const int32_t head = data.FHeader.NextFreeRecord;
    slot->SetNextFreeNumber(head == data.GetNextEndingRecord() ? 0 : head);
    slot->MarkDirty();
    FTable.PutRecord(slot);
    data.SetNextFreeRecordNumber(number);
    data.DecRecordCount();
  }
}

// ---- the builder ------------------------------------------------------------------------------------

bool TIndexBuilder::Fits(const TDataEngine& engine, int64_t slots, uint64_t keyBytes, size_t count) {
  // Negative slot counts count as 0. For example, 1000 slots, 40 key bytes and 2 indexes need 1000
  // × (40 + 16 × 3) = 88000 bytes, compared against SortMemory.
  const uint64_t entries = static_cast<uint64_t>(std::max<int64_t>(slots, 0));
  return entries * (keyBytes + SORT_ENTRY_OVERHEAD * (count + 1)) <=
         GetMaintenanceSettings(engine).SortMemory;
}

int64_t TIndexBuilder::Work(TTableIndexes& indexes, std::span<const uint8_t> positions) {
  // Each slot costs one unit for the read pass and one more per index for the insert pass. A next
  // ending record of 101 with 3 indexes gives 100 + 3 × 100 = 400.
  const int64_t slots = std::max(indexes.Table().FDataFile->GetNextEndingRecord() - 1, 0);
  return slots + static_cast<int64_t>(positions.size()) * slots;
}

void TIndexBuilder::CollectKeys(std::span<const uint8_t> positions, std::vector<std::vector<uint8_t>>& keys,
                                std::vector<int32_t>& numbers) {
  TDataFile& data = *FIndexes.Table().FDataFile;
  const int32_t used = data.GetNextEndingRecord() - 1;
  std::vector<uint8_t> record(data.GetRecordLength(), 0);
  keys.assign(positions.size(), {});
  for (size_t p = 0; p < positions.size(); ++p) {
    // The reservation is based on the record count, which the key arrays reach when every live
    // record is collected.
    keys[p].reserve(static_cast<size_t>(std::max(data.GetRecordCount(), 0)) *
                    FIndexes.Key(positions[p]).KeySize);
  }
  numbers.clear();
  numbers.reserve(static_cast<size_t>(std::max(data.GetRecordCount(), 0)));
  const TSequentialPass sequential(FIndexes.Table());
  for (int32_t number = 1; number <= used; ++number) {
    FIndexes.ReadSlot(number, true, record);
    FProgress.Advance();
    // Deleted slots still advance progress but give no key. The i-th live record's key for
    // positions[p] lies at i × KeySize in keys[p], and its slot number is numbers[i].
    if (GetRecordStatus(record) == RECORD_DELETED) continue;
    for (size_t p = 0; p < positions.size(); ++p) {
      const TKeyInformation& info = FIndexes.Key(positions[p]);
      const size_t at = keys[p].size();
      keys[p].resize(at + info.KeySize);
      GetKeyValues(info, record, keys[p].data() + at);
    }
    numbers.push_back(number);
  }
}

std::vector<uint32_t> TIndexBuilder::SortedOrder(uint8_t pos, const std::vector<uint8_t>& keys,
                                                 size_t count) {
  const TKeyInformation& info = FIndexes.Key(pos);
  const size_t size = info.KeySize;
  std::vector<uint32_t> order;
  // The order lists record indexes into keys, in key order.
  SortKeyOrder(info, keys.data(), size, count, order);
  return order;
}

bool TIndexBuilder::Build(std::span<const uint8_t> positions) {
  // One pass over the records collects the keys of every index.
  std::vector<std::vector<uint8_t>> keys;
  std::vector<int32_t> numbers;
  CollectKeys(positions, keys, numbers);
  const size_t count = numbers.size();
  std::vector<std::vector<uint32_t>> orders(positions.size());
  for (size_t p = 0; p < positions.size(); ++p) orders[p] = SortedOrder(positions[p], keys[p], count);

  // Unique indexes: each record's group of equal keys per index, then one
  // pass in physical order that keeps the first record of each group unless
  // an index before it refused that record, as adding the records one by
  // one would.
  std::vector<size_t> unique;
  for (size_t p = 0; p < positions.size(); ++p) {
    if (FIndexes.Key(positions[p]).KeyUnique) unique.push_back(p);
  }
  // Checking the unique indexes in position order charges a conflict to the lowest-positioned
  // index that holds the key.
  std::sort(unique.begin(), unique.end(), [&](size_t a, size_t b) { return positions[a] < positions[b]; });
  std::vector<bool> refused(count, false);
  if (!unique.empty()) {
    std::vector<std::vector<uint32_t>> groups(unique.size());
    std::vector<std::vector<bool>> taken(unique.size());
    for (size_t u = 0; u < unique.size(); ++u) {
      const size_t p = unique[u];
      const TKeyInformation& info = FIndexes.Key(positions[p]);
      const size_t size = info.KeySize;
      const std::vector<uint32_t>& order = orders[p];
      groups[u].assign(count, 0);
      uint32_t group = 0;
      // Neighbours in sorted order that compare equal share a group. Sorted keys B, B, C get
      // groups 0, 0, 1.
      for (size_t k = 0; k < order.size(); ++k) {
        if (k > 0 && CompareKeys(info, keys[p].data() + order[k - 1] * size, keys[p].data() + order[k] * size,
                                 size) != 0) {
          ++group;
        }
        groups[u][order[k]] = group;
      }
      taken[u].assign(order.empty() ? 0 : group + 1, false);
    }
    std::vector<uint8_t> refusedRecord(FIndexes.Table().FDataFile->GetRecordLength(), 0);
    // A record is kept only when none of its groups is taken yet, and only a kept record takes its
    // groups. With unique indexes A and B, r1 (a1, b1) is kept, r2 (a1, b2) is refused by A, and
    // r3 (a2, b2) is kept, because r2 took nothing.
    for (size_t i = 0; i < count; ++i) {
      size_t conflict = unique.size();
      for (size_t u = 0; u < unique.size() && conflict == unique.size(); ++u) {
        if (taken[u][groups[u][i]]) conflict = u;
      }
      if (conflict == unique.size()) {
        for (size_t u = 0; u < unique.size(); ++u) taken[u][groups[u][i]] = true;
        continue;
      }
      refused[i] = true;
      const std::string& name = FIndexes.Index().GetIndexDefinition(positions[unique[conflict]]).IndexName;
      // The refused record, named by its identifier (the slot may be one of
      // a table being built).
      FIndexes.ReadSlot(numbers[i], false, refusedRecord);
      // Returning false stops the build before any key is added to any of the indexes being built.
      if (!FLosses.Report(dlKeyViolation, name.empty() ? std::string(PRIMARY_INDEX_NAME) : name,
                          {.RecordID = GetRecordID(refusedRecord)}))
        return false;
    }
  }

  for (size_t p = 0; p < positions.size(); ++p) {
    const size_t size = FIndexes.Key(positions[p]).KeySize;
    FIndexes.Select(positions[p]);
    for (const uint32_t entry : orders[p]) {
      FProgress.Advance();
      if (refused[entry]) continue;
      // Keys go in ascending key order, and refused records are skipped.
      FIndexes.Tree().AddIndexKey(keys[p].data() + entry * size, numbers[entry]);
    }
    // The keys of an index that is in place are not needed any more.
    std::vector<uint8_t>().swap(keys[p]);
    std::vector<uint32_t>().swap(orders[p]);
  }

  std::vector<int32_t> removed;
  for (size_t i = 0; i < count; ++i) {
    if (refused[i]) removed.push_back(numbers[i]);
  }
  // The indexes being built never received the refused keys, so only the other indexes have keys
  // of the refused records to remove.
  std::array<bool, INDEX_SLOT_COUNT> holding{};
  holding.fill(true);
  for (const uint8_t pos : positions) holding[pos] = false;
  // The refused records are then deleted from the table, together with their BLOB data and their
  // keys in the other indexes.
  FIndexes.RemoveRecords(removed, holding);
  return true;
}

}  // namespace vorlex
