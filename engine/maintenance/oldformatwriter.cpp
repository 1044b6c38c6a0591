// The writer of old-format tables: builds the data, index and BLOB files of
// a table in one of the earlier formats from a schema and records.
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "engine/format/coding.h"
#include "engine/errors/errors.h"
#include "engine/format/headers.h"
#include "engine/maintenance/oldformats.h"
#include "engine/platform/oslocale.h"
#include "engine/format/records.h"
#include "engine/storage/datadirectory.h"

namespace vorlex {

using namespace coding;

namespace {

// Largest value a one-byte length or size field of the old layouts holds.
constexpr uint32_t kOldByteMax = 255;

// Engine version that wrote each earlier format, fixed point with four
// decimals (the format's own version text).
constexpr int64_t kOldEngineVersions[] = {10000, 10200, 10400, 10800, 20000, 30000};

// Accepts only the data types an old-format table can store; LayOutFields rejects any other type
// with VORLEX_INVALIDFLDTYPE.
bool IsTableFieldType(uint8_t type) {
  switch (type) {
    case TYPE_ZSTRING:
    case TYPE_DATE:
    case TYPE_BLOB:
    case TYPE_BOOL:
    case TYPE_INT16:
    case TYPE_INT32:
    case TYPE_FLOAT:
    case TYPE_BCD:
    case TYPE_BYTES:
    case TYPE_TIME:
    case TYPE_TIMESTAMP:
    case TYPE_UINT16:
    case TYPE_VARBYTES:
    case TYPE_INT64: return true;
    default: return false;
  }
}

// Only these three types take a declared Length, which LayOutFields requires to be 1 to 255; every
// other type must declare Length 0.
bool HasLength(uint8_t type) { return type == TYPE_ZSTRING || type == TYPE_BYTES || type == TYPE_VARBYTES; }

// Turns one schema and one record list into the in-memory images of the data, index and BLOB
// files. It is single use: Build moves FImage out, and the running counters FBlobBlocks and
// FLastBlobSignature are never reset.
class TOldTableBuilder {
 public:
  TOldTableBuilder(const std::string& tableName, const TOldTableSchema& schema,
                   const TOldTableOptions& options)
      : FTableName(tableName), FSchema(schema), FOptions(options), FVersion(options.Version) {}

  TOldTableImage Build(std::span<const TOldRecord> records);

 private:
  // Raises an engine error carrying the table name and, when given, the field or index name.
  // Schema problems that an engine would also report go this way.
  [[noreturn]] void Raise(uint16_t code, std::string fieldName = {}, std::string indexName = {}) const {
    RaiseError(
        code,
        {.IndexName = std::move(indexName), .FieldName = std::move(fieldName), .TableName = FTableName});
  }
  // Caller mistakes that no engine error code covers, such as a wrong value kind or a bad option
  // combination, become std::invalid_argument exceptions prefixed with the table name.
  [[noreturn]] void Misuse(const std::string& what) const {
    throw std::invalid_argument("table '" + FTableName + "': " + what);
  }

  void CheckOptions();
  void LayOutFields();
  std::string OldText(const TFieldDefinition& field, const std::string& text) const;
  TOldIndexDefinition ConvertIndex(const TIndexDefinition& definition, const std::string& indexName,
                                   bool textIndex) const;
  void BuildIndexFile(int32_t liveRecords);
  void EncodeRecord(const TOldRecord& record, int32_t slot, int32_t recordID, uint8_t* out);
  void EncodeValue(const TFieldDefinition& field, size_t fieldIndex, const TOldValue& value, int32_t slot,
                   int32_t recordID, uint8_t* nullByte, uint8_t* area);
  int32_t WriteBlobValue(std::string_view value, int32_t& signature);
  int64_t IntegerOf(const TOldValue& value, const TFieldDefinition& field, int32_t slot, int64_t min,
                    int64_t max) const;
  [[noreturn]] void BadValue(const TFieldDefinition& field, int32_t slot, const TOldValue& value,
                             const char* expected) const;

  // The three references point at the caller's objects, so the builder must not outlive the
  // arguments passed to its constructor. BuildOldTable builds and discards it within one
  // expression.
  const std::string& FTableName;
  const TOldTableSchema& FSchema;
  const TOldTableOptions& FOptions;
  const uint8_t FVersion;

  // Filled by CheckOptions and used by OldText, so CheckOptions has to run before LayOutFields.
  TOldLocaleFormats FFormats;
  std::vector<TOldFieldDefinition> FOldFields;
  // FSizes[i] is the value size of field i without its null byte. EncodeValue uses it to truncate
  // strings and bytes.
  std::vector<uint32_t> FSizes;
  uint16_t FBlobFieldCount = 0;
  uint32_t FRecordLength = 0;

  // Counts the BLOB blocks handed out so far. Block numbers start at 1, and the file header
  // occupies the space before block 1.
  int32_t FBlobBlocks = 0;
  int32_t FLastBlobSignature = 0;
  TOldTableImage FImage;
};

// Validates the options before anything is laid out, then picks the locale formats that OldText
// needs.
void TOldTableBuilder::CheckOptions() {
  if (FVersion > LAST_OLD_VERSION)
    Misuse("format version " + std::to_string(FVersion) + " is not an earlier one");
  // A locale ID of zero skips the check. Any other ID must fit in 20 bits and be one the platform
  // knows.
  if (FOptions.LocaleID != 0 && ((FOptions.LocaleID >> 20) != 0 || !os::IsValidLocaleID(FOptions.LocaleID)))
    Raise(VORLEX_CANNOTLOADLDDRV);
  if (FOptions.BlobBlockSize < MIN_BLOCK_SIZE || FOptions.BlobBlockSize > MAX_BLOCK_SIZE)
    Raise(VORLEX_BLOBLIMIT);
  // Full-text indexes exist only in the last old version, LAST_OLD_VERSION.
  if (FVersion < LAST_OLD_VERSION && (FSchema.TextIndex || !FSchema.TextIndexPages.empty()))
    Misuse("a full-text index needs format version 5");
  if (!FSchema.TextIndex && !FSchema.TextIndexPages.empty()) Misuse("text-index pages without a text index");
  // Each supplied page is copied into a page slot of OLD_INDEX_PAGE_SIZE bytes, so no page may be
  // longer than that. A shorter page is zero-padded.
  for (const auto& page : FSchema.TextIndexPages)
    if (page.size() > OLD_INDEX_PAGE_SIZE) Misuse("a text-index page is longer than 4096 bytes");
  FFormats = GetOldLocaleFormats(FOptions.LocaleID);
}

// The version's form of a default, minimum or maximum text; 10006 when it
// is not a constant of the field's type or does not fit the old layout.
std::string TOldTableBuilder::OldText(const TFieldDefinition& field, const std::string& text) const {
  // Versions before the last convert the standard text into the locale's own text form. The last
  // version checks that the text is a basic expression of the type and stores it unchanged. Both
  // results must fit OLD_TEXT_SIZE.
  std::string out;
  if (FVersion < LAST_OLD_VERSION) {
    if (!StandardTextToOldLocale(field.DataType, text, FFormats, out))
      Raise(VORLEX_INVALIDVCHKSTRUCT, field.FieldName);
  } else {
    if (!VerifyBasicExpression(field.DataType, text)) Raise(VORLEX_INVALIDVCHKSTRUCT, field.FieldName);
    out = text;
  }
  if (out.size() > OLD_TEXT_SIZE) Raise(VORLEX_INVALIDVCHKSTRUCT, field.FieldName);
  return out;
}

// Assigns each field its number, offset and size, and sets FRecordLength. Each field takes one
// null byte followed by its value area. For example, a field at offset 10 with value size 4 uses
// byte 10 as its null byte and bytes 11 to 14 as its area, so the next field starts at 15.
void TOldTableBuilder::LayOutFields() {
  const auto& fields = FSchema.Fields;
  if (fields.size() > MAX_NUM_FIELDS) Raise(VORLEX_FLDLIMIT);
  uint32_t running = OLD_RECORD_HEADER_SIZE;
  for (size_t i = 0; i < fields.size(); ++i) {
    const TFieldDefinition& f = fields[i];
    if (f.FieldName.empty() || f.FieldName.size() > OLD_FIELDNAME_SIZE)
      Raise(VORLEX_INVALIDFIELDNAME, f.FieldName);
    // Duplicate names are found by comparing each field with every earlier one, using
    // SameFieldName rather than plain equality.
    for (size_t j = 0; j < i; ++j)
      if (SameFieldName(fields[j].FieldName, f.FieldName)) Raise(VORLEX_INVALIDFIELDNAME, f.FieldName);
    if (!IsTableFieldType(f.DataType)) Raise(VORLEX_INVALIDFLDTYPE, f.FieldName);
    // For example, a ZSTRING of Length 0 or 300 is rejected, and so is an INT32 with any nonzero
    // Length.
    if (HasLength(f.DataType) ? (f.Length == 0 || f.Length > kOldByteMax) : f.Length != 0)
      Raise(VORLEX_INVALIDFLDTYPE, f.FieldName);
    // Only BCD fields may have decimals, up to MAX_NUM_DECIMALS.
    if (f.DataType == TYPE_BCD ? f.Decimals > MAX_NUM_DECIMALS : f.Decimals != 0)
      Raise(VORLEX_INVALIDFLDTYPE, f.FieldName);
    const uint32_t size = OldFieldDataSize(FVersion, f.DataType, f.SubType, f.Length);
    // From version 3 on the descriptor keeps the value size in one byte.
    if (FVersion >= 3 && size > kOldByteMax) Raise(VORLEX_INVALIDFLDTYPE, f.FieldName);
    // The counter is raised only for BLOB fields, and the limit is checked as each one is counted.
    // Build later uses FBlobFieldCount to decide whether a BLOB file exists at all.
    if (f.DataType == TYPE_BLOB && ++FBlobFieldCount > MAX_NUM_BLOBS) Raise(VORLEX_BLOBLIMIT);

    TOldFieldDefinition d;
    // Field numbers are 1-based, matching the numbers that index definitions use in KeyFields.
    d.FieldNum = static_cast<uint16_t>(i + 1);
    d.FieldName = f.FieldName;
    d.Description = f.Description;
    d.DataType = f.DataType;
    d.SubType = f.SubType;
    d.Length = static_cast<uint8_t>(f.Length);
    d.Decimals = f.Decimals;
    d.Offset = static_cast<uint16_t>(running);
    d.Required = f.Required;
    // Minimum, maximum and default texts are converted here, so a bad text fails the whole layout
    // with that field's name.
    d.Minimum = OldText(f, f.Minimum);
    d.Maximum = OldText(f, f.Maximum);
    d.Default = OldText(f, f.Default);
    // Versions 1 and 2 have no descriptor slots for data size, decimals, case or hidden, so those
    // members stay at their defaults there.
    if (FVersion >= 3) {
      d.DataSize = static_cast<uint8_t>(size);
      d.DataDecimals = f.Decimals;
      // Case folding arrived with version 4.
      d.CharCase = FVersion >= 4 ? f.CharCase : 0;
      d.Hidden = f.Hidden;
    }
    FOldFields.push_back(std::move(d));
    FSizes.push_back(size);
    running += size + 1;
    // The limit is checked after each field, so the error names no field but stops at the first
    // one that makes the record too long.
    if (running > MAX_RECORD_SIZE) Raise(VORLEX_RECTOOBIG);
  }
  FRecordLength = running;
}

// Converts a current index definition into the old header entry. It validates the key field list,
// the field types the index kind accepts and the key size. indexName is used only in error
// reports.
TOldIndexDefinition TOldTableBuilder::ConvertIndex(const TIndexDefinition& def, const std::string& indexName,
                                                   bool textIndex) const {
  const auto& fields = FSchema.Fields;
  TOldIndexDefinition d;
  d.IndexName = def.IndexName;
  size_t count = 0;
  while (count < MAX_NUM_FLDSINKEY && def.KeyFields[count] != 0) ++count;
  for (size_t k = count; k < MAX_NUM_FLDSINKEY; ++k)
    if (def.KeyFields[k] != 0) Raise(VORLEX_INVALIDIDXDESC, std::to_string(def.KeyFields[k]), indexName);
  // A KeyFieldCount of 0 lets the terminator decide the count. Otherwise it must agree with the
  // terminator.
  if (def.KeyFieldCount != 0 && def.KeyFieldCount != count) Raise(VORLEX_INVALIDIDXDESC, {}, indexName);
  // A regular index needs at least one key field. A text index may have none.
  if (count > OLD_MAX_KEY_FIELDS || (count == 0 && !textIndex)) Raise(VORLEX_INDEXLIMIT, {}, indexName);
  for (size_t k = 0; k < count; ++k) {
    const uint16_t num = def.KeyFields[k];
    // The record-identifier and record-hash pseudo fields are skipped in regular indexes. A text
    // index rejects them because it can search only ZSTRING and memo BLOB fields.
    if (num == RECORDID_FIELD_NUM || num == RECORDHASH_FIELD_NUM) {
      if (textIndex) Raise(VORLEX_SEARCHCOLREQD, {}, indexName);
      continue;
    }
    // num is never 0 here because counting stopped at the first zero, so num - 1 is a valid index
    // once num is at most the field count.
    if (num > fields.size()) Raise(VORLEX_INVALIDIDXDESC, std::to_string(num), indexName);
    const TFieldDefinition& f = fields[num - 1];
    // A text index accepts only ZSTRING fields and memo BLOBs. A regular index accepts any field
    // that is not a BLOB.
    const bool allowed =
        textIndex ? (f.DataType == TYPE_ZSTRING || (f.DataType == TYPE_BLOB && f.SubType == SUBTYPE_MEMO))
                  : f.DataType != TYPE_BLOB;
    if (!allowed) Raise(VORLEX_SEARCHCOLREQD, f.FieldName, indexName);
  }
  d.KeyFieldCount = static_cast<uint8_t>(count);
  for (size_t k = 0; k < count; ++k) d.KeyFields[k] = def.KeyFields[k];

  // A nonzero KeySize from the definition is kept as given. Zero means a default size for a text
  // index, or a size computed from the key fields for a regular one.
  uint32_t keySize = def.KeySize;
  if (textIndex) {
    if (keySize == 0) keySize = TEXT_KEY_SIZE;
  } else if (keySize == 0) {
    // The key of today's sizes: the upgrade keeps the stored size and its
    // repair rebuilds the keys from the fields.
    std::vector<TKeyFieldInfo> infos(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      TFieldDefinition sized = fields[i];
      UpdateFieldSize(sized);
      infos[i] = {static_cast<uint16_t>(i + 1), sized.DataType, sized.SubType, sized.DataSize,
                  sized.FieldName};
    }
    const TKeyLength length = ComputeKeyLength(def, [&](uint16_t num) -> const TKeyFieldInfo* {
      return num >= 1 && num <= infos.size() ? &infos[num - 1] : nullptr;
    });
    keySize = length.KeySize(def.KeyUnique);
  }
  // Versions before 3 store the key size in one byte, and later versions in 16 bits.
  if (keySize > (FVersion < 3 ? kOldByteMax : std::numeric_limits<uint16_t>::max()))
    Raise(VORLEX_INDEXLIMIT, {}, indexName);
  d.KeySize = static_cast<uint16_t>(keySize);
  d.KeyDescending = def.KeyDescending;
  d.KeyCaseInsensitive = def.KeyCaseInsensitive;
  d.KeyUnique = def.KeyUnique;
  if (FVersion >= 3) {
    // Text indexes are always stored with BOTH_COMPRESS and without key statistics, whatever the
    // definition says.
    d.KeyCompressionType = textIndex ? BOTH_COMPRESS : def.KeyCompressionType;
    for (size_t k = 0; k < OLD_MAX_KEY_FIELDS; ++k) d.KeyDescendingFields[k] = def.KeyDescendingFields[k];
    d.NoKeyStatistics = textIndex || def.NoKeyStatistics;
  }
  return d;
}

// Builds the index file image. The header holds the primary entry at 0, the secondary indexes at 1
// onward and the text index at its fixed entry. After the header come the text index pages, if
// any. liveRecords is the count of records not marked deleted.
void TOldTableBuilder::BuildIndexFile(int32_t liveRecords) {
  TOldIndexHeader h;
  h.UpdateStamp = FOptions.UpdateStamp;
  h.VersionNum = FVersion;
  h.RecordCount = liveRecords;

  // A primary index is treated as absent when it is missing, has no first key field, or is keyed
  // on the record identifier.
  const bool autoPrimary = !FSchema.PrimaryIndex || FSchema.PrimaryIndex->KeyFields[0] == 0 ||
                           FSchema.PrimaryIndex->KeyFields[0] == RECORDID_FIELD_NUM;
  if (!autoPrimary) {
    // The primary entry is stored without a name and is always unique, whatever the definition
    // says.
    TIndexDefinition primary = *FSchema.PrimaryIndex;
    primary.IndexName.clear();
    primary.KeyUnique = true;
    h.Indexes[0] = ConvertIndex(primary, PRIMARY_INDEX_NAME, false);
  } else if (FVersion < 3) {
    // No flag for a missing primary key: the entry is the key on the record
    // identifier.
    h.Indexes[0] = ConvertIndex(MakeAutoPrimaryIndexDefinition(), PRIMARY_INDEX_NAME, false);
  } else {
    h.NoPrimaryIndex = true;
  }

  const auto& secondaries = FSchema.SecondaryIndexes;
  // Secondary entries take header slots 1 to MAX_USER_INDEXES, so a larger count is refused before
  // any slot is written.
  if (secondaries.size() > MAX_USER_INDEXES) Raise(VORLEX_INDEXLIMIT);
  for (size_t i = 0; i < secondaries.size(); ++i) {
    const std::string& name = secondaries[i].IndexName;
    if (name.empty()) Raise(VORLEX_INDEXNAMEREQUIRED);
    if (!IsValidIndexNameStart(name) || name.size() > OLD_INDEXNAME_SIZE)
      Raise(VORLEX_INVALIDINDEXNAME, {}, name);
    // Each name is compared with every earlier one using SameIndexName, so a repeated name raises
    // VORLEX_INDEXEXISTS.
    for (size_t j = 0; j < i; ++j)
      if (SameIndexName(secondaries[j].IndexName, name)) Raise(VORLEX_INDEXEXISTS, {}, name);
    h.Indexes[i + 1] = ConvertIndex(secondaries[i], name, false);
  }
  // IndexCount counts only the secondary indexes. The primary and text entries are not included.
  h.IndexCount = static_cast<uint8_t>(secondaries.size());

  const size_t headerSize = OldIndexHeaderSize(FVersion);
  size_t pages = 0;
  if (FSchema.TextIndex) {
    TIndexDefinition text = *FSchema.TextIndex;
    if (text.IndexName.empty()) text.IndexName = TEXT_INDEX_NAME;
    TOldIndexDefinition& entry = h.Indexes[OLD_TEXT_INDEX_ENTRY];
    entry = ConvertIndex(text, text.IndexName, true);
    pages = FSchema.TextIndexPages.size();
    // With pages present, the root is the first page, page 1. With none, RootPage is left at the
    // default value of TOldIndexDefinition.
    if (pages > 0) entry.RootPage = 1;
  }
  // Versions before 3 record the file size in bytes. Later versions record the next unused page
  // number, which is pages + 1.
  if (FVersion < 3)
    h.FileSize = static_cast<int32_t>(headerSize);
  else
    h.NextEndingPage = static_cast<int32_t>(pages + 1);

  // The image is zero-filled first, so header fields left unset and unused page bytes stay zero.
  FImage.Index.assign(headerSize + pages * OLD_INDEX_PAGE_SIZE, 0);
  EncodeOldIndexHeader(h, FVersion, FImage.Index.data());
  // The text index's pages, chained left to right in the order given; the
  // page header's left and right links sit where today's pages have them.
  for (size_t p = 0; p < pages; ++p) {
    // Pages are numbered from 1. Page p + 1 starts at (p + 1) * OLD_INDEX_PAGE_SIZE, and its left
    // and right links hold the neighbouring page numbers, with 0 at either end. For three pages,
    // page 1 links 0 and 2, page 2 links 1 and 3, and page 3 links 2 and 0.
    uint8_t* page = FImage.Index.data() + (p + 1) * OLD_INDEX_PAGE_SIZE;
    const auto& content = FSchema.TextIndexPages[p];
    std::memcpy(page, content.data(), content.size());
    PutI32(page + 3, static_cast<int32_t>(p));
    PutI32(page + 7, p + 1 < pages ? static_cast<int32_t>(p + 2) : 0);
  }
}

// Reports a value that does not suit its field, naming the 1-based record slot, the field, the
// value as text and what was expected.
void TOldTableBuilder::BadValue(const TFieldDefinition& field, int32_t slot, const TOldValue& value,
                                const char* expected) const {
  Misuse("record slot " + std::to_string(slot) + ", field '" + field.FieldName +
         "': " + OldValueToString(value) + " is not " + expected);
}

// Accepts only values of Integer kind that lie within [min, max], inclusive at both ends.
int64_t TOldTableBuilder::IntegerOf(const TOldValue& value, const TFieldDefinition& field, int32_t slot,
                                    int64_t min, int64_t max) const {
  if (value.Kind != TOldValue::TKind::Integer) BadValue(field, slot, value, "an integer");
  if (value.Int < min || value.Int > max) BadValue(field, slot, value, "in the field's range");
  return value.Int;
}

// Takes new blocks at the end of the BLOB file for the value and returns
// the reference to its first block as the version stores it.
int32_t TOldTableBuilder::WriteBlobValue(std::string_view value, int32_t& signature) {
  // A block holds up to area bytes of data after its header, so a value needs ceil(size / area)
  // blocks. For example, 250 bytes with an area of 100 take 3 blocks. end is the offset of the
  // block after the last new one, so the file is grown exactly enough to hold them.
  const int32_t blockSize = FOptions.BlobBlockSize;
  const size_t area = GetBlobBlockBufferSize(blockSize);
  const size_t count = (value.size() + area - 1) / area;
  const int64_t end = OldBlobBlockOffset(FBlobBlocks + static_cast<int32_t>(count) + 1, blockSize);
  if (end > INT32_MAX || value.size() > static_cast<size_t>(INT32_MAX)) Raise(VORLEX_TABLEFULL);
  // Versions before the last link blocks by byte offset in the file. The last version links them
  // by block number.
  const bool byteOffsets = FVersion < LAST_OLD_VERSION;
  auto pointer = [&](int32_t number) -> int32_t {
    return byteOffsets ? static_cast<int32_t>(OldBlobBlockOffset(number, blockSize)) : number;
  };

  // From version 4 on, each value gets the next signature after the last one handed out, and the
  // header later records that last signature. Earlier versions use 0.
  signature = FVersion >= 4 ? (FLastBlobSignature = NextIdentifier(FLastBlobSignature)) : 0;
  const int32_t first = FBlobBlocks + 1;
  FImage.Blob.resize(static_cast<size_t>(end), 0);
  size_t done = 0;
  for (size_t j = 0; j < count; ++j) {
    const int32_t number = first + static_cast<int32_t>(j);
    uint8_t* block = FImage.Blob.data() + OldBlobBlockOffset(number, blockSize);
    const size_t n = std::min(area, value.size() - done);
    TBlockHeader bh;
    // Blocks form a doubly linked chain with 0 at both ends. Only the first block carries the
    // signature and the total length of the value.
    bh.PrevNumber = j == 0 ? 0 : pointer(number - 1);
    bh.NextNumber = j + 1 < count ? pointer(number + 1) : 0;
    bh.Length = static_cast<uint16_t>(n);
    bh.Signature = j == 0 ? signature : 0;
    bh.TotalLength = j == 0 ? static_cast<int32_t>(value.size()) : 0;
    EncodeBlockHeader(bh, block);
    std::memcpy(block + BLOCK_HEADER_SIZE, value.data() + done, n);
    done += n;
  }
  FBlobBlocks += static_cast<int32_t>(count);
  return pointer(first);
}

// Writes one field value into its null byte and value area, both already zeroed by Build. An empty
// string, empty bytes or an empty BLOB is stored as null by clearing the null byte again.
void TOldTableBuilder::EncodeValue(const TFieldDefinition& field, size_t fieldIndex, const TOldValue& value,
                                   int32_t slot, int32_t recordID, uint8_t* nullByte, uint8_t* area) {
  using K = TOldValue::TKind;
  const uint32_t size = FSizes[fieldIndex];
  const bool autoInc = field.DataType == TYPE_INT32 && field.SubType == SUBTYPE_AUTOINC;
  // A null auto-increment INT32 still gets a value: the record identifier, written in the INT32
  // case below.
  if (value.IsNull() && !autoInc) return;  // null byte 0, value area zero
  *nullByte = 1;
  switch (field.DataType) {
    case TYPE_ZSTRING: {
      if (value.Kind != K::String && value.Kind != K::Bytes) BadValue(field, slot, value, "a string");
      std::string_view s = value.Data;
      // Wide strings keep their zero bytes; single-byte ones end at the
      // first terminator.
      if (field.SubType != SUBTYPE_UNICODE) s = s.substr(0, s.find('\0'));
      // At most size - 1 bytes are copied, so the zeroed area always keeps a terminating byte.
      s = s.substr(0, size - 1);
      if (s.empty()) {
        *nullByte = 0;
        return;
      }
      std::memcpy(area, s.data(), s.size());
      return;
    }
    case TYPE_DATE:
    case TYPE_TIME: {
      const K kind = field.DataType == TYPE_DATE ? K::Date : K::Time;
      TOldValue v = value;
      // A Date value for a DATE field, or a Time value for a TIME field, is relabelled as Integer
      // so that IntegerOf accepts it. A plain Integer is accepted as well.
      if (v.Kind == kind) v.Kind = K::Integer;
      PutI32(area, static_cast<int32_t>(IntegerOf(v, field, slot, INT32_MIN, INT32_MAX)));
      return;
    }
    case TYPE_TIMESTAMP:
      // Both TimeStamp and Float values are stored from their Real member as an 8-byte float.
      if (value.Kind != K::TimeStamp && value.Kind != K::Float) BadValue(field, slot, value, "a timestamp");
      PutF64(area, value.Real);
      return;
    // Any integer is accepted, and any nonzero value is stored as 1.
    case TYPE_BOOL: PutU16(area, IntegerOf(value, field, slot, INT64_MIN, INT64_MAX) != 0 ? 1 : 0); return;
    case TYPE_INT16:
      PutI16(area, static_cast<int16_t>(IntegerOf(value, field, slot, INT16_MIN, INT16_MAX)));
      return;
    case TYPE_UINT16:
      PutU16(area, static_cast<uint16_t>(IntegerOf(value, field, slot, 0, UINT16_MAX)));
      return;
    case TYPE_INT32:
      // The earlier engines numbered auto-increment fields with the record
      // identifier.
      if (autoInc && value.IsNull())
        PutI32(area, recordID);
      else
        PutI32(area, static_cast<int32_t>(IntegerOf(value, field, slot, INT32_MIN, INT32_MAX)));
      return;
    case TYPE_INT64: PutI64(area, IntegerOf(value, field, slot, INT64_MIN, INT64_MAX)); return;
    case TYPE_FLOAT:
      // A Float value is stored as is. An integer is converted to double.
      if (value.Kind == K::Float)
        PutF64(area, value.Real);
      else
        PutF64(area, static_cast<double>(IntegerOf(value, field, slot, INT64_MIN, INT64_MAX)));
      return;
    case TYPE_BCD: {
      int64_t fixed = 0;
      // A BCD value already holds the fixed-point number in Int. An integer is multiplied by
      // CURRENCY_SCALE, and a product that overflows 64 bits is rejected as a bad value.
      if (value.Kind == K::BCD)
        fixed = value.Int;
      else if (__builtin_mul_overflow(IntegerOf(value, field, slot, INT64_MIN, INT64_MAX), CURRENCY_SCALE,
                                      &fixed))
        BadValue(field, slot, value, "in the range of a BCD value");
      // Versions before the last store the raw 64-bit fixed-point number. The last version packs
      // it as BCD using the field's decimals.
      if (FVersion < LAST_OLD_VERSION)
        PutI64(area, fixed);
      else
        CurrencyToBCD(fixed, field.Decimals, area);
      return;
    }
    case TYPE_BYTES:
    case TYPE_VARBYTES:
      if (value.Kind != K::Bytes && value.Kind != K::String) BadValue(field, slot, value, "bytes");
      if (value.Data.empty()) {
        *nullByte = 0;
        return;
      }
      // Longer data is cut to the value size. Shorter data leaves the rest of the area zero.
      std::memcpy(area, value.Data.data(), std::min<size_t>(size, value.Data.size()));
      return;
    case TYPE_BLOB: {
      if (value.Kind != K::Bytes && value.Kind != K::String) BadValue(field, slot, value, "a BLOB value");
      if (value.Data.empty()) {
        *nullByte = 0;
        return;
      }
      int32_t signature = 0;
      // The area holds the reference to the first block, followed from version 4 on by the value's
      // signature.
      PutI32(area, WriteBlobValue(value.Data, signature));
      if (FVersion >= 4) PutI32(area + 4, signature);
      return;
    }
    default: return;
  }
}

// Writes one record into its zeroed slot: first the record identifier, then every field at its
// laid-out offset.
void TOldTableBuilder::EncodeRecord(const TOldRecord& record, int32_t slot, int32_t recordID, uint8_t* out) {
  const auto& fields = FSchema.Fields;
  // Every record must hold exactly one value per field, in field order.
  if (record.Values.size() != fields.size())
    Misuse("record slot " + std::to_string(slot) + " has " + std::to_string(record.Values.size()) +
           " values for " + std::to_string(fields.size()) + " fields");
  PutI32(out + oldrec::kID, recordID);
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* nullByte = out + FOldFields[i].Offset;
    EncodeValue(fields[i], i, record.Values[i], slot, recordID, nullByte, nullByte + 1);
  }
}

// The steps must run in this order. CheckOptions sets the formats that LayOutFields needs.
// LayOutFields sets the record length and BLOB count that everything below uses. The index file
// comes last because it needs the live record count.
TOldTableImage TOldTableBuilder::Build(std::span<const TOldRecord> records) {
  CheckOptions();
  LayOutFields();
  // Slots and NextEndingRecord are 32-bit counts of records + 1, so records.size() must stay below
  // INT32_MAX.
  if (records.size() >= static_cast<size_t>(INT32_MAX)) Raise(VORLEX_TABLEFULL);

  const size_t descriptorSize = OldFieldDefinitionSize(FVersion);
  // The data file is laid out as the header, then one descriptor per field, then the records in
  // slot order.
  const size_t recordsOffset = OLD_DATA_HEADER_SIZE + FOldFields.size() * descriptorSize;
  FImage.Data.assign(recordsOffset + records.size() * FRecordLength, 0);
  for (size_t i = 0; i < FOldFields.size(); ++i) {
    uint8_t* out = FImage.Data.data() + OLD_DATA_HEADER_SIZE + i * descriptorSize;
    if (FVersion < 3)
      EncodeOldV1FieldDefinition(FOldFields[i], out);
    else
      EncodeOldV123FieldDefinition(FOldFields[i], out);
  }

  FImage.HasBlobFile = FBlobFieldCount > 0;
  // The BLOB image starts as just its header, so the first block WriteBlobValue appends follows
  // it.
  if (FImage.HasBlobFile) FImage.Blob.assign(OLD_BLOB_HEADER_SIZE, 0);

  int32_t lastRecordID = 0;
  int32_t freeHead = 0;
  int32_t live = 0;
  for (size_t r = 0; r < records.size(); ++r) {
    const TOldRecord& record = records[r];
    const int32_t slot = static_cast<int32_t>(r + 1);
    // A record identifier of zero asks for a fresh one from NextIdentifier, based on the largest
    // identifier seen so far. Explicit identifiers are kept and also raise that maximum.
    const int32_t recordID = record.RecordID != 0 ? record.RecordID : NextIdentifier(lastRecordID);
    lastRecordID = std::max(lastRecordID, recordID);
    uint8_t* out = FImage.Data.data() + recordsOffset + r * FRecordLength;
    EncodeRecord(record, slot, recordID, out);
    // Deleted records are pushed onto the front of a free list, so the list runs from the last
    // deleted slot back to the first. For example, with slots 2 and 5 deleted, slot 2 links to 0,
    // slot 5 links to 2, and the header's NextFreeRecord is 5. A live record stores its own slot
    // number instead.
    if (record.Deleted) {
      PutU8(out + oldrec::kDeleteFlag, OLD_RECORD_DELETED);
      PutI32(out + oldrec::kNextFreeNumber, freeHead);
      freeHead = slot;
    } else {
      PutI32(out + oldrec::kNextFreeNumber, slot);
      ++live;
    }
  }

  TOldDataHeader h;
  h.UpdateStamp = FOptions.UpdateStamp;
  h.BlobBlockSize = FOptions.BlobBlockSize;
  h.VersionNum = FVersion;
  h.NextFreeRecord = freeHead;
  h.NextEndingRecord = static_cast<int32_t>(records.size() + 1);
  h.LastRecordID = lastRecordID;
  h.RecordLength = static_cast<uint16_t>(FRecordLength);
  h.FieldCount = static_cast<uint16_t>(FOldFields.size());
  h.BlobFieldCount = FBlobFieldCount;
  h.LastUpdated = FOptions.LastUpdated ? *FOptions.LastUpdated : CurrentLastUpdated();
  h.Description = FOptions.Description.substr(0, OLD_DESCRIPTION_SIZE);
  h.Encrypted = FOptions.Encrypted;
  // The locale ID is split into the language and sort parts that the header stores separately.
  SplitOldLocaleID(FOptions.LocaleID, h.LanguageID, h.SortID);
  h.UserMajorVersion = FOptions.UserMajorVersion;
  h.UserMinorVersion = FOptions.UserMinorVersion;
  h.LastBlobSignature = FLastBlobSignature;
  // The array index is valid because CheckOptions refused any version above LAST_OLD_VERSION.
  h.LastEngineVersion = kOldEngineVersions[FVersion];
  EncodeOldDataHeader(h, FImage.Data.data());

  if (FImage.HasBlobFile) {
    TOldBlobHeader bh;
    bh.UpdateStamp = FOptions.UpdateStamp;
    bh.VersionNum = FVersion;
    // The next free block is given as a byte offset before the last version, and as a block number
    // in the last version, matching how WriteBlobValue links blocks.
    bh.NextEndingBlock =
        FVersion < LAST_OLD_VERSION
            ? static_cast<int32_t>(OldBlobBlockOffset(FBlobBlocks + 1, FOptions.BlobBlockSize))
            : FBlobBlocks + 1;
    EncodeOldBlobHeader(bh, FImage.Blob.data());
  }
  BuildIndexFile(live);
  // The image is moved out, which leaves the builder unusable afterwards.
  return std::move(FImage);
}

// Records the OS error number with the engine's error state, then raises the matching engine code
// with the table and directory names.
[[noreturn]] void RaiseFileError(int err, std::string_view directory, std::string_view tableName) {
  EngineErrors().SetOSErrorNumber(err);
  RaiseError(os::OSErrorToEngineCode(err),
             {.TableName = std::string(tableName), .DatabaseName = std::string(directory)});
}

// Creates the file, replacing any existing one, with exclusive sharing, and writes all bytes at
// offset 0. A negative result from WriteAt carries the negated OS error. A short write raises
// VORLEX_WRITEERR. A failed close is also reported.
void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string_view directory,
                    std::string_view tableName) {
  os::File file;
  if (int err = os::File::CreateAlways(path, os::Share::Exclusive, file); err != 0)
    RaiseFileError(err, directory, tableName);
  const int64_t written = file.WriteAt(0, bytes.data(), bytes.size());
  if (written < 0) RaiseFileError(static_cast<int>(-written), directory, tableName);
  if (static_cast<size_t>(written) != bytes.size())
    RaiseError(VORLEX_WRITEERR,
               {.TableName = std::string(tableName), .DatabaseName = std::string(directory)});
  if (int err = file.Close(); err != 0) RaiseFileError(err, directory, tableName);
}

}  // namespace

// Validates and encodes the whole table in memory without touching any file.
TOldTableImage BuildOldTable(const std::string& tableName, const TOldTableSchema& schema,
                             std::span<const TOldRecord> records, const TOldTableOptions& options) {
  return TOldTableBuilder(tableName, schema, options).Build(records);
}

TOldTableFileNames OldTableFileNames(std::string_view directory, std::string_view tableName,
                                     const TOldTableExtensions& extensions) {
  // All three names share the directory, with a trailing separator added, and the table name. They
  // differ only in the extension passed for the data, index or BLOB file.
  const std::string dir = os::IncludeTrailingBackslash(directory);
  return {dir + EnsureFileExt(tableName, extensions.Data, extensions.Data),
          dir + EnsureFileExt(tableName, extensions.Data, extensions.Index),
          dir + EnsureFileExt(tableName, extensions.Data, extensions.Blob)};
}

// Writes the data file first, then the index file, then the BLOB file when the image has one. Each
// file is replaced whole, and a failure raises at that point, leaving any files already written in
// place.
void WriteOldTable(std::string_view directory, std::string_view tableName, const TOldTableImage& image,
                   const TOldTableExtensions& extensions) {
  const TOldTableFileNames names = OldTableFileNames(directory, tableName, extensions);
  WriteWholeFile(names.Data, image.Data, directory, tableName);
  WriteWholeFile(names.Index, image.Index, directory, tableName);
  if (image.HasBlobFile) {
    WriteWholeFile(names.Blob, image.Blob, directory, tableName);
  } else if (os::FileExists(names.Blob)) {
    // A BLOB file left from an earlier table of that name would contradict
    // a table without BLOB fields.
    if (int err = os::DeleteFile(names.Blob); err != 0) RaiseFileError(err, directory, tableName);
  }
}

}  // namespace vorlex
