// Tables of the earlier engine formats (format versions 0 to 5).
//
// Earlier generations of the engine wrote tables that the current engine
// refuses to open (12035); the upgrade rewrites them into the current format.
// This unit knows those earlier layouts:
//
// - the codecs of every stored structure of the earlier formats: the 127-byte
//   data header, the 265-byte (versions 0..2) and 768-byte (versions 3..5)
//   field descriptors, the 9-byte record header and the value encodings that
//   differ from today's (BLOB references as byte offsets below version 4, as
//   an 8-byte reference whose block part is a byte offset in version 4; BCD
//   values as an 8-byte fixed-point number below version 5), the 2560-byte
//   (versions 0..2) and 4096-byte (versions 3..5) index headers with their
//   index descriptors, and the 512-byte BLOB header with blocks linked by
//   byte offsets below version 5;
// - how an old table's language and sort identifiers make a locale, and the
//   conversion of default, minimum and maximum texts between the locale
//   formats of versions below 5 and the standard formats of today;
// - a writer that builds a complete old-format table (data, index and BLOB
//   file) from a schema and records, for tests and demonstrations;
// - a reader over the three files of an old table that checks every count
//   and link it relies on before using it.
//
// Layout of an old data file: the 127-byte header, then FieldCount field
// descriptors of the version's size, then NextEndingRecord - 1 record slots
// of RecordLength bytes, all packed one after the other. A record slot is the
// 9-byte record header followed by each field's null-indicator byte and value
// at the field's Offset. Old index files hold their descriptors inside the
// header; pages of versions 3..5 are 4096 bytes, page N at offset N * 4096.
// Old BLOB files have the 512-byte header and then blocks of BlobBlockSize
// bytes; block N lies at 512 + (N - 1) * BlobBlockSize.
//
// Encrypted tables of the earlier formats were scrambled with constants this
// engine does not have: they are recognised by their header and refused
// (10498) before anything else of them is read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/blobblocks.h"
#include "engine/format/fielddefs.h"
#include "engine/format/indexdefs.h"
#include "engine/platform/osfile.h"

namespace vorlex {

// The last format version that is an earlier one; version 6 is current.
inline constexpr uint8_t LAST_OLD_VERSION = 5;

// ---- data header --------------------------------------------------------------

inline constexpr size_t OLD_DATA_HEADER_SIZE = 127;
inline constexpr size_t OLD_DESCRIPTION_SIZE = 50;
inline constexpr size_t OLD_PASSWORD_SIZE = 15;

namespace olddata {
inline constexpr size_t kUpdateStamp = 0;
inline constexpr size_t kBlobBlockSize = 4;
inline constexpr size_t kVersionNum = 8;
inline constexpr size_t kNextFreeRecord = 9;
inline constexpr size_t kNextEndingRecord = 13;
inline constexpr size_t kLastRecordID = 17;
inline constexpr size_t kRecordLength = 21;
inline constexpr size_t kFieldCount = 23;
inline constexpr size_t kBlobFieldCount = 25;
inline constexpr size_t kLastUpdated = 27;
inline constexpr size_t kDescription = 35;  // length-prefixed, 50 characters
inline constexpr size_t kEncrypted = 86;
inline constexpr size_t kPassword = 87;  // length-prefixed, 15 characters, scrambled
inline constexpr size_t kLanguageID = 103;
inline constexpr size_t kSortID = 105;
inline constexpr size_t kUserMajorVersion = 107;
inline constexpr size_t kUserMinorVersion = 109;
inline constexpr size_t kIsDirty = 111;
inline constexpr size_t kLastBlobSignature = 112;
inline constexpr size_t kLastEngineVersion = 116;
inline constexpr size_t kEmptySpace = 124;  // 3 bytes
}  // namespace olddata

struct TOldDataHeader {
  int32_t UpdateStamp = 0;
  int32_t BlobBlockSize = 0;
  uint8_t VersionNum = 0;
  int32_t NextFreeRecord = 0;
  int32_t NextEndingRecord = 1;
  int32_t LastRecordID = 0;
  uint16_t RecordLength = 0;
  uint16_t FieldCount = 0;
  uint16_t BlobFieldCount = 0;
  double LastUpdated = 0;
  std::string Description;
  bool Encrypted = false;
  // The stored password field as it is on disk (length byte and scrambled
  // characters); it cannot be read without the old scramble.
  std::array<uint8_t, OLD_PASSWORD_SIZE + 1> Password{};
  uint16_t LanguageID = 0;
  uint16_t SortID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool IsDirty = false;
  int32_t LastBlobSignature = 0;
  // Version of the engine that last wrote the file, fixed point with four
  // decimals (2.0 is 20000).
  int64_t LastEngineVersion = 0;

  bool operator==(const TOldDataHeader&) const = default;
};

// out/in hold OLD_DATA_HEADER_SIZE bytes.
void EncodeOldDataHeader(const TOldDataHeader& header, uint8_t* out);
TOldDataHeader DecodeOldDataHeader(const uint8_t* in);

// Whether the first OLD_DATA_HEADER_SIZE bytes of a data file of fileSize
// bytes can be the header of a table of an earlier format. The earlier
// formats carry no signature, so this is what tells such a table from a
// file that is none: a version 0..5; the encryption and dirty flags 0 or 1;
// a description within its 50 characters; 1..1024 fields, at most 128 of
// them BLOB fields, each taking at least a null byte and a value byte of a
// record of at least the record header; a free slot and an identifier that
// are no negative numbers, the free slot one of the slots; a BLOB block size
// within the formats' limits when the table has BLOB fields; and a file long
// enough for the descriptors and every slot counted. A table whose header
// passes may still be damaged further in (its descriptors, slots or links),
// which the reader finds when it gets there.
bool LooksLikeOldDataHeader(const uint8_t* in, int64_t fileSize);

// ---- field descriptors ----------------------------------------------------------

inline constexpr size_t OLD_V1_FIELD_DEFINITION_SIZE = 265;    // versions 0..2
inline constexpr size_t OLD_V123_FIELD_DEFINITION_SIZE = 768;  // versions 3..5
inline constexpr size_t OLD_FIELDNAME_SIZE = 30;
inline constexpr size_t OLD_TEXT_SIZE = 50;  // description, minimum, maximum, default
inline constexpr size_t OLD_ORIGIN_SIZE = 100;

// Offsets of the 265-byte descriptor of versions 0..2.
namespace oldv1field {
inline constexpr size_t kFieldNum = 0;
inline constexpr size_t kFieldName = 2;     // length-prefixed, 30 characters
inline constexpr size_t kDescription = 33;  // length-prefixed, 50 characters
inline constexpr size_t kDataType = 84;
inline constexpr size_t kSubType = 85;
inline constexpr size_t kLength = 86;  // one byte
inline constexpr size_t kDecimals = 87;
inline constexpr size_t kOffset = 88;
inline constexpr size_t kRequired = 90;
inline constexpr size_t kEncrypted = 91;
inline constexpr size_t kMinimum = 92;  // length-prefixed, 50 characters
inline constexpr size_t kMaximum = 143;
inline constexpr size_t kDefault = 194;
inline constexpr size_t kEmptySpace = 245;  // 20 bytes
}  // namespace oldv1field

// Offsets of the 768-byte descriptor of versions 3..5.
namespace oldv123field {
inline constexpr size_t kFieldNum = 0;
inline constexpr size_t kFieldName = 2;     // length-prefixed, 30 characters
inline constexpr size_t kDescription = 33;  // length-prefixed, 50 characters
inline constexpr size_t kDataType = 84;
inline constexpr size_t kSubType = 85;
inline constexpr size_t kLength = 86;  // one byte
inline constexpr size_t kDecimals = 87;
inline constexpr size_t kDataSize = 88;  // one byte
inline constexpr size_t kDataDecimals = 89;
inline constexpr size_t kOffset = 90;
inline constexpr size_t kRequired = 92;
inline constexpr size_t kCharCase = 93;
inline constexpr size_t kMinimum = 94;  // length-prefixed, 50 characters
inline constexpr size_t kMaximum = 145;
inline constexpr size_t kDefault = 196;
inline constexpr size_t kExpressionField = 247;
inline constexpr size_t kExpressionTokens = 248;
inline constexpr size_t kHidden = 252;
inline constexpr size_t kSortDescending = 253;
inline constexpr size_t kFieldOrigin = 254;  // length-prefixed, 100 characters
inline constexpr size_t kOriginFieldNum = 355;
inline constexpr size_t kFieldPos = 357;
inline constexpr size_t kFieldDatabaseOrigin = 359;  // length-prefixed, 100 characters
inline constexpr size_t kEmptySpace = 460;           // 308 bytes
}  // namespace oldv123field

// One old field descriptor of either size. Members marked with a version
// exist only in that layout and stay zero for the other.
struct TOldFieldDefinition {
  uint16_t FieldNum = 0;
  std::string FieldName;
  std::string Description;
  uint8_t DataType = TYPE_UNKNOWN;
  uint8_t SubType = 0;
  uint8_t Length = 0;
  uint8_t Decimals = 0;
  uint8_t DataSize = 0;      // versions 3..5
  uint8_t DataDecimals = 0;  // versions 3..5
  uint16_t Offset = 0;       // offset of the null-indicator byte in the old record
  bool Required = false;
  bool Encrypted = false;  // versions 0..2
  uint8_t CharCase = 0;    // versions 3..5
  std::string Minimum;     // texts in locale formats below version 5
  std::string Maximum;
  std::string Default;
  bool ExpressionField = false;     // versions 3..5
  uint32_t ExpressionTokens = 0;    // versions 3..5
  bool Hidden = false;              // versions 3..5
  bool SortDescending = false;      // versions 3..5
  std::string FieldOrigin;          // versions 3..5
  uint16_t OriginFieldNum = 0;      // versions 3..5
  uint16_t FieldPos = 0;            // versions 3..5
  std::string FieldDatabaseOrigin;  // versions 3..5

  bool operator==(const TOldFieldDefinition&) const = default;
};

void EncodeOldV1FieldDefinition(const TOldFieldDefinition& definition, uint8_t* out);
TOldFieldDefinition DecodeOldV1FieldDefinition(const uint8_t* in);
void EncodeOldV123FieldDefinition(const TOldFieldDefinition& definition, uint8_t* out);
TOldFieldDefinition DecodeOldV123FieldDefinition(const uint8_t* in);
// Size of one stored descriptor of a version (265 or 768).
size_t OldFieldDefinitionSize(uint8_t version);

// Bytes the value of a field takes in an old record, without its
// null-indicator byte: BCD values are 8 bytes below version 5, BLOB
// references 4 bytes below version 4; everything else as today. 0 for type
// codes that do not occur in tables.
uint32_t OldFieldDataSize(uint8_t version, uint8_t dataType, uint8_t subType, uint16_t length);

// ---- records ----------------------------------------------------------------------

inline constexpr size_t OLD_RECORD_HEADER_SIZE = 9;
namespace oldrec {
inline constexpr size_t kDeleteFlag = 0;
inline constexpr size_t kNextFreeNumber = 1;  // next free slot when deleted, else the slot's own number
inline constexpr size_t kID = 5;
}  // namespace oldrec
inline constexpr uint8_t OLD_RECORD_DELETED = 1;

// The 8-byte fixed-point BCD value of versions below 5: the number times
// 10000 as a signed 64-bit integer.
inline constexpr size_t OLD_BCD_SIZE = 8;

// A BLOB reference below version 5 names its first block by the block's
// byte offset in the BLOB file. The block number of such an offset:
// (offset - 512) div blockSize + 1; 0 for an offset that names no block
// (0, negative, inside the header) or a block size that is not positive.
int32_t OldBlobOffsetToBlockNumber(int64_t offset, int32_t blockSize);
// The byte offset of block number n (n >= 1).
int64_t OldBlobBlockOffset(int32_t blockNumber, int32_t blockSize);

// ---- index header -------------------------------------------------------------------

inline constexpr size_t OLD_V1_INDEX_HEADER_SIZE = 2560;   // versions 0..2
inline constexpr size_t OLD_V23_INDEX_HEADER_SIZE = 4096;  // versions 3..5
inline constexpr size_t OLD_V1_INDEX_DEFINITION_SIZE = 76;
inline constexpr size_t OLD_V23_INDEX_DEFINITION_SIZE = 120;
inline constexpr size_t OLD_INDEX_ENTRY_COUNT = 33;
// Entry of the full-text index in the old lists (version 5).
inline constexpr size_t OLD_TEXT_INDEX_ENTRY = 32;
inline constexpr size_t OLD_INDEXNAME_SIZE = 30;
inline constexpr size_t OLD_MAX_KEY_FIELDS = 16;
// Index pages of versions 3..5: page N (from 1) lies at N * 4096.
inline constexpr size_t OLD_INDEX_PAGE_SIZE = 4096;

namespace oldv1index {
inline constexpr size_t kUpdateStamp = 0;
inline constexpr size_t kEmptySpace1 = 4;
inline constexpr size_t kVersionNum = 8;
inline constexpr size_t kFileSize = 9;
inline constexpr size_t kIndexCount = 13;
inline constexpr size_t kIndexesList = 14;  // 33 x 76 bytes
inline constexpr size_t kRecordCount = 2522;
inline constexpr size_t kEmptySpace2 = 2526;
// Inside one 76-byte descriptor.
inline constexpr size_t kIndexName = 0;  // length-prefixed, 30 characters
inline constexpr size_t kKeySize = 31;   // one byte
inline constexpr size_t kKeyDescending = 32;
inline constexpr size_t kKeyCaseInsensitive = 33;
inline constexpr size_t kKeyUnique = 34;
inline constexpr size_t kKeyFieldCount = 35;
inline constexpr size_t kKeyFields = 36;  // 16 x uint16
inline constexpr size_t kRootPtr = 68;
inline constexpr size_t kFreePagePtr = 72;
}  // namespace oldv1index

namespace oldv23index {
inline constexpr size_t kUpdateStamp = 0;
inline constexpr size_t kEmptySpace1 = 4;
inline constexpr size_t kVersionNum = 8;
inline constexpr size_t kNextEndingPage = 9;
inline constexpr size_t kIndexCount = 13;
inline constexpr size_t kIndexesList = 14;  // 33 x 120 bytes
inline constexpr size_t kRecordCount = 3974;
inline constexpr size_t kNoPrimaryIndex = 3978;
inline constexpr size_t kIsDirty = 3979;
inline constexpr size_t kEmptySpace2 = 3980;
// Inside one 120-byte descriptor.
inline constexpr size_t kIndexName = 0;  // length-prefixed, 30 characters
inline constexpr size_t kKeySize = 31;   // uint16
inline constexpr size_t kKeyDescending = 33;
inline constexpr size_t kKeyCaseInsensitive = 34;
inline constexpr size_t kKeyUnique = 35;
inline constexpr size_t kKeyCompressionType = 36;
inline constexpr size_t kKeyFieldCount = 37;
inline constexpr size_t kKeyDescendingFields = 38;  // 16 x 1 byte
inline constexpr size_t kKeyFields = 54;            // 16 x uint16
inline constexpr size_t kRootPage = 86;
inline constexpr size_t kNextFreePage = 90;
inline constexpr size_t kIndexChanged = 94;
inline constexpr size_t kRemoveIndex = 95;
inline constexpr size_t kDataRootPage = 96;
inline constexpr size_t kNoKeyStatistics = 100;
inline constexpr size_t kKeyTemporary = 101;
inline constexpr size_t kEmptySpace = 102;  // 18 bytes
}  // namespace oldv23index

// One old index descriptor of either size; members of the 120-byte layout
// only stay zero in the 76-byte one. RootPage and NextFreePage are RootPtr
// and FreePagePtr of the 76-byte layout.
struct TOldIndexDefinition {
  std::string IndexName;
  uint16_t KeySize = 0;  // one byte in versions 0..2
  bool KeyDescending = false;
  bool KeyCaseInsensitive = false;
  bool KeyUnique = false;
  uint8_t KeyCompressionType = 0;  // versions 3..5
  uint8_t KeyFieldCount = 0;
  std::array<bool, OLD_MAX_KEY_FIELDS> KeyDescendingFields{};  // versions 3..5
  std::array<uint16_t, OLD_MAX_KEY_FIELDS> KeyFields{};
  int32_t RootPage = 0;
  int32_t NextFreePage = 0;
  bool IndexChanged = false;     // versions 3..5
  bool RemoveIndex = false;      // versions 3..5
  int32_t DataRootPage = 0;      // versions 3..5
  bool NoKeyStatistics = false;  // versions 3..5
  bool KeyTemporary = false;     // versions 3..5

  bool operator==(const TOldIndexDefinition&) const = default;
};

struct TOldIndexHeader {
  int32_t UpdateStamp = 0;
  uint8_t VersionNum = 0;
  int32_t FileSize = 0;        // versions 0..2: size of the index file in bytes
  int32_t NextEndingPage = 0;  // versions 3..5: pages in the file + 1
  uint8_t IndexCount = 0;
  // Entry 0 the primary index, 1..IndexCount the secondary indexes, entry 32
  // the full-text index (version 5).
  std::array<TOldIndexDefinition, OLD_INDEX_ENTRY_COUNT> Indexes{};
  int32_t RecordCount = 0;
  bool NoPrimaryIndex = false;  // versions 3..5
  bool IsDirty = false;         // versions 3..5

  bool operator==(const TOldIndexHeader&) const = default;
};

// Size of the index header of a version (2560 or 4096).
size_t OldIndexHeaderSize(uint8_t version);
void EncodeOldV1IndexDefinition(const TOldIndexDefinition& definition, uint8_t* out);
TOldIndexDefinition DecodeOldV1IndexDefinition(const uint8_t* in);
void EncodeOldV23IndexDefinition(const TOldIndexDefinition& definition, uint8_t* out);
TOldIndexDefinition DecodeOldV23IndexDefinition(const uint8_t* in);
// out/in hold OldIndexHeaderSize(version) bytes.
void EncodeOldIndexHeader(const TOldIndexHeader& header, uint8_t version, uint8_t* out);
TOldIndexHeader DecodeOldIndexHeader(const uint8_t* in, uint8_t version);

// ---- BLOB header ----------------------------------------------------------------------

inline constexpr size_t OLD_BLOB_HEADER_SIZE = 512;
namespace oldblob {
inline constexpr size_t kUpdateStamp = 0;
inline constexpr size_t kEmptySpace1 = 4;
inline constexpr size_t kVersionNum = 8;
inline constexpr size_t kNextFreeBlock = 9;
inline constexpr size_t kNextEndingBlock = 13;
inline constexpr size_t kIsDirty = 17;
inline constexpr size_t kEmptySpace2 = 18;
}  // namespace oldblob

// Below version 5 both block pointers are byte offsets into the BLOB file
// (NextEndingBlock the offset where the next block would start); in version
// 5 they are block numbers. Blocks carry the 18-byte block header of today
// (TBlockHeader) with the same rule for their previous and next pointers.
struct TOldBlobHeader {
  int32_t UpdateStamp = 0;
  uint8_t VersionNum = 0;
  int32_t NextFreeBlock = 0;
  int32_t NextEndingBlock = 0;
  bool IsDirty = false;

  bool operator==(const TOldBlobHeader&) const = default;
};

void EncodeOldBlobHeader(const TOldBlobHeader& header, uint8_t* out);
TOldBlobHeader DecodeOldBlobHeader(const uint8_t* in);

// ---- locale -----------------------------------------------------------------------------

// The locale of an old table: the sort identifier in bits 16..19 above the
// language identifier, the way the system combines them. A zero language,
// or a combination this system does not know as a locale, gives locale 0.
uint32_t MakeOldLocaleID(uint16_t languageID, uint16_t sortID);
// The language and sort identifiers of a locale (locale 0 gives 0 and 0).
void SplitOldLocaleID(uint32_t localeID, uint16_t& languageID, uint16_t& sortID);

// The formats in which tables below version 5 wrote default, minimum and
// maximum texts: dates in the locale's short date format ("dd/MM/yyyy"),
// times as hours:minutes:seconds, numbers with the locale's decimal
// separator. Locale 0 has the formats of the system's locale.
struct TOldLocaleFormats {
  std::string ShortDateFormat;
  char DecimalSeparator = '.';
};
TOldLocaleFormats GetOldLocaleFormats(uint32_t localeID);

// A default, minimum or maximum text of a field type from the standard
// formats of today to the locale formats of versions below 5
// ("CURRENT_DATE" becomes "DATE", "CURRENT_TIME" "TIME",
// "CURRENT_TIMESTAMP" "NOW", dates, times, timestamps and floating-point and
// BCD numbers are rewritten; all other texts stay). False when the text is
// not a valid constant of the type.
bool StandardTextToOldLocale(uint8_t dataType, std::string_view text, const TOldLocaleFormats& formats,
                             std::string& out);
// The reverse: a text of a table below version 5 in the standard formats.
// False when the text cannot be read in the locale formats.
bool OldLocaleTextToStandard(uint8_t dataType, std::string_view text, const TOldLocaleFormats& formats,
                             std::string& out);

// ---- values ------------------------------------------------------------------------------

// One field value handed to the writer or returned by the reader.
//   Integer   BOOLEAN (0/1), SMALLINT, INTEGER, WORD, LARGEINT
//   Float     FLOAT
//   BCD       DECIMAL, as a fixed-point number with four decimals (12.5 is 125000)
//   Date      DATE, as a day number (day 1 is 1 January 0001)
//   Time      TIME, as milliseconds since midnight
//   TimeStamp TIMESTAMP, as day number x 86400000 + milliseconds
//   String    string fields
//   Bytes     BYTES, VARBYTES and BLOB fields
// The writer also takes an Integer for FLOAT, BCD, DATE and TIME fields, a
// Float for TIMESTAMP fields and a String for byte and BLOB fields; the
// reader returns the kinds above. Empty strings and empty BLOB values are
// stored as null, the way the engine stores them.
struct TOldValue {
  enum class TKind : uint8_t { Null, Integer, Float, BCD, Date, Time, TimeStamp, String, Bytes };

  TKind Kind = TKind::Null;
  int64_t Int = 0;   // Integer, BCD, Date, Time
  double Real = 0;   // Float, TimeStamp
  std::string Data;  // String, Bytes

  static TOldValue Null() { return {}; }
  static TOldValue Integer(int64_t v) { return {TKind::Integer, v, 0, {}}; }
  static TOldValue Float(double v) { return {TKind::Float, 0, v, {}}; }
  static TOldValue BCD(int64_t fixedPoint) { return {TKind::BCD, fixedPoint, 0, {}}; }
  static TOldValue Date(int32_t days) { return {TKind::Date, days, 0, {}}; }
  static TOldValue Time(int32_t msecs) { return {TKind::Time, msecs, 0, {}}; }
  static TOldValue TimeStamp(double v) { return {TKind::TimeStamp, 0, v, {}}; }
  static TOldValue String(std::string v) { return {TKind::String, 0, 0, std::move(v)}; }
  static TOldValue Bytes(std::string v) { return {TKind::Bytes, 0, 0, std::move(v)}; }
  static TOldValue Bytes(std::span<const uint8_t> v) {
    return Bytes(std::string(reinterpret_cast<const char*>(v.data()), v.size()));
  }

  bool IsNull() const { return Kind == TKind::Null; }
  bool operator==(const TOldValue&) const = default;
};

// A readable form of a value ("Integer 5", "String 'abc'") for messages.
std::string OldValueToString(const TOldValue& value);

// ---- writer ----------------------------------------------------------------------------------

struct TOldTableSchema {
  // The fields in order. FieldNum, Offset, DataSize and DataDecimals are
  // recomputed; Default, Minimum and Maximum are given in the standard
  // formats and written in the version's formats. Compression, expression
  // and origin members are not written (the old layouts have no place for
  // them).
  std::vector<TFieldDefinition> Fields;
  // The primary key; none (or one without key fields, or the automatic
  // primary index on RecordID) for a table without one. Key fields are
  // field numbers (positions from 1). A KeySize of 0 is computed from the
  // key fields.
  std::optional<TIndexDefinition> PrimaryIndex;
  std::vector<TIndexDefinition> SecondaryIndexes;
  // Version 5 only: the full-text index (at most 16 string or memo fields)
  // and, optionally, the raw contents of its pages (each at most 4096
  // bytes); the writer chains them through their left and right links.
  std::optional<TIndexDefinition> TextIndex;
  std::vector<std::vector<uint8_t>> TextIndexPages;
};

struct TOldTableOptions {
  uint8_t Version = LAST_OLD_VERSION;
  uint32_t LocaleID = 0;
  std::string Description;
  // Any size of 64..65536; earlier formats did not require a multiple of 8.
  int32_t BlobBlockSize = DEFAULT_BLOCK_SIZE;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  int32_t UpdateStamp = 1;
  // The stored date-time of the last write; the current one when absent.
  std::optional<double> LastUpdated;
  // Only sets the header's flag: the old scramble is not known, so the
  // files stay in clear. Such a table stands for an encrypted old table that
  // the upgrade must refuse.
  bool Encrypted = false;
};

struct TOldRecord {
  bool Deleted = false;  // written as a deleted slot on the free chain
  // 0: the next identifier after the largest one so far.
  int32_t RecordID = 0;
  // One value per field. A null auto-increment INTEGER gets the record's
  // identifier, as the earlier engines numbered them.
  std::vector<TOldValue> Values;
};

// The bytes of the three files of an old table. Blob is empty and
// HasBlobFile false for a table without BLOB fields.
struct TOldTableImage {
  std::vector<uint8_t> Data;
  std::vector<uint8_t> Index;
  std::vector<uint8_t> Blob;
  bool HasBlobFile = false;
};

// Builds an old table. Slots are written in record order; deleted slots are
// chained as if deleted in that order (the last one heads the chain). BLOB
// values take new blocks at the end of the BLOB file, in record order and
// field order within a record; below version 4 they carry no signature,
// from version 4 on each value gets the next signature. Engine errors for
// definitions the old layouts cannot hold: 10038 field name (empty, longer
// than 30 characters, duplicate), 10000 field type or length (a string,
// bytes field longer than the layout's length or size byte allows), 10006
// default/minimum/maximum text (invalid, or longer than 50 characters in
// the version's format), 9492 more than 1024 fields, 9498 more than 128
// BLOB fields or a block size outside 64..65536, 9477 record too long,
// 9487 more than 30 secondary indexes or 16 key fields or a key too long
// for the layout, 10010/10022/10027 secondary index names, 10023 a key
// field that names no field, 12292 a BLOB key field, 15878 a locale this
// system does not know. std::invalid_argument for a version above 5, a
// text index below version 5, or records whose values do not match the
// fields (count, kind, range).
TOldTableImage BuildOldTable(const std::string& tableName, const TOldTableSchema& schema,
                             std::span<const TOldRecord> records, const TOldTableOptions& options);

// File extensions of a table's three files.
struct TOldTableExtensions {
  std::string Data = ".dat";
  std::string Index = ".idx";
  std::string Blob = ".blb";
};

struct TOldTableFileNames {
  std::string Data;
  std::string Index;
  std::string Blob;
};
// The three file names of a table in a directory (directory with or
// without its trailing separator).
TOldTableFileNames OldTableFileNames(std::string_view directory, std::string_view tableName,
                                     const TOldTableExtensions& extensions = {});

// Writes the image as the table's files, replacing existing ones; without a
// BLOB file in the image an existing BLOB file of the table is removed.
// Raises the operating-system error (11010, 11013, ...) or 9218 on a short
// write, with the table and directory names.
void WriteOldTable(std::string_view directory, std::string_view tableName, const TOldTableImage& image,
                   const TOldTableExtensions& extensions = {});

// ---- reader ----------------------------------------------------------------------------------

// Read access to one file of an old table.
class TOldFile {
 public:
  virtual ~TOldFile() = default;
  // Size in bytes, or -errno.
  virtual int64_t Size() = 0;
  // Bytes read (short at the end of the file), or -errno.
  virtual int64_t ReadAt(int64_t offset, void* buffer, size_t count) = 0;
};

// A file on disk through the operating-system layer; the error (errno) of
// the open in err, null when it failed.
std::unique_ptr<TOldFile> OpenOldOSFile(std::string_view path, os::Share share, int& err);
// A file held in memory.
std::unique_ptr<TOldFile> MakeOldMemoryFile(std::vector<uint8_t> bytes);

// One record slot as stored.
struct TOldRecordSlot {
  int32_t SlotNumber = 0;
  uint8_t DeleteFlag = 0;      // 1 for a deleted slot
  int32_t NextFreeNumber = 0;  // bytes 1..4
  int32_t RecordID = 0;
  std::vector<uint8_t> Bytes;  // the whole slot, RecordLength bytes

  bool Deleted() const { return DeleteFlag == OLD_RECORD_DELETED; }
};

// A BLOB field's reference in a record.
struct TOldBlobReference {
  bool IsNull = true;       // the null-indicator byte is 0
  int32_t StoredFirst = 0;  // as stored: a byte offset below version 5, else a block number
  int32_t FirstBlock = 0;   // as a block number (0 = none)
  int32_t Signature = 0;    // versions 4 and 5; 0 below
};

// One BLOB block as stored, with its pointers also as block numbers.
struct TOldBlobBlock {
  TBlockHeader Header;         // as stored
  int32_t PrevBlock = 0;       // Header.PrevNumber as a block number
  int32_t NextBlock = 0;       // Header.NextNumber as a block number
  std::vector<uint8_t> Bytes;  // the whole block, BlobBlockSize bytes
};

// Reads the three files of an old table. The data header is read and
// decoded when the reader is made; the rest of each file is checked when it
// is first used, so a caller can look at the version and the encryption flag
// before anything else:
// - data file: the version must be 0..5 (else 12036) and the table not
//   encrypted (else 10498); FieldCount at most 1024, BlobFieldCount equal to
//   the BLOB descriptors, every descriptor of a known type and lying inside
//   the record, RecordLength at least the record header, the slots counted
//   by NextEndingRecord present in the file, NextFreeRecord naming a slot
//   (8961 otherwise);
// - index file: at most 30 secondary indexes and 16 key fields per entry
//   (8961);
// - BLOB file: a block size of 19..65536 bytes, the blocks counted by
//   NextEndingBlock present in the file, the pointers of the header naming
//   blocks (8961); chains are followed with every link checked (8963 for a
//   link that names no block of the file, a loop, a value longer than the
//   whole file or a block length beyond its block; 8711 for a chain that
//   ends before the value's length).
// Short reads raise 9217. Missing files raise 11010 when they are needed.
class TOldTableReader {
 public:
  // The index and BLOB files may be null (they do not exist).
  TOldTableReader(std::unique_ptr<TOldFile> dataFile, std::unique_ptr<TOldFile> indexFile,
                  std::unique_ptr<TOldFile> blobFile, std::string tableName, std::string databaseName = {});
  ~TOldTableReader();
  TOldTableReader(const TOldTableReader&) = delete;
  TOldTableReader& operator=(const TOldTableReader&) = delete;

  // Opens the files of a table in a directory (the data file must exist).
  static std::unique_ptr<TOldTableReader> Open(std::string_view directory, std::string_view tableName,
                                               os::Share share = os::Share::Exclusive,
                                               const TOldTableExtensions& extensions = {});
  // Reads an image built by the writer.
  static std::unique_ptr<TOldTableReader> FromImage(const TOldTableImage& image, std::string tableName);

  const std::string& TableName() const { return FTableName; }
  const TOldDataHeader& DataHeader() const { return FDataHeader; }
  uint8_t Version() const { return FDataHeader.VersionNum; }
  // MakeOldLocaleID of the header's identifiers.
  uint32_t LocaleID() const;
  TOldLocaleFormats LocaleFormats() const { return GetOldLocaleFormats(LocaleID()); }

  // ---- data file ----
  const std::vector<TOldFieldDefinition>& Fields();
  // OldFieldDataSize of field i (0-based).
  uint32_t FieldDataSize(size_t index);
  // NextEndingRecord - 1.
  int32_t SlotCount();
  // Slot 1..SlotCount (8710 for any other number).
  TOldRecordSlot ReadSlot(int32_t slotNumber);
  // The value of field i (0-based) of a slot; BLOB values are read from
  // the BLOB file.
  TOldValue GetValue(const TOldRecordSlot& slot, size_t index);
  std::vector<TOldValue> GetValues(const TOldRecordSlot& slot);
  // The reference of BLOB field i; 10753 when the field is not a BLOB.
  TOldBlobReference GetBlobReference(const TOldRecordSlot& slot, size_t index);

  // ---- index file ----
  bool HasIndexFile() const { return FIndexFile != nullptr; }
  const TOldIndexHeader& IndexHeader();
  // Version 5: the pages of the full-text index, from the root of entry 32
  // along each page's right link; empty when it has no root or for other
  // versions.
  std::vector<std::vector<uint8_t>> ReadTextIndexPages();

  // ---- BLOB file ----
  bool HasBlobFile() const { return FBlobFile != nullptr; }
  const TOldBlobHeader& BlobHeader();
  // Blocks in the file (NextEndingBlock as a number - 1).
  int32_t BlobBlockCount();
  // Next free block and next ending block as block numbers.
  int32_t BlobNextFreeBlock();
  int32_t BlobNextEndingBlock();
  // Block 1..BlobBlockCount (8963 for any other number).
  TOldBlobBlock ReadBlobBlock(int32_t blockNumber);
  // The value a reference names (empty for a null reference).
  std::vector<uint8_t> ReadBlobValue(const TOldBlobReference& reference);

 private:
  [[noreturn]] void Raise(uint16_t code, std::string fieldName = {}) const;
  void ReadExact(TOldFile& file, int64_t offset, void* buffer, size_t count) const;
  void LoadData();
  void LoadIndex();
  void LoadBlob();
  int32_t BlockNumberOf(int32_t stored) const;

  std::unique_ptr<TOldFile> FDataFile;
  std::unique_ptr<TOldFile> FIndexFile;
  std::unique_ptr<TOldFile> FBlobFile;
  std::string FTableName;
  std::string FDatabaseName;
  TOldDataHeader FDataHeader;

  bool FDataLoaded = false;
  std::vector<TOldFieldDefinition> FFields;
  std::vector<uint32_t> FFieldSizes;
  int64_t FRecordsOffset = 0;

  bool FIndexLoaded = false;
  TOldIndexHeader FIndexHeader;

  bool FBlobLoaded = false;
  TOldBlobHeader FBlobHeader;
  int32_t FBlobBlocks = 0;
  int32_t FBlobNextFree = 0;
};

}  // namespace vorlex
