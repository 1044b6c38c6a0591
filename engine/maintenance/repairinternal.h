// Pieces shared by the source files of the table verify and repair: pinned
// blocks of the three caches and small text helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/datatable.h"
#include "engine/errors/vorlexerr.h"

namespace vorlex::repair {

// Blanks and control characters trimmed at both ends, as names compare.
inline std::string_view Trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<uint8_t>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<uint8_t>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

inline std::string Num(int64_t value) { return std::to_string(value); }

// One record slot pinned in the data cache. The slot must be in use.
class TSlotPin {
 public:
  TSlotPin(TDataTable& table, int32_t number) : FTable(table) {
    if (number < 1 || number >= table.FDataFile->GetNextEndingRecord()) table.RaiseError(VORLEX_FILECORRUPT);
    if (!table.GetRecord(nullptr, number, true, READ_FORWARD, FRecord) || !FRecord) {
      table.RaiseError(VORLEX_FILECORRUPT);
    }
  }
  ~TSlotPin() {
    try {
      FTable.PutRecord(FRecord);
    } catch (...) {
    }
  }
  TSlotPin(const TSlotPin&) = delete;
  TSlotPin& operator=(const TSlotPin&) = delete;
  TRecord* operator->() const { return FRecord; }

 private:
  TDataTable& FTable;
  TRecord* FRecord = nullptr;
};

// One index page pinned in the index cache, decoded for index position pos
// (NULL_INDEX_POS for a page of no index). The page must be in use, and a
// page still cached for another index is refused: no page belongs to two
// indexes.
class TIndexPagePin {
 public:
  TIndexPagePin(TDataTable& table, uint8_t pos, int32_t number) : FTable(table) {
    if (number < 1 || number >= table.FIndexFile->FIndexes.GetNextEndingPage()) {
      table.RaiseError(VORLEX_INDEXCORRUPT);
    }
    if (!table.GetPage(nullptr, pos, number, FPage) || !FPage) table.RaiseError(VORLEX_INDEXCORRUPT);
    if (pos != NULL_INDEX_POS && FPage->GetIndexPos() != pos) {
      Release();
      table.RaiseError(VORLEX_INDEXCORRUPT);
    }
  }
  ~TIndexPagePin() { Release(); }
  TIndexPagePin(const TIndexPagePin&) = delete;
  TIndexPagePin& operator=(const TIndexPagePin&) = delete;
  const TPageData& Page() const { return FPage->PageData(); }

 private:
  void Release() noexcept {
    if (!FPage) return;
    try {
      FTable.PutPage(FPage);
    } catch (...) {
    }
    FPage = nullptr;
  }
  TDataTable& FTable;
  TPage* FPage = nullptr;
};

// One BLOB block pinned in the BLOB cache. The block must be in use.
class TBlockPin {
 public:
  TBlockPin(TDataTable& table, int32_t number) : FTable(table) {
    if (number < 1 || number > table.FBlobFile->GetIOBlocksUsed()) table.RaiseError(VORLEX_MEMOCORRUPT);
    if (!table.GetBlock(nullptr, number, true, READ_FORWARD, FBlock) || !FBlock) {
      table.RaiseError(VORLEX_MEMOCORRUPT);
    }
  }
  ~TBlockPin() {
    try {
      FTable.PutBlock(FBlock);
    } catch (...) {
    }
  }
  TBlockPin(const TBlockPin&) = delete;
  TBlockPin& operator=(const TBlockPin&) = delete;
  TBlock* operator->() const { return FBlock; }

 private:
  TDataTable& FTable;
  TBlock* FBlock = nullptr;
};

}  // namespace vorlex::repair
