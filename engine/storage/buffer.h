// One cached block of a buffered file (a record slot, an index page, a BLOB
// block). The base class keeps the in-memory form as the decrypted bytes of
// the on-disk block; records, pages and BLOB blocks derive from it and keep
// their own in-memory forms.
//
// States: clean; dirty (FIsDirty, changed since read or written); queued
// (FWriteFlag, waiting in the file's write list); pinned (FUseCount > 0,
// handed out by GetBuffer and not yet given back by PutBuffer). The cache
// owns the flags: it decides when a block is refreshed from the file (never
// while it is pinned, dirty or marked FReadFlag) and clears the dirty and
// queued flags once the block's bytes have reached the file. Read and Write
// only convert between the two forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlex {

class TBufferedFile;

class TBuffer {
 public:
  explicit TBuffer(TBufferedFile* bufferedFile);
  virtual ~TBuffer();
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;

  // Copies the in-memory form (size and bytes) of another block.
  virtual void Copy(const TBuffer& source);
  // FSize bytes from or to a plain byte area.
  virtual void CopyBuffer(const uint8_t* source);
  virtual void CopyToBuffer(uint8_t* dest) const;
  // Prepares an empty block for the given definition (field layout, index
  // position): size from the file's GetBufferSize, all bytes zero. Called
  // after FNumber has been set.
  virtual void Initialize(int definitionPos);
  // Takes the in-memory form from one on-disk block of GetIOBlockSize bytes,
  // decrypting it when the table is encrypted.
  virtual void Read(const uint8_t* readBuffer);
  // Puts the in-memory form into one on-disk block of GetIOBlockSize bytes,
  // encrypting it when the table is encrypted.
  virtual void Write(uint8_t* writeBuffer);
  virtual bool IsEqualTo(const TBuffer& other) const;
  virtual bool IsEqualToBuffer(const uint8_t* other) const;

  uint8_t* Data() { return FBuffer.data(); }
  const uint8_t* Data() const { return FBuffer.data(); }
  // Sets FSize, growing the allocation when needed (it never shrinks).
  void SetSize(int32_t size);

  TBufferedFile* FBufferedFile;
  bool FIsDirty = false;
  bool FWriteFlag = false;
  bool FReadFlag = false;
  uint16_t FUseCount = 0;
  int32_t FNumber = 0;
  std::vector<uint8_t> FBuffer;
  int32_t FSize = 0;
  // Most-recently-used links (next = less recently used).
  TBuffer* FNextBuffer = nullptr;
  TBuffer* FPrevBuffer = nullptr;

 private:
  friend class TBufferedFile;
  // Dropped from the cache while still pinned; freed at its last PutBuffer.
  bool FOrphan = false;
  // In the file's list of recyclable blocks (clean, not queued, not pinned),
  // with its links there (next = less recently used).
  bool FRecyclable = false;
  TBuffer* FNextRecyclable = nullptr;
  TBuffer* FPrevRecyclable = nullptr;
  // When the block last went to the front of the most-recently-used list.
  uint64_t FUsedStamp = 0;
  // Place in the file's list of cached blocks.
  size_t FSlot = 0;
};

}  // namespace vorlex
