/*
 * Reads and writes field values inside record slots. The checked accessors place a field's
 * null-indicator byte and value area from its descriptor, raising header-corrupt when the field
 * would fall outside the slot. The typed codec converts between a value area's bytes and a
 * TStoredValue, choosing the alternative by DataType. GetFieldValue and PutFieldValue join the
 * two: they place the field, read or set the indicator byte, and hand the area to DecodeFieldValue
 * or EncodeFieldValue. Null values go through PutNullField, which keeps BLOB references.
 */
#include "engine/format/recordcodec.h"

#include <algorithm>
#include <cstring>

#include "engine/errors/errors.h"
#include "engine/format/coding.h"
#include "engine/format/values.h"
#include "engine/platform/osfile.h"

namespace vorlex {

using namespace coding;

// ---- where a field's bytes are ----------------------------------------------------

namespace {

// Every checked accessor runs this first, so a descriptor that does not fit the slot raises before
// any byte is read or written.
void CheckFieldInside(size_t recordSize, const TFieldDefinition& field, const std::string& tableName) {
  if (!FieldLiesInside(recordSize, field)) {
    RaiseError(VORLEX_HEADERCORRUPT, {.FieldName = field.FieldName, .TableName = tableName});
  }
}

}  // namespace

std::span<uint8_t> FieldValueArea(std::span<uint8_t> record, const TFieldDefinition& field,
                                  const std::string& tableName) {
  CheckFieldInside(record.size(), field, tableName);
  // The value starts one byte past Offset, after the indicator; Offset 30 and DataSize 4 give
  // bytes 31 to 34, which the check above keeps inside the record.
  return record.subspan(field.Offset + 1u, field.DataSize);
}

std::span<const uint8_t> FieldValueArea(std::span<const uint8_t> record, const TFieldDefinition& field,
                                        const std::string& tableName) {
  CheckFieldInside(record.size(), field, tableName);
  return record.subspan(field.Offset + 1u, field.DataSize);
}

bool GetFieldIsNull(std::span<const uint8_t> record, const TFieldDefinition& field,
                    const std::string& tableName) {
  // Any nonzero indicator counts as a value; only 0 is null.
  return GetFieldIndicator(record, field, tableName) == 0;
}

uint8_t GetFieldIndicator(std::span<const uint8_t> record, const TFieldDefinition& field,
                          const std::string& tableName) {
  CheckFieldInside(record.size(), field, tableName);
  return record[field.Offset];
}

void SetFieldIndicator(std::span<uint8_t> record, const TFieldDefinition& field, uint8_t indicator,
                       const std::string& tableName) {
  CheckFieldInside(record.size(), field, tableName);
  record[field.Offset] = indicator;
}

void CopyStoredField(std::span<const uint8_t> from, const TFieldDefinition& fromField, std::span<uint8_t> to,
                     const TFieldDefinition& toField, const std::string& tableName) {
  CheckFieldInside(from.size(), fromField, tableName);
  CheckFieldInside(to.size(), toField, tableName);
  // Fields of different sizes raise rather than being truncated or padded, because the copy is
  // byte for byte.
  if (fromField.DataSize != toField.DataSize) {
    RaiseError(VORLEX_HEADERCORRUPT, {.FieldName = toField.FieldName, .TableName = tableName});
  }
  // One copy moves the indicator and the value together: 1 + DataSize bytes starting at Offset.
  std::memcpy(to.data() + toField.Offset, from.data() + fromField.Offset, 1u + fromField.DataSize);
}

void PutNullField(std::span<uint8_t> record, const TFieldDefinition& field, const std::string& tableName) {
  std::span<uint8_t> area = FieldValueArea(record, field, tableName);
  // A BLOB field keeps its block reference so the chain is reused later.
  if (field.DataType != TYPE_BLOB) std::fill(area.begin(), area.end(), 0);
  record[field.Offset] = 0;
}

// ---- typed values ---------------------------------------------------------------

namespace {

bool IsWideString(const TFieldDefinition& field) {
  return field.DataType == TYPE_ZSTRING && field.SubType == SUBTYPE_UNICODE;
}

// UTF-16LE code units up to their terminator, as text of the tables' code
// page; a lone or reversed surrogate passes as the unit it is.
std::string DecodeWideString(std::span<const uint8_t> area) {
  std::string utf8;
  const size_t size = area.size();
  const uint8_t* p = area.data();
  // The loop reads whole 16-bit units only, so an odd last byte is ignored.
  for (size_t i = 0; i + 1 < size; i += 2) {
    uint32_t c = GetU16(p + i);
    if (c == 0) break;
    // A high surrogate is joined only when a full unit follows and it is a low surrogate; D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < size) {
      const uint32_t low = GetU16(p + i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    os::AppendUtf8(utf8, c);
  }
  // The text passes through UTF-8 on its way to the code page.
  return os::Utf8ToCp1252(utf8);
}

// Text of the tables' code page as UTF-16LE code units into area, the last
// unit left zero as terminator; a character that no longer fits ends the
// value. Returns whether anything was written.
bool EncodeWideString(std::string_view text, std::span<uint8_t> area) {
  const std::string utf8 = os::Cp1252ToUtf8(text);
  const size_t size = area.size();
  uint8_t* out = area.data();
  size_t at = 0;
  for (size_t i = 0; i < utf8.size();) {
    // The lead byte's high bits give the sequence length, and each continuation byte adds six
    // bits; a sequence cut off by the end of the text keeps the bits it has.
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    uint32_t c = b;
    size_t n = 1;
    if (b >= 0xF0) {
      c = b & 0x07u;
      n = 4;
    } else if (b >= 0xE0) {
      c = b & 0x0Fu;
      n = 3;
    } else if (b >= 0xC0) {
      c = b & 0x1Fu;
      n = 2;
    }
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    }
    // Moving i by the full length ends the loop after a cut-off sequence.
    i += n;
    const size_t units = c >= 0x10000 ? 2 : 1;
    // There must be room for the character's units and a 2-byte terminator. With an area of 8
    // bytes, three units fit; a fourth would need 6 + 2 + 2 = 10 bytes. The terminator stays zero
    // because EncodeTextValue zeroes the area first.
    if (at + 2 * units + 2 > size) break;
    if (units == 2) {
      c -= 0x10000;
      // The code point minus 0x10000 is split into its high and low ten bits.
      PutU16(out + at, static_cast<uint16_t>(0xD800 + (c >> 10)));
      PutU16(out + at + 2, static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      PutU16(out + at, static_cast<uint16_t>(c));
    }
    at += 2 * units;
  }
  // False when nothing fit; PutFieldValue then stores the field as null.
  return at > 0;
}

// Smallest value area each fixed-size type needs.
size_t FixedValueSize(uint8_t dataType) {
  // Variable-length types return 0, so no minimum size applies to them.
  switch (dataType) {
    case TYPE_BOOL:
    case TYPE_INT16:
    case TYPE_UINT16:
      return 2;
    case TYPE_DATE:
    case TYPE_TIME:
    case TYPE_INT32:
    case TYPE_UINT32:
      return 4;
    case TYPE_TIMESTAMP:
    case TYPE_FLOAT:
    case TYPE_INT64:
    case TYPE_UINT64:
    case TYPE_BLOB:
      return 8;
    case TYPE_BCD:
      return BCD_SIZE;
    default:
      return 0;
  }
}

}  // namespace

size_t StoredValueKind(uint8_t dataType) {
  // Builds a default value of the type's alternative only to read its variant index. The result
  // therefore follows TStoredValue's order, and an unknown type leaves monostate at index 0.
  TStoredValue v;
  switch (dataType) {
    case TYPE_ZSTRING:
      v = std::string();
      break;
    case TYPE_BOOL:
      v = false;
      break;
    case TYPE_INT16:
    case TYPE_UINT16:
    case TYPE_INT32:
    case TYPE_UINT32:
    case TYPE_INT64:
    case TYPE_UINT64:
      v = int64_t{0};
      break;
    case TYPE_FLOAT:
      v = 0.0;
      break;
    case TYPE_BCD:
      v = TStoredCurrency{};
      break;
    case TYPE_DATE:
      v = TStoredDate{};
      break;
    case TYPE_TIME:
      v = TStoredTime{};
      break;
    case TYPE_TIMESTAMP:
      v = TStoredTimeStamp{};
      break;
    case TYPE_BYTES:
    case TYPE_VARBYTES:
      v = TStoredBytes{};
      break;
    case TYPE_BLOB:
      v = TBlobReference{};
      break;
    default:
      break;
  }
  return v.index();
}

bool HasStoredValue(uint8_t dataType) { return StoredValueKind(dataType) != 0; }

TBlobReference DecodeBlobReference(const uint8_t* area) {
  // The two int32 values sit at fixed offsets inside the 8-byte area.
  return {GetI32(area + blobref::kBlockNumber), GetI32(area + blobref::kSignature)};
}

void EncodeBlobReference(const TBlobReference& reference, uint8_t* area) {
  PutI32(area + blobref::kBlockNumber, reference.BlockNumber);
  PutI32(area + blobref::kSignature, reference.Signature);
}

bool DecodeFieldValue(const TFieldDefinition& field, std::span<const uint8_t> area, TStoredValue& value) {
  // The value is made null first, so every false return leaves it null.
  value = std::monostate{};
  const size_t size = area.size();
  // An area too short for the type is refused without reading it.
  if (size < FixedValueSize(field.DataType)) return false;
  const uint8_t* p = area.data();
  switch (field.DataType) {
    case TYPE_ZSTRING:
      if (IsWideString(field)) {
        value = DecodeWideString(area);
      } else {
        // strnlen stops at the area's end, so text without a terminator stays within size bytes.
        value = std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), size));
      }
      return true;
    case TYPE_DATE:
      value = TStoredDate{GetI32(p)};
      return true;
    case TYPE_TIME:
      value = TStoredTime{GetI32(p)};
      return true;
    case TYPE_TIMESTAMP:
      value = TStoredTimeStamp{GetF64(p)};
      return true;
    case TYPE_BOOL:
      value = GetU16(p) != 0;
      return true;
    case TYPE_INT16:
      value = int64_t{GetI16(p)};
      return true;
    case TYPE_UINT16:
      // Unsigned 16- and 32-bit values widen into int64_t without becoming negative.
      value = int64_t{GetU16(p)};
      return true;
    case TYPE_INT32:
      value = int64_t{GetI32(p)};
      return true;
    case TYPE_UINT32:
      value = int64_t{GetU32(p)};
      return true;
    case TYPE_INT64:
    case TYPE_UINT64:
      // INT64 and UINT64 share the signed read, so a UINT64 above INT64_MAX comes back as a
      // negative int64_t.
      value = GetI64(p);
      return true;
    case TYPE_FLOAT:
      value = GetF64(p);
      return true;
    case TYPE_BCD: {
      int64_t amount = 0;
      // A malformed packed decimal returns false, and the value stays null.
      if (!BCDToCurrency(p, amount)) return false;
      value = TStoredCurrency{amount};
      return true;
    }
    case TYPE_BYTES:
      // Fixed bytes take the whole area, including any zero padding.
      value = TStoredBytes(p, p + size);
      return true;
    case TYPE_VARBYTES: {
      // The stored length is clamped to what the area holds after the 2-byte prefix; an area of 10
      // bytes with a stored length of 20 yields 8 bytes.
      const size_t length =
          size >= VARBYTES_LENGTH_SIZE ? std::min<size_t>(GetU16(p), size - VARBYTES_LENGTH_SIZE) : 0;
      value = TStoredBytes(p + VARBYTES_LENGTH_SIZE, p + VARBYTES_LENGTH_SIZE + length);
      return true;
    }
    case TYPE_BLOB:
      value = DecodeBlobReference(p);
      return true;
    default:
      return false;
  }
}

bool EncodeTextValue(const TFieldDefinition& field, std::string_view text, std::span<uint8_t> area) {
  // Zeroing first supplies the terminator and the zero remainder.
  std::fill(area.begin(), area.end(), 0);
  if (IsWideString(field)) return EncodeWideString(text, area);
  const size_t size = area.size();
  // Text stops at its first embedded NUL, and one byte is kept for the terminator; DataSize 6
  // stores at most 5 characters, and an area of 0 bytes stores none.
  const size_t n = std::min(strnlen(text.data(), text.size()), size > 0 ? size - 1 : 0);
  if (n > 0) std::memcpy(area.data(), text.data(), n);
  return n > 0;
}

void EncodeBytesValue(const TFieldDefinition& field, std::span<const uint8_t> bytes, std::span<uint8_t> area) {
  std::fill(area.begin(), area.end(), 0);
  const size_t size = area.size();
  uint8_t* p = area.data();
  if (field.DataType != TYPE_VARBYTES) {
    // Longer input is cut at the area size; shorter input leaves zero padding.
    if (!bytes.empty()) std::memcpy(p, bytes.data(), std::min(bytes.size(), size));
    return;
  }
  if (size >= VARBYTES_LENGTH_SIZE) {
    // The length prefix records only the bytes that fit after it.
    const size_t length = std::min(bytes.size(), size - VARBYTES_LENGTH_SIZE);
    PutU16(p, static_cast<uint16_t>(length));
    if (length > 0) std::memcpy(p + VARBYTES_LENGTH_SIZE, bytes.data(), length);
  }
}

bool EncodeFieldValue(const TFieldDefinition& field, const TStoredValue& value, std::span<uint8_t> area) {
  std::fill(area.begin(), area.end(), 0);
  // Null leaves a zeroed area and reports that nothing was stored.
  if (std::holds_alternative<std::monostate>(value)) return false;
  const size_t size = area.size();
  // An area smaller than the type needs raises header-corrupt, without a table name.
  if (size < FixedValueSize(field.DataType)) {
    RaiseError(VORLEX_HEADERCORRUPT, {.FieldName = field.FieldName});
  }
  uint8_t* p = area.data();
  switch (field.DataType) {
    case TYPE_ZSTRING:
      // A value of another kind makes std::get throw std::bad_variant_access.
      return EncodeTextValue(field, std::get<std::string>(value), area);
    case TYPE_DATE:
      PutI32(p, std::get<TStoredDate>(value).Days);
      return true;
    case TYPE_TIME:
      PutI32(p, std::get<TStoredTime>(value).Milliseconds);
      return true;
    case TYPE_TIMESTAMP:
      PutF64(p, std::get<TStoredTimeStamp>(value).Value);
      return true;
    case TYPE_BOOL:
      PutU16(p, std::get<bool>(value) ? 1 : 0);
      return true;
    case TYPE_INT16:
      // The casts keep only the stored width, so out-of-range integers wrap.
      PutI16(p, static_cast<int16_t>(std::get<int64_t>(value)));
      return true;
    case TYPE_UINT16:
      PutU16(p, static_cast<uint16_t>(std::get<int64_t>(value)));
      return true;
    case TYPE_INT32:
      PutI32(p, static_cast<int32_t>(std::get<int64_t>(value)));
      return true;
    case TYPE_UINT32:
      PutU32(p, static_cast<uint32_t>(std::get<int64_t>(value)));
      return true;
    case TYPE_INT64:
    case TYPE_UINT64:
      PutI64(p, std::get<int64_t>(value));
      return true;
    case TYPE_FLOAT:
      PutF64(p, std::get<double>(value));
      return true;
    case TYPE_BCD:
      // The encoding uses the field's DataDecimals.
      CurrencyToBCD(std::get<TStoredCurrency>(value).Value, field.DataDecimals, p);
      return true;
    case TYPE_BYTES:
    case TYPE_VARBYTES:
      EncodeBytesValue(field, std::get<TStoredBytes>(value), area);
      return true;
    case TYPE_BLOB:
      EncodeBlobReference(std::get<TBlobReference>(value), p);
      return true;
    default:
      // A type without stored values raises invalid-field-type.
      RaiseError(VORLEX_INVALIDFLDTYPE, {.FieldName = field.FieldName});
  }
}

bool GetFieldValue(std::span<const uint8_t> record, const TFieldDefinition& field, TStoredValue& value,
                   const std::string& tableName) {
  const std::span<const uint8_t> area = FieldValueArea(record, field, tableName);
  // The indicator byte is read only after FieldValueArea has checked placement; a null field
  // returns true with a null value.
  if (record[field.Offset] == 0) {
    value = std::monostate{};
    return true;
  }
  return DecodeFieldValue(field, area, value);
}

void PutFieldValue(std::span<uint8_t> record, const TFieldDefinition& field, const TStoredValue& value,
                   const std::string& tableName) {
  // Null goes through PutNullField so that a BLOB field keeps its block reference.
  if (std::holds_alternative<std::monostate>(value)) {
    PutNullField(record, field, tableName);
    return;
  }
  const std::span<uint8_t> area = FieldValueArea(record, field, tableName);
  // The indicator follows the encoder's result, so a string of which no character was stored ends
  // up null.
  record[field.Offset] = EncodeFieldValue(field, value, area) ? 1 : 0;
}

}  // namespace vorlex
