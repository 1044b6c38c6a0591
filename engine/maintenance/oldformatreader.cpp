// The reader of old-format tables: the three files of a table of an earlier
// format, checked before each count or link is used.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/format/coding.h"
#include "engine/errors/errors.h"
#include "engine/maintenance/oldformats.h"
#include "engine/format/records.h"

namespace vorlex {

using namespace coding;

namespace {

// Passes Size and ReadAt straight to the os::File it owns, so results and negated error numbers
// come back as the file gives them.
class TOldOSFile final : public TOldFile {
 public:
  explicit TOldOSFile(os::File file) : FFile(std::move(file)) {}
  int64_t Size() override { return FFile.Size(); }
  int64_t ReadAt(int64_t offset, void* buffer, size_t count) override {
    return FFile.ReadAt(offset, buffer, count);
  }

 private:
  os::File FFile;
};

// Serves a table file from a byte vector it owns, with the same contract as a file read: a
// negative offset gives -EINVAL, an offset at or past the end gives 0 bytes, and otherwise up to
// count bytes are copied. With a 10-byte image, a 4-byte read at offset 8 returns 2.
class TOldMemoryFile final : public TOldFile {
 public:
  explicit TOldMemoryFile(std::vector<uint8_t> bytes) : FBytes(std::move(bytes)) {}
  int64_t Size() override { return static_cast<int64_t>(FBytes.size()); }
  int64_t ReadAt(int64_t offset, void* buffer, size_t count) override {
    if (offset < 0) return -EINVAL;
    if (static_cast<uint64_t>(offset) >= FBytes.size()) return 0;
    const size_t n = std::min(count, FBytes.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, FBytes.data() + offset, n);
    return static_cast<int64_t>(n);
  }

 private:
  std::vector<uint8_t> FBytes;
};

// Reads through a window of the file kept in memory, so that a pass that
// moves forward through the file (the slots, the BLOB blocks) costs one
// system read per window instead of one per slot or block. Reads larger
// than the window, and reads whose window cannot be filled, go to the file
// as they are. The old files are only read while a reader is open.
class TOldWindowFile final : public TOldFile {
 public:
  TOldWindowFile(std::unique_ptr<TOldFile> file, size_t windowSize)
      : FFile(std::move(file)), FWindowSize(windowSize) {}
  int64_t Size() override { return FFile->Size(); }
  // A request is served from memory only when it lies wholly inside [FStart, FStart + FLength);
  // otherwise the window is refilled from the requested offset, so the reads that follow land in
  // it. With 65536 bytes held from offset 0, a 12-byte read at 65530 would end at 65542, so the
  // window is refilled from 65530. Near the end of the file a refill brings fewer bytes, and the
  // caller gets a short count.
  int64_t ReadAt(int64_t offset, void* buffer, size_t count) override {
    if (offset < 0 || count > FWindowSize) return FFile->ReadAt(offset, buffer, count);
    if (offset < FStart || offset + static_cast<int64_t>(count) > FStart + FLength) {
      FWindow.resize(FWindowSize);
      const int64_t got = FFile->ReadAt(offset, FWindow.data(), FWindowSize);
      // Emptying the window keeps stale bytes from being served, and repeating the request on the
      // file hands the caller the file's own error or data.
      if (got < 0) {
        FLength = 0;
        return FFile->ReadAt(offset, buffer, count);
      }
      FStart = offset;
      FLength = got;
    }
    const int64_t available = FStart + FLength - offset;
    const size_t n = std::min<size_t>(count, static_cast<size_t>(std::max<int64_t>(available, 0)));
    if (n > 0) std::memcpy(buffer, FWindow.data() + (offset - FStart), n);
    return static_cast<int64_t>(n);
  }

 private:
  std::unique_ptr<TOldFile> FFile;
  size_t FWindowSize;
  std::vector<uint8_t> FWindow;
  int64_t FStart = 0;
  int64_t FLength = 0;
};

// Window sizes of the data and BLOB files: the slots are read front to
// back; BLOB blocks mostly so, chains also by their links.
constexpr size_t kOldDataWindow = 256 * 1024;
constexpr size_t kOldBlobWindow = 64 * 1024;

// The largest block size a BLOB file may declare, and the smallest (a block
// must have room for its header and at least one byte).
constexpr int32_t kOldMinBlockSize = static_cast<int32_t>(BLOCK_HEADER_SIZE) + 1;
// Byte offset of block 1 in a BLOB file: the blocks follow the header directly, so block N starts
// here plus (N - 1) block sizes.
constexpr int32_t kOldBlocksOffset = static_cast<int32_t>(OLD_BLOB_HEADER_SIZE);

}  // namespace

// On failure err carries the OS error number and the result is null; the caller decides which
// errors matter, as Open does for an absent index or BLOB file.
std::unique_ptr<TOldFile> OpenOldOSFile(std::string_view path, os::Share share, int& err) {
  os::File file;
  err = os::File::OpenExisting(path, os::Access::Read, share, file);
  if (err != 0) return nullptr;
  return std::make_unique<TOldOSFile>(std::move(file));
}

std::unique_ptr<TOldFile> MakeOldMemoryFile(std::vector<uint8_t> bytes) {
  return std::make_unique<TOldMemoryFile>(std::move(bytes));
}

// ---- opening ------------------------------------------------------------------------

TOldTableReader::TOldTableReader(std::unique_ptr<TOldFile> dataFile, std::unique_ptr<TOldFile> indexFile,
                                 std::unique_ptr<TOldFile> blobFile, std::string tableName,
                                 std::string databaseName)
    : FDataFile(dataFile ? std::make_unique<TOldWindowFile>(std::move(dataFile), kOldDataWindow) : nullptr),
      FIndexFile(std::move(indexFile)),
      FBlobFile(blobFile ? std::make_unique<TOldWindowFile>(std::move(blobFile), kOldBlobWindow) : nullptr),
      FTableName(std::move(tableName)),
      FDatabaseName(std::move(databaseName)) {
  // Only the data file is required at construction; a null index or BLOB file stays null and
  // raises VORLEX_OSENOENT only when LoadIndex or LoadBlob needs it. The data and BLOB files are
  // wrapped in windows, the index file is read directly.
  if (!FDataFile) Raise(VORLEX_OSENOENT);
  uint8_t header[OLD_DATA_HEADER_SIZE];
  ReadExact(*FDataFile, 0, header, sizeof header);
  // Only the header is read here, decoded without checks; LoadData, LoadIndex and LoadBlob
  // validate what they use before anything depends on it.
  FDataHeader = DecodeOldDataHeader(header);
}

TOldTableReader::~TOldTableReader() = default;

// The data file must open; the index and BLOB files may be absent (ENOENT), but any other error on
// them fails the whole open. The directory stands as the database name in errors.
std::unique_ptr<TOldTableReader> TOldTableReader::Open(std::string_view directory, std::string_view tableName,
                                                       os::Share share,
                                                       const TOldTableExtensions& extensions) {
  const TOldTableFileNames names = OldTableFileNames(directory, tableName, extensions);
  // The OS error number is recorded before the mapped engine code is raised, so a handler sees
  // both.
  auto fail = [&](int err) {
    EngineErrors().SetOSErrorNumber(err);
    RaiseError(os::OSErrorToEngineCode(err),
               {.TableName = std::string(tableName), .DatabaseName = std::string(directory)});
  };
  int err = 0;
  auto data = OpenOldOSFile(names.Data, share, err);
  if (!data) fail(err);
  auto index = OpenOldOSFile(names.Index, share, err);
  if (!index && err != ENOENT) fail(err);
  auto blob = OpenOldOSFile(names.Blob, share, err);
  if (!blob && err != ENOENT) fail(err);
  return std::make_unique<TOldTableReader>(std::move(data), std::move(index), std::move(blob),
                                           std::string(tableName), std::string(directory));
}

// The index file always exists here, even from an empty image, in which case LoadIndex raises
// VORLEX_READERR on its short header read; the BLOB file exists only when the image says it has
// one.
std::unique_ptr<TOldTableReader> TOldTableReader::FromImage(const TOldTableImage& image,
                                                            std::string tableName) {
  return std::make_unique<TOldTableReader>(MakeOldMemoryFile(image.Data), MakeOldMemoryFile(image.Index),
                                           image.HasBlobFile ? MakeOldMemoryFile(image.Blob) : nullptr,
                                           std::move(tableName));
}

void TOldTableReader::Raise(uint16_t code, std::string fieldName) const {
  RaiseError(code,
             {.FieldName = std::move(fieldName), .TableName = FTableName, .DatabaseName = FDatabaseName});
}

// Callers get exactly count bytes or a raise. A negative result is a negated OS error number,
// recorded and mapped to an engine code; a short read, such as 40 bytes where 100 were asked,
// raises VORLEX_READERR.
void TOldTableReader::ReadExact(TOldFile& file, int64_t offset, void* buffer, size_t count) const {
  const int64_t got = file.ReadAt(offset, buffer, count);
  if (got < 0) {
    EngineErrors().SetOSErrorNumber(static_cast<int>(-got));
    Raise(os::OSErrorToEngineCode(static_cast<int>(-got)));
  }
  if (static_cast<size_t>(got) != count) Raise(VORLEX_READERR);
}

// MakeOldLocaleID gives 0 when the header has no language or the pair is not a valid locale.
uint32_t TOldTableReader::LocaleID() const {
  return MakeOldLocaleID(FDataHeader.LanguageID, FDataHeader.SortID);
}

// ---- data file ----------------------------------------------------------------------

void TOldTableReader::LoadData() {
  // Checks and decoding happen once. Members are assigned only after every check passes, so a
  // raise leaves the reader unloaded and the next call checks again from the start.
  if (FDataLoaded) return;
  const TOldDataHeader& h = FDataHeader;
  if (h.VersionNum > LAST_OLD_VERSION) Raise(VORLEX_BADSIGNATURE);
  // Encrypted tables of these formats were scrambled with constants that
  // are not known here: nothing of them can be read.
  if (h.Encrypted) Raise(VORLEX_NOTSUFFTABLERIGHTS);
  if (h.FieldCount > MAX_NUM_FIELDS) Raise(VORLEX_HEADERCORRUPT);
  if (h.RecordLength < OLD_RECORD_HEADER_SIZE) Raise(VORLEX_HEADERCORRUPT);
  // Slot numbers start at 1, so NextEndingRecord must be at least 1 for SlotCount,
  // NextEndingRecord - 1, to be non-negative.
  if (h.NextEndingRecord < 1) Raise(VORLEX_HEADERCORRUPT);

  // Below version 3 the V1 descriptor layout is used, from 3 on the V123 layout; the descriptors
  // lie back to back right after the data header.
  const size_t descriptorSize = OldFieldDefinitionSize(h.VersionNum);
  std::vector<uint8_t> area(h.FieldCount * descriptorSize);
  ReadExact(*FDataFile, OLD_DATA_HEADER_SIZE, area.data(), area.size());
  std::vector<TOldFieldDefinition> fields;
  std::vector<uint32_t> sizes;
  uint32_t blobs = 0;
  for (size_t i = 0; i < h.FieldCount; ++i) {
    const uint8_t* in = area.data() + i * descriptorSize;
    TOldFieldDefinition d =
        h.VersionNum < 3 ? DecodeOldV1FieldDefinition(in) : DecodeOldV123FieldDefinition(in);
    // This is the room of the value itself, after its one-byte null flag. With RecordLength 100,
    // an INT32 at offset 95 ends exactly at 100 and passes; at offset 96 it would end at 101 and
    // raise.
    const uint32_t size = OldFieldDataSize(h.VersionNum, d.DataType, d.SubType, d.Length);
    // A type that takes no room (unknown codes, strings of no length; a
    // string's room counts its terminator) or a value that does not lie
    // inside the record cannot be read.
    if (size == 0 || (d.DataType == TYPE_ZSTRING && d.Length == 0) || d.Offset < OLD_RECORD_HEADER_SIZE ||
        d.Offset + 1u + size > h.RecordLength)
      Raise(VORLEX_HEADERCORRUPT);
    if (d.DataType == TYPE_BLOB) ++blobs;
    fields.push_back(std::move(d));
    sizes.push_back(size);
  }
  if (blobs != h.BlobFieldCount) Raise(VORLEX_HEADERCORRUPT);

  const int64_t recordsOffset = static_cast<int64_t>(OLD_DATA_HEADER_SIZE + area.size());
  const int64_t fileSize = FDataFile->Size();
  if (fileSize < 0) {
    EngineErrors().SetOSErrorNumber(static_cast<int>(-fileSize));
    Raise(os::OSErrorToEngineCode(static_cast<int>(-fileSize)));
  }
  // Only whole slots count: a 10,000-byte file with records from 1,000 and 300-byte records holds
  // 30 slots, so NextEndingRecord may be at most 31, and a partial slot at the end is ignored.
  const int64_t slotsInFile = fileSize > recordsOffset ? (fileSize - recordsOffset) / h.RecordLength : 0;
  if (h.NextEndingRecord - 1 > slotsInFile) Raise(VORLEX_HEADERCORRUPT);
  if (h.NextFreeRecord < 0 || h.NextFreeRecord > h.NextEndingRecord - 1) Raise(VORLEX_HEADERCORRUPT);

  FFields = std::move(fields);
  FFieldSizes = std::move(sizes);
  FRecordsOffset = recordsOffset;
  FDataLoaded = true;
}

const std::vector<TOldFieldDefinition>& TOldTableReader::Fields() {
  LoadData();
  return FFields;
}

uint32_t TOldTableReader::FieldDataSize(size_t index) {
  LoadData();
  if (index >= FFieldSizes.size()) Raise(VORLEX_OUTOFRANGE, std::to_string(index + 1));
  return FFieldSizes[index];
}

int32_t TOldTableReader::SlotCount() {
  LoadData();
  return FDataHeader.NextEndingRecord - 1;
}

// Slot N starts at FRecordsOffset + (N - 1) * RecordLength, so with records from 1,000 and
// 300-byte records slot 3 starts at 1,600. The record is kept whole for GetValue and
// GetBlobReference; only its header's delete flag, free-list link and record ID are decoded here.
TOldRecordSlot TOldTableReader::ReadSlot(int32_t slotNumber) {
  LoadData();
  if (slotNumber < 1 || slotNumber > SlotCount()) Raise(VORLEX_RECNOTFOUND);
  TOldRecordSlot slot;
  slot.SlotNumber = slotNumber;
  slot.Bytes.resize(FDataHeader.RecordLength);
  ReadExact(*FDataFile, FRecordsOffset + static_cast<int64_t>(slotNumber - 1) * FDataHeader.RecordLength,
            slot.Bytes.data(), slot.Bytes.size());
  slot.DeleteFlag = GetU8(slot.Bytes.data() + oldrec::kDeleteFlag);
  slot.NextFreeNumber = GetI32(slot.Bytes.data() + oldrec::kNextFreeNumber);
  slot.RecordID = GetI32(slot.Bytes.data() + oldrec::kID);
  return slot;
}

// A BLOB field holds its null flag, the stored first-block pointer and, from version 4, a
// signature, which matches the 4 or 8 bytes OldFieldDataSize gives it. Below the last old version
// the pointer is a byte offset converted to a block number; StoredFirst keeps the raw value for
// ReadBlobValue.
TOldBlobReference TOldTableReader::GetBlobReference(const TOldRecordSlot& slot, size_t index) {
  LoadData();
  if (index >= FFields.size()) Raise(VORLEX_OUTOFRANGE, std::to_string(index + 1));
  const TOldFieldDefinition& f = FFields[index];
  if (f.DataType != TYPE_BLOB) Raise(VORLEX_NOTABLOB, f.FieldName);
  // A slot taken from a reader with shorter records might not hold the field; the size check keeps
  // the decoding inside the slot's bytes.
  if (slot.Bytes.size() < f.Offset + 1u + FFieldSizes[index]) Raise(VORLEX_FILECORRUPT);
  const uint8_t* p = slot.Bytes.data() + f.Offset;
  TOldBlobReference ref;
  ref.IsNull = p[0] == 0;
  ref.StoredFirst = GetI32(p + 1);
  const uint8_t version = FDataHeader.VersionNum;
  ref.FirstBlock = version < LAST_OLD_VERSION
                       ? OldBlobOffsetToBlockNumber(ref.StoredFirst, FDataHeader.BlobBlockSize)
                       : ref.StoredFirst;
  ref.Signature = version >= 4 ? GetI32(p + 5) : 0;
  return ref;
}

// The null flag comes first for every type: a zero flag gives Null without looking at the value
// bytes; otherwise the type decides how the size bytes after the flag are read.
TOldValue TOldTableReader::GetValue(const TOldRecordSlot& slot, size_t index) {
  LoadData();
  if (index >= FFields.size()) Raise(VORLEX_OUTOFRANGE, std::to_string(index + 1));
  const TOldFieldDefinition& f = FFields[index];
  const uint32_t size = FFieldSizes[index];
  if (slot.Bytes.size() < f.Offset + 1u + size) Raise(VORLEX_FILECORRUPT);
  const uint8_t* p = slot.Bytes.data() + f.Offset;
  if (p[0] == 0) return TOldValue::Null();
  const uint8_t* v = p + 1;
  switch (f.DataType) {
    case TYPE_ZSTRING: {
      size_t n = 0;
      // A string ends at its first terminator or at the field's room. Unicode strings are scanned
      // in 2-byte units for a zero pair, so with room 9 and bytes 'A',0,'B',0,0,0 the scan stops
      // at 4; the bytes are returned as stored, without re-encoding.
      if (f.SubType == SUBTYPE_UNICODE) {
        while (n + 1 < size && (v[n] != 0 || v[n + 1] != 0)) n += 2;
      } else {
        while (n < size && v[n] != 0) ++n;
      }
      return TOldValue::String(std::string(reinterpret_cast<const char*>(v), n));
    }
    case TYPE_DATE: return TOldValue::Date(GetI32(v));
    case TYPE_TIME: return TOldValue::Time(GetI32(v));
    case TYPE_TIMESTAMP: return TOldValue::TimeStamp(GetF64(v));
    // A Boolean takes 2 bytes and is read as an unsigned 16-bit integer, so a nonzero stored value
    // comes back unchanged.
    case TYPE_BOOL:
    case TYPE_UINT16: return TOldValue::Integer(GetU16(v));
    case TYPE_INT16: return TOldValue::Integer(GetI16(v));
    case TYPE_INT32: return TOldValue::Integer(GetI32(v));
    case TYPE_INT64: return TOldValue::Integer(GetI64(v));
    case TYPE_FLOAT: return TOldValue::Float(GetF64(v));
    case TYPE_BCD: {
      // Below the last old version a BCD field holds a plain signed 64-bit integer; in the last
      // version BCDToCurrency converts its BCD bytes, and a failed conversion raises with the
      // field's name.
      if (FDataHeader.VersionNum < LAST_OLD_VERSION) return TOldValue::BCD(GetI64(v));
      int64_t fixed = 0;
      if (!BCDToCurrency(v, fixed)) Raise(VORLEX_FILECORRUPT, f.FieldName);
      return TOldValue::BCD(fixed);
    }
    case TYPE_BYTES:
    case TYPE_VARBYTES: return TOldValue::Bytes(std::span<const uint8_t>(v, size));
    case TYPE_BLOB: {
      // The whole chain is read; a damaged chain raises from ReadBlobValue instead of giving a
      // partial value.
      const std::vector<uint8_t> value = ReadBlobValue(GetBlobReference(slot, index));
      return TOldValue::Bytes(value);
    }
    default: return TOldValue::Null();
  }
}

std::vector<TOldValue> TOldTableReader::GetValues(const TOldRecordSlot& slot) {
  LoadData();
  std::vector<TOldValue> values;
  values.reserve(FFields.size());
  for (size_t i = 0; i < FFields.size(); ++i) values.push_back(GetValue(slot, i));
  return values;
}

// ---- index file ---------------------------------------------------------------------

void TOldTableReader::LoadIndex() {
  // The version comes from the data header, not from the index file, and FIndexHeader is assigned
  // only after every check passes.
  if (FIndexLoaded) return;
  if (!FIndexFile) Raise(VORLEX_OSENOENT);
  const uint8_t version = FDataHeader.VersionNum;
  if (version > LAST_OLD_VERSION) Raise(VORLEX_BADSIGNATURE);
  if (FDataHeader.Encrypted) Raise(VORLEX_NOTSUFFTABLERIGHTS);
  std::vector<uint8_t> header(OldIndexHeaderSize(version));
  ReadExact(*FIndexFile, 0, header.data(), header.size());
  TOldIndexHeader h = DecodeOldIndexHeader(header.data(), version);
  if (h.IndexCount > MAX_USER_INDEXES) Raise(VORLEX_HEADERCORRUPT);
  // Entries 0 through IndexCount are checked, one more than the count.
  for (size_t i = 0; i <= h.IndexCount; ++i)
    if (h.Indexes[i].KeyFieldCount > OLD_MAX_KEY_FIELDS) Raise(VORLEX_HEADERCORRUPT);
  // In the last old version the text index entry is also used, by ReadTextIndexPages, so its key
  // field count is checked too.
  if (version == LAST_OLD_VERSION && h.Indexes[OLD_TEXT_INDEX_ENTRY].KeyFieldCount > OLD_MAX_KEY_FIELDS)
    Raise(VORLEX_HEADERCORRUPT);
  FIndexHeader = std::move(h);
  FIndexLoaded = true;
}

const TOldIndexHeader& TOldTableReader::IndexHeader() {
  LoadIndex();
  return FIndexHeader;
}

// Follows the right links of the text index pages from the root and returns each page whole, in
// link order. Only the last old version has one, and a root of 0 gives no pages. Each page number
// must lie between 1 and the pages in the file and appear once, so a loop in the links raises
// VORLEX_INDEXCORRUPT instead of running forever.
std::vector<std::vector<uint8_t>> TOldTableReader::ReadTextIndexPages() {
  LoadIndex();
  std::vector<std::vector<uint8_t>> pages;
  if (FDataHeader.VersionNum != LAST_OLD_VERSION) return pages;
  int32_t page = FIndexHeader.Indexes[OLD_TEXT_INDEX_ENTRY].RootPage;
  if (page == 0) return pages;
  const int64_t size = FIndexFile->Size();
  // Page N lies at N * 4096, right after the 4096-byte header.
  const int64_t pagesInFile = size > 0 ? size / static_cast<int64_t>(OLD_INDEX_PAGE_SIZE) - 1 : 0;
  // Index 0 is unused, so page numbers index the flags directly.
  std::vector<bool> seen(static_cast<size_t>(std::max<int64_t>(pagesInFile, 0)) + 1, false);
  while (page != 0) {
    if (page < 0 || page > pagesInFile || seen[static_cast<size_t>(page)]) Raise(VORLEX_INDEXCORRUPT);
    seen[static_cast<size_t>(page)] = true;
    std::vector<uint8_t> bytes(OLD_INDEX_PAGE_SIZE);
    ReadExact(*FIndexFile, static_cast<int64_t>(page) * static_cast<int64_t>(OLD_INDEX_PAGE_SIZE),
              bytes.data(), bytes.size());
    page = GetI32(bytes.data() + 7);  // the page header's right link
    pages.push_back(std::move(bytes));
  }
  return pages;
}

// ---- BLOB file ----------------------------------------------------------------------

// Below version 5 a stored pointer is the byte offset of a block; anything
// that is not the start of a block gives -1. Version 5 stores numbers.
int32_t TOldTableReader::BlockNumberOf(int32_t stored) const {
  // With block 1 at offset H and 512-byte blocks, a stored H + 1024 gives block 3 and H + 100
  // gives -1; a stored 0 means no block in every version.
  if (FDataHeader.VersionNum == LAST_OLD_VERSION) return stored;
  if (stored == 0) return 0;
  const int32_t blockSize = FDataHeader.BlobBlockSize;
  if (stored < kOldBlocksOffset || (stored - kOldBlocksOffset) % blockSize != 0) return -1;
  return (stored - kOldBlocksOffset) / blockSize + 1;
}

// The block size must leave room for a block header, the blocks in use must fit in the file, and
// the free-list head must be 0 or a block in use. Members are assigned only after every check
// passes.
void TOldTableReader::LoadBlob() {
  if (FBlobLoaded) return;
  const uint8_t version = FDataHeader.VersionNum;
  if (version > LAST_OLD_VERSION) Raise(VORLEX_BADSIGNATURE);
  if (FDataHeader.Encrypted) Raise(VORLEX_NOTSUFFTABLERIGHTS);
  if (!FBlobFile) Raise(VORLEX_OSENOENT);
  const int32_t blockSize = FDataHeader.BlobBlockSize;
  if (blockSize < kOldMinBlockSize || blockSize > MAX_BLOCK_SIZE) Raise(VORLEX_HEADERCORRUPT);

  uint8_t header[OLD_BLOB_HEADER_SIZE];
  ReadExact(*FBlobFile, 0, header, sizeof header);
  TOldBlobHeader h = DecodeOldBlobHeader(header);

  // Blocks in use from the next ending block: an offset below version 5 (0
  // for a file that never had a block), a number in version 5.
  int64_t blocks = 0;
  // Below the last version with 512-byte blocks, a next ending pointer of H + 5120 is block 11, so
  // 10 blocks are in use and the file must be at least H + 5120 bytes long.
  if (version < LAST_OLD_VERSION) {
    if (h.NextEndingBlock != 0) {
      const int32_t next = BlockNumberOf(h.NextEndingBlock);
      if (next < 1) Raise(VORLEX_HEADERCORRUPT);
      blocks = next - 1;
    }
  } else {
    if (h.NextEndingBlock < 0) Raise(VORLEX_HEADERCORRUPT);
    blocks = h.NextEndingBlock > 0 ? h.NextEndingBlock - 1 : 0;
  }
  const int64_t fileSize = FBlobFile->Size();
  if (fileSize < 0) {
    EngineErrors().SetOSErrorNumber(static_cast<int>(-fileSize));
    Raise(os::OSErrorToEngineCode(static_cast<int>(-fileSize)));
  }
  if (kOldBlocksOffset + blocks * blockSize > fileSize) Raise(VORLEX_HEADERCORRUPT);
  const int32_t nextFree = BlockNumberOf(h.NextFreeBlock);
  // 0 means no free block; a misaligned offset gives -1 and is rejected with the out-of-range
  // numbers.
  if (nextFree < 0 || nextFree > blocks) Raise(VORLEX_HEADERCORRUPT);

  FBlobHeader = h;
  FBlobBlocks = static_cast<int32_t>(blocks);
  FBlobNextFree = nextFree;
  FBlobLoaded = true;
}

const TOldBlobHeader& TOldTableReader::BlobHeader() {
  LoadBlob();
  return FBlobHeader;
}

int32_t TOldTableReader::BlobBlockCount() {
  LoadBlob();
  return FBlobBlocks;
}

int32_t TOldTableReader::BlobNextFreeBlock() {
  LoadBlob();
  return FBlobNextFree;
}

int32_t TOldTableReader::BlobNextEndingBlock() {
  LoadBlob();
  return FBlobBlocks + 1;
}

// The block's header is decoded from its first bytes. Below the last version its links are offsets
// and are converted to numbers with OldBlobOffsetToBlockNumber; ReadBlobValue follows the stored
// next link through BlockNumberOf instead, which also rejects offsets that are not block starts.
TOldBlobBlock TOldTableReader::ReadBlobBlock(int32_t blockNumber) {
  LoadBlob();
  if (blockNumber < 1 || blockNumber > FBlobBlocks) Raise(VORLEX_MEMOCORRUPT);
  const int32_t blockSize = FDataHeader.BlobBlockSize;
  TOldBlobBlock block;
  block.Bytes.resize(static_cast<size_t>(blockSize));
  ReadExact(*FBlobFile, OldBlobBlockOffset(blockNumber, blockSize), block.Bytes.data(), block.Bytes.size());
  block.Header = DecodeBlockHeader(block.Bytes.data());
  if (FDataHeader.VersionNum < LAST_OLD_VERSION) {
    block.PrevBlock = OldBlobOffsetToBlockNumber(block.Header.PrevNumber, blockSize);
    block.NextBlock = OldBlobOffsetToBlockNumber(block.Header.NextNumber, blockSize);
  } else {
    block.PrevBlock = block.Header.PrevNumber;
    block.NextBlock = block.Header.NextNumber;
  }
  return block;
}

// A null field or a stored pointer of 0 gives an empty value without touching the BLOB file, so
// null BLOBs read even when the table has no BLOB file. The total length comes from the first
// block's header.
std::vector<uint8_t> TOldTableReader::ReadBlobValue(const TOldBlobReference& reference) {
  std::vector<uint8_t> value;
  if (reference.IsNull || reference.StoredFirst == 0) return value;
  LoadBlob();
  const size_t area = GetBlobBlockBufferSize(FDataHeader.BlobBlockSize);
  int32_t number = BlockNumberOf(reference.StoredFirst);
  if (number < 1 || number > FBlobBlocks) Raise(VORLEX_MEMOCORRUPT);
  TOldBlobBlock block = ReadBlobBlock(number);
  const int64_t total = block.Header.TotalLength;
  // The value cannot be longer than all blocks of the file together.
  if (total < 0 || total > static_cast<int64_t>(FBlobBlocks) * static_cast<int64_t>(area))
    Raise(VORLEX_MEMOCORRUPT);
  // With 500 bytes of room per block and a total of 1200, the chain gives 500, 500, then only 200
  // of the third block, whatever its Length says. A total of 0 ends after the first block with
  // nothing taken.
  value.reserve(static_cast<size_t>(total));
  // Blocks already taken: a chain that comes back to one of them is damaged
  // even when the loop would supply enough bytes.
  std::vector<bool> seen(static_cast<size_t>(FBlobBlocks) + 1, false);
  seen[static_cast<size_t>(number)] = true;
  while (true) {
    // A Length above the block's room would read past the block's bytes.
    if (block.Header.Length > area) Raise(VORLEX_MEMOCORRUPT);
    const size_t take = std::min<size_t>(block.Header.Length, static_cast<size_t>(total) - value.size());
    value.insert(value.end(), block.Bytes.begin() + BLOCK_HEADER_SIZE,
                 block.Bytes.begin() + static_cast<std::ptrdiff_t>(BLOCK_HEADER_SIZE + take));
    if (value.size() == static_cast<size_t>(total)) break;
    const int32_t next = BlockNumberOf(block.Header.NextNumber);
    // A chain that ends before the total is reached raises VORLEX_ENDOFBLOB, apart from a link
    // that points outside the blocks or back into the chain.
    if (next == 0) Raise(VORLEX_ENDOFBLOB);
    if (next < 1 || next > FBlobBlocks || seen[static_cast<size_t>(next)]) Raise(VORLEX_MEMOCORRUPT);
    seen[static_cast<size_t>(next)] = true;
    block = ReadBlobBlock(next);
  }
  return value;
}

}  // namespace vorlex
