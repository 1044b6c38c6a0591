/*
 * Packs BLOB block headers into bytes and unpacks them, moves bytes in and out of one block's data
 * area, and compresses or inflates a whole BLOB value with zlib. Every data-area helper checks the
 * requested range against the area before it touches memory, and raises VORLEX_INVALIDBLOBLEN when
 * the range overruns. Compression and decompression each raise their own code on any zlib failure.
 * A guard object ends the zlib stream on every exit path.
 */
#include "engine/format/blobblocks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/format/coding.h"
#include "engine/errors/errors.h"

namespace vorlex {

using namespace coding;

// Writes each field at its fixed offset from blk; out must hold at least BLOCK_HEADER_SIZE bytes.
void EncodeBlockHeader(const TBlockHeader& header, uint8_t* out) {
  PutI32(out + blk::kPrevNumber, header.PrevNumber);
  PutI32(out + blk::kNextNumber, header.NextNumber);
  PutU16(out + blk::kLength, header.Length);
  PutI32(out + blk::kSignature, header.Signature);
  PutI32(out + blk::kTotalLength, header.TotalLength);
}

TBlockHeader DecodeBlockHeader(const uint8_t* in) {
  TBlockHeader header;
  header.PrevNumber = GetI32(in + blk::kPrevNumber);
  header.NextNumber = GetI32(in + blk::kNextNumber);
  header.Length = GetU16(in + blk::kLength);
  header.Signature = GetI32(in + blk::kSignature);
  header.TotalLength = GetI32(in + blk::kTotalLength);
  return header;
}

// Examples: 512 and 65536 pass; 100 fails because it is not a multiple of 8, and 32 fails because
// it is below the minimum.
bool IsValidBlobBlockSize(int32_t blobBlockSize) {
  return blobBlockSize >= MIN_BLOCK_SIZE && blobBlockSize <= MAX_BLOCK_SIZE && blobBlockSize % 8 == 0;
}

// ---- data area operations --------------------------------------------------

namespace {

[[noreturn]] void InvalidBlobLength(const std::string& tableName) {
  RaiseError(VORLEX_INVALIDBLOBLEN, {.TableName = tableName});
}

}  // namespace

size_t GetBlockData(const TBlockHeader& header, std::span<const uint8_t> area, size_t offset, size_t length,
                    uint8_t* buffer, const std::string& tableName) {
  // Written as offset > size - length so the sum cannot overflow. With a 494-byte area, offset 400
  // and length 200 raise, because 400 > 294.
  if (length > area.size() || offset > area.size() - length) InvalidBlobLength(tableName);
  // A Length read from a damaged block may claim more than the area holds.
  size_t inUse = std::min<size_t>(header.Length, area.size());
  // Example: Length 100, offset 80, length 50 copy 20 bytes; offset 100 or more copies nothing.
  size_t count = offset < inUse ? std::min(length, inUse - offset) : 0;
  if (count) std::memcpy(buffer, area.data() + offset, count);
  return count;
}

size_t PutBlockData(TBlockHeader& header, std::span<uint8_t> area, size_t offset, size_t lengthToSet,
                    const uint8_t* buffer, const std::string& tableName) {
  if (lengthToSet > area.size() || offset > area.size() - lengthToSet) InvalidBlobLength(tableName);
  // Length always becomes the end of this write, so writing into the middle shortens the bytes in
  // use; later bytes stay in the area but are no longer counted. The uint16_t cast holds because
  // the largest area is 65518 bytes.
  header.Length = static_cast<uint16_t>(offset + lengthToSet);
  if (lengthToSet) std::memcpy(area.data() + offset, buffer, lengthToSet);
  return lengthToSet;
}

void TruncateBlockData(TBlockHeader& header, std::span<uint8_t> area, size_t offset,
                       const std::string& tableName) {
  if (offset > area.size()) InvalidBlobLength(tableName);
  header.Length = static_cast<uint16_t>(offset);
  // Zeroing the tail keeps stale bytes from being read back if Length grows again.
  std::fill(area.begin() + static_cast<ptrdiff_t>(offset), area.end(), 0);
}

void InitializeBlock(TBlockHeader& header, std::span<uint8_t> area) {
  header = TBlockHeader{};
  std::fill(area.begin(), area.end(), 0);
}

// ---- compression -------------------------------------------------------------

namespace {

// The cap keeps sizes within the uInt casts below and within the int32_t TotalLength of a block
// header.
constexpr size_t kMaxValueSize = static_cast<size_t>(std::numeric_limits<int32_t>::max());
constexpr size_t kChunk = 64 * 1024;

// Ends a zlib stream on every path.
struct TDeflateGuard {
  // Each guard is built only after its init call succeeds, so the End call never runs on a stream
  // that failed to start.
  z_stream* Stream;
  ~TDeflateGuard() { deflateEnd(Stream); }
};
struct TInflateGuard {
  z_stream* Stream;
  ~TInflateGuard() { inflateEnd(Stream); }
};

}  // namespace

std::vector<uint8_t> CompressBlobValue(std::span<const uint8_t> value, int level,
                                       const std::string& tableName) {
  if (level == 0 || value.empty()) return std::vector<uint8_t>(value.begin(), value.end());
  // Z_DEFAULT_COMPRESSION (-1) is rejected here, so callers must pass an explicit level.
  if (level < 1 || level > 9 || value.size() > kMaxValueSize)
    RaiseError(VORLEX_COMPRESS, {.TableName = tableName});
  z_stream stream{};
  if (deflateInit(&stream, level) != Z_OK) RaiseError(VORLEX_COMPRESS, {.TableName = tableName});
  TDeflateGuard guard{&stream};
  // deflateBound sizes the output for one Z_FINISH call, so any result other than Z_STREAM_END is
  // treated as a failure.
  std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(value.size())));
  stream.next_in = const_cast<Bytef*>(value.data());
  stream.avail_in = static_cast<uInt>(value.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) RaiseError(VORLEX_COMPRESS, {.TableName = tableName});
  out.resize(stream.total_out);
  return out;
}

std::vector<uint8_t> DecompressBlobValue(std::span<const uint8_t> stored, const std::string& tableName) {
  if (stored.empty()) return {};
  if (stored.size() > kMaxValueSize) RaiseError(VORLEX_UNCOMPRESS, {.TableName = tableName});
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) RaiseError(VORLEX_UNCOMPRESS, {.TableName = tableName});
  TInflateGuard guard{&stream};
  stream.next_in = const_cast<Bytef*>(stored.data());
  stream.avail_in = static_cast<uInt>(stored.size());
  std::vector<uint8_t> out;
  for (;;) {
    size_t used = stream.total_out;
    if (used >= kMaxValueSize) RaiseError(VORLEX_UNCOMPRESS, {.TableName = tableName});
    // Example: a 10000-byte stream grows the output by 65536 bytes per round, and a 100000-byte
    // stream by 200000, always capped at the bytes left under kMaxValueSize.
    size_t grow = std::min(std::max(kChunk, stored.size() * 2), kMaxValueSize - used);
    out.resize(used + grow);
    stream.next_out = out.data() + used;
    stream.avail_out = static_cast<uInt>(grow);
    int rc = inflate(&stream, Z_NO_FLUSH);
    // Z_STREAM_END also checks the zlib checksum, so a damaged stream fails instead of returning
    // bad data.
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR with input left means no progress was possible; with the
    // input used up the stream ended early.
    if (rc != Z_OK) RaiseError(VORLEX_UNCOMPRESS, {.TableName = tableName});
  }
  // Drops the unused tail of the last growth step.
  out.resize(stream.total_out);
  return out;
}

}  // namespace vorlex
