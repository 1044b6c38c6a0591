/*
 * Reads and writes the 25-byte slot header at fixed offsets, hashes the slot body, advances
 * identifier counters, and stores string, Boolean and raw field values. Every function takes a
 * byte span holding one slot; the header accessors assert it is at least the header long. The
 * value writers get their bytes from FieldValueArea and then set the null-indicator byte at
 * field.Offset. The hash starts after the header, so changing status, number, identifier or the
 * stored hash never changes it.
 */
#include "engine/format/records.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/format/coding.h"
#include "engine/errors/errors.h"

namespace vorlex {

using namespace coding;

// ---- record slot header -----------------------------------------------------

uint8_t GetRecordStatus(std::span<const uint8_t> record) {
  assert(record.size() >= RECORD_HEADER_SIZE);
  return GetU8(&record[rec::kStatus]);
}

void SetRecordStatus(std::span<uint8_t> record, uint8_t status) {
  assert(record.size() >= RECORD_HEADER_SIZE);
  PutU8(&record[rec::kStatus], status);
}

// The status is read first, so a live slot, whose number bytes hold its own number, reports 0
// rather than that number.
int32_t GetRecordNextFreeNumber(std::span<const uint8_t> record) {
  return GetRecordStatus(record) == RECORD_DELETED ? GetI32(&record[rec::kNumber]) : 0;
}

void SetRecordNextFreeNumber(std::span<uint8_t> record, int32_t number) {
  assert(record.size() >= RECORD_HEADER_SIZE);
  PutI32(&record[rec::kNumber], number);
}

int32_t GetRecordOriginalNumber(std::span<const uint8_t> record) {
  assert(record.size() >= RECORD_HEADER_SIZE);
  return GetI32(&record[rec::kNumber]);
}

void SetRecordOriginalNumber(std::span<uint8_t> record, int32_t number) {
  assert(record.size() >= RECORD_HEADER_SIZE);
  PutI32(&record[rec::kNumber], number);
}

int32_t GetRecordID(std::span<const uint8_t> record) {
  assert(record.size() >= RECORD_HEADER_SIZE);
  return GetI32(&record[rec::kRecordID]);
}

void SetRecordID(std::span<uint8_t> record, int32_t id) {
  assert(record.size() >= RECORD_HEADER_SIZE);
  PutI32(&record[rec::kRecordID], id);
}

TMD5Digest GetRecordHash(std::span<const uint8_t> record) {
  assert(record.size() >= RECORD_HEADER_SIZE);
  TMD5Digest hash;
  std::memcpy(hash.Bytes.data(), &record[rec::kRecordHash], hash.Bytes.size());
  return hash;
}

void SetRecordHash(std::span<uint8_t> record, const TMD5Digest& hash) {
  assert(record.size() >= RECORD_HEADER_SIZE);
  std::memcpy(&record[rec::kRecordHash], hash.Bytes.data(), hash.Bytes.size());
}

TMD5Digest CalcRecordHash(std::span<const uint8_t> record, std::span<const TFieldDefinition> fields,
                          bool isResultSet) {
  // A slot no longer than the header hashes as the empty buffer.
  if (record.size() <= RECORD_HEADER_SIZE) return MD5Buffer(nullptr, 0);
  std::span<const uint8_t> body = record.subspan(RECORD_HEADER_SIZE);
  bool hasBlobs = std::any_of(fields.begin(), fields.end(),
                              [](const TFieldDefinition& d) { return d.DataType == TYPE_BLOB; });
  // With no BLOB fields and no result set nothing is masked, so the body is hashed in place
  // without a copy, and hidden fields then count toward the hash.
  if (!hasBlobs && !isResultSet) return MD5Buffer(body.data(), body.size());

  std::vector<uint8_t> copy(body.begin(), body.end());
  for (const TFieldDefinition& d : fields) {
    if (d.ExpressionField || (d.DataType != TYPE_BLOB && !d.Hidden)) continue;
    // The field's null-indicator byte and value, kept inside the slot.
    size_t from = std::max<size_t>(d.Offset, RECORD_HEADER_SIZE);
    // Slot offsets become copy indexes by subtracting the header size: Offset 30 with DataSize 8
    // zeroes slot bytes 30..38, which are copy indexes 5..13. Clamping keeps an offset or size
    // past either end of the slot inside the copy.
    size_t to = std::min<size_t>(static_cast<size_t>(d.Offset) + 1u + d.DataSize, record.size());
    if (from < to)
      std::fill(copy.begin() + (from - RECORD_HEADER_SIZE), copy.begin() + (to - RECORD_HEADER_SIZE), 0);
  }
  return MD5Buffer(copy.data(), copy.size());
}

int32_t NextIdentifier(int32_t last) {
  // Testing for the maximum before adding avoids signed overflow: 5 gives 6, while 2147483647 and
  // -3 both give 1.
  if (last < 0 || last == std::numeric_limits<int32_t>::max()) return 1;
  return last + 1;
}

// ---- storing field values ---------------------------------------------------

namespace {

std::string AsciiCase(std::string_view text, bool toUpper) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII letters change, by 0x20, the distance between an ASCII letter's two cases; all
    // other bytes are kept.
    if (toUpper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    if (!toUpper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }
  return out;
}

// The text up to its first NUL, at most maxLen characters.
std::string_view CutAtNul(std::string_view text, size_t maxLen) {
  text = text.substr(0, std::min(text.size(), maxLen));
  size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

}  // namespace

void PutStringField(std::span<uint8_t> record, const TFieldDefinition& field, std::string_view value,
                    const TCaseMapper& caseMapper, const std::string& tableName) {
  std::span<uint8_t> area = FieldValueArea(record, field, tableName);
  // Zeroing first removes the tail of a longer previous value and leaves the terminator in place.
  std::fill(area.begin(), area.end(), 0);
  // One byte of the area is kept for the terminator.
  const size_t maxLen = area.empty() ? 0 : area.size() - 1;
  // With a 10-byte area at most 9 characters are kept, so "abc\0def" stores "abc" and a
  // 12-character value keeps its first 9.
  std::string text(CutAtNul(value, maxLen));
  if (field.SubType != SUBTYPE_FIXED) {
    // For example, "ab  " is stored as "ab", and an all-blank value becomes empty.
    size_t end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
  }
  if (field.CharCase == LOWER_CASE || field.CharCase == UPPER_CASE) {
    bool toUpper = field.CharCase == UPPER_CASE;
    text = caseMapper ? caseMapper(text, toUpper) : AsciiCase(text, toUpper);
    // The mapper may change the length, so the result is cut again to fit.
    text = std::string(CutAtNul(text, maxLen));
  }
  if (!text.empty()) std::memcpy(area.data(), text.data(), text.size());
  // The indicator is 1 only when text was stored, so an empty or all-blank value reads back as
  // null.
  record[field.Offset] = text.empty() ? 0 : 1;
}

std::string GetStringField(std::span<const uint8_t> record, const TFieldDefinition& field,
                           const std::string& tableName) {
  std::span<const uint8_t> area = FieldValueArea(record, field, tableName);
  // A null field reads as empty without looking at the value bytes. Otherwise the text ends at the
  // first NUL or at the end of the area.
  if (record[field.Offset] == 0) return {};
  std::string_view text(reinterpret_cast<const char*>(area.data()), area.size());
  return std::string(CutAtNul(text, area.size()));
}

void PutBooleanField(std::span<uint8_t> record, const TFieldDefinition& field, uint16_t value,
                     const std::string& tableName) {
  std::span<uint8_t> area = FieldValueArea(record, field, tableName);
  // A Boolean needs two value bytes; a smaller area raises VORLEX_HEADERCORRUPT, naming the field
  // and the table.
  if (area.size() < 2)
    RaiseError(VORLEX_HEADERCORRUPT, {.FieldName = field.FieldName, .TableName = tableName});
  std::fill(area.begin(), area.end(), 0);
  // A value of 2 or 0xFFFF is stored as 1, and the field is always marked non-null.
  PutU16(area.data(), value > 1 ? 1 : value);
  record[field.Offset] = 1;
}

void PutRawField(std::span<uint8_t> record, const TFieldDefinition& field, std::span<const uint8_t> value,
                 const std::string& tableName) {
  std::span<uint8_t> area = FieldValueArea(record, field, tableName);
  // An 8-byte area given 3 bytes gets those 3 followed by five zeros; given 12, it keeps the first
  // 8. Even an empty value is marked non-null.
  size_t n = std::min(value.size(), area.size());
  std::copy_n(value.begin(), n, area.begin());
  std::fill(area.begin() + static_cast<ptrdiff_t>(n), area.end(), 0);
  record[field.Offset] = 1;
}

}  // namespace vorlex
