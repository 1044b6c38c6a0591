/*
 * Checks that encoding the data, index and blob file headers puts each field at a fixed byte
 * offset inside a HEADER_SIZE buffer and zero-fills every byte it does not use. It also checks
 * that decoding and then re-encoding gives back the same bytes. Each buffer starts filled with
 * 0xEE, so a byte the encoder fails to write cannot pass a check that expects zero. The helpers
 * check the prefix shared by all three header kinds: a stamp, four zero bytes, a byte 6 and the
 * 16-byte signature.
 */
#include "engine/format/headers.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/format/coding.h"

namespace vorlex {
namespace {

using namespace coding;

// Sixteen distinct bytes, so a signature copied shifted or cut short fails one of the checks at
// offsets 9 to 24.
TMD5Digest Signature() {
  TMD5Digest d;
  for (int i = 0; i < 16; ++i) d.Bytes[i] = static_cast<uint8_t>(0xA0 + i);
  return d;
}

// The range is half-open, [from, to). ASSERT stops at the first nonzero byte, and the message
// names its offset.
void ExpectZero(const std::vector<uint8_t>& b, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) ASSERT_EQ(b[i], 0) << "byte " << i;
}

// This prefix is the same in all three headers here: an int32 stamp at 0, zeros at 4 to 7, the
// value 6 at byte 8 and the signature at 9 to 24. Type-specific fields begin at 25.
void ExpectCommon(const std::vector<uint8_t>& b, int32_t stamp) {
  EXPECT_EQ(GetI32(&b[0]), stamp);
  ExpectZero(b, 4, 8);
  EXPECT_EQ(b[8], 6);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[9 + i], 0xA0 + i);
}

TEST(Headers, DataHeaderFieldsAtTheirOffsets) {
  TDataHeader h;
  h.UpdateStamp = -7;
  h.FileSignature = Signature();
  h.NextFreeRecord = 11;
  h.NextEndingRecord = 12;
  h.LastRecordID = 13;
  h.LastAutoIncID = 14;
  h.RecordCount = 15;
  h.RecordLength = 96;
  h.FieldCount = 1024;
  h.BlobFieldCount = 128;
  h.BlobBlockSize = 512;
  h.LastBlobSignature = 2147483647;
  h.IndexPageSize = 4096;
  h.LastUpdated = 12345.5;
  h.Description = "Artículos";
  h.Encrypted = true;
  for (int i = 0; i < 16; ++i) h.Digest[i] = static_cast<uint8_t>(i + 1);
  h.LocaleID = 0x0C0A;
  h.UserMajorVersion = 3;
  h.UserMinorVersion = 4;
  h.IsDirty = true;

  // Any byte left at 0xEE fails the zero checks on the padding at 73 to 171 and 198 to 511.
  std::vector<uint8_t> b(HEADER_SIZE, 0xEE);
  EncodeDataHeader(h, b.data());
  ExpectCommon(b, -7);
  EXPECT_EQ(GetI32(&b[25]), 11);
  EXPECT_EQ(GetI32(&b[29]), 12);
  EXPECT_EQ(GetI32(&b[33]), 13);
  EXPECT_EQ(GetI32(&b[37]), 14);
  EXPECT_EQ(GetI32(&b[41]), 15);
  EXPECT_EQ(GetU16(&b[45]), 96);
  EXPECT_EQ(GetU16(&b[47]), 1024);
  EXPECT_EQ(GetU16(&b[49]), 128);
  EXPECT_EQ(GetI32(&b[51]), 512);
  EXPECT_EQ(GetI32(&b[55]), 2147483647);
  EXPECT_EQ(GetI32(&b[59]), 4096);
  EXPECT_EQ(GetF64(&b[63]), 12345.5);
  // The description is stored as a length byte at 71 followed by its bytes. size() counts bytes,
  // so the accented character adds its full encoded length.
  EXPECT_EQ(b[71], h.Description.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[72]), b[71]), h.Description);
  // The description field runs from 72 to 171, which is 100 bytes, the same cap the truncation
  // test shows. Everything after the text is zero.
  ExpectZero(b, 72 + h.Description.size(), 172);
  EXPECT_EQ(b[172], 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[173 + i], i + 1);
  EXPECT_EQ(GetI32(&b[189]), 0x0C0A);
  EXPECT_EQ(GetU16(&b[193]), 3);
  EXPECT_EQ(GetU16(&b[195]), 4);
  EXPECT_EQ(b[197], 1);
  ExpectZero(b, 198, 512);

  // Decoding leaves IsDirty false, but encoding writes it at byte 197. The test sets it back by
  // hand before re-encoding, so the two buffers can match byte for byte.
  TDataHeader back;
  DecodeDataHeader(b.data(), back);
  EXPECT_FALSE(back.IsDirty);  // never taken from the file
  back.IsDirty = true;
  std::vector<uint8_t> again(HEADER_SIZE);
  EncodeDataHeader(back, again.data());
  EXPECT_EQ(again, b);
}

TEST(Headers, IndexHeaderFieldsAtTheirOffsets) {
  TIndexHeader h;
  h.UpdateStamp = 2147483647;
  h.FileSignature = Signature();
  h.NextFreePage = 5;
  h.NextEndingPage = 9;
  h.IndexCount = 30;
  for (int i = 0; i < 32; ++i) {
    h.RootPages[i] = 100 + i;
    h.DataRootPages[i] = 200 + i;
  }
  std::vector<uint8_t> b(HEADER_SIZE, 0xEE);
  EncodeIndexHeader(h, b.data());
  ExpectCommon(b, 2147483647);
  EXPECT_EQ(GetI32(&b[25]), 5);
  EXPECT_EQ(GetI32(&b[29]), 9);
  // The index header stores its count in one byte at 33. After it come 32 int32 root pages at 34
  // to 161 and 32 data root pages at 162 to 289. Only the first and last entry of each array are
  // checked.
  EXPECT_EQ(b[33], 30);
  EXPECT_EQ(GetI32(&b[34]), 100);
  EXPECT_EQ(GetI32(&b[34 + 31 * 4]), 131);
  EXPECT_EQ(GetI32(&b[162]), 200);
  EXPECT_EQ(GetI32(&b[162 + 31 * 4]), 231);
  EXPECT_EQ(b[290], 0);
  ExpectZero(b, 291, 512);
  TIndexHeader back;
  DecodeIndexHeader(b.data(), back);
  EXPECT_EQ(back.RootPages, h.RootPages);
  EXPECT_EQ(back.DataRootPages, h.DataRootPages);
  EXPECT_EQ(back.IndexCount, 30);
  EXPECT_EQ(back.FileSignature, h.FileSignature);
}

TEST(Headers, BlobHeaderFieldsAtTheirOffsets) {
  TBlobHeader h;
  h.UpdateStamp = 1;
  h.FileSignature = Signature();
  h.NextFreeBlock = 3;
  h.NextEndingBlock = 4;
  h.IsDirty = true;
  std::vector<uint8_t> b(HEADER_SIZE, 0xEE);
  EncodeBlobHeader(h, b.data());
  ExpectCommon(b, 1);
  EXPECT_EQ(GetI32(&b[25]), 3);
  EXPECT_EQ(GetI32(&b[29]), 4);
  // In the blob header the dirty flag sits at byte 33, directly after the two block numbers.
  EXPECT_EQ(b[33], 1);
  ExpectZero(b, 34, 512);
  TBlobHeader back;
  DecodeBlobHeader(b.data(), back);
  EXPECT_EQ(back.NextFreeBlock, 3);
  EXPECT_EQ(back.NextEndingBlock, 4);
}

// A 150-character description is cut to the 100-byte field. Byte 172, just past the field, stays
// 0.
TEST(Headers, DescriptionLongerThanItsFieldIsCut) {
  TDataHeader h;
  h.Description = std::string(150, 'd');
  std::vector<uint8_t> b(HEADER_SIZE);
  EncodeDataHeader(h, b.data());
  EXPECT_EQ(b[71], 100);
  EXPECT_EQ(b[172], 0);  // Encrypted untouched by the description
  // A damaged length byte cannot make the decoder read past the field.
  b[71] = 255;
  // Decoding also caps the length at 100, even though the stored length byte says 255.
  TDataHeader back;
  DecodeDataHeader(b.data(), back);
  EXPECT_EQ(back.Description.size(), 100u);
}

TEST(Headers, VersionNamesAndLastUpdated) {
  const char* names[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  // Version codes 0 to 6 map to the names in order. Code 7 is out of range and gives an empty
  // string.
  for (uint8_t v = 0; v < 7; ++v) EXPECT_EQ(VersionToStr(v), names[v]);
  EXPECT_EQ(VersionToStr(7), "");
  // 1 January 2000 00:00 is day 36526 from 30 December 1899.
  EXPECT_DOUBLE_EQ(LastUpdatedFromUnix(946684800.0), 36526.0 - 693594.0);
  // The round trip goes through floating-point day arithmetic, so it is compared within a
  // millisecond, not exactly.
  EXPECT_NEAR(UnixFromLastUpdated(LastUpdatedFromUnix(1234567890.0)), 1234567890.0, 1e-3);
}

}  // namespace
}  // namespace vorlex
