/*
 * Checks the BLOB block routines. TBlockHeader is encoded little-endian into fixed byte positions.
 * A size rule decides which block sizes are valid and how many data bytes each block holds.
 * PutBlockData, GetBlockData and TruncateBlockData move bytes between a caller's buffer and a
 * block's data area, keeping Header.Length as the number of bytes in use. InitializeBlock clears
 * both header and area. Any request reaching past the area raises VORLEX_INVALIDBLOBLEN and leaves
 * the header as it was. CompressBlobValue and DecompressBlobValue turn whole values into zlib
 * streams and back. Every routine takes a table name only for its error text.
 */
#include "engine/format/blobblocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/format/coding.h"
#include "fields/fieldtest.h"

namespace vorlex {
namespace {

using test::RaisedCode;

TEST(BlobBlocks, HeaderAtItsOffsets) {
  // The signature uses four distinct bytes so its order on disk shows: the low byte 0x04 lands at
  // offset 10 and the high byte 0x01 at offset 13. The five members fill bytes 0 to 17.
  TBlockHeader h{
      .PrevNumber = 3, .NextNumber = -1, .Length = 494, .Signature = 0x01020304, .TotalLength = 1000};
  // The 0xEE fill means any header byte left unwritten would show up as a mismatch in the round
  // trip at the end.
  std::vector<uint8_t> b(BLOCK_HEADER_SIZE, 0xEE);
  EncodeBlockHeader(h, b.data());
  EXPECT_EQ(coding::GetI32(&b[0]), 3);
  EXPECT_EQ(coding::GetI32(&b[4]), -1);
  EXPECT_EQ(coding::GetU16(&b[8]), 494);
  EXPECT_EQ(b[10], 0x04);
  EXPECT_EQ(b[13], 0x01);
  EXPECT_EQ(coding::GetI32(&b[14]), 1000);
  EXPECT_EQ(DecodeBlockHeader(b.data()), h);
}

TEST(BlobBlocks, BlockSizes) {
  EXPECT_EQ(GetBlobBlockBufferSize(DEFAULT_BLOCK_SIZE), 494u);
  EXPECT_EQ(GetBlobBlockBufferSize(MIN_BLOCK_SIZE), 46u);
  struct Case {
    int32_t size;
    bool ok;
  } cases[] = {{64, true}, {512, true}, {65536, true}, {56, false}, {65544, false}, {100, false}, {0, false}};
  for (const auto& c : cases) EXPECT_EQ(IsValidBlobBlockSize(c.size), c.ok) << c.size;
}

class BlockData : public ::testing::Test {
 protected:
  // Area is one default block's data area, 494 bytes. Source holds 1000 bytes following i*7+1, so
  // data taken from the wrong offset is caught by the comparisons.
  BlockData() : Area(GetBlobBlockBufferSize(DEFAULT_BLOCK_SIZE)) {
    for (size_t i = 0; i < Source.size(); ++i) Source[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  std::vector<uint8_t> Area;
  std::vector<uint8_t> Source = std::vector<uint8_t>(1000);
  TBlockHeader Header;
};

TEST_F(BlockData, PutAndGet) {
  // A full-area put returns the count written and sets Length to it.
  EXPECT_EQ(PutBlockData(Header, Area, 0, 494, Source.data(), "t"), 494u);
  EXPECT_EQ(Header.Length, 494);
  std::vector<uint8_t> out(494);
  EXPECT_EQ(GetBlockData(Header, Area, 0, 494, out.data(), "t"), 494u);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), Source.begin()));

  // A shorter value: only the bytes in use are handed out.
  EXPECT_EQ(PutBlockData(Header, Area, 0, 12, Source.data() + 494, "t"), 12u);
  EXPECT_EQ(Header.Length, 12);
  std::fill(out.begin(), out.end(), 0);
  EXPECT_EQ(GetBlockData(Header, Area, 0, 494, out.data(), "t"), 12u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 12, Source.begin() + 494));
  EXPECT_EQ(out[12], 0);

  // At an offset: the length in use becomes offset + count.
  EXPECT_EQ(PutBlockData(Header, Area, 100, 50, Source.data(), "t"), 50u);
  EXPECT_EQ(Header.Length, 150);
  EXPECT_EQ(GetBlockData(Header, Area, 120, 100, out.data(), "t"), 30u);
  EXPECT_EQ(out[0], Source[20]);
  EXPECT_EQ(GetBlockData(Header, Area, 150, 10, out.data(), "t"), 0u);
  EXPECT_EQ(GetBlockData(Header, Area, 400, 10, out.data(), "t"), 0u);
}

// The area holds 494 bytes. Each case reaches beyond it: 0 + 495, 400 + 95 = 495, a start at 495,
// a read of 10 + 490 = 500, or a truncate to 495. Reads past Length but inside the area are not
// errors; only the area's end is.
TEST_F(BlockData, OperationsBeyondTheDataAreaRaise10029) {
  PutBlockData(Header, Area, 0, 100, Source.data(), "t");
  std::vector<uint8_t> out(1000);
  struct Case {
    const char* name;
    std::function<void()> op;
  } cases[] = {
      {"put more than the area", [&] { PutBlockData(Header, Area, 0, 495, Source.data(), "t"); }},
      {"put past the end from an offset", [&] { PutBlockData(Header, Area, 400, 95, Source.data(), "t"); }},
      {"put at an offset past the area", [&] { PutBlockData(Header, Area, 495, 0, Source.data(), "t"); }},
      {"get more than the area", [&] { GetBlockData(Header, Area, 0, 495, out.data(), "t"); }},
      {"get past the end from an offset", [&] { GetBlockData(Header, Area, 10, 490, out.data(), "t"); }},
      {"truncate past the area", [&] { TruncateBlockData(Header, Area, 495, "t"); }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RaisedCode(c.op), VORLEX_INVALIDBLOBLEN) << c.name;
    EXPECT_EQ(Header.Length, 100) << c.name << ": the block is unchanged";
  }
  try {
    // Truncating to 1000 also passes the area; the message names the table passed in, here
    // 'memos'.
    TruncateBlockData(Header, Area, 1000, "memos");
  } catch (const EVORLEXEngineError& e) {
    EXPECT_EQ(e.Message(), "VORLEX Engine Error # 10029 Invalid BLOB length in the table 'memos'");
  }
}

TEST_F(BlockData, TruncateZeroesTheRest) {
  PutBlockData(Header, Area, 0, 494, Source.data(), "t");
  // Truncating keeps bytes 0..99 and zeroes every byte from 100 to the area's end.
  TruncateBlockData(Header, Area, 100, "t");
  EXPECT_EQ(Header.Length, 100);
  EXPECT_EQ(Area[99], Source[99]);
  for (size_t i = 100; i < Area.size(); ++i) ASSERT_EQ(Area[i], 0) << i;
  // Truncate can also raise Length again, here back to 494, counting the zeroed bytes as in use.
  // Truncating to 0 empties the block.
  TruncateBlockData(Header, Area, 494, "t");
  EXPECT_EQ(Header.Length, 494);
  TruncateBlockData(Header, Area, 0, "t");
  EXPECT_EQ(Header.Length, 0);
  EXPECT_EQ(Area[0], 0);
}

TEST_F(BlockData, DamagedLengthDoesNotReadPastTheArea) {
  PutBlockData(Header, Area, 0, 494, Source.data(), "t");
  // A damaged Length far beyond the area is limited to the area's size on read: 0 + 494 returns
  // 494 and 400 + 94 returns 94, with nothing read past byte 493.
  Header.Length = 60000;
  std::vector<uint8_t> out(494);
  EXPECT_EQ(GetBlockData(Header, Area, 0, 494, out.data(), "t"), 494u);
  EXPECT_EQ(GetBlockData(Header, Area, 400, 94, out.data(), "t"), 94u);
}

TEST_F(BlockData, Initialize) {
  PutBlockData(Header, Area, 0, 30, Source.data(), "t");
  Header.Signature = 5;
  Header.NextNumber = 9;
  // After InitializeBlock the header equals a default-built one and every area byte is zero,
  // whatever was put there before.
  InitializeBlock(Header, Area);
  EXPECT_EQ(Header, TBlockHeader{});
  EXPECT_TRUE(std::all_of(Area.begin(), Area.end(), [](uint8_t b) { return b == 0; }));
}

// ---- compression --------------------------------------------------------------

std::vector<uint8_t> Text(size_t n) {
  // One line repeated and cut to n bytes gives input that compresses well, which the size check
  // below depends on.
  std::string line = "Linea de memo con texto repetido, ";
  std::vector<uint8_t> v;
  while (v.size() < n) v.insert(v.end(), line.begin(), line.end());
  v.resize(n);
  return v;
}

TEST(BlobCompression, RoundTripAtEveryLevel) {
  std::vector<uint8_t> value = Text(100000);
  for (int level = 1; level <= 9; ++level) {
    std::vector<uint8_t> stored = CompressBlobValue(value, level, "t");
    ASSERT_GE(stored.size(), 2u);
    // The first byte 0x78 and the rule that the first two bytes, read as a big-endian number,
    // divide by 31 are the zlib stream header checks.
    EXPECT_EQ(stored[0], 0x78) << "zlib header, level " << level;
    EXPECT_EQ((stored[0] * 256 + stored[1]) % 31, 0) << "zlib header check, level " << level;
    // Repeated text should shrink to under a tenth of its size at every level from 1 to 9.
    EXPECT_LT(stored.size(), value.size() / 10) << level;
    EXPECT_EQ(DecompressBlobValue(stored, "t"), value) << level;
  }
  // Incompressible bytes and a single byte survive too.
  std::vector<uint8_t> noise(5000);
  uint32_t x = 12345;
  // A fixed linear congruential sequence, taking the top byte of each state, gives the same
  // hard-to-compress bytes on every run.
  for (auto& b : noise) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
  EXPECT_EQ(DecompressBlobValue(CompressBlobValue(noise, 6, "t"), "t"), noise);
  std::vector<uint8_t> one = {42};
  EXPECT_EQ(DecompressBlobValue(CompressBlobValue(one, 9, "t"), "t"), one);
}

TEST(BlobCompression, LevelZeroAndEmptyValuesAreStoredAsTheyAre) {
  std::vector<uint8_t> value = Text(300);
  // Level 0 hands the value back unchanged. An empty value stays empty in both directions, with no
  // header added.
  EXPECT_EQ(CompressBlobValue(value, 0, "t"), value);
  EXPECT_TRUE(CompressBlobValue({}, 6, "t").empty());
  EXPECT_TRUE(DecompressBlobValue({}, "t").empty());
}

TEST(BlobCompression, Failures) {
  std::vector<uint8_t> stored = CompressBlobValue(Text(5000), 6, "t");
  std::vector<uint8_t> corrupt = stored;
  for (size_t i = 10; i < 30; ++i) corrupt[i] ^= 0x5A;
  std::vector<uint8_t> truncated(stored.begin(), stored.begin() + static_cast<ptrdiff_t>(stored.size() / 2));
  std::vector<uint8_t> badChecksum = stored;
  badChecksum.back() ^= 1;
  std::vector<uint8_t> plain = Text(100);
  // Damaged bytes, a stream cut in half, a flipped final checksum byte and plain text that was
  // never compressed all raise VORLEX_UNCOMPRESS.
  for (const auto* s : {&corrupt, &truncated, &badChecksum, &plain}) {
    EXPECT_EQ(RaisedCode([&] { DecompressBlobValue(*s, "t"); }), VORLEX_UNCOMPRESS);
  }
  // Levels outside 0..9, here 10 and -1, raise VORLEX_COMPRESS.
  EXPECT_EQ(RaisedCode([&] { CompressBlobValue(plain, 10, "t"); }), VORLEX_COMPRESS);
  EXPECT_EQ(RaisedCode([&] { CompressBlobValue(plain, -1, "t"); }), VORLEX_COMPRESS);
  try {
    DecompressBlobValue(truncated, "t");
  } catch (const EVORLEXEngineError& e) {
    EXPECT_EQ(e.Message(), "VORLEX Engine Error # 15002 Error uncompressing data");
  }
}

}  // namespace
}  // namespace vorlex
