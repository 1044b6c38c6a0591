// Creating a table and restructuring an existing one.
//
// CreateTable makes a new empty table from field and index descriptors;
// AlterTable brings an existing table to a new set of descriptors while
// keeping its records. Both run on an engine cursor whose table name is set,
// which is closed and was set up for exclusive use. Both validate the new
// structure first (VerifyStructureInformation), which completes the
// descriptors in place: names trimmed, sizes, offsets and key sizes
// computed, the automatic primary index filled in. Nothing is written when
// validation fails.
//
// Field identity. The FieldNum of a new field descriptor ties it to the
// field of the old table with the same number: its values are carried over
// (converted when the type changed, see fieldconversion.h). An old field
// whose number no new descriptor carries is dropped; a new descriptor whose
// number the old table does not have starts empty. Names play no part, so a
// field renamed under its old number keeps its data. After a restructure the
// fields are numbered by their positions again.
//
// Kinds of alteration, chosen by comparing the new structure with the table:
// - a full restructure when a header property that shapes the files
//   (encryption, password, page or block size, locale) or any field by
//   position changed: a new table is built whole beside the old one, under
//   the hidden name of a replacement (pendingops.h), and every record is
//   copied into it; the old table's files are replaced only at the very
//   end, by renames under an intent, and a failure or a stop before that
//   point leaves them exactly as they were;
// - an index rebuild when only indexes changed: the changed indexes are
//   emptied and filled again from the records, in place, with a copy of the
//   index file beside the table to fall back on (named in an intent until
//   the data file is about to change);
// - otherwise only the descriptors and the header are rewritten (names,
//   descriptions, versions, ...), without touching any record.
//
// Values that cannot be carried over (a dropped field, a value that does not
// convert, a record refused by a new unique index or a validity check) are
// data loss, never an error: each is reported through the data-lost
// callback, which decides whether the alteration goes on. Without a callback
// the alteration goes on and the data is dropped. A value that is carried
// over but not whole (a text cut to a shorter field, digits beyond fewer
// decimals, see ConvertFieldValue) is lost data too: it is reported as
// dlFieldConversion with the record's detail marked ValueCut, and when the
// alteration goes on the record keeps the cut value.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/fielddefs.h"
#include "engine/format/indexdefs.h"
#include "engine/maintenance/dataloss.h"

namespace vorlex {

class TDataCursor;
class TDataEngine;

// ---- data loss and callbacks ---------------------------------------------------------

// The percentage done, 0..100.
using TAlterProgressCallback = std::function<void(void* clientData, uint16_t percentDone)>;
// A value or record is about to be lost. contextInfo names the field or the
// index concerned (may be empty). continueIt starts true and stopAsking
// false, once per alteration: clearing continueIt stops the alteration
// (the table stays as it was); setting stopAsking suppresses every further
// call of this alteration, and the last continueIt then stands.
using TDataLostCallback =
    std::function<void(void* clientData, TDataLossCause cause, const std::string& contextInfo,
                       bool& continueIt, bool& stopAsking)>;

// ---- the full-text index -----------------------------------------------------------------

using TCharSet = std::bitset<256>;

// Parameters of the full-text index ("Sys Text", position 31). This engine
// keeps the full-text descriptor as an inert descriptor and collects no
// words, so the parameters are not stored with the table: a table's current
// parameters are the defaults.
struct TTextIndexParams {
  std::vector<std::string> StopWords;
  TCharSet SpaceChars;
  TCharSet IncludeChars;

  bool operator==(const TTextIndexParams&) const = default;
};

// The engine's defaults: no stop words, blanks, control characters and
// punctuation as separators, no extra word characters.
TTextIndexParams DefaultTextIndexParams();

// ---- the structure of a table ------------------------------------------------------------

struct TNewTableStructure {
  // 0 is the standard bytewise collation.
  int32_t NewLocaleID = 0;
  uint16_t NewUserMajorVersion = 0;
  uint16_t NewUserMinorVersion = 0;
  bool NewEncrypted = false;
  std::string NewPassword;
  // At most 100 characters are kept.
  std::string NewDescription;
  int32_t NewIndexPageSize = static_cast<int32_t>(DEFAULT_PAGE_SIZE);
  int32_t NewBlobBlockSize = 512;
  // -1 on alter keeps the table's current value.
  int32_t NewLastAutoIncID = 0;
  // None: the defaults (create) or the current ones (alter); likewise an
  // empty character set.
  std::optional<std::vector<std::string>> NewTextIndexStopWords;
  TCharSet NewTextIndexSpaceChars;
  TCharSet NewTextIndexIncludeChars;
  // The new fields in their physical order (NumberOfFields is their count).
  std::vector<TFieldDefinition> FieldDefinitions;
  // Secondary indexes in IndexDefinitions[1..NumberOfIndexes].
  uint8_t NumberOfIndexes = 0;
  // Entry 0 the primary index (no key fields: the automatic primary index on
  // RecordID), entries 1..NumberOfIndexes the secondary indexes, entry 31
  // the full-text index.
  std::array<TIndexDefinition, INDEX_SLOT_COUNT> IndexDefinitions{};
};

// ---- engine settings of the maintenance operations -------------------------------------

struct TMaintenanceSettings {
  // Kept for callers that set it: the new table of a restructure (and of
  // an upgrade) is always built in the table's own directory now, so that
  // it takes the old one's place by renames within that directory.
  bool TempTablesInDataDirectory = false;
  // Memory an alteration may use for sorting the keys of the indexes it
  // builds; indexes whose keys need more are filled record by record.
  uint64_t SortMemory = 256ull << 20;
};

// Kept beside the engine object (keyed by its address) until the engine
// carries them itself.
TMaintenanceSettings& GetMaintenanceSettings(const TDataEngine& engine);
void ForgetMaintenanceSettings(const TDataEngine& engine);

// ---- preconditions ---------------------------------------------------------------------

// Each raises an engine error naming the cursor's table and database.
// 10229 while the cursor's directory is in a transaction.
void CheckTransaction(const TDataCursor& cursor);
// 10031 when the cursor is open.
void CheckNotOpen(const TDataCursor& cursor);
// 10253 when the cursor was not set up for exclusive use.
void CheckExclusive(const TDataCursor& cursor);
// 11013 when the cursor is read-only.
void CheckNotReadOnly(const TDataCursor& cursor);

// ---- validation --------------------------------------------------------------------------

// Page and block sizes are rounded up to the next multiple of 8.
int32_t RoundUpToMultipleOf8(int32_t size);

// Checks the header properties (10015 password, 15878 locale, 9492 field
// count, 9487 page size or index count, 9498 block size), then the fields
// with offset recalculation and the indexes. The descriptors are completed
// in place. Errors carry the cursor's table and database names.
void VerifyStructureInformation(const TDataCursor& cursor, int32_t newLocaleID, bool newEncrypted,
                                std::string_view newPassword, int32_t newIndexPageSize,
                                int32_t newBlobBlockSize, int32_t newLastAutoIncID,
                                std::span<TFieldDefinition> fields, uint8_t numberOfIndexes,
                                std::array<TIndexDefinition, INDEX_SLOT_COUNT>& indexes,
                                bool allowExpressionFields);
void VerifyStructureInformation(const TDataCursor& cursor, TNewTableStructure& structure,
                                bool allowExpressionFields);

// Field rules: names (10038), field numbers, types, lengths, compression and
// expression fields (10000), Default/Minimum/Maximum texts (10006). Names
// are trimmed and cut to 60 characters; Length, Decimals, DataSize and
// DataDecimals follow the type; with updateOffsets every Offset is the
// running offset from 25.
void VerifyFieldInformation(const TDataCursor& cursor, bool updateOffsets, std::span<TFieldDefinition> fields,
                            bool allowExpressionFields);

// Index rules for the primary index and secondary indexes 1..numberOfIndexes
// (10022, 10027 names; 10023 key fields; 12292 BLOB key fields; 10026 key
// sizes) and the full-text entry 31. Writes back KeyFieldCount and KeySize;
// an empty primary entry becomes the automatic primary index.
void VerifyIndexInformation(const TDataCursor& cursor, int32_t newLocaleID, int32_t newIndexPageSize,
                            std::span<const TFieldDefinition> fields, uint8_t numberOfIndexes,
                            std::array<TIndexDefinition, INDEX_SLOT_COUNT>& indexes);

// The smallest standard page size (4096, 8192 or 16384) whose keys fit the
// largest key of the given indexes.
int32_t GetMaxPageSize(std::span<const TFieldDefinition> fields, uint8_t numberOfIndexes,
                       const std::array<TIndexDefinition, INDEX_SLOT_COUNT>& indexes);

// ---- change tests ----------------------------------------------------------------------

// Number, type, size, decimals, required flag, case, compression, a change
// to an auto-increment subtype, or the Default/Minimum/Maximum texts
// (compared case-insensitively). Names and descriptions do not count.
bool FieldDefinitionHasChanged(const TFieldDefinition& oldField, const TFieldDefinition& newField);

// Key size and flags, or any key field by position: its number, its
// descending flag, or the old field against the new field of that number.
// A key field number naming no new field raises 9985.
bool IndexDefinitionHasChanged(const TDataCursor& cursor, const TIndexDefinition& oldIndex,
                               const TIndexDefinition& newIndex, std::span<const TFieldDefinition> oldFields,
                               std::span<const TFieldDefinition> newFields);

// Numbers the fields by their positions (from 1) and rewrites the key field
// references of the indexes (0..numberOfIndexes and 31) to match.
void ResetFieldNumbers(std::span<TFieldDefinition> fields, uint8_t numberOfIndexes,
                       std::array<TIndexDefinition, INDEX_SLOT_COUNT>& indexes);

// ---- field mappings (result sets) -------------------------------------------------------

// Each field's origin: the table name, "." and the field name; its own
// number; the cursor's directory.
void SetDefaultFieldMapping(const TDataCursor& cursor, std::span<TFieldDefinition> fields);
// Validates a field mapping without recomputing its offsets and fills in the
// origins; the caller installs the descriptors in its cursor.
void SetFieldMapping(const TDataCursor& cursor, std::span<TFieldDefinition> fields);

// ---- the operations ------------------------------------------------------------------------

// Creates the cursor's table (13060 when it exists and overwriteExisting is
// false) and opens the cursor on it when leaveOpen. The cursor must be
// closed, exclusive and writable. On any failure the cursor is closed.
void CreateTable(TDataCursor& cursor, TNewTableStructure& structure, bool overwriteExisting, bool leaveOpen);

struct TAlterOptions {
  // Do not keep the old files as backups (".dbk", ".ibk", ".bbk").
  bool SuppressBackups = false;
  TAlterProgressCallback Progress;
  void* ProgressClientData = nullptr;
  TDataLostCallback DataLost;
  void* DataLostClientData = nullptr;
  // When given, filled before each data-lost call with the record the
  // report is about (zeroed for a report that concerns no single record).
  TDataLossDetail* LossDetail = nullptr;
  // When set, a restructure that copies the records tells it of every live
  // record whose stored hash does not match its data (damaged data, which
  // is carried over as it is and gets a new hash), with the line a verify
  // writes for it. Costs one hash per record; nothing when not set.
  std::function<void(void* clientData, const std::string& logMessage)> Log;
  void* LogClientData = nullptr;
};

enum class TAlterKind : uint8_t { DescriptorsOnly, IndexRebuild, FullRestructure };

struct TAlterResult {
  TAlterKind Kind = TAlterKind::DescriptorsOnly;
  // The data-lost callback stopped the alteration: the table is as it was.
  bool Stopped = false;
};

// Restructures the cursor's table to the new structure. The cursor must be
// closed, exclusive and writable; it is closed again afterwards.
TAlterResult AlterTable(TDataCursor& cursor, TNewTableStructure& structure,
                        const TAlterOptions& options = {});

}  // namespace vorlex
