// The 512-byte headers at the start of a table's data, index and BLOB files.
//
// All three begin with the same 25 bytes (update stamp, version, signature
// digest); each is encoded and decoded field by field at the offsets below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/crypto/vorlexcr.h"

namespace vorlex {

inline constexpr size_t HEADER_SIZE = 512;
inline constexpr uint8_t VERSION_NUMBER = 6;
inline constexpr size_t MAX_DESCRIPTION_SIZE = 100;
// Day count of 30 December 1899 from 1 January 0001 minus one: the data
// header stores the date-time of its last write shifted by this amount.
inline constexpr double LASTUPDATED_SHIFT = 693594.0;

// "1.00" .. "4.00" for the known format versions 0..6, "" otherwise.
std::string VersionToStr(uint8_t version);

// Offsets shared by the three headers.
namespace hdr {
inline constexpr size_t kUpdateStamp = 0;
inline constexpr size_t kEmptySpace1 = 4;
inline constexpr size_t kVersionNum = 8;
inline constexpr size_t kFileSignature = 9;
}  // namespace hdr

struct TCommonHeader {
  int32_t UpdateStamp = 0;
  uint8_t VersionNum = VERSION_NUMBER;
  TMD5Digest FileSignature;
  bool IsDirty = false;
};

struct TDataHeader : TCommonHeader {
  int32_t NextFreeRecord = 0;
  int32_t NextEndingRecord = 1;
  int32_t LastRecordID = 0;
  int32_t LastAutoIncID = 0;
  int32_t RecordCount = 0;
  uint16_t RecordLength = 0;
  uint16_t FieldCount = 0;
  uint16_t BlobFieldCount = 0;
  int32_t BlobBlockSize = 0;
  int32_t LastBlobSignature = 0;
  int32_t IndexPageSize = 0;
  double LastUpdated = 0;  // as stored: day count with fraction minus 693594
  std::string Description;
  bool Encrypted = false;
  std::array<uint8_t, 16> Digest{};
  int32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
};

struct TIndexHeader : TCommonHeader {
  int32_t NextFreePage = 0;
  int32_t NextEndingPage = 1;
  uint8_t IndexCount = 0;
  std::array<int32_t, 32> RootPages{};
  std::array<int32_t, 32> DataRootPages{};
};

struct TBlobHeader : TCommonHeader {
  int32_t NextFreeBlock = 0;
  int32_t NextEndingBlock = 1;
};

// Encoders write all 512 bytes (reserved areas zero). Decoders read the
// 512 bytes; IsDirty is never taken from the file (it is cleared).
void EncodeDataHeader(const TDataHeader& header, uint8_t* out);
void DecodeDataHeader(const uint8_t* in, TDataHeader& header);
void EncodeIndexHeader(const TIndexHeader& header, uint8_t* out);
void DecodeIndexHeader(const uint8_t* in, TIndexHeader& header);
void EncodeBlobHeader(const TBlobHeader& header, uint8_t* out);
void DecodeBlobHeader(const uint8_t* in, TBlobHeader& header);

// The stored LastUpdated value for a local date-time given as seconds since
// 1970 (local time), and back.
double LastUpdatedFromUnix(double localSecondsSince1970);
double UnixFromLastUpdated(double stored);
// The stored value for the current local date-time.
double CurrentLastUpdated();

}  // namespace vorlex
