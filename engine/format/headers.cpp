/*
 * Converts the three 512-byte file headers between their in-memory structs and raw bytes, and
 * converts the data header's LastUpdated value to and from local seconds since 1970. Each Encode
 * function first calls EncodeCommon, which zeroes the whole buffer and writes the shared leading
 * bytes, then puts its own fields at fixed offsets. Each Decode function mirrors this through
 * DecodeCommon. The encoders write the IsDirty byte, but no decoder reads it back, so a decoded
 * header always starts with IsDirty false.
 */
#include "engine/format/headers.h"

#include <cstring>
#include <ctime>

#include "engine/format/coding.h"

namespace vorlex {

using namespace coding;

namespace {

// Data header.
constexpr size_t kDataNextFreeRecord = 25;
// Per-file fields start at 25 because the shared prefix takes 25 bytes: a 4-byte stamp at 0, 4
// reserved bytes at 4, the version byte at 8 and the 16-byte signature at 9..24.
constexpr size_t kDataNextEndingRecord = 29;
constexpr size_t kDataLastRecordID = 33;
constexpr size_t kDataLastAutoIncID = 37;
constexpr size_t kDataRecordCount = 41;
constexpr size_t kDataRecordLength = 45;
constexpr size_t kDataFieldCount = 47;
constexpr size_t kDataBlobFieldCount = 49;
constexpr size_t kDataBlobBlockSize = 51;
constexpr size_t kDataLastBlobSignature = 55;
constexpr size_t kDataIndexPageSize = 59;
constexpr size_t kDataLastUpdated = 63;
// The next field starts at 172, so bytes 71..171 (101 bytes) hold the description: room for
// MAX_DESCRIPTION_SIZE characters plus one more byte.
constexpr size_t kDataDescription = 71;
constexpr size_t kDataEncrypted = 172;
// The 16-byte digest takes 173..188, so LocaleID follows at 189.
constexpr size_t kDataDigest = 173;
constexpr size_t kDataLocaleID = 189;
constexpr size_t kDataUserMajorVersion = 193;
constexpr size_t kDataUserMinorVersion = 195;
constexpr size_t kDataIsDirty = 197;

// Index header.
constexpr size_t kIndexNextFreePage = 25;
constexpr size_t kIndexNextEndingPage = 29;
constexpr size_t kIndexIndexCount = 33;
// The 32 four-byte root page numbers starting at 34 end at 161, so DataRootPages begins at 162;
// its 128 bytes end at 289, which places IsDirty at 290.
constexpr size_t kIndexRootPages = 34;
constexpr size_t kIndexDataRootPages = 162;
constexpr size_t kIndexIsDirty = 290;

// BLOB header.
constexpr size_t kBlobNextFreeBlock = 25;
constexpr size_t kBlobNextEndingBlock = 29;
constexpr size_t kBlobIsDirty = 33;

// 1970-01-01 as a day count from 30 December 1899.
constexpr double kUnixEpochDays = 25569.0;

void EncodeCommon(const TCommonHeader& h, uint8_t* out) {
  // Zeroing must come first. The Put calls that follow fill only their own fields, so the reserved
  // bytes 4..7 and everything after a header's last field stay zero.
  std::memset(out, 0, HEADER_SIZE);
  PutI32(out + hdr::kUpdateStamp, h.UpdateStamp);
  PutU8(out + hdr::kVersionNum, h.VersionNum);
  std::memcpy(out + hdr::kFileSignature, h.FileSignature.Bytes.data(), 16);
}

void DecodeCommon(const uint8_t* in, TCommonHeader& h) {
  h.UpdateStamp = GetI32(in + hdr::kUpdateStamp);
  h.VersionNum = GetU8(in + hdr::kVersionNum);
  std::memcpy(h.FileSignature.Bytes.data(), in + hdr::kFileSignature, 16);
  // The stored dirty byte is never read; a freshly decoded header counts as clean.
  h.IsDirty = false;
}

}  // namespace

std::string VersionToStr(uint8_t version) {
  static const char* const kNames[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  // Seven names cover versions 0..6; 7 or more gives an empty string. VERSION_NUMBER 6 gives
  // "4.00".
  return version < 7 ? kNames[version] : "";
}

void EncodeDataHeader(const TDataHeader& h, uint8_t* out) {
  // Must run before the field writes below, since its memset would wipe them.
  EncodeCommon(h, out);
  PutI32(out + kDataNextFreeRecord, h.NextFreeRecord);
  PutI32(out + kDataNextEndingRecord, h.NextEndingRecord);
  PutI32(out + kDataLastRecordID, h.LastRecordID);
  PutI32(out + kDataLastAutoIncID, h.LastAutoIncID);
  PutI32(out + kDataRecordCount, h.RecordCount);
  PutU16(out + kDataRecordLength, h.RecordLength);
  PutU16(out + kDataFieldCount, h.FieldCount);
  PutU16(out + kDataBlobFieldCount, h.BlobFieldCount);
  PutI32(out + kDataBlobBlockSize, h.BlobBlockSize);
  PutI32(out + kDataLastBlobSignature, h.LastBlobSignature);
  PutI32(out + kDataIndexPageSize, h.IndexPageSize);
  PutF64(out + kDataLastUpdated, h.LastUpdated);
  PutShortString(out + kDataDescription, MAX_DESCRIPTION_SIZE, h.Description);
  PutBool(out + kDataEncrypted, h.Encrypted);
  std::memcpy(out + kDataDigest, h.Digest.data(), 16);
  PutI32(out + kDataLocaleID, h.LocaleID);
  PutU16(out + kDataUserMajorVersion, h.UserMajorVersion);
  PutU16(out + kDataUserMinorVersion, h.UserMinorVersion);
  PutBool(out + kDataIsDirty, h.IsDirty);
}

void DecodeDataHeader(const uint8_t* in, TDataHeader& h) {
  DecodeCommon(in, h);
  h.NextFreeRecord = GetI32(in + kDataNextFreeRecord);
  h.NextEndingRecord = GetI32(in + kDataNextEndingRecord);
  h.LastRecordID = GetI32(in + kDataLastRecordID);
  h.LastAutoIncID = GetI32(in + kDataLastAutoIncID);
  h.RecordCount = GetI32(in + kDataRecordCount);
  h.RecordLength = GetU16(in + kDataRecordLength);
  h.FieldCount = GetU16(in + kDataFieldCount);
  h.BlobFieldCount = GetU16(in + kDataBlobFieldCount);
  h.BlobBlockSize = GetI32(in + kDataBlobBlockSize);
  h.LastBlobSignature = GetI32(in + kDataLastBlobSignature);
  h.IndexPageSize = GetI32(in + kDataIndexPageSize);
  h.LastUpdated = GetF64(in + kDataLastUpdated);
  h.Description = GetShortString(in + kDataDescription, MAX_DESCRIPTION_SIZE);
  h.Encrypted = GetBool(in + kDataEncrypted);
  std::memcpy(h.Digest.data(), in + kDataDigest, 16);
  h.LocaleID = GetI32(in + kDataLocaleID);
  h.UserMajorVersion = GetU16(in + kDataUserMajorVersion);
  h.UserMinorVersion = GetU16(in + kDataUserMinorVersion);
}

void EncodeIndexHeader(const TIndexHeader& h, uint8_t* out) {
  EncodeCommon(h, out);
  PutI32(out + kIndexNextFreePage, h.NextFreePage);
  PutI32(out + kIndexNextEndingPage, h.NextEndingPage);
  PutU8(out + kIndexIndexCount, h.IndexCount);
  for (size_t i = 0; i < 32; ++i) {
    PutI32(out + kIndexRootPages + 4 * i, h.RootPages[i]);
    PutI32(out + kIndexDataRootPages + 4 * i, h.DataRootPages[i]);
  }
  PutBool(out + kIndexIsDirty, h.IsDirty);
}

void DecodeIndexHeader(const uint8_t* in, TIndexHeader& h) {
  DecodeCommon(in, h);
  h.NextFreePage = GetI32(in + kIndexNextFreePage);
  h.NextEndingPage = GetI32(in + kIndexNextEndingPage);
  h.IndexCount = GetU8(in + kIndexIndexCount);
  for (size_t i = 0; i < 32; ++i) {
    h.RootPages[i] = GetI32(in + kIndexRootPages + 4 * i);
    h.DataRootPages[i] = GetI32(in + kIndexDataRootPages + 4 * i);
  }
}

void EncodeBlobHeader(const TBlobHeader& h, uint8_t* out) {
  EncodeCommon(h, out);
  PutI32(out + kBlobNextFreeBlock, h.NextFreeBlock);
  PutI32(out + kBlobNextEndingBlock, h.NextEndingBlock);
  PutBool(out + kBlobIsDirty, h.IsDirty);
}

void DecodeBlobHeader(const uint8_t* in, TBlobHeader& h) {
  DecodeCommon(in, h);
  h.NextFreeBlock = GetI32(in + kBlobNextFreeBlock);
  h.NextEndingBlock = GetI32(in + kBlobNextEndingBlock);
}

double LastUpdatedFromUnix(double localSeconds) {
  // Seconds become fractional days, then move from the 1970 origin to the 1899 origin and finally
  // to the stored shift. For example, 129600 s is 1.5 days, so the result is 1.5 + 25569 - 693594
  // = -668023.5.
  return localSeconds / 86400.0 + kUnixEpochDays - LASTUPDATED_SHIFT;
}

double UnixFromLastUpdated(double stored) {
  // Exact inverse of LastUpdatedFromUnix: -668023.5 goes back to 1.5 days, which is 129600 s.
  return (stored + LASTUPDATED_SHIFT - kUnixEpochDays) * 86400.0;
}

double CurrentLastUpdated() {
  timespec now{};
  // Wall-clock time in UTC; the local offset is added below.
  clock_gettime(CLOCK_REALTIME, &now);
  time_t seconds = now.tv_sec;
  tm local{};
  localtime_r(&seconds, &local);
  // tm_gmtoff is the local offset east of UTC in seconds. At UTC+2 it adds 7200, so the stored
  // value reflects local wall-clock time; the nanoseconds supply the fraction.
  double localSeconds = static_cast<double>(seconds) + static_cast<double>(local.tm_gmtoff) +
                        static_cast<double>(now.tv_nsec) / 1e9;
  return LastUpdatedFromUnix(localSeconds);
}

}  // namespace vorlex
