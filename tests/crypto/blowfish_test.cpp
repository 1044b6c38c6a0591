/*
 * Tests the cipher layer in four groups: single-block ECB known-answer checks with fixed and
 * variable key lengths, CBC over whole buffers through TCipherHooks, replacement hooks, and the
 * older V123 XOR scramble. ECB checks build a TBlowfishData with BlowfishInit, encrypt one block
 * in place, compare it as hex and decrypt it back. Buffer tests get their state from a hook set's
 * CryptoInit, pass hooks and state to Encrypt or Decrypt with a length, and free the state through
 * the same hooks. Each buffer is chained from the zero or given vector, a trailing partial block
 * stays in clear, and the reset hook runs after every buffer, even when a block routine throws.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/crypto/vorlexcr.h"

namespace vorlex {
namespace {

// Reads two hex digits per byte, so "4EF9" gives {0x4E, 0xF9}; a trailing odd digit is dropped,
// and std::stoi throws on a pair that is not hex.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Writes uppercase digits, high nibble first (0x4E gives "4E"), so results compare directly with
// the vector tables' text.
std::string ToHex(const uint8_t* bytes, size_t count) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 15]);
  }
  return text;
}

// Each field is hex text; plain and cipher are one 8-byte block.
struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Published known-answer vectors of the cipher's author (fixed 8-byte keys).
const Vector kFixedKeyVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
};

// Published variable-key-length vectors: plain text FEDCBA9876543210 under
// the first 1..24 bytes of F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677.
const char* const kVariableKeyCiphers[] = {
    "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
    "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
    "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
    "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
    "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
};

// plain must be 16 hex digits, one block; decrypting with the same state checks that the inverse
// direction gives the input back.
void CheckVector(const std::vector<uint8_t>& key, const std::string& plain, const std::string& cipher) {
  TBlowfishData data;
  BlowfishInit(data, key.data(), key.size());
  std::vector<uint8_t> block = FromHex(plain);
  BlowfishEncryptECB(data, block.data());
  EXPECT_EQ(ToHex(block.data(), 8), cipher);
  BlowfishDecryptECB(data, block.data());
  EXPECT_EQ(ToHex(block.data(), 8), plain);
}

// The trace names key and plain text so a failing vector can be told apart inside the loop.
TEST(Blowfish, FixedKeyVectors) {
  for (const auto& v : kFixedKeyVectors) {
    SCOPED_TRACE(testing::Message() << "key " << v.key << " plain " << v.plain);
    CheckVector(FromHex(v.key), v.plain, v.cipher);
  }
}

// Lengths run from 1 to 24 bytes, and kVariableKeyCiphers[length - 1] holds the expected block for
// each, so both the key and the table have 24 entries.
TEST(Blowfish, VariableKeyLengthVectors) {
  const std::vector<uint8_t> fullKey = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  for (size_t length = 1; length <= fullKey.size(); ++length) {
    SCOPED_TRACE(testing::Message() << "key length " << length);
    CheckVector({fullKey.begin(), fullKey.begin() + length}, "FEDCBA9876543210",
                kVariableKeyCiphers[length - 1]);
  }
}

// Published CBC vector: 29 bytes of text padded with zeros to 32, with a
// non-zero initialisation vector.
TEST(Blowfish, CbcVectorWithInitialisationVector) {
  // A 16-byte key, longer than the fixed-key vectors' 8 bytes.
  const std::vector<uint8_t> key = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
  const std::vector<uint8_t> iv = FromHex("FEDCBA9876543210");
  // The buffer starts zeroed, so bytes 29 to 31 are the padding; the 29 copied bytes are 28
  // characters and the terminating null, which lets EXPECT_STREQ read the decrypted text.
  uint8_t buffer[32] = {};
  std::memcpy(buffer, "7654321 Now is the time for ", 29);
  TBlowfishData data;
  // Passing the vector to BlowfishInit is what makes the first block chain from it rather than
  // from zeros.
  BlowfishInit(data, key.data(), key.size(), iv.data());
  const TCipherHooks hooks = DefaultCipherHooks();
  Encrypt(hooks, &data, buffer, sizeof buffer);
  EXPECT_EQ(ToHex(buffer, 32), "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");
  Decrypt(hooks, &data, buffer, sizeof buffer);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "7654321 Now is the time for ");
}

// Each test gets a fresh state keyed with the MD5 digest of "clave"; CryptoInit reports the
// state's size in FDataBytes, and TearDown releases it through the same hooks.
class CbcBuffers : public testing::Test {
 protected:
  void SetUp() override {
    const TMD5Digest key = MD5String("clave");
    FData = FHooks.CryptoInit(FHooks.Client, key.Bytes.data(), key.Bytes.size(), FDataBytes);
  }
  void TearDown() override { FHooks.CryptoFree(FHooks.Client, FData); }

  TCipherHooks FHooks = DefaultCipherHooks();
  void* FData = nullptr;
  size_t FDataBytes = 0;
};

TEST_F(CbcBuffers, DefaultStateIsABlowfishDataWithZeroVector) {
  // The default hooks' state is exactly a TBlowfishData, with both chaining blocks zero when no
  // vector is given.
  EXPECT_EQ(FDataBytes, sizeof(TBlowfishData));
  const auto* data = static_cast<const TBlowfishData*>(FData);
  const uint8_t zero[8] = {};
  EXPECT_EQ(std::memcmp(data->InitBlock, zero, 8), 0);
  EXPECT_EQ(std::memcmp(data->LastBlock, zero, 8), 0);
}

TEST_F(CbcBuffers, EqualBlocksDifferAndEachBufferStartsFromTheZeroVector) {
  uint8_t first[16], second[16];
  std::memset(first, 'A', sizeof first);
  std::memset(second, 'A', sizeof second);
  Encrypt(FHooks, FData, first, sizeof first);
  // Both halves of the input are equal, so under ECB they would encrypt alike; a difference shows
  // the second block chained from the first.
  EXPECT_NE(std::memcmp(first, first + 8, 8), 0) << "CBC chains the blocks of one buffer";
  Encrypt(FHooks, FData, second, sizeof second);
  // The second buffer matches the first only if the chaining value went back to the zero vector
  // after the first call.
  EXPECT_EQ(std::memcmp(first, second, 16), 0) << "the chaining value is reset after every buffer";

  // The first block is the plain Blowfish encryption of the block (zero vector).
  uint8_t block[8];
  std::memset(block, 'A', 8);
  BlowfishEncryptECB(*static_cast<const TBlowfishData*>(FData), block);
  EXPECT_EQ(std::memcmp(first, block, 8), 0);
}

// Thirteen bytes are one full block and five leftover bytes; only the full block is encrypted.
TEST_F(CbcBuffers, TrailingPartialBlockStaysInClearAndDecryptRestores) {
  uint8_t original[13];
  for (int i = 0; i < 13; ++i) original[i] = static_cast<uint8_t>(0x30 + i);
  uint8_t buffer[13];
  std::memcpy(buffer, original, sizeof buffer);
  Encrypt(FHooks, FData, buffer, sizeof buffer);
  EXPECT_NE(std::memcmp(buffer, original, 8), 0);
  EXPECT_EQ(std::memcmp(buffer + 8, original + 8, 5), 0);
  Decrypt(FHooks, FData, buffer, sizeof buffer);
  EXPECT_EQ(std::memcmp(buffer, original, sizeof buffer), 0);

  // A buffer shorter than one block is left alone entirely.
  uint8_t shortBuffer[5] = {1, 2, 3, 4, 5};
  // Five bytes are less than one block, so no byte changes.
  Encrypt(FHooks, FData, shortBuffer, sizeof shortBuffer);
  EXPECT_EQ(shortBuffer[4], 5);
}

// 4096 bytes are 512 blocks, a long chain that must decrypt back exactly.
TEST_F(CbcBuffers, DecryptOfALongBufferRestoresIt) {
  std::vector<uint8_t> original(4096);
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 31 + 7);
  std::vector<uint8_t> buffer = original;
  Encrypt(FHooks, FData, buffer.data(), buffer.size());
  EXPECT_NE(buffer, original);
  Decrypt(FHooks, FData, buffer.data(), buffer.size());
  EXPECT_EQ(buffer, original);
}

// ---- replacement hooks -----------------------------------------------------

struct XorState {
  // Key is the byte XORed into every block; Last is the chaining byte, raised after each block and
  // set back to 0 by the reset hook.
  uint8_t Key;
  uint8_t Last;
};

struct HookCounts {
  int Inits = 0;
  int Frees = 0;
  int Blocks = 0;
  int Resets = 0;
  // Blocks counts up from 1, so the default -1 never matches and nothing throws.
  int ThrowAtBlock = -1;  // block number (counted from 1) that throws
};

// A toy replacement cipher: each byte XORed with the key and a chaining byte.
TCipherHooks XorHooks(HookCounts& counts) {
  TCipherHooks hooks;
  hooks.Client = &counts;
  // The first key byte is the toy key, or 0x5A when no key is given; the state is allocated here
  // and deleted only by CryptoFree.
  hooks.CryptoInit = [](void* client, const void* key, size_t keyLen, size_t& dataBytes) -> void* {
    ++static_cast<HookCounts*>(client)->Inits;
    dataBytes = sizeof(XorState);
    return new XorState{keyLen ? static_cast<const uint8_t*>(key)[0] : uint8_t{0x5A}, 0};
  };
  hooks.CryptoFree = [](void* client, void* data) {
    ++static_cast<HookCounts*>(client)->Frees;
    delete static_cast<XorState*>(data);
  };
  // One routine serves both directions because XOR undoes itself, as long as Last runs through the
  // same values, which the reset after each buffer ensures.
  auto step = [](void* client, void* data, uint8_t block[8]) {
    auto* counts = static_cast<HookCounts*>(client);
    if (++counts->Blocks == counts->ThrowAtBlock) throw std::runtime_error("block failed");
    auto* state = static_cast<XorState*>(data);
    for (int i = 0; i < 8; ++i) block[i] ^= static_cast<uint8_t>(state->Key ^ state->Last);
    ++state->Last;
  };
  hooks.EncryptBlock = step;
  hooks.DecryptBlock = step;
  hooks.CryptoReset = [](void* client, void* data) {
    ++static_cast<HookCounts*>(client)->Resets;
    static_cast<XorState*>(data)->Last = 0;
  };
  return hooks;
}

TEST(CipherHooks, ReplacementIsUsedAndResetFollowsEveryBuffer) {
  HookCounts counts;
  const TCipherHooks hooks = DefaultCipherHooks(XorHooks(counts));
  const uint8_t key[1] = {0x0F};
  size_t bytes = 0;
  void* data = hooks.CryptoInit(hooks.Client, key, 1, bytes);
  EXPECT_EQ(bytes, sizeof(XorState));

  // With key 0x0F and a zero buffer, block 0 uses Last 0 and becomes 0x0F, block 1 uses Last 1 and
  // becomes 0x0E (0x0F ^ 0x01), and bytes 16 to 19 are left as they are; this gives two block
  // calls and one reset.
  uint8_t buffer[20] = {};
  Encrypt(hooks, data, buffer, sizeof buffer);
  EXPECT_EQ(counts.Blocks, 2);
  EXPECT_EQ(counts.Resets, 1);
  EXPECT_EQ(buffer[0], 0x0F);
  EXPECT_EQ(buffer[8], 0x0E);
  EXPECT_EQ(buffer[16], 0) << "the trailing 4 bytes stay in clear";

  // Decrypt starts again from Last 0, so the same masks turn every byte back to zero.
  Decrypt(hooks, data, buffer, sizeof buffer);
  EXPECT_EQ(counts.Resets, 2);
  for (uint8_t b : buffer) EXPECT_EQ(b, 0);
  hooks.CryptoFree(hooks.Client, data);
  EXPECT_EQ(counts.Frees, 1);
}

// The key is absent, so 0x5A is used; four blocks are due, the third throws, and the reset must
// still run once and leave Last at 0, for Encrypt and Decrypt alike.
TEST(CipherHooks, ResetIsCalledWhenABlockRoutineThrows) {
  HookCounts counts;
  const TCipherHooks hooks = DefaultCipherHooks(XorHooks(counts));
  size_t bytes = 0;
  void* data = hooks.CryptoInit(hooks.Client, nullptr, 0, bytes);
  uint8_t buffer[32] = {};
  for (auto* process : {&Encrypt, &Decrypt}) {
    counts.Blocks = 0;
    counts.Resets = 0;
    counts.ThrowAtBlock = 3;
    EXPECT_THROW(process(hooks, data, buffer, sizeof buffer), std::runtime_error);
    EXPECT_EQ(counts.Resets, 1);
    EXPECT_EQ(static_cast<XorState*>(data)->Last, 0);
  }
  hooks.CryptoFree(hooks.Client, data);
}

TEST(CipherHooks, ReplacedInitNeedsItsOwnBlockRoutines) {
  HookCounts counts;
  TCipherHooks partial;
  // A replaced CryptoInit alone is refused with std::invalid_argument, since the default block
  // routines could not work on the toy state.
  partial.CryptoInit = XorHooks(counts).CryptoInit;
  EXPECT_THROW(DefaultCipherHooks(partial), std::invalid_argument);

  // With only the block routines given, the defaults fill in the rest.
  partial = XorHooks(counts);
  partial.CryptoFree = nullptr;
  partial.CryptoReset = nullptr;
  // Leaving out only CryptoFree and CryptoReset is accepted, and the defaults fill both.
  const TCipherHooks completed = DefaultCipherHooks(partial);
  ASSERT_NE(completed.CryptoFree, nullptr);
  ASSERT_NE(completed.CryptoReset, nullptr);
  size_t bytes = 0;
  void* data = completed.CryptoInit(completed.Client, nullptr, 0, bytes);
  uint8_t buffer[8] = {};
  Encrypt(completed, data, buffer, sizeof buffer);  // the no-op reset must not touch the state
  completed.CryptoFree(completed.Client, data);      // no-op: the state is the application's
  // The default free leaves the toy state alive, so the test deletes what XorHooks allocated.
  delete static_cast<XorState*>(data);
}

// ---- earlier formats -------------------------------------------------------

TEST(V123Scramble, XorsEachByteWithBothRunningConstantsAndRestoresWhenRepeated) {
  // Six hundred bytes take the running constants past the 256 wrap of their byte values.
  std::vector<uint8_t> buffer(600);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 13);
  const std::vector<uint8_t> original = buffer;
  V123DecryptBuffer(buffer.data(), buffer.size(), 0x21, 0x7F);
  // The mask at i is (0x7F - i) ^ (0x21 + i), each cut to a byte: index 0 gives 0x7F ^ 0x21 =
  // 0x5E, index 1 gives 0x7E ^ 0x22 = 0x5C, and index 256 wraps back to the mask of index 0.
  for (size_t i : {0u, 1u, 255u, 256u, 599u}) {
    const auto mask = static_cast<uint8_t>(static_cast<uint8_t>(0x7F - i) ^ static_cast<uint8_t>(0x21 + i));
    EXPECT_EQ(buffer[i], static_cast<uint8_t>(original[i] ^ mask)) << i;
  }
  // A second pass XORs the same masks again and so restores the original bytes.
  V123DecryptBuffer(buffer.data(), buffer.size(), 0x21, 0x7F);
  EXPECT_EQ(buffer, original);
}

}  // namespace
}  // namespace vorlex
