/*
 * Copies the content of one engine file into another, either raw or as a compressed stream. Each
 * copy holds both files' critical sections through TBothSections and reports progress through
 * TProgressReporter. Data moves in COPY_CHUNK_SIZE chunks; compressed chunks get a four-byte
 * length prefix and follow a header made of the marker digest and a level byte. CopyToHandle
 * writes such a copy. CopyFromHandle reads one back and cuts the target to its size.
 * SkipFromHandle walks past one using only the chunk lengths. Compressor or stream-validation
 * failures raise with the names of the file involved.
 */
#include "engine/storage/filecopy.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "engine/format/coding.h"
#include "engine/errors/errors.h"
#include "engine/platform/critsec.h"
#include "engine/crypto/vorlexcr.h"

namespace vorlex {

namespace {

// Both files' critical sections, always taken in the same order so that two
// copies in opposite directions cannot deadlock.
class TBothSections {
 public:
  TBothSections(TEngineFile& a, TEngineFile& b) {
    TCriticalSection* x = &a.FileSection();
    TCriticalSection* y = &b.FileSection();
    // Ordering by address means that a copy from A to B and a copy from B to A running at once
    // both enter the lower section first.
    if (y < x) std::swap(x, y);
    FFirst = x;
    FSecond = y;
    FFirst->Enter();
    // Two opens of the same shared file give the same section, which is then entered only once.
    if (FSecond != FFirst) FSecond->Enter();
  }
  ~TBothSections() {
    // Sections are left in the reverse order of entry.
    if (FSecond != FFirst) FSecond->Leave();
    FFirst->Leave();
  }
  TBothSections(const TBothSections&) = delete;
  TBothSections& operator=(const TBothSections&) = delete;

 private:
  TCriticalSection* FFirst;
  TCriticalSection* FSecond;
};

// Reports 0 at construction, then whenever the percentage has grown by at
// least the step since the last report, and 100 at Finish.
class TProgressReporter {
 public:
  TProgressReporter(const TCopyProgress& progress, int step, std::string name)
      : FProgress(progress), FStep(std::max(step, 0)), FName(std::move(name)) {
    Report(0);
  }
  void Advance(int64_t done, int64_t total) {
    // Integer percentage: 65536 bytes done of 200000 gives 32. An empty source (total 0) counts as
    // 100.
    int percent = total > 0 ? static_cast<int>(std::min<int64_t>(done * 100 / total, 100)) : 100;
    // With step 10 and a last report of 30, a value of 39 is skipped and 40 is reported. Equal or
    // smaller values never repeat a report.
    if (percent > FLast && percent - FLast >= FStep) Report(percent);
  }
  void Finish() { Report(100); }

 private:
  void Report(int percent) {
    FLast = percent;
    // FLast moves even without a callback, so the step logic behaves the same either way.
    if (FProgress) FProgress(percent, FName);
  }
  // Kept as a reference, so the callback object must outlive the reporter; in the copy functions
  // the reporter is a local and the callback is a caller's argument.
  const TCopyProgress& FProgress;
  int FStep;
  std::string FName;
  int FLast = 0;
};

[[noreturn]] void RaiseStreamError(TEngineFile& file, uint16_t code) {
  RaiseError(code, {.TableName = file.GetProperFileName(), .DatabaseName = file.GetErrorDatabaseName()});
}

// compressBound gives the most compress2 can produce for one full chunk. It sizes the packed
// buffers and bounds the chunk lengths that are read back.
uLong MaxCompressedChunk() { return compressBound(static_cast<uLong>(COPY_CHUNK_SIZE)); }

// Reads and checks the marker and level of a compressed stream.
void ReadStreamHeader(TEngineFile& from) {
  uint8_t header[COMPRESSED_STREAM_HEADER_SIZE];
  // Read raises if fewer than the 17 header bytes are there.
  from.Read(header, COMPRESSED_STREAM_HEADER_SIZE);
  TMD5Digest marker = MD5String(COMPRESSION_MARKER);
  // Only the 16 digest bytes are compared; the level byte is read past.
  if (!std::equal(marker.Bytes.begin(), marker.Bytes.end(), header)) RaiseStreamError(from, VORLEX_UNCOMPRESS);
}

// Reads the compressed length of the next chunk and checks it is plausible.
uLong ReadChunkLength(TEngineFile& from) {
  uint8_t lengthBytes[4];
  from.Read(lengthBytes, 4);
  int32_t length = coding::GetI32(lengthBytes);
  // Zero, negative and oversized lengths are rejected before any read, so the following Read
  // cannot run past the end of `packed`.
  if (length <= 0 || static_cast<uLong>(length) > MaxCompressedChunk()) RaiseStreamError(from, VORLEX_UNCOMPRESS);
  return static_cast<uLong>(length);
}

}  // namespace

void CopyToHandle(TEngineFile& fromFile, int progressPercent, const TCopyProgress& progress, int compression,
                  TEngineFile& toFile) {
  TBothSections sections(fromFile, toFile);
  TProgressReporter reporter(progress, progressPercent, fromFile.GetProperFileName());
  // Any nonzero level is forced into 1..9: 12 becomes 9 and -3 becomes 1.
  int level = compression == 0 ? 0 : std::clamp(compression, 1, 9);
  if (level != 0) {
    uint8_t header[COMPRESSED_STREAM_HEADER_SIZE];
    TMD5Digest marker = MD5String(COMPRESSION_MARKER);
    std::copy(marker.Bytes.begin(), marker.Bytes.end(), header);
    // The level byte follows the 16 digest bytes.
    header[16] = static_cast<uint8_t>(level);
    toFile.Write(header, COMPRESSED_STREAM_HEADER_SIZE);
  }
  // The size is taken for progress reporting only; GetSize restores the position, and the rewind
  // then makes the copy start at byte 0 wherever the source had been positioned.
  int64_t total = fromFile.GetSize();
  fromFile.Seek(FROM_BOF, 0);
  std::vector<uint8_t> chunk(static_cast<size_t>(COPY_CHUNK_SIZE));
  std::vector<uint8_t> packed;
  // Four extra bytes hold each chunk's length prefix in front of the compressed data.
  if (level != 0) packed.resize(4 + MaxCompressedChunk());
  int64_t copied = 0;
  for (;;) {
    int64_t n = fromFile.Read(chunk.data(), COPY_CHUNK_SIZE, true);
    if (n <= 0) break;
    if (level == 0) {
      toFile.Write(chunk.data(), n);
    } else {
      // In: the space after the prefix. Out: what compress2 actually produced.
      uLongf packedSize = static_cast<uLongf>(packed.size() - 4);
      if (compress2(packed.data() + 4, &packedSize, chunk.data(), static_cast<uLong>(n), level) != Z_OK) {
        RaiseStreamError(fromFile, VORLEX_COMPRESS);
      }
      coding::PutI32(packed.data(), static_cast<int32_t>(packedSize));
      toFile.Write(packed.data(), static_cast<int64_t>(packedSize) + 4);
    }
    copied += n;
    reporter.Advance(copied, total);
    // A short read marks the end. A 150000-byte file gives 65536, 65536 and 18928 and stops
    // without another read; an exact multiple ends on a read of 0 at the check above. An empty
    // source writes only the header.
    if (n < COPY_CHUNK_SIZE) break;
  }
  reporter.Finish();
}

void CopyFromHandle(TEngineFile& fromFile, int64_t numBytes, bool compressed, int progressPercent,
                    const TCopyProgress& progress, TEngineFile& toFile) {
  TBothSections sections(fromFile, toFile);
  TProgressReporter reporter(progress, progressPercent, fromFile.GetProperFileName());
  if (compressed) ReadStreamHeader(fromFile);
  // The target is written from its start, while the source is read from wherever it stands.
  toFile.Seek(FROM_BOF, 0);
  std::vector<uint8_t> chunk(static_cast<size_t>(COPY_CHUNK_SIZE));
  std::vector<uint8_t> packed;
  if (compressed) packed.resize(MaxCompressedChunk());
  int64_t copied = 0;
  while (copied < numBytes) {
    // The last chunk is shorter: numBytes 150000 gives 65536, 65536 and then 18928.
    int64_t want = std::min(COPY_CHUNK_SIZE, numBytes - copied);
    if (!compressed) {
      // Read without ignoreLessBytes raises when the source holds fewer bytes than expected.
      fromFile.Read(chunk.data(), want);
    } else {
      uLong packedSize = ReadChunkLength(fromFile);
      fromFile.Read(packed.data(), static_cast<int64_t>(packedSize));
      uLongf unpacked = static_cast<uLongf>(chunk.size());
      // The unpacked size must match the expected chunk size, so a stream written for a different
      // numBytes fails here instead of producing a file of the wrong length.
      if (uncompress(chunk.data(), &unpacked, packed.data(), packedSize) != Z_OK ||
          static_cast<int64_t>(unpacked) != want) {
        RaiseStreamError(fromFile, VORLEX_UNCOMPRESS);
      }
    }
    toFile.Write(chunk.data(), want);
    copied += want;
    reporter.Advance(copied, numBytes);
  }
  // The copy is the whole file: cut anything the target held beyond it.
  toFile.Write(nullptr, 0);
  reporter.Finish();
}

void SkipFromHandle(TEngineFile& fromFile, int64_t numBytes, bool compressed) {
  if (!compressed) {
    // A plain copy is exactly numBytes long, so one relative seek passes it; a negative count
    // moves nothing.
    fromFile.Seek(FROM_CURRENT, std::max<int64_t>(numBytes, 0));
    return;
  }
  // Holds the section so the header read and the chunk seeks are not interleaved with other opens.
  TSectionGuard guard(fromFile.FileSection());
  ReadStreamHeader(fromFile);
  // One length is read per chunk: numBytes 150000 loops at 0, 65536 and 131072, which is three
  // chunks. With numBytes 0 only the header is consumed.
  for (int64_t skipped = 0; skipped < numBytes; skipped += COPY_CHUNK_SIZE) {
    uLong packedSize = ReadChunkLength(fromFile);
    fromFile.Seek(FROM_CURRENT, static_cast<int64_t>(packedSize));
  }
}

}  // namespace vorlex
