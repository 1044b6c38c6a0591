// The cursor's navigator: keyed search (Find, ExactFind, CompareFind,
// Locate, IndexLocate) and key ranges.
#include <algorithm>
#include <cstring>

#include "engine/cursor/cursorinternal.h"
#include "engine/cursor/cursornavigator.h"
#include "engine/cursor/datacursor.h"
#include "engine/format/coding.h"
#include "engine/storage/datasession.h"

namespace vorlex {

// ---- keyed search ----------------------------------------------------------------------------------

bool TCursorNavigator::FindIndexKey(const uint8_t* key, bool nearest, bool keepEnds) {
  // Only one end flag set means the cursor sat before the first or after the last key. Both set
  // means there is no current record, which counts as neither.
  const bool wasBOF = FBOF && !FEOF;
  const bool wasEOF = FEOF && !FBOF;
  // Restarting runs the search again when the table changed during it. On a retry the range
  // sequence numbers are recomputed first, because they came from the old pages.
  const bool found = FCursor.Restarting([&](bool retry) {
    if (retry) UpdateRange();
    return TryFindIndexKey(key, nearest);
  });
  // With keepEnds, a cursor that started at BOF (or EOF) skips one key toward that end. It skips
  // back only when that step did not reach the end.
  if (keepEnds && !(FBOF && FEOF)) {
    if (wasBOF) {
      InternalSkip(-1);
      if (!FBOF) InternalSkip(1);
    } else if (wasEOF) {
      InternalSkip(1);
      if (!FEOF) InternalSkip(-1);
    }
  }
  return found;
}

bool TCursorNavigator::TryFindIndexKey(const uint8_t* key, bool nearest) {
  // A new search gives a new position, so the mark left by a vanished record no longer applies.
  FOnCrack = false;
  if (FIndexPos == PHYSICAL_INDEX_POS) return false;
  if (TableRecordCount() == 0) {
    ResetIndexPosition();
    return false;
  }
  const TKeyInformation& info = *FKeyInfo;
  if (FRangeInEffect) {
    // Non-positive or inverted sequence bounds mean the range holds no key, so there is no
    // position.
    if (FBeginSequenceNumber <= 0 || FEndSequenceNumber <= 0 || FEndSequenceNumber < FBeginSequenceNumber) {
      ResetIndexPosition();
      return false;
    }
    // A key below the range goes to the range's first key, and one above it to the range's last
    // key. Neither counts as found.
    if (CompareKeys(info, key, FBeginBuffer.data(), info.KeySize) < 0) {
      TryGotoFirst();
      return false;
    }
    if (CompareKeys(info, key, FEndBuffer.data(), info.KeySize) > 0) {
      TryGotoLast();
      return false;
    }
  }
  int32_t counter = 0;
  int64_t sequence = 0;
  TPagePin leaf = Descend(TSeek::LowerBound, key, counter, sequence);
  // The entry chosen by the LowerBound descent is equal, greater or, when the whole leaf is below
  // the key, smaller; order tells which case applies.
  const int order = CompareKeys(info, leaf.Page().GetKey(counter), key, info.KeySize);
  if (order == 0) {
    LoadPosition(leaf, counter, sequence);
    FBOF = FEOF = false;
    return true;
  }
  if (!nearest) return false;
  if (order < 0) {
    // Every key of the leaf is below the search key: the next key is the
    // first of the right neighbour.
    const int32_t right = leaf.Page().GetRightNumber();
    // With no right neighbour, the search key lies past the index's last key. The cursor stays on
    // that key with EOF set.
    if (right == 0) {
      LoadPosition(leaf, counter, sequence);
      FBOF = false;
      FEOF = true;
      return false;
    }
    TPagePin next = FCursor.FetchPage(FIndexPos, right);
    // A linked leaf with no keys cannot occur in a consistent tree. The change signal makes
    // Restarting run the search again.
    if (next.Page().GetNumberOfKeys() == 0) throw TTableChangedSignal{};
    leaf = std::move(next);
    counter = 1;
    // The sequence number counts keys through the whole index, so the first key of the next leaf
    // is one more than the last key of this leaf.
    ++sequence;
  }
  if (FRangeInEffect && CompareKeys(info, leaf.Page().GetKey(counter), FEndBuffer.data(), info.KeySize) > 0) {
    // The next key lies beyond the range: after the last key of the range.
    TryGotoLast();
    // TryGotoLast leaves both flags set when the range is empty. Otherwise EOF puts the cursor
    // just past the range's last key.
    if (!(FBOF && FEOF)) FEOF = true;
    return false;
  }
  LoadPosition(leaf, counter, sequence);
  FBOF = FEOF = false;
  // The cursor now rests on the nearest greater key, but that key is not the one searched for.
  return false;
}

bool TCursorNavigator::FindExactIndexKey(const uint8_t* key) {
  const TKeyInformation& info = *FKeyInfo;
  // Non-unique keys end in a record identifier. Only the part before it is compared. Setting the
  // identifier bytes low makes the descent land on the first duplicate.
  const size_t length = info.KeyUnique ? info.KeySize : info.KeySize - KEY_RECORDID_SUFFIX_SIZE;
  std::memcpy(FSearchBuffer.data(), key, info.KeySize);
  if (!info.KeyUnique) SetLowBytes(info, FSearchBuffer.data(), length);
  return FCursor.Restarting([&](bool retry) {
    if (retry) UpdateRange();
    if (FIndexPos == PHYSICAL_INDEX_POS || TableRecordCount() == 0) return false;
    int32_t counter = 0;
    int64_t sequence = 0;
    TPagePin leaf = Descend(TSeek::LowerBound, FSearchBuffer.data(), counter, sequence);
    const uint8_t* found = leaf.Page().GetKey(counter);
    if (CompareKeys(info, found, FSearchBuffer.data(), info.KeySize) < 0) {
      const int32_t right = leaf.Page().GetRightNumber();
      if (right == 0) return false;
      TPagePin next = FCursor.FetchPage(FIndexPos, right);
      if (next.Page().GetNumberOfKeys() == 0) throw TTableChangedSignal{};
      leaf = std::move(next);
      counter = 1;
      ++sequence;
      found = leaf.Page().GetKey(counter);
    }
    // A prefix that does not match means no key has this value. The position is left as it was.
    if (CompareKeys(info, found, FSearchBuffer.data(), length) != 0) return false;
    // A key outside the range counts as not found and does not move the cursor.
    if (FRangeInEffect && (CompareKeys(info, found, FBeginBuffer.data(), info.KeySize) < 0 ||
                           CompareKeys(info, found, FEndBuffer.data(), info.KeySize) > 0)) {
      return false;
    }
    LoadPosition(leaf, counter, sequence);
    FBOF = FEOF = false;
    return true;
  });
}

size_t TCursorNavigator::PartialKeyLength(int32_t fieldCount, int32_t partialLength) const {
  const TKeyInformation& info = *FKeyInfo;
  size_t length = 0;
  const int32_t fields = std::min<int32_t>(fieldCount, info.SegmentCount);
  // Each whole segment adds its IndexedSize plus one byte. For example, segments of 10 and 8 bytes
  // with fieldCount 1 and partialLength 3 give 11 + min(3, 8) + 1 = 15, capped at KeySize.
  for (int32_t i = 0; i < fields; ++i) length += info.Segments[i].IndexedSize + 1u;
  // The partial length applies only to the segment after the whole ones, and only when such a
  // segment exists.
  if (partialLength > 0 && fields < info.SegmentCount) {
    length += std::min<size_t>(static_cast<size_t>(partialLength), info.Segments[fields].IndexedSize) + 1u;
  }
  return std::min<size_t>(length, info.KeySize);
}

bool TCursorNavigator::Find(bool keyProvided, const uint8_t* buffer, int32_t searchFieldCount, bool isSoftSeek,
                            int32_t partialLength, uint8_t* newRecordBuffer) {
  TReadGuard guard(FCursor);
  if (!buffer || FIndexPos == PHYSICAL_INDEX_POS) return false;
  const TKeyInformation& info = *FKeyInfo;
  uint8_t* key = FCursor.FKeyBuffer2.data();
  if (keyProvided) {
    std::memcpy(key, buffer, info.KeySize);
  } else {
    FCursor.BuildKey(info, buffer, key);
  }
  const int32_t keyFieldCount = info.KeyFieldCount;
  // A search is partial when it covers fewer fields than the key, or when only a partial length is
  // given. Non-unique keys also count, because of their record identifier suffix.
  const bool partial = (searchFieldCount > 0 && searchFieldCount < keyFieldCount) || !info.KeyUnique ||
                       (searchFieldCount == 0 && partialLength > 0);
  // A non-unique index with no field count is compared over all its key fields, leaving the suffix
  // out.
  if (!info.KeyUnique && searchFieldCount == 0 && partialLength == 0) searchFieldCount = keyFieldCount;
  size_t length = 0;
  if (partial) {
    length = PartialKeyLength(searchFieldCount, partialLength);
    // Bytes after the prefix are set low, so the nearest search lands on the first key that
    // carries the prefix.
    SetLowBytes(info, key, length);
  }
  bool found = false;
  // The search runs on the cached index pages; when reading the record it
  // found shows that another process changed the table meanwhile, the
  // position came from pages that are no longer current and the search is
  // made again on the renewed caches.
  for (int attempt = 0;; ++attempt) {
    std::memcpy(FSearchBuffer.data(), key, info.KeySize);
    if (partial) {
      FindIndexKey(FSearchBuffer.data(), true, false);
      // Found only when a current key exists, is not past the end and matches over the prefix
      // length.
      found = TableRecordCount() != 0 && !(FBOF && FEOF) && !FEOF &&
              CompareCurrentKey(FSearchBuffer.data(), length) == CMP_EQUAL;
    } else {
      found = FindIndexKey(FSearchBuffer.data(), isSoftSeek, false);
    }
    bool changed = RefreshCurrentRecord();
    // A search that ran past the last key moves back onto that key, so a current record exists.
    if (FEOF && !FBOF) {
      GotoLastIndexPosition();
      changed = RefreshCurrentRecord() || changed;
    }
    // After MAX_SEARCH_RESTARTS retries the last result is kept even if the table changed again.
    if (!changed || attempt >= MAX_SEARCH_RESTARTS) break;
  }
  if (found && !isSoftSeek) {
    // An exact search checks the key rebuilt from the record actually read. A length of 0 means
    // the full key is compared.
    FCursor.BuildKey(info, FCursor.FCurrentRecord.data(), FCursor.FKeyBuffer.data());
    found = CompareKeys(info, FCursor.FKeyBuffer.data(), FSearchBuffer.data(), length == 0 ? info.KeySize : length) ==
            CMP_EQUAL;
  }
  // The caller gets the current record even when nothing was found, which is the nearest one after
  // a soft seek.
  if (newRecordBuffer) std::memcpy(newRecordBuffer, FCursor.FCurrentRecord.data(), FCursor.FRecordSize);
  return found;
}

bool TCursorNavigator::ExactFind(const uint8_t* buffer, uint8_t* newRecordBuffer) {
  TReadGuard guard(FCursor);
  if (!buffer || FIndexPos == PHYSICAL_INDEX_POS) return false;
  FCursor.BuildKey(*FKeyInfo, buffer, FCursor.FKeyBuffer2.data());
  // As in Find: a record read that finds the table changed by another
  // process means the search ran on stale pages, and it is made again.
  for (int attempt = 0;; ++attempt) {
    // On a miss the function returns before any record read, so the cursor's record and
    // newRecordBuffer are untouched.
    if (!FindExactIndexKey(FCursor.FKeyBuffer2.data())) return false;
    if (!RefreshCurrentRecord() || attempt >= MAX_SEARCH_RESTARTS) break;
  }
  if (newRecordBuffer) std::memcpy(newRecordBuffer, FCursor.FCurrentRecord.data(), FCursor.FRecordSize);
  return true;
}

bool TCursorNavigator::CompareFind(const uint8_t* buffer, int32_t searchFieldCount) {
  TReadGuard guard(FCursor);
  if (!buffer || FIndexPos == PHYSICAL_INDEX_POS) return false;
  const TKeyInformation& info = *FKeyInfo;
  FCursor.BuildKey(info, buffer, FSearchBuffer.data());
  bool result = false;
  // A non-unique index is compared over its key fields, without the record
  // identifier that ends its keys.
  if (!info.KeyUnique && searchFieldCount == 0) searchFieldCount = info.KeyFieldCount;
  if ((searchFieldCount > 0 && searchFieldCount < info.KeyFieldCount) || !info.KeyUnique) {
    const size_t length = PartialKeyLength(searchFieldCount, 0);
    SetLowBytes(info, FSearchBuffer.data(), length);
    FindIndexKey(FSearchBuffer.data(), true, false);
    result =
        TableRecordCount() != 0 && !(FBOF && FEOF) && !FEOF && CompareCurrentKey(FSearchBuffer.data(), length) <= 0;
  } else {
    result = FindIndexKey(FSearchBuffer.data(), true, false);
  }
  // A result past the last key is moved onto that key before the record is read. The refresh does
  // not change the result.
  if (FEOF && !FBOF) GotoLastIndexPosition();
  RefreshCurrentRecord();
  return result;
}

bool TCursorNavigator::IndexLocate(uint8_t newIndexPos, const uint8_t* recordBuffer, int32_t searchFieldCount,
                                   bool isSoftSeek, int32_t partialLength, uint8_t* newRecordBuffer) {
  TReadGuard guard(FCursor);
  const uint8_t previous = FIndexPos;
  if (newIndexPos == previous) {
    return Find(false, recordBuffer, searchFieldCount, isSoftSeek, partialLength, newRecordBuffer);
  }
  std::vector<uint8_t> located(FCursor.FRecordSize, 0);
  bool found = false;
  // If the search in the other order throws, the previous order is restored first. Quietly keeps a
  // second error from replacing the first.
  try {
    SetIndexPos(newIndexPos);
    found = Find(false, recordBuffer, searchFieldCount, isSoftSeek, partialLength, located.data());
  } catch (...) {
    Quietly([&] { SetIndexPos(previous); });
    throw;
  }
  // Back in the previous order the located record is found again by its key
  // there.
  SetIndexPos(previous);
  // The record located in the other order is found again in the previous order by its full key
  // there. It counts only if that exact key becomes current.
  if (found) {
    const TKeyInformation& info = *FKeyInfo;
    std::vector<uint8_t> key(KEY_BUFFER_SIZE, 0);
    FCursor.BuildKey(info, located.data(), key.data());
    FindIndexKey(key.data(), true, false);
    RefreshCurrentRecord();
    found = CompareCurrentKey(key.data(), info.KeySize) == CMP_EQUAL;
  }
  if (newRecordBuffer) std::memcpy(newRecordBuffer, FCursor.FCurrentRecord.data(), FCursor.FRecordSize);
  return found;
}

bool TCursorNavigator::Locate(int32_t numberOfFields, const uint16_t* fields, const uint8_t* recordBuffer,
                              bool isCaseInsensitive, int32_t lastPartialLength, uint8_t* newRecordBuffer) {
  TReadGuard guard(FCursor);
  if (numberOfFields <= 0 || !fields || !recordBuffer) return false;
  bool anyString = false;
  // Case sensitivity matters only when a string field is involved.
  for (int32_t i = 0; i < numberOfFields; ++i) {
    if (FCursor.GetFieldDefinition(fields[i]).DataType == TYPE_ZSTRING) anyString = true;
  }
  const uint8_t count = FCursor.FDataTable->FIndexFile->GetIndexCount();
  for (uint8_t pos = 0; pos <= count; ++pos) {
    const TKeyInformation& info = FCursor.FIndexKeys[pos];
    if (info.KeyFieldCount < numberOfFields) continue;
    bool matches = true;
    // An index qualifies when its leading key fields are the requested fields in the same order.
    // For example, {3, 5} matches index fields {3, 5, 7} but not {5, 3}.
    for (int32_t i = 0; i < numberOfFields && matches; ++i) matches = info.KeyFields[i] == fields[i];
    if (!matches) continue;
    if (anyString && info.KeyCaseInsensitive != isCaseInsensitive) continue;
    // While a range is set, only the current order can serve the search.
    if (FRangeInEffect && pos != FIndexPos) continue;
    // A partial length applies to the last field. The key search therefore covers the fields
    // before it, plus that many characters of the last one.
    if (lastPartialLength > 0) {
      return IndexLocate(pos, recordBuffer, numberOfFields - 1, false, lastPartialLength, newRecordBuffer);
    }
    return IndexLocate(pos, recordBuffer, numberOfFields, false, 0, newRecordBuffer);
  }
  // No usable index: the records are scanned in the current order.
  auto fieldMatches = [&](const TFieldDefinition& field, const uint8_t* record, bool last) {
    const bool blankA = recordBuffer[field.Offset] == 0;
    const bool blankB = record[field.Offset] == 0;
    // A zero first byte marks the field blank. Two blanks match, but a blank never matches a
    // value.
    if (blankA || blankB) return blankA == blankB;
    if (field.DataType == TYPE_ZSTRING) {
      const char* a = reinterpret_cast<const char*>(recordBuffer + field.Offset + 1);
      const char* b = reinterpret_cast<const char*>(record + field.Offset + 1);
      // Only the last field can be partial. A stored string shorter than the partial length cannot
      // match, and a length of 0 compares whole strings.
      const size_t length = last && lastPartialLength > 0 ? static_cast<size_t>(lastPartialLength) : 0;
      if (length > 0 && strnlen(b, field.DataSize) < length) return false;
      return OSCompareStrings(FCursor.FLocaleID, a, b, length, isCaseInsensitive) == CMP_EQUAL;
    }
    // Other types are compared byte for byte over DataSize, after the leading byte.
    return std::memcmp(recordBuffer + field.Offset + 1, record + field.Offset + 1, field.DataSize) == 0;
  };
  std::vector<uint8_t> record(FCursor.FRecordSize, 0);
  // The current record is saved so a failed scan can return to it.
  const std::vector<uint8_t> saved = FCursor.FCurrentRecord;
  SetToBegin();
  // The first matching record in the current order (within any range) is returned, and the cursor
  // stays on it.
  while (GetNextRecord(record.data()) == VORLEX_NONE) {
    bool all = true;
    for (int32_t i = 0; i < numberOfFields && all; ++i) {
      all = fieldMatches(FCursor.GetFieldDefinition(fields[i]), record.data(), i == numberOfFields - 1);
    }
    if (all) {
      if (newRecordBuffer) std::memcpy(newRecordBuffer, record.data(), FCursor.FRecordSize);
      return true;
    }
  }
  // Not found: back to the record that was current.
  std::memcpy(FCursor.FCurrentRecord.data(), saved.data(), FCursor.FRecordSize);
  // The cursor is found again from the restored record, because the scan left it at the end.
  RepositionCurrentRecord();
  if (newRecordBuffer) std::memcpy(newRecordBuffer, FCursor.FCurrentRecord.data(), FCursor.FRecordSize);
  return false;
}

// ---- ranges -----------------------------------------------------------------------------------------

void TCursorNavigator::SetRange(bool keysProvided, const uint8_t* beginBuffer, int32_t beginFieldCount,
                                const uint8_t* endBuffer, int32_t endFieldCount) {
  TReadGuard guard(FCursor);
  if (FIndexPos == PHYSICAL_INDEX_POS) return;
  const TKeyInformation& info = *FKeyInfo;
  auto prepare = [&](const uint8_t* source, int32_t fieldCount, std::vector<uint8_t>& out, bool low) {
    std::fill(out.begin(), out.end(), 0);
    if (!source) {
      // No bound on this side: the lowest or highest key there can be.
      if (low) {
        FillAllLowBytes(info, out.data());
      } else {
        FillAllHighBytes(info, out.data());
      }
      return;
    }
    if (keysProvided) {
      std::memcpy(out.data(), source, info.KeySize);
    } else {
      FCursor.BuildKey(info, source, out.data());
    }
    // For a partial or non-unique bound, the bytes after the prefix are set low for the begin and
    // high for the end. Every key with the prefix, whatever its record identifier, then falls
    // inside the range.
    if ((fieldCount > 0 && fieldCount < info.KeyFieldCount) || !info.KeyUnique) {
      const int32_t fields = fieldCount == 0 ? info.KeyFieldCount : fieldCount;
      const size_t length = PartialKeyLength(fields, 0);
      if (low) {
        SetLowBytes(info, out.data(), length);
      } else {
        SetHighBytes(info, out.data(), length);
      }
    }
  };
  prepare(beginBuffer, beginFieldCount, FBeginBuffer, true);
  prepare(endBuffer, endFieldCount, FEndBuffer, false);
  // The range flag is set before UpdateRange, which computes sequence bounds only while a range is
  // in effect.
  FRangeInEffect = true;
  UpdateRange();
  RepositionCurrentRecord();
}

void TCursorNavigator::ResetRange() {
  TReadGuard guard(FCursor);
  std::fill(FBeginBuffer.begin(), FBeginBuffer.end(), 0);
  std::fill(FEndBuffer.begin(), FEndBuffer.end(), 0);
  FRangeInEffect = false;
  FBeginSequenceNumber = 1;
  // Without a range the bounds cover the whole table, from 1 to the record count.
  FEndSequenceNumber = TableRecordCount();
  RepositionCurrentRecord();
}

void TCursorNavigator::UpdateRange() {
  FCursor.Restarting([&](bool) { TryUpdateRange(); });
}

void TCursorNavigator::TryUpdateRange() {
  if (FIndexPos == PHYSICAL_INDEX_POS || !FRangeInEffect) {
    FBeginSequenceNumber = 1;
    FEndSequenceNumber = TableRecordCount();
    return;
  }
  const TKeyInformation& info = *FKeyInfo;
  // An empty table, a missing root or a begin bound above the end bound gives the empty range
  // 0..0.
  if (TableRecordCount() == 0 || RootPage() == 0 ||
      CompareKeys(info, FBeginBuffer.data(), FEndBuffer.data(), info.KeySize) > 0) {
    FBeginSequenceNumber = 0;
    FEndSequenceNumber = 0;
    return;
  }
  int32_t counter = 0;
  int64_t sequence = 0;
  {
    TPagePin leaf = Descend(TSeek::LowerBound, FBeginBuffer.data(), counter, sequence);
    // The begin bound is the first key not below FBeginBuffer. When the leaf holds only lower
    // keys, it is the right neighbour's first key if that key qualifies; otherwise it is 0.
    if (CompareKeys(info, leaf.Page().GetKey(counter), FBeginBuffer.data(), info.KeySize) < 0) {
      const int32_t right = leaf.Page().GetRightNumber();
      bool usable = false;
      if (right != 0) {
        TPagePin next = FCursor.FetchPage(FIndexPos, right);
        if (next.Page().GetNumberOfKeys() == 0) throw TTableChangedSignal{};
        usable = CompareKeys(info, next.Page().GetKey(1), FBeginBuffer.data(), info.KeySize) >= 0;
      }
      sequence = usable ? sequence + 1 : 0;
    }
    FBeginSequenceNumber = sequence;
  }
  {
    TPagePin leaf = Descend(TSeek::UpperFloor, FEndBuffer.data(), counter, sequence);
    // The end bound is the last key not above FEndBuffer. When the key chosen is above it, the
    // left neighbour's last key is taken if it qualifies; otherwise the bound is 0.
    if (CompareKeys(info, leaf.Page().GetKey(counter), FEndBuffer.data(), info.KeySize) > 0) {
      const int32_t left = leaf.Page().GetLeftNumber();
      bool usable = false;
      if (left != 0) {
        TPagePin prior = FCursor.FetchPage(FIndexPos, left);
        const int32_t count = prior.Page().GetNumberOfKeys();
        if (count == 0) throw TTableChangedSignal{};
        usable = CompareKeys(info, prior.Page().GetKey(count), FEndBuffer.data(), info.KeySize) <= 0;
      }
      sequence = usable ? sequence - 1 : 0;
    }
    FEndSequenceNumber = sequence;
  }
  // A missing bound on either side empties the whole range, so the two numbers never describe half
  // a range.
  if (FBeginSequenceNumber <= 0 || FEndSequenceNumber <= 0) {
    FBeginSequenceNumber = 0;
    FEndSequenceNumber = 0;
  }
}

}  // namespace vorlex
