// Codecs of the earlier formats' stored structures, the locale of an old
// table and the conversion of its default, minimum and maximum texts.
#include "engine/maintenance/oldformats.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/format/coding.h"
#include "engine/platform/oslocale.h"
#include "engine/format/records.h"

namespace vorlex {

using namespace coding;

namespace {

// Byte offset of block 1 in a BLOB file, the blocks following the header directly; block N starts
// here plus (N - 1) block sizes.
constexpr int32_t kOldBlobBlocksOffset = static_cast<int32_t>(OLD_BLOB_HEADER_SIZE);

}  // namespace

// ---- data header ----------------------------------------------------------------

void EncodeOldDataHeader(const TOldDataHeader& h, uint8_t* out) {
  using namespace olddata;
  // Zeroing first leaves every byte that no Put call writes as 0, so one header always encodes to
  // the same bytes.
  std::memset(out, 0, OLD_DATA_HEADER_SIZE);
  PutI32(out + kUpdateStamp, h.UpdateStamp);
  PutI32(out + kBlobBlockSize, h.BlobBlockSize);
  PutU8(out + kVersionNum, h.VersionNum);
  PutI32(out + kNextFreeRecord, h.NextFreeRecord);
  PutI32(out + kNextEndingRecord, h.NextEndingRecord);
  PutI32(out + kLastRecordID, h.LastRecordID);
  PutU16(out + kRecordLength, h.RecordLength);
  PutU16(out + kFieldCount, h.FieldCount);
  PutU16(out + kBlobFieldCount, h.BlobFieldCount);
  PutF64(out + kLastUpdated, h.LastUpdated);
  PutShortString(out + kDescription, OLD_DESCRIPTION_SIZE, h.Description);
  PutBool(out + kEncrypted, h.Encrypted);
  // The password bytes are copied raw at their fixed size, with no length or terminator.
  std::memcpy(out + kPassword, h.Password.data(), h.Password.size());
  PutU16(out + kLanguageID, h.LanguageID);
  PutU16(out + kSortID, h.SortID);
  PutU16(out + kUserMajorVersion, h.UserMajorVersion);
  PutU16(out + kUserMinorVersion, h.UserMinorVersion);
  PutBool(out + kIsDirty, h.IsDirty);
  PutI32(out + kLastBlobSignature, h.LastBlobSignature);
  PutI64(out + kLastEngineVersion, h.LastEngineVersion);
}

// No value is checked here; LoadData and LooksLikeOldDataHeader judge the decoded header.
TOldDataHeader DecodeOldDataHeader(const uint8_t* in) {
  using namespace olddata;
  TOldDataHeader h;
  h.UpdateStamp = GetI32(in + kUpdateStamp);
  h.BlobBlockSize = GetI32(in + kBlobBlockSize);
  h.VersionNum = GetU8(in + kVersionNum);
  h.NextFreeRecord = GetI32(in + kNextFreeRecord);
  h.NextEndingRecord = GetI32(in + kNextEndingRecord);
  h.LastRecordID = GetI32(in + kLastRecordID);
  h.RecordLength = GetU16(in + kRecordLength);
  h.FieldCount = GetU16(in + kFieldCount);
  h.BlobFieldCount = GetU16(in + kBlobFieldCount);
  h.LastUpdated = GetF64(in + kLastUpdated);
  h.Description = GetShortString(in + kDescription, OLD_DESCRIPTION_SIZE);
  h.Encrypted = GetBool(in + kEncrypted);
  std::memcpy(h.Password.data(), in + kPassword, h.Password.size());
  h.LanguageID = GetU16(in + kLanguageID);
  h.SortID = GetU16(in + kSortID);
  h.UserMajorVersion = GetU16(in + kUserMajorVersion);
  h.UserMinorVersion = GetU16(in + kUserMinorVersion);
  h.IsDirty = GetBool(in + kIsDirty);
  h.LastBlobSignature = GetI32(in + kLastBlobSignature);
  h.LastEngineVersion = GetI64(in + kLastEngineVersion);
  return h;
}

// Judges, without raising, whether the bytes could head an old data file of fileSize bytes; the
// first failed check gives false. Flags and the description's first byte are checked on the raw
// bytes, where a Boolean must be 0 or 1 and that byte may not exceed the description's size.
bool LooksLikeOldDataHeader(const uint8_t* in, int64_t fileSize) {
  using namespace olddata;
  const uint8_t version = GetU8(in + kVersionNum);
  if (version > LAST_OLD_VERSION) return false;
  if (GetU8(in + kEncrypted) > 1 || GetU8(in + kIsDirty) > 1) return false;
  if (GetU8(in + kDescription) > OLD_DESCRIPTION_SIZE) return false;
  const TOldDataHeader h = DecodeOldDataHeader(in);
  if (h.FieldCount < 1 || h.FieldCount > MAX_NUM_FIELDS) return false;
  if (h.BlobFieldCount > MAX_NUM_BLOBS || h.BlobFieldCount > h.FieldCount) return false;
  // The record must hold its header plus at least two bytes for each field.
  if (h.RecordLength < OLD_RECORD_HEADER_SIZE + 2u * h.FieldCount) return false;
  if (h.NextEndingRecord < 1 || h.NextFreeRecord < 0 || h.NextFreeRecord > h.NextEndingRecord - 1) return false;
  if (h.LastRecordID < 0) return false;
  // The block size is judged only when there are BLOB fields; a table without them may hold any
  // value there.
  if (h.BlobFieldCount > 0 &&
      (h.BlobBlockSize < static_cast<int32_t>(BLOCK_HEADER_SIZE) + 1 || h.BlobBlockSize > MAX_BLOCK_SIZE))
    return false;
  // The file must hold the header, every descriptor and every slot in use: 3 fields with D-byte
  // descriptors, NextEndingRecord 11 and 50-byte records need the header size plus 3D plus 500
  // bytes.
  const int64_t needed = static_cast<int64_t>(OLD_DATA_HEADER_SIZE) +
                         static_cast<int64_t>(h.FieldCount) * static_cast<int64_t>(OldFieldDefinitionSize(version)) +
                         static_cast<int64_t>(h.NextEndingRecord - 1) * h.RecordLength;
  return fileSize >= needed;
}

// ---- field descriptors ----------------------------------------------------------

void EncodeOldV1FieldDefinition(const TOldFieldDefinition& d, uint8_t* out) {
  using namespace oldv1field;
  // The V1 layout has no place for DataSize, DataDecimals, CharCase or the expression, hidden,
  // sort and origin members; they are not written, and the zeroed bytes fill any gaps.
  std::memset(out, 0, OLD_V1_FIELD_DEFINITION_SIZE);
  PutU16(out + kFieldNum, d.FieldNum);
  PutShortString(out + kFieldName, OLD_FIELDNAME_SIZE, d.FieldName);
  PutShortString(out + kDescription, OLD_TEXT_SIZE, d.Description);
  PutU8(out + kDataType, d.DataType);
  PutU8(out + kSubType, d.SubType);
  PutU8(out + kLength, d.Length);
  PutU8(out + kDecimals, d.Decimals);
  PutU16(out + kOffset, d.Offset);
  PutBool(out + kRequired, d.Required);
  PutBool(out + kEncrypted, d.Encrypted);
  PutShortString(out + kMinimum, OLD_TEXT_SIZE, d.Minimum);
  PutShortString(out + kMaximum, OLD_TEXT_SIZE, d.Maximum);
  PutShortString(out + kDefault, OLD_TEXT_SIZE, d.Default);
}

// Members without a place in the V1 layout keep the values of a default TOldFieldDefinition.
TOldFieldDefinition DecodeOldV1FieldDefinition(const uint8_t* in) {
  using namespace oldv1field;
  TOldFieldDefinition d;
  d.FieldNum = GetU16(in + kFieldNum);
  d.FieldName = GetShortString(in + kFieldName, OLD_FIELDNAME_SIZE);
  d.Description = GetShortString(in + kDescription, OLD_TEXT_SIZE);
  d.DataType = GetU8(in + kDataType);
  d.SubType = GetU8(in + kSubType);
  d.Length = GetU8(in + kLength);
  d.Decimals = GetU8(in + kDecimals);
  d.Offset = GetU16(in + kOffset);
  d.Required = GetBool(in + kRequired);
  d.Encrypted = GetBool(in + kEncrypted);
  d.Minimum = GetShortString(in + kMinimum, OLD_TEXT_SIZE);
  d.Maximum = GetShortString(in + kMaximum, OLD_TEXT_SIZE);
  d.Default = GetShortString(in + kDefault, OLD_TEXT_SIZE);
  return d;
}

// The layout from version 3 on adds data size and decimals, character case, expression, hidden,
// sort and origin members to V1's and has no per-field Encrypted flag.
void EncodeOldV123FieldDefinition(const TOldFieldDefinition& d, uint8_t* out) {
  using namespace oldv123field;
  std::memset(out, 0, OLD_V123_FIELD_DEFINITION_SIZE);
  PutU16(out + kFieldNum, d.FieldNum);
  PutShortString(out + kFieldName, OLD_FIELDNAME_SIZE, d.FieldName);
  PutShortString(out + kDescription, OLD_TEXT_SIZE, d.Description);
  PutU8(out + kDataType, d.DataType);
  PutU8(out + kSubType, d.SubType);
  PutU8(out + kLength, d.Length);
  PutU8(out + kDecimals, d.Decimals);
  PutU8(out + kDataSize, d.DataSize);
  PutU8(out + kDataDecimals, d.DataDecimals);
  PutU16(out + kOffset, d.Offset);
  PutBool(out + kRequired, d.Required);
  PutU8(out + kCharCase, d.CharCase);
  PutShortString(out + kMinimum, OLD_TEXT_SIZE, d.Minimum);
  PutShortString(out + kMaximum, OLD_TEXT_SIZE, d.Maximum);
  PutShortString(out + kDefault, OLD_TEXT_SIZE, d.Default);
  PutBool(out + kExpressionField, d.ExpressionField);
  PutU32(out + kExpressionTokens, d.ExpressionTokens);
  PutBool(out + kHidden, d.Hidden);
  PutBool(out + kSortDescending, d.SortDescending);
  PutShortString(out + kFieldOrigin, OLD_ORIGIN_SIZE, d.FieldOrigin);
  PutU16(out + kOriginFieldNum, d.OriginFieldNum);
  PutU16(out + kFieldPos, d.FieldPos);
  PutShortString(out + kFieldDatabaseOrigin, OLD_ORIGIN_SIZE, d.FieldDatabaseOrigin);
}

// Encrypted has no place in this layout and keeps its default, as do any members the layout lacks.
TOldFieldDefinition DecodeOldV123FieldDefinition(const uint8_t* in) {
  using namespace oldv123field;
  TOldFieldDefinition d;
  d.FieldNum = GetU16(in + kFieldNum);
  d.FieldName = GetShortString(in + kFieldName, OLD_FIELDNAME_SIZE);
  d.Description = GetShortString(in + kDescription, OLD_TEXT_SIZE);
  d.DataType = GetU8(in + kDataType);
  d.SubType = GetU8(in + kSubType);
  d.Length = GetU8(in + kLength);
  d.Decimals = GetU8(in + kDecimals);
  d.DataSize = GetU8(in + kDataSize);
  d.DataDecimals = GetU8(in + kDataDecimals);
  d.Offset = GetU16(in + kOffset);
  d.Required = GetBool(in + kRequired);
  d.CharCase = GetU8(in + kCharCase);
  d.Minimum = GetShortString(in + kMinimum, OLD_TEXT_SIZE);
  d.Maximum = GetShortString(in + kMaximum, OLD_TEXT_SIZE);
  d.Default = GetShortString(in + kDefault, OLD_TEXT_SIZE);
  d.ExpressionField = GetBool(in + kExpressionField);
  d.ExpressionTokens = GetU32(in + kExpressionTokens);
  d.Hidden = GetBool(in + kHidden);
  d.SortDescending = GetBool(in + kSortDescending);
  d.FieldOrigin = GetShortString(in + kFieldOrigin, OLD_ORIGIN_SIZE);
  d.OriginFieldNum = GetU16(in + kOriginFieldNum);
  d.FieldPos = GetU16(in + kFieldPos);
  d.FieldDatabaseOrigin = GetShortString(in + kFieldDatabaseOrigin, OLD_ORIGIN_SIZE);
  return d;
}

// LoadData and LooksLikeOldDataHeader both step through the descriptors by this size, so the split
// at version 3 must match the decoder each of them picks.
size_t OldFieldDefinitionSize(uint8_t version) {
  return version < 3 ? OLD_V1_FIELD_DEFINITION_SIZE : OLD_V123_FIELD_DEFINITION_SIZE;
}

// Bytes a value takes after its one-byte null flag; 0 for unlisted type codes, which LoadData
// treats as a corrupt header. A string's room counts its terminator: length 10 gives 11 bytes, or
// 21 for a Unicode string, and since length is at most 65535 the doubled size fits 32 bits. A BLOB
// takes 4 bytes below version 4 and 8 from it.
uint32_t OldFieldDataSize(uint8_t version, uint8_t dataType, uint8_t subType, uint16_t length) {
  switch (dataType) {
    case TYPE_ZSTRING: return subType == SUBTYPE_UNICODE ? 2u * length + 1u : length + 1u;
    case TYPE_DATE:
    case TYPE_INT32:
    case TYPE_TIME: return 4;
    case TYPE_BLOB: return version < 4 ? 4 : 8;
    case TYPE_BOOL:
    case TYPE_INT16:
    case TYPE_UINT16: return 2;
    case TYPE_FLOAT:
    case TYPE_TIMESTAMP:
    case TYPE_INT64: return 8;
    case TYPE_BCD: return version < 5 ? static_cast<uint32_t>(OLD_BCD_SIZE) : static_cast<uint32_t>(BCD_SIZE);
    case TYPE_BYTES:
    case TYPE_VARBYTES: return length;
    default: return 0;
  }
}

// ---- BLOB offsets -----------------------------------------------------------------

int32_t OldBlobOffsetToBlockNumber(int64_t offset, int32_t blockSize) {
  // Gives the number of the block that contains the offset; offsets before the blocks, 0 included,
  // and a non-positive block size give 0. The offset need not be a block start: with 512-byte
  // blocks, H + 700 gives block 2, H being the offset of block 1.
  if (offset < kOldBlobBlocksOffset || blockSize <= 0) return 0;
  return static_cast<int32_t>((offset - kOldBlobBlocksOffset) / blockSize + 1);
}

// Block 1 lies at the end of the header, and with 512-byte blocks block 3 lies at H + 1024;
// callers check the number first, as ReadBlobBlock does.
int64_t OldBlobBlockOffset(int32_t blockNumber, int32_t blockSize) {
  return kOldBlobBlocksOffset + static_cast<int64_t>(blockNumber - 1) * blockSize;
}

// ---- index header -----------------------------------------------------------------

size_t OldIndexHeaderSize(uint8_t version) {
  // Index headers split at version 3 like field descriptors, and LoadIndex reads exactly this many
  // bytes.
  return version < 3 ? OLD_V1_INDEX_HEADER_SIZE : OLD_V23_INDEX_HEADER_SIZE;
}

// The V1 layout keeps KeySize in one byte, so only its low 8 bits are written; all
// OLD_MAX_KEY_FIELDS key field slots are written whatever KeyFieldCount says.
void EncodeOldV1IndexDefinition(const TOldIndexDefinition& d, uint8_t* out) {
  using namespace oldv1index;
  std::memset(out, 0, OLD_V1_INDEX_DEFINITION_SIZE);
  PutShortString(out + kIndexName, OLD_INDEXNAME_SIZE, d.IndexName);
  PutU8(out + kKeySize, static_cast<uint8_t>(d.KeySize));
  PutBool(out + kKeyDescending, d.KeyDescending);
  PutBool(out + kKeyCaseInsensitive, d.KeyCaseInsensitive);
  PutBool(out + kKeyUnique, d.KeyUnique);
  PutU8(out + kKeyFieldCount, d.KeyFieldCount);
  for (size_t k = 0; k < OLD_MAX_KEY_FIELDS; ++k) PutU16(out + kKeyFields + 2 * k, d.KeyFields[k]);
  PutI32(out + kRootPtr, d.RootPage);
  PutI32(out + kFreePagePtr, d.NextFreePage);
}

// Members the V1 layout lacks, such as the compression type and the per-field descending flags,
// keep their defaults.
TOldIndexDefinition DecodeOldV1IndexDefinition(const uint8_t* in) {
  using namespace oldv1index;
  TOldIndexDefinition d;
  d.IndexName = GetShortString(in + kIndexName, OLD_INDEXNAME_SIZE);
  d.KeySize = GetU8(in + kKeySize);
  d.KeyDescending = GetBool(in + kKeyDescending);
  d.KeyCaseInsensitive = GetBool(in + kKeyCaseInsensitive);
  d.KeyUnique = GetBool(in + kKeyUnique);
  d.KeyFieldCount = GetU8(in + kKeyFieldCount);
  for (size_t k = 0; k < OLD_MAX_KEY_FIELDS; ++k) d.KeyFields[k] = GetU16(in + kKeyFields + 2 * k);
  d.RootPage = GetI32(in + kRootPtr);
  d.NextFreePage = GetI32(in + kFreePagePtr);
  return d;
}

// The later layout widens the key size to 16 bits and adds a compression type, a descending flag
// per key field and further page and state members.
void EncodeOldV23IndexDefinition(const TOldIndexDefinition& d, uint8_t* out) {
  using namespace oldv23index;
  std::memset(out, 0, OLD_V23_INDEX_DEFINITION_SIZE);
  PutShortString(out + kIndexName, OLD_INDEXNAME_SIZE, d.IndexName);
  PutU16(out + kKeySize, d.KeySize);
  PutBool(out + kKeyDescending, d.KeyDescending);
  PutBool(out + kKeyCaseInsensitive, d.KeyCaseInsensitive);
  PutBool(out + kKeyUnique, d.KeyUnique);
  PutU8(out + kKeyCompressionType, d.KeyCompressionType);
  PutU8(out + kKeyFieldCount, d.KeyFieldCount);
  for (size_t k = 0; k < OLD_MAX_KEY_FIELDS; ++k) {
    // Descending flags take one byte per key field and field numbers two bytes each, in separate
    // arrays.
    PutBool(out + kKeyDescendingFields + k, d.KeyDescendingFields[k]);
    PutU16(out + kKeyFields + 2 * k, d.KeyFields[k]);
  }
  PutI32(out + kRootPage, d.RootPage);
  PutI32(out + kNextFreePage, d.NextFreePage);
  PutBool(out + kIndexChanged, d.IndexChanged);
  PutBool(out + kRemoveIndex, d.RemoveIndex);
  PutI32(out + kDataRootPage, d.DataRootPage);
  PutBool(out + kNoKeyStatistics, d.NoKeyStatistics);
  PutBool(out + kKeyTemporary, d.KeyTemporary);
}

TOldIndexDefinition DecodeOldV23IndexDefinition(const uint8_t* in) {
  using namespace oldv23index;
  TOldIndexDefinition d;
  d.IndexName = GetShortString(in + kIndexName, OLD_INDEXNAME_SIZE);
  d.KeySize = GetU16(in + kKeySize);
  d.KeyDescending = GetBool(in + kKeyDescending);
  d.KeyCaseInsensitive = GetBool(in + kKeyCaseInsensitive);
  d.KeyUnique = GetBool(in + kKeyUnique);
  d.KeyCompressionType = GetU8(in + kKeyCompressionType);
  d.KeyFieldCount = GetU8(in + kKeyFieldCount);
  for (size_t k = 0; k < OLD_MAX_KEY_FIELDS; ++k) {
    d.KeyDescendingFields[k] = GetBool(in + kKeyDescendingFields + k);
    d.KeyFields[k] = GetU16(in + kKeyFields + 2 * k);
  }
  d.RootPage = GetI32(in + kRootPage);
  d.NextFreePage = GetI32(in + kNextFreePage);
  d.IndexChanged = GetBool(in + kIndexChanged);
  d.RemoveIndex = GetBool(in + kRemoveIndex);
  d.DataRootPage = GetI32(in + kDataRootPage);
  d.NoKeyStatistics = GetBool(in + kNoKeyStatistics);
  d.KeyTemporary = GetBool(in + kKeyTemporary);
  return d;
}

// The version picks the layout as in OldIndexHeaderSize; V1 stores a file size where the later
// layout stores the next ending page and adds the no-primary-index and dirty flags. Every one of
// the OLD_INDEX_ENTRY_COUNT entries is written, in use or not.
void EncodeOldIndexHeader(const TOldIndexHeader& h, uint8_t version, uint8_t* out) {
  std::memset(out, 0, OldIndexHeaderSize(version));
  if (version < 3) {
    using namespace oldv1index;
    PutI32(out + kUpdateStamp, h.UpdateStamp);
    PutU8(out + kVersionNum, h.VersionNum);
    PutI32(out + kFileSize, h.FileSize);
    PutU8(out + kIndexCount, h.IndexCount);
    for (size_t i = 0; i < OLD_INDEX_ENTRY_COUNT; ++i)
      EncodeOldV1IndexDefinition(h.Indexes[i], out + kIndexesList + i * OLD_V1_INDEX_DEFINITION_SIZE);
    PutI32(out + kRecordCount, h.RecordCount);
  } else {
    using namespace oldv23index;
    PutI32(out + kUpdateStamp, h.UpdateStamp);
    PutU8(out + kVersionNum, h.VersionNum);
    PutI32(out + kNextEndingPage, h.NextEndingPage);
    PutU8(out + kIndexCount, h.IndexCount);
    for (size_t i = 0; i < OLD_INDEX_ENTRY_COUNT; ++i)
      EncodeOldV23IndexDefinition(h.Indexes[i], out + kIndexesList + i * OLD_V23_INDEX_DEFINITION_SIZE);
    PutI32(out + kRecordCount, h.RecordCount);
    PutBool(out + kNoPrimaryIndex, h.NoPrimaryIndex);
    PutBool(out + kIsDirty, h.IsDirty);
  }
}

// Every entry is decoded whether IndexCount covers it or not; LoadIndex checks only the entries it
// uses.
TOldIndexHeader DecodeOldIndexHeader(const uint8_t* in, uint8_t version) {
  TOldIndexHeader h;
  if (version < 3) {
    using namespace oldv1index;
    h.UpdateStamp = GetI32(in + kUpdateStamp);
    h.VersionNum = GetU8(in + kVersionNum);
    h.FileSize = GetI32(in + kFileSize);
    h.IndexCount = GetU8(in + kIndexCount);
    for (size_t i = 0; i < OLD_INDEX_ENTRY_COUNT; ++i)
      h.Indexes[i] = DecodeOldV1IndexDefinition(in + kIndexesList + i * OLD_V1_INDEX_DEFINITION_SIZE);
    h.RecordCount = GetI32(in + kRecordCount);
  } else {
    using namespace oldv23index;
    h.UpdateStamp = GetI32(in + kUpdateStamp);
    h.VersionNum = GetU8(in + kVersionNum);
    h.NextEndingPage = GetI32(in + kNextEndingPage);
    h.IndexCount = GetU8(in + kIndexCount);
    for (size_t i = 0; i < OLD_INDEX_ENTRY_COUNT; ++i)
      h.Indexes[i] = DecodeOldV23IndexDefinition(in + kIndexesList + i * OLD_V23_INDEX_DEFINITION_SIZE);
    h.RecordCount = GetI32(in + kRecordCount);
    h.NoPrimaryIndex = GetBool(in + kNoPrimaryIndex);
    h.IsDirty = GetBool(in + kIsDirty);
  }
  return h;
}

// ---- BLOB header --------------------------------------------------------------------

void EncodeOldBlobHeader(const TOldBlobHeader& h, uint8_t* out) {
  using namespace oldblob;
  std::memset(out, 0, OLD_BLOB_HEADER_SIZE);
  PutI32(out + kUpdateStamp, h.UpdateStamp);
  PutU8(out + kVersionNum, h.VersionNum);
  PutI32(out + kNextFreeBlock, h.NextFreeBlock);
  PutI32(out + kNextEndingBlock, h.NextEndingBlock);
  PutBool(out + kIsDirty, h.IsDirty);
}

// Block pointers are returned as stored, offsets or numbers by version; the reader's BlockNumberOf
// interprets them.
TOldBlobHeader DecodeOldBlobHeader(const uint8_t* in) {
  using namespace oldblob;
  TOldBlobHeader h;
  h.UpdateStamp = GetI32(in + kUpdateStamp);
  h.VersionNum = GetU8(in + kVersionNum);
  h.NextFreeBlock = GetI32(in + kNextFreeBlock);
  h.NextEndingBlock = GetI32(in + kNextEndingBlock);
  h.IsDirty = GetBool(in + kIsDirty);
  return h;
}

// ---- locale -------------------------------------------------------------------------

uint32_t MakeOldLocaleID(uint16_t languageID, uint16_t sortID) {
  // A language of 0 means no locale. The sort identifier goes into the high 16 bits and the
  // language into the low 16, so language 0x0123 with sort 1 gives 0x00010123, kept only when the
  // platform calls it valid.
  if (languageID == 0) return 0;
  // The sort identifier is a 4-bit value: anything wider names no locale,
  // and the validity check below turns it into locale 0.
  const uint32_t localeID = (static_cast<uint32_t>(sortID) << 16) | languageID;
  return os::IsValidLocaleID(localeID) ? localeID : 0;
}

// The inverse of the packing in MakeOldLocaleID, with no validity check: the low 16 bits give the
// language, the high 16 the sort identifier.
void SplitOldLocaleID(uint32_t localeID, uint16_t& languageID, uint16_t& sortID) {
  languageID = static_cast<uint16_t>(localeID & 0xFFFF);
  sortID = static_cast<uint16_t>(localeID >> 16);
}

namespace {

// The decimal separator ICU gives for a locale; '.' when it has none that is
// a single ASCII character.
char DecimalSeparatorOf(const std::string& icuLocale) {
  if (icuLocale.empty()) return '.';
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(icu::Locale(icuLocale.c_str()), status);
  if (U_FAILURE(status)) return '.';
  const icu::UnicodeString& sep = symbols.getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol);
  // Only a single printable ASCII character is taken; a separator of several code units, a
  // non-ASCII one or a control or blank character falls back to '.'.
  if (sep.length() != 1 || sep.charAt(0) >= 0x80 || sep.charAt(0) <= 0x20) return '.';
  return static_cast<char>(sep.charAt(0));
}

}  // namespace

// A locale ID of 0 or one the platform does not know falls back to the system locale. With neither
// found, only the short date format is set, from the system, and DecimalSeparator keeps its
// default. The locale's collation name is the name handed to ICU for the separator.
TOldLocaleFormats GetOldLocaleFormats(uint32_t localeID) {
  const os::TDataLocale* locale = localeID != 0 ? os::FindLocale(localeID) : nullptr;
  if (locale == nullptr) locale = os::FindLocale(os::SystemLocaleID());
  TOldLocaleFormats formats;
  if (locale == nullptr) {
    formats.ShortDateFormat = os::SystemShortDateFormat();
    return formats;
  }
  formats.ShortDateFormat = locale->ShortDateFormat();
  formats.DecimalSeparator = DecimalSeparatorOf(locale->CollationName());
  return formats;
}

// ---- texts --------------------------------------------------------------------------

namespace {

// Every byte up to and including the blank counts as space, tabs and line breaks too; the result
// is a view into the caller's text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Compares ASCII letters without regard to case, and lengths must match, so "now" equals "NOW" but
// "NOW " does not.
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Zero-pads to the width without cutting: Padded(7, 2) is "07", while Padded(12345, 4) stays
// "12345". Sixteen bytes hold any int with its sign.
std::string Padded(int value, int width) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
  return buffer;
}

// "yyyy-mm-dd".
std::string StandardDate(int32_t days) {
  int y = 0, m = 0, d = 0;
  TryDecodeDays(days, y, m, d);
  return Padded(y, 4) + "-" + Padded(m, 2) + "-" + Padded(d, 2);
}

// "hh:mm", then ":ss" when there are seconds or milliseconds, then ".ms"
// (unpadded, as the time parser reads it) when there are milliseconds.
std::string StandardTime(int32_t time) {
  // 9 h 5 min gives "09:05", with 7 s "09:05:07", and with 50 ms as well "09:05:07.50".
  int h = 0, n = 0, s = 0, ms = 0;
  DecodeTime(time, h, n, s, ms);
  std::string text = Padded(h, 2) + ":" + Padded(n, 2);
  if (s != 0 || ms != 0) text += ":" + Padded(s, 2);
  if (ms != 0) text += "." + std::to_string(ms);
  return text;
}

// Hours, minutes and seconds always, 24-hour form, then ".ms" when there
// are milliseconds: a form every locale's time reading accepts.
std::string LocaleTime(int32_t time) {
  int h = 0, n = 0, s = 0, ms = 0;
  DecodeTime(time, h, n, s, ms);
  // Without milliseconds, 9 h 5 min gives "09:05:00".
  std::string text = Padded(h, 2) + ":" + Padded(n, 2) + ":" + Padded(s, 2);
  if (ms != 0) text += "." + std::to_string(ms);
  return text;
}

// A date in a Windows short date pattern: runs of d, M and y are the day,
// the month and the year (one letter unpadded, two or more padded; the year
// always with four digits, so that no century is lost); text in single
// quotes and any other character are copied.
std::string LocaleDate(int32_t days, const std::string& pattern) {
  // "dd.MM.yyyy" writes day and month with two digits and the year with four; "d/M/yy" writes day
  // and month unpadded and still a four-digit year. A quote with no closing quote copies the rest
  // of the pattern, and two quotes in a row copy nothing.
  int y = 0, m = 0, d = 0;
  TryDecodeDays(days, y, m, d);
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c == '\'') {
      size_t end = pattern.find('\'', i + 1);
      if (end == std::string::npos) end = pattern.size();
      out.append(pattern, i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    if (c == 'd')
      out += run == 1 ? std::to_string(d) : Padded(d, 2);
    else if (c == 'M')
      out += run == 1 ? std::to_string(m) : Padded(m, 2);
    else if (c == 'y')
      out += Padded(y, 4);
    else
      out.append(run, c);
    i += run;
  }
  return out;
}

// Reads a date written in a short date pattern: three numbers separated by
// anything that is neither a digit nor a letter, in the pattern's order of
// day, month and year. Two-digit years fall in 1950..2049.
bool ParseLocaleDate(std::string_view text, const std::string& pattern, int32_t& days) {
  // Order of the three parts in the pattern.
  std::string order;
  bool quoted = false;
  for (char c : pattern) {
    if (c == '\'') quoted = !quoted;
    if (quoted) continue;
    if ((c == 'd' || c == 'M' || c == 'y') && order.find(c) == std::string::npos) order += c;
  }
  if (order.size() != 3) order = "dMy";
  int values[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  size_t count = 0;
  bool inNumber = false;
  // Each run of digits is one number of at most four digits, leading zeros counted; a fourth
  // number or any letter makes the text unreadable.
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (std::isdigit(c)) {
      if (!inNumber) {
        if (count == 3) return false;
        ++count;
        inNumber = true;
      }
      if (++digits[count - 1] > 4) return false;
      values[count - 1] = values[count - 1] * 10 + (c - '0');
    } else {
      if (std::isalpha(c)) return false;
      inNumber = false;
    }
  }
  if (count != 3) return false;
  int y = 0, m = 0, d = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (order[i] == 'd')
      d = values[i];
    else if (order[i] == 'M')
      m = values[i];
    else {
      y = values[i];
      // The count of digits, not the value, decides the century: "49" becomes 2049 and "50" 1950,
      // while "049" stays year 49.
      if (digits[i] <= 2) y += y < 50 ? 2000 : 1900;
    }
  }
  // TryEncodeDays decides whether the day and month are in range for the year.
  return TryEncodeDays(y, m, d, days);
}

enum class TTextKind { Other, Date, Time, TimeStamp, Number };

// Only these kinds depend on the locale or on special words; texts of every other type pass
// through unchanged.
TTextKind KindOfType(uint8_t dataType) {
  switch (dataType) {
    case TYPE_DATE: return TTextKind::Date;
    case TYPE_TIME: return TTextKind::Time;
    case TYPE_TIMESTAMP: return TTextKind::TimeStamp;
    case TYPE_FLOAT:
    case TYPE_BCD: return TTextKind::Number;
    default: return TTextKind::Other;
  }
}

// The words of versions below 5 and today's.
constexpr std::string_view kOldDateWord = "DATE";
constexpr std::string_view kOldTimeWord = "TIME";
constexpr std::string_view kOldNowWord = "NOW";

}  // namespace

// Turns a field's text from today's form into the form an old table keeps under its locale,
// returning false when it cannot. A blank text becomes empty and succeeds; anything else must
// first pass VerifyBasicExpression for the type.
bool StandardTextToOldLocale(uint8_t dataType, std::string_view text, const TOldLocaleFormats& formats,
                             std::string& out) {
  const std::string_view t = Trim(text);
  if (t.empty()) {
    out.clear();
    return true;
  }
  if (!VerifyBasicExpression(dataType, t)) return false;
  const TTextKind kind = KindOfType(dataType);
  switch (kind) {
    // Texts of other types are returned as given, untrimmed, while number texts are trimmed.
    case TTextKind::Other: out = std::string(text); return true;
    case TTextKind::Number:
      out = std::string(t);
      for (char& c : out)
        if (c == '.') c = formats.DecimalSeparator;
      return true;
    case TTextKind::Date:
    case TTextKind::Time:
    case TTextKind::TimeStamp: break;
  }
  // The special words are tested before any parsing for all three kinds, so whichever of them
  // VerifyBasicExpression let through maps to its old word.
  if (SameWord(t, CURRENT_DATE_TEXT)) {
    out = kOldDateWord;
    return true;
  }
  if (SameWord(t, CURRENT_TIME_TEXT)) {
    out = kOldTimeWord;
    return true;
  }
  if (SameWord(t, CURRENT_TIMESTAMP_TEXT)) {
    out = kOldNowWord;
    return true;
  }
  int32_t days = 0, time = 0;
  if (kind == TTextKind::Date) {
    if (!ParseDateText(t, days)) return false;
    out = LocaleDate(days, formats.ShortDateFormat);
    return true;
  }
  if (kind == TTextKind::Time) {
    if (!ParseTimeText(t, time)) return false;
    out = LocaleTime(time);
    return true;
  }
  // A timestamp keeps the shape of its text: with a blank it becomes date and time, with ':' but
  // no blank a time alone, otherwise a date alone.
  if (!ParseDateTimeText(t, days, time)) return false;
  if (t.find(' ') != std::string_view::npos)
    out = LocaleDate(days, formats.ShortDateFormat) + " " + LocaleTime(time);
  else if (t.find(':') != std::string_view::npos)
    out = LocaleTime(time);
  else
    out = LocaleDate(days, formats.ShortDateFormat);
  return true;
}

// The reverse of StandardTextToOldLocale: an old table's locale text is turned into today's form,
// with false when the text cannot be read.
bool OldLocaleTextToStandard(uint8_t dataType, std::string_view text, const TOldLocaleFormats& formats,
                             std::string& out) {
  const std::string_view t = Trim(text);
  if (t.empty()) {
    out.clear();
    return true;
  }
  const TTextKind kind = KindOfType(dataType);
  switch (kind) {
    case TTextKind::Other: out = std::string(text); return true;
    case TTextKind::Number: {
      // With ',' as the separator "12,5" becomes "12.5", while "1.234,5" is refused.
      std::string number(t);
      if (formats.DecimalSeparator != '.') {
        // With another decimal separator a "." can only be a thousands
        // separator, which these texts never carried.
        if (number.find('.') != std::string::npos) return false;
        for (char& c : number)
          if (c == formats.DecimalSeparator) c = '.';
      }
      double real = 0;
      int64_t fixed = 0;
      // The parser of the type only checks the text; the output is the text with its separator
      // replaced, not the parsed value written again.
      if (dataType == TYPE_BCD ? !ParseCurrencyText(number, fixed) : !ParseFloatText(number, real))
        return false;
      out = number;
      return true;
    }
    case TTextKind::Date:
    case TTextKind::Time:
    case TTextKind::TimeStamp: break;
  }
  // DATE is accepted for date and timestamp fields, TIME for time and timestamp fields and NOW
  // only for timestamps; a word in the wrong kind falls through to the parsing below.
  if (SameWord(t, kOldDateWord) && kind != TTextKind::Time) {
    out = CURRENT_DATE_TEXT;
    return true;
  }
  if (SameWord(t, kOldTimeWord) && kind != TTextKind::Date) {
    out = CURRENT_TIME_TEXT;
    return true;
  }
  if (SameWord(t, kOldNowWord) && kind == TTextKind::TimeStamp) {
    out = CURRENT_TIMESTAMP_TEXT;
    return true;
  }
  int32_t days = 0, time = 0;
  if (kind == TTextKind::Date) {
    if (!ParseLocaleDate(t, formats.ShortDateFormat, days)) return false;
    out = StandardDate(days);
    return true;
  }
  if (kind == TTextKind::Time) {
    // Times are read with ParseTimeText, not through a locale pattern.
    if (!ParseTimeText(t, time)) return false;
    out = StandardTime(time);
    return true;
  }
  // A timestamp: a date and a time separated by a blank, a time alone (it
  // holds ":") or a date alone.
  const size_t blank = t.find(' ');
  if (blank != std::string_view::npos) {
    if (!ParseLocaleDate(t.substr(0, blank), formats.ShortDateFormat, days)) return false;
    // The time part is trimmed, so several blanks between date and time are allowed.
    if (!ParseTimeText(Trim(t.substr(blank + 1)), time)) return false;
    out = StandardDate(days) + " " + StandardTime(time);
    return true;
  }
  if (t.find(':') != std::string_view::npos) {
    if (!ParseTimeText(t, time)) return false;
    out = StandardTime(time);
    return true;
  }
  if (!ParseLocaleDate(t, formats.ShortDateFormat, days)) return false;
  out = StandardDate(days);
  return true;
}

// ---- values -------------------------------------------------------------------------

std::string OldValueToString(const TOldValue& v) {
  // Describes a value on one line with its kind. Floats and timestamps use %.17g, enough digits to
  // give back the same double; a BCD shows its fixed-point integer over 10000, so 12345 reads "BCD
  // 12345/10000"; a time shows its count of milliseconds.
  char buffer[64];
  switch (v.Kind) {
    case TOldValue::TKind::Null: return "Null";
    case TOldValue::TKind::Integer: return "Integer " + std::to_string(v.Int);
    case TOldValue::TKind::Float: std::snprintf(buffer, sizeof buffer, "Float %.17g", v.Real); return buffer;
    case TOldValue::TKind::BCD: return "BCD " + std::to_string(v.Int) + "/10000";
    case TOldValue::TKind::Date: return "Date " + StandardDate(static_cast<int32_t>(v.Int));
    case TOldValue::TKind::Time: return "Time " + std::to_string(v.Int) + " ms";
    case TOldValue::TKind::TimeStamp:
      std::snprintf(buffer, sizeof buffer, "TimeStamp %.17g", v.Real);
      return buffer;
    // Strings are shown between quotes as stored, bytes only by their count.
    case TOldValue::TKind::String: return "String '" + v.Data + "'";
    case TOldValue::TKind::Bytes: return "Bytes (" + std::to_string(v.Data.size()) + " bytes)";
  }
  // Reached only for a Kind value outside the listed cases, which gives an empty string.
  return {};
}

}  // namespace vorlex
