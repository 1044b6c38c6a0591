// The three files of a table and the blocks cached from them.
//
// TDataFile holds the data header, the field descriptors and the record
// slots; TIndexFile the index header, the 32 index descriptor slots and the
// index pages; TBlobFile the BLOB header and the BLOB blocks. Each is a
// buffered file (bufferedfile.h) that keeps its 512-byte header in memory,
// knows how to read, write, stamp, clear and check it, and creates the block
// objects of its kind: TRecord, TPage and TBlock.
//
// Encryption: the data header is always stored in clear, so that the
// encryption flag and the password digest can be read before the key is
// known. For an encrypted table the field descriptor area, each record slot,
// the index header, the index descriptor area, each index page, the BLOB
// header and each BLOB block are enciphered, each as one buffer; headers are
// enciphered as a copy, the in-memory header stays plain.
//
// The file objects belong to one TDataTable (datatable.h), which supplies the
// names used in messages, the cipher state, the session settings and the
// other two files' headers where a check needs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/blobblocks.h"
#include "engine/format/fielddefs.h"
#include "engine/format/headers.h"
#include "engine/format/indexdefs.h"
#include "engine/format/pages.h"
#include "engine/storage/buffer.h"
#include "engine/storage/bufferedfile.h"
#include "engine/crypto/vorlexcr.h"

namespace vorlex {

class TDataTable;
class TDataFile;
class TIndexFile;
class TBlobFile;

// Whether a table's collation locale is usable on this system. 0 (the
// bytewise "ANSI Standard" collation) always is.
bool IsValidEngineLocale(int32_t localeID);

// ---- record slots -------------------------------------------------------------

// One record slot of RecordLength bytes (the in-memory form is the decrypted
// slot). Every setter except SetOriginalNumber marks the block dirty.
class TRecord : public TBuffer {
 public:
  explicit TRecord(TBufferedFile* bufferedFile);

  std::span<uint8_t> Bytes() { return {FBuffer.data(), static_cast<size_t>(FSize)}; }
  std::span<const uint8_t> Bytes() const { return {FBuffer.data(), static_cast<size_t>(FSize)}; }

  uint8_t GetStatus() const;
  void SetStatus(uint8_t status);
  // The next free slot of a deleted slot (0 = end of chain); 0 otherwise.
  int32_t GetNextFreeNumber() const;
  void SetNextFreeNumber(int32_t number);
  // The slot's own number (bytes 1..4 whatever the status).
  int32_t GetOriginalNumber() const;
  void SetOriginalNumber(int32_t number);
  int32_t GetID() const;
  void SetID(int32_t id);
  TMD5Digest GetHash() const;
  void SetHash(const TMD5Digest& hash);

  void MarkDirty() { FIsDirty = true; }

 private:
  // Slots shorter than the record header only exist in damaged files;
  // accessors then see zeros and setters do nothing.
  bool HasHeader() const { return FSize >= 25; }
};

// ---- index pages ----------------------------------------------------------------

// One index page: its decoded entries (pages.h) plus the page number. The
// key description is taken from the index the page was fetched for. Every
// operation that changes the page marks the block dirty; Initialize (called
// by the cache before a read) does not, InitializePage does.
//
// CopyBuffer, CopyToBuffer and IsEqualToBuffer work on the plain (not
// enciphered) stored form of the page, IndexPageSize bytes.
class TPage : public TBuffer {
 public:
  TPage(TIndexFile* indexFile, TDataTable* table);

  void Copy(const TBuffer& source) override;
  void CopyBuffer(const uint8_t* source) override;
  void CopyToBuffer(uint8_t* dest) const override;
  // Empty page with the key description of the index at definitionPos (zeros
  // for NULL_INDEX_POS and PHYSICAL_INDEX_POS).
  void Initialize(int definitionPos) override;
  void Read(const uint8_t* readBuffer) override;
  void Write(uint8_t* writeBuffer) override;
  bool IsEqualTo(const TBuffer& other) const override;
  bool IsEqualToBuffer(const uint8_t* other) const override;

  // Re-initialises the page for an index (a page taken for a new use).
  void InitializePage(uint8_t indexPos);
  uint8_t GetIndexPos() const { return FIndexPos; }

  const TPageData& PageData() const { return FPage; }
  // For operations not wrapped below (free-chain helpers of pages.h): marks
  // the page dirty.
  TPageData& EditPageData();

  uint8_t GetPageType() const { return FPage.GetPageType(); }
  void SetPageType(uint8_t pageType);
  uint16_t GetNumberOfKeys() const { return FPage.GetNumberOfKeys(); }
  void SetNumberOfKeys(uint16_t count);
  int32_t GetLeftNumber() const { return FPage.GetLeftNumber(); }
  void SetLeftNumber(int32_t pageNumber);
  int32_t GetRightNumber() const { return FPage.GetRightNumber(); }
  void SetRightNumber(int32_t pageNumber);
  int32_t GetCompressedSize() const { return FPage.GetCompressedSize(); }
  uint16_t GetKeySize() const { return FPage.KeySize(); }

  const uint8_t* GetKey(int32_t keyCounter) const { return FPage.GetKey(keyCounter); }
  std::span<const uint8_t> GetEntry(int32_t keyCounter) const { return FPage.GetEntry(keyCounter); }
  int32_t GetRecordNumber(int32_t keyCounter) const { return FPage.GetRecordNumber(keyCounter); }
  void SetRecordNumber(int32_t keyCounter, int32_t number);
  void InsertKey(const uint8_t* key, int32_t& keyCounter);
  void UpdateKey(const uint8_t* key, int32_t keyCounter);
  void DeleteKey(int32_t& keyCounter);

  int32_t GetLowerKeyCount(int32_t keyCounter) const { return FPage.GetLowerKeyCount(keyCounter); }
  void SetLowerKeyCount(int32_t keyCounter, int32_t count);
  void IncLowerKeyCount(int32_t keyCounter);
  void DecLowerKeyCount(int32_t keyCounter);
  int64_t GetTotalLowerKeyCount() const { return FPage.GetTotalLowerKeyCount(); }
  int64_t GetPageKeyCount(int32_t keyCounter) const { return FPage.GetPageKeyCount(keyCounter); }

  uint8_t GetDuplicateByteCount(int32_t keyCounter) const { return FPage.GetDuplicateByteCount(keyCounter); }
  void SetDuplicateByteCount(int32_t keyCounter, uint8_t count);
  uint8_t GetTrailingByteCount(int32_t keyCounter) const { return FPage.GetTrailingByteCount(keyCounter); }
  void SetTrailingByteCount(int32_t keyCounter, uint8_t count);
  uint8_t CalculateDuplicateByteCount(int32_t keyCounter) const {
    return FPage.CalculateDuplicateByteCount(keyCounter);
  }
  uint8_t CalculateTrailingByteCount(int32_t keyCounter, uint8_t duplicateCount) const {
    return FPage.CalculateTrailingByteCount(keyCounter, duplicateCount);
  }
  void CalculateCompressedSize(int32_t keyCounter, bool inserting, bool recountOnly = false);
  void RecalculateTotalCompressedSize();

  int32_t GetMaximumKeys() const { return FPage.GetMaximumKeys(); }
  bool PageDataOverflowed() const { return FPage.PageDataOverflowed(); }

  // Data area of a data page; the mutable form marks the page dirty.
  std::span<const uint8_t> DataArea() const { return FPage.DataArea(); }
  std::span<uint8_t> EditDataArea();

 private:
  int32_t PageSize() const;

  TDataTable* FTable;
  TPageData FPage;
  uint8_t FIndexPos = NULL_INDEX_POS;
};

// ---- BLOB blocks ----------------------------------------------------------------

// One BLOB block: the 18-byte block header and the data area of
// BlobBlockSize - 18 bytes (the in-memory buffer). Header setters mark the
// block dirty only when the value changes.
class TBlock : public TBuffer {
 public:
  TBlock(TBlobFile* blobFile, TDataTable* table);

  void Copy(const TBuffer& source) override;
  void Initialize(int definitionPos) override;
  void Read(const uint8_t* readBuffer) override;
  void Write(uint8_t* writeBuffer) override;
  bool IsEqualTo(const TBuffer& other) const override;

  const TBlockHeader& GetBlockHeader() const { return FHeader; }

  int32_t GetPrevNumber() const { return FHeader.PrevNumber; }
  void SetPrevNumber(int32_t number);
  int32_t GetNextNumber() const { return FHeader.NextNumber; }
  void SetNextNumber(int32_t number);
  int32_t GetSignature() const { return FHeader.Signature; }
  void SetSignature(int32_t signature);
  int32_t GetTotalLength() const { return FHeader.TotalLength; }
  void SetTotalLength(int32_t totalLength);
  uint16_t GetLength() const { return FHeader.Length; }
  // Raises 10029 when value exceeds the data area.
  void SetLength(uint16_t value);

  // Bytes of the data area.
  size_t GetDataAreaSize() const;
  std::span<const uint8_t> DataArea() const { return {FBuffer.data(), GetDataAreaSize()}; }

  // See blobblocks.h; each raises 10029 beyond the data area.
  size_t GetBlockData(size_t offset, size_t length, uint8_t* buffer) const;
  size_t PutBlockData(size_t offset, size_t lengthToSet, const uint8_t* buffer);
  void TruncateBlockData(size_t offset);
  // Zero header and data (a block taken for a new use); marks it dirty.
  void InitializeBlock();

 private:
  std::span<uint8_t> MutableArea() { return {FBuffer.data(), GetDataAreaSize()}; }

  TDataTable* FTable;
  TBlockHeader FHeader;
};

// ---- the data file ----------------------------------------------------------------

class TDataFile : public TBufferedFile {
 public:
  TDataFile(TDataEngine& engine, TDataTable& table);

  // Opens the file and reads and checks the header's identity (version,
  // signature, field count), verifies the password of an encrypted table,
  // reads the field descriptors and sizes the cache. On failure the file is
  // closed again.
  void OpenFile() override;
  // Drops the cache without writing and the descriptors, then closes.
  void CloseFile() override;
  // Creates the file with a new header (version 6, the engine's signature,
  // next record 1, dirty) and no descriptors.
  void CreateFile() override;

  std::unique_ptr<TBuffer> CreateBuffer() override;
  void IncNextBuffer() override;
  int32_t GetIOBlockSize() override { return FHeader.RecordLength; }
  int64_t GetHeaderSize() override { return DataFileHeaderSize(FHeader.FieldCount); }
  int32_t GetIOBlocksUsed() override { return FHeader.NextEndingRecord - 1; }
  int32_t GetLastUpdateStamp() override { return FHeader.UpdateStamp; }

  void ReadHeader() override;
  bool WriteHeader(bool forceHeader) override;
  void UpdateHeaderStamp() override;
  // Cuts the file after the descriptors and resets the counters (an empty
  // table): stamp 0, no free slots, next record 1, no records, identifiers
  // and auto-increment values from 0. The header is left dirty.
  void ClearHeader() override;
  // Locale (15878), descriptors, record length and file size (8961).
  void CheckHeader() override;
  bool CheckForChanges() override;

  void MarkHeaderDirty() { FHeader.IsDirty = true; }

  // ---- field descriptors ----

  // Installs copies of the descriptors; FieldCount, BlobFieldCount and
  // RecordLength follow. Header and descriptors become dirty.
  void AddFields(std::span<const TFieldDefinition> definitions);
  // Reads FieldCount descriptors (deciphered as one buffer).
  void ReadFields();
  // Writes the descriptor area when it is dirty; true when written.
  bool WriteFields();
  const TFieldDefinitions& Fields() const { return FFields; }
  uint16_t GetFieldCount() const { return FHeader.FieldCount; }
  uint16_t GetBlobFieldCount() const { return FHeader.BlobFieldCount; }
  uint16_t GetRecordLength() const { return FHeader.RecordLength; }
  const TFieldDefinition* GetFieldDefinitionByPos(int index) const { return FFields.GetFieldDefinitionByPos(index); }
  const TFieldDefinition* GetFieldDefinitionByNumber(uint16_t fieldNum) const {
    return FFields.GetFieldDefinitionByNumber(fieldNum);
  }
  const TFieldDefinition* GetFieldDefinitionByName(std::string_view name) const {
    return FFields.GetFieldDefinitionByName(name);
  }
  uint16_t GetFieldNumber(std::string_view name) const { return FFields.GetFieldNumber(name); }
  bool UpdateFieldDefinitionByPos(int index, const TFieldDefinition& definition) {
    return FFields.UpdateFieldDefinitionByPos(index, definition);
  }
  bool GetFieldsAreDirty() const { return FFields.GetFieldsAreDirty(); }

  // ---- counters (each marks the header dirty when it changes) ----

  int32_t GetRecordCount() const { return FHeader.RecordCount; }
  void SetRecordCount(int32_t count);
  void IncRecordCount() { SetRecordCount(FHeader.RecordCount + 1); }
  void DecRecordCount() { SetRecordCount(FHeader.RecordCount - 1); }
  int32_t GetLastRecordID() const { return FHeader.LastRecordID; }
  void SetLastRecordID(int32_t id);
  // Takes the next record identifier (wrapping from 2147483647 to 1).
  int32_t GetNextRecordID();
  int32_t GetLastAutoIncID() const { return FHeader.LastAutoIncID; }
  void SetLastAutoIncID(int32_t id);
  int32_t GetLastBlobSignature() const { return FHeader.LastBlobSignature; }
  void SetLastBlobSignature(int32_t signature);
  // Takes the next BLOB signature (same wrapping).
  int32_t GetNextBlobSignature();
  // The slot a new record should use: the head of the free chain, else the
  // next slot at the end.
  int32_t GetNextFreeRecordNumber() const;
  void SetNextFreeRecordNumber(int32_t number);
  int32_t GetNextEndingRecord() const { return FHeader.NextEndingRecord; }

  TDataHeader FHeader;

 private:
  TDataTable& FTable;
  TFieldDefinitions FFields;
};

// ---- the index file -----------------------------------------------------------------

class TIndexFile : public TBufferedFile {
 public:
  TIndexFile(TDataEngine& engine, TDataTable& table);

  // Opens the file, reads and checks the header's identity (version,
  // signature, index count) and reads the descriptors. On failure the file
  // is closed again.
  void OpenFile() override;
  void CloseFile() override;
  // New header (version 6, the engine's signature, next page 1, dirty), all
  // descriptor slots zero.
  void CreateFile() override;

  std::unique_ptr<TBuffer> CreateBuffer() override;
  void IncNextBuffer() override;
  int32_t GetIOBlockSize() override;
  int64_t GetHeaderSize() override { return static_cast<int64_t>(INDEX_PAGES_OFFSET); }
  int32_t GetIOBlocksUsed() override { return FIndexes.GetNextEndingPage() - 1; }
  int32_t GetLastUpdateStamp() override { return FHeader.UpdateStamp; }

  void ReadHeader() override;
  bool WriteHeader(bool forceHeader) override;
  void UpdateHeaderStamp() override;
  // Cuts the file after the descriptor area and resets the counters: stamp
  // 0, no free pages, next page 1, every root empty. The descriptors stay.
  void ClearHeader() override;
  // The same, but the file keeps its length until the next flush of the
  // table cuts it (ApplyTruncation): an index rebuilt in place is written
  // over the old pages, and the file is never left shorter than its header
  // says while the rebuild goes on.
  void ClearHeaderAtFlush();
  void CheckHeader() override;
  bool CheckForChanges() override;

  // The whole 512-byte header as it would be written.
  TIndexHeader GetHeader() const;
  bool HeaderIsDirty() const { return FHeader.IsDirty || FIndexes.HeaderDirty(); }
  void MarkHeaderDirty() { FHeader.IsDirty = true; }

  // ---- descriptors ----

  void ReadIndexes();
  // Writes the descriptor area when forced or dirty; true when written.
  bool WriteIndexes(bool force);

  // The descriptor slots and the index fields of the header (IndexCount,
  // roots, free-page chain, next page). Changes through it mark the header
  // and descriptors dirty as needed.
  TIndexDefinitions FIndexes;

  const TIndexDefinition& GetIndexDefinition(uint8_t indexPos) const { return FIndexes.GetIndexDefinition(indexPos); }
  void SetIndexDefinition(uint8_t indexPos, const TIndexDefinition& definition) {
    FIndexes.SetIndexDefinition(indexPos, definition);
  }
  void UpdateIndexDefinition(uint8_t indexPos, const TIndexDefinition& definition) {
    FIndexes.UpdateIndexDefinition(indexPos, definition);
  }
  // Checked against the data file's fields.
  void AddPrimaryIndex(const TIndexDefinition& definition);
  void AddSecondaryIndex(const TIndexDefinition& definition);
  void DeleteIndex(uint8_t indexPos, bool adjustIndexDefinitions) {
    FIndexes.DeleteIndex(indexPos, adjustIndexDefinitions);
  }
  bool IndexExists(std::string_view name) const { return FIndexes.IndexExists(name); }
  uint8_t GetIndexCount() const { return FIndexes.GetIndexCount(); }
  void SetIndexCount(uint8_t count) { FIndexes.SetIndexCount(count); }
  bool GetAutoPrimaryIndex() const { return FIndexes.GetAutoPrimaryIndex(); }
  int32_t GetRootPageNumber(uint8_t indexPos) const { return FIndexes.GetRootPageNumber(indexPos); }
  void SetRootPageNumber(uint8_t indexPos, int32_t pageNumber) { FIndexes.SetRootPageNumber(indexPos, pageNumber); }
  int32_t GetDataRootPageNumber(uint8_t indexPos) const { return FIndexes.GetDataRootPageNumber(indexPos); }
  void SetDataRootPageNumber(uint8_t indexPos, int32_t pageNumber) {
    FIndexes.SetDataRootPageNumber(indexPos, pageNumber);
  }
  int32_t GetNextFreePageNumber() const { return FIndexes.GetNextFreePageNumber(); }
  void SetNextFreePageNumber(int32_t pageNumber) { FIndexes.SetNextFreePageNumber(pageNumber); }

  // The common part of the header (stamp, version, signature, dirty flag);
  // the index fields live in FIndexes.
  TCommonHeader FHeader;

 private:
  void ResetHeader();

  TDataTable& FTable;
};

// ---- the BLOB file -----------------------------------------------------------------

class TBlobFile : public TBufferedFile {
 public:
  TBlobFile(TDataEngine& engine, TDataTable& table);

  // Opens the file and reads and checks the header's identity (version,
  // signature). On failure the file is closed again.
  void OpenFile() override;
  void CreateFile() override;

  std::unique_ptr<TBuffer> CreateBuffer() override;
  void IncNextBuffer() override;
  int32_t GetIOBlockSize() override;
  int64_t GetHeaderSize() override { return static_cast<int64_t>(HEADER_SIZE); }
  int32_t GetIOBlocksUsed() override { return FHeader.NextEndingBlock - 1; }
  int32_t GetLastUpdateStamp() override { return FHeader.UpdateStamp; }

  void ReadHeader() override;
  bool WriteHeader(bool forceHeader) override;
  void UpdateHeaderStamp() override;
  // Cuts the file after the header: stamp 0, no free blocks, next block 1.
  void ClearHeader() override;
  void CheckHeader() override;
  bool CheckForChanges() override;

  void MarkHeaderDirty() { FHeader.IsDirty = true; }

  // The block a new block should use: the head of the free chain, else the
  // next block at the end.
  int32_t GetNextFreeBlockNumber() const;
  void SetNextFreeBlockNumber(int32_t number);

  TBlobHeader FHeader;

 private:
  TDataTable& FTable;
};

}  // namespace vorlex
