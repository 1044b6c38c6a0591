// Verify and repair: whether each record's keys are in the indexes, the
// walk over every index tree, and the rebuild of all indexes.
#include <algorithm>
#include <cstring>
#include <span>

#include "engine/index/btree.h"
#include "engine/cursor/cursorpagestore.h"
#include "engine/format/keys.h"
#include "engine/maintenance/repair.h"
#include "engine/maintenance/repairinternal.h"
#include "engine/format/pages.h"
#include "engine/format/records.h"
#include "engine/storage/datatable.h"
#include "engine/errors/vorlexerr.h"

namespace vorlex {

using repair::Num;

namespace {

// Entry of `page` to follow for `key`: the last one not above it (at least
// the first); `equal` tells whether it equals the key.
int32_t FindEntry(const TKeyInformation& info, const TPageData& page, const uint8_t* key, bool& equal) {
  equal = false;
  int32_t low = 1;
  int32_t high = page.GetNumberOfKeys();
  int32_t result = 1;
  while (low <= high) {
    const int32_t mid = low + (high - low) / 2;
    const int c = CompareKeys(info, page.GetKey(mid), key, info.KeySize);
    if (c == 0) {
      equal = true;
      return mid;
    }
    if (c < 0) {
      result = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return result;
}

// One entry of an upper page, copied out so that its page can be let go
// before the walk goes down.
struct TUpperEntry {
  int32_t Child = 0;
  int32_t LowerCount = 0;
  std::vector<uint8_t> Key;
};

// Raised inside the tree walk for anything that makes the index invalid.
struct TIndexInvalid {};

}  // namespace

bool TTableRepair::BuildKeyInformation() {
  const TIndexDefinitions& indexes = FTable->FIndexFile->FIndexes;
  const uint8_t count = std::min(indexes.GetIndexCount(), MAX_USER_INDEXES);
  FKeys.assign(static_cast<size_t>(count) + 1, TKeyInformation{});
  FKey.assign(KEY_BUFFER_SIZE, 0);
  const uint32_t locale = static_cast<uint32_t>(FTable->FDataFile->FHeader.LocaleID);
  try {
    for (uint8_t pos = 0; pos <= count; ++pos) {
      UpdateKeyInformation(FKeys[pos], pos, indexes.GetIndexDefinition(pos), FTable->FDataFile->Fields(),
                           locale, FTableName);
      if (FKeys[pos].KeySize == 0 || FKeys[pos].KeySize > MAX_TREE_KEY_SIZE) return false;
    }
  } catch (const EVORLEXEngineError&) {
    return false;
  }
  return true;
}

// ---- keys of one record ---------------------------------------------------------------------------

bool TTableRepair::KeyIndexed(uint8_t pos, const uint8_t* key, int32_t number) {
  const TIndexDefinitions& indexes = FTable->FIndexFile->FIndexes;
  const TKeyInformation& info = FKeys[pos];
  try {
    int32_t page = indexes.GetRootPageNumber(pos);
    for (int32_t level = 1;; ++level) {
      if (page == 0 || level > MAX_INDEX_LEVELS) return false;
      repair::TIndexPagePin pin(*FTable, pos, page);
      const TPageData& d = pin.Page();
      if (d.GetNumberOfKeys() == 0 || d.KeySize() != info.KeySize || !(d.IsUpper() || d.IsLeaf()))
        return false;
      bool equal = false;
      const int32_t entry = FindEntry(info, d, key, equal);
      if (d.IsLeaf()) {
        // The key must be there and name this slot.
        return equal && d.GetRecordNumber(entry) == number;
      }
      page = d.GetRecordNumber(entry);
    }
  } catch (const EVORLEXEngineError&) {
    return false;
  }
}

namespace {

// Key bytes a batch of the membership check holds at most (all indexes).
constexpr size_t INDEX_CHECK_BATCH_BYTES = size_t(4) << 20;

}  // namespace

void TTableRepair::QueueIndexCheck(int32_t number, const std::vector<uint8_t>& record) {
  if (FQueuedKeys.size() != FKeys.size()) {
    // Every list sized once for a whole batch.
    size_t recordBytes = 0;
    for (const TKeyInformation& info : FKeys) recordBytes += info.KeySize;
    const size_t batch = std::max<size_t>(INDEX_CHECK_BATCH_BYTES / std::max<size_t>(recordBytes, 1), 1);
    FQueuedKeys.assign(FKeys.size(), {});
    for (size_t pos = 0; pos < FKeys.size(); ++pos) FQueuedKeys[pos].reserve(batch * FKeys[pos].KeySize);
    FQueuedNumbers.clear();
    FQueuedNumbers.reserve(batch);
    FQueuedOrder.reserve(batch);
  }
  try {
    for (uint8_t pos = 0; pos < FKeys.size(); ++pos) {
      std::vector<uint8_t>& keys = FQueuedKeys[pos];
      const size_t at = keys.size();
      keys.resize(at + FKeys[pos].KeySize);
      GetKeyValues(FKeys[pos], record, keys.data() + at);
    }
    FQueuedNumbers.push_back(number);
    if (FQueuedNumbers.size() == FQueuedNumbers.capacity()) CheckQueuedIndexKeys();
  } catch (const EVORLEXEngineError&) {
    // A key that cannot be built is not in the index.
    FIndexValid = false;
    CheckQueuedIndexKeys();
  }
}

void TTableRepair::CheckQueuedIndexKeys() {
  const size_t count = FQueuedNumbers.size();
  for (uint8_t pos = 0; pos < FQueuedKeys.size() && FIndexValid && count > 0; ++pos) {
    const TKeyInformation& info = FKeys[pos];
    const size_t size = info.KeySize;
    const uint8_t* keys = FQueuedKeys[pos].data();
    SortKeyOrder(info, keys, size, count, FQueuedOrder);
    for (const uint32_t i : FQueuedOrder) {
      if (!KeyIndexed(pos, keys + i * size, FQueuedNumbers[i])) {
        FIndexValid = false;
        break;
      }
    }
  }
  for (std::vector<uint8_t>& keys : FQueuedKeys) keys.clear();
  FQueuedNumbers.clear();
}

// ---- the index structure pass ------------------------------------------------------------------

void TTableRepair::CheckIndexStructure() {
  StartStep(StepName(STEP_VERIFY_INDEXES, STEP_REPAIR_INDEXES));
  const TIndexDefinitions& indexes = FTable->FIndexFile->FIndexes;
  const uint8_t count = std::min(indexes.GetIndexCount(), MAX_USER_INDEXES);
  bool valid = BuildKeyInformation();
  if (valid) {
    // Pages a tree may not run into: the data pages.
    FPagesSeen.assign(static_cast<size_t>(std::max(indexes.GetNextEndingPage(), 1)), false);
    for (uint8_t pos = 0; pos < INDEX_SLOT_COUNT; ++pos) {
      const int32_t dataRoot = indexes.GetDataRootPageNumber(pos);
      if (dataRoot > 0 && static_cast<size_t>(dataRoot) < FPagesSeen.size()) {
        FPagesSeen[static_cast<size_t>(dataRoot)] = true;
      }
    }
    for (uint8_t pos = 0; pos <= count && valid; ++pos) {
      valid = CheckIndexTree(pos);
      StepProgress(pos, count);
    }
    valid = valid && CheckFreePageChain();
  }
  if (!valid) FIndexValid = false;
  EndStep();
}

bool TTableRepair::CheckIndexTree(uint8_t pos) {
  FLevels.assign(static_cast<size_t>(MAX_INDEX_LEVELS) + 2, TLevelState{});
  FLeafLevel = 0;
  const int32_t root = FTable->FIndexFile->FIndexes.GetRootPageNumber(pos);
  int64_t keys = 0;
  try {
    if (root != 0) keys = CheckIndexPage(pos, root, 1, nullptr);
  } catch (const TIndexInvalid&) {
    return false;
  } catch (const EVORLEXEngineError&) {
    return false;
  }
  // One key for every live record, and every level ends at its last page.
  if (keys != FLiveCount) return false;
  for (const TLevelState& level : FLevels) {
    if (level.LastPage != 0 && level.LastRight != 0) return false;
  }
  return true;
}

int64_t TTableRepair::CheckIndexPage(uint8_t pos, int32_t pageNumber, int32_t level,
                                     const uint8_t* firstKey) {
  const TKeyInformation& info = FKeys[pos];
  const size_t keySize = info.KeySize;
  if (level > MAX_INDEX_LEVELS || pageNumber < 1 || static_cast<size_t>(pageNumber) >= FPagesSeen.size() ||
      FPagesSeen[static_cast<size_t>(pageNumber)]) {
    throw TIndexInvalid{};
  }
  FPagesSeen[static_cast<size_t>(pageNumber)] = true;

  std::vector<TUpperEntry> entries;
  int64_t leafKeys = 0;
  {
    repair::TIndexPagePin pin(*FTable, pos, pageNumber);
    const TPageData& d = pin.Page();
    const uint8_t type = d.GetPageType();
    const bool typeOk = level == 1 ? (type == ROOT_NODE || type == BOTH_NODE)
                                   : (type == INTERNAL_NODE || type == EXTERNAL_NODE);
    const int32_t n = d.GetNumberOfKeys();
    if (!typeOk || n == 0 || d.KeySize() != keySize) throw TIndexInvalid{};
    if (firstKey && std::memcmp(d.GetKey(1), firstKey, keySize) != 0) throw TIndexInvalid{};

    // The pages of a level are linked left to right in key order.
    TLevelState& state = FLevels[static_cast<size_t>(level)];
    if (d.GetLeftNumber() != state.LastPage) throw TIndexInvalid{};
    if (state.LastPage != 0 && state.LastRight != pageNumber) throw TIndexInvalid{};
    state.LastPage = pageNumber;
    state.LastRight = d.GetRightNumber();
    for (int32_t k = 1; k <= n; ++k) {
      const uint8_t* key = d.GetKey(k);
      if (!state.LastKey.empty() && CompareKeys(info, state.LastKey.data(), key, keySize) >= 0) {
        throw TIndexInvalid{};
      }
      state.LastKey.assign(key, key + keySize);
    }

    if (d.IsLeaf()) {
      if (FLeafLevel == 0) FLeafLevel = level;
      if (FLeafLevel != level) throw TIndexInvalid{};
      for (int32_t k = 1; k <= n; ++k) {
        const int32_t record = d.GetRecordNumber(k);
        if (record < 1 || record > FSlots || !FLive[static_cast<size_t>(record)]) throw TIndexInvalid{};
      }
      leafKeys = n;
    } else {
      entries.resize(static_cast<size_t>(n));
      for (int32_t k = 1; k <= n; ++k) {
        TUpperEntry& entry = entries[static_cast<size_t>(k - 1)];
        entry.Child = d.GetRecordNumber(k);
        entry.LowerCount = d.GetLowerKeyCount(k);
        entry.Key.assign(d.GetKey(k), d.GetKey(k) + keySize);
      }
    }
  }
  if (entries.empty()) return leafKeys;

  const bool statistics = !info.NoKeyStatistics;
  int64_t total = 0;
  for (const TUpperEntry& entry : entries) {
    const int64_t below = CheckIndexPage(pos, entry.Child, level + 1, entry.Key.data());
    if (statistics && entry.LowerCount != below) throw TIndexInvalid{};
    total += below;
  }
  return total;
}

bool TTableRepair::CheckFreePageChain() {
  // Pages on the free chain hold no keys, belong to no tree and end the
  // chain somewhere.
  const TIndexDefinitions& indexes = FTable->FIndexFile->FIndexes;
  try {
    for (int32_t number = indexes.GetNextFreePage(); number != 0;) {
      if (number < 1 || static_cast<size_t>(number) >= FPagesSeen.size() ||
          FPagesSeen[static_cast<size_t>(number)]) {
        return false;
      }
      FPagesSeen[static_cast<size_t>(number)] = true;
      repair::TIndexPagePin pin(*FTable, NULL_INDEX_POS, number);
      if (pin.Page().GetNumberOfKeys() != 0) return false;
      number = pin.Page().GetRightNumber();
    }
  } catch (const EVORLEXEngineError&) {
    return false;
  }
  return true;
}

// ---- the index rebuild ---------------------------------------------------------------------------

void TTableRepair::RebuildIndexes() {
  if (FVerifyOnly) {
    FResult = false;
    Log("Indexes do not match record data and are invalid");
    return;
  }
  if (!FForceIndexRebuild) Log("Indexes do not match record data and are invalid, starting to fix indexes");
  // The key descriptions come first: an index that could not be rebuilt is
  // not emptied.
  if (!BuildKeyInformation()) FTable->RaiseError(VORLEX_HEADERCORRUPT);
  // The old pages stay on the disk until the rebuilt index is written over
  // them: a repair stopped by a full disk leaves the index as it was.
  FTable->EmptyIndex(true);
  FPageStore = std::make_unique<TCursorPageStore>(FCursor, *FTable);
  FTree = std::make_unique<TIndexTree>(*FPageStore);

  StartStep(FForceIndexRebuild ? STEP_REBUILD_INDEXES : STEP_FIX_INDEXES);
  std::vector<uint8_t> record(FRecordLength, 0);
  // The records in physical order, by rank: a duplicate key deletes the
  // record taken later.
  int64_t done = 0;
  const TSequentialPass sequential(*FTable);
  for (uint8_t rank : {rkIntact, rkRecovered, rkSuspect}) {
    for (int32_t number = 1; number <= FSlots; ++number) {
      if (FRank[static_cast<size_t>(number)] != rank) continue;
      if (FLive[static_cast<size_t>(number)]) {
        int32_t recordID = 0;
        try {
          ReadSlot(number, record);
          recordID = GetRecordID(std::span<const uint8_t>(record));
          RebuildRecordKeys(number, record);
        } catch (const EDatabaseError& e) {
          FResult = false;
          Log(std::string("Unexpected error '") + e.what() + "' during rebuild of index keys" +
              RecordRef(number, recordID) + ", continuing with repair");
        }
      }
      StepProgress(++done, FSlots);
    }
  }
  EndStep();
  FTable->FDataFile->SetNextFreeRecordNumber(FFreeHead);
  FTree.reset();
  FPageStore.reset();

  if (!FForceIndexRebuild) {
    FResult = false;
    Log("Invalid indexes fixed");
  }
}

void TTableRepair::RebuildRecordKeys(int32_t number, std::vector<uint8_t>& record) {
  const TIndexDefinitions& indexes = FTable->FIndexFile->FIndexes;
  auto select = [&](uint8_t pos) {
    FPageStore->SetIndex(pos, &FKeys[pos]);
    const TIndexDefinition& definition = indexes.GetIndexDefinition(pos);
    FTree->SetIndex(pos, KeyDescriptionOf(definition), definition.IndexName);
  };
  const int32_t recordID = GetRecordID(std::span<const uint8_t>(record));
  const uint8_t count = static_cast<uint8_t>(FKeys.size());
  // A key a unique index holds already: the later record goes.
  for (uint8_t pos = 0; pos < count; ++pos) {
    if (!FKeys[pos].KeyUnique) continue;
    GetKeyValues(FKeys[pos], record, FKey.data());
    select(pos);
    if (FTree->SearchIndexKeys(FKey.data())) {
      FResult = false;
      Log("Error rebuilding index keys" + RecordRef(number, recordID) +
          ", error fixed but physical record deleted");
      DeleteSlot(number, record);
      return;
    }
  }
  uint8_t added = 0;
  try {
    for (; added < count; ++added) {
      GetKeyValues(FKeys[added], record, FKey.data());
      select(added);
      FTree->AddIndexKey(FKey.data(), number);
    }
  } catch (...) {
    // The record keeps its slot; the keys it got are taken out again so that
    // no index holds part of it.
    for (uint8_t pos = 0; pos < added; ++pos) {
      try {
        GetKeyValues(FKeys[pos], record, FKey.data());
        select(pos);
        FTree->RemoveIndexKey(FKey.data());
      } catch (...) {
      }
    }
    throw;
  }
}

void TTableRepair::DeleteSlot(int32_t number, std::vector<uint8_t>& record) {
  // The data stays in the slot (with its BLOB chains) for a later recovery.
  const std::span<uint8_t> bytes(record);
  SetRecordStatus(bytes, RECORD_DELETED);
  SetRecordNextFreeNumber(bytes, FFreeHead);
  WriteSlot(number, record);
  FFreeHead = number;
  FLive[static_cast<size_t>(number)] = false;
  --FLiveCount;
}

}  // namespace vorlex
