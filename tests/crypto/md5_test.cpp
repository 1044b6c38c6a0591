/*
 * Checks the engine's MD5 routines against known text and digest pairs. Each text goes through
 * both MD5String and MD5Buffer, and the result is lower-cased before comparing, because
 * MD5DigestToString writes upper-case hex. Further tests pin down how the digest's 32-bit words
 * are read from its bytes. They also show that MD5Init, repeated MD5Update calls of any size and
 * MD5Final give the one-shot digest. The last test makes MD5DigestCompare fail on a single flipped
 * bit in each word.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "engine/crypto/vorlexcr.h"

namespace vorlex {
namespace {

// Lower-cases one byte at a time. The cast to unsigned char keeps std::tolower defined for bytes
// above 127.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(MD5, MatchesPublishedTestSuite) {
  struct Case {
    const char* text;
    const char* digest;
  };
  // The last two texts are 62 and 80 bytes long, so they run past a single 64-byte block.
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    EXPECT_EQ(Lower(MD5DigestToString(MD5String(text))), c.digest);
    EXPECT_EQ(Lower(MD5DigestToString(MD5Buffer(text.data(), text.size()))), c.digest);
  }
}

TEST(MD5, ToStringIsUpperCaseInOutputOrderAndWordsAreLittleEndian) {
  const TMD5Digest digest = MD5String("");
  EXPECT_EQ(MD5DigestToString(digest), "D41D8CD98F00B204E9800998ECF8427E");
  // The first four digest bytes D4 1D 8C D9, read as a little-endian word, give 0xD98C1DD4. D()
  // likewise reads the last four bytes EC F8 42 7E as 0x7E42F8EC.
  EXPECT_EQ(digest.A(), 0xD98C1DD4u);
  EXPECT_EQ(digest.D(), 0x7E42F8ECu);
}

// Feeding the data in pieces of every size, across the 64-byte block and the
// 56-byte padding boundaries, gives the digest of the whole.
TEST(MD5, PiecewiseUpdatesEqualOneShot) {
  std::string data;
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>(i * 7 + 3));
  // 55 bytes is the longest length whose padding and length still fit its block, while 56 to 63
  // push them into one more block. 119 (64+55) and 120 (64+56) repeat that one block later.
  for (size_t total : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 300u}) {
    const TMD5Digest whole = MD5Buffer(data.data(), total);
    // Piece 1 buffers byte by byte, 63 and 100 leave partial blocks pending between calls, and 64
    // lines up with blocks.
    for (size_t piece : {1u, 7u, 63u, 64u, 100u}) {
      SCOPED_TRACE(testing::Message() << total << " bytes in pieces of " << piece);
      TMD5Context context;
      MD5Init(context);
      for (size_t done = 0; done < total; done += piece) {
        // The last piece is clipped to what remains. For example, 300 bytes in pieces of 7 ends
        // with 300-294 = 6 bytes.
        MD5Update(context, data.data() + done, std::min(piece, total - done));
      }
      TMD5Digest digest;
      MD5Final(context, digest);
      EXPECT_TRUE(MD5DigestCompare(digest, whole));
    }
  }
}

TEST(MD5, CompareLooksAtEveryWord) {
  const TMD5Digest base = MD5String("x");
  EXPECT_TRUE(MD5DigestCompare(base, MD5String("x")));
  // Bytes 0, 5, 10 and 15 fall in four different 4-byte words, so each word is shown to count.
  for (size_t i : {0u, 5u, 10u, 15u}) {
    TMD5Digest other = base;
    other.Bytes[i] ^= 1;
    EXPECT_FALSE(MD5DigestCompare(base, other)) << i;
  }
}

}  // namespace
}  // namespace vorlex
