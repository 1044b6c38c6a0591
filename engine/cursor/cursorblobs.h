// BLOB handles of a cursor: BLOB field values are read and written whole
// through open BLOB buffers (TBlobBuffer). While a field is open, its
// reference in the record buffer holds a negative handle naming the buffer
// (the negation of the buffer's identity in this cursor); changed values
// reach the BLOB file when the record is appended or modified
// (PostRecordBlobs), and a reference never leaves the cursor as a handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/format/fielddefs.h"

namespace vorlex {

class TDataCursor;

// BLOB open modes.
inline constexpr uint8_t BLOB_OPENREADONLY = 1;
inline constexpr uint8_t BLOB_OPENREADWRITE = 2;
inline constexpr uint8_t BLOB_OPENCOPY = 3;
inline constexpr size_t MAX_OPEN_BLOBS = 128;

// One opened BLOB field value, owned by its cursor.
class TBlobBuffer {
 public:
  TDataCursor* FDataCursor = nullptr;
  // Per-cursor identity; the handle stored in a record buffer is its negation.
  int32_t FIdentity = 0;
  bool FIsDirty = false;
  int32_t FSignature = 0;
  const TFieldDefinition* FFieldDefinition = nullptr;
  int32_t FBlockNumber = 0;
  int32_t FRecordNumber = 0;
  std::vector<uint8_t> FBuffer;
  std::vector<uint8_t> FOldBuffer;
  uint8_t FOpenMode = BLOB_OPENREADONLY;
  int32_t FUseCount = 0;
  bool FEngineAllocated = false;

  size_t GetSize() const { return FBuffer.size(); }
  // Replaces the value by its zlib form when the field asks for compression.
  void Compress(const std::string& tableName);
  void Decompress(const std::string& tableName);
};

class TCursorBlobs {
 public:
  explicit TCursorBlobs(TDataCursor& cursor) : FCursor(cursor) {}
  TCursorBlobs(const TCursorBlobs&) = delete;
  TCursorBlobs& operator=(const TCursorBlobs&) = delete;

  // ---- handles ----

  void OpenBlob(uint16_t fieldNum, uint8_t* recordBuffer, uint8_t mode, bool usePhysicalFields, bool systemBlob,
                int32_t& newSize, bool noRemoteCall = false);
  void GetBlob(uint16_t fieldNum, const uint8_t* recordBuffer, int32_t offset, uint8_t* buffer, int32_t readBytes,
               int32_t& actualBytes, bool usePhysicalFields);
  void PutBlob(uint16_t fieldNum, uint8_t* recordBuffer, int32_t offset, const uint8_t* buffer, int32_t writeBytes,
               bool usePhysicalFields);
  void TruncateBlob(uint16_t fieldNum, uint8_t* recordBuffer, int32_t newBytes, bool usePhysicalFields);
  void GetBlobSize(uint16_t fieldNum, const uint8_t* recordBuffer, int32_t& size, bool usePhysicalFields);
  void FreeBlob(uint16_t fieldNum, uint8_t* recordBuffer, bool usePhysicalFields, bool systemBlob);
  bool ValidBlobHandle(uint16_t fieldNum, const uint8_t* recordBuffer, bool usePhysicalFields) const;
  size_t GetOpenBlobCount() const { return FBlobBuffers.size(); }
  // The open buffer of a field, or null.
  const TBlobBuffer* FindBlobBuffer(uint16_t fieldNum, const uint8_t* recordBuffer, bool usePhysicalFields) const;

  // ---- posting and cleanup ----

  void CopyBlobBlocks(const uint8_t* sourceRecordBuffer, uint8_t* destRecordBuffer, bool usePhysicalFields);
  void UpdateBlobBlocks(uint8_t* recordBuffer, bool reuseBlockNumbers, bool usePhysicalFields);
  void UpdateBlobSignatures(uint8_t* recordBuffer, bool usePhysicalFields);
  bool FlushBlobBuffers();
  void DeleteAllBlobs(uint8_t* recordBuffer);
  void CancelAllBlobs(uint8_t* recordBuffer);
  void FreeAllBlobs(bool forceFree, bool noRemoteCall = false);
  void CreateBlobCopies(uint8_t* recordBuffer, bool usePhysicalFields);
  void FreeBlobCopies(uint8_t* recordBuffer, bool usePhysicalFields);
  // Posts the BLOB fields of a record being written: the buffers whose
  // handles the record holds are written into the chains the record owns
  // (chains: the slot's current references), the other fields keep those
  // chains. True when anything reached the BLOB file.
  bool PostRecordBlobs(uint8_t* record, const uint8_t* chains);
  // After a successful post: every buffer but the trigger copies goes.
  void DiscardPostedBlobs();

 private:
  TBlobBuffer* FindBlob(int32_t handle) const;
  TBlobBuffer& VerifyBlobHandle(const TFieldDefinition& field, const uint8_t* recordBuffer) const;
  const TFieldDefinition& BlobField(uint16_t fieldNum, bool usePhysicalFields) const;
  bool ReadBlob(TBlobBuffer& blob);
  void WriteBlob(TBlobBuffer& blob);
  void RemoveBlob(TBlobBuffer& blob);
  void DiscardBlob(TBlobBuffer* blob);
  void StoreBlobHandle(const TFieldDefinition& field, uint8_t* recordBuffer, const TBlobBuffer& blob) const;
  int32_t TakeNewBlock();

  TDataCursor& FCursor;
  std::vector<std::unique_ptr<TBlobBuffer>> FBlobBuffers;
  int32_t FNextBlobIdentity = 0;
};

}  // namespace vorlex
