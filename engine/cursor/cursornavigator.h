// Index navigation of a cursor: the current index (or physical record
// order), the position in it, an optional key range, keyed search, record
// numbers, counts and bookmarks.
//
// Positions. In index order the navigator keeps its own copy of the leaf
// page holding the current key (FCurrentPage), the key's place in it
// (FCurKeyCounter) and its place in the whole index (FSequenceNumber, counted
// through the lower-key counts of the upper pages). FBOF and FEOF mark the
// positions before the first and after the last key; both set means there is
// no current record. In physical order (PHYSICAL_INDEX_POS) the position is a
// record slot number, walked through a bitmap of the live slots.
//
// The record at the position is read into the cursor's current record; a
// record written or deleted through the cursor is reported back here
// (SetWrittenRecord, SetSlotLive) and the position re-found after the change
// (Reposition, Resynchronize).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/format/keys.h"
#include "engine/format/pages.h"
#include "engine/storage/bufferedfile.h"

namespace vorlex {

class TDataCursor;
class TDataTable;
class TPagePin;

// How a bookmark is gone to.
struct TBookmarkOptions {
  // A bookmark whose record went away positions on its neighbour.
  bool NearSet = false;
  // The table is not checked for changes first.
  bool SuppressChangeDetection = false;
};

class TCursorNavigator {
 public:
  explicit TCursorNavigator(TDataCursor& cursor);
  TCursorNavigator(const TCursorNavigator&) = delete;
  TCursorNavigator& operator=(const TCursorNavigator&) = delete;

  // ---- life with the cursor ----

  // A freshly opened table: the key buffers, the primary order and no range.
  void Initialize(TDataTable& table);
  // The key description of the current order after the cursor reloaded its
  // key descriptions.
  void ReloadKeyInformation();
  // The whole table as the range of the current order.
  void ResetRangeBounds();
  // Forgets the position and the range (the cursor closes).
  void Close();
  // After a write through this cursor: the range counts and the position.
  void Reposition();
  // After a change of another cursor or process: also the live-slot bitmap.
  void Resynchronize();
  // The record just written (or deleted) through the cursor is the current
  // one.
  void SetWrittenRecord(int32_t number);
  // A slot became live or free (physical order keeps its bitmap).
  void SetSlotLive(int32_t number, bool live);

  // ---- index selection ----

  void SetIndexName(std::string_view name);
  void SetIndexPos(uint8_t indexPos);
  uint8_t GetIndexPos() const { return FIndexPos; }
  const TKeyInformation& GetKeyInformation() const { return *FKeyInfo; }

  // ---- stepping ----

  void SetToBegin();
  void SetToEnd();
  void SetToEndWithoutReading();
  uint16_t GetNextRecord(uint8_t* recordBuffer);
  uint16_t GetPriorRecord(uint8_t* recordBuffer);
  void SkipIndexKeys(int32_t count);
  // Reads the current record into the cursor's copy; true when the read
  // found that another process had changed the table (the caches were
  // renewed).
  bool RefreshCurrentRecord(int direction = READ_CURRENT);

  // ---- counts and record numbers ----

  int32_t GetRecordCount();
  int32_t GetRecordNumber();
  int32_t GetPhysicalRecordNumber() const { return FCurRecordNumber; }
  int64_t GetSequenceNumber() const { return FSequenceNumber; }
  bool SetToRecordNumber(int32_t recordNumber);
  bool IsBOF() const { return FBOF; }
  bool IsEOF() const { return FEOF; }

  // ---- keyed search ----

  bool Find(bool keyProvided, const uint8_t* buffer, int32_t searchFieldCount, bool isSoftSeek, int32_t partialLength,
            uint8_t* newRecordBuffer);
  bool ExactFind(const uint8_t* buffer, uint8_t* newRecordBuffer);
  bool CompareFind(const uint8_t* buffer, int32_t searchFieldCount);
  bool Locate(int32_t numberOfFields, const uint16_t* fields, const uint8_t* recordBuffer, bool isCaseInsensitive,
              int32_t lastPartialLength, uint8_t* newRecordBuffer);
  bool IndexLocate(uint8_t newIndexPos, const uint8_t* recordBuffer, int32_t searchFieldCount, bool isSoftSeek,
                   int32_t partialLength, uint8_t* newRecordBuffer);

  // ---- ranges ----

  void SetRange(bool keysProvided, const uint8_t* beginBuffer, int32_t beginFieldCount, const uint8_t* endBuffer,
                int32_t endFieldCount);
  void ResetRange();
  bool RangeInEffect() const { return FRangeInEffect; }

  // ---- bookmarks ----

  size_t GetBookmarkSize() const;
  void GetBookmark(uint8_t* bookmarkBuffer) const;
  bool SetToBookmark(const uint8_t* bookmarkBuffer, TBookmarkOptions options = {});
  int CompareBookmarks(const uint8_t* firstBuffer, const uint8_t* secondBuffer) const;
  void ClearBookmark(uint8_t* bookmarkBuffer) const;

  // ---- data read-ahead ----

  int32_t GetNumReadAheadRecords(int32_t number, int direction, int32_t maxCount);
  int64_t GetReadAheadCount() const { return FReadAheadCount; }

 private:
  void SelectKeyInformation(uint8_t indexPos);
  void ResetIndexPosition();
  int32_t RootPage() const;
  int32_t TableRecordCount() const;
  enum class TSeek : uint8_t { First, Last, LowerBound, UpperFloor };
  // Descends to the leaf; counter and sequence number of the entry chosen.
  TPagePin Descend(TSeek seek, const uint8_t* key, int32_t& counter, int64_t& sequence);
  void LoadPosition(const TPagePin& page, int32_t counter, int64_t sequence);
  // Keys on the leaves left of this one (indexes without key statistics).
  int64_t LeafKeysBefore(const TPagePin& leaf);
  int CompareCurrentKey(const uint8_t* key, size_t length) const;
  const uint8_t* CurrentKey() const;

  void GotoFirstIndexPosition();
  void GotoLastIndexPosition();
  void TryGotoFirst();
  void TryGotoLast();
  void InternalSkip(int32_t count);
  bool TrySkip(int32_t count);
  bool FindIndexKey(const uint8_t* key, bool nearest, bool keepEnds);
  bool TryFindIndexKey(const uint8_t* key, bool nearest);
  bool FindExactIndexKey(const uint8_t* key);
  void GotoRecordNumber(int64_t recordNumber);
  void UpdateRange();
  void TryUpdateRange();
  void RepositionCurrentRecord();
  void VerifyRecordPosition();
  bool RecordVisible() const;
  void EnsureVisible(int direction);
  size_t PartialKeyLength(int32_t fieldCount, int32_t partialLength) const;

  // Physical order.
  void BuildPhysicalBitmap();
  bool PhysicalLive(int32_t number) const;
  void SetPhysicalLive(int32_t number, bool live);
  int32_t NextPhysical(int32_t from) const;
  int32_t PriorPhysical(int32_t from) const;
  int64_t PhysicalRank(int32_t number) const;
  int32_t CountSequentialPhysicalRecords(int32_t number, int direction, int32_t maxCount) const;

  TDataCursor& FCursor;

  uint8_t FIndexPos = 0;
  const TKeyInformation* FKeyInfo = nullptr;
  int32_t FCurKeyCounter = 0;
  int64_t FSequenceNumber = 0;
  int32_t FCurPageNumber = 0;
  bool FBOF = true;
  bool FEOF = true;
  int32_t FCurRecordNumber = 0;
  // On the successor of a current record that went away (see
  // VerifyRecordPosition).
  bool FOnCrack = false;
  bool FRangeInEffect = false;
  int64_t FBeginSequenceNumber = 1;
  int64_t FEndSequenceNumber = 0;

  TPageData FCurrentPage;
  std::vector<uint8_t> FBeginBuffer;
  std::vector<uint8_t> FEndBuffer;
  std::vector<uint8_t> FSearchBuffer;

  // Live slots in physical order.
  std::vector<uint64_t> FPhysicalBitmap;
  int32_t FPhysicalCount = 0;

  int64_t FReadAheadCount = 0;
  int64_t FReadAheadSize = 0;
};

}  // namespace vorlex
