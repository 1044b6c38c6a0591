// The cursor's navigator: index selection, positions, stepping, record
// numbers, bookmarks, re-positioning and physical order (keyed search and
// ranges are in cursorsearch.cpp).
#include "engine/cursor/cursornavigator.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/cursor/cursorinternal.h"
#include "engine/cursor/datacursor.h"
#include "engine/format/coding.h"
#include "engine/storage/datasession.h"

namespace vorlex {

namespace {

// Position of the last entry whose key is not above `key` (0 when every key
// is above it).
int32_t LastNotAbove(const TKeyInformation& info, const TPageData& page, const uint8_t* key) {
  // Entry positions run from 1 to count. With count 0 the binary search below is empty and the
  // result is 0.
  const int32_t count = page.GetNumberOfKeys();
  // The last key is checked first: searches for the end of the index (and
  // for keys just appended) stop there.
  if (count > 0 && CompareKeys(info, page.GetKey(count), key, info.KeySize) <= 0) return count;
  // The last entry was ruled out above, so only entries 1 to count-1 are searched. Example: keys
  // 10, 20, 30 and key 25 give 2; key 5 gives 0.
  int32_t lo = 1, hi = count - 1, found = 0;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (CompareKeys(info, page.GetKey(mid), key, info.KeySize) <= 0) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

// Position of the first entry whose key is not below `key` (count + 1 when
// every key is below it).
int32_t FirstNotBelow(const TKeyInformation& info, const TPageData& page, const uint8_t* key) {
  // The default answer is count + 1, used when no key reaches `key`. Example: keys 10, 20, 30 with
  // key 25 give 3; key 35 gives 4.
  int32_t lo = 1, hi = page.GetNumberOfKeys(), found = page.GetNumberOfKeys() + 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (CompareKeys(info, page.GetKey(mid), key, info.KeySize) >= 0) {
      found = mid;
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return found;
}

}  // namespace

// ---- life with the cursor --------------------------------------------------------------------

TCursorNavigator::TCursorNavigator(TDataCursor& cursor) : FCursor(cursor), FKeyInfo(&cursor.FPhysicalKey) {}

// The three key buffers are zero-filled to KEY_BUFFER_SIZE, so an unset range bound or search key
// is all zeros.
void TCursorNavigator::Initialize(TDataTable& table) {
  FBeginBuffer.assign(KEY_BUFFER_SIZE, 0);
  FEndBuffer.assign(KEY_BUFFER_SIZE, 0);
  FSearchBuffer.assign(KEY_BUFFER_SIZE, 0);
  // A negative index page size in the header is clamped to 0 before sizing the page copy.
  FCurrentPage = TPageData(static_cast<uint32_t>(std::max(table.FDataFile->FHeader.IndexPageSize, 0)));
  // The page copy refers to the table's error name by address, so that name must outlive the
  // navigator.
  FCurrentPage.SetErrorTableName(&table.ErrorTableNameRef());
  FRangeInEffect = false;
  FIndexPos = 0;
  // FIndexPos is set to 0 first, so the key information becomes that of index 0, or the physical
  // key when no index keys are loaded.
  ReloadKeyInformation();
  ResetIndexPosition();
  // ResetIndexPosition sets both flags; they are cleared again here, so a fresh navigator has no
  // record number and neither BOF nor EOF.
  FBOF = FEOF = false;
}

void TCursorNavigator::ReloadKeyInformation() {
  // Falls back to the physical key when the position is physical, or when it lies past the loaded
  // index keys.
  FKeyInfo = FIndexPos == PHYSICAL_INDEX_POS || FIndexPos >= FCursor.FIndexKeys.size() ? &FCursor.FPhysicalKey
                                                                                       : &FCursor.FIndexKeys[FIndexPos];
}

void TCursorNavigator::ResetRangeBounds() {
  // Without a range the bounds span the whole order, 1 to the record count. With an empty table
  // the end is 0, so GetRecordCount returns 0.
  FBeginSequenceNumber = 1;
  FEndSequenceNumber = TableRecordCount();
}

void TCursorNavigator::Close() {
  FRangeInEffect = false;
  ResetIndexPosition();
  // The bitmap is freed, so TableRecordCount goes back to the data file's record count.
  FPhysicalBitmap.clear();
  FPhysicalCount = 0;
  FKeyInfo = &FCursor.FPhysicalKey;
}

void TCursorNavigator::Reposition() {
  // Keeps the bitmap as it is; Resynchronize is the variant that rebuilds it.
  UpdateRange();
  RepositionCurrentRecord();
}

void TCursorNavigator::Resynchronize() {
  // In physical order, slots may have been added or deleted since the bitmap was built, so it is
  // rebuilt before the range and position are recomputed.
  if (FIndexPos == PHYSICAL_INDEX_POS) BuildPhysicalBitmap();
  UpdateRange();
  RepositionCurrentRecord();
}

void TCursorNavigator::SetWrittenRecord(int32_t number) {
  // Only the record number is set. The page number and key counter keep their old values until the
  // next re-find.
  FCurRecordNumber = number;
  FBOF = FEOF = false;
}

void TCursorNavigator::SetSlotLive(int32_t number, bool live) {
  // Only physical order keeps a per-slot bitmap; keyed orders ignore the call.
  if (FIndexPos == PHYSICAL_INDEX_POS) SetPhysicalLive(number, live);
}

// ---- index selection -----------------------------------------------------------------------------

void TCursorNavigator::SelectKeyInformation(uint8_t indexPos) {
  FIndexPos = indexPos;
  // FIndexKeys is indexed without a bounds check here; SetIndexPos checks the position against the
  // index count first.
  FKeyInfo = indexPos == PHYSICAL_INDEX_POS ? &FCursor.FPhysicalKey : &FCursor.FIndexKeys[indexPos];
  // The page copy takes the key layout of the new index, or an empty description for physical
  // order.
  FCurrentPage.Initialize(indexPos == PHYSICAL_INDEX_POS
                              ? TKeyDescription{}
                              : FCursor.FDataTable->FIndexFile->FIndexes.GetKeyDescription(indexPos));
}

void TCursorNavigator::SetIndexName(std::string_view name) {
  TReadGuard guard(FCursor);
  // Stays on the current keyed index when the name already matches, keeping the range and
  // position.
  if (FIndexPos != PHYSICAL_INDEX_POS && SameIndexName(FKeyInfo->IndexName, name)) return;
  const uint8_t count = FCursor.FDataTable->FIndexFile->GetIndexCount();
  // Definitions 0 through count inclusive are searched, the same bound SetIndexPos accepts.
  for (uint8_t pos = 0; pos <= count; ++pos) {
    if (SameIndexName(FCursor.FDataTable->FIndexFile->GetIndexDefinition(pos).IndexName, name)) {
      SetIndexPos(pos);
      return;
    }
  }
  FCursor.RaiseError(VORLEX_INVALIDINDEXNAME, {}, std::string(name));
}

void TCursorNavigator::SetIndexPos(uint8_t indexPos) {
  TReadGuard guard(FCursor);
  if (indexPos != PHYSICAL_INDEX_POS && indexPos > FCursor.FDataTable->FIndexFile->GetIndexCount()) {
    FCursor.RaiseError(VORLEX_INVALIDINDEXNAME, {}, std::to_string(indexPos));
  }
  // The position is captured before switching. It counts as a position when the cursor is not at
  // "nowhere" (both flags set) and has a record number; wasBOF and wasEOF hold when exactly one
  // flag is set.
  const bool hadPosition = !(FBOF && FEOF) && FCurRecordNumber > 0;
  const bool wasBOF = FBOF && !FEOF;
  const bool wasEOF = FEOF && !FBOF;
  // A range belongs to one index's keys, so it is dropped and both bounds are zeroed.
  FRangeInEffect = false;
  std::fill(FBeginBuffer.begin(), FBeginBuffer.end(), 0);
  std::fill(FEndBuffer.begin(), FEndBuffer.end(), 0);
  SelectKeyInformation(indexPos);
  if (indexPos == PHYSICAL_INDEX_POS) {
    // Physical order needs the live-slot bitmap, which is built before UpdateRange so that
    // TableRecordCount sees the live count.
    BuildPhysicalBitmap();
  } else {
    FPhysicalBitmap.clear();
    FPhysicalCount = 0;
  }
  UpdateRange();
  if (!hadPosition) {
    ResetIndexPosition();
    return;
  }
  // The current record keeps being current in the new order.
  FBOF = wasBOF;
  FEOF = wasEOF;
  // In keyed order this builds the current record's key for the new index and searches it
  // (VerifyRecordPosition). That works because FCurrentRecord still holds the record.
  RepositionCurrentRecord();
}

// ---- positions -----------------------------------------------------------------------------------

void TCursorNavigator::ResetIndexPosition() {
  // Both flags set means no position. Emptying the page copy makes CurrentKey return null.
  FOnCrack = false;
  FCurPageNumber = 0;
  FCurKeyCounter = 0;
  FSequenceNumber = 0;
  FCurRecordNumber = 0;
  FBOF = FEOF = true;
  FCurrentPage.SetNumberOfKeys(0);
}

int32_t TCursorNavigator::RootPage() const { return FCursor.FDataTable->FIndexFile->GetRootPageNumber(FIndexPos); }

int32_t TCursorNavigator::TableRecordCount() const {
  if (FIndexPos == PHYSICAL_INDEX_POS && !FPhysicalBitmap.empty()) return FPhysicalCount;
  // Physical order with an empty bitmap also lands here; a negative file count is reported as 0.
  return std::max(FCursor.FDataTable->FDataFile->GetRecordCount(), 0);
}

// Walks from the root to a leaf, choosing one entry per page according to `seek`. It returns the
// pinned leaf, puts the leaf entry in `counter`, and puts the entry's 1-based place in the whole
// order in `sequence`.
TPagePin TCursorNavigator::Descend(TSeek seek, const uint8_t* key, int32_t& counter, int64_t& sequence) {
  const TKeyInformation& info = *FKeyInfo;
  int32_t pageNumber = RootPage();
  // A root page number of 0 means the index has no tree to walk.
  if (pageNumber == 0) FCursor.RaiseError(VORLEX_INDEXCORRUPT);
  sequence = 0;
  for (int32_t level = 1;; ++level) {
    // The level limit stops a cycle of child links from looping forever.
    if (level > MAX_INDEX_LEVELS) FCursor.RaiseError(VORLEX_INDEXCORRUPT);
    TPagePin pin = FCursor.FetchPage(FIndexPos, pageNumber);
    const TPageData& page = pin.Page();
    const int32_t count = page.GetNumberOfKeys();
    // Only the first level may be a root (ROOT_NODE or BOTH_NODE), and every page on the way must
    // hold keys; anything else is damage.
    if (count == 0 || (level == 1) != (page.GetPageType() == ROOT_NODE || page.GetPageType() == BOTH_NODE)) {
      FCursor.RaiseError(VORLEX_INDEXCORRUPT);
    }
    int32_t entry = 1;
    switch (seek) {
      case TSeek::First:
        entry = 1;
        break;
      case TSeek::Last:
        entry = count;
        break;
      case TSeek::LowerBound:
        // On upper pages this picks the last separator not above the key (at least entry 1). On
        // the leaf it picks the first key not below it, clamped to count. Example: leaf keys 10,
        // 20, 30 and key 35 give entry 3 (key 30), and TryGotoFirst then checks the right
        // neighbour.
        entry = page.IsUpper() ? std::max(LastNotAbove(info, page, key), 1)
                               : std::min(FirstNotBelow(info, page, key), count);
        break;
      case TSeek::UpperFloor:
        // Clamped to entry 1 when every key is above `key`; TryGotoLast then checks the left
        // neighbour.
        entry = std::max(LastNotAbove(info, page, key), 1);
        break;
    }
    if (page.IsUpper()) {
      // Upper pages add the key count they store for the chosen entry, so the sum plus the leaf
      // entry gives the sequence number.
      sequence += page.GetPageKeyCount(entry);
      pageNumber = page.GetRecordNumber(entry);
      continue;
    }
    if (!page.IsLeaf()) FCursor.RaiseError(VORLEX_INDEXCORRUPT);
    counter = entry;
    // The sum collected on upper pages is thrown away here and replaced by the count along the
    // leaf level, which costs one fetch per leaf to the left.
    if (info.NoKeyStatistics) {
      // Upper pages without counts: the keys before this leaf are counted
      // along the leaf level.
      sequence = entry + LeafKeysBefore(pin);
      return pin;
    }
    sequence += entry;
    return pin;
  }
}

// Counts the keys on every leaf to the left of `leaf` by following left links.
int64_t TCursorNavigator::LeafKeysBefore(const TPagePin& leaf) {
  const int32_t pages = FCursor.FDataTable->FIndexFile->FIndexes.GetNextEndingPage();
  int64_t keys = 0;
  int32_t visited = 0;
  for (int32_t left = leaf.Page().GetLeftNumber(); left != 0;) {
    // More pages visited than the index holds means the left links form a cycle.
    if (++visited > pages) FCursor.RaiseError(VORLEX_INDEXCORRUPT);
    TPagePin page = FCursor.FetchPage(FIndexPos, left);
    keys += page.Page().GetNumberOfKeys();
    left = page.Page().GetLeftNumber();
  }
  return keys;
}

void TCursorNavigator::LoadPosition(const TPagePin& page, int32_t counter, int64_t sequence) {
  // The copy is renewed only when the page or its contents changed: steps
  // inside one leaf do not copy it again.
  if (FCurPageNumber != page.Number() || FCurrentPage.ChangeStamp() != page.Page().ChangeStamp()) {
    // The copy is a full page, so it is renewed only when the page number or its change stamp
    // differ.
    FCurrentPage = page.Page();
  }
  FCurPageNumber = page.Number();
  FCurKeyCounter = counter;
  FSequenceNumber = sequence;
  // The record number comes from the copy, so `counter` must lie between 1 and the page's key
  // count.
  FCurRecordNumber = FCurrentPage.GetRecordNumber(counter);
}

const uint8_t* TCursorNavigator::CurrentKey() const {
  // Out of range after ResetIndexPosition, which empties the page copy.
  if (FCurKeyCounter < 1 || FCurKeyCounter > FCurrentPage.GetNumberOfKeys()) return nullptr;
  return FCurrentPage.GetKey(FCurKeyCounter);
}

int TCursorNavigator::CompareCurrentKey(const uint8_t* key, size_t length) const {
  const uint8_t* current = CurrentKey();
  // With no current key, the position compares as less than any key.
  if (!current) return CMP_LESS;
  return CompareKeys(*FKeyInfo, current, key, length);
}

void TCursorNavigator::GotoFirstIndexPosition() {
  FCursor.Restarting([&](bool retry) {
    // After a restart the range bounds are recomputed before the first record is sought again.
    if (retry) UpdateRange();
    TryGotoFirst();
  });
}

void TCursorNavigator::GotoLastIndexPosition() {
  FCursor.Restarting([&](bool retry) {
    if (retry) UpdateRange();
    TryGotoLast();
  });
}

void TCursorNavigator::TryGotoFirst() {
  FOnCrack = false;
  if (FIndexPos == PHYSICAL_INDEX_POS) {
    // NextPhysical(0) is the lowest live slot; its sequence is 1 by definition.
    const int32_t first = NextPhysical(0);
    if (first == 0) return ResetIndexPosition();
    FCurRecordNumber = first;
    FSequenceNumber = 1;
    FBOF = FEOF = false;
    return;
  }
  // A range whose begin sequence is not positive holds no records.
  if (TableRecordCount() == 0 || (FRangeInEffect && FBeginSequenceNumber <= 0)) return ResetIndexPosition();
  const TKeyInformation& info = *FKeyInfo;
  int32_t counter = 0;
  int64_t sequence = 0;
  if (!FRangeInEffect) {
    TPagePin leaf = Descend(TSeek::First, nullptr, counter, sequence);
    LoadPosition(leaf, counter, sequence);
    FBOF = FEOF = false;
    return;
  }
  TPagePin leaf = Descend(TSeek::LowerBound, FBeginBuffer.data(), counter, sequence);
  // All keys of this leaf lie below the range start, so the first candidate is entry 1 of the
  // right neighbour.
  if (CompareKeys(info, leaf.Page().GetKey(counter), FBeginBuffer.data(), info.KeySize) < 0) {
    const int32_t right = leaf.Page().GetRightNumber();
    if (right == 0) return ResetIndexPosition();
    TPagePin next = FCursor.FetchPage(FIndexPos, right);
    // A neighbour without keys means the pages changed while they were walked, so the whole search
    // restarts.
    if (next.Page().GetNumberOfKeys() == 0) throw TTableChangedSignal{};
    if (CompareKeys(info, next.Page().GetKey(1), FBeginBuffer.data(), info.KeySize) < 0) {
      return ResetIndexPosition();
    }
    leaf = std::move(next);
    counter = 1;
    // Entry 1 of the next leaf directly follows the last entry of this one in the order.
    ++sequence;
  }
  // The first key at or after the range start already lies past the range end, so the range is
  // empty.
  if (CompareKeys(info, leaf.Page().GetKey(counter), FEndBuffer.data(), info.KeySize) > 0) {
    return ResetIndexPosition();
  }
  LoadPosition(leaf, counter, sequence);
  FBOF = FEOF = false;
}

void TCursorNavigator::TryGotoLast() {
  FOnCrack = false;
  if (FIndexPos == PHYSICAL_INDEX_POS) {
    // The last live slot below the file's next ending record; its sequence equals the live count.
    const int32_t last = PriorPhysical(FCursor.FDataTable->FDataFile->GetNextEndingRecord());
    if (last == 0) return ResetIndexPosition();
    FCurRecordNumber = last;
    FSequenceNumber = FPhysicalCount;
    FBOF = FEOF = false;
    return;
  }
  // A range whose end sequence is not positive holds no records.
  if (TableRecordCount() == 0 || (FRangeInEffect && FEndSequenceNumber <= 0)) return ResetIndexPosition();
  const TKeyInformation& info = *FKeyInfo;
  int32_t counter = 0;
  int64_t sequence = 0;
  if (!FRangeInEffect) {
    TPagePin leaf = Descend(TSeek::Last, nullptr, counter, sequence);
    LoadPosition(leaf, counter, sequence);
    FBOF = FEOF = false;
    return;
  }
  TPagePin leaf = Descend(TSeek::UpperFloor, FEndBuffer.data(), counter, sequence);
  // Entry 1 was taken because every key of this leaf lies above the range end, so the last key of
  // the left neighbour is the candidate.
  if (CompareKeys(info, leaf.Page().GetKey(counter), FEndBuffer.data(), info.KeySize) > 0) {
    const int32_t left = leaf.Page().GetLeftNumber();
    if (left == 0) return ResetIndexPosition();
    TPagePin prior = FCursor.FetchPage(FIndexPos, left);
    const int32_t count = prior.Page().GetNumberOfKeys();
    if (count == 0) throw TTableChangedSignal{};
    if (CompareKeys(info, prior.Page().GetKey(count), FEndBuffer.data(), info.KeySize) > 0) {
      return ResetIndexPosition();
    }
    leaf = std::move(prior);
    counter = count;
    // The left neighbour's last entry directly precedes entry 1 of this leaf.
    --sequence;
  }
  // The last key not above the range end lies before the range start, so the range is empty.
  if (CompareKeys(info, leaf.Page().GetKey(counter), FBeginBuffer.data(), info.KeySize) < 0) {
    return ResetIndexPosition();
  }
  LoadPosition(leaf, counter, sequence);
  FBOF = FEOF = false;
}

void TCursorNavigator::SetToBegin() {
  TReadGuard guard(FCursor);
  GotoFirstIndexPosition();
  // The first record is read, and the step back below then leaves the cursor on it with BOF set.
  // GetNextRecord sees BOF and goes to the first record.
  RefreshCurrentRecord(READ_FORWARD);
  // Both flags set means nothing to stand before.
  if (FBOF && FEOF) return;
  InternalSkip(-1);
}

void TCursorNavigator::SetToEnd() {
  TReadGuard guard(FCursor);
  GotoLastIndexPosition();
  // Mirror of SetToBegin: the last record is read, then the forward step sets EOF.
  RefreshCurrentRecord(READ_BACKWARD);
  if (FBOF && FEOF) return;
  InternalSkip(1);
}

void TCursorNavigator::SetToEndWithoutReading() {
  TReadGuard guard(FCursor);
  // Decides emptiness without descending the index, from the live count or the sequence bounds.
  const bool empty = FIndexPos == PHYSICAL_INDEX_POS
                         ? FPhysicalCount == 0
                         : TableRecordCount() == 0 || (FRangeInEffect && FEndSequenceNumber <= 0);
  ResetIndexPosition();
  // The current record is zeroed, since no record is read.
  std::fill(FCursor.FCurrentRecord.begin(), FCursor.FCurrentRecord.end(), 0);
  if (empty) return;
  // After the last record, with no page held: a step back finds the last
  // record by itself, a step forward stays here.
  FBOF = false;
  // With page number 0, TrySkip treats a forward step as a no-op. A backward step goes through
  // GotoLastIndexPosition because only EOF is set.
  FEOF = true;
}

void TCursorNavigator::SkipIndexKeys(int32_t count) {
  TReadGuard guard(FCursor);
  if (count == 0) return;
  // Before the first record the first step lands on the first record; after
  // the last the first step back lands on the last.
  if (count > 0 && FBOF && !FEOF) {
    GotoFirstIndexPosition();
    --count;
  } else if (count < 0 && FEOF && !FBOF) {
    GotoLastIndexPosition();
    ++count;
  }
  InternalSkip(count);
  // The read-ahead direction follows the step, and EnsureVisible then moves past slots that are
  // deleted or out of range.
  RefreshCurrentRecord(count >= 0 ? READ_FORWARD : READ_BACKWARD);
  EnsureVisible(count >= 0 ? 1 : -1);
}

void TCursorNavigator::InternalSkip(int32_t count) {
  if (count == 0) return;
  // Each restart starts again from the full `count`, after the caches, the bitmap, the range and
  // the position have all been renewed.
  FCursor.Restarting([&](bool retry) {
    if (retry) {
      FCursor.RememberStamps();
      if (FIndexPos == PHYSICAL_INDEX_POS) BuildPhysicalBitmap();
      UpdateRange();
      VerifyRecordPosition();
    }
    // The steps left are reset to the full `count` on every restart.
    int32_t steps = count;
    for (int attempt = 0;; ++attempt) {
      // Standing on the successor of a record that went away: the first
      // step forwards reaches it without moving.
      if (FOnCrack) {
        FOnCrack = false;
        if (steps > 0 && !(FBOF && FEOF)) {
          // Example: a forward step of 1 made on a crack is used up here and the position stays
          // where it is. Backward steps are not reduced.
          --steps;
          FBOF = FEOF = false;
        }
      }
      // A false result from TrySkip means the page changed; the position is re-found from the
      // current record before the step is tried again.
      if (steps == 0 || TrySkip(steps)) return;
      // A position that is re-found and still does not fit comes from pages
      // that are damaged, not from changes: the step would never end.
      if (attempt >= MAX_SEARCH_RESTARTS) FCursor.RaiseError(VORLEX_INDEXCORRUPT);
      VerifyRecordPosition();
    }
  });
}

// One attempt; false when the current page no longer fits (the position is
// re-found and the step tried again).
bool TCursorNavigator::TrySkip(int32_t count) {
  const bool forward = count > 0;
  const int32_t steps = forward ? count : -count;
  // After the last record without a place in the order (SetToEndWithoutReading):
  // forwards there is nothing more.
  if (forward && FEOF && !FBOF && (FIndexPos == PHYSICAL_INDEX_POS ? FCurRecordNumber : FCurPageNumber) == 0) {
    return true;
  }
  if (FIndexPos == PHYSICAL_INDEX_POS) {
    if (FCurRecordNumber == 0) {
      ResetIndexPosition();
      return true;
    }
    int32_t number = FCurRecordNumber;
    // A slot that is no longer live takes its rank, which is the number of live slots up to it.
    // Example: with live slots 2, 5 and 9 and current slot 6, the rank is 2 and the next slot, 9,
    // gets sequence 3.
    int64_t sequence = PhysicalLive(number) ? FSequenceNumber : PhysicalRank(number);
    bool failed = false;
    for (int32_t i = 0; i < steps; ++i) {
      const int32_t next = forward ? NextPhysical(number) : PriorPhysical(number);
      if (next == 0) {
        failed = true;
        break;
      }
      number = next;
      sequence += forward ? 1 : -1;
    }
    // When a step fails, the cursor stays on the last slot reached and the flag for that direction
    // is set. A success clears both flags.
    FCurRecordNumber = number;
    FSequenceNumber = sequence;
    FBOF = failed && !forward;
    FEOF = failed && forward;
    return true;
  }
  // With an empty table or no current page there is no position to step from.
  if (TableRecordCount() == 0 || FCurPageNumber == 0) {
    ResetIndexPosition();
    return true;
  }
  const TKeyInformation& info = *FKeyInfo;
  TPagePin page = FCursor.FetchPage(FIndexPos, FCurPageNumber);
  // The pinned page no longer matches the copy the cursor was positioned in, so the position must
  // be re-found.
  if (page.Page().GetNumberOfKeys() == 0 || !page.Page().IsLeaf()) return false;
  // The key counter is clamped into the page, which may have lost keys since the position was
  // taken.
  int32_t counter = std::min<int32_t>(std::max(FCurKeyCounter, 1), page.Page().GetNumberOfKeys());
  int64_t sequence = FSequenceNumber;
  bool failed = false;
  for (int32_t i = 0; i < steps && !failed; ++i) {
    if (forward) {
      if (counter < page.Page().GetNumberOfKeys()) {
        // Moving to the next key stops at the range end. The stop counts as failure, which sets
        // EOF.
        if (FRangeInEffect && CompareKeys(info, page.Page().GetKey(counter + 1), FEndBuffer.data(), info.KeySize) > 0) {
          failed = true;
          break;
        }
        ++counter;
      } else {
        const int32_t right = page.Page().GetRightNumber();
        if (right == 0) {
          failed = true;
          break;
        }
        TPagePin next = FCursor.FetchPage(FIndexPos, right);
        // An empty neighbour means the chain changed while it was walked; returning false re-finds
        // the position.
        if (next.Page().GetNumberOfKeys() == 0) return false;
        if (FRangeInEffect && CompareKeys(info, next.Page().GetKey(1), FEndBuffer.data(), info.KeySize) > 0) {
          failed = true;
          break;
        }
        page = std::move(next);
        counter = 1;
      }
      ++sequence;
    } else {
      if (counter > 1) {
        if (FRangeInEffect &&
            CompareKeys(info, page.Page().GetKey(counter - 1), FBeginBuffer.data(), info.KeySize) < 0) {
          failed = true;
          break;
        }
        --counter;
      } else {
        const int32_t left = page.Page().GetLeftNumber();
        if (left == 0) {
          failed = true;
          break;
        }
        TPagePin prior = FCursor.FetchPage(FIndexPos, left);
        const int32_t priorCount = prior.Page().GetNumberOfKeys();
        // An empty neighbour means the chain changed while it was walked; returning false re-finds
        // the position.
        if (priorCount == 0) return false;
        if (FRangeInEffect &&
            CompareKeys(info, prior.Page().GetKey(priorCount), FBeginBuffer.data(), info.KeySize) < 0) {
          failed = true;
          break;
        }
        page = std::move(prior);
        counter = priorCount;
      }
      --sequence;
    }
  }
  // Even after a failed step the boundary entry is loaded, so the cursor keeps that record with
  // EOF or BOF set.
  LoadPosition(page, counter, sequence);
  FBOF = failed && !forward;
  FEOF = failed && forward;
  return true;
}

uint16_t TCursorNavigator::GetNextRecord(uint8_t* recordBuffer) {
  TReadGuard guard(FCursor);
  if (FBOF) {
    // From before the first record, the next record is the first one, and no step is taken.
    GotoFirstIndexPosition();
  } else {
    InternalSkip(1);
  }
  RefreshCurrentRecord(READ_FORWARD);
  EnsureVisible(1);
  if (FEOF) {
    // At the end, the caller's buffer is cleared and VORLEX_EOF is returned instead of a record.
    FCursor.ClearRecord(recordBuffer);
    return VORLEX_EOF;
  }
  // FRecordSize bytes of the current record are copied to the caller.
  std::memcpy(recordBuffer, FCursor.FCurrentRecord.data(), FCursor.FRecordSize);
  return VORLEX_NONE;
}

uint16_t TCursorNavigator::GetPriorRecord(uint8_t* recordBuffer) {
  TReadGuard guard(FCursor);
  if (FEOF) {
    // From after the last record, the prior record is the last one.
    GotoLastIndexPosition();
  } else {
    InternalSkip(-1);
  }
  RefreshCurrentRecord(READ_BACKWARD);
  EnsureVisible(-1);
  if (FBOF) {
    // Before the start, the buffer is cleared and VORLEX_BOF is returned.
    FCursor.ClearRecord(recordBuffer);
    return VORLEX_BOF;
  }
  std::memcpy(recordBuffer, FCursor.FCurrentRecord.data(), FCursor.FRecordSize);
  return VORLEX_NONE;
}

// ---- the current record ------------------------------------------------------------------------

bool TCursorNavigator::RefreshCurrentRecord(int direction) {
  if ((FBOF && FEOF) || FCurRecordNumber <= 0) {
    // With no position, the current record is zeroed and the result is false.
    std::fill(FCursor.FCurrentRecord.begin(), FCursor.FCurrentRecord.end(), 0);
    return false;
  }
  const int32_t number = FCurRecordNumber;
  try {
    // The result is true only when a change of another process was seen. A second signal on the
    // retry is passed on to the caller.
    FCursor.ReadRecord(number, direction, FCursor.FCurrentRecord.data());
    return false;
  } catch (const TTableChangedSignal&) {
    // The caches were renewed: a second read sees the current file.
    FCursor.RememberStamps();
    FCursor.ReadRecord(number, direction, FCursor.FCurrentRecord.data());
    return true;
  }
}

bool TCursorNavigator::RecordVisible() const {
  // With no position there is nothing to skip, so this counts as visible.
  if ((FBOF && FEOF) || FCurRecordNumber <= 0) return true;
  // The index can still name a slot whose record was deleted.
  if (FCursor.GetRecordStatus(FCursor.FCurrentRecord.data()) == RECORD_DELETED) return false;
  if (FIndexPos == PHYSICAL_INDEX_POS || !FRangeInEffect) return true;
  const uint8_t* key = CurrentKey();
  // In a range, the current key is needed for the bounds test; without it the record is not
  // visible.
  if (!key) return false;
  return CompareKeys(*FKeyInfo, key, FBeginBuffer.data(), FKeyInfo->KeySize) >= 0 &&
         CompareKeys(*FKeyInfo, key, FEndBuffer.data(), FKeyInfo->KeySize) <= 0;
}

void TCursorNavigator::EnsureVisible(int direction) {
  if (RecordVisible()) return;
  // A slot the index still names but that was deleted meanwhile: the index
  // and the position are brought up to date first.
  FCursor.RememberStamps();
  // Physical order rebuilds its bitmap and both orders recompute the range before searching for a
  // visible record.
  if (FIndexPos == PHYSICAL_INDEX_POS) BuildPhysicalBitmap();
  UpdateRange();
  const int step = direction >= 0 ? 1 : -1;
  // The first pass moves in the caller's direction and the second in the opposite direction, so a
  // deleted last record falls back to its predecessor.
  for (int pass = 0; pass < 2; ++pass) {
    const int s = pass == 0 ? step : -step;
    // Each pass is limited to 1000 steps.
    for (int guard = 0; guard < 1000 && !RecordVisible(); ++guard) {
      InternalSkip(s);
      RefreshCurrentRecord(s > 0 ? READ_FORWARD : READ_BACKWARD);
      if ((s > 0 && FEOF) || (s < 0 && FBOF)) break;
    }
    // A pass only succeeds when it found a visible record without running off the edge.
    if (RecordVisible() && !((s > 0 && FEOF) || (s < 0 && FBOF))) return;
  }
  if (!RecordVisible()) {
    // Nothing visible in either direction leaves the cursor with no position and a zeroed record.
    ResetIndexPosition();
    std::fill(FCursor.FCurrentRecord.begin(), FCursor.FCurrentRecord.end(), 0);
  }
}

// ---- counts and record numbers ------------------------------------------------------------------

int32_t TCursorNavigator::GetRecordCount() {
  TReadGuard guard(FCursor);
  if (FBeginSequenceNumber <= 0 || FEndSequenceNumber <= 0) return 0;
  // Example: bounds 3 and 7 give 5 records.
  return static_cast<int32_t>(std::max<int64_t>(FEndSequenceNumber - FBeginSequenceNumber + 1, 0));
}

int32_t TCursorNavigator::GetRecordNumber() {
  const int32_t count = GetRecordCount();
  if (count == 0 || FSequenceNumber <= 0) return 0;
  // The sequence is made relative to the range start. Example: begin 3 and sequence 5 give record
  // number 3.
  return static_cast<int32_t>(FSequenceNumber - FBeginSequenceNumber + 1);
}

void TCursorNavigator::GotoRecordNumber(int64_t recordNumber) {
  // The first and last positions are visited to learn the range's sequence edges. A number outside
  // them leaves the cursor on that edge record with BOF or EOF set.
  GotoFirstIndexPosition();
  if (FBOF && FEOF) return;
  if (recordNumber < FSequenceNumber - FBeginSequenceNumber + 1) {
    FBOF = true;
    return;
  }
  GotoLastIndexPosition();
  if (FBOF && FEOF) return;
  if (recordNumber > FSequenceNumber - FBeginSequenceNumber + 1) {
    FEOF = true;
    return;
  }
  // Converts to an absolute sequence. Example: begin 3 and record number 2 give target 4.
  const int64_t target = recordNumber + FBeginSequenceNumber - 1;
  if (FIndexPos == PHYSICAL_INDEX_POS) {
    int64_t rank = 0;
    // Physical order has no counts to descend by, so live slots are counted from the start.
    for (int32_t number = NextPhysical(0); number != 0; number = NextPhysical(number)) {
      if (++rank == target) {
        FCurRecordNumber = number;
        FSequenceNumber = rank;
        FBOF = FEOF = false;
        return;
      }
    }
    return;
  }
  FCursor.Restarting([&](bool retry) {
    if (retry) UpdateRange();
    if (FKeyInfo->NoKeyStatistics) {
      // Without counts in the upper pages the leaf level is walked.
      int32_t counter = 0;
      int64_t sequence = 0;
      TPagePin leaf = Descend(TSeek::First, nullptr, counter, sequence);
      const int32_t pages = FCursor.FDataTable->FIndexFile->FIndexes.GetNextEndingPage();
      int64_t before = 0;
      for (int32_t visited = 0;; ++visited) {
        const int32_t count = leaf.Page().GetNumberOfKeys();
        if (count == 0 || visited > pages) FCursor.RaiseError(VORLEX_INDEXCORRUPT);
        const int32_t right = leaf.Page().GetRightNumber();
        // Whole leaves are skipped while they end before the target. Example: leaves of 4 keys and
        // target 6 skip the first leaf (before becomes 4), then take entry 2 of the second leaf.
        if (before + count >= target || right == 0) {
          // The last leaf takes the target, clamped to its keys, even when the count falls short.
          const int64_t entry = std::clamp<int64_t>(target - before, 1, count);
          LoadPosition(leaf, static_cast<int32_t>(entry), before + entry);
          FBOF = FEOF = false;
          return;
        }
        before += count;
        leaf = FCursor.FetchPage(FIndexPos, right);
      }
    }
    int32_t pageNumber = RootPage();
    int64_t sequence = 0;
    for (int32_t level = 1; level <= MAX_INDEX_LEVELS; ++level) {
      TPagePin pin = FCursor.FetchPage(FIndexPos, pageNumber);
      const TPageData& page = pin.Page();
      const int32_t count = page.GetNumberOfKeys();
      if (count == 0) FCursor.RaiseError(VORLEX_INDEXCORRUPT);
      if (page.IsLeaf()) {
        const int64_t entry = std::clamp<int64_t>(target - sequence, 1, count);
        LoadPosition(pin, static_cast<int32_t>(entry), sequence + entry);
        FBOF = FEOF = false;
        return;
      }
      int32_t entry = 1;
      // Child entries are passed while the keys below them stay short of the target; when no
      // earlier entry reaches it, the last entry is taken.
      for (; entry < count; ++entry) {
        const int64_t below = page.GetLowerKeyCount(entry);
        if (sequence + below >= target) break;
        sequence += below;
      }
      pageNumber = page.GetRecordNumber(entry);
    }
    // Reached only when MAX_INDEX_LEVELS levels hold no leaf.
    FCursor.RaiseError(VORLEX_INDEXCORRUPT);
  });
}

bool TCursorNavigator::SetToRecordNumber(int32_t recordNumber) {
  TReadGuard guard(FCursor);
  GotoRecordNumber(recordNumber);
  RefreshCurrentRecord();
  // True only when the cursor stands, with no flag set, on exactly the requested number.
  return !(FBOF && FEOF) && GetRecordNumber() == recordNumber && !FEOF && !FBOF;
}

// ---- bookmarks ------------------------------------------------------------------------------------------

size_t TCursorNavigator::GetBookmarkSize() const {
  // Physical bookmarks are the 4-byte slot number; keyed bookmarks are the full key.
  return FIndexPos == PHYSICAL_INDEX_POS ? sizeof(int32_t) : FKeyInfo->KeySize;
}

void TCursorNavigator::GetBookmark(uint8_t* bookmarkBuffer) const {
  FCursor.CheckOpen();
  if (FIndexPos == PHYSICAL_INDEX_POS) {
    coding::PutI32(bookmarkBuffer, FCurRecordNumber);
    return;
  }
  const uint8_t* key = CurrentKey();
  if (key) {
    std::memcpy(bookmarkBuffer, key, FKeyInfo->KeySize);
  } else {
    // Without a current key the bookmark is all zeros.
    std::memset(bookmarkBuffer, 0, FKeyInfo->KeySize);
  }
}

void TCursorNavigator::ClearBookmark(uint8_t* bookmarkBuffer) const {
  std::memset(bookmarkBuffer, 0, GetBookmarkSize());
}

bool TCursorNavigator::SetToBookmark(const uint8_t* bookmarkBuffer, TBookmarkOptions options) {
  // The caller can skip the change check when it has just made one.
  TReadGuard guard(FCursor, !options.SuppressChangeDetection);
  const bool nearSet = options.NearSet;
  if (FIndexPos == PHYSICAL_INDEX_POS) {
    const int32_t number = coding::GetI32(bookmarkBuffer);
    // A bookmark of a live slot is taken as it is. A gone slot is only followed by a near set,
    // which moves to the next live slot through RepositionCurrentRecord.
    if (PhysicalLive(number)) {
      FCurRecordNumber = number;
      FSequenceNumber = PhysicalRank(number);
      FBOF = FEOF = false;
    } else if (nearSet) {
      FCurRecordNumber = number;
      RepositionCurrentRecord();
    }
    RefreshCurrentRecord();
    // A near set always reports success; otherwise the slot must be the current one and a position
    // must exist.
    return nearSet || (FCurRecordNumber == number && !(FBOF && FEOF));
  }
  std::memcpy(FSearchBuffer.data(), bookmarkBuffer, FKeyInfo->KeySize);
  // The key is first copied to FSearchBuffer, so the caller's buffer is not used during the
  // search.
  FindIndexKey(FSearchBuffer.data(), true, nearSet);
  RefreshCurrentRecord();
  if (nearSet) return true;
  const uint8_t* key = CurrentKey();
  // An exact bookmark means byte equality with the current key, not CompareKeys equality.
  return key && !(FBOF && FEOF) && std::memcmp(key, bookmarkBuffer, FKeyInfo->KeySize) == 0;
}

int TCursorNavigator::CompareBookmarks(const uint8_t* firstBuffer, const uint8_t* secondBuffer) const {
  FCursor.CheckOpen();
  if (FIndexPos == PHYSICAL_INDEX_POS) {
    const int32_t a = coding::GetI32(firstBuffer);
    const int32_t b = coding::GetI32(secondBuffer);
    // Physical bookmarks order by slot number.
    return a < b ? CMP_LESS : (a > b ? CMP_GREATER : CMP_EQUAL);
  }
  return CompareKeys(*FKeyInfo, firstBuffer, secondBuffer, FKeyInfo->KeySize);
}

// ---- re-positioning ------------------------------------------------------------------------------------------

void TCursorNavigator::RepositionCurrentRecord() {
  // Captured before any call below changes the flags or the record number.
  const bool hadRecord = FCurRecordNumber > 0 && !(FBOF && FEOF);
  if (FIndexPos == PHYSICAL_INDEX_POS) {
    if (FCurRecordNumber > 0) {
      VerifyRecordPosition();
    } else if (FEOF && !FBOF && FPhysicalCount > 0) {
      // After the last record without a place in the order: still there.
    } else if (FPhysicalCount > 0) {
      TryGotoFirst();
      // With no slot before, the cursor goes to the first live slot, with BOF set so that the next
      // forward read returns it.
      FBOF = true;
    }
    RefreshCurrentRecord();
    return;
  }
  // The SetToEndWithoutReading state is kept; only the current record is zeroed.
  if (!hadRecord && FEOF && !FBOF && FCurPageNumber == 0 && TableRecordCount() > 0) {
    // After the last record without a place in the order: still there.
    std::fill(FCursor.FCurrentRecord.begin(), FCursor.FCurrentRecord.end(), 0);
    return;
  }
  if (!hadRecord) {
    // Nowhere before: the start of the (possibly new) contents.
    if (TableRecordCount() > 0) {
      GotoFirstIndexPosition();
      // With no prior position the cursor stands before the first record: on it, but with BOF set.
      if (!(FBOF && FEOF)) FBOF = true;
    } else {
      ResetIndexPosition();
    }
    RefreshCurrentRecord();
    return;
  }
  // The position is re-found from FCurrentRecord before it is read again, because the search needs
  // the record's old key.
  VerifyRecordPosition();
  RefreshCurrentRecord();
  EnsureVisible(1);
}

void TCursorNavigator::VerifyRecordPosition() {
  if (FCurRecordNumber <= 0) return ResetIndexPosition();
  if (FIndexPos == PHYSICAL_INDEX_POS) {
    // The slot if it is still live, else the next live one, else the one
    // before.
    const int32_t number = FCurRecordNumber;
    if (PhysicalLive(number)) {
      // A still-live slot only needs its rank recomputed, since slots before it may have changed.
      FSequenceNumber = PhysicalRank(number);
      return;
    }
    int32_t next = NextPhysical(number);
    if (next != 0) {
      FCurRecordNumber = next;
      FSequenceNumber = PhysicalRank(next);
      // Moving to the successor counts as standing on a crack, so the next forward step does not
      // skip it; at EOF no crack is set.
      if (!FEOF) FOnCrack = true;
      return;
    }
    next = PriorPhysical(number);
    if (next == 0) return ResetIndexPosition();
    // With no successor, the predecessor is taken, and the next step back goes past it.
    FCurRecordNumber = next;
    FSequenceNumber = PhysicalRank(next);
    return;
  }
  // The key is built from the record copy, which still holds the values the index entry was made
  // from.
  FCursor.BuildKey(*FKeyInfo, FCursor.FCurrentRecord.data(), FCursor.FKeyBuffer.data());
  const bool found = FindIndexKey(FCursor.FKeyBuffer.data(), true, true);
  // A record that is gone leaves the cursor on its successor, which the
  // next forward step reaches.
  FOnCrack = !found && !(FBOF || FEOF);
}

// ---- physical order ---------------------------------------------------------------------------------------------

void TCursorNavigator::BuildPhysicalBitmap() {
  // Slots are numbered from 1 up to the file's next ending record minus 1.
  const int32_t used = FCursor.FDataTable->FDataFile->GetNextEndingRecord() - 1;
  // Slot n maps to bit n % 64 of word n / 64, so bit 0 of word 0 (slot 0) is never used. Example:
  // 64 used slots need 2 words, and slot 64 is bit 0 of word 1.
  FPhysicalBitmap.assign(static_cast<size_t>(std::max(used, 0)) / 64 + 1, 0);
  FPhysicalCount = 0;
  // The guard makes GetNumReadAheadRecords read ahead over the rest of the file during this pass.
  TReadingAllSlots reading(FCursor);
  for (int32_t number = 1; number <= used; ++number) {
    TRecordPin slot;
    // Each slot fetch is restarted on its own; the pin releases the slot at the end of each
    // iteration.
    FCursor.Restarting([&](bool) { slot.Fetch(&FCursor, FCursor.FDataTable, number, true, READ_FORWARD); });
    // Each non-deleted slot is marked, and FPhysicalCount grows with it.
    if (slot->GetStatus() != RECORD_DELETED) SetPhysicalLive(number, true);
  }
}

bool TCursorNavigator::PhysicalLive(int32_t number) const {
  if (number <= 0) return false;
  const size_t word = static_cast<size_t>(number) / 64;
  // Slots past the bitmap are not live.
  return word < FPhysicalBitmap.size() && (FPhysicalBitmap[word] >> (number % 64) & 1u) != 0;
}

void TCursorNavigator::SetPhysicalLive(int32_t number, bool live) {
  if (number <= 0) return;
  const size_t word = static_cast<size_t>(number) / 64;
  // The bitmap grows to hold slots appended after it was built.
  if (word >= FPhysicalBitmap.size()) FPhysicalBitmap.resize(word + 1, 0);
  const uint64_t bit = uint64_t{1} << (number % 64);
  const bool was = (FPhysicalBitmap[word] & bit) != 0;
  // The count changes only on a real flip, so repeated calls do not count a slot twice.
  if (was == live) return;
  if (live) {
    FPhysicalBitmap[word] |= bit;
    ++FPhysicalCount;
  } else {
    FPhysicalBitmap[word] &= ~bit;
    --FPhysicalCount;
  }
}

int32_t TCursorNavigator::NextPhysical(int32_t from) const {
  int64_t n = static_cast<int64_t>(from) + 1;
  size_t word = static_cast<size_t>(n / 64);
  if (word >= FPhysicalBitmap.size()) return 0;
  // Bits below slot from + 1 are masked off. Example: from 63 starts at bit 0 of word 1.
  uint64_t bits = FPhysicalBitmap[word] & (~uint64_t{0} << (n % 64));
  while (bits == 0) {
    if (++word >= FPhysicalBitmap.size()) return 0;
    bits = FPhysicalBitmap[word];
  }
  // The result is 0 when no later slot is live; slot 0 can never be a result.
  return static_cast<int32_t>(word * 64 + static_cast<size_t>(std::countr_zero(bits)));
}

int32_t TCursorNavigator::PriorPhysical(int32_t from) const {
  int64_t n = static_cast<int64_t>(from) - 1;
  if (n <= 0 || FPhysicalBitmap.empty()) return 0;
  size_t word = static_cast<size_t>(n / 64);
  // A start past the bitmap is clamped to its last bit.
  if (word >= FPhysicalBitmap.size()) {
    word = FPhysicalBitmap.size() - 1;
    n = static_cast<int64_t>(word * 64 + 63);
  }
  const int shift = static_cast<int>(n % 64);
  // Keeps bits 0 to shift, which are the slots up to from - 1; shift 63 keeps the whole word,
  // because the shift would overflow. Example: from 65 keeps only bit 0 of word 1, slot 64.
  uint64_t bits = FPhysicalBitmap[word] & (shift == 63 ? ~uint64_t{0} : ((uint64_t{1} << (shift + 1)) - 1));
  while (bits == 0) {
    if (word == 0) return 0;
    bits = FPhysicalBitmap[--word];
  }
  const int32_t result = static_cast<int32_t>(word * 64 + 63 - static_cast<size_t>(std::countl_zero(bits)));
  // Slot 0 is never returned; 0 means no earlier live slot.
  return result > 0 ? result : 0;
}

int64_t TCursorNavigator::PhysicalRank(int32_t number) const {
  if (number <= 0) return 0;
  int64_t rank = 0;
  const size_t word = static_cast<size_t>(number) / 64;
  // Counts live slots up to and including `number`. Example: with live slots 2, 5 and 9, the rank
  // of 5 is 2 and of 6 is also 2.
  for (size_t w = 0; w < word && w < FPhysicalBitmap.size(); ++w) rank += std::popcount(FPhysicalBitmap[w]);
  if (word < FPhysicalBitmap.size()) {
    const int shift = number % 64;
    const uint64_t mask = shift == 63 ? ~uint64_t{0} : ((uint64_t{1} << (shift + 1)) - 1);
    rank += std::popcount(FPhysicalBitmap[word] & mask);
  }
  return rank;
}

int32_t TCursorNavigator::CountSequentialPhysicalRecords(int32_t number, int direction, int32_t maxCount) const {
  const int32_t used = FCursor.FDataTable->FDataFile->GetNextEndingRecord() - 1;
  // Counting stops after more dead slots in a row than a quarter of maxCount plus 2. Example:
  // maxCount 16 allows 6 dead slots in a row.
  const int32_t gapLimit = maxCount / 4 + 2;
  // The start slot counts as the first record.
  int32_t count = 1;
  int32_t gap = 0;
  int32_t n = number;
  while (count < maxCount) {
    n += direction == READ_FORWARD ? 1 : -1;
    if (n < 1 || n > used) break;
    if (PhysicalLive(n)) {
      ++count;
      gap = 0;
    } else if (++gap > gapLimit) {
      break;
    }
  }
  return count;
}

int32_t TCursorNavigator::GetNumReadAheadRecords(int32_t number, int direction, int32_t maxCount) {
  // A single record is read with no table, with a maxCount of at most 1, or for READ_CURRENT.
  if (!FCursor.FDataTable || maxCount <= 1 || direction == READ_CURRENT) return 1;
  int32_t count = 1;
  if (FCursor.FReadingAllSlots) {
    const int32_t used = FCursor.FDataTable->FDataFile->GetNextEndingRecord() - 1;
    // During a pass over every slot, the read covers the rest of the file in that direction.
    // Example: 100 used slots, slot 95, forward gives 6.
    count = std::clamp(direction == READ_FORWARD ? used - number + 1 : number, 1, maxCount);
  } else if (FIndexPos == PHYSICAL_INDEX_POS) {
    if (!FPhysicalBitmap.empty()) count = CountSequentialPhysicalRecords(number, direction, maxCount);
  } else if (FCurKeyCounter >= 1 && FCurKeyCounter <= FCurrentPage.GetNumberOfKeys() &&
             FCurrentPage.GetRecordNumber(FCurKeyCounter) == number) {
    const int step = direction == READ_FORWARD ? 1 : -1;
    int32_t previous = number;
    for (int32_t k = FCurKeyCounter + step; k >= 1 && k <= FCurrentPage.GetNumberOfKeys() && count < maxCount;
         k += step) {
      const int32_t next = FCurrentPage.GetRecordNumber(k);
      // The run ends at the first entry whose slot is not adjacent. Example: slots 40, 41, 42, 50
      // from entry 1 give 3.
      if (next != previous + step) break;
      previous = next;
      ++count;
    }
  }
  // The counters track how many read-aheads were requested and how many bytes they cover.
  ++FReadAheadCount;
  FReadAheadSize += static_cast<int64_t>(count) * FCursor.FRecordSize;
  return count;
}

}  // namespace vorlex
