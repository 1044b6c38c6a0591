/*
 * Holds one index page in decoded form and converts it to and from its stored bytes. Decode
 * expands a stored page into fixed-size entries, so that keys can be inserted, updated and deleted
 * by 1-based position; Encode packs them again. Each entry is a full key followed by a record or
 * page number, a lower-key count, and the duplicate and trailing byte counts. Every change takes a
 * fresh stamp from a process-wide counter, and the cached sum of lower-key counts is valid only
 * while its stamp matches; ChangedKeepingTotal moves that sum in place. Compressed leaves track
 * their stored size through CalculateCompressedSize, and the free functions at the end pop and
 * push pages on the index's free-page chain.
 */
#include "engine/format/pages.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>

#include "engine/format/coding.h"
#include "engine/errors/errors.h"

namespace vorlex {

using namespace coding;

namespace {

// Offsets inside a decoded entry, after its key.
constexpr uint32_t kEntryNumber = 0;
// The lower-key count of an upper entry takes 4 bytes; after it come one byte each for the
// duplicate and trailing byte counts of a compressed leaf entry.
constexpr uint32_t kEntryLowerCount = 4;
constexpr uint32_t kEntryDuplicates = 8;
constexpr uint32_t kEntryTrailing = 9;

// Bytes of the stored record or page number of an entry, and of an upper
// entry's lower-key count.
constexpr uint32_t kNumberSize = 4;
constexpr uint32_t kCountSize = 4;

// Saturates rather than wraps, because sums of counts and compressed sizes are taken in 64 bits
// and then stored back in 32-bit fields. For example, INT32_MAX + 1 stays INT32_MAX.
int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Dup-byte compression stores how many leading bytes a key shares with the entry before it.
// Trailing-byte compression drops zero bytes at the key's end. BOTH_COMPRESS does both.
bool UsesDuplicates(uint8_t compression) {
  return compression == DUPBYTE_COMPRESS || compression == BOTH_COMPRESS;
}
bool UsesTrailing(uint8_t compression) {
  return compression == TRAILBYTE_COMPRESS || compression == BOTH_COMPRESS;
}

}  // namespace

// ---- page header ------------------------------------------------------------------

void EncodePageHeader(const TPageHeader& h, uint8_t* out) {
  PutU8(out + phdr::kPageType, h.PageType);
  PutU16(out + phdr::kNumberOfKeys, h.NumberOfKeys);
  PutI32(out + phdr::kLeftNumber, h.LeftNumber);
  PutI32(out + phdr::kRightNumber, h.RightNumber);
  PutU16(out + phdr::kCompressedSize, h.CompressedSize);
}

TPageHeader DecodePageHeader(const uint8_t* in) {
  return {.PageType = GetU8(in + phdr::kPageType),
          .NumberOfKeys = GetU16(in + phdr::kNumberOfKeys),
          .LeftNumber = GetI32(in + phdr::kLeftNumber),
          .RightNumber = GetI32(in + phdr::kRightNumber),
          .CompressedSize = GetU16(in + phdr::kCompressedSize)};
}

// ---- TPageData: setup -------------------------------------------------------------

TPageData::TPageData(uint32_t pageSize) : FPageSize(pageSize), FStamp(NextChangeStamp()) {}

uint64_t TPageData::NextChangeStamp() noexcept {
  // One sequence for every page of the process, so that equal stamps mean
  // equal contents even across cache blocks that were recycled.
  static std::atomic<uint64_t> counter{0};
  // The counter starts at 1, since fetch_add returns the value from before the increment.
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TPageData::Corrupt() const {
  // Every bounds and consistency check in this file ends here. The table name is included only
  // when an error table name has been supplied.
  RaiseError(VORLEX_INDEXCORRUPT, {.TableName = FErrorTableName ? *FErrorTableName : std::string()});
}

void TPageData::Initialize(const TKeyDescription& keyDescription) {
  // Resets the page to an empty root page of the given key layout, keeping the page size.
  // Changed() takes a new stamp, so the cached total is recomputed on its next use.
  FKey = keyDescription;
  FPageType = ROOT_NODE;
  FNumberOfKeys = 0;
  FLeftNumber = 0;
  FRightNumber = 0;
  FCompressedSize = 0;
  FEntries.clear();
  Changed();
}

void TPageData::SetPageSize(uint32_t pageSize) {
  FPageSize = pageSize;
  // Resizes a data page's raw area to the new data area: growing zero-fills it and shrinking
  // truncates it. Key pages are sized by their entries instead.
  if (IsDataPage()) FEntries.resize(DataAreaSize(), 0);
}

TPageHeader TPageData::GetHeader() const {
  // The stored header has 16 bits for the compressed size, so the int32 field is clamped to
  // 0..65535 rather than truncated.
  return {.PageType = FPageType,
          .NumberOfKeys = FNumberOfKeys,
          .LeftNumber = FLeftNumber,
          .RightNumber = FRightNumber,
          .CompressedSize = static_cast<uint16_t>(std::clamp<int32_t>(FCompressedSize, 0, 0xFFFF))};
}

// ---- header fields ------------------------------------------------------------------

bool TPageData::SetPageType(uint8_t pageType) {
  if (FPageType == pageType) return false;
  // Switching between key page types keeps the entries, because their layout does not depend on
  // the type. Only entering or leaving the data type rebuilds the storage.
  const bool wasData = IsDataPage();
  FPageType = pageType;
  if (IsDataPage() && !wasData) {
    // A page that becomes a data page starts as a zeroed area of full size.
    FEntries.assign(DataAreaSize(), 0);
  } else if (wasData && !IsDataPage()) {
    // A page that stops being a data page drops its raw bytes, and its key count is reset because
    // it no longer describes anything.
    FEntries.clear();
    FNumberOfKeys = 0;
  }
  Changed();
  return true;
}

bool TPageData::SetNumberOfKeys(uint16_t count) {
  if (FNumberOfKeys == count) return false;
  // On key pages the entry storage follows the count: raising it appends zeroed entries and
  // lowering it cuts entries from the end. Plain Changed() is used here because the counts of
  // added or dropped entries are not reflected in the cached total.
  if (!IsDataPage()) FEntries.resize(size_t(count) * EntrySize(), 0);
  FNumberOfKeys = count;
  Changed();
  return true;
}

bool TPageData::SetLeftNumber(int32_t pageNumber) {
  if (FLeftNumber == pageNumber) return false;
  FLeftNumber = pageNumber;
  // Links carry no lower-key counts, so the cached total stays valid under the new stamp.
  ChangedKeepingTotal(0);
  return true;
}

bool TPageData::SetRightNumber(int32_t pageNumber) {
  if (FRightNumber == pageNumber) return false;
  FRightNumber = pageNumber;
  ChangedKeepingTotal(0);
  return true;
}

// ---- entries ------------------------------------------------------------------------

void TPageData::CheckPosition(int32_t keyCounter) const {
  // Key counters are 1-based, from 1 to NumberOfKeys. Data pages have no keys, so any position on
  // them is rejected.
  if (IsDataPage() || keyCounter < 1 || keyCounter > FNumberOfKeys) Corrupt();
}

const uint8_t* TPageData::GetKey(int32_t keyCounter) const {
  CheckPosition(keyCounter);
  return EntryPtr(keyCounter);
}

std::span<const uint8_t> TPageData::GetEntry(int32_t keyCounter) const {
  CheckPosition(keyCounter);
  return {EntryPtr(keyCounter), EntrySize()};
}

int32_t TPageData::GetRecordNumber(int32_t keyCounter) const {
  // An empty page or a data page answers 0 instead of raising.
  if (FNumberOfKeys == 0 || IsDataPage()) return 0;
  CheckPosition(keyCounter);
  return GetI32(EntryPtr(keyCounter) + FKey.KeySize + kEntryNumber);
}

bool TPageData::SetRecordNumber(int32_t keyCounter, int32_t number) {
  CheckPosition(keyCounter);
  uint8_t* p = EntryPtr(keyCounter) + FKey.KeySize + kEntryNumber;
  if (GetI32(p) == number) return false;
  PutI32(p, number);
  ChangedKeepingTotal(0);
  return true;
}

// On entry keyCounter is the 0-based slot to insert before: 0 puts the key first and NumberOfKeys
// appends it. On return it is the 1-based position of the new entry. Only the key bytes are
// copied; the number, the lower-key count and the compression counts stay zero until they are set.
void TPageData::InsertKey(const uint8_t* key, int32_t& keyCounter) {
  if (IsDataPage() || keyCounter < 0 || keyCounter > FNumberOfKeys ||
      FNumberOfKeys == std::numeric_limits<uint16_t>::max()) {
    Corrupt();
  }
  const size_t entrySize = EntrySize();
  const size_t at = size_t(keyCounter) * entrySize;
  // The key may be one of this page's own entries: find it again after the
  // vector has grown.
  const uint8_t* begin = FEntries.data();
  // std::less and std::less_equal give a defined pointer order even when key points into an
  // unrelated buffer.
  const bool own = !FEntries.empty() && std::less_equal<const uint8_t*>()(begin, key) &&
                   std::less<const uint8_t*>()(key, begin + FEntries.size());
  const size_t ownOffset = own ? size_t(key - begin) : 0;
  // Compressing pages can hold more entries than GetMaximumKeys counts, so they keep ordinary
  // vector growth.
  if (FEntries.capacity() < FEntries.size() + entrySize && !IsCompressing() && FKey.KeySize > 0) {
    // Room for a full page and the one key a split takes in at once, rather
    // than the doubling growth that would leave up to twice a page allocated.
    FEntries.reserve(std::max(FEntries.size() + entrySize, size_t(GetMaximumKeys() + 1) * entrySize));
  }
  FEntries.insert(FEntries.begin() + static_cast<std::ptrdiff_t>(at), entrySize, 0);
  // Example: with entrySize 14, the key being entry 3 (offset 28) and insertion at slot 1 (offset
  // 14), the key's bytes have moved to offset 42.
  if (own) key = FEntries.data() + ownOffset + (ownOffset >= at ? entrySize : 0);
  std::memcpy(FEntries.data() + at, key, FKey.KeySize);
  ++FNumberOfKeys;
  ++keyCounter;
  ChangedKeepingTotal(0);
}

bool TPageData::UpdateKey(const uint8_t* key, int32_t keyCounter) {
  CheckPosition(keyCounter);
  uint8_t* p = EntryPtr(keyCounter);
  // When the key bytes are unchanged, nothing is written and no new stamp is taken. memmove is
  // used because key may point into this page's own entries.
  if (std::memcmp(p, key, FKey.KeySize) == 0) return false;
  std::memmove(p, key, FKey.KeySize);
  ChangedKeepingTotal(0);
  return true;
}

void TPageData::DeleteKey(int32_t& keyCounter) {
  CheckPosition(keyCounter);
  // The count is read before erasing, so that the cached total can be lowered by it.
  const int64_t removedCount = KeepsLowerCounts() ? GetLowerKeyCount(keyCounter) : 0;
  const size_t entrySize = EntrySize();
  const auto at = FEntries.begin() + static_cast<std::ptrdiff_t>(size_t(keyCounter - 1) * entrySize);
  FEntries.erase(at, at + static_cast<std::ptrdiff_t>(entrySize));
  --FNumberOfKeys;
  // The counter is left on the entry that moved into the freed slot, or on the new last entry when
  // the last one was removed. It becomes 0 when the page is emptied.
  if (keyCounter > FNumberOfKeys) keyCounter = FNumberOfKeys;
  ChangedKeepingTotal(-removedCount);
}

// ---- lower-key counts -----------------------------------------------------------------

int32_t TPageData::GetLowerKeyCount(int32_t keyCounter) const {
  if (FNumberOfKeys == 0) return 0;
  // A leaf entry stands for exactly one key, so the answer is 1 without reading storage. Pages
  // that keep no counts answer 0.
  if (IsLeaf()) return 1;
  if (!KeepsLowerCounts()) return 0;
  CheckPosition(keyCounter);
  return GetI32(EntryPtr(keyCounter) + FKey.KeySize + kEntryLowerCount);
}

bool TPageData::SetLowerKeyCount(int32_t keyCounter, int32_t count) {
  if (!KeepsLowerCounts() || FNumberOfKeys == 0) return false;
  CheckPosition(keyCounter);
  uint8_t* p = EntryPtr(keyCounter) + FKey.KeySize + kEntryLowerCount;
  const int32_t old = GetI32(p);
  if (old == count) return false;
  PutI32(p, count);
  // The cached total moves by the difference; for example, a count going from 7 to 10 adds 3.
  ChangedKeepingTotal(int64_t(count) - old);
  return true;
}

bool TPageData::IncLowerKeyCount(int32_t keyCounter) {
  if (!KeepsLowerCounts() || FNumberOfKeys == 0) return false;
  // The step is computed in 64 bits and clamped, so a count at INT32_MAX stays there instead of
  // wrapping negative.
  return SetLowerKeyCount(keyCounter, ClampToInt32(int64_t(GetLowerKeyCount(keyCounter)) + 1));
}

bool TPageData::DecLowerKeyCount(int32_t keyCounter) {
  if (!KeepsLowerCounts() || FNumberOfKeys == 0) return false;
  return SetLowerKeyCount(keyCounter, ClampToInt32(int64_t(GetLowerKeyCount(keyCounter)) - 1));
}

int64_t TPageData::GetTotalLowerKeyCount() const {
  // Leaves count their own keys. Upper pages sum their entries' counts, and recompute that sum
  // only after a change that took a new stamp without keeping the total.
  if (IsLeaf()) return FNumberOfKeys;
  if (!KeepsLowerCounts()) return 0;
  if (FTotalStamp != FStamp) {
    FTotal = SumLowerKeyCounts(1, FNumberOfKeys);
    FTotalStamp = FStamp;
  }
  return FTotal;
}

int64_t TPageData::SumLowerKeyCounts(int32_t from, int32_t to) const {
  if (from > to) return 0;
  int64_t total = 0;
  const size_t stride = EntrySize();
  // from and to are 1-based and inclusive. The pointer walks the lower-key count field of each
  // entry.
  const uint8_t* p = FEntries.data() + size_t(from - 1) * stride + FKey.KeySize + kEntryLowerCount;
  for (int32_t k = from; k <= to; ++k, p += stride) total += GetI32(p);
  return total;
}

void TPageData::ChangedKeepingTotal(int64_t delta) {
  // Changed() takes a new stamp and so invalidates the cache. A total that was valid before is
  // moved by delta and stamped again; one that was already invalid stays invalid and is summed on
  // its next use.
  const bool valid = FTotalStamp == FStamp;
  Changed();
  if (valid) {
    FTotal += delta;
    FTotalStamp = FStamp;
  }
}

int64_t TPageData::GetPageKeyCount(int32_t keyCounter) const {
  // Returns how many keys of this subtree lie under the entries before keyCounter. On a leaf that
  // is simply keyCounter - 1, clamped to 0..NumberOfKeys.
  const int32_t before = std::clamp<int32_t>(keyCounter - 1, 0, FNumberOfKeys);
  if (IsLeaf()) return before;
  if (!KeepsLowerCounts()) return 0;
  // The entries before, or the page's total less the entries from here on,
  // whichever is the shorter sum (the total is kept along with the counts).
  if (before <= FNumberOfKeys / 2) return SumLowerKeyCounts(1, before);
  // Example: 10 entries and keyCounter 9 give before = 8, so the total less entries 9 and 10 is
  // taken instead of summing eight entries.
  return GetTotalLowerKeyCount() - SumLowerKeyCounts(before + 1, FNumberOfKeys);
}

// ---- compression ------------------------------------------------------------------------

uint8_t TPageData::GetDuplicateByteCount(int32_t keyCounter) const {
  CheckPosition(keyCounter);
  return EntryPtr(keyCounter)[FKey.KeySize + kEntryDuplicates];
}

bool TPageData::SetDuplicateByteCount(int32_t keyCounter, uint8_t count) {
  CheckPosition(keyCounter);
  uint8_t& b = EntryPtr(keyCounter)[FKey.KeySize + kEntryDuplicates];
  if (b == count) return false;
  b = count;
  ChangedKeepingTotal(0);
  return true;
}

uint8_t TPageData::GetTrailingByteCount(int32_t keyCounter) const {
  CheckPosition(keyCounter);
  return EntryPtr(keyCounter)[FKey.KeySize + kEntryTrailing];
}

bool TPageData::SetTrailingByteCount(int32_t keyCounter, uint8_t count) {
  CheckPosition(keyCounter);
  uint8_t& b = EntryPtr(keyCounter)[FKey.KeySize + kEntryTrailing];
  if (b == count) return false;
  b = count;
  ChangedKeepingTotal(0);
  return true;
}

uint8_t TPageData::SharedPrefix(const uint8_t* previous, const uint8_t* key) const {
  // The shared count is capped at MAX_COMPRESS_COUNT and at the key size, and it is stored in a
  // single byte.
  const uint32_t limit = std::min<uint32_t>(FKey.KeySize, MAX_COMPRESS_COUNT);
  uint32_t n = 0;
  while (n < limit && previous[n] == key[n]) ++n;
  return static_cast<uint8_t>(n);
}

bool TPageData::SuffixProtected(uint8_t duplicateCount) const {
  // On a non-unique index the RecordID suffix is stored whole, and trailing zeros are looked for
  // just before it. That needs at least one byte beyond the suffix left after the shared prefix.
  // Example: KeySize 12 with 8 shared bytes leaves 4, so the suffix is not protected.
  return !FKey.KeyUnique && int32_t(FKey.KeySize) - duplicateCount >= int32_t(KEY_RECORDID_SUFFIX_SIZE) + 1;
}

uint8_t TPageData::TrailingZeros(const uint8_t* key, uint8_t duplicateCount) const {
  const int32_t available = int32_t(FKey.KeySize) - duplicateCount;
  if (available <= 0) return 0;
  int32_t end;    // zeros are counted backwards from here
  int32_t limit;  // at most this many
  // Example: a non-unique index with KeySize 12 and 2 shared bytes leaves 10. Zeros are then
  // counted back from byte 7, at most 6 of them, so the count never reaches into the shared bytes
  // or the suffix.
  if (SuffixProtected(duplicateCount)) {
    end = FKey.KeySize - KEY_RECORDID_SUFFIX_SIZE;
    limit = available - int32_t(KEY_RECORDID_SUFFIX_SIZE);
  } else if (!FKey.KeyUnique) {
    // Too little left after the shared bytes to keep the suffix apart.
    return 0;
  } else {
    // A unique key has no suffix, so zeros are counted back from the key's very end.
    end = FKey.KeySize;
    limit = available;
  }
  limit = std::min<int32_t>(limit, MAX_COMPRESS_COUNT);
  int32_t n = 0;
  while (n < limit && key[end - 1 - n] == 0) ++n;
  return static_cast<uint8_t>(n);
}

uint8_t TPageData::CalculateDuplicateByteCount(int32_t keyCounter) const {
  CheckPosition(keyCounter);
  // Only leaves are compressed, and the first entry has no predecessor to share bytes with.
  if (!IsLeaf() || !UsesDuplicates(FKey.KeyCompressionType) || keyCounter == 1) return 0;
  return SharedPrefix(EntryPtr(keyCounter - 1), EntryPtr(keyCounter));
}

uint8_t TPageData::CalculateTrailingByteCount(int32_t keyCounter, uint8_t duplicateCount) const {
  CheckPosition(keyCounter);
  if (!IsLeaf() || !UsesTrailing(FKey.KeyCompressionType)) return 0;
  // Without dup-byte compression nothing is shared, so zeros may be counted over the whole key.
  if (!UsesDuplicates(FKey.KeyCompressionType)) duplicateCount = 0;
  duplicateCount = static_cast<uint8_t>(std::min<uint32_t>(duplicateCount, FKey.KeySize));
  return TrailingZeros(EntryPtr(keyCounter), duplicateCount);
}

uint32_t TPageData::EncodedEntryLength(uint8_t duplicateCount, uint8_t trailingCount) const {
  const uint32_t keySize = FKey.KeySize;
  // Upper entries are never compressed: each holds the key, the page number and, with statistics,
  // the lower-key count.
  if (IsUpper()) return keySize + kNumberSize + (FKey.NoKeyStatistics ? 0 : kCountSize);
  // Counts beyond the key cannot be stored; clamp so a bad count never makes
  // the length wrap.
  const uint32_t d = std::min<uint32_t>(duplicateCount, keySize);
  const uint32_t t = std::min<uint32_t>(trailingCount, keySize);
  // Example for BOTH_COMPRESS with KeySize 20, 5 shared bytes and 3 trailing bytes: 20 - 8 + 2
  // count bytes + 4 = 18.
  switch (IsLeaf() ? FKey.KeyCompressionType : NO_COMPRESS) {
    case DUPBYTE_COMPRESS:
      return keySize - d + 1 + kNumberSize;
    case TRAILBYTE_COMPRESS:
      return keySize - t + 1 + kNumberSize;
    case BOTH_COMPRESS:
      return keySize - std::min(keySize, d + t) + 2 + kNumberSize;
    default:
      return keySize + kNumberSize;
  }
}

uint32_t TPageData::StoredLength(int32_t keyCounter) const {
  // Uses the counts stored in the entry, so the result reflects the last Recount rather than the
  // current neighbours.
  const uint8_t* e = EntryPtr(keyCounter) + FKey.KeySize;
  return EncodedEntryLength(e[kEntryDuplicates], e[kEntryTrailing]);
}

void TPageData::Recount(int32_t keyCounter, int32_t previous) {
  const uint8_t* key = EntryPtr(keyCounter);
  const uint8_t compression = FKey.KeyCompressionType;
  uint8_t d = 0;
  // A previous below 1 means there is no predecessor, which gives no shared bytes. A new stamp is
  // taken only when either count actually changes.
  if (UsesDuplicates(compression) && previous >= 1) d = SharedPrefix(EntryPtr(previous), key);
  const uint8_t t = UsesTrailing(compression) ? TrailingZeros(key, d) : 0;
  uint8_t* counts = EntryPtr(keyCounter) + FKey.KeySize;
  if (counts[kEntryDuplicates] != d || counts[kEntryTrailing] != t) {
    counts[kEntryDuplicates] = d;
    counts[kEntryTrailing] = t;
    ChangedKeepingTotal(0);
  }
}

// Keeps FCompressedSize in step with one insertion or deletion at keyCounter by recounting the
// entries whose stored form depends on it. For an insert it runs after InsertKey, with the new
// entry in place; for a delete it runs before DeleteKey, while the entry still exists. recountOnly
// refreshes the counts but leaves the size unchanged.
void TPageData::CalculateCompressedSize(int32_t keyCounter, bool inserting, bool recountOnly) {
  if (!IsCompressing()) return;
  CheckPosition(keyCounter);
  const bool hasNext = keyCounter < FNumberOfKeys;
  int64_t delta = 0;
  if (inserting) {
    // The new entry was not counted yet; its successor was counted against
    // the entry before the new one.
    if (hasNext) delta -= StoredLength(keyCounter + 1);
    Recount(keyCounter, keyCounter - 1);
    delta += StoredLength(keyCounter);
    if (hasNext) {
      Recount(keyCounter + 1, keyCounter);
      delta += StoredLength(keyCounter + 1);
    }
  } else {
    // The deleted entry's length is removed, and its successor is recounted against the entry
    // before the deleted one, which becomes its new neighbour.
    delta -= StoredLength(keyCounter);
    if (hasNext) {
      delta -= StoredLength(keyCounter + 1);
      Recount(keyCounter + 1, keyCounter - 1);
      delta += StoredLength(keyCounter + 1);
    }
  }
  if (!recountOnly && delta != 0) {
    FCompressedSize = ClampToInt32(int64_t(FCompressedSize) + delta);
    ChangedKeepingTotal(0);
  }
}

void TPageData::RecalculateTotalCompressedSize() {
  // Performs a full recount from the counts stored in the entries. Pages that do not compress get
  // a size of 0.
  int64_t total = 0;
  if (IsCompressing()) {
    for (int32_t k = 1; k <= FNumberOfKeys; ++k) total += StoredLength(k);
  }
  const int32_t size = ClampToInt32(total);
  if (size != FCompressedSize) {
    FCompressedSize = size;
    ChangedKeepingTotal(0);
  }
}

// ---- capacity ------------------------------------------------------------------------------

int32_t TPageData::GetMaximumKeys() const {
  // Gives the capacity of an uncompressed page. Example: KeySize 20 on an upper page with
  // statistics takes 28 bytes per entry, so a 4096-byte data area would hold 146 entries.
  const uint32_t perEntry =
      FKey.KeySize + kNumberSize + (IsUpper() && !FKey.NoKeyStatistics ? kCountSize : 0);
  return static_cast<int32_t>(DataAreaSize() / perEntry);
}

bool TPageData::PageDataOverflowed() const {
  if (IsDataPage()) return false;
  // A compressing page overflows by its byte count; any other page overflows by its number of
  // entries.
  if (IsCompressing()) return FCompressedSize > int64_t(DataAreaSize());
  return FNumberOfKeys > GetMaximumKeys();
}

// ---- data pages ----------------------------------------------------------------------------

std::span<uint8_t> TPageData::DataArea() {
  if (!IsDataPage()) return {};
  return {FEntries.data(), FEntries.size()};
}

std::span<const uint8_t> TPageData::DataArea() const {
  if (!IsDataPage()) return {};
  return {FEntries.data(), FEntries.size()};
}

// ---- stored form ---------------------------------------------------------------------------

void TPageData::Decode(const uint8_t* page, size_t pageSize) {
  // The upper bound keeps the size within the uint32 page-size field.
  if (pageSize < PAGE_HEADER_SIZE || pageSize > std::numeric_limits<uint32_t>::max()) Corrupt();
  const TPageHeader header = DecodePageHeader(page);
  const uint8_t* area = page + PAGE_HEADER_SIZE;
  const size_t areaSize = pageSize - PAGE_HEADER_SIZE;
  const uint32_t keySize = FKey.KeySize;
  const uint32_t entrySize = keySize + KEY_DATA;
  const uint32_t n = header.NumberOfKeys;
  // Upper and leaf are derived from the stored type rather than from this object, since the page
  // being read may have a different type.
  const bool upper = header.PageType == ROOT_NODE || header.PageType == INTERNAL_NODE;
  const bool leaf = header.PageType == EXTERNAL_NODE || header.PageType == BOTH_NODE;
  const uint8_t compression = leaf ? FKey.KeyCompressionType : NO_COMPRESS;
  const bool counts = upper && !FKey.NoKeyStatistics;

  // Decoded into a scratch area first, so that a damaged page leaves the
  // entries as they were; then copied into the page's own allocation, which
  // is reused from read to read.
  thread_local std::vector<uint8_t> scratch;
  std::vector<uint8_t>& entries = scratch;
  entries.clear();
  int32_t compressedSize = header.CompressedSize;

  if (header.PageType == DATA_NODE) {
    entries.assign(area, area + areaSize);
  } else if (n > 0) {
    if (!upper && !leaf) Corrupt();
    if (compression > BOTH_COMPRESS) Corrupt();
    // Refuse a count that cannot fit before allocating anything for it.
    uint32_t minLength;
    switch (compression) {
      case DUPBYTE_COMPRESS:
      case TRAILBYTE_COMPRESS:
        minLength = 1 + kNumberSize;
        break;
      case BOTH_COMPRESS:
        minLength = 2 + kNumberSize;
        break;
      default:
        minLength = keySize + kNumberSize + (counts ? kCountSize : 0);
        break;
    }
    // Example: 100 keys on a BOTH-compressed leaf need at least 600 bytes.
    if (uint64_t(n) * minLength > areaSize) Corrupt();

    entries.assign(size_t(n) * entrySize, 0);
    size_t pos = 0;
    auto need = [&](size_t bytes) {
      // Every read is checked against what remains of the area. pos never passes areaSize, so the
      // subtraction cannot wrap.
      if (bytes > areaSize - pos) Corrupt();
    };
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t* e = entries.data() + size_t(i) * entrySize;
      const uint8_t* previous = i > 0 ? e - entrySize : nullptr;
      uint32_t d = 0;
      uint32_t t = 0;
      switch (compression) {
        case NO_COMPRESS:
          need(keySize + kNumberSize + (counts ? kCountSize : 0));
          std::memcpy(e, area + pos, keySize);
          pos += keySize;
          break;
        case DUPBYTE_COMPRESS: {
          need(1);
          d = area[pos++];
          // The first entry has nothing to share; its byte is not looked at.
          if (i == 0) d = 0;
          if (d > keySize) Corrupt();
          const uint32_t rest = keySize - d;
          need(rest + kNumberSize);
          if (d) std::memcpy(e, previous, d);
          std::memcpy(e + d, area + pos, rest);
          pos += rest;
          break;
        }
        case TRAILBYTE_COMPRESS:
        case BOTH_COMPRESS: {
          if (compression == BOTH_COMPRESS) {
            need(2);
            d = area[pos++];
            t = area[pos++];
            // Under BOTH_COMPRESS a non-zero shared count on the first entry is rejected, whereas
            // under DUPBYTE_COMPRESS it is ignored.
            if (i == 0 && d != 0) Corrupt();
          } else {
            need(1);
            t = area[pos++];
          }
          if (d > keySize || t > keySize - d) Corrupt();
          const bool kept = SuffixProtected(static_cast<uint8_t>(d));
          // With the suffix kept, the dropped zeros must also leave room for the whole suffix.
          if (kept && t > keySize - d - KEY_RECORDID_SUFFIX_SIZE) Corrupt();
          // Example: non-unique, KeySize 12, d = 2, t = 3. Then 7 bytes are stored: 3 key bytes go
          // to positions 2..4, zeros stay at 5..7, and the suffix goes to 8..11.
          const uint32_t stored = keySize - d - t;
          need(stored + kNumberSize);
          if (d) std::memcpy(e, previous, d);
          if (kept) {
            // Key bytes, then the dropped zeros (already zero), then the suffix.
            const uint32_t head = stored - KEY_RECORDID_SUFFIX_SIZE;
            std::memcpy(e + d, area + pos, head);
            std::memcpy(e + keySize - KEY_RECORDID_SUFFIX_SIZE, area + pos + head, KEY_RECORDID_SUFFIX_SIZE);
          } else {
            std::memcpy(e + d, area + pos, stored);
          }
          pos += stored;
          break;
        }
      }
      std::memcpy(e + keySize + kEntryNumber, area + pos, kNumberSize);
      pos += kNumberSize;
      if (counts) {
        std::memcpy(e + keySize + kEntryLowerCount, area + pos, kCountSize);
        pos += kCountSize;
      }
      // The counts read are kept in the entry, so that StoredLength matches the page as it was
      // read.
      e[keySize + kEntryDuplicates] = static_cast<uint8_t>(d);
      e[keySize + kEntryTrailing] = static_cast<uint8_t>(t);
    }
    // A compressed leaf's size is taken from the bytes actually consumed, not from the header's
    // field.
    if (leaf && compression != NO_COMPRESS) compressedSize = static_cast<int32_t>(pos);
  } else if (leaf && compression != NO_COMPRESS) {
    compressedSize = 0;
  }

  // Only here, once every check has passed, does the object take the new contents. The fresh stamp
  // invalidates any cached total, and the page counts as clean.
  FPageSize = static_cast<uint32_t>(pageSize);
  FPageType = header.PageType;
  FNumberOfKeys = header.NumberOfKeys;
  FLeftNumber = header.LeftNumber;
  FRightNumber = header.RightNumber;
  FCompressedSize = compressedSize;
  FEntries.assign(entries.begin(), entries.end());
  FDirty = false;
  FStamp = NextChangeStamp();
}

void TPageData::Encode(uint8_t* page, size_t pageSize) const {
  if (pageSize < PAGE_HEADER_SIZE) Corrupt();
  uint8_t* area = page + PAGE_HEADER_SIZE;
  const size_t areaSize = pageSize - PAGE_HEADER_SIZE;
  // The area is zeroed first, so bytes past the last entry are written as zeros.
  std::memset(area, 0, areaSize);
  TPageHeader header = GetHeader();

  if (IsDataPage()) {
    // At most the area's size is copied, so a data buffer of a different size cannot overrun it.
    std::memcpy(area, FEntries.data(), std::min(areaSize, FEntries.size()));
  } else if (FNumberOfKeys > 0) {
    if (!IsUpper() && !IsLeaf()) Corrupt();
    const uint8_t compression = IsLeaf() ? FKey.KeyCompressionType : NO_COMPRESS;
    if (compression > BOTH_COMPRESS) Corrupt();
    const bool counts = KeepsLowerCounts();
    const uint32_t keySize = FKey.KeySize;
    size_t pos = 0;
    auto need = [&](size_t bytes) {
      if (bytes > areaSize - pos) Corrupt();
    };
    for (int32_t k = 1; k <= FNumberOfKeys; ++k) {
      const uint8_t* e = EntryPtr(k);
      switch (compression) {
        case NO_COMPRESS:
          need(keySize + kNumberSize + (counts ? kCountSize : 0));
          std::memcpy(area + pos, e, keySize);
          pos += keySize;
          break;
        case DUPBYTE_COMPRESS: {
          // Encode recomputes the shared and trailing counts from the neighbouring keys instead of
          // using the counts stored in the entries.
          const uint32_t d = k > 1 ? SharedPrefix(EntryPtr(k - 1), e) : 0;
          need(1 + keySize - d + kNumberSize);
          area[pos++] = static_cast<uint8_t>(d);
          std::memcpy(area + pos, e + d, keySize - d);
          pos += keySize - d;
          break;
        }
        case TRAILBYTE_COMPRESS:
        case BOTH_COMPRESS: {
          const uint8_t d = compression == BOTH_COMPRESS && k > 1 ? SharedPrefix(EntryPtr(k - 1), e) : 0;
          const uint8_t t = TrailingZeros(e, d);
          const uint32_t stored = keySize - d - t;
          need((compression == BOTH_COMPRESS ? 2 : 1) + stored + kNumberSize);
          if (compression == BOTH_COMPRESS) area[pos++] = d;
          area[pos++] = t;
          // The split matches Decode: first the key bytes after the shared prefix up to the
          // dropped zeros, then the suffix taken from the key's end.
          if (SuffixProtected(d)) {
            const uint32_t head = stored - KEY_RECORDID_SUFFIX_SIZE;
            std::memcpy(area + pos, e + d, head);
            std::memcpy(area + pos + head, e + keySize - KEY_RECORDID_SUFFIX_SIZE, KEY_RECORDID_SUFFIX_SIZE);
          } else {
            std::memcpy(area + pos, e + d, stored);
          }
          pos += stored;
          break;
        }
      }
      std::memcpy(area + pos, e + keySize + kEntryNumber, kNumberSize);
      pos += kNumberSize;
      if (counts) {
        std::memcpy(area + pos, e + keySize + kEntryLowerCount, kCountSize);
        pos += kCountSize;
      }
    }
    // The header receives the number of bytes actually written, not the running FCompressedSize.
    if (compression != NO_COMPRESS) header.CompressedSize = static_cast<uint16_t>(pos);
  } else if (IsCompressing()) {
    header.CompressedSize = 0;
  }
  EncodePageHeader(header, page);
}

// ---- free-page chain -------------------------------------------------------------------------

void TakeFreePage(TIndexDefinitions& definitions, int32_t pageNumber, TPageData& page,
                  const TKeyDescription& keyDescription) {
  // Only a page at the head of the free chain is unlinked. page must already hold that page's
  // stored contents, because its right link becomes the new head. For any other number the chain
  // is left alone.
  if (pageNumber != 0 && pageNumber == definitions.GetNextFreePage()) {
    // A page on the chain holds no keys and links to another free page or
    // to nothing; anything else means the chain runs into live pages.
    const int32_t next = page.GetRightNumber();
    if (page.GetNumberOfKeys() != 0 || next == pageNumber || !definitions.IsValidPageNumber(next)) {
      RaiseError(VORLEX_INDEXCORRUPT,
                 {.TableName = definitions.TableName(), .DatabaseName = definitions.DatabaseName()});
    }
    definitions.SetNextFreePage(next);
  }
  page.Initialize(keyDescription);
}

void ReleasePage(TIndexDefinitions& definitions, int32_t pageNumber, TPageData& page) {
  // Freeing the chain's head again would link it to itself.
  if (pageNumber < 1 || pageNumber >= definitions.GetNextEndingPage() ||
      pageNumber == definitions.GetNextFreePage()) {
    RaiseError(VORLEX_INDEXCORRUPT,
               {.TableName = definitions.TableName(), .DatabaseName = definitions.DatabaseName()});
  }
  const int32_t head = definitions.GetNextFreePageNumber();
  // A head equal to the next ending page is written as link 0.
  page.SetRightNumber(head == definitions.GetNextEndingPage() ? 0 : head);
  // On a key page SetNumberOfKeys(0) also drops the entries.
  page.SetNumberOfKeys(0);
  definitions.SetNextFreePage(pageNumber);
}

}  // namespace vorlex
