// Index keys: key description, key building, comparison, partial keys and
// key arithmetic.
#include "engine/format/keys.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/format/coding.h"
#include "engine/errors/errors.h"
#include "engine/format/recordcodec.h"
#include "engine/format/records.h"
#include "engine/errors/vorlexerr.h"

namespace vorlex {
namespace {

using coding::GetF64;
using coding::GetI16;
using coding::GetI32;
using coding::GetI64;
using coding::GetU16;

// Bytes of the big-endian forms.
constexpr size_t kIntegerKeySize = 4;
constexpr size_t kSmallIntKeySize = 2;
constexpr size_t kLargeIntKeySize = 8;
constexpr size_t kBCDKeySize = 8;
constexpr size_t kRecordHashSize = 16;

// Zero bytes standing in for the value of a NULL field (no field value is
// longer than a key).
constexpr std::array<uint8_t, KEY_BUFFER_SIZE> kZeroValue{};

// Repeats of a collated step before IncKeyBuffer/DecKeyBuffer give up looking
// for a key that compares past the start (each step already skips characters
// the locale considers equal, so a handful is the most ever needed).
constexpr int kMaxCollatedSteps = 1024;

void PutBigEndian(uint64_t value, size_t size, uint8_t* out) {
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
}

const os::TDataLocale& LocaleOf(const TKeyInformation& info) {
  return info.Locale != nullptr ? *info.Locale : os::LocaleAt(0);
}

[[noreturn]] void KeyDescriptionCorrupt(const TKeyInformation& info) {
  RaiseError(VORLEX_HEADERCORRUPT, {.IndexName = info.IndexName, .TableName = info.TableName});
}

bool IsWideString(const TFieldDefinition& field) {
  return field.DataType == TYPE_ZSTRING && field.SubType == SUBTYPE_UNICODE;
}

// Collated comparison of two key strings of at most m bytes each.
int CompareCollated(const os::TDataLocale& locale, const uint8_t* s1, const uint8_t* s2, size_t m) {
  if (m == 0) return CMP_EQUAL;  // no character takes part
  const char* a = reinterpret_cast<const char*>(s1);
  const char* b = reinterpret_cast<const char*>(s2);
  return locale.Compare(a, strnlen(a, m), b, strnlen(b, m), false);
}

int CompareTextKeys(const TKeyInformation& info, const uint8_t* k1, const uint8_t* k2, size_t n) {
  int c =
      CompareBytes(k1 + textkey::kHeader, k2 + textkey::kHeader, std::min(n, textkey::kHeaderSize), false);
  if (c != CMP_EQUAL || n <= textkey::kWord) return c;
  const size_t m = std::min(textkey::kWordSize, n - textkey::kWord);
  const os::TDataLocale& locale = LocaleOf(info);
  c = locale.LocaleID() != LOCALE_ANSI_STD
          ? CompareCollated(locale, k1 + textkey::kWord, k2 + textkey::kWord, m)
          : CompareBytes(k1 + textkey::kWord, k2 + textkey::kWord, m, false);
  if (c != CMP_EQUAL || n <= textkey::kNumber) return c;
  return CompareBytes(k1 + textkey::kNumber, k2 + textkey::kNumber,
                      std::min(textkey::kNumberSize, n - textkey::kNumber), false);
}

// ---- the bytes of a key, field by field ---------------------------------------

// What a key byte belongs to: its direction, and for the value bytes of a
// collated string the bounds of that string.
struct TByteClass {
  bool Descending = false;
  bool Collated = false;
  size_t StringStart = 0;
  size_t StringEnd = 0;
};

TByteClass ClassifyByte(const TKeyInformation& info, size_t position) {
  TByteClass cls;
  if (info.IndexPos == TEXT_INDEX_POS) {
    if (position >= textkey::kWord && position < textkey::kNumber) {
      cls.Collated = LocaleOf(info).LocaleID() != LOCALE_ANSI_STD;
      cls.StringStart = textkey::kWord;
      cls.StringEnd = textkey::kNumber;
    }
    return cls;
  }
  for (size_t i = 0; i < info.SegmentCount; ++i) {
    const TKeySegment& seg = info.Segments[i];
    const size_t end = seg.KeyOffset + 1u + seg.IndexedSize;
    if (position >= end) continue;
    cls.Descending = seg.Descending;
    if (position > seg.KeyOffset && seg.Collated) {
      cls.Collated = true;
      cls.StringStart = seg.KeyOffset + 1u;
      cls.StringEnd = end;
    }
    return cls;
  }
  return cls;  // RecordID suffix: ascending bytes
}

// Fill byte of a segment's bytes for the lowest (low) or highest key that
// begins with given bytes.
uint8_t FillByte(const os::TCharMap& map, bool collated, bool descending, bool low) {
  const bool lowest = low != descending;
  if (collated) return lowest ? map[0] : map[255];
  return lowest ? 0x00 : 0xFF;
}

void FillRange(uint8_t* key, size_t from, size_t to, uint8_t value) {
  if (from < to) std::memset(key + from, value, to - from);
}

void SetBytes(const TKeyInformation& info, uint8_t* key, size_t start, bool low) {
  const os::TCharMap& map = info.CharMap();
  if (info.IndexPos == TEXT_INDEX_POS) {
    const bool collated = LocaleOf(info).LocaleID() != LOCALE_ANSI_STD;
    FillRange(key, start, textkey::kWord, low ? 0x00 : 0xFF);
    FillRange(key, std::max(start, textkey::kWord), textkey::kNumber, FillByte(map, collated, false, low));
    FillRange(key, std::max(start, textkey::kNumber), info.KeySize, low ? 0x00 : 0xFF);
    return;
  }
  size_t s = 0;
  for (size_t i = 0; i < info.SegmentCount && s < info.KeySize; ++i) {
    const TKeySegment& seg = info.Segments[i];
    const size_t end = s + seg.IndexedSize + 1u;
    if (end >= start) {
      // The indicator byte is compared bytewise even for collated strings,
      // but the character map never puts a character below 0 or above the
      // highest one, so the same fill orders it correctly.
      FillRange(key, std::max(start, s), end, FillByte(map, seg.Collated, seg.Descending, low));
    }
    s = end;
  }
  FillRange(key, std::max(start, s), info.KeySize, low ? 0x00 : 0xFF);
}

void FillAll(const TKeyInformation& info, uint8_t* key, bool low) {
  if (info.IndexPos == TEXT_INDEX_POS) {
    SetBytes(info, key, 0, low);
    return;
  }
  const os::TCharMap& map = info.CharMap();
  for (size_t i = 0; i < info.SegmentCount; ++i) {
    const TKeySegment& seg = info.Segments[i];
    // NULL is the lowest value: the lowest key of an ascending field is NULL,
    // of a descending field its highest value.
    key[seg.KeyOffset] = (low != seg.Descending) ? 0 : 1;
    FillRange(key, seg.KeyOffset + 1u, seg.KeyOffset + 1u + seg.IndexedSize,
              FillByte(map, seg.Collated, seg.Descending, low));
  }
  FillRange(key, info.SegmentsSize, info.KeySize, low ? 0x00 : 0xFF);
}

// ---- stepping one byte -----------------------------------------------------------

bool AtTop(const os::TDataLocale& locale, const TByteClass& cls, uint8_t b, bool up) {
  if (!cls.Collated) return b == (up ? 0xFF : 0x00);
  const os::TCharMap& map = locale.CharMap();
  return locale.SameChar(b, up ? map[255] : map[0]);
}

// The next byte up or down; false when there is none.
bool StepByte(const os::TDataLocale& locale, const TByteClass& cls, uint8_t b, bool up, uint8_t& next) {
  if (!cls.Collated) {
    if (b == (up ? 0xFF : 0x00)) return false;
    next = static_cast<uint8_t>(up ? b + 1 : b - 1);
    return true;
  }
  const os::TCharMap& map = locale.CharMap();
  int pos = locale.CharPosition(b);
  for (pos += up ? 1 : -1; pos >= 0 && pos <= 255; pos += up ? 1 : -1) {
    if (!locale.SameChar(map[pos], b)) {
      next = map[pos];
      return true;
    }
  }
  return false;
}

bool StepKey(const TKeyInformation& info, uint8_t* key, size_t position, size_t length, bool increment) {
  const os::TDataLocale& locale = LocaleOf(info);
  const bool hasKey = info.KeySize > 0;
  size_t limit = hasKey ? info.KeySize : length;
  if (limit == 0) return false;
  size_t p = std::min(position, limit - 1);
  for (;;) {
    const TByteClass cls = ClassifyByte(info, p);
    const bool up = increment != cls.Descending;  // direction of the byte's value
    if (cls.Collated && up) {
      // Bytes after a string's terminator do not take part in a collated
      // comparison, so raising them never moves the key. Raise the
      // terminator instead, clearing what follows it up to the position:
      // exactly where carrying through those bytes would end.
      const uint8_t* begin = key + cls.StringStart;
      const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(begin, 0, p - cls.StringStart));
      if (zero != nullptr) {
        const size_t t = static_cast<size_t>(zero - key);
        FillRange(key, t + 1, p + 1, 0x00);
        p = t;
      }
    }
    uint8_t next = 0;
    if (!AtTop(locale, cls, key[p], up) && StepByte(locale, cls, key[p], up, next)) {
      key[p] = next;
      return true;
    }
    // Wrap to the other end of the byte's range and carry.
    const os::TCharMap& map = locale.CharMap();
    key[p] = cls.Collated ? (up ? map[0] : map[255]) : (up ? 0x00 : 0xFF);
    if (p == 0) break;
    --p;
  }
  // Overflow: the whole key becomes the last (first) one.
  if (info.SegmentCount > 0 || info.IndexPos == TEXT_INDEX_POS) {
    SetBytes(info, key, 0, !increment);
  } else {
    FillRange(key, 0, limit, increment ? 0xFF : 0x00);
  }
  return false;
}

bool StepKeyBuffer(const TKeyInformation& info, uint8_t* key, size_t length, bool inclusive, bool increment) {
  if (length == 0) return false;
  length = std::min<size_t>(length, KEY_BUFFER_SIZE);
  std::array<uint8_t, KEY_BUFFER_SIZE> start;
  std::memcpy(start.data(), key, length);
  bool ok = StepKey(info, key, length - 1, length, increment);
  if (info.LocaleID != LOCALE_ANSI_STD && inclusive) {
    const int wanted = increment ? CMP_GREATER : CMP_LESS;
    for (int i = 0; ok && i < kMaxCollatedSteps && CompareKeys(info, key, start.data(), length) != wanted;
         ++i)
      ok = StepKey(info, key, length - 1, length, increment);
  }
  return ok;
}

}  // namespace

// ---- key description ---------------------------------------------------------------

uint16_t GetIndexedSize(const TFieldDefinition& field) {
  return field.DataType == TYPE_BCD ? static_cast<uint16_t>(kBCDKeySize) : field.DataSize;
}

const os::TCharMap& TKeyInformation::CharMap() const { return LocaleOf(*this).CharMap(); }

void UpdateKeyInformation(TKeyInformation& info, uint8_t indexPos, const TIndexDefinition& definition,
                          const TFieldDefinitions& fields, uint32_t localeID, const std::string& tableName) {
  info = TKeyInformation{};
  info.TableName = tableName;
  info.LocaleID = localeID;
  info.Locale = os::FindLocale(localeID);
  if (info.Locale == nullptr) info.Locale = &os::LocaleAt(0);
  info.IndexPos = indexPos;
  if (indexPos > TEXT_INDEX_POS) return;  // physical order, or no key description

  info.IndexName = definition.IndexName;
  info.KeySize = definition.KeySize;
  info.KeyFieldCount = definition.KeyFieldCount;
  info.KeyFields = definition.KeyFields;
  info.KeyDescending = definition.KeyDescending;
  info.KeyCaseInsensitive = definition.KeyCaseInsensitive;
  info.KeyUnique = definition.KeyUnique;
  info.KeyCompressionType = definition.KeyCompressionType;
  info.NoKeyStatistics = definition.NoKeyStatistics;
  info.KeyDescendingFields = definition.KeyDescendingFields;
  if (info.KeyFieldCount > MAX_NUM_FLDSINKEY) KeyDescriptionCorrupt(info);

  if (indexPos == TEXT_INDEX_POS) {
    // The key fields of the text index are the indexed text fields; its
    // keys have their own fixed layout.
    if (info.KeySize != TEXT_KEY_SIZE) KeyDescriptionCorrupt(info);
    for (size_t k = 0; k < info.KeyFieldCount; ++k)
      info.KeyFieldDefinitions[k] = fields.GetFieldDefinitionByNumber(info.KeyFields[k]);
    info.Bytewise = false;
    return;
  }

  const bool collatedLocale = info.Locale->LocaleID() != LOCALE_ANSI_STD;
  uint32_t offset = 0;
  for (size_t k = 0; k < info.KeyFieldCount; ++k) {
    const TFieldDefinition* field = fields.GetFieldDefinitionByNumber(info.KeyFields[k]);
    if (field == nullptr || field->DataType == TYPE_BLOB) KeyDescriptionCorrupt(info);
    info.KeyFieldDefinitions[k] = field;
    TKeySegment& seg = info.Segments[k];
    seg.Field = field;
    seg.FieldNum = field->FieldNum;
    seg.DataType = field->DataType;
    seg.IndexedSize = GetIndexedSize(*field);
    seg.KeyOffset = static_cast<uint16_t>(std::min<uint32_t>(offset, UINT16_MAX));
    seg.Descending = info.KeyDescendingFields[k];
    seg.Collated = collatedLocale && field->DataType == TYPE_ZSTRING && !IsWideString(*field);
    if (seg.Descending || seg.Collated) info.Bytewise = false;
    offset += seg.IndexedSize + 1u;
    const bool pseudo = field->FieldNum == RECORDID_FIELD_NUM || field->FieldNum == RECORDHASH_FIELD_NUM;
    const uint32_t needed = pseudo ? RECORD_HEADER_SIZE : field->Offset + 1u + field->DataSize;
    info.RecordSizeNeeded = std::max(info.RecordSizeNeeded, needed);
  }
  info.SegmentCount = info.KeyFieldCount;
  const uint32_t keySize =
      offset + (info.KeyUnique || info.KeyFieldCount == 0 ? 0 : KEY_RECORDID_SUFFIX_SIZE);
  if (keySize != info.KeySize || keySize > KEY_BUFFER_SIZE) KeyDescriptionCorrupt(info);
  info.SegmentsSize = static_cast<uint16_t>(offset);
  if (!info.KeyUnique && info.KeyFieldCount > 0)
    info.RecordSizeNeeded = std::max<uint32_t>(info.RecordSizeNeeded, RECORD_HEADER_SIZE);
}

// ---- building keys ---------------------------------------------------------------

void FlipIntegerBits(int32_t value, uint8_t* out) {
  PutBigEndian(static_cast<uint32_t>(value) ^ 0x80000000u, kIntegerKeySize, out);
}

void FlipSmallIntBits(int16_t value, uint8_t* out) {
  PutBigEndian(static_cast<uint16_t>(value) ^ 0x8000u, kSmallIntKeySize, out);
}

void FlipWordBits(uint16_t value, uint8_t* out) { PutBigEndian(value, kSmallIntKeySize, out); }

void FlipLargeIntBits(int64_t value, uint8_t* out) {
  PutBigEndian(static_cast<uint64_t>(value) ^ 0x8000000000000000u, kLargeIntKeySize, out);
}

void FlipCurrencyBits(int64_t value, uint8_t* out) { FlipLargeIntBits(value, out); }

void FlipFloatBits(double value, uint8_t* out) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  // -0.0 >= 0.0 holds, so it gets the key of +0.0 once its sign bit is set;
  // NaN fails the test and is inverted like a negative value.
  bits = value >= 0.0 ? (bits | 0x8000000000000000u) : ~bits;
  PutBigEndian(bits, kLargeIntKeySize, out);
}

void PrepareDataForIndex(const TFieldDefinition& field, const uint8_t* value, uint8_t* segment,
                         uint32_t localeID, bool caseInsensitive) {
  switch (field.DataType) {
    case TYPE_ZSTRING: {
      const size_t size = field.DataSize;
      if (field.SubType == SUBTYPE_UNICODE) {
        // Two bytes per character, stored low byte first: written high byte
        // first so byte order is character order. Everything after the
        // terminating character is zero, as for single-byte strings.
        size_t i = 0;
        for (; i + 1 < size; i += 2) {
          char16_t c = static_cast<char16_t>(GetU16(value + i));
          if (c == 0) break;
          if (caseInsensitive) c = os::UpperWideChar(c);
          segment[i] = static_cast<uint8_t>(c >> 8);
          segment[i + 1] = static_cast<uint8_t>(c);
        }
        FillRange(segment, i, size, 0x00);
        return;
      }
      const size_t n = strnlen(reinterpret_cast<const char*>(value), size);
      std::memcpy(segment, value, n);
      FillRange(segment, n, size, 0x00);
      if (caseInsensitive) os::UpperString(localeID, reinterpret_cast<char*>(segment), n);
      return;
    }
    case TYPE_DATE:
    case TYPE_INT32:
    case TYPE_TIME:
      FlipIntegerBits(GetI32(value), segment);
      return;
    case TYPE_INT16:
      FlipSmallIntBits(GetI16(value), segment);
      return;
    case TYPE_BOOL:
    case TYPE_UINT16:
      FlipWordBits(GetU16(value), segment);
      return;
    case TYPE_INT64:
      FlipLargeIntBits(GetI64(value), segment);
      return;
    case TYPE_FLOAT:
    case TYPE_TIMESTAMP:
      FlipFloatBits(GetF64(value), segment);
      return;
    case TYPE_BCD: {
      // At most four decimals are ever stored, so the fixed-point value is
      // exact. A malformed value (not one the engine writes) keys as zero.
      int64_t currency = 0;
      if (!BCDToCurrency(value, currency)) currency = 0;
      FlipCurrencyBits(currency, segment);
      return;
    }
    default:
      std::memcpy(segment, value, field.DataSize);
      return;
  }
}

void GetKeyValues(const TKeyInformation& info, std::span<const uint8_t> record, uint8_t* key) {
  if (info.KeySize == 0) return;
  if (record.size() < info.RecordSizeNeeded) KeyDescriptionCorrupt(info);
  if (info.IndexPos == TEXT_INDEX_POS) {
    // Word keys are made by the text indexer, not from a record.
    std::memset(key, 0, info.KeySize);
    return;
  }
  std::memset(key, 0, info.KeySize);
  for (size_t i = 0; i < info.SegmentCount; ++i) {
    const TKeySegment& seg = info.Segments[i];
    uint8_t* out = key + seg.KeyOffset;
    if (seg.FieldNum == RECORDID_FIELD_NUM) {
      out[0] = 1;
      FlipIntegerBits(GetI32(record.data() + rec::kRecordID), out + 1);
    } else if (seg.FieldNum == RECORDHASH_FIELD_NUM) {
      out[0] = 1;
      std::memcpy(out + 1, record.data() + rec::kRecordHash, kRecordHashSize);
    } else {
      const TFieldDefinition& field = *seg.Field;
      const bool present = FieldIsPresent(record.data(), field);
      out[0] = present ? 1 : 0;
      // A NULL field keys as its zero value whatever its value area holds, so
      // all NULLs of a field give the same segment.
      const uint8_t* value = present ? FieldValueAt(record.data(), field) : kZeroValue.data();
      PrepareDataForIndex(field, value, out + 1, info.LocaleID, info.KeyCaseInsensitive);
    }
  }
  if (info.SegmentsSize < info.KeySize)
    FlipIntegerBits(GetI32(record.data() + rec::kRecordID), key + info.SegmentsSize);
}

// ---- comparing -------------------------------------------------------------------

int CompareBytes(const uint8_t* buffer1, const uint8_t* buffer2, size_t count, bool descending) {
  if (buffer1 == nullptr) return CMP_GREATER;
  if (count == 0) return CMP_EQUAL;
  const int r = std::memcmp(buffer1, buffer2, count);  // unsigned byte order
  if (r == 0) return CMP_EQUAL;
  return (r < 0) != descending ? CMP_LESS : CMP_GREATER;
}

int CompareKeys(const TKeyInformation& info, const uint8_t* key1, const uint8_t* key2, size_t length) {
  if (info.Bytewise) return CompareBytes(key1, key2, length, false);
  if (info.IndexPos == TEXT_INDEX_POS) return CompareTextKeys(info, key1, key2, length);
  size_t t = 0;
  for (size_t i = 0; i < info.SegmentCount && t < length; ++i) {
    const TKeySegment& seg = info.Segments[i];
    int c;
    if (!seg.Collated) {
      const size_t width = seg.IndexedSize + 1u;
      c = CompareBytes(key1 + t, key2 + t, std::min(width, length - t), seg.Descending);
      t += width;
    } else {
      c = CompareBytes(key1 + t, key2 + t, 1, seg.Descending);
      const size_t m = std::min<size_t>(seg.IndexedSize, length - t - 1);
      if (c == CMP_EQUAL) {
        c = CompareCollated(LocaleOf(info), key1 + t + 1, key2 + t + 1, m);
        if (seg.Descending) c = -c;
      }
      t += m + 1;
    }
    if (c != CMP_EQUAL) return c;
  }
  if (t < length) return CompareBytes(key1 + t, key2 + t, length - t, false);
  return CMP_EQUAL;
}

void SortKeyOrder(const TKeyInformation& info, const uint8_t* keys, size_t size, size_t count,
                  std::vector<uint32_t>& order) {
  order.resize(count);
  if (info.Bytewise && size > 0) {
    // Keys that order byte by byte: sorted on their first eight bytes held
    // beside the position (no look into the key array for most
    // comparisons), the rest of the key and then the position breaking ties.
    struct TEntry {
      uint64_t Prefix;
      uint32_t Position;
    };
    std::vector<TEntry> entries(count);
    const size_t head = std::min<size_t>(size, 8);
    for (size_t i = 0; i < count; ++i) {
      uint64_t prefix = 0;
      const uint8_t* key = keys + i * size;
      for (size_t b = 0; b < 8; ++b) prefix = (prefix << 8) | (b < head ? key[b] : 0);
      entries[i] = {prefix, static_cast<uint32_t>(i)};
    }
    std::sort(entries.begin(), entries.end(), [&](const TEntry& a, const TEntry& b) {
      if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
      if (size > head) {
        const int c = std::memcmp(keys + size_t(a.Position) * size + head, keys + size_t(b.Position) * size + head,
                                  size - head);
        if (c != 0) return c < 0;
      }
      return a.Position < b.Position;
    });
    for (size_t i = 0; i < count; ++i) order[i] = entries[i].Position;
    return;
  }
  for (size_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return CompareKeys(info, keys + size_t(a) * size, keys + size_t(b) * size, size) < 0;
  });
}

int OSCompareStrings(uint32_t localeID, const char* string1, const char* string2, size_t length,
                     bool caseInsensitive) {
  if (localeID != LOCALE_ANSI_STD) {
    const size_t n1 = length > 0 ? strnlen(string1, length) : std::strlen(string1);
    const size_t n2 = length > 0 ? strnlen(string2, length) : std::strlen(string2);
    return os::CompareLocaleStrings(localeID, string1, n1, string2, n2, caseInsensitive);
  }
  const size_t count = length > 0 ? length : std::strlen(string1) + 1;
  const auto* a = reinterpret_cast<const uint8_t*>(string1);
  const auto* b = reinterpret_cast<const uint8_t*>(string2);
  if (!caseInsensitive) return CompareBytes(a, b, count, false);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t ca = os::UpperChar(a[i]);
    const uint8_t cb = os::UpperChar(b[i]);
    if (ca != cb) return ca < cb ? CMP_LESS : CMP_GREATER;
  }
  return CMP_EQUAL;
}

void OSUpperString(uint32_t localeID, char* text) { os::UpperString(localeID, text, std::strlen(text)); }
void OSLowerString(uint32_t localeID, char* text) { os::LowerString(localeID, text, std::strlen(text)); }
void OSUpperString(uint32_t localeID, std::string& text) { os::UpperString(localeID, text); }
void OSLowerString(uint32_t localeID, std::string& text) { os::LowerString(localeID, text); }

// ---- partial keys ----------------------------------------------------------------

void SetLowBytes(const TKeyInformation& info, uint8_t* key, size_t start) {
  SetBytes(info, key, start, true);
}
void SetHighBytes(const TKeyInformation& info, uint8_t* key, size_t start) {
  SetBytes(info, key, start, false);
}

void FillAllLowBytes(const TKeyInformation& info, uint8_t* key) { FillAll(info, key, true); }
void FillAllHighBytes(const TKeyInformation& info, uint8_t* key) { FillAll(info, key, false); }

bool IncLastByte(const TKeyInformation& info, uint8_t* key, size_t position, size_t length) {
  return StepKey(info, key, position, length, true);
}

bool DecLastByte(const TKeyInformation& info, uint8_t* key, size_t position, size_t length) {
  return StepKey(info, key, position, length, false);
}

bool IncKeyBuffer(const TKeyInformation& info, uint8_t* key, size_t length, bool inclusive) {
  return StepKeyBuffer(info, key, length, inclusive, true);
}

bool DecKeyBuffer(const TKeyInformation& info, uint8_t* key, size_t length, bool inclusive) {
  return StepKeyBuffer(info, key, length, inclusive, false);
}

}  // namespace vorlex
