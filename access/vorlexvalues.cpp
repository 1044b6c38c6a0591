/*
 * Converts field values between engine record buffers and the framework's value kinds, for every
 * stored type except BLOBs. Reading checks the field's blank flag through the cursor, decodes the
 * stored bytes into a TStoredValue, then maps that to a TVariant. Writing goes the other way: the
 * value is first brought to the field's native kind by a temporary field object of the field's
 * framework type, then encoded into a scratch area and handed to the cursor. The two pseudo
 * fields, RecordID and RecordHash, are handled apart: they live in the record header and through
 * the cursor, not in a field slot.
 */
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
#include "engine/format/recordcodec.h"
#include "engine/format/records.h"

namespace vorlex {

namespace {

// Bytes of the length that leads a variable-bytes value.
constexpr size_t kVarBytesLength = VARBYTES_LENGTH_SIZE;

bool IsPseudoField(const TFieldDefinition& field) {
  return field.FieldNum == RECORDID_FIELD_NUM || field.FieldNum == RECORDHASH_FIELD_NUM;
}

bool IsWideString(const TFieldDefinition& field) {
  return field.DataType == TYPE_ZSTRING && field.SubType == SUBTYPE_UNICODE;
}

// Types whose values go through a record buffer here (not BLOBs).
bool HasRecordValue(const TFieldDefinition& field) {
  // BLOBs are excluded even though they hold a stored value, because their data goes through the
  // cursor's BLOB buffers.
  return field.DataType != TYPE_BLOB && HasStoredValue(field.DataType);
}

// The Size a field object of the stored field has.
int FieldSizeOf(const TFieldDefinition& field) {
  switch (field.DataType) {
    case TYPE_ZSTRING:
    case TYPE_BYTES:
      return field.Length;
    case TYPE_VARBYTES:
      // The check keeps the unsigned subtraction from wrapping: a Length at or below the length
      // prefix gives 0, and a larger one gives Length minus the prefix size.
      return field.Length > kVarBytesLength ? static_cast<int>(field.Length - kVarBytesLength) : 0;
    case TYPE_BCD:
      return field.Decimals;
    default:
      return 0;
  }
}

TDateTime TimeStampToDateTime(double stored) {
  int32_t days = 0;
  int32_t time = 0;
  // A stamp that does not decode as days and milliseconds is still turned into a date-time by
  // plain division, so a read never fails on it.
  if (DecodeTimeStamp(stored, days, time)) return DateTimeFromEngine(days, time);
  return TDateTime{stored / MSECS_PER_DAY - DATE_DELTA};
}

// A stored value as the value kind of the field's framework type.
TVariant FromStored(const TFieldDefinition& field, TStoredValue&& stored) {
  if (std::holds_alternative<std::monostate>(stored)) return std::monostate{};
  if (auto* text = std::get_if<std::string>(&stored)) return std::move(*text);
  if (auto* flag = std::get_if<bool>(&stored)) return *flag;
  if (auto* number = std::get_if<int64_t>(&stored)) {
    // Only the 64-bit types keep the full value; every other integer type is narrowed to int32,
    // which is the native kind their field objects hold.
    if (field.DataType == TYPE_INT64 || field.DataType == TYPE_UINT64) return *number;
    return static_cast<int32_t>(*number);
  }
  if (auto* real = std::get_if<double>(&stored)) return *real;
  if (auto* amount = std::get_if<TStoredCurrency>(&stored)) return TCurrency{amount->Value};
  // A date carries no time part, and a time is placed on day DATE_DELTA, so both come out as
  // date-times of the framework's kind.
  if (auto* date = std::get_if<TStoredDate>(&stored)) return DateTimeFromEngine(date->Days, 0);
  if (auto* time = std::get_if<TStoredTime>(&stored)) return DateTimeFromEngine(DATE_DELTA, time->Milliseconds);
  if (auto* stamp = std::get_if<TStoredTimeStamp>(&stored)) return TimeStampToDateTime(stamp->Value);
  if (auto* bytes = std::get_if<TStoredBytes>(&stored)) return std::move(*bytes);
  // Reached only when the stored value holds an alternative none of the branches above take.
  DatabaseErrorFmt(SUnknownFieldType, {field.FieldName});
}

[[noreturn]] void InvalidDateTime(const TFieldDefinition& field, TDateTime value) {
  DatabaseErrorFmt(SInvalidDateTimeValue, {FloatToText(value.Value), field.FieldName});
}

// A value of the field's native kind (not null, not a string or bytes) as
// the codec takes it.
TStoredValue ToStored(const TFieldDefinition& field, const TVariant& native) {
  switch (field.DataType) {
    case TYPE_DATE:
    case TYPE_TIME:
    case TYPE_TIMESTAMP: {
      const TDateTime v = std::get<TDateTime>(native);
      int32_t days = 0;
      int32_t time = 0;
      // A date-time outside the engine's range stops here with an error naming the value and the
      // field; the noreturn helper means nothing is written.
      if (!DateTimeToEngine(v, days, time)) InvalidDateTime(field, v);
      if (field.DataType == TYPE_DATE) return TStoredDate{days};
      if (field.DataType == TYPE_TIME) return TStoredTime{time};
      return TStoredTimeStamp{EncodeTimeStamp(days, time)};
    }
    case TYPE_BOOL:
      return std::get<bool>(native);
    case TYPE_INT16:
    case TYPE_UINT16:
    case TYPE_INT32:
    case TYPE_UINT32:
      // Integers of 32 bits or less are widened to int64, the one integer kind the codec takes.
      return int64_t{std::get<int32_t>(native)};
    case TYPE_INT64:
    case TYPE_UINT64:
      return std::get<int64_t>(native);
    case TYPE_FLOAT:
      return std::get<double>(native);
    case TYPE_BCD:
      return TStoredCurrency{std::get<TCurrency>(native).Value};
    default:
      DatabaseErrorFmt(SUnknownFieldType, {field.FieldName});
  }
}

}  // namespace

TFieldType FieldTypeOf(const TFieldDefinition& field) {
  if (field.FieldNum == RECORDID_FIELD_NUM) return ftInteger;
  if (field.FieldNum == RECORDHASH_FIELD_NUM) return ftBytes;
  return EngineToFieldType(field.DataType, field.SubType);
}

TVariant ToFieldKind(const TFieldDefinition& field, const TVariant& value) {
  // The temporary field applies the same size and range rules a real field of this type would, so
  // callers get the framework's conversion errors and limits.
  const TField converter(field.FieldName, FieldTypeOf(field), FieldSizeOf(field));
  return converter.ToNative(value);
}

bool GetRecordValue(const TDataCursor& cursor, const TFieldDefinition& field, const uint8_t* record,
                    TVariant& value) {
  // Reset first, so every return path that leaves early, and every error, leaves the caller with
  // null rather than a stale value.
  value = std::monostate{};
  if (field.FieldNum == RECORDID_FIELD_NUM) {
    value = cursor.GetRecordID(record);
    return true;
  }
  if (field.FieldNum == RECORDHASH_FIELD_NUM) {
    // The hash is computed over the record header only, so the fields of the record do not take
    // part in it.
    const TMD5Digest hash = GetRecordHash(std::span<const uint8_t>(record, RECORD_HEADER_SIZE));
    value = TBytes(hash.Bytes.begin(), hash.Bytes.end());
    return true;
  }
  // Checks that the field lies inside the record.
  bool blank = true;
  // A null value buffer asks the cursor only for the blank flag; the call also raises an error
  // when the field lies outside the record.
  cursor.GetFieldValue(field, record, blank, nullptr);
  if (blank) return false;
  if (!HasRecordValue(field)) DatabaseErrorFmt(SUnknownFieldType, {field.FieldName});
  TStoredValue stored;
  if (!DecodeFieldValue(field, std::span<const uint8_t>(FieldValueAt(record, field), field.DataSize), stored)) {
    // A decode failure is reported as an invalid BCD value, since packed decimals are the stored
    // form the decoder can reject.
    DatabaseErrorFmt(SInvalidFloatValue, {"(BCD)", field.FieldName});
  }
  value = FromStored(field, std::move(stored));
  return true;
}

void PutRecordValue(TDataCursor& cursor, const TFieldDefinition& field, uint8_t* record,
                    const TVariant& value) {
  const TFieldType type = FieldTypeOf(field);
  // A value already of the field's kind is used as it is, without a copy.
  TVariant converted;
  // Null and values already of the field's native kind skip the conversion; anything else, such as
  // a string written to an integer field, goes through ToFieldKind.
  const bool asIs = VarIsNull(value) || KindOf(value) == NativeValueKind(type);
  if (!asIs) converted = ToFieldKind(field, value);
  const TVariant& native = asIs ? value : converted;
  if (IsPseudoField(field)) {
    if (field.FieldNum == RECORDID_FIELD_NUM) {
      // A null RecordID is written as 0.
      cursor.PutRecordID(record, VarIsNull(native) ? 0 : std::get<int32_t>(native));
    } else {
      TMD5Digest hash;
      hash.Bytes.fill(0);
      if (const TBytes* b = std::get_if<TBytes>(&native); b && !b->empty()) {
        // Bytes longer than the digest are cut to its size; shorter ones leave the rest of the
        // digest zero, since it was filled with zeros just above.
        std::memcpy(hash.Bytes.data(), b->data(), std::min<size_t>(b->size(), hash.Bytes.size()));
      }
      SetRecordHash(std::span<uint8_t>(record, RECORD_HEADER_SIZE), hash);
    }
    return;
  }
  if (VarIsNull(native)) {
    // A null buffer makes the cursor clear the field.
    cursor.PutFieldValue(field, record, nullptr);
    return;
  }
  if (!HasRecordValue(field)) DatabaseErrorFmt(SUnknownFieldType, {field.FieldName});
  const std::span<uint8_t> whole(record, cursor.GetRecordSize());
  if (IsWideString(field)) {
    // Written in place: the string path of the cursor stops at the first
    // zero byte.
    bool blank = true;
    cursor.GetFieldValue(field, record, blank, nullptr);  // checks the field lies inside
    // The whole record span lets the encoder write every byte of the UTF-16 text, including the
    // zero code units that the cursor's string path would stop at.
    PutFieldValue(whole, field, std::get<std::string>(native), cursor.ErrorTableName());
    return;
  }
  // The stored value, zero-padded, handed to the cursor, which applies its
  // rules for strings and Booleans. Values of ordinary sizes are built on
  // the stack.
  std::array<uint8_t, 512> local;
  std::vector<uint8_t> large;
  const size_t size = field.DataSize;
  uint8_t* p = local.data();
  // Fields larger than the 512-byte stack array get a heap buffer of their exact size, filled with
  // zeros.
  if (size > local.size()) {
    large.assign(size, 0);
    p = large.data();
  } else {
    p[0] = 0;
  }
  const std::span<uint8_t> area(p, size);
  switch (field.DataType) {
    case TYPE_ZSTRING:
      EncodeTextValue(field, std::get<std::string>(native), area);
      break;
    case TYPE_BYTES:
    case TYPE_VARBYTES:
      EncodeBytesValue(field, std::get<TBytes>(native), area);
      break;
    default:
      // All remaining types take the native-to-stored mapping, so a date field, for example, is
      // written as its day number only.
      EncodeFieldValue(field, ToStored(field, native), area);
      break;
  }
  cursor.PutFieldValue(field, record, p);
}

}  // namespace vorlex
