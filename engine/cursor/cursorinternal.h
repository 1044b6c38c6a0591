// Pieces shared by the cursor's source files (the facade, the navigator, the
// writer and the BLOB handles): pinned pages and records, the guards of
// reading and writing operations, and the restart signal of a fetch that
// found changes of another process.
#pragma once

#include <utility>

#include "engine/cursor/datacursor.h"
#include "engine/storage/datatable.h"

namespace vorlex {

// Thrown by a page or record fetch whose cache miss found changes of another
// process (every cache of the table was discarded): the search it belongs to
// starts again from its beginning.
struct TTableChangedSignal {};

// Runs an action whose failure must not hide the error being handled.
template <class TAction>
void Quietly(TAction&& action) noexcept {
  try {
    action();
  } catch (...) {
  }
}

inline bool IsAutoInc(const TFieldDefinition& field) {
  return field.DataType == TYPE_INT32 && field.SubType == SUBTYPE_AUTOINC;
}

// Restarts allowed to one search before the index is taken as damaged.
inline constexpr int MAX_SEARCH_RESTARTS = 1000;

class TPagePin {
 public:
  TPagePin() = default;
  TPagePin(TDataTable* table, TPage* page) : FTable(table), FPage(page) {}
  ~TPagePin() { Release(); }
  TPagePin(const TPagePin&) = delete;
  TPagePin& operator=(const TPagePin&) = delete;
  TPagePin(TPagePin&& other) noexcept { Swap(other); }
  TPagePin& operator=(TPagePin&& other) noexcept {
    if (this != &other) {
      Release();
      Swap(other);
    }
    return *this;
  }
  explicit operator bool() const { return FPage != nullptr; }
  const TPageData& Page() const { return FPage->PageData(); }
  int32_t Number() const { return FPage->FNumber; }
  void Release() noexcept {
    if (FPage) {
      try {
        FTable->PutPage(FPage);
      } catch (...) {
      }
    }
    FPage = nullptr;
  }

 private:
  void Swap(TPagePin& other) noexcept {
    std::swap(FTable, other.FTable);
    std::swap(FPage, other.FPage);
  }
  TDataTable* FTable = nullptr;
  TPage* FPage = nullptr;
};

class TRecordPin {
 public:
  TRecordPin() = default;
  ~TRecordPin() { Release(); }
  TRecordPin(const TRecordPin&) = delete;
  TRecordPin& operator=(const TRecordPin&) = delete;
  // Pins slot `number`; throws TTableChangedSignal when the fetch must be
  // restarted.
  void Fetch(TDataCursor* cursor, TDataTable* table, int32_t number, bool readAhead, int direction) {
    Release();
    FTable = table;
    TRecord* record = nullptr;
    if (!table->GetRecord(cursor, number, readAhead, direction, record)) throw TTableChangedSignal{};
    FRecord = record;
  }
  TRecord* operator->() const { return FRecord; }
  TRecord& operator*() const { return *FRecord; }
  explicit operator bool() const { return FRecord != nullptr; }
  void Release() noexcept {
    if (FRecord) {
      try {
        FTable->PutRecord(FRecord);
      } catch (...) {
      }
    }
    FRecord = nullptr;
  }

 private:
  TDataTable* FTable = nullptr;
  TRecord* FRecord = nullptr;
};

// A public reading operation: checks for changes first (under strict change
// detection by taking the table read lock) and lets go of the table read
// lock at its end.
class TReadGuard {
 public:
  explicit TReadGuard(TDataCursor& cursor, bool detectChanges = true);
  ~TReadGuard();
  TReadGuard(const TReadGuard&) = delete;
  TReadGuard& operator=(const TReadGuard&) = delete;

 private:
  TDataCursor& FCursor;
};

// The guard of a write: inside a transaction only a check for other cursors'
// changes, otherwise the table write lock, released at the end.
class TWriteGuard {
 public:
  explicit TWriteGuard(TDataCursor& cursor);
  ~TWriteGuard();
  TWriteGuard(const TWriteGuard&) = delete;
  TWriteGuard& operator=(const TWriteGuard&) = delete;

 private:
  TDataCursor& FCursor;
  bool FLocked = false;
};

// Marks a pass over every slot of the data file for the guard's lifetime
// (see FReadingAllSlots).
class TReadingAllSlots {
 public:
  explicit TReadingAllSlots(TDataCursor& cursor) : FCursor(cursor), FWas(cursor.FReadingAllSlots) {
    cursor.FReadingAllSlots = true;
  }
  ~TReadingAllSlots() { FCursor.FReadingAllSlots = FWas; }
  TReadingAllSlots(const TReadingAllSlots&) = delete;
  TReadingAllSlots& operator=(const TReadingAllSlots&) = delete;

 private:
  TDataCursor& FCursor;
  bool FWas;
};

template <class TBody>
auto TDataCursor::Restarting(TBody&& body) -> decltype(body(false)) {
  for (int attempt = 0;; ++attempt) {
    try {
      // The body learns whether it runs again after a change, so that it can
      // first bring its range and position up to date.
      return body(attempt > 0);
    } catch (const TTableChangedSignal&) {
      if (attempt >= MAX_SEARCH_RESTARTS) RaiseError(VORLEX_INDEXCORRUPT);
    }
  }
}

inline TCursorNavigator& TCursorWriter::Nav() const { return FCursor.FNavigator; }
inline TCursorBlobs& TCursorWriter::Blobs() const { return FCursor.FBlobs; }

}  // namespace vorlex
