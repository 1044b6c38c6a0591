// The pages of a table's index file as the B-tree sees them: pages are
// pinned in the index file's block cache through the table, new pages come
// from the free-page chain or the end of the file, freed pages go back on
// the chain, and the roots live in the index descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/index/btree.h"
#include "engine/format/keys.h"

namespace vorlex {

class TDataCursor;
class TDataTable;

class TCursorPageStore : public TIndexPageStore {
 public:
  TCursorPageStore(TDataCursor& cursor, TDataTable& table) : FCursor(cursor), FTable(table) {}

  // The index whose pages are fetched and whose keys are compared.
  void SetIndex(uint8_t indexPos, const TKeyInformation* keyInfo) {
    FIndexPos = indexPos;
    FKeyInfo = keyInfo;
  }

  TPageHandle FetchPage(int32_t pageNumber) override;
  void MarkPageDirty(const TPageHandle& handle) override;
  void ReleasePage(const TPageHandle& handle) noexcept override;
  TPageHandle AllocatePage(uint8_t indexPos) override;
  void FreePage(const TPageHandle& handle) override;
  int32_t GetRootPage(uint8_t indexPos) const override;
  void SetRootPage(uint8_t indexPos, int32_t pageNumber) override;
  int CompareKeys(const uint8_t* key1, const uint8_t* key2, size_t length) const override;
  const std::string& GetTableName() const override;

  // Pages pinned and not yet released (a check for tests).
  int32_t PinnedCount() const { return FPinned; }

 private:
  TDataCursor& FCursor;
  TDataTable& FTable;
  uint8_t FIndexPos = 0;
  const TKeyInformation* FKeyInfo = nullptr;
  int32_t FPinned = 0;
};

}  // namespace vorlex
