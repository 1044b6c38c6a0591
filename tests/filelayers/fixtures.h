// Small fixtures shared by the file-layer tests: raw file helpers, a fake
// table host and a buffered file with a fixed header and block size.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/errors/errors.h"
#include "engine/storage/bufferedfile.h"
#include "engine/storage/dataengine.h"

namespace vorlex::test {

// Error code raised by body, 0 when nothing was raised.
inline uint16_t CodeOf(const std::function<void()>& body) {
  // Only EVORLEXEngineError is caught; any other exception passes through to the test.
  try {
    body();
  } catch (const EVORLEXEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

inline void WriteRaw(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The trunc flag replaces any earlier content, so an empty vector leaves an empty file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads every byte to the end of the file; a file that cannot be opened gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Recognisable content of block `number` (generation tells versions apart).
inline std::vector<uint8_t> Pattern(int32_t number, int32_t blockSize, int generation = 0) {
  std::vector<uint8_t> bytes(static_cast<size_t>(blockSize));
  // Each byte wraps to 8 bits; block 2, byte 1, generation 0 gives 2*7 + 1*3 = 17.
  for (int32_t k = 0; k < blockSize; ++k) bytes[k] = static_cast<uint8_t>(number * 7 + k * 3 + generation * 101);
  return bytes;
}

// Header bytes (0xEE) followed by blocks 1..count in their pattern.
inline std::vector<uint8_t> MakeFileImage(int64_t headerSize, int32_t blockSize, int32_t count) {
  // Block n starts at headerSize + (n-1)*blockSize; with a 64-byte header and 16-byte blocks,
  // block 3 is at offset 96.
  std::vector<uint8_t> image(static_cast<size_t>(headerSize), 0xEE);
  for (int32_t n = 1; n <= count; ++n) {
    auto block = Pattern(n, blockSize);
    image.insert(image.end(), block.begin(), block.end());
  }
  return image;
}

// Host whose answers come from public fields a test can set, with counters that record how often
// the file called SetWrittenTo and TakeReadLockForMiss.
class TFakeHost : public TBufferedFileHost {
 public:
  std::string GetErrorTableName() const override { return "faketable"; }
  std::string GetErrorDatabaseName() const override { return "fakedb"; }
  bool IsEncrypted() const override { return Encrypted; }
  // Encryption and decryption both use the same XOR, which undoes itself when applied a second
  // time.
  void EncryptBuffer(uint8_t* buffer, size_t size) override { Scramble(buffer, size); }
  void DecryptBuffer(uint8_t* buffer, size_t size) override { Scramble(buffer, size); }
  bool InTransaction() const override { return Transaction; }
  bool WrittenSinceOpen() const override { return Written; }
  void SetWrittenTo() override {
    Written = true;
    ++WrittenToCalls;
  }
  bool ForceBufferFlush() const override { return ForceFlush; }
  bool StrictChangeDetection() const override { return Strict; }
  // Each call is counted, and OnLock runs before LockResult is returned, so a test can act on
  // shared state at the moment the lock is requested.
  bool TakeReadLockForMiss(TDataCursor*) override {
    ++LockCalls;
    if (OnLock) OnLock();
    return LockResult;
  }
  int64_t MaximumNumRecords() const override { return MaxRecords; }
  int64_t MaximumFileSize() const override { return MaxSize; }
  int32_t GetNumReadAheadRecords(TDataCursor*, int32_t, int, int32_t) override { return ReadAhead; }

  bool Encrypted = false;
  bool Transaction = false;
  bool Written = false;
  bool ForceFlush = false;
  bool Strict = false;
  bool LockResult = true;
  int LockCalls = 0;
  int WrittenToCalls = 0;
  int32_t ReadAhead = 1;
  int64_t MaxRecords = 1000000;
  int64_t MaxSize = 1000000000;
  std::function<void()> OnLock;

 private:
  static void Scramble(uint8_t* buffer, size_t size) {
    // The mask is 0x5A plus the byte index, cut to 8 bits, so it repeats every 256 bytes.
    for (size_t i = 0; i < size; ++i) buffer[i] ^= static_cast<uint8_t>(0x5A + i);
  }
};

// Buffered file whose header lives only in memory: a fixed header size and
// block size and a next-ending number the test sets.
class TTestFile : public TBufferedFile {
 public:
  TTestFile(TDataEngine& engine, TBufferedFileHost* host, int32_t blockSize = 16, int64_t headerSize = 64,
            const TBufferedFileConstants& constants = kDataFileConstants)
      : TBufferedFile(engine, host, constants), FBlockSize(blockSize), FHeaderSize(headerSize) {}

  // Only counts in memory and marks the header dirty; WriteHeader never stores anything.
  void IncNextBuffer() override {
    ++FNextEnding;
    FHeaderDirty = true;
  }
  int32_t GetIOBlockSize() override { return FBlockSize; }
  int64_t GetHeaderSize() override { return FHeaderSize; }
  // FNextEnding starts at 1, so a new file reports 0 blocks used, and each IncNextBuffer adds one.
  int32_t GetIOBlocksUsed() override { return FNextEnding - 1; }
  int32_t GetLastUpdateStamp() override { return 0; }
  // The header hooks do nothing, so the header is never read from or written to the file and its
  // size is only the FHeaderSize offset.
  void ReadHeader() override {}
  bool WriteHeader(bool) override { return false; }
  void UpdateHeaderStamp() override {}
  void CheckHeader() override {}
  bool CheckForChanges() override { return false; }

  int32_t FBlockSize;
  int64_t FHeaderSize;
  int32_t FNextEnding = 1;
  bool FHeaderDirty = false;
};

}  // namespace vorlex::test
