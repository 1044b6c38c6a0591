/*
 * Implements the in-memory buffers and the three files of a table: records of the data file, pages
 * of the index file and blocks of the blob file. TDataFile holds the data header and the field
 * descriptors. TIndexFile and TBlobFile take their page and block sizes from
 * FTable.FDataFile->FHeader, and TIndexFile checks its indexes against the data file's fields, so
 * the data header has to be in memory before pages or blocks are read or written. Each OpenFile
 * follows the same order: read the header, check version and signature, read the descriptor area,
 * then set up buffers; on any failure it closes the file and rethrows. Every header write advances
 * the update stamp, and CheckForChanges rereads the stored header and compares stamps to see
 * whether another writer changed the file.
 */
#include "engine/storage/tablefiles.h"

#include "engine/platform/oslocale.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "engine/format/records.h"
#include "engine/storage/datatable.h"
#include "engine/storage/dataengine.h"
#include "engine/errors/vorlexerr.h"

namespace vorlex {

namespace {

// The next update stamp: signed 32-bit, wrapping as two's complement.
int32_t NextStamp(int32_t stamp) { return static_cast<int32_t>(static_cast<uint32_t>(stamp) + 1u); }

// Header fields every file starts with when it is created.
void InitCommonHeader(TCommonHeader& header, const TDataEngine& engine) {
  // A new file starts at stamp 0; WriteHeader advances the stamp before writing, so the first
  // stored header carries 1.
  header.UpdateStamp = 0;
  header.VersionNum = VERSION_NUMBER;
  header.FileSignature = engine.GetSignatureDigest();
  // Dirty from the start, so the first WriteHeader writes even when it is not forced.
  header.IsDirty = true;
}

// Version and signature of a file just read. Earlier engine generations are
// recognised (an upgrade converts them); later ones and files stamped by a
// foreign engine are refused. The default signature is accepted whatever
// signature the engine is set to.
uint16_t CheckIdentity(const TCommonHeader& header, const TDataEngine& engine) {
  if (header.VersionNum != VERSION_NUMBER) {
    // Only reached when the versions differ, so "< VERSION_NUMBER + 1" means "lower than the
    // engine's": a lower version gives VORLEX_OLDVERSION, a higher one VORLEX_BADSIGNATURE.
    return header.VersionNum < VERSION_NUMBER + 1 ? VORLEX_OLDVERSION : VORLEX_BADSIGNATURE;
  }
  // The signature is only compared once the version matches.
  if (header.FileSignature != engine.GetSignatureDigest() &&
      header.FileSignature != engine.GetDefaultSignatureDigest()) {
    return VORLEX_BADSIGNATURE;
  }
  return 0;
}

// Lookup of the data file's fields for the index descriptor operations.
class TFieldLookup {
 public:
  // Indexed by field number; when two definitions share a FieldNum, emplace keeps the first.
  explicit TFieldLookup(const TFieldDefinitions& fields) {
    for (const TFieldDefinition& d : fields.Definitions()) {
      FFields.emplace(d.FieldNum, TKeyFieldInfo{.FieldNum = d.FieldNum,
                                                .DataType = d.DataType,
                                                .SubType = d.SubType,
                                                .DataSize = d.DataSize,
                                                .FieldName = d.FieldName});
    }
  }
  // The returned function captures this, so it must not outlive the lookup; each caller below
  // keeps both within one call. An unknown field number yields null.
  TKeyFieldLookup Function() const {
    return [this](uint16_t fieldNum) -> const TKeyFieldInfo* {
      auto it = FFields.find(fieldNum);
      return it == FFields.end() ? nullptr : &it->second;
    };
  }

 private:
  std::unordered_map<uint16_t, TKeyFieldInfo> FFields;
};

// Swallows errors from closing, so the error that made the open fail is the one rethrown.
template <class TFile>
void CloseQuietly(TFile& file) noexcept {
  try {
    file.CloseFile();
  } catch (...) {
  }
}

}  // namespace

bool IsValidEngineLocale(int32_t localeID) {
  // Locale 0 is accepted without asking the platform; any other value, negative ones included, is
  // checked as an unsigned ID.
  return localeID == 0 || os::IsValidLocaleID(static_cast<uint32_t>(localeID));
}

// ---- TRecord -----------------------------------------------------------------------

TRecord::TRecord(TBufferedFile* bufferedFile) : TBuffer(bufferedFile) {}

// The record accessors read 0 (or an empty hash) and the setters do nothing while HasHeader is
// false.
uint8_t TRecord::GetStatus() const { return HasHeader() ? GetRecordStatus(Bytes()) : 0; }

void TRecord::SetStatus(uint8_t status) {
  if (!HasHeader()) return;
  SetRecordStatus(Bytes(), status);
  // Marks the buffer so it is written back to the file.
  FIsDirty = true;
}

int32_t TRecord::GetNextFreeNumber() const { return HasHeader() ? GetRecordNextFreeNumber(Bytes()) : 0; }

void TRecord::SetNextFreeNumber(int32_t number) {
  if (!HasHeader()) return;
  SetRecordNextFreeNumber(Bytes(), number);
  FIsDirty = true;
}

int32_t TRecord::GetOriginalNumber() const { return HasHeader() ? GetRecordOriginalNumber(Bytes()) : 0; }

void TRecord::SetOriginalNumber(int32_t number) {
  if (HasHeader()) SetRecordOriginalNumber(Bytes(), number);
}

int32_t TRecord::GetID() const { return HasHeader() ? GetRecordID(Bytes()) : 0; }

void TRecord::SetID(int32_t id) {
  if (!HasHeader()) return;
  SetRecordID(Bytes(), id);
  FIsDirty = true;
}

TMD5Digest TRecord::GetHash() const { return HasHeader() ? GetRecordHash(Bytes()) : TMD5Digest{}; }

void TRecord::SetHash(const TMD5Digest& hash) {
  if (!HasHeader()) return;
  SetRecordHash(Bytes(), hash);
  FIsDirty = true;
}

// ---- TPage -------------------------------------------------------------------------

TPage::TPage(TIndexFile* indexFile, TDataTable* table) : TBuffer(indexFile), FTable(table) {
  // FPage keeps a pointer to the table's error name, so the table must outlive the page.
  FPage.SetErrorTableName(&FTable->ErrorTableNameRef());
}

// The page size lives in the data file's header; a negative stored value is treated as 0.
int32_t TPage::PageSize() const { return std::max(FTable->FDataFile->FHeader.IndexPageSize, 0); }

void TPage::Initialize(int definitionPos) {
  // Narrowed to uint8_t: a position of -1 is kept as 255.
  FIndexPos = static_cast<uint8_t>(definitionPos);
  TKeyDescription description;
  // Positions outside the slot range, negative ones included, leave the default key description,
  // giving a page with no index layout.
  if (definitionPos >= 0 && static_cast<size_t>(definitionPos) < INDEX_SLOT_COUNT) {
    description = FTable->FIndexFile->FIndexes.GetKeyDescription(static_cast<uint8_t>(definitionPos));
  }
  FPage.SetErrorTableName(&FTable->ErrorTableNameRef());
  FPage.SetPageSize(static_cast<uint32_t>(PageSize()));
  FPage.Initialize(description);
  // A freshly set-up page is clean; InitializePage below is the variant that marks the buffer for
  // writing.
  FPage.ClearDirty();
  FSize = 0;
}

void TPage::InitializePage(uint8_t indexPos) {
  Initialize(indexPos);
  FIsDirty = true;
}

void TPage::Read(const uint8_t* readBuffer) {
  const size_t pageSize = static_cast<size_t>(PageSize());
  FTable->WithErrorContext([&] {
    // Deciphers a copy, since readBuffer is const and stays enciphered.
    if (FTable->IsEncrypted()) {
      std::vector<uint8_t> plain(readBuffer, readBuffer + pageSize);
      FTable->Decrypt(plain.data(), plain.size());
      FPage.Decode(plain.data(), pageSize);
    } else {
      FPage.Decode(readBuffer, pageSize);
    }
  });
  FPage.ClearDirty();
}

// Encodes and then enciphers in place in writeBuffer; FPage itself stays plain.
void TPage::Write(uint8_t* writeBuffer) {
  const size_t pageSize = static_cast<size_t>(PageSize());
  FTable->WithErrorContext([&] { FPage.Encode(writeBuffer, pageSize); });
  if (FTable->IsEncrypted()) FTable->Encrypt(writeBuffer, pageSize);
  FPage.ClearDirty();
}

void TPage::Copy(const TBuffer& source) {
  const auto* page = dynamic_cast<const TPage*>(&source);
  if (!page) return TBuffer::Copy(source);
  // The copied FPage points at the source table's error name, so the pointer is reset to this
  // table's below.
  FPage = page->FPage;
  FPage.SetErrorTableName(&FTable->ErrorTableNameRef());
  FIndexPos = page->FIndexPos;
}

// Takes plain encoded bytes: unlike Read, nothing is deciphered.
void TPage::CopyBuffer(const uint8_t* source) {
  FTable->WithErrorContext([&] { FPage.Decode(source, static_cast<size_t>(PageSize())); });
  FIsDirty = true;
}

void TPage::CopyToBuffer(uint8_t* dest) const {
  FTable->WithErrorContext([&] { FPage.Encode(dest, static_cast<size_t>(PageSize())); });
}

// Two pages are equal when their encoded bytes match, not when their in-memory state does.
bool TPage::IsEqualTo(const TBuffer& other) const {
  const auto* page = dynamic_cast<const TPage*>(&other);
  if (!page) return false;
  const size_t pageSize = static_cast<size_t>(PageSize());
  std::vector<uint8_t> mine(pageSize), theirs(pageSize);
  CopyToBuffer(mine.data());
  page->CopyToBuffer(theirs.data());
  return mine == theirs;
}

bool TPage::IsEqualToBuffer(const uint8_t* other) const {
  const size_t pageSize = static_cast<size_t>(PageSize());
  std::vector<uint8_t> mine(pageSize);
  CopyToBuffer(mine.data());
  // With a page size of 0 any buffer compares equal, without other being read.
  return pageSize == 0 || std::memcmp(mine.data(), other, pageSize) == 0;
}

// Marked dirty up front because changes made through the returned reference cannot be tracked.
TPageData& TPage::EditPageData() {
  FIsDirty = true;
  return FPage;
}

// Each page setter forwards to FPage and marks the buffer dirty, even when the value does not
// change.
void TPage::SetPageType(uint8_t pageType) {
  FPage.SetPageType(pageType);
  FIsDirty = true;
}

void TPage::SetNumberOfKeys(uint16_t count) {
  FPage.SetNumberOfKeys(count);
  FIsDirty = true;
}

void TPage::SetLeftNumber(int32_t pageNumber) {
  FPage.SetLeftNumber(pageNumber);
  FIsDirty = true;
}

void TPage::SetRightNumber(int32_t pageNumber) {
  FPage.SetRightNumber(pageNumber);
  FIsDirty = true;
}

void TPage::SetRecordNumber(int32_t keyCounter, int32_t number) {
  FPage.SetRecordNumber(keyCounter, number);
  FIsDirty = true;
}

void TPage::InsertKey(const uint8_t* key, int32_t& keyCounter) {
  FPage.InsertKey(key, keyCounter);
  FIsDirty = true;
}

void TPage::UpdateKey(const uint8_t* key, int32_t keyCounter) {
  FPage.UpdateKey(key, keyCounter);
  FIsDirty = true;
}

void TPage::DeleteKey(int32_t& keyCounter) {
  FPage.DeleteKey(keyCounter);
  FIsDirty = true;
}

void TPage::SetLowerKeyCount(int32_t keyCounter, int32_t count) {
  FPage.SetLowerKeyCount(keyCounter, count);
  FIsDirty = true;
}

void TPage::IncLowerKeyCount(int32_t keyCounter) {
  FPage.IncLowerKeyCount(keyCounter);
  FIsDirty = true;
}

void TPage::DecLowerKeyCount(int32_t keyCounter) {
  FPage.DecLowerKeyCount(keyCounter);
  FIsDirty = true;
}

void TPage::SetDuplicateByteCount(int32_t keyCounter, uint8_t count) {
  FPage.SetDuplicateByteCount(keyCounter, count);
  FIsDirty = true;
}

void TPage::SetTrailingByteCount(int32_t keyCounter, uint8_t count) {
  FPage.SetTrailingByteCount(keyCounter, count);
  FIsDirty = true;
}

void TPage::CalculateCompressedSize(int32_t keyCounter, bool inserting, bool recountOnly) {
  FPage.CalculateCompressedSize(keyCounter, inserting, recountOnly);
  FIsDirty = true;
}

void TPage::RecalculateTotalCompressedSize() {
  FPage.RecalculateTotalCompressedSize();
  FIsDirty = true;
}

// Same as EditPageData: the caller writes through the span, so the buffer is marked dirty first.
std::span<uint8_t> TPage::EditDataArea() {
  FIsDirty = true;
  return FPage.DataArea();
}

// ---- TBlock ------------------------------------------------------------------------

TBlock::TBlock(TBlobFile* blobFile, TDataTable* table) : TBuffer(blobFile), FTable(table) {}

// A negative FSize counts as an empty data area.
size_t TBlock::GetDataAreaSize() const { return static_cast<size_t>(std::max(FSize, 0)); }

// A new block has a zeroed header and a zeroed data area as large as the blob file's buffer size.
void TBlock::Initialize(int /*definitionPos*/) {
  FHeader = TBlockHeader{};
  SetSize(std::max(FBufferedFile->GetBufferSize(), 0));
  std::fill(FBuffer.begin(), FBuffer.end(), uint8_t{0});
}

// The block header is decoded from the first BLOCK_HEADER_SIZE bytes of the deciphered block, and
// the data area is copied from the bytes after it.
void TBlock::Read(const uint8_t* readBuffer) {
  const int32_t blockSize = FBufferedFile->GetIOBlockSize();
  const size_t area = static_cast<size_t>(std::max(FBufferedFile->GetBufferSize(), 0));
  // A block size smaller than its header is reported as corruption before any byte is read.
  if (blockSize < static_cast<int32_t>(BLOCK_HEADER_SIZE)) FBufferedFile->CorruptError();
  std::vector<uint8_t> plain;
  const uint8_t* p = readBuffer;
  if (FTable->IsEncrypted()) {
    plain.assign(readBuffer, readBuffer + blockSize);
    FTable->Decrypt(plain.data(), plain.size());
    p = plain.data();
  }
  FHeader = DecodeBlockHeader(p);
  SetSize(static_cast<int32_t>(area));
  if (area) std::memcpy(FBuffer.data(), p + BLOCK_HEADER_SIZE, area);
}

void TBlock::Write(uint8_t* writeBuffer) {
  const int32_t blockSize = FBufferedFile->GetIOBlockSize();
  if (blockSize < static_cast<int32_t>(BLOCK_HEADER_SIZE)) FBufferedFile->CorruptError();
  // Unlike Read, the stored area is the block size less the header. If the buffer holds less, the
  // rest is zero-filled: 100 bytes of data in a 120-byte area gives 100 copied bytes and 20 zero
  // bytes.
  const size_t area = static_cast<size_t>(blockSize) - BLOCK_HEADER_SIZE;
  EncodeBlockHeader(FHeader, writeBuffer);
  const size_t n = std::min(area, GetDataAreaSize());
  if (n) std::memcpy(writeBuffer + BLOCK_HEADER_SIZE, FBuffer.data(), n);
  if (n < area) std::memset(writeBuffer + BLOCK_HEADER_SIZE + n, 0, area - n);
  // The whole block, header included, is enciphered after encoding.
  if (FTable->IsEncrypted()) FTable->Encrypt(writeBuffer, static_cast<size_t>(blockSize));
}

void TBlock::Copy(const TBuffer& source) {
  TBuffer::Copy(source);
  // The header is copied only when the source is itself a block.
  if (const auto* block = dynamic_cast<const TBlock*>(&source)) FHeader = block->FHeader;
}

bool TBlock::IsEqualTo(const TBuffer& other) const {
  const auto* block = dynamic_cast<const TBlock*>(&other);
  // Equal only when both the block header and the data bytes match.
  return block && FHeader == block->FHeader && TBuffer::IsEqualTo(other);
}

void TBlock::SetPrevNumber(int32_t number) {
  // Unlike the page setters, the block setters leave the dirty flag alone when the value is
  // unchanged.
  if (FHeader.PrevNumber == number) return;
  FHeader.PrevNumber = number;
  FIsDirty = true;
}

void TBlock::SetNextNumber(int32_t number) {
  if (FHeader.NextNumber == number) return;
  FHeader.NextNumber = number;
  FIsDirty = true;
}

void TBlock::SetSignature(int32_t signature) {
  if (FHeader.Signature == signature) return;
  FHeader.Signature = signature;
  FIsDirty = true;
}

void TBlock::SetTotalLength(int32_t totalLength) {
  if (FHeader.TotalLength == totalLength) return;
  FHeader.TotalLength = totalLength;
  FIsDirty = true;
}

void TBlock::SetLength(uint16_t value) {
  // The length is checked against the data area before anything is changed.
  if (value > GetDataAreaSize()) FTable->RaiseError(VORLEX_INVALIDBLOBLEN);
  if (FHeader.Length == value) return;
  FHeader.Length = value;
  FIsDirty = true;
}

size_t TBlock::GetBlockData(size_t offset, size_t length, uint8_t* buffer) const {
  return FTable->WithErrorContext([&] {
    return vorlex::GetBlockData(FHeader, DataArea(), offset, length, buffer, FTable->ErrorTableNameRef());
  });
}

size_t TBlock::PutBlockData(size_t offset, size_t lengthToSet, const uint8_t* buffer) {
  size_t n = FTable->WithErrorContext([&] {
    return vorlex::PutBlockData(FHeader, MutableArea(), offset, lengthToSet, buffer, FTable->ErrorTableNameRef());
  });
  // Set only after PutBlockData returns; if it throws, the buffer's dirty flag is left as it was.
  FIsDirty = true;
  return n;
}

void TBlock::TruncateBlockData(size_t offset) {
  FTable->WithErrorContext(
      [&] { vorlex::TruncateBlockData(FHeader, MutableArea(), offset, FTable->ErrorTableNameRef()); });
  FIsDirty = true;
}

void TBlock::InitializeBlock() {
  vorlex::InitializeBlock(FHeader, MutableArea());
  FIsDirty = true;
}

// ---- TDataFile -----------------------------------------------------------------------

namespace {
// Byte offset of the field descriptor area in the data file.
constexpr int64_t kFieldDescriptorsOffset = static_cast<int64_t>(HEADER_SIZE);
}  // namespace

TDataFile::TDataFile(TDataEngine& engine, TDataTable& table)
    : TBufferedFile(engine, &table, kDataFileConstants), FTable(table) {}

void TDataFile::OpenFile() {
  // A second open of an open file does nothing.
  if (FIsOpen) return;
  TBufferedFile::OpenFile();
  try {
    FHeader = TDataHeader{};
    FFields.Clear();
    ReadHeader();
    // The identity check runs before the field count is trusted.
    if (uint16_t code = CheckIdentity(FHeader, FDataEngine)) RaiseFileError(code);
    // Caps the field count before ReadFields sizes its descriptor area from it.
    if (FHeader.FieldCount > MAX_NUM_FIELDS) RaiseFileError(VORLEX_HEADERCORRUPT);
    if (FHeader.Encrypted) {
      TMD5Digest stored;
      stored.Bytes = FHeader.Digest;
      // For an encrypted table the stored digest is verified before the enciphered field
      // descriptors are deciphered.
      FTable.VerifyDigest(stored);
    }
    ReadFields();
    InitializeBuffers();
  } catch (...) {
    CloseQuietly(*this);
    throw;
  }
}

void TDataFile::CloseFile() {
  // The field definitions are dropped before the file itself is closed.
  FFields.Clear();
  TBufferedFile::CloseFile();
}

void TDataFile::CreateFile() {
  TBufferedFile::CreateFile();
  FHeader = TDataHeader{};
  InitCommonHeader(FHeader, FDataEngine);
  // Record numbers start at 1, so an empty file's next appended record is number 1.
  FHeader.NextEndingRecord = 1;
  FFields.Clear();
}

std::unique_ptr<TBuffer> TDataFile::CreateBuffer() { return std::make_unique<TRecord>(this); }

void TDataFile::IncNextBuffer() {
  ++FHeader.NextEndingRecord;
  FHeader.IsDirty = true;
}

void TDataFile::ReadHeader() {
  // The data header is read without deciphering, unlike the index and blob headers, so its
  // Encrypted flag and digest can be read before the key is checked.
  std::array<uint8_t, HEADER_SIZE> raw;
  ReadAt(0, raw.data(), static_cast<int64_t>(raw.size()));
  DecodeDataHeader(raw.data(), FHeader);
  FHeader.IsDirty = false;
}

bool TDataFile::WriteHeader(bool forceHeader) {
  // Clean headers are skipped unless forced; each write advances the stamp and sets LastUpdated.
  if (!forceHeader && !FHeader.IsDirty) return false;
  FHeader.UpdateStamp = NextStamp(FHeader.UpdateStamp);
  FHeader.LastUpdated = CurrentLastUpdated();
  std::array<uint8_t, HEADER_SIZE> raw;
  EncodeDataHeader(FHeader, raw.data());
  WriteAt(0, raw.data(), static_cast<int64_t>(raw.size()));
  FTable.SetWrittenTo();
  FHeader.IsDirty = false;
  return true;
}

// Advances the stamp now but leaves the write to the next WriteHeader.
void TDataFile::UpdateHeaderStamp() {
  FHeader.UpdateStamp = NextStamp(FHeader.UpdateStamp);
  FHeader.IsDirty = true;
  FTable.SetWrittenTo();
}

// Resets the counters of an emptied table while keeping the field layout and record length.
void TDataFile::ClearHeader() {
  FHeader.UpdateStamp = 0;
  FHeader.NextFreeRecord = 0;
  FHeader.NextEndingRecord = 1;
  FHeader.LastRecordID = 0;
  FHeader.LastAutoIncID = 0;
  FHeader.RecordCount = 0;
  FHeader.IsDirty = true;
  TBufferedFile::ClearHeader();
}

void TDataFile::CheckHeader() {
  if (FHeader.LocaleID != 0 && !IsValidEngineLocale(FHeader.LocaleID)) RaiseFileError(VORLEX_CANNOTLOADLDDRV);
  FTable.WithErrorContext(
      [&] { FFields.CheckDescriptors(FHeader.RecordLength, FHeader.BlobFieldCount, FTable.ErrorTableNameRef()); });
  // The RecordLength zero test comes before the modulo below, which would otherwise divide by
  // zero.
  if (FFields.GetFieldCount() != FHeader.FieldCount || FHeader.RecordLength == 0) {
    RaiseFileError(VORLEX_HEADERCORRUPT);
  }
  const int64_t size = GetSize();
  const int64_t headerSize = GetHeaderSize();
  const int64_t recordLength = FHeader.RecordLength;
  if (size < headerSize || (size - headerSize) % recordLength != 0) RaiseFileError(VORLEX_HEADERCORRUPT);
  // A header plus 3 records gives 3 slots, so NextEndingRecord must be 4 and NextFreeRecord must
  // be 0 (no free record) or between 1 and 3.
  const int64_t slots = (size - headerSize) / recordLength;
  if (FHeader.NextEndingRecord != slots + 1) RaiseFileError(VORLEX_HEADERCORRUPT);
  if (FHeader.NextFreeRecord < 0 || FHeader.NextFreeRecord > slots) RaiseFileError(VORLEX_HEADERCORRUPT);
}

bool TDataFile::CheckForChanges() {
  // ReadHeader replaces FHeader with the stored header and marks it clean, so header changes not
  // yet written are lost.
  const int32_t before = FHeader.UpdateStamp;
  ReadHeader();
  return FHeader.UpdateStamp != before;
}

void TDataFile::AddFields(std::span<const TFieldDefinition> definitions) {
  FHeader.IsDirty = true;
  FTable.WithErrorContext([&] { FFields.AddFields(definitions, FTable.ErrorTableNameRef()); });
  // The header counts and record length are taken from FFields after the fields are added; the
  // record length is narrowed to 16 bits.
  FHeader.FieldCount = FFields.GetFieldCount();
  FHeader.BlobFieldCount = FFields.GetBlobFieldCount();
  FHeader.RecordLength = static_cast<uint16_t>(FFields.GetRecordLength());
}

void TDataFile::ReadFields() {
  // A field count of 0 reads nothing and decodes an empty area.
  const size_t count = std::min<size_t>(FHeader.FieldCount, MAX_NUM_FIELDS);
  std::vector<uint8_t> area(count * FIELD_DEFINITION_SIZE);
  if (!area.empty()) {
    ReadAt(kFieldDescriptorsOffset, area.data(), static_cast<int64_t>(area.size()));
    if (FTable.IsEncrypted()) FTable.Decrypt(area.data(), area.size());
  }
  FTable.WithErrorContext([&] { FFields.DecodeArea(area.data(), count, FTable.ErrorTableNameRef()); });
}

bool TDataFile::WriteFields() {
  if (!FFields.GetFieldsAreDirty()) return false;
  std::vector<uint8_t> area = FFields.EncodeArea();
  if (!area.empty()) {
    if (FTable.IsEncrypted()) FTable.Encrypt(area.data(), area.size());
    WriteAt(kFieldDescriptorsOffset, area.data(), static_cast<int64_t>(area.size()));
    // With ForceBufferFlush the descriptor area is flushed right after it is written.
    if (FTable.ForceBufferFlush()) Flush();
  }
  FFields.SetFieldsAreDirty(false);
  FTable.SetWrittenTo();
  return true;
}

void TDataFile::SetRecordCount(int32_t count) {
  if (FHeader.RecordCount == count) return;
  FHeader.RecordCount = count;
  FHeader.IsDirty = true;
}

void TDataFile::SetLastRecordID(int32_t id) {
  if (FHeader.LastRecordID == id) return;
  FHeader.LastRecordID = id;
  FHeader.IsDirty = true;
}

int32_t TDataFile::GetNextRecordID() {
  // The identifier handed out is stored as the last one, so the next call moves on from it.
  const int32_t id = NextIdentifier(FHeader.LastRecordID);
  SetLastRecordID(id);
  return id;
}

void TDataFile::SetLastAutoIncID(int32_t id) {
  if (FHeader.LastAutoIncID == id) return;
  FHeader.LastAutoIncID = id;
  FHeader.IsDirty = true;
}

void TDataFile::SetLastBlobSignature(int32_t signature) {
  if (FHeader.LastBlobSignature == signature) return;
  FHeader.LastBlobSignature = signature;
  FHeader.IsDirty = true;
}

int32_t TDataFile::GetNextBlobSignature() {
  const int32_t signature = NextIdentifier(FHeader.LastBlobSignature);
  SetLastBlobSignature(signature);
  return signature;
}

int32_t TDataFile::GetNextFreeRecordNumber() const {
  // 0 means the free list is empty, and the record is appended: NextFreeRecord 0 with
  // NextEndingRecord 8 gives 8.
  return FHeader.NextFreeRecord != 0 ? FHeader.NextFreeRecord : FHeader.NextEndingRecord;
}

void TDataFile::SetNextFreeRecordNumber(int32_t number) {
  if (FHeader.NextFreeRecord == number) return;
  FHeader.NextFreeRecord = number;
  FHeader.IsDirty = true;
}

// ---- TIndexFile -----------------------------------------------------------------------

TIndexFile::TIndexFile(TDataEngine& engine, TDataTable& table)
    : TBufferedFile(engine, &table, kIndexFileConstants), FTable(table) {}

// The table and database names are passed on so errors raised by FIndexes name this table.
void TIndexFile::ResetHeader() {
  FHeader = TCommonHeader{};
  FIndexes.Clear();
  FIndexes.SetTableName(FTable.ErrorTableNameRef());
  FIndexes.SetDatabaseName(FTable.GetErrorDatabaseName());
}

void TIndexFile::OpenFile() {
  if (FIsOpen) return;
  TBufferedFile::OpenFile();
  try {
    ResetHeader();
    FIndexes.ClearHeaderDirty();
    FIndexes.ClearIndexesDirty();
    ReadHeader();
    if (uint16_t code = CheckIdentity(FHeader, FDataEngine)) RaiseFileError(code);
    // The index count is checked before the index descriptors are read.
    if (FIndexes.GetIndexCount() > MAX_USER_INDEXES) RaiseFileError(VORLEX_HEADERCORRUPT);
    ReadIndexes();
    InitializeBuffers();
  } catch (...) {
    CloseQuietly(*this);
    throw;
  }
}

void TIndexFile::CloseFile() {
  TBufferedFile::CloseFile();
  // Headers are reset after closing, so a closed index file holds no stale index descriptors.
  ResetHeader();
  FIndexes.ClearHeaderDirty();
  FIndexes.ClearIndexesDirty();
}

void TIndexFile::CreateFile() {
  TBufferedFile::CreateFile();
  ResetHeader();
  InitCommonHeader(FHeader, FDataEngine);
}

std::unique_ptr<TBuffer> TIndexFile::CreateBuffer() { return std::make_unique<TPage>(this, &FTable); }

// The page count lives in FIndexes, not in FHeader.
void TIndexFile::IncNextBuffer() { FIndexes.SetNextEndingPage(FIndexes.GetNextEndingPage() + 1); }

// The index page size comes from the data file's header.
int32_t TIndexFile::GetIOBlockSize() { return FTable.FDataFile->FHeader.IndexPageSize; }

// Builds the stored header from the common fields in FHeader and the index fields kept in
// FIndexes.
TIndexHeader TIndexFile::GetHeader() const {
  TIndexHeader header;
  header.UpdateStamp = FHeader.UpdateStamp;
  header.VersionNum = FHeader.VersionNum;
  header.FileSignature = FHeader.FileSignature;
  header.IsDirty = HeaderIsDirty();
  FIndexes.CopyToHeader(header);
  return header;
}

void TIndexFile::ReadHeader() {
  std::array<uint8_t, HEADER_SIZE> raw;
  ReadAt(0, raw.data(), static_cast<int64_t>(raw.size()));
  if (FTable.IsEncrypted()) FTable.Decrypt(raw.data(), raw.size());
  TIndexHeader header;
  DecodeIndexHeader(raw.data(), header);
  FHeader.UpdateStamp = header.UpdateStamp;
  FHeader.VersionNum = header.VersionNum;
  FHeader.FileSignature = header.FileSignature;
  FHeader.IsDirty = false;
  // The decoded header is split between FHeader and FIndexes, and both are marked clean.
  FIndexes.CopyFromHeader(header);
  FIndexes.ClearHeaderDirty();
}

bool TIndexFile::WriteHeader(bool forceHeader) {
  // HeaderIsDirty covers both FHeader and the header fields held in FIndexes.
  if (!forceHeader && !HeaderIsDirty()) return false;
  FHeader.UpdateStamp = NextStamp(FHeader.UpdateStamp);
  std::array<uint8_t, HEADER_SIZE> raw;
  EncodeIndexHeader(GetHeader(), raw.data());
  // The stored header of an encrypted table is an enciphered copy; the one
  // in memory stays plain.
  if (FTable.IsEncrypted()) FTable.Encrypt(raw.data(), raw.size());
  WriteAt(0, raw.data(), static_cast<int64_t>(raw.size()));
  FTable.SetWrittenTo();
  FHeader.IsDirty = false;
  FIndexes.ClearHeaderDirty();
  return true;
}

void TIndexFile::UpdateHeaderStamp() {
  FHeader.UpdateStamp = NextStamp(FHeader.UpdateStamp);
  FHeader.IsDirty = true;
  FTable.SetWrittenTo();
}

void TIndexFile::ClearHeader() {
  // Performs the clearing ClearHeaderAtFlush does, then turns the truncation deferral back off
  // before the base clearing runs.
  ClearHeaderAtFlush();
  DeferTruncation(false);
  TBufferedFile::ClearHeader();
}

void TIndexFile::ClearHeaderAtFlush() {
  TIndexHeaderFields fields = FIndexes.HeaderFields();
  fields.NextFreePage = 0;
  fields.NextEndingPage = 1;
  // No index keeps a root page once the file is emptied.
  fields.RootPages.fill(0);
  fields.DataRootPages.fill(0);
  FIndexes.SetHeaderFields(fields);
  FHeader.UpdateStamp = 0;
  FHeader.IsDirty = true;
  DeferTruncation(true);
  FTable.SetWrittenTo();
}

void TIndexFile::CheckHeader() {
  FIndexes.SetTableName(FTable.ErrorTableNameRef());
  FIndexes.SetDatabaseName(FTable.GetErrorDatabaseName());
  TFieldLookup lookup(FTable.FDataFile->Fields());
  const int32_t pageSize = FTable.FDataFile->FHeader.IndexPageSize;
  // A negative page size is passed on as 0.
  FIndexes.CheckHeader(lookup.Function(), pageSize > 0 ? static_cast<uint32_t>(pageSize) : 0u);
}

bool TIndexFile::CheckForChanges() {
  const int32_t before = FHeader.UpdateStamp;
  ReadHeader();
  return FHeader.UpdateStamp != before;
}

void TIndexFile::ReadIndexes() {
  // The index descriptor area has a fixed size and offset, whatever the number of indexes.
  std::vector<uint8_t> area(INDEX_DEFINITIONS_SIZE);
  ReadAt(static_cast<int64_t>(INDEX_DEFINITIONS_OFFSET), area.data(), static_cast<int64_t>(area.size()));
  if (FTable.IsEncrypted()) FTable.Decrypt(area.data(), area.size());
  FIndexes.DecodeDescriptors(area.data());
  FIndexes.ClearIndexesDirty();
}

bool TIndexFile::WriteIndexes(bool force) {
  if (!force && !FIndexes.IndexesDirty()) return false;
  std::vector<uint8_t> area(INDEX_DEFINITIONS_SIZE);
  FIndexes.EncodeDescriptors(area.data());
  if (FTable.IsEncrypted()) FTable.Encrypt(area.data(), area.size());
  WriteAt(static_cast<int64_t>(INDEX_DEFINITIONS_OFFSET), area.data(), static_cast<int64_t>(area.size()));
  // With ForceBufferFlush the descriptor area is flushed right after it is written.
  if (FTable.ForceBufferFlush()) Flush();
  FIndexes.ClearIndexesDirty();
  FTable.SetWrittenTo();
  return true;
}


void TIndexFile::AddPrimaryIndex(const TIndexDefinition& definition) {
  FIndexes.SetTableName(FTable.ErrorTableNameRef());
  FIndexes.SetDatabaseName(FTable.GetErrorDatabaseName());
  // The field lookup is built from the data file's fields and lives only for this call.
  TFieldLookup lookup(FTable.FDataFile->Fields());
  FIndexes.AddPrimaryIndex(definition, lookup.Function());
}

void TIndexFile::AddSecondaryIndex(const TIndexDefinition& definition) {
  FIndexes.SetTableName(FTable.ErrorTableNameRef());
  FIndexes.SetDatabaseName(FTable.GetErrorDatabaseName());
  TFieldLookup lookup(FTable.FDataFile->Fields());
  FIndexes.AddSecondaryIndex(definition, lookup.Function());
}

// ---- TBlobFile -----------------------------------------------------------------------

TBlobFile::TBlobFile(TDataEngine& engine, TDataTable& table)
    : TBufferedFile(engine, &table, kBlobFileConstants), FTable(table) {}

void TBlobFile::OpenFile() {
  if (FIsOpen) return;
  // The blob file has no descriptor area: only the header is read and checked.
  TBufferedFile::OpenFile();
  try {
    FHeader = TBlobHeader{};
    ReadHeader();
    if (uint16_t code = CheckIdentity(FHeader, FDataEngine)) RaiseFileError(code);
    InitializeBuffers();
  } catch (...) {
    CloseQuietly(*this);
    throw;
  }
}

void TBlobFile::CreateFile() {
  TBufferedFile::CreateFile();
  FHeader = TBlobHeader{};
  InitCommonHeader(FHeader, FDataEngine);
  // Block numbers start at 1, as record numbers do.
  FHeader.NextEndingBlock = 1;
}

std::unique_ptr<TBuffer> TBlobFile::CreateBuffer() { return std::make_unique<TBlock>(this, &FTable); }

void TBlobFile::IncNextBuffer() {
  ++FHeader.NextEndingBlock;
  FHeader.IsDirty = true;
}

// The blob block size comes from the data file's header.
int32_t TBlobFile::GetIOBlockSize() { return FTable.FDataFile->FHeader.BlobBlockSize; }

void TBlobFile::ReadHeader() {
  std::array<uint8_t, HEADER_SIZE> raw;
  ReadAt(0, raw.data(), static_cast<int64_t>(raw.size()));
  if (FTable.IsEncrypted()) FTable.Decrypt(raw.data(), raw.size());
  DecodeBlobHeader(raw.data(), FHeader);
  FHeader.IsDirty = false;
}

bool TBlobFile::WriteHeader(bool forceHeader) {
  if (!forceHeader && !FHeader.IsDirty) return false;
  // Unlike the data header, no LastUpdated is set here.
  FHeader.UpdateStamp = NextStamp(FHeader.UpdateStamp);
  std::array<uint8_t, HEADER_SIZE> raw;
  EncodeBlobHeader(FHeader, raw.data());
  if (FTable.IsEncrypted()) FTable.Encrypt(raw.data(), raw.size());
  WriteAt(0, raw.data(), static_cast<int64_t>(raw.size()));
  FTable.SetWrittenTo();
  FHeader.IsDirty = false;
  return true;
}

void TBlobFile::UpdateHeaderStamp() {
  FHeader.UpdateStamp = NextStamp(FHeader.UpdateStamp);
  FHeader.IsDirty = true;
  FTable.SetWrittenTo();
}

void TBlobFile::ClearHeader() {
  FHeader.UpdateStamp = 0;
  FHeader.NextFreeBlock = 0;
  FHeader.NextEndingBlock = 1;
  FHeader.IsDirty = true;
  TBufferedFile::ClearHeader();
}

void TBlobFile::CheckHeader() {
  // Blocks are sized by the data header; a size no table can have would make
  // every block read and allocation meaningless.
  if (!IsValidBlobBlockSize(FTable.FDataFile->FHeader.BlobBlockSize)) RaiseFileError(VORLEX_HEADERCORRUPT);
  if (FHeader.NextEndingBlock < 1) RaiseFileError(VORLEX_HEADERCORRUPT);
  const int32_t freeBlock = FHeader.NextFreeBlock;
  // NextEndingBlock 1 means no blocks exist, so the free block must be 0; with NextEndingBlock 5
  // it may be 0 or 1 to 4.
  const bool valid = freeBlock == 0 || (FHeader.NextEndingBlock != 1 && freeBlock >= 1 &&
                                        freeBlock <= FHeader.NextEndingBlock - 1);
  if (!valid) RaiseFileError(VORLEX_HEADERCORRUPT);
}

bool TBlobFile::CheckForChanges() {
  const int32_t before = FHeader.UpdateStamp;
  ReadHeader();
  return FHeader.UpdateStamp != before;
}

int32_t TBlobFile::GetNextFreeBlockNumber() const {
  // 0 means no free block, and the next block is appended at NextEndingBlock.
  return FHeader.NextFreeBlock != 0 ? FHeader.NextFreeBlock : FHeader.NextEndingBlock;
}

void TBlobFile::SetNextFreeBlockNumber(int32_t number) {
  if (FHeader.NextFreeBlock == number) return;
  FHeader.NextFreeBlock = number;
  FHeader.IsDirty = true;
}

}  // namespace vorlex
