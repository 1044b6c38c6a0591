#include "access/vorlexvalues.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "access/dbconsts.h"
#include "access/fields.h"
#include "access/vorlexdefs.h"
#include "engine/format/coding.h"
#include "engine/cursor/datacursor.h"
#include "engine/platform/osfile.h"
#include "engine/format/records.h"

namespace vorlex {

namespace {

// Bytes of the length that leads a variable-bytes value.
constexpr size_t kVarBytesLength = 2;

bool IsPseudoField(const TFieldDefinition& field) {
  return field.FieldNum == RECORDID_FIELD_NUM || field.FieldNum == RECORDHASH_FIELD_NUM;
}

bool IsWideString(const TFieldDefinition& field) {
  return field.DataType == TYPE_ZSTRING && field.SubType == SUBTYPE_UNICODE;
}

// The Size a field object of the stored field has.
int FieldSizeOf(const TFieldDefinition& field) {
  switch (field.DataType) {
    case TYPE_ZSTRING:
    case TYPE_BYTES:
      return field.Length;
    case TYPE_VARBYTES:
      return field.Length > kVarBytesLength ? static_cast<int>(field.Length - kVarBytesLength) : 0;
    case TYPE_BCD:
      return field.Decimals;
    default:
      return 0;
  }
}

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A UTF-16LE value up to its terminator, as Windows-1252 text.
std::string DecodeWideString(const uint8_t* p, size_t size) {
  std::string utf8;
  for (size_t i = 0; i + 1 < size; i += 2) {
    uint32_t c = coding::GetU16(p + i);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < size) {
      const uint32_t low = coding::GetU16(p + i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(utf8, c);
  }
  return os::Utf8ToCp1252(utf8);
}

// Windows-1252 text as UTF-16LE code units into area (size bytes, the last
// unit left zero as terminator); returns whether anything was written.
bool EncodeWideString(const std::string& text, uint8_t* area, size_t size) {
  const std::string utf8 = os::Cp1252ToUtf8(text);
  size_t at = 0;
  for (size_t i = 0; i < utf8.size();) {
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
    i += n;
    const size_t units = c >= 0x10000 ? 2 : 1;
    if (at + 2 * units + 2 > size) break;
    if (units == 2) {
      c -= 0x10000;
      coding::PutU16(area + at, static_cast<uint16_t>(0xD800 + (c >> 10)));
      coding::PutU16(area + at + 2, static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      coding::PutU16(area + at, static_cast<uint16_t>(c));
    }
    at += 2 * units;
  }
  return at > 0;
}

TDateTime TimeStampToDateTime(double stored) {
  int32_t days = 0;
  int32_t time = 0;
  if (DecodeTimeStamp(stored, days, time)) return DateTimeFromEngine(days, time);
  return TDateTime{stored / MSECS_PER_DAY - DATE_DELTA};
}

[[noreturn]] void InvalidDateTime(const TFieldDefinition& field, TDateTime value) {
  DatabaseErrorFmt(SInvalidDateTimeValue, {FloatToText(value.Value), field.FieldName});
}

}  // namespace

TFieldType FieldTypeOf(const TFieldDefinition& field) {
  if (field.FieldNum == RECORDID_FIELD_NUM) return ftInteger;
  if (field.FieldNum == RECORDHASH_FIELD_NUM) return ftBytes;
  return EngineToFieldType(field.DataType, field.SubType);
}

TVariant ToFieldKind(const TFieldDefinition& field, const TVariant& value) {
  const TField converter(field.FieldName, FieldTypeOf(field), FieldSizeOf(field));
  return converter.ToNative(value);
}

bool GetRecordValue(const TDataCursor& cursor, const TFieldDefinition& field, const uint8_t* record,
                    TVariant& value) {
  value = std::monostate{};
  if (field.FieldNum == RECORDID_FIELD_NUM) {
    value = cursor.GetRecordID(record);
    return true;
  }
  if (field.FieldNum == RECORDHASH_FIELD_NUM) {
    value = TBytes(record + field.Offset, record + field.Offset + field.DataSize);
    return true;
  }
  // Checks that the field lies inside the record.
  bool blank = true;
  cursor.GetFieldValue(field, record, blank, nullptr);
  if (blank) return false;
  const uint8_t* p = record + field.Offset + 1;
  const size_t size = field.DataSize;
  switch (field.DataType) {
    case TYPE_ZSTRING:
      if (IsWideString(field)) {
        value = DecodeWideString(p, size);
      } else {
        value =
            std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), size));
      }
      break;
    case TYPE_DATE:
      value = DateTimeFromEngine(coding::GetI32(p), 0);
      break;
    case TYPE_TIME:
      value = DateTimeFromEngine(DATE_DELTA, coding::GetI32(p));
      break;
    case TYPE_TIMESTAMP:
      value = TimeStampToDateTime(coding::GetF64(p));
      break;
    case TYPE_BOOL:
      value = coding::GetU16(p) != 0;
      break;
    case TYPE_INT16:
      value = static_cast<int32_t>(coding::GetI16(p));
      break;
    case TYPE_UINT16:
      value = static_cast<int32_t>(coding::GetU16(p));
      break;
    case TYPE_INT32:
      value = coding::GetI32(p);
      break;
    case TYPE_UINT32:
      value = static_cast<int32_t>(coding::GetU32(p));
      break;
    case TYPE_INT64:
    case TYPE_UINT64:
      value = coding::GetI64(p);
      break;
    case TYPE_FLOAT:
      value = coding::GetF64(p);
      break;
    case TYPE_BCD: {
      int64_t amount = 0;
      if (!BCDToCurrency(p, amount)) DatabaseErrorFmt(SInvalidFloatValue, {"(BCD)", field.FieldName});
      value = TCurrency{amount};
      break;
    }
    case TYPE_BYTES:
      value = TBytes(p, p + size);
      break;
    case TYPE_VARBYTES: {
      const size_t length =
          size >= kVarBytesLength ? std::min<size_t>(coding::GetU16(p), size - kVarBytesLength) : 0;
      value = TBytes(p + kVarBytesLength, p + kVarBytesLength + length);
      break;
    }
    default:
      DatabaseErrorFmt(SUnknownFieldType, {field.FieldName});
  }
  return true;
}

void PutRecordValue(TDataCursor& cursor, const TFieldDefinition& field, uint8_t* record,
                    const TVariant& value) {
  const TFieldType type = FieldTypeOf(field);
  // A value already of the field's kind is used as it is, without a copy.
  TVariant converted;
  const bool asIs = VarIsNull(value) || KindOf(value) == NativeValueKind(type);
  if (!asIs) converted = ToFieldKind(field, value);
  const TVariant& native = asIs ? value : converted;
  if (IsPseudoField(field)) {
    if (field.FieldNum == RECORDID_FIELD_NUM) {
      cursor.PutRecordID(record, VarIsNull(native) ? 0 : std::get<int32_t>(native));
    } else {
      std::memset(record + field.Offset, 0, field.DataSize);
      if (const TBytes* b = std::get_if<TBytes>(&native); b && !b->empty()) {
        std::memcpy(record + field.Offset, b->data(), std::min<size_t>(b->size(), field.DataSize));
      }
    }
    return;
  }
  if (VarIsNull(native)) {
    cursor.PutFieldValue(field, record, nullptr);
    return;
  }
  // The stored value, zero-padded; a string leaves room for its terminator.
  // Values of ordinary sizes are built on the stack.
  std::array<uint8_t, 512> local;
  std::vector<uint8_t> large;
  const size_t size = field.DataSize;
  uint8_t* p = local.data();
  if (size > local.size()) {
    large.assign(size, 0);
    p = large.data();
  } else {
    std::memset(p, 0, std::max<size_t>(size, 1));
  }
  switch (field.DataType) {
    case TYPE_ZSTRING: {
      const std::string& text = std::get<std::string>(native);
      if (IsWideString(field)) {
        // Written in place: the string path of the cursor stops at the first
        // zero byte.
        bool blank = true;
        cursor.GetFieldValue(field, record, blank, nullptr);  // checks the field lies inside
        uint8_t* stored = record + field.Offset + 1;
        std::memset(stored, 0, size);
        record[field.Offset] = EncodeWideString(text, stored, size) ? 1 : 0;
        return;
      }
      std::memcpy(p, text.data(), std::min(text.size(), size > 0 ? size - 1 : 0));
      break;
    }
    case TYPE_DATE:
    case TYPE_TIME:
    case TYPE_TIMESTAMP: {
      const TDateTime v = std::get<TDateTime>(native);
      int32_t days = 0;
      int32_t time = 0;
      if (!DateTimeToEngine(v, days, time)) InvalidDateTime(field, v);
      if (field.DataType == TYPE_DATE) {
        coding::PutI32(p, days);
      } else if (field.DataType == TYPE_TIME) {
        coding::PutI32(p, time);
      } else {
        coding::PutF64(p, EncodeTimeStamp(days, time));
      }
      break;
    }
    case TYPE_BOOL:
      coding::PutU16(p, std::get<bool>(native) ? 1 : 0);
      break;
    case TYPE_INT16:
      coding::PutI16(p, static_cast<int16_t>(std::get<int32_t>(native)));
      break;
    case TYPE_UINT16:
      coding::PutU16(p, static_cast<uint16_t>(std::get<int32_t>(native)));
      break;
    case TYPE_INT32:
      coding::PutI32(p, std::get<int32_t>(native));
      break;
    case TYPE_UINT32:
      coding::PutU32(p, static_cast<uint32_t>(std::get<int32_t>(native)));
      break;
    case TYPE_INT64:
    case TYPE_UINT64:
      coding::PutI64(p, std::get<int64_t>(native));
      break;
    case TYPE_FLOAT:
      coding::PutF64(p, std::get<double>(native));
      break;
    case TYPE_BCD:
      CurrencyToBCD(std::get<TCurrency>(native).Value, field.DataDecimals, p);
      break;
    case TYPE_BYTES: {
      const TBytes& b = std::get<TBytes>(native);
      if (!b.empty()) std::memcpy(p, b.data(), std::min(b.size(), size));
      break;
    }
    case TYPE_VARBYTES: {
      const TBytes& b = std::get<TBytes>(native);
      const size_t length = size >= kVarBytesLength ? std::min(b.size(), size - kVarBytesLength) : 0;
      if (size >= kVarBytesLength) {
        coding::PutU16(p, static_cast<uint16_t>(length));
        if (length > 0) std::memcpy(p + kVarBytesLength, b.data(), length);
      }
      break;
    }
    default:
      DatabaseErrorFmt(SUnknownFieldType, {field.FieldName});
  }
  cursor.PutFieldValue(field, record, p);
}

}  // namespace vorlex
