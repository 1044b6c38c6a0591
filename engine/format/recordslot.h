// The header of a record slot: the 25 bytes before the first field (status,
// next-free or own slot number, record identifier, record hash).
//
//   offset  size  field
//        0     1  status: 0 valid, 1 deleted (on the free chain), 2 error,
//                 3 a cursor's cached-update copy
//        1     4  next free slot (deleted) or the slot's own number
//        5     4  record identifier
//        9    16  MD5 of the bytes from offset 25 to the end of the slot
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlex {

inline constexpr uint8_t RECORD_VALID = 0;
inline constexpr uint8_t RECORD_DELETED = 1;  // a free slot, on the free chain
inline constexpr uint8_t RECORD_ERROR = 2;
inline constexpr uint8_t RECORD_MODIFIED = 3;  // a cursor's cached-update copy

namespace rec {
inline constexpr size_t kStatus = 0;
inline constexpr size_t kNumber = 1;  // next free slot (deleted) or own slot number
inline constexpr size_t kRecordID = 5;
inline constexpr size_t kRecordHash = 9;
}  // namespace rec

// Offset of the first field's null-indicator byte.
inline constexpr size_t RECORD_HEADER_SIZE = 25;

}  // namespace vorlex
