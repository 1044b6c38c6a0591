// The cursor's BLOB handles: open BLOB buffers and their handles, reading a
// value along its block chain, writing it back when its record is posted,
// and the cleanup operations.
#include "engine/cursor/cursorblobs.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/cursorinternal.h"
#include "engine/cursor/datacursor.h"
#include "engine/format/blobblocks.h"
#include "engine/format/coding.h"
#include "engine/storage/datasession.h"

namespace vorlex {

namespace {

// Offsets of the reference inside a BLOB field's area (after the null
// byte).
constexpr size_t kReference = 1;
// The field area holds the null byte at 0, the reference at 1 to 4 and the signature at 5 to 8.
// The reference is a block number when 0 or more, and minus the identity of an open buffer when
// negative.
constexpr size_t kSignature = 5;

// Reads the 4 bytes at offset 1 as either a chain's first block or an open handle; callers tell
// these apart by sign.
int32_t FieldReference(const uint8_t* record, const TFieldDefinition& field) {
  return coding::GetI32(record + field.Offset + kReference);
}
void SetFieldReference(uint8_t* record, const TFieldDefinition& field, int32_t value) {
  coding::PutI32(record + field.Offset + kReference, value);
}
int32_t FieldSignature(const uint8_t* record, const TFieldDefinition& field) {
  return coding::GetI32(record + field.Offset + kSignature);
}
void SetFieldSignature(uint8_t* record, const TFieldDefinition& field, int32_t value) {
  coding::PutI32(record + field.Offset + kSignature, value);
}

// One pinned BLOB block.
class TBlockPin {
 public:
  // Holds at most one block at a time; each Fetch or TakeNew gives back the previously pinned
  // block first.
  TBlockPin(TDataCursor* cursor, TDataTable& table) : FCursor(cursor), FTable(table) {}
  ~TBlockPin() { Release(); }
  TBlockPin(const TBlockPin&) = delete;
  TBlockPin& operator=(const TBlockPin&) = delete;

  // Pins block `number`, which must be in use; 8963 otherwise.
  void Fetch(int32_t number, bool readAhead) {
    Release();
    const int32_t used = FTable.FBlobFile->GetIOBlocksUsed();
    // Numbers outside 1 .. blocks in use can only come from a damaged reference or chain, so they
    // raise VORLEX_MEMOCORRUPT instead of being read.
    if (number < 1 || number > used) FTable.RaiseError(VORLEX_MEMOCORRUPT);
    Pin(number, readAhead);
  }
  // A block for a new use: the head of the free chain or a new block at the
  // end, cleared.
  int32_t TakeNew() {
    Release();
    TBlobFile& blob = *FTable.FBlobFile;
    // The number is taken before the head is checked and the block pinned; the free-chain head is
    // only advanced when that number really is the head.
    const int32_t number = blob.GetNextFreeBlockNumber();
    const int32_t head = blob.FHeader.NextFreeBlock;
    // A head of 0 means the free chain is empty. Any other head must lie among the used blocks.
    if (head != 0 && (head < 1 || head > blob.GetIOBlocksUsed())) FTable.RaiseError(VORLEX_MEMOCORRUPT);
    Pin(number, false);
    // The taken block's next link is the new free-chain head, read before InitializeBlock clears
    // it.
    if (head != 0 && number == head) blob.SetNextFreeBlockNumber(FBlock->GetNextNumber());
    FBlock->InitializeBlock();
    return number;
  }
  TBlock* operator->() const { return FBlock; }
  int32_t Number() const { return FBlock->FNumber; }
  void Release() noexcept {
    // Release is noexcept and runs from the destructor, so PutBlock is called through Quietly.
    if (FBlock) Quietly([&] { FTable.PutBlock(FBlock); });
    FBlock = nullptr;
  }

 private:
  void Pin(int32_t number, bool readAhead) {
    TBlock* block = nullptr;
    // Read-ahead uses READ_FORWARD, as when walking a chain; a single block uses READ_CURRENT.
    if (!FTable.GetBlock(FCursor, number, readAhead, readAhead ? READ_FORWARD : READ_CURRENT, block)) {
      // A failed GetBlock becomes a TTableChangedSignal instead of leaving FBlock unset.
      throw TTableChangedSignal{};
    }
    FBlock = block;
  }

  TDataCursor* FCursor;
  TDataTable& FTable;
  TBlock* FBlock = nullptr;
};

}  // namespace

// ---- the in-memory value ------------------------------------------------------------------------

void TBlobBuffer::Compress(const std::string& tableName) {
  // Values without a compression setting, and empty values, are stored as they are.
  if (!FFieldDefinition || FFieldDefinition->Compression == NO_COMPRESSION || FBuffer.empty()) return;
  FBuffer = CompressBlobValue(FBuffer, FFieldDefinition->Compression, tableName);
}

void TBlobBuffer::Decompress(const std::string& tableName) {
  if (!FFieldDefinition || FFieldDefinition->Compression == NO_COMPRESSION) return;
  FBuffer = DecompressBlobValue(FBuffer, tableName);
}

// ---- handles ----------------------------------------------------------------------------------------

const TFieldDefinition& TCursorBlobs::BlobField(uint16_t fieldNum, bool usePhysicalFields) const {
  const TFieldDefinition& field =
      usePhysicalFields ? FCursor.GetPhysicalFieldDefinition(fieldNum) : FCursor.GetFieldDefinition(fieldNum);
  // Every entry point goes through this check, so a non-BLOB field number never reaches the
  // reference offsets.
  if (field.DataType != TYPE_BLOB) FCursor.RaiseError(VORLEX_NOTABLOB, field.FieldName);
  return field;
}

TBlobBuffer* TCursorBlobs::FindBlob(int32_t handle) const {
  // Non-negative references are block numbers, not handles.
  if (handle >= 0) return nullptr;
  // Widened before negating, so a reference of -2147483648 gives 2147483648, which no identity
  // reaches because identities wrap at 2147483647.
  const int64_t identity = -static_cast<int64_t>(handle);
  for (const auto& blob : FBlobBuffers) {
    if (blob->FIdentity == identity) return blob.get();
  }
  return nullptr;
}

TBlobBuffer& TCursorBlobs::VerifyBlobHandle(const TFieldDefinition& field, const uint8_t* recordBuffer) const {
  TBlobBuffer* blob = FindBlob(FieldReference(recordBuffer, field));
  // A record buffer that was never opened, or whose buffer was freed, holds no live handle.
  if (!blob) FCursor.RaiseError(VORLEX_INVALIDBLOBHANDLE);
  return *blob;
}

bool TCursorBlobs::ValidBlobHandle(uint16_t fieldNum, const uint8_t* recordBuffer, bool usePhysicalFields) const {
  const TFieldDefinition& field = BlobField(fieldNum, usePhysicalFields);
  return FindBlob(FieldReference(recordBuffer, field)) != nullptr;
}

const TBlobBuffer* TCursorBlobs::FindBlobBuffer(uint16_t fieldNum, const uint8_t* recordBuffer,
                                                bool usePhysicalFields) const {
  return FindBlob(FieldReference(recordBuffer, BlobField(fieldNum, usePhysicalFields)));
}

void TCursorBlobs::StoreBlobHandle(const TFieldDefinition& field, uint8_t* recordBuffer,
                                   const TBlobBuffer& blob) const {
  // The record buffer now carries minus the identity; e.g. identity 7 is stored as -7 until
  // FreeBlob or posting puts a block number back.
  SetFieldReference(recordBuffer, field, -blob.FIdentity);
  // Empty values are NULL.
  recordBuffer[field.Offset] = blob.GetSize() != 0 ? 1 : 0;
}

void TCursorBlobs::DiscardBlob(TBlobBuffer* blob) {
  auto it = std::find_if(FBlobBuffers.begin(), FBlobBuffers.end(),
                         [&](const std::unique_ptr<TBlobBuffer>& b) { return b.get() == blob; });
  // Destroying the unique_ptr frees the buffer, so any record still holding its handle no longer
  // resolves.
  if (it != FBlobBuffers.end()) FBlobBuffers.erase(it);
}

// ---- open, read, write, free ----------------------------------------------------------------------------

void TCursorBlobs::OpenBlob(uint16_t fieldNum, uint8_t* recordBuffer, uint8_t mode, bool usePhysicalFields,
                            bool systemBlob, int32_t& newSize, bool /*noRemoteCall*/) {
  TReadGuard guard(FCursor);
  const TFieldDefinition& field = BlobField(fieldNum, usePhysicalFields);
  const int32_t reference = FieldReference(recordBuffer, field);
  // Opening a field that already holds a live handle reuses that buffer instead of reading the
  // chain again.
  if (TBlobBuffer* open = FindBlob(reference)) {
    // A read-write open by the application takes over a buffer the engine opened for itself. This
    // marks it as the application's and does not count another use.
    if (mode == BLOB_OPENREADWRITE && open->FEngineAllocated && !systemBlob) {
      open->FEngineAllocated = false;
      open->FOpenMode = BLOB_OPENREADWRITE;
    } else {
      ++open->FUseCount;
    }
    newSize = static_cast<int32_t>(open->GetSize());
    return;
  }
  // A negative reference without a live buffer is a stale handle, not a block number.
  if (reference < 0) FCursor.RaiseError(VORLEX_INVALIDBLOBOFFSET);
  if (FBlobBuffers.size() >= MAX_OPEN_BLOBS) FCursor.RaiseError(VORLEX_OPENBLOBLIMIT);

  auto blob = std::make_unique<TBlobBuffer>();
  blob->FDataCursor = &FCursor;
  do {
    // Identities run 1 .. 2147483647 and wrap to 1, skipping any still in use, so the stored
    // handle -identity always fits in 32 bits.
    FNextBlobIdentity = FNextBlobIdentity >= 2147483647 ? 1 : FNextBlobIdentity + 1;
  } while (FindBlob(-FNextBlobIdentity));
  blob->FIdentity = FNextBlobIdentity;
  blob->FFieldDefinition = &field;
  blob->FBlockNumber = reference;
  blob->FRecordNumber = FCursor.GetRecordNo(recordBuffer);
  blob->FOpenMode = mode;
  blob->FEngineAllocated = systemBlob;
  blob->FSignature = FieldSignature(recordBuffer, field);

  // ReadBlob returns true when the chain's first block carries a different signature from the one
  // this record buffer holds.
  if (ReadBlob(*blob)) {
    // The chain no longer carries the signature the record buffer knows:
    // another cursor rewrote the value. The record's current reference is
    // taken when it is still the same record.
    std::vector<uint8_t> stored(FCursor.FRecordSize, 0);
    const int32_t number = blob->FRecordNumber;
    // Valid record numbers run from 1 to one below the next ending record.
    if (number < 1 || number >= FCursor.FDataTable->FDataFile->GetNextEndingRecord()) {
      FCursor.RaiseError(VORLEX_KEYORRECDELETED);
    }
    FCursor.Restarting([&](bool) { FCursor.ReadRecord(number, READ_CURRENT, stored.data()); });
    if (FCursor.GetRecordStatus(stored.data()) == RECORD_DELETED ||
        FCursor.GetRecordID(stored.data()) != FCursor.GetRecordID(recordBuffer)) {
      FCursor.RaiseError(VORLEX_KEYORRECDELETED);
    }
    // The record buffer adopts the stored record's current chain and signature, so later reads and
    // posts use the rewritten value.
    SetFieldReference(recordBuffer, field, FieldReference(stored.data(), field));
    SetFieldSignature(recordBuffer, field, FieldSignature(stored.data(), field));
    blob->FBlockNumber = FieldReference(stored.data(), field);
    blob->FSignature = FieldSignature(stored.data(), field);
    // A second mismatch after taking the stored record's own reference means the file is
    // inconsistent, not merely changed.
    if (ReadBlob(*blob)) FCursor.RaiseError(VORLEX_MEMOCORRUPT);
  }
  blob->FUseCount = 1;
  newSize = static_cast<int32_t>(blob->GetSize());
  StoreBlobHandle(field, recordBuffer, *blob);
  FBlobBuffers.push_back(std::move(blob));
}

bool TCursorBlobs::ReadBlob(TBlobBuffer& blob) {
  // Block number 0 means an empty value: the buffer stays empty and no block is read.
  blob.FBuffer.clear();
  blob.FIsDirty = false;
  if (blob.FBlockNumber == 0) return false;
  const std::string& tableName = FCursor.ErrorTableName();
  // Every pass of the lambda starts with an empty buffer, so a restarted pass does not append to a
  // partial read. A true result means the signature did not match and is passed back to the
  // caller.
  const bool retry = FCursor.Restarting([&](bool) {
    blob.FBuffer.clear();
    TBlockPin block(&FCursor, *FCursor.FDataTable);
    block.Fetch(blob.FBlockNumber, true);
    if (block->GetSignature() != blob.FSignature) {
      block.Release();
      // The file may hold a newer value than the caches: look again.
      if (FCursor.HasLockObject() && FCursor.FDataTable->ReadLockTable()) FCursor.Resynchronize();
      return true;
    }
    const int32_t total = block->GetTotalLength();
    const int32_t used = FCursor.FDataTable->FBlobFile->GetIOBlocksUsed();
    // No value is longer than all the blocks of the file hold: a damaged
    // length must not size the buffer.
    const int64_t room = static_cast<int64_t>(used) * static_cast<int64_t>(block->GetDataAreaSize());
    // For example, 10 used blocks with 500-byte data areas allow a total of at most 5000 bytes. A
    // larger or negative length raises VORLEX_MEMOCORRUPT.
    if (total < 0 || total > room) FCursor.RaiseError(VORLEX_MEMOCORRUPT);
    blob.FBuffer.resize(static_cast<size_t>(total));
    size_t done = 0;
    int32_t visited = 1;
    while (done < static_cast<size_t>(total)) {
      const size_t want = std::min(block->GetDataAreaSize(), static_cast<size_t>(total) - done);
      const size_t got = block->GetBlockData(0, want, blob.FBuffer.data() + done);
      done += got;
      // A short copy or a complete value ends the walk without reading the next link.
      if (got < want || done >= static_cast<size_t>(total)) break;
      const int32_t next = block->GetNextNumber();
      if (next == 0) break;
      // visited counts blocks read; more blocks than the file has in use means the chain loops,
      // which raises an error instead of cycling forever.
      if (next < 1 || next > used || ++visited > used) FCursor.RaiseError(VORLEX_MEMOCORRUPT);
      block.Fetch(next, true);
    }
    // A chain that ends, with next 0, before total bytes were read is reported as
    // VORLEX_ENDOFBLOB.
    if (done < static_cast<size_t>(total)) FCursor.RaiseError(VORLEX_ENDOFBLOB);
    return false;
  });
  if (retry) return true;
  // The chain holds the compressed form, so the value is decompressed once, after a complete read.
  FCursor.FDataTable->WithErrorContext([&] { blob.Decompress(tableName); });
  // Reading alone never leaves the buffer dirty.
  blob.FIsDirty = false;
  return false;
}

int32_t TCursorBlobs::TakeNewBlock() {
  TBlockPin block(&FCursor, *FCursor.FDataTable);
  return block.TakeNew();
}

void TCursorBlobs::WriteBlob(TBlobBuffer& blob) {
  std::vector<uint8_t> compressed;
  const std::vector<uint8_t>* stored = &blob.FBuffer;
  // The chain receives the compressed form; FBuffer itself keeps the plain value.
  if (blob.FFieldDefinition->Compression != NO_COMPRESSION) {
    compressed = FCursor.FDataTable->WithErrorContext(
        [&] { return CompressBlobValue(blob.FBuffer, blob.FFieldDefinition->Compression, FCursor.ErrorTableName()); });
    stored = &compressed;
  }
  const size_t length = stored->size();
  TBlockPin block(&FCursor, *FCursor.FDataTable);
  // An existing chain is overwritten in place from its first block; a value without a chain gets a
  // newly taken block.
  if (blob.FBlockNumber != 0) {
    block.Fetch(blob.FBlockNumber, true);
  } else {
    blob.FBlockNumber = block.TakeNew();
  }
  // Only the first block carries the signature and the total length; its previous link is 0.
  block->SetSignature(blob.FSignature);
  block->SetTotalLength(static_cast<int32_t>(length));
  block->SetPrevNumber(0);
  const int32_t used = FCursor.FDataTable->FBlobFile->GetIOBlocksUsed();
  int32_t visited = 1;
  size_t done = 0;
  for (;;) {
    const size_t n = std::min(block->GetDataAreaSize(), length - done);
    block->PutBlockData(0, n, stored->data() + done);
    done += n;
    if (done >= length) break;
    const int32_t current = block.Number();
    const int32_t next = block->GetNextNumber();
    if (next != 0) {
      // The bound is used + 1 because a new block may have been appended during this write.
      if (next < 1 || next > FCursor.FDataTable->FBlobFile->GetIOBlocksUsed() || ++visited > used + 1) {
        FCursor.RaiseError(VORLEX_MEMOCORRUPT);
      }
      block.Fetch(next, true);
    } else {
      // The new block is taken through a separate pin and released before the current block links
      // to it. Fetch then swaps the pin over to it without read-ahead, since it has just been
      // cleared.
      TBlockPin fresh(&FCursor, *FCursor.FDataTable);
      const int32_t number = fresh.TakeNew();
      fresh.Release();
      block->SetNextNumber(number);
      block.Fetch(number, false);
    }
    // Following blocks link back to their predecessor and carry signature 0 and length 0.
    block->SetPrevNumber(current);
    block->SetSignature(0);
    block->SetTotalLength(0);
  }
  if (done < length) FCursor.RaiseError(VORLEX_ENDOFBLOB);
  blob.FIsDirty = false;
}

void TCursorBlobs::RemoveBlob(TBlobBuffer& blob) {
  if (blob.FBlockNumber != 0) {
    TBlockPin block(&FCursor, *FCursor.FDataTable);
    block.Fetch(blob.FBlockNumber, false);
    // The first block stays in place with length 0 and the new signature, so a later read sees an
    // empty value rather than a stale chain.
    block->SetTotalLength(0);
    block->SetSignature(blob.FSignature);
  }
  blob.FIsDirty = false;
}

void TCursorBlobs::GetBlob(uint16_t fieldNum, const uint8_t* recordBuffer, int32_t offset, uint8_t* buffer,
                           int32_t readBytes, int32_t& actualBytes, bool usePhysicalFields) {
  FCursor.CheckOpen();
  TBlobBuffer& blob = VerifyBlobHandle(BlobField(fieldNum, usePhysicalFields), recordBuffer);
  const int64_t size = static_cast<int64_t>(blob.GetSize());
  actualBytes = 0;
  // Negative offsets or counts read nothing.
  if (offset < 0 || readBytes < 0) return;
  // e.g. size 100, offset 90, readBytes 20 gives 10 bytes; offset 100 or more gives 0.
  if (static_cast<int64_t>(offset) + readBytes <= size) {
    actualBytes = readBytes;
  } else if (offset < size) {
    actualBytes = static_cast<int32_t>(size - offset);
  }
  if (actualBytes > 0) std::memcpy(buffer, blob.FBuffer.data() + offset, static_cast<size_t>(actualBytes));
}

void TCursorBlobs::PutBlob(uint16_t fieldNum, uint8_t* recordBuffer, int32_t offset, const uint8_t* buffer,
                           int32_t writeBytes, bool usePhysicalFields) {
  FCursor.CheckOpen();
  const TFieldDefinition& field = BlobField(fieldNum, usePhysicalFields);
  TBlobBuffer& blob = VerifyBlobHandle(field, recordBuffer);
  // A buffer not opened read-write ignores writes without error.
  if (blob.FOpenMode != BLOB_OPENREADWRITE) return;
  if (offset < 0 || writeBytes < 0) FCursor.RaiseError(VORLEX_INVALIDBLOBOFFSET);
  blob.FIsDirty = true;
  const size_t end = static_cast<size_t>(offset) + static_cast<size_t>(writeBytes);
  // Writing past the end grows the buffer with zeros: size 10, offset 20, 5 bytes gives size 25
  // with bytes 10 to 19 zero.
  if (end > blob.FBuffer.size()) blob.FBuffer.resize(end, 0);
  if (writeBytes > 0) std::memcpy(blob.FBuffer.data() + offset, buffer, static_cast<size_t>(writeBytes));
  // Refreshes the null byte, which is 1 once the value has any bytes.
  StoreBlobHandle(field, recordBuffer, blob);
}

void TCursorBlobs::TruncateBlob(uint16_t fieldNum, uint8_t* recordBuffer, int32_t newBytes, bool usePhysicalFields) {
  FCursor.CheckOpen();
  const TFieldDefinition& field = BlobField(fieldNum, usePhysicalFields);
  TBlobBuffer& blob = VerifyBlobHandle(field, recordBuffer);
  if (blob.FOpenMode != BLOB_OPENREADWRITE) return;
  if (newBytes < 0) FCursor.RaiseError(VORLEX_INVALIDBLOBOFFSET);
  blob.FIsDirty = true;
  // Growing also zero-fills; truncating to 0 makes the field NULL through StoreBlobHandle.
  blob.FBuffer.resize(static_cast<size_t>(newBytes), 0);
  StoreBlobHandle(field, recordBuffer, blob);
}

void TCursorBlobs::GetBlobSize(uint16_t fieldNum, const uint8_t* recordBuffer, int32_t& size, bool usePhysicalFields) {
  FCursor.CheckOpen();
  // This is the size of the in-memory value, including unposted changes.
  size = static_cast<int32_t>(VerifyBlobHandle(BlobField(fieldNum, usePhysicalFields), recordBuffer).GetSize());
}

void TCursorBlobs::FreeBlob(uint16_t fieldNum, uint8_t* recordBuffer, bool usePhysicalFields, bool /*systemBlob*/) {
  FCursor.CheckOpen();
  const TFieldDefinition& field = BlobField(fieldNum, usePhysicalFields);
  TBlobBuffer& blob = VerifyBlobHandle(field, recordBuffer);
  // Each open counted a use, so only the last FreeBlob releases the buffer.
  if (--blob.FUseCount > 0) return;
  // The handle in the record buffer is replaced by the chain's block number before the buffer is
  // destroyed.
  SetFieldReference(recordBuffer, field, blob.FBlockNumber);
  DiscardBlob(&blob);
}

// ---- posting ------------------------------------------------------------------------------------------------

bool TCursorBlobs::PostRecordBlobs(uint8_t* record, const uint8_t* chains) {
  bool written = false;
  TDataFile& data = *FCursor.FDataTable->FDataFile;
  for (const TFieldDefinition& field : data.Fields().Definitions()) {
    if (field.DataType != TYPE_BLOB) continue;
    // chains holds the stored references; a negative value there is treated as no chain.
    const int32_t chain = std::max(FieldReference(chains, field), 0);
    TBlobBuffer* blob = FindBlob(FieldReference(record, field));
    // Copy buffers only hold a read-only image, so the record keeps its stored chain and
    // signature.
    if (!blob || blob->FOpenMode == BLOB_OPENCOPY) {
      // Not opened for this record: the record keeps its chain and value.
      SetFieldReference(record, field, chain);
      SetFieldSignature(record, field, FieldSignature(chains, field));
      continue;
    }
    // A copied record buffer may carry a buffer read from another record's chain; redirecting and
    // dirtying it makes this record write its own chain.
    if (blob->FBlockNumber != chain) {
      // A value read from another record's chain (a copied record buffer)
      // is written into this record's own chain, never into the other's.
      blob->FBlockNumber = chain;
      blob->FIsDirty = true;
    }
    if (blob->FIsDirty) {
      // Each written value gets a fresh signature, which is how readers of older references detect
      // the rewrite.
      blob->FSignature = data.GetNextBlobSignature();
      // An empty value empties the first block instead of writing a chain.
      if (blob->GetSize() == 0) {
        RemoveBlob(*blob);
      } else {
        WriteBlob(*blob);
      }
      written = true;
    }
    // The record leaves posting with a block number, not a handle, plus the matching signature and
    // null byte.
    SetFieldReference(record, field, blob->FBlockNumber);
    SetFieldSignature(record, field, blob->FSignature);
    record[field.Offset] = blob->GetSize() != 0 ? 1 : 0;
  }
  return written;
}

void TCursorBlobs::CopyBlobBlocks(const uint8_t* sourceRecordBuffer, uint8_t* destRecordBuffer,
                                  bool usePhysicalFields) {
  FCursor.CheckOpen();
  (void)usePhysicalFields;
  for (const TFieldDefinition& field : FCursor.FDataTable->FDataFile->Fields().Definitions()) {
    if (field.DataType != TYPE_BLOB) continue;
    // Only the reference and signature are copied; the null byte is left as it is.
    SetFieldReference(destRecordBuffer, field, FieldReference(sourceRecordBuffer, field));
    SetFieldSignature(destRecordBuffer, field, FieldSignature(sourceRecordBuffer, field));
  }
}

void TCursorBlobs::UpdateBlobBlocks(uint8_t* recordBuffer, bool reuseBlockNumbers, bool /*usePhysicalFields*/) {
  FCursor.CheckOpen();
  for (const auto& blob : FBlobBuffers) {
    if (blob->FOpenMode == BLOB_OPENCOPY) continue;
    const TFieldDefinition& field = *blob->FFieldDefinition;
    const int32_t reference = FieldReference(recordBuffer, field);
    // With reuseBlockNumbers, a buffer that has no chain adopts the record's positive block
    // number. Otherwise the buffer's block number replaces what the record holds.
    if (reuseBlockNumbers && blob->FBlockNumber == 0) {
      if (reference > 0) blob->FBlockNumber = reference;
    } else {
      SetFieldReference(recordBuffer, field, blob->FBlockNumber);
    }
  }
}

void TCursorBlobs::UpdateBlobSignatures(uint8_t* recordBuffer, bool /*usePhysicalFields*/) {
  FCursor.CheckOpen();
  TDataFile& data = *FCursor.FDataTable->FDataFile;
  for (const auto& blob : FBlobBuffers) {
    // Only changed buffers get a new signature; unchanged values keep theirs.
    if (blob->FOpenMode == BLOB_OPENCOPY || !blob->FIsDirty) continue;
    blob->FSignature = data.GetNextBlobSignature();
    SetFieldSignature(recordBuffer, *blob->FFieldDefinition, blob->FSignature);
  }
}

bool TCursorBlobs::FlushBlobBuffers() {
  FCursor.CheckOpen();
  bool any = false;
  int32_t recordNumber = 0;
  for (const auto& blob : FBlobBuffers) {
    if (blob->FOpenMode == BLOB_OPENCOPY || !blob->FIsDirty) continue;
    // The first pass checks that all dirty buffers belong to the same record before anything is
    // written.
    if (any && blob->FRecordNumber != recordNumber) FCursor.RaiseError(VORLEX_MEMOCORRUPT);
    recordNumber = blob->FRecordNumber;
    any = true;
  }
  bool written = false;
  for (const auto& blob : FBlobBuffers) {
    if (blob->FOpenMode == BLOB_OPENCOPY || !blob->FIsDirty) continue;
    // This loop writes with the signatures the buffers already hold and does not draw new ones.
    if (blob->GetSize() == 0) {
      RemoveBlob(*blob);
    } else {
      WriteBlob(*blob);
    }
    written = true;
  }
  return written;
}

void TCursorBlobs::DeleteAllBlobs(uint8_t* recordBuffer) {
  FCursor.CheckOpen();
  for (const TFieldDefinition& field : FCursor.FDataTable->FDataFile->Fields().Definitions()) {
    if (field.DataType != TYPE_BLOB) continue;
    // The value goes: its chain is emptied without being read first.
    if (FindBlob(FieldReference(recordBuffer, field))) {
      int32_t size = 0;
      OpenBlob(field.FieldNum, recordBuffer, BLOB_OPENREADWRITE, true, true, size);
      TruncateBlob(field.FieldNum, recordBuffer, 0, true);
      continue;
    }
    // A negative reference without a live buffer is cleared to 0 so it is not taken as a block
    // number.
    if (FieldReference(recordBuffer, field) < 0) SetFieldReference(recordBuffer, field, 0);
    if (FBlobBuffers.size() >= MAX_OPEN_BLOBS) FCursor.RaiseError(VORLEX_OPENBLOBLIMIT);
    auto blob = std::make_unique<TBlobBuffer>();
    blob->FDataCursor = &FCursor;
    do {
      FNextBlobIdentity = FNextBlobIdentity >= 2147483647 ? 1 : FNextBlobIdentity + 1;
    } while (FindBlob(-FNextBlobIdentity));
    blob->FIdentity = FNextBlobIdentity;
    blob->FFieldDefinition = &field;
    blob->FBlockNumber = FieldReference(recordBuffer, field);
    blob->FRecordNumber = FCursor.GetRecordNo(recordBuffer);
    blob->FOpenMode = BLOB_OPENREADWRITE;
    blob->FEngineAllocated = true;
    blob->FSignature = FieldSignature(recordBuffer, field);
    blob->FUseCount = 1;
    // Marked dirty only when a chain exists, so posting empties that chain through RemoveBlob as a
    // zero-length value.
    blob->FIsDirty = blob->FBlockNumber != 0;
    StoreBlobHandle(field, recordBuffer, *blob);
    FBlobBuffers.push_back(std::move(blob));
  }
}

void TCursorBlobs::CancelAllBlobs(uint8_t* recordBuffer) {
  FCursor.CheckOpen();
  for (const TFieldDefinition& field : FCursor.FDataTable->FDataFile->Fields().Definitions()) {
    if (field.DataType != TYPE_BLOB) continue;
    TBlobBuffer* blob = FindBlob(FieldReference(recordBuffer, field));
    // Buffers the application changed are kept; engine-opened or unchanged ones are released.
    if (!blob || (blob->FIsDirty && !blob->FEngineAllocated)) continue;
    // Forcing the use count to 1 makes the next FreeBlob the last one, whatever number of opens
    // came before.
    blob->FUseCount = 1;
    FreeBlob(field.FieldNum, recordBuffer, true, true);
  }
}

void TCursorBlobs::FreeAllBlobs(bool forceFree, bool /*noRemoteCall*/) {
  // Without forceFree only the engine's own buffers go; the application's handles stay valid.
  std::erase_if(FBlobBuffers,
                [&](const std::unique_ptr<TBlobBuffer>& blob) { return forceFree || blob->FEngineAllocated; });
}

void TCursorBlobs::DiscardPostedBlobs() {
  // Removes every buffer except the read-only copies.
  std::erase_if(FBlobBuffers,
                [](const std::unique_ptr<TBlobBuffer>& blob) { return blob->FOpenMode != BLOB_OPENCOPY; });
}

void TCursorBlobs::CreateBlobCopies(uint8_t* recordBuffer, bool /*usePhysicalFields*/) {
  FCursor.CheckOpen();
  for (const TFieldDefinition& field : FCursor.FDataTable->FDataFile->Fields().Definitions()) {
    if (field.DataType != TYPE_BLOB) continue;
    int32_t size = 0;
    // Each BLOB field is opened as a copy with the engine's flag; an already open field only
    // counts one more use.
    OpenBlob(field.FieldNum, recordBuffer, BLOB_OPENCOPY, true, true, size);
  }
}

void TCursorBlobs::FreeBlobCopies(uint8_t* recordBuffer, bool /*usePhysicalFields*/) {
  FCursor.CheckOpen();
  for (const TFieldDefinition& field : FCursor.FDataTable->FDataFile->Fields().Definitions()) {
    if (field.DataType != TYPE_BLOB) continue;
    TBlobBuffer* blob = FindBlob(FieldReference(recordBuffer, field));
    // Buffers of other modes are left for FreeBlob or posting.
    if (!blob || blob->FOpenMode != BLOB_OPENCOPY) continue;
    // Puts the chain's block number back in place of the handle before the copy is destroyed.
    SetFieldReference(recordBuffer, field, blob->FBlockNumber);
    DiscardBlob(blob);
  }
}

}  // namespace vorlex
