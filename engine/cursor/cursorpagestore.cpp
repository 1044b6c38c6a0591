/*
 * Hands a table's index pages to the B-tree for one cursor. Each page number is checked against
 * the end of the index file before the page is pinned through the table. Every pin raises FPinned
 * and every release of a real handle lowers it. Edits go through the pinned page's editable copy.
 * New pages take the next free page number and are set up by TakeFreePage. SetIndex must come
 * before CompareKeys, which reads the key description it stores.
 */
#include "engine/cursor/cursorpagestore.h"

#include "engine/storage/datatable.h"
#include "engine/errors/vorlexerr.h"

namespace vorlex {

TPageHandle TCursorPageStore::FetchPage(int32_t pageNumber) {
  TIndexDefinitions& indexes = FTable.FIndexFile->FIndexes;
  // Page 0, and any number at or past the file's next ending page, cannot be an index page, so a
  // link to one means the index is corrupt.
  if (pageNumber < 1 || pageNumber >= indexes.GetNextEndingPage()) FTable.RaiseError(VORLEX_INDEXCORRUPT);
  TPage* page = nullptr;
  // The tree runs under the table write lock, where a fetch never has to
  // restart; a restart request here means the table changed under us.
  if (!FTable.GetPage(&FCursor, FIndexPos, pageNumber, page)) FTable.RaiseError(VORLEX_INDEXCORRUPT);
  // Counts the pin so PinnedCount can expose pages never released.
  ++FPinned;
  // The tree edits the decoded page directly and reports changes through
  // MarkPageDirty.
  return {const_cast<TPageData*>(&page->PageData()), page, pageNumber};
}

void TCursorPageStore::MarkPageDirty(const TPageHandle& handle) {
  static_cast<TPage*>(handle.Token)->EditPageData();
}

void TCursorPageStore::ReleasePage(const TPageHandle& handle) noexcept {
  // A handle without a token holds no pin, so the count is left alone.
  if (!handle.Token) return;
  --FPinned;
  // This runs under noexcept, so an error from PutPage is swallowed instead of ending the program.
  try {
    FTable.PutPage(static_cast<TPage*>(handle.Token));
  } catch (...) {
  }
}

TPageHandle TCursorPageStore::AllocatePage(uint8_t indexPos) {
  TIndexDefinitions& indexes = FTable.FIndexFile->FIndexes;
  const int32_t number = indexes.GetNextFreePageNumber();
  TPage* page = nullptr;
  if (!FTable.GetPage(&FCursor, indexPos, number, page)) FTable.RaiseError(VORLEX_INDEXCORRUPT);
  ++FPinned;
  TPageHandle handle{const_cast<TPageData*>(&page->PageData()), page, number};
  // If setting up the free page fails, the pin is dropped before rethrowing so FPinned stays
  // balanced.
  try {
    FTable.WithErrorContext(
        [&] { TakeFreePage(indexes, number, page->EditPageData(), indexes.GetKeyDescription(indexPos)); });
  } catch (...) {
    ReleasePage(handle);
    throw;
  }
  return handle;
}

void TCursorPageStore::FreePage(const TPageHandle& handle) {
  TIndexDefinitions& indexes = FTable.FIndexFile->FIndexes;
  TPage* page = static_cast<TPage*>(handle.Token);
  FTable.WithErrorContext([&] { vorlex::ReleasePage(indexes, handle.Number, page->EditPageData()); });
}

int32_t TCursorPageStore::GetRootPage(uint8_t indexPos) const { return FTable.FIndexFile->GetRootPageNumber(indexPos); }

void TCursorPageStore::SetRootPage(uint8_t indexPos, int32_t pageNumber) {
  FTable.FIndexFile->SetRootPageNumber(indexPos, pageNumber);
}

int TCursorPageStore::CompareKeys(const uint8_t* key1, const uint8_t* key2, size_t length) const {
  return vorlex::CompareKeys(*FKeyInfo, key1, key2, length);
}

const std::string& TCursorPageStore::GetTableName() const { return FTable.ErrorTableNameRef(); }

}  // namespace vorlex
