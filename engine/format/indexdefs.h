// Index descriptors of a table's index file.
//
// The index file holds, after its 512-byte header, an area of 32 stored index
// descriptors of 768 bytes each: slot 0 the primary index, slots
// 1..IndexCount the secondary indexes in order and slot 31 the text index;
// all other slots are zero. A TIndexDefinition is one descriptor in memory.
// TIndexDefinitions keeps the 32 slots of one open index file together with
// the index-related header fields (IndexCount, root pages, free-page chain
// head, next page at the end), and implements the descriptor operations of
// the index file: installing, adding and deleting indexes, the root page
// bookkeeping, the encoding of the descriptor area and the descriptor rules
// checked when the file is opened.
//
// Nothing here touches the file or the block cache; the index file object
// copies the header fields in and out and reads and writes the encoded area.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace vorlex {

struct TIndexHeader;

// ---- index positions --------------------------------------------------------

inline constexpr uint8_t MAX_USER_INDEXES = 30;
inline constexpr uint8_t TEXT_INDEX_POS = 31;
// Cursor position value: no index, physical record order.
inline constexpr uint8_t PHYSICAL_INDEX_POS = 255;
// Position value of a page buffer initialised without any key description.
inline constexpr uint8_t NULL_INDEX_POS = 128;
inline constexpr size_t INDEX_SLOT_COUNT = 32;

// ---- limits -----------------------------------------------------------------

inline constexpr size_t MAX_INDEXNAME_SIZE = 60;
inline constexpr size_t MAX_NUM_FLDSINKEY = 128;
inline constexpr uint32_t MAX_KEYLEN = 4106;
inline constexpr uint16_t AUTO_PRIMARYKEY_SIZE = 5;
inline constexpr uint16_t TEXT_KEY_SIZE = 68;
// Bytes of the record identifier appended to every key of a non-unique index.
inline constexpr uint16_t KEY_RECORDID_SUFFIX_SIZE = 4;
// Key bytes taken by the two pseudo-fields of the record header.
inline constexpr uint16_t RECORDID_KEY_SIZE = 5;
inline constexpr uint16_t RECORDHASH_KEY_SIZE = 17;
inline constexpr const char* TEXT_INDEX_NAME = "Sys Text";
// Index name used in messages about the primary index.
inline constexpr const char* PRIMARY_INDEX_NAME = "Primary";

// ---- leaf key compression ---------------------------------------------------

inline constexpr uint8_t NO_COMPRESS = 0;
inline constexpr uint8_t DUPBYTE_COMPRESS = 1;
inline constexpr uint8_t TRAILBYTE_COMPRESS = 2;
inline constexpr uint8_t BOTH_COMPRESS = 3;
// Largest duplicate or trailing count one page entry can carry.
inline constexpr uint8_t MAX_COMPRESS_COUNT = 254;

// ---- pages ------------------------------------------------------------------

inline constexpr uint32_t MIN_PAGE_SIZE = 1024;
inline constexpr uint32_t MAX_PAGE_SIZE = 16384;
inline constexpr uint32_t DEFAULT_PAGE_SIZE = 4096;
inline constexpr uint32_t PAGE_HEADER_SIZE = 13;
// Bytes an in-memory page entry carries after its key: number (4), lower-key
// count (4), duplicate count (1), trailing count (1).
inline constexpr uint32_t KEY_DATA = 10;

inline constexpr uint8_t ROOT_NODE = 0;
inline constexpr uint8_t INTERNAL_NODE = 1;
inline constexpr uint8_t EXTERNAL_NODE = 2;
inline constexpr uint8_t BOTH_NODE = 3;
inline constexpr uint8_t DATA_NODE = 4;

// ---- index file layout ------------------------------------------------------

inline constexpr size_t INDEX_DEFINITION_SIZE = 768;
inline constexpr size_t INDEX_DEFINITIONS_OFFSET = 512;
inline constexpr size_t INDEX_DEFINITIONS_SIZE = INDEX_SLOT_COUNT * INDEX_DEFINITION_SIZE;  // 24576
// Page N (from 1) lies at INDEX_PAGES_OFFSET + (N - 1) * IndexPageSize.
inline constexpr size_t INDEX_PAGES_OFFSET = INDEX_DEFINITIONS_OFFSET + INDEX_DEFINITIONS_SIZE;  // 25088

// Byte offsets inside the stored 768-byte descriptor.
namespace idef {
inline constexpr size_t kIndexName = 0;  // length-prefixed, 60 characters
inline constexpr size_t kKeySize = 61;
inline constexpr size_t kKeyForeign = 63;
inline constexpr size_t kKeyForeignRule = 64;
inline constexpr size_t kKeyForeignTable = 65;  // length-prefixed, 60 characters
inline constexpr size_t kKeyDescending = 126;
inline constexpr size_t kKeyCaseInsensitive = 127;
inline constexpr size_t kKeyUnique = 128;
inline constexpr size_t kKeyCompressionType = 129;
inline constexpr size_t kKeyFieldCount = 130;
inline constexpr size_t kKeyDescendingFields = 131;  // 128 x 1 byte
inline constexpr size_t kKeyFields = 259;            // 128 x uint16
inline constexpr size_t kNoKeyStatistics = 515;
inline constexpr size_t kIndexChanged = 516;
inline constexpr size_t kRemoveIndex = 517;
inline constexpr size_t kEmptySpace = 518;
inline constexpr size_t kEmptySpaceSize = 250;
}  // namespace idef

// One index descriptor. Key field k (1..128) is element k - 1 of KeyFields and
// KeyDescendingFields; the list of key fields ends at the first 0.
struct TIndexDefinition {
  std::string IndexName;
  uint16_t KeySize = 0;
  bool KeyForeign = false;         // unused, kept zero
  uint8_t KeyForeignRule = 0;      // unused, kept zero
  std::string KeyForeignTable;     // unused, kept empty
  bool KeyDescending = false;
  bool KeyCaseInsensitive = false;
  bool KeyUnique = false;
  uint8_t KeyCompressionType = NO_COMPRESS;
  uint8_t KeyFieldCount = 0;
  std::array<bool, MAX_NUM_FLDSINKEY> KeyDescendingFields{};
  std::array<uint16_t, MAX_NUM_FLDSINKEY> KeyFields{};
  bool NoKeyStatistics = false;
  bool IndexChanged = false;       // transient flag of a restructure
  bool RemoveIndex = false;        // transient flag of a restructure
  std::array<uint8_t, idef::kEmptySpaceSize> EmptySpace{};

  bool operator==(const TIndexDefinition&) const = default;
};

// Writes all 768 bytes of the descriptor.
void EncodeIndexDefinition(const TIndexDefinition& definition, uint8_t* out);
// Reads 768 bytes; stored name lengths beyond 60 are cut to 60.
TIndexDefinition DecodeIndexDefinition(const uint8_t* in);

// The primary descriptor of a table without a declared primary key: unique,
// one key field RecordID, KeySize 5.
TIndexDefinition MakeAutoPrimaryIndexDefinition();
// The default text-index descriptor of slot 31: "Sys Text", KeySize 68,
// both compressions, no key statistics, no key fields.
TIndexDefinition MakeTextIndexDefinition();

// ---- key size ---------------------------------------------------------------

// What the key-size computation needs to know about one field.
struct TKeyFieldInfo {
  uint16_t FieldNum = 0;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint32_t DataSize = 0;
  std::string FieldName;
};

// Finds a stored field by its field number; nullptr when there is none. The
// pseudo-fields RecordID (65535) and RecordHash (65534) are never asked for.
using TKeyFieldLookup = std::function<const TKeyFieldInfo*(uint16_t fieldNum)>;

// Bytes a field's value takes in a key, without its null-indicator byte: 8 for
// BCD fields, the field's DataSize for every other type.
uint32_t IndexedFieldSize(const TKeyFieldInfo& field);

enum class TKeyFieldProblem : uint8_t {
  None,
  Gap,           // a non-zero key field after the first zero entry
  UnknownField,  // the number names no field
  BlobField,     // BLOB fields cannot be key fields
};

struct TKeyLength {
  // Sum over the key fields of indexed size + 1, without the record suffix.
  uint32_t Length = 0;
  // Key fields listed before the first zero entry.
  uint16_t FieldCount = 0;
  TKeyFieldProblem Problem = TKeyFieldProblem::None;
  // Key field position (from 1) and field number of the first problem.
  uint16_t ProblemPosition = 0;
  uint16_t ProblemFieldNum = 0;
  // The lookup result of the problem field (BlobField only).
  const TKeyFieldInfo* ProblemField = nullptr;

  // The stored key size: the length plus the record suffix of a non-unique
  // index.
  uint32_t KeySize(bool unique) const { return Length + (unique ? 0 : KEY_RECORDID_SUFFIX_SIZE); }
};

// Walks all 128 key field entries of the descriptor and sums their key
// bytes; stops at the first problem.
TKeyLength ComputeKeyLength(const TIndexDefinition& definition, const TKeyFieldLookup& lookup);

// Largest key length (without suffix) a page of the given size accepts: at
// least three keys must fit its data area.
uint32_t MaxKeyLengthForPageSize(uint32_t indexPageSize);

// ---- key description of a page ----------------------------------------------

// What an index page needs from its index's descriptor.
struct TKeyDescription {
  uint16_t KeySize = 0;
  bool KeyUnique = false;
  uint8_t KeyCompressionType = NO_COMPRESS;
  bool NoKeyStatistics = false;

  bool operator==(const TKeyDescription&) const = default;
};

TKeyDescription KeyDescriptionOf(const TIndexDefinition& definition);

// Index names: a name starts with an ASCII letter, an underscore or a
// character of code 128..254. Names compare trimmed (characters up to blank
// removed at both ends) and case-insensitively.
bool IsValidIndexNameStart(std::string_view name);
bool SameIndexName(std::string_view a, std::string_view b);

// ---- the descriptors of one index file --------------------------------------

// Index-related fields of the index header, copied in and out by the index
// file's header code.
struct TIndexHeaderFields {
  int32_t NextFreePage = 0;
  int32_t NextEndingPage = 1;
  uint8_t IndexCount = 0;
  std::array<int32_t, INDEX_SLOT_COUNT> RootPages{};
  std::array<int32_t, INDEX_SLOT_COUNT> DataRootPages{};

  bool operator==(const TIndexHeaderFields&) const = default;
};

class TIndexDefinitions {
 public:
  TIndexDefinitions();

  // Table and database names used in error messages.
  void SetTableName(std::string name) { FTableName = std::move(name); }
  const std::string& TableName() const { return FTableName; }
  void SetDatabaseName(std::string name) { FDatabaseName = std::move(name); }
  const std::string& DatabaseName() const { return FDatabaseName; }

  // All slots zero, no secondary indexes, empty roots, no free pages, next
  // page 1 (a newly created index file). Marks header and descriptors dirty.
  void Clear();

  // ---- header fields ----

  const TIndexHeaderFields& HeaderFields() const { return FHeader; }
  // Takes over the fields read from the file; does not mark anything dirty.
  void SetHeaderFields(const TIndexHeaderFields& fields) { FHeader = fields; }
  void CopyToHeader(TIndexHeader& header) const;
  void CopyFromHeader(const TIndexHeader& header);

  uint8_t GetIndexCount() const { return FHeader.IndexCount; }
  void SetIndexCount(uint8_t count);
  int32_t GetRootPageNumber(uint8_t indexPos) const;
  void SetRootPageNumber(uint8_t indexPos, int32_t pageNumber);
  int32_t GetDataRootPageNumber(uint8_t indexPos) const;
  void SetDataRootPageNumber(uint8_t indexPos, int32_t pageNumber);
  // Head of the free-page chain (0 = empty chain).
  int32_t GetNextFreePage() const { return FHeader.NextFreePage; }
  void SetNextFreePage(int32_t pageNumber);
  int32_t GetNextEndingPage() const { return FHeader.NextEndingPage; }
  void SetNextEndingPage(int32_t pageNumber);
  // The page a new page should use: the head of the free chain, or the next
  // page at the end of the file when the chain is empty.
  int32_t GetNextFreePageNumber() const;
  void SetNextFreePageNumber(int32_t pageNumber) { SetNextFreePage(pageNumber); }
  // 0, or 1..NextEndingPage - 1 when the file has pages.
  bool IsValidPageNumber(int32_t pageNumber) const;

  // ---- descriptors ----

  // The descriptor at a position 0..31; an all-zero descriptor for any other
  // position (128 and 255 have none).
  const TIndexDefinition& GetIndexDefinition(uint8_t indexPos) const;
  // Key description of a position; zeros for positions without descriptor.
  TKeyDescription GetKeyDescription(uint8_t indexPos) const;
  // Installs a descriptor and empties the index's root. Unused and transient
  // members are stored as zero.
  void SetIndexDefinition(uint8_t indexPos, const TIndexDefinition& definition);
  // Replaces only name and key field lists (field renumbering).
  void UpdateIndexDefinition(uint8_t indexPos, const TIndexDefinition& definition);
  // Installs the primary index in slot 0 (unique, no name, empty roots).
  void AddPrimaryIndex(const TIndexDefinition& definition, const TKeyFieldLookup& lookup);
  // Appends a secondary index at position IndexCount + 1 with empty roots.
  void AddSecondaryIndex(const TIndexDefinition& definition, const TKeyFieldLookup& lookup);
  // Removes an index (the caller releases its pages). With adjustment a
  // secondary index is removed from the list and the later ones move down
  // with their roots; otherwise only the root is emptied, and the primary
  // index turns into the automatic primary index.
  void DeleteIndex(uint8_t indexPos, bool adjustIndexDefinitions);
  // Some position 0..IndexCount has that name.
  bool IndexExists(std::string_view name) const;
  // The primary index is the automatic one (first key field RecordID).
  bool GetAutoPrimaryIndex() const;

  // ---- stored area ----

  // Writes the 24576-byte area: slots 0..IndexCount and 31, all others zero.
  void EncodeDescriptors(uint8_t* area) const;
  // Reads slots 0..IndexCount (at most 30) and 31 from the area; the other
  // slots become zero. Uses the IndexCount already held, so the header must
  // have been taken over first. Marks nothing dirty.
  void DecodeDescriptors(const uint8_t* area);

  // Checks the header fields and the descriptors against the table's fields
  // and page size; raises 8961 on the first violation.
  void CheckHeader(const TKeyFieldLookup& lookup, uint32_t indexPageSize) const;

  // ---- dirty state ----

  bool HeaderDirty() const { return FHeaderDirty; }
  bool IndexesDirty() const { return FIndexesDirty; }
  void MarkHeaderDirty() { FHeaderDirty = true; }
  void MarkIndexesDirty() { FIndexesDirty = true; }
  void ClearHeaderDirty() { FHeaderDirty = false; }
  void ClearIndexesDirty() { FIndexesDirty = false; }

 private:
  [[noreturn]] void Raise(uint16_t code, std::string indexName = {}, std::string fieldName = {}) const;
  [[noreturn]] void HeaderCorrupt() const;
  void CheckKeyFieldsForAdd(const TIndexDefinition& definition, const TKeyFieldLookup& lookup,
                            const std::string& indexName) const;
  void CheckSlot(uint8_t pos, const TKeyFieldLookup& lookup, uint32_t maxKeyLength) const;
  void CheckTextSlot(const TKeyFieldLookup& lookup) const;
  void StoreDefinition(uint8_t slot, const TIndexDefinition& definition);

  std::string FTableName;
  std::string FDatabaseName;
  TIndexHeaderFields FHeader;
  std::array<TIndexDefinition, INDEX_SLOT_COUNT> FSlots;
  bool FHeaderDirty = false;
  bool FIndexesDirty = false;
};

}  // namespace vorlex
