// Little-endian encoding and decoding of the engine's stored structures.
//
// Every header, descriptor, record slot, index page and BLOB block is read and
// written through these helpers over plain byte buffers; nothing in the engine
// casts a packed struct onto file bytes. Offsets are kept as named constants
// beside the code that encodes each structure.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vorlex::coding {

inline uint8_t GetU8(const uint8_t* p) { return p[0]; }
inline void PutU8(uint8_t* p, uint8_t v) { p[0] = v; }

inline uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline int16_t GetI16(const uint8_t* p) { return static_cast<int16_t>(GetU16(p)); }
inline void PutI16(uint8_t* p, int16_t v) { PutU16(p, static_cast<uint16_t>(v)); }

inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(GetU32(p)); }
inline void PutI32(uint8_t* p, int32_t v) { PutU32(p, static_cast<uint32_t>(v)); }

inline uint64_t GetU64(const uint8_t* p) {
  return static_cast<uint64_t>(GetU32(p)) | (static_cast<uint64_t>(GetU32(p + 4)) << 32);
}
inline void PutU64(uint8_t* p, uint64_t v) {
  PutU32(p, static_cast<uint32_t>(v));
  PutU32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline int64_t GetI64(const uint8_t* p) { return static_cast<int64_t>(GetU64(p)); }
inline void PutI64(uint8_t* p, int64_t v) { PutU64(p, static_cast<uint64_t>(v)); }

inline double GetF64(const uint8_t* p) {
  uint64_t bits = GetU64(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline void PutF64(uint8_t* p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  PutU64(p, bits);
}

inline bool GetBool(const uint8_t* p) { return p[0] != 0; }
inline void PutBool(uint8_t* p, bool v) { p[0] = v ? 1 : 0; }

// Length-prefixed string in a fixed field of MaxLen + 1 bytes: one length
// byte, then the characters; bytes past the length are written as zero. A
// stored length larger than the field is clamped on reading so that a
// damaged descriptor cannot make us read past the field.
inline std::string GetShortString(const uint8_t* p, size_t maxLen) {
  size_t len = std::min<size_t>(p[0], maxLen);
  return std::string(reinterpret_cast<const char*>(p + 1), len);
}
inline void PutShortString(uint8_t* p, size_t maxLen, std::string_view s) {
  size_t len = std::min<size_t>({s.size(), maxLen, 255});
  std::memset(p, 0, maxLen + 1);
  p[0] = static_cast<uint8_t>(len);
  if (len) std::memcpy(p + 1, s.data(), len);
}

}  // namespace vorlex::coding
