/*
 * Implements the index descriptor rules of the index file. It covers the 768-byte descriptor
 * codec, key-length computation from a caller-supplied field lookup, and index-name rules.
 * TIndexDefinitions keeps 32 descriptor slots plus the index header fields in memory, adds,
 * replaces and deletes indexes, and tracks header and descriptor dirtiness for the code that
 * writes the file. On open, the header must be taken over first (CopyFromHeader or
 * SetHeaderFields), because DecodeDescriptors and CheckHeader both use the held IndexCount to
 * decide which slots hold data. CheckHeader then validates everything against the table's fields
 * and page size.
 */
#include "engine/format/indexdefs.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/format/coding.h"
#include "engine/errors/errors.h"
#include "engine/format/headers.h"

namespace vorlex {

using namespace coding;

namespace {

// Field types and numbers the key rules look at (the field descriptors
// define the full sets).
constexpr uint8_t kTypeString = 1;
constexpr uint8_t kTypeBlob = 3;
constexpr uint8_t kTypeBcd = 8;
constexpr uint8_t kSubtypeMemo = 22;
// The two pseudo-fields sit at the top of the uint16 range. ComputeKeyLength gives them fixed
// sizes without calling the lookup.
constexpr uint16_t kRecordIdFieldNum = 65535;
constexpr uint16_t kRecordHashFieldNum = 65534;
// A BCD value enters a key as an 8-byte fixed-point number.
constexpr uint32_t kBcdIndexedSize = 8;

// Any byte up to space, control characters included, counts as blank. For example, "  Ab\t" yields
// "Ab", and an all-blank name yields an empty view.
std::string_view Trimmed(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && static_cast<uint8_t>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<uint8_t>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Only a..z are changed; bytes of 128 and above compare exactly, so case folding is ASCII-only.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Clears the foreign-key members, the transient restructure flags and the reserved bytes, and cuts
// the name to 60. The slot therefore holds the same values the descriptor area will hold once
// written.
void ZeroUnstoredMembers(TIndexDefinition& d) {
  d.KeyForeign = false;
  d.KeyForeignRule = 0;
  d.KeyForeignTable.clear();
  d.IndexChanged = false;
  d.RemoveIndex = false;
  d.EmptySpace.fill(0);
  if (d.IndexName.size() > MAX_INDEXNAME_SIZE) d.IndexName.resize(MAX_INDEXNAME_SIZE);
}

// A function-local static, so callers asking for a position without a slot still get a reference
// that stays valid.
const TIndexDefinition& EmptyDefinition() {
  static const TIndexDefinition empty;
  return empty;
}

}  // namespace

// ---- descriptor codec --------------------------------------------------------

void EncodeIndexDefinition(const TIndexDefinition& d, uint8_t* out) {
  // Every byte not written below is zero.
  std::memset(out, 0, INDEX_DEFINITION_SIZE);
  PutShortString(out + idef::kIndexName, MAX_INDEXNAME_SIZE, d.IndexName);
  PutU16(out + idef::kKeySize, d.KeySize);
  PutBool(out + idef::kKeyForeign, d.KeyForeign);
  PutU8(out + idef::kKeyForeignRule, d.KeyForeignRule);
  PutShortString(out + idef::kKeyForeignTable, MAX_INDEXNAME_SIZE, d.KeyForeignTable);
  PutBool(out + idef::kKeyDescending, d.KeyDescending);
  PutBool(out + idef::kKeyCaseInsensitive, d.KeyCaseInsensitive);
  PutBool(out + idef::kKeyUnique, d.KeyUnique);
  PutU8(out + idef::kKeyCompressionType, d.KeyCompressionType);
  PutU8(out + idef::kKeyFieldCount, d.KeyFieldCount);
  // Descending flags take one byte each at 131..258 and field numbers two bytes each at 259..514,
  // so both arrays are written in one pass over all 128 entries.
  for (size_t k = 0; k < MAX_NUM_FLDSINKEY; ++k) {
    PutBool(out + idef::kKeyDescendingFields + k, d.KeyDescendingFields[k]);
    PutU16(out + idef::kKeyFields + 2 * k, d.KeyFields[k]);
  }
  PutBool(out + idef::kNoKeyStatistics, d.NoKeyStatistics);
  PutBool(out + idef::kIndexChanged, d.IndexChanged);
  PutBool(out + idef::kRemoveIndex, d.RemoveIndex);
  std::memcpy(out + idef::kEmptySpace, d.EmptySpace.data(), idef::kEmptySpaceSize);
}

// Transient flags and reserved bytes are read exactly as stored; nothing is cleared here.
TIndexDefinition DecodeIndexDefinition(const uint8_t* in) {
  TIndexDefinition d;
  d.IndexName = GetShortString(in + idef::kIndexName, MAX_INDEXNAME_SIZE);
  d.KeySize = GetU16(in + idef::kKeySize);
  d.KeyForeign = GetBool(in + idef::kKeyForeign);
  d.KeyForeignRule = GetU8(in + idef::kKeyForeignRule);
  d.KeyForeignTable = GetShortString(in + idef::kKeyForeignTable, MAX_INDEXNAME_SIZE);
  d.KeyDescending = GetBool(in + idef::kKeyDescending);
  d.KeyCaseInsensitive = GetBool(in + idef::kKeyCaseInsensitive);
  d.KeyUnique = GetBool(in + idef::kKeyUnique);
  d.KeyCompressionType = GetU8(in + idef::kKeyCompressionType);
  d.KeyFieldCount = GetU8(in + idef::kKeyFieldCount);
  for (size_t k = 0; k < MAX_NUM_FLDSINKEY; ++k) {
    d.KeyDescendingFields[k] = GetBool(in + idef::kKeyDescendingFields + k);
    d.KeyFields[k] = GetU16(in + idef::kKeyFields + 2 * k);
  }
  d.NoKeyStatistics = GetBool(in + idef::kNoKeyStatistics);
  d.IndexChanged = GetBool(in + idef::kIndexChanged);
  d.RemoveIndex = GetBool(in + idef::kRemoveIndex);
  std::memcpy(d.EmptySpace.data(), in + idef::kEmptySpace, idef::kEmptySpaceSize);
  return d;
}

// KeySize 5 equals what ComputeKeyLength gives for the single RecordID field of a unique index, so
// CheckSlot accepts this slot.
TIndexDefinition MakeAutoPrimaryIndexDefinition() {
  TIndexDefinition d;
  d.KeyUnique = true;
  d.KeyFieldCount = 1;
  d.KeyFields[0] = kRecordIdFieldNum;
  d.KeySize = AUTO_PRIMARYKEY_SIZE;
  return d;
}

// KeyFieldCount stays 0 and all key fields stay 0, which CheckTextSlot allows.
TIndexDefinition MakeTextIndexDefinition() {
  TIndexDefinition d;
  d.IndexName = TEXT_INDEX_NAME;
  d.KeySize = TEXT_KEY_SIZE;
  d.KeyCompressionType = BOTH_COMPRESS;
  d.NoKeyStatistics = true;
  return d;
}

// ---- key size ---------------------------------------------------------------

uint32_t IndexedFieldSize(const TKeyFieldInfo& field) {
  return field.DataType == kTypeBcd ? kBcdIndexedSize : field.DataSize;
}

// Entries are read in order. A zero marks the end of the list, and later zeros are skipped. A
// pseudo-field adds its fixed size with no null byte, and a real field adds its indexed size plus
// one. For example, a 4-byte field followed by RecordID gives 5 + 5 = 10 with FieldCount 2, and a
// non-unique index then needs KeySize 14. The list [3, 0, 7] fails with Gap at position 3, field
// 7.
TKeyLength ComputeKeyLength(const TIndexDefinition& definition, const TKeyFieldLookup& lookup) {
  TKeyLength result;
  bool ended = false;
  for (size_t k = 0; k < MAX_NUM_FLDSINKEY; ++k) {
    const uint16_t fieldNum = definition.KeyFields[k];
    if (fieldNum == 0) {
      ended = true;
      continue;
    }
    // Fills the problem members of the partial result and returns a copy; the position counts from
    // 1.
    auto fail = [&](TKeyFieldProblem problem, const TKeyFieldInfo* info) {
      result.Problem = problem;
      result.ProblemPosition = static_cast<uint16_t>(k + 1);
      result.ProblemFieldNum = fieldNum;
      result.ProblemField = info;
      return result;
    };
    if (ended) return fail(TKeyFieldProblem::Gap, nullptr);
    ++result.FieldCount;
    if (fieldNum == kRecordIdFieldNum) {
      result.Length += RECORDID_KEY_SIZE;
    } else if (fieldNum == kRecordHashFieldNum) {
      result.Length += RECORDHASH_KEY_SIZE;
    } else {
      // An empty lookup function counts as a field that does not exist.
      const TKeyFieldInfo* info = lookup ? lookup(fieldNum) : nullptr;
      if (info == nullptr) return fail(TKeyFieldProblem::UnknownField, nullptr);
      if (info->DataType == kTypeBlob) return fail(TKeyFieldProblem::BlobField, info);
      result.Length += IndexedFieldSize(*info) + 1;
    }
  }
  return result;
}

uint32_t MaxKeyLengthForPageSize(uint32_t indexPageSize) {
  // Sizes below the page header give 0 rather than wrapping around. For example, 4096 gives (4096
  // - 13) / 3 = 1361.
  return indexPageSize < PAGE_HEADER_SIZE ? 0 : (indexPageSize - PAGE_HEADER_SIZE) / 3;
}

TKeyDescription KeyDescriptionOf(const TIndexDefinition& d) {
  return {.KeySize = d.KeySize,
          .KeyUnique = d.KeyUnique,
          .KeyCompressionType = d.KeyCompressionType,
          .NoKeyStatistics = d.NoKeyStatistics};
}

bool IsValidIndexNameStart(std::string_view name) {
  if (name.empty()) return false;
  const uint8_t c = static_cast<uint8_t>(name[0]);
  // Digits, blanks and the byte 255 cannot start a name.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

bool SameIndexName(std::string_view a, std::string_view b) {
  a = Trimmed(a);
  b = Trimmed(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // For example, " idx " and "IDX" match: both trim to three characters that agree after
    // folding.
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// ---- TIndexDefinitions --------------------------------------------------------

TIndexDefinitions::TIndexDefinitions() = default;

// Adds the table and database names to every error; never returns.
void TIndexDefinitions::Raise(uint16_t code, std::string indexName, std::string fieldName) const {
  RaiseError(code, {.IndexName = std::move(indexName),
                    .FieldName = std::move(fieldName),
                    .TableName = FTableName,
                    .DatabaseName = FDatabaseName});
}

void TIndexDefinitions::HeaderCorrupt() const { Raise(VORLEX_HEADERCORRUPT); }

void TIndexDefinitions::Clear() {
  // The default header fields give NextEndingPage 1, meaning a file with no pages yet.
  FHeader = TIndexHeaderFields{};
  FSlots.fill(TIndexDefinition{});
  FHeaderDirty = true;
  FIndexesDirty = true;
}

void TIndexDefinitions::CopyToHeader(TIndexHeader& header) const {
  // Only the index fields are copied; the common fields stay with the header code.
  header.NextFreePage = FHeader.NextFreePage;
  header.NextEndingPage = FHeader.NextEndingPage;
  header.IndexCount = FHeader.IndexCount;
  header.RootPages = FHeader.RootPages;
  header.DataRootPages = FHeader.DataRootPages;
}

void TIndexDefinitions::CopyFromHeader(const TIndexHeader& header) {
  FHeader.NextFreePage = header.NextFreePage;
  FHeader.NextEndingPage = header.NextEndingPage;
  FHeader.IndexCount = header.IndexCount;
  FHeader.RootPages = header.RootPages;
  FHeader.DataRootPages = header.DataRootPages;
}

void TIndexDefinitions::SetIndexCount(uint8_t count) {
  // 30 is the highest count; the dirty flag is set only on a real change.
  if (count > MAX_USER_INDEXES) Raise(VORLEX_INDEXLIMIT);
  if (FHeader.IndexCount != count) {
    FHeader.IndexCount = count;
    FHeaderDirty = true;
  }
}

int32_t TIndexDefinitions::GetRootPageNumber(uint8_t indexPos) const {
  // Positions 128 and 255 have no root and read as 0.
  return indexPos < INDEX_SLOT_COUNT ? FHeader.RootPages[indexPos] : 0;
}

void TIndexDefinitions::SetRootPageNumber(uint8_t indexPos, int32_t pageNumber) {
  if (indexPos >= INDEX_SLOT_COUNT) throw std::out_of_range("index position without root page");
  if (FHeader.RootPages[indexPos] != pageNumber) {
    FHeader.RootPages[indexPos] = pageNumber;
    FHeaderDirty = true;
  }
}

int32_t TIndexDefinitions::GetDataRootPageNumber(uint8_t indexPos) const {
  return indexPos < INDEX_SLOT_COUNT ? FHeader.DataRootPages[indexPos] : 0;
}

void TIndexDefinitions::SetDataRootPageNumber(uint8_t indexPos, int32_t pageNumber) {
  if (indexPos >= INDEX_SLOT_COUNT) throw std::out_of_range("index position without root page");
  if (FHeader.DataRootPages[indexPos] != pageNumber) {
    FHeader.DataRootPages[indexPos] = pageNumber;
    FHeaderDirty = true;
  }
}

void TIndexDefinitions::SetNextFreePage(int32_t pageNumber) {
  if (FHeader.NextFreePage != pageNumber) {
    FHeader.NextFreePage = pageNumber;
    FHeaderDirty = true;
  }
}

void TIndexDefinitions::SetNextEndingPage(int32_t pageNumber) {
  if (FHeader.NextEndingPage != pageNumber) {
    FHeader.NextEndingPage = pageNumber;
    FHeaderDirty = true;
  }
}

int32_t TIndexDefinitions::GetNextFreePageNumber() const {
  // For example, with an empty chain (0) and NextEndingPage 9, the new page is 9, appended at the
  // end.
  return FHeader.NextFreePage != 0 ? FHeader.NextFreePage : FHeader.NextEndingPage;
}

bool TIndexDefinitions::IsValidPageNumber(int32_t pageNumber) const {
  if (pageNumber == 0) return true;
  // With NextEndingPage 1 only 0 passes; with 5, pages 1..4 pass.
  return FHeader.NextEndingPage > 1 && pageNumber >= 1 && pageNumber < FHeader.NextEndingPage;
}

const TIndexDefinition& TIndexDefinitions::GetIndexDefinition(uint8_t indexPos) const {
  return indexPos < INDEX_SLOT_COUNT ? FSlots[indexPos] : EmptyDefinition();
}

TKeyDescription TIndexDefinitions::GetKeyDescription(uint8_t indexPos) const {
  return KeyDescriptionOf(GetIndexDefinition(indexPos));
}

void TIndexDefinitions::StoreDefinition(uint8_t slot, const TIndexDefinition& definition) {
  TIndexDefinition d = definition;
  ZeroUnstoredMembers(d);
  // Marks the header dirty as well, because callers then write the root pages straight into
  // FHeader without marking it.
  FSlots[slot] = std::move(d);
  FIndexesDirty = true;
  FHeaderDirty = true;
}

void TIndexDefinitions::SetIndexDefinition(uint8_t indexPos, const TIndexDefinition& definition) {
  if (indexPos >= INDEX_SLOT_COUNT) throw std::out_of_range("index position without descriptor");
  StoreDefinition(indexPos, definition);
  // Only the root page is reset here; the data root keeps its value.
  FHeader.RootPages[indexPos] = 0;
}

void TIndexDefinitions::UpdateIndexDefinition(uint8_t indexPos, const TIndexDefinition& definition) {
  if (indexPos >= INDEX_SLOT_COUNT) throw std::out_of_range("index position without descriptor");
  TIndexDefinition& d = FSlots[indexPos];
  // KeySize, KeyFieldCount, the flags and both roots are kept; only the descriptor area becomes
  // dirty.
  d.IndexName = definition.IndexName.substr(0, MAX_INDEXNAME_SIZE);
  d.KeyFields = definition.KeyFields;
  d.KeyDescendingFields = definition.KeyDescendingFields;
  FIndexesDirty = true;
}

// Key fields of a new index: no BLOB field, and (beyond the stored rules)
// every number must name a field and the list must have no gap, so that an
// index that could never be opened again is refused up front.
void TIndexDefinitions::CheckKeyFieldsForAdd(const TIndexDefinition& definition, const TKeyFieldLookup& lookup,
                                             const std::string& indexName) const {
  const TKeyLength length = ComputeKeyLength(definition, lookup);
  // Raise never returns, so the error cases cannot fall through into each other.
  switch (length.Problem) {
    case TKeyFieldProblem::None:
      return;
    case TKeyFieldProblem::BlobField:
      // ProblemField is set only for BlobField, so it is non-null on this path.
      Raise(VORLEX_SEARCHCOLREQD, indexName, length.ProblemField->FieldName);
    case TKeyFieldProblem::Gap:
    case TKeyFieldProblem::UnknownField:
      Raise(VORLEX_INVALIDIDXDESC, indexName, std::to_string(length.ProblemFieldNum));
  }
}

void TIndexDefinitions::AddPrimaryIndex(const TIndexDefinition& definition, const TKeyFieldLookup& lookup) {
  // An automatic primary index may be replaced; a declared one may not be defined again.
  if (FSlots[0].KeySize != 0 && !GetAutoPrimaryIndex()) Raise(VORLEX_PRIMARYKEYREDEFINE, PRIMARY_INDEX_NAME);
  if (definition.KeyFieldCount > MAX_NUM_FLDSINKEY) Raise(VORLEX_INDEXLIMIT);
  CheckKeyFieldsForAdd(definition, lookup, PRIMARY_INDEX_NAME);
  TIndexDefinition d = definition;
  d.IndexName.clear();
  // The primary index is always stored unique and unnamed, which CheckSlot requires of slot 0.
  d.KeyUnique = true;
  StoreDefinition(0, d);
  FHeader.RootPages[0] = 0;
  FHeader.DataRootPages[0] = 0;
}

void TIndexDefinitions::AddSecondaryIndex(const TIndexDefinition& definition, const TKeyFieldLookup& lookup) {
  if (FHeader.IndexCount >= MAX_USER_INDEXES || definition.KeyFieldCount > MAX_NUM_FLDSINKEY) {
    Raise(VORLEX_INDEXLIMIT);
  }
  // The stored name holds 60 characters; compare what will be stored.
  const std::string name = definition.IndexName.substr(0, MAX_INDEXNAME_SIZE);
  if (Trimmed(name).empty()) Raise(VORLEX_INDEXNAMEREQUIRED);
  if (!IsValidIndexNameStart(name)) Raise(VORLEX_INVALIDINDEXNAME, name);
  // Slot 0 is skipped because its name is empty.
  for (uint8_t j = 1; j <= FHeader.IndexCount; ++j) {
    if (SameIndexName(FSlots[j].IndexName, name)) Raise(VORLEX_INDEXEXISTS, name);
  }
  CheckKeyFieldsForAdd(definition, lookup, name);
  // IndexCount is below 30 here, so the new position is at most 30 and never reaches the text slot
  // 31.
  const uint8_t pos = static_cast<uint8_t>(FHeader.IndexCount + 1);
  FHeader.IndexCount = pos;
  StoreDefinition(pos, definition);
  FHeader.RootPages[pos] = 0;
  FHeader.DataRootPages[pos] = 0;
}

void TIndexDefinitions::DeleteIndex(uint8_t indexPos, bool adjustIndexDefinitions) {
  if (indexPos >= INDEX_SLOT_COUNT) throw std::out_of_range("index position without descriptor");
  // Positions 1..30 are shifted only with adjustment; position 0, position 31 and any non-adjusted
  // delete take the branch that only empties roots.
  if (adjustIndexDefinitions && indexPos >= 1 && indexPos <= MAX_USER_INDEXES) {
    // A position past the last secondary index holds nothing to remove; the
    // count must not drop below the indexes that remain.
    if (indexPos <= FHeader.IndexCount) {
      // For example, with IndexCount 3, deleting 1 moves slots 2 and 3 to 1 and 2, together with
      // their roots. Slot 30 is then emptied and the count becomes 2; slot 31 is not touched.
      for (uint8_t p = indexPos; p < MAX_USER_INDEXES; ++p) {
        FSlots[p] = std::move(FSlots[p + 1]);
        FHeader.RootPages[p] = FHeader.RootPages[p + 1];
        FHeader.DataRootPages[p] = FHeader.DataRootPages[p + 1];
      }
      FSlots[MAX_USER_INDEXES] = TIndexDefinition{};
      FHeader.RootPages[MAX_USER_INDEXES] = 0;
      FHeader.DataRootPages[MAX_USER_INDEXES] = 0;
      --FHeader.IndexCount;
    }
  } else if (!(indexPos == 0 && GetAutoPrimaryIndex())) {
    // The caller releases the index's pages, data pages included, so neither
    // root may keep pointing at them.
    FHeader.RootPages[indexPos] = 0;
    FHeader.DataRootPages[indexPos] = 0;
    // Deleting a declared primary index leaves the automatic one in its place. If slot 0 is
    // already automatic, only the dirty flags change.
    if (indexPos == 0) FSlots[0] = MakeAutoPrimaryIndexDefinition();
  }
  FHeaderDirty = true;
  FIndexesDirty = true;
}

bool TIndexDefinitions::IndexExists(std::string_view name) const {
  // The cap keeps the loop inside slots 0..30 even for an unchecked count. Slot 0 has an empty
  // name, so a name that trims to empty matches it.
  const uint8_t count = std::min(FHeader.IndexCount, MAX_USER_INDEXES);
  for (uint8_t j = 0; j <= count; ++j) {
    if (SameIndexName(FSlots[j].IndexName, name)) return true;
  }
  return false;
}

// Only the first key field is looked at.
bool TIndexDefinitions::GetAutoPrimaryIndex() const { return FSlots[0].KeyFields[0] == kRecordIdFieldNum; }

void TIndexDefinitions::EncodeDescriptors(uint8_t* area) const {
  std::memset(area, 0, INDEX_DEFINITIONS_SIZE);
  const uint8_t count = std::min(FHeader.IndexCount, MAX_USER_INDEXES);
  // Slot j lies at j * 768. Slots past IndexCount stay zero even if memory still holds something
  // there.
  for (uint8_t j = 0; j <= count; ++j) EncodeIndexDefinition(FSlots[j], area + j * INDEX_DEFINITION_SIZE);
  // The text slot always lies at 31 * 768 = 23808.
  EncodeIndexDefinition(FSlots[TEXT_INDEX_POS], area + TEXT_INDEX_POS * INDEX_DEFINITION_SIZE);
}

void TIndexDefinitions::DecodeDescriptors(const uint8_t* area) {
  FSlots.fill(TIndexDefinition{});
  const uint8_t count = std::min(FHeader.IndexCount, MAX_USER_INDEXES);
  // Relies on the IndexCount already held; with a count of 2, slots 3..30 stay zero.
  for (uint8_t j = 0; j <= count; ++j) FSlots[j] = DecodeIndexDefinition(area + j * INDEX_DEFINITION_SIZE);
  FSlots[TEXT_INDEX_POS] = DecodeIndexDefinition(area + TEXT_INDEX_POS * INDEX_DEFINITION_SIZE);
}

// ---- header check -------------------------------------------------------------

void TIndexDefinitions::CheckSlot(uint8_t pos, const TKeyFieldLookup& lookup, uint32_t maxKeyLength) const {
  const TIndexDefinition& d = FSlots[pos];
  if (pos == 0) {
    // The primary slot must be unnamed, unique and have at least one key field.
    if (!d.IndexName.empty() || !d.KeyUnique || d.KeyFields[0] == 0) HeaderCorrupt();
  } else {
    if (!IsValidIndexNameStart(d.IndexName) || d.IndexName.size() > MAX_INDEXNAME_SIZE) HeaderCorrupt();
    // Names must be unique among positions 1..IndexCount.
    for (uint8_t k = 1; k <= FHeader.IndexCount; ++k) {
      if (k != pos && SameIndexName(FSlots[k].IndexName, d.IndexName)) HeaderCorrupt();
    }
  }
  if (d.KeyFieldCount < 1 || d.KeyFieldCount > MAX_NUM_FLDSINKEY) HeaderCorrupt();
  const TKeyLength length = ComputeKeyLength(d, lookup);
  if (length.Problem != TKeyFieldProblem::None) HeaderCorrupt();
  // For example, with 1024-byte pages the limit is (1024 - 13) / 3 = 337.
  if (length.Length < 1 || length.Length > maxKeyLength) HeaderCorrupt();
  // Key building walks KeyFieldCount entries and pages hold KeySize bytes per
  // key: both must agree with the field list, or keys would be built past
  // their buffers.
  if (length.FieldCount != d.KeyFieldCount) HeaderCorrupt();
  if (d.KeySize != length.KeySize(d.KeyUnique)) HeaderCorrupt();
  if (d.KeyCompressionType > BOTH_COMPRESS) HeaderCorrupt();
  if (!IsValidPageNumber(FHeader.RootPages[pos]) || !IsValidPageNumber(FHeader.DataRootPages[pos])) {
    HeaderCorrupt();
  }
}

void TIndexDefinitions::CheckTextSlot(const TKeyFieldLookup& lookup) const {
  const TIndexDefinition& d = FSlots[TEXT_INDEX_POS];
  // KeyFieldCount is bounded only from above; the text slot may list no fields at all.
  if (d.KeyFieldCount > MAX_NUM_FLDSINKEY || d.IndexName != TEXT_INDEX_NAME || d.KeySize != TEXT_KEY_SIZE ||
      d.KeyCompressionType != BOTH_COMPRESS || !d.NoKeyStatistics) {
    HeaderCorrupt();
  }
  // All 128 entries are scanned, skipping zeros, with no check for gaps.
  for (uint16_t fieldNum : d.KeyFields) {
    if (fieldNum == 0) continue;
    if (fieldNum == kRecordIdFieldNum || fieldNum == kRecordHashFieldNum) HeaderCorrupt();
    const TKeyFieldInfo* info = lookup ? lookup(fieldNum) : nullptr;
    if (info == nullptr) HeaderCorrupt();
    const bool isString = info->DataType == kTypeString;
    // Unlike ordinary keys, the text index accepts memo BLOBs as well as strings.
    const bool isMemo = info->DataType == kTypeBlob && info->SubType == kSubtypeMemo;
    if (!isString && !isMemo) HeaderCorrupt();
  }
  if (!IsValidPageNumber(FHeader.RootPages[TEXT_INDEX_POS]) ||
      !IsValidPageNumber(FHeader.DataRootPages[TEXT_INDEX_POS])) {
    HeaderCorrupt();
  }
}

void TIndexDefinitions::CheckHeader(const TKeyFieldLookup& lookup, uint32_t indexPageSize) const {
  // Page I/O and capacity rest on a sane page size and end-of-file number.
  if (indexPageSize < MIN_PAGE_SIZE || indexPageSize > MAX_PAGE_SIZE) HeaderCorrupt();
  if (FHeader.NextEndingPage < 1) HeaderCorrupt();
  // Must hold before the slot loop, whose bound is IndexCount; a larger count would reach the text
  // slot or beyond.
  if (FHeader.IndexCount > MAX_USER_INDEXES) HeaderCorrupt();
  if (!IsValidPageNumber(FHeader.NextFreePage)) HeaderCorrupt();
  // With 16384-byte pages the page limit is (16384 - 13) / 3 = 5457, so MAX_KEYLEN 4106 applies.
  const uint32_t maxKeyLength = std::min(MAX_KEYLEN, MaxKeyLengthForPageSize(indexPageSize));
  for (uint8_t j = 0; j <= FHeader.IndexCount; ++j) CheckSlot(j, lookup, maxKeyLength);
  CheckTextSlot(lookup);
}

}  // namespace vorlex
