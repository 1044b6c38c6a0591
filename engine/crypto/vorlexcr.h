// MD5 digests and the Blowfish block cipher in CBC mode, with the engine's
// replaceable cipher hooks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlex {

// ---- MD5 (RFC 1321) --------------------------------------------------------

// 16 bytes in the standard output order, viewed as the four little-endian
// 32-bit words A, B, C, D.
struct TMD5Digest {
  std::array<uint8_t, 16> Bytes{};

  uint32_t A() const;
  uint32_t B() const;
  uint32_t C() const;
  uint32_t D() const;
  bool operator==(const TMD5Digest& other) const = default;
};

struct TMD5Context {
  uint32_t State[4];
  uint64_t Count;  // bytes hashed so far
  uint8_t Buffer[64];
};

void MD5Init(TMD5Context& context);
void MD5Update(TMD5Context& context, const void* buffer, size_t count);
void MD5Final(TMD5Context& context, TMD5Digest& digest);
TMD5Digest MD5Buffer(const void* buffer, size_t count);
// The bytes of the string, without any terminator.
TMD5Digest MD5String(std::string_view text);
bool MD5DigestCompare(const TMD5Digest& a, const TMD5Digest& b);
// 32 upper-case hexadecimal digits, two per byte in output order.
std::string MD5DigestToString(const TMD5Digest& digest);

// ---- Blowfish --------------------------------------------------------------

struct TBlowfishData {
  uint8_t InitBlock[8];   // initialisation vector
  uint8_t LastBlock[8];   // chaining value
  uint32_t SBoxM[4][256];
  uint32_t PBoxM[18];
};

// Standard key schedule (key bytes taken cyclically); the vector is set to
// `iv` (zero when null) and the chaining value reset to it.
void BlowfishInit(TBlowfishData& data, const void* key, size_t keyLen, const uint8_t* iv = nullptr);
// One raw 64-bit block, two big-endian halves, in place (no chaining).
void BlowfishEncryptECB(const TBlowfishData& data, uint8_t block[8]);
void BlowfishDecryptECB(const TBlowfishData& data, uint8_t block[8]);
// One CBC step in place on 8 bytes, updating the chaining value.
void BlowfishEncryptCBC(TBlowfishData& data, uint8_t block[8]);
void BlowfishDecryptCBC(TBlowfishData& data, uint8_t block[8]);
// Chaining value := initialisation vector.
void BFReset(TBlowfishData& data);
void XorBlock(const uint8_t* a, const uint8_t* b, uint8_t* out);

// ---- cipher hooks ----------------------------------------------------------

// Replaceable cipher of the engine. Data is the opaque cipher state made by
// CryptoInit; each hook also receives the client value it was set with.
// A replacement keeps the 8-byte block granularity; the stored form of the
// buffers is then its own.
struct TCipherHooks {
  // Allocates and initialises the cipher state for a key; returns it and its
  // size in dataBytes. Released with CryptoFree.
  void* (*CryptoInit)(void* client, const void* key, size_t keyLen, size_t& dataBytes) = nullptr;
  void (*CryptoFree)(void* client, void* data) = nullptr;
  void (*EncryptBlock)(void* client, void* data, uint8_t block[8]) = nullptr;
  void (*DecryptBlock)(void* client, void* data, uint8_t block[8]) = nullptr;
  void (*CryptoReset)(void* client, void* data) = nullptr;
  void* Client = nullptr;
};

// The engine's own cipher: Blowfish in CBC mode with a zero vector, the state
// being a heap-allocated TBlowfishData.
TCipherHooks DefaultCipherHooks();

// The replacements with the engine's defaults filled in where a hook is
// unset. A replaced CryptoInit makes a state the defaults know nothing about:
// then both block routines must be given (std::invalid_argument otherwise),
// and an unset CryptoFree or CryptoReset does nothing.
TCipherHooks DefaultCipherHooks(const TCipherHooks& replacements);

// Enciphers/deciphers Count div 8 whole blocks in order; the last Count mod 8
// bytes stay in clear. The chaining value is always reset at the end, also
// when a block routine throws. The hooks must be complete (as returned by
// DefaultCipherHooks); a missing block routine throws std::invalid_argument.
void Encrypt(const TCipherHooks& hooks, void* data, void* buffer, size_t count);
void Decrypt(const TCipherHooks& hooks, void* data, void* buffer, size_t count);

// ---- earlier formats -------------------------------------------------------

// Byte scramble of the earlier formats: byte i is XORed with (B - i) mod 256
// and (A + i) mod 256; applying it twice restores the bytes.
void V123DecryptBuffer(void* buffer, size_t count, uint8_t a, uint8_t b);

// The constant pairs (A, B) the earlier formats used for the stored password
// text and for the scrambled buffers. Their values are not known, so they are
// absent: the upgrade refuses encrypted tables of those formats.
struct TScramblePair {
  uint8_t A;
  uint8_t B;
};
inline constexpr std::optional<TScramblePair> kLegacyPasswordScramble = std::nullopt;
inline constexpr std::optional<TScramblePair> kLegacyBufferScramble = std::nullopt;
inline constexpr bool kLegacyScrambleKnown =
    kLegacyPasswordScramble.has_value() && kLegacyBufferScramble.has_value();

}  // namespace vorlex
