/*
 * Converts one cached block between its in-memory form and an on-disk block of the owning file's
 * GetIOBlockSize bytes, encrypting and decrypting through the file's table when it reports
 * encryption. The byte storage only grows; FSize says how much of it is the in-memory form, and
 * the copy and compare methods use just those bytes.
 */
#include "engine/storage/buffer.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/bufferedfile.h"

namespace vorlex {

TBuffer::TBuffer(TBufferedFile* bufferedFile) : FBufferedFile(bufferedFile) {}

TBuffer::~TBuffer() = default;

// Negative sizes become 0; shrinking keeps the memory for later reuse.
void TBuffer::SetSize(int32_t size) {
  if (size < 0) size = 0;
  if (FBuffer.size() < static_cast<size_t>(size)) FBuffer.resize(static_cast<size_t>(size));
  FSize = size;
}

void TBuffer::Copy(const TBuffer& source) {
  SetSize(source.FSize);
  if (FSize > 0) std::memcpy(FBuffer.data(), source.FBuffer.data(), static_cast<size_t>(FSize));
}

void TBuffer::CopyBuffer(const uint8_t* source) {
  if (FSize > 0) std::memcpy(FBuffer.data(), source, static_cast<size_t>(FSize));
}

void TBuffer::CopyToBuffer(uint8_t* dest) const {
  if (FSize > 0) std::memcpy(dest, FBuffer.data(), static_cast<size_t>(FSize));
}

void TBuffer::Initialize(int /*definitionPos*/) {
  SetSize(FBufferedFile->GetBufferSize());
  std::fill(FBuffer.begin(), FBuffer.end(), uint8_t{0});
}

// FSize is left unchanged, so the block keeps the size Initialize gave it, while FBuffer may hold
// further decrypted bytes past it.
void TBuffer::Read(const uint8_t* readBuffer) {
  size_t blockSize = static_cast<size_t>(std::max(FBufferedFile->GetIOBlockSize(), 0));
  // The whole block is one cipher buffer, so it is decrypted whole even when
  // the in-memory form is shorter.
  if (FBuffer.size() < blockSize) FBuffer.resize(blockSize);
  std::memcpy(FBuffer.data(), readBuffer, blockSize);
  TBufferedFileHost* table = FBufferedFile->FDataTable;
  if (table && table->IsEncrypted()) table->DecryptBuffer(FBuffer.data(), blockSize);
}

// Bytes from FSize to the end of the block are written as zeros: with a 4096-byte block and FSize
// 4000, the last 96 bytes are zero before encryption.
void TBuffer::Write(uint8_t* writeBuffer) {
  size_t blockSize = static_cast<size_t>(std::max(FBufferedFile->GetIOBlockSize(), 0));
  size_t n = std::min(blockSize, static_cast<size_t>(FSize));
  std::memcpy(writeBuffer, FBuffer.data(), n);
  if (n < blockSize) std::memset(writeBuffer + n, 0, blockSize - n);
  TBufferedFileHost* table = FBufferedFile->FDataTable;
  if (table && table->IsEncrypted()) table->EncryptBuffer(writeBuffer, blockSize);
}

bool TBuffer::IsEqualTo(const TBuffer& other) const {
  return FSize == other.FSize &&
         (FSize == 0 || std::memcmp(FBuffer.data(), other.FBuffer.data(), static_cast<size_t>(FSize)) == 0);
}

// Only FSize bytes are compared; other must hold at least that many.
bool TBuffer::IsEqualToBuffer(const uint8_t* other) const {
  return FSize == 0 || std::memcmp(FBuffer.data(), other, static_cast<size_t>(FSize)) == 0;
}

}  // namespace vorlex
