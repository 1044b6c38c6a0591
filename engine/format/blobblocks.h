// BLOB blocks and the compression of BLOB values.
//
// A BLOB value lies in the table's BLOB file as a chain of blocks of
// BlobBlockSize bytes: an 18-byte block header followed by the data area.
// Block N (from 1) lies at file offset 512 + (N - 1) * BlobBlockSize. The
// helpers here encode the header and move bytes in and out of a block's data
// area; the block cache wraps them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vorlex {

inline constexpr int32_t MIN_BLOCK_SIZE = 64;
inline constexpr int32_t MAX_BLOCK_SIZE = 65536;
inline constexpr int32_t DEFAULT_BLOCK_SIZE = 512;

inline constexpr size_t BLOCK_HEADER_SIZE = 18;

namespace blk {
inline constexpr size_t kPrevNumber = 0;
inline constexpr size_t kNextNumber = 4;
inline constexpr size_t kLength = 8;
inline constexpr size_t kSignature = 10;
inline constexpr size_t kTotalLength = 14;
}  // namespace blk

struct TBlockHeader {
  int32_t PrevNumber = 0;   // previous block of the chain; 0 in the first
  int32_t NextNumber = 0;   // next block of the chain (or next free block); 0 at the end
  uint16_t Length = 0;      // bytes of the data area in use
  int32_t Signature = 0;    // first block: the value's BLOB signature; others 0
  int32_t TotalLength = 0;  // first block: stored length of the whole value; others 0

  bool operator==(const TBlockHeader&) const = default;
};

void EncodeBlockHeader(const TBlockHeader& header, uint8_t* out);
TBlockHeader DecodeBlockHeader(const uint8_t* in);

// Bytes of the data area of a block of the given size.
inline constexpr size_t GetBlobBlockBufferSize(int32_t blobBlockSize) {
  return static_cast<size_t>(blobBlockSize) - BLOCK_HEADER_SIZE;
}
// Whether a block size is one a table may use (64..65536, a multiple of 8).
bool IsValidBlobBlockSize(int32_t blobBlockSize);

// ---- data area operations --------------------------------------------------
//
// `area` is the block's whole data area; header.Length tells how much of it
// is in use. Each operation raises 10029 (with tableName) when it would
// reach beyond the data area.

// Copies up to `length` bytes in use from offset `offset` of the area into
// buffer and returns the count: min(length, header.Length - offset), 0 when
// offset lies at or past the bytes in use.
size_t GetBlockData(const TBlockHeader& header, std::span<const uint8_t> area, size_t offset, size_t length,
                    uint8_t* buffer, const std::string& tableName);
// Copies lengthToSet bytes to offset `offset` of the area, sets
// header.Length := offset + lengthToSet and returns lengthToSet.
size_t PutBlockData(TBlockHeader& header, std::span<uint8_t> area, size_t offset, size_t lengthToSet,
                    const uint8_t* buffer, const std::string& tableName);
// Sets header.Length := offset and zeroes the area from offset on.
void TruncateBlockData(TBlockHeader& header, std::span<uint8_t> area, size_t offset,
                       const std::string& tableName);
// Zeroes header and data area.
void InitializeBlock(TBlockHeader& header, std::span<uint8_t> area);

// ---- compression -------------------------------------------------------------

// The value as one zlib stream (deflate at `level`, zlib header and
// checksum). Level 0 and an empty value give the value unchanged. Raises
// 15001 when the compressor fails (a level outside 0..9 included).
std::vector<uint8_t> CompressBlobValue(std::span<const uint8_t> value, int level,
                                       const std::string& tableName);
// The inflated value of a stored zlib stream; an empty stream gives an empty
// value. Raises 15002 when the stream is damaged, ends early, or inflates to
// more than 2147483647 bytes.
std::vector<uint8_t> DecompressBlobValue(std::span<const uint8_t> stored, const std::string& tableName);

}  // namespace vorlex
