// Index pages: the page header, the decoded page entries and their
// on-disk encodings.
//
// A page is IndexPageSize bytes: a 13-byte header followed by the data area.
// While a page is cached its entries stay decoded, KeySize + 10 bytes each, in
// key order, in one contiguous byte vector:
//
//   [0, KeySize)                 the full key
//   [KeySize, KeySize + 4)       number: child page (upper pages) or record slot (leaves)
//   [KeySize + 4, KeySize + 8)   lower-key count: keys in the child's subtree (upper pages)
//   KeySize + 8                  duplicate count: leading bytes shared with the previous key
//   KeySize + 9                  trailing count: trailing zero bytes dropped from the key
//
// On disk, upper pages (types 0 and 1) store key + number (+ lower-key count
// when the index keeps key statistics); leaf pages (types 2 and 3) store the
// key compressed by the index's compression type followed by the number;
// data pages (type 4) hold their data area byte for byte.
//
// Entry positions (KeyCounter) run from 1 to NumberOfKeys. A position out of
// range, a damaged stored page, or a page too full to encode raise 8965: a
// page never reads or writes outside its buffers.
//
// TPageData knows nothing of files or caches. The cache's page object keeps
// one, decodes it when the block is read and encodes it when the block is
// written; every operation that changes the page marks it dirty, and the
// setters also return whether they changed anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/format/indexdefs.h"

namespace vorlex {

// Byte offsets inside the 13-byte page header.
namespace phdr {
inline constexpr size_t kPageType = 0;
inline constexpr size_t kNumberOfKeys = 1;
inline constexpr size_t kLeftNumber = 3;
inline constexpr size_t kRightNumber = 7;
inline constexpr size_t kCompressedSize = 11;
}  // namespace phdr

struct TPageHeader {
  uint8_t PageType = ROOT_NODE;
  uint16_t NumberOfKeys = 0;
  int32_t LeftNumber = 0;
  int32_t RightNumber = 0;
  uint16_t CompressedSize = 0;

  bool operator==(const TPageHeader&) const = default;
};

void EncodePageHeader(const TPageHeader& header, uint8_t* out);
TPageHeader DecodePageHeader(const uint8_t* in);

class TPageData {
 public:
  explicit TPageData(uint32_t pageSize = DEFAULT_PAGE_SIZE);

  // Table name used in error messages; the string must outlive the page (it
  // is owned by the table).
  void SetErrorTableName(const std::string* tableName) { FErrorTableName = tableName; }

  // Zero header and entries and take over a key description (zeros for a
  // buffer without index). The page is marked dirty.
  void Initialize(const TKeyDescription& keyDescription = {});
  void SetPageSize(uint32_t pageSize);

  uint32_t PageSize() const { return FPageSize; }
  // Bytes available to the encoded entries.
  uint32_t DataAreaSize() const { return FPageSize > PAGE_HEADER_SIZE ? FPageSize - PAGE_HEADER_SIZE : 0; }
  const TKeyDescription& KeyDescription() const { return FKey; }
  uint16_t KeySize() const { return FKey.KeySize; }
  // Bytes of one decoded entry.
  uint32_t EntrySize() const { return FKey.KeySize + KEY_DATA; }

  // ---- header ----

  uint8_t GetPageType() const { return FPageType; }
  // Changing to or from a data page resets the buffer (zeroed data area, or
  // no entries).
  bool SetPageType(uint8_t pageType);
  uint16_t GetNumberOfKeys() const { return FNumberOfKeys; }
  // Index pages: drops entries at the end or appends zeroed ones.
  bool SetNumberOfKeys(uint16_t count);
  int32_t GetLeftNumber() const { return FLeftNumber; }
  bool SetLeftNumber(int32_t pageNumber);
  int32_t GetRightNumber() const { return FRightNumber; }
  bool SetRightNumber(int32_t pageNumber);
  // Encoded size of the entries of a compressing leaf; 0 for other pages.
  // Kept wide so that an overfull page is still seen as overflowed.
  int32_t GetCompressedSize() const { return FCompressedSize; }
  TPageHeader GetHeader() const;

  bool IsUpper() const { return FPageType == ROOT_NODE || FPageType == INTERNAL_NODE; }
  bool IsLeaf() const { return FPageType == EXTERNAL_NODE || FPageType == BOTH_NODE; }
  bool IsDataPage() const { return FPageType == DATA_NODE; }
  // A leaf page of an index with key compression.
  bool IsCompressing() const { return IsLeaf() && FKey.KeyCompressionType != NO_COMPRESS; }

  // ---- entries ----

  // The KeySize bytes of the key at a position.
  const uint8_t* GetKey(int32_t keyCounter) const;
  // The whole decoded entry at a position (KeySize + 10 bytes).
  std::span<const uint8_t> GetEntry(int32_t keyCounter) const;
  // 0 on an empty page.
  int32_t GetRecordNumber(int32_t keyCounter) const;
  bool SetRecordNumber(int32_t keyCounter, int32_t number);
  // Inserts after position keyCounter (0 = in front), which then names the
  // new entry. Only the key is copied (KeySize bytes); number, count and
  // compression counts start as zero.
  void InsertKey(const uint8_t* key, int32_t& keyCounter);
  bool UpdateKey(const uint8_t* key, int32_t keyCounter);
  // Removes the entry; keyCounter is then clamped to the new count.
  void DeleteKey(int32_t& keyCounter);

  // Lower-key counts. Leaf entries count 1; upper pages without key
  // statistics keep no counts (0). The setters do nothing on leaf pages, on
  // pages without key statistics and on empty pages.
  int32_t GetLowerKeyCount(int32_t keyCounter) const;
  bool SetLowerKeyCount(int32_t keyCounter, int32_t count);
  bool IncLowerKeyCount(int32_t keyCounter);
  bool DecLowerKeyCount(int32_t keyCounter);
  // Sum of the counts of all entries; NumberOfKeys for a leaf.
  int64_t GetTotalLowerKeyCount() const;
  // Sum of the counts of the entries before keyCounter (keyCounter - 1 on a
  // leaf); positions past the end count all entries.
  int64_t GetPageKeyCount(int32_t keyCounter) const;

  // ---- leaf compression ----

  uint8_t GetDuplicateByteCount(int32_t keyCounter) const;
  bool SetDuplicateByteCount(int32_t keyCounter, uint8_t count);
  uint8_t GetTrailingByteCount(int32_t keyCounter) const;
  bool SetTrailingByteCount(int32_t keyCounter, uint8_t count);
  // The counts the entry should carry given its current neighbours (not
  // stored): the duplicate count against the previous entry (0 for the first
  // entry and when the compression type does not use it), and the trailing
  // count given a duplicate count.
  uint8_t CalculateDuplicateByteCount(int32_t keyCounter) const;
  uint8_t CalculateTrailingByteCount(int32_t keyCounter, uint8_t duplicateCount) const;
  // Compression bookkeeping around one entry. Inserting: entry keyCounter has
  // just been inserted; its counts and those of the next entry are
  // recomputed and CompressedSize corrected. Removing: entry keyCounter is
  // about to be deleted; the next entry is recounted against the previous
  // one and CompressedSize corrected. With recountOnly the counts are
  // recomputed but CompressedSize is left alone. No effect on pages that do
  // not compress.
  void CalculateCompressedSize(int32_t keyCounter, bool inserting, bool recountOnly = false);
  // CompressedSize from the stored counts (0 for pages that do not compress).
  void RecalculateTotalCompressedSize();
  // Stored length of an entry with the given counts.
  uint32_t EncodedEntryLength(uint8_t duplicateCount, uint8_t trailingCount) const;

  // ---- capacity ----

  int32_t GetMaximumKeys() const;
  bool PageDataOverflowed() const;

  // ---- data pages ----

  // The data area of a data page (empty for other pages).
  std::span<uint8_t> DataArea();
  std::span<const uint8_t> DataArea() const;

  // ---- stored form ----

  // Reads a whole page (header and data area) with the current key
  // description; pageSize becomes the page's size. On failure (8965) the page
  // is left as it was.
  void Decode(const uint8_t* page, size_t pageSize);
  // Writes the whole page. Compression counts are derived from the keys
  // themselves, so stale counts cannot corrupt the stored page; the stored
  // CompressedSize is the encoded size. Bytes after the last entry are zero.
  void Encode(uint8_t* page, size_t pageSize) const;

  // ---- dirty state ----

  bool Dirty() const { return FDirty; }
  void MarkDirty() { Changed(); }
  // Changes with every change of the contents (and every decode); a copy
  // carries the stamp of its source. Two pages with the same stamp hold the
  // same contents, so a holder of a copy can tell whether it is still
  // current without comparing it.
  uint64_t ChangeStamp() const { return FStamp; }
  void ClearDirty() { FDirty = false; }

 private:
  [[noreturn]] void Corrupt() const;
  static uint64_t NextChangeStamp() noexcept;
  void Changed() {
    FDirty = true;
    FStamp = NextChangeStamp();
  }
  // A change that moves the sum of the lower-key counts by delta: a total
  // already known stays known.
  void ChangedKeepingTotal(int64_t delta);
  int64_t SumLowerKeyCounts(int32_t from, int32_t to) const;
  void CheckPosition(int32_t keyCounter) const;
  uint8_t* EntryPtr(int32_t keyCounter) { return FEntries.data() + size_t(keyCounter - 1) * EntrySize(); }
  const uint8_t* EntryPtr(int32_t keyCounter) const {
    return FEntries.data() + size_t(keyCounter - 1) * EntrySize();
  }
  bool KeepsLowerCounts() const { return IsUpper() && !FKey.NoKeyStatistics; }
  // Stored length of an entry of this page, with its stored counts.
  uint32_t StoredLength(int32_t keyCounter) const;
  // Recomputes and stores both counts of an entry against its predecessor
  // (previous = 0: none).
  void Recount(int32_t keyCounter, int32_t previous);
  // Duplicate count between two keys, capped.
  uint8_t SharedPrefix(const uint8_t* previous, const uint8_t* key) const;
  // Trailing count of a key given its duplicate count, capped.
  uint8_t TrailingZeros(const uint8_t* key, uint8_t duplicateCount) const;
  // Whether the record suffix of a key is kept whole after duplicateCount
  // shared bytes.
  bool SuffixProtected(uint8_t duplicateCount) const;

  uint32_t FPageSize;
  TKeyDescription FKey;
  uint8_t FPageType = ROOT_NODE;
  uint16_t FNumberOfKeys = 0;
  int32_t FLeftNumber = 0;
  int32_t FRightNumber = 0;
  int32_t FCompressedSize = 0;
  std::vector<uint8_t> FEntries;
  bool FDirty = false;
  uint64_t FStamp = 0;
  // Sum of the lower-key counts, valid while FTotalStamp equals FStamp.
  mutable int64_t FTotal = 0;
  mutable uint64_t FTotalStamp = 0;
  const std::string* FErrorTableName = nullptr;
};

// ---- free-page chain ------------------------------------------------------------

// Takes the page about to be used as a new page of an index: when it is the
// head of the free chain, the chain head moves to its RightNumber (raising
// 8965 when the page is not free or links outside the file or to itself).
// The page is then initialised with the key description.
void TakeFreePage(TIndexDefinitions& definitions, int32_t pageNumber, TPageData& page,
                  const TKeyDescription& keyDescription);
// Pushes a page that no index uses any more on the free chain.
void ReleasePage(TIndexDefinitions& definitions, int32_t pageNumber, TPageData& page);

}  // namespace vorlex
