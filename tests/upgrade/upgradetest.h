// Fixture of the upgrade tests: a scratch table directory and a separate
// private directory for the temporary files, old-format tables written by
// the old-format writer (a table with a field of every type, BLOBs, deleted
// slots and defaults), a runner that collects the log lines and progress of
// one upgrade, and readers of the upgraded table's records and files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/testfields.h"
#include "common/raisedcode.h"
#include "common/testutil.h"
#include "engine/format/blobblocks.h"
#include "engine/format/coding.h"
#include "engine/cursor/datacursor.h"
#include "engine/errors/errors.h"
#include "engine/format/fielddefs.h"
#include "engine/format/headers.h"
#include "engine/format/indexdefs.h"
#include "engine/maintenance/createalter.h"
#include "engine/maintenance/oldformats.h"
#include "engine/maintenance/repair.h"
#include "engine/maintenance/upgrade.h"
#include "engine/platform/osfile.h"
#include "engine/format/records.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"
#include "engine/storage/enginefile.h"

namespace vorlex {

// Lets gtest print a TOldValue in failure messages; it sits in the value's own namespace so
// argument-dependent lookup finds it.
inline void PrintTo(const TOldValue& value, std::ostream* os) { *os << OldValueToString(value); }

namespace test {

// Copies the key field numbers into KeyFields in the given order; the count is narrowed to
// uint8_t, so the list is expected to be short. The primary index in this file is built with an
// empty name.
inline TIndexDefinition Index(const std::string& name, std::vector<uint16_t> keyFields, bool unique = false) {
  TIndexDefinition d;
  d.IndexName = name;
  d.KeyUnique = unique;
  d.KeyFieldCount = static_cast<uint8_t>(keyFields.size());
  for (size_t k = 0; k < keyFields.size(); ++k) d.KeyFields[k] = keyFields[k];
  return d;
}

// Turns a calendar date into the engine's day count; a date that cannot be encoded records a
// non-fatal failure and yields 0.
inline int32_t Day(int y, int m, int d) {
  int32_t days = 0;
  EXPECT_TRUE(TryEncodeDays(y, m, d, days));
  return days;
}

// n bytes of a pattern that differs by seed.
inline std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  // Byte i is (i*31 + seed*7) mod 251, so every byte is 0..250; for seed 1, bytes 0 and 1 are 7
  // and 38, and another seed shifts the whole sequence.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed) * 7) % 251);
  return s;
}

// ---- the table with every field type ---------------------------------------------------------

enum : uint16_t {
  // Field numbers count from 1 in schema order, so schema.Fields is indexed by number - 1 and
  // kFieldCount equals the last number, 19.
  kCode = 1,
  kName,
  kFixed,
  kGuid,
  kWide,
  kBorn,
  kAt,
  kStamp,
  kActive,
  kSmall,
  kWord,
  kBig,
  kRate,
  kAmount,
  kRaw,
  kVar,
  kNotes,
  kPhoto,
  kSerial,
  kFieldCount = kSerial
};

// The standard texts of the defaults, minimums and maximums.
inline constexpr const char* kNameDefault = "abc";
inline constexpr const char* kBornDefault = "2001-02-03";
inline constexpr const char* kBornMinimum = "1900-01-01";
inline constexpr const char* kAtDefault = "12:30";
inline constexpr const char* kStampDefault = "CURRENT_TIMESTAMP";
inline constexpr const char* kRateDefault = "2.5";
inline constexpr const char* kAmountDefault = "12.5";
inline constexpr const char* kAmountMaximum = "99999.99";

// Primary index on Code, ByName (case-insensitive, descending) on Name,
// ByBorn on Born and Code.
inline TOldTableSchema EveryTypeSchema() {
  TOldTableSchema schema;
  // The order of these entries must match the enum above, because the defaults below and every
  // reader of a field number rely on it.
  schema.Fields = {PlainField("Code", TYPE_INT32),
                   PlainField("Name", TYPE_ZSTRING, 20),
                   PlainField("Fixed", TYPE_ZSTRING, 5, SUBTYPE_FIXED),
                   PlainField("Guid", TYPE_ZSTRING, TYPE_GUID_LENGTH, SUBTYPE_GUID),
                   PlainField("Wide", TYPE_ZSTRING, 10, SUBTYPE_UNICODE),
                   PlainField("Born", TYPE_DATE),
                   PlainField("At", TYPE_TIME),
                   PlainField("Stamp", TYPE_TIMESTAMP),
                   PlainField("Active", TYPE_BOOL),
                   PlainField("Small", TYPE_INT16),
                   PlainField("Word", TYPE_UINT16),
                   PlainField("Big", TYPE_INT64),
                   PlainField("Rate", TYPE_FLOAT),
                   PlainField("Amount", TYPE_BCD, 0, 0, 2),
                   PlainField("Raw", TYPE_BYTES, 4),
                   PlainField("Var", TYPE_VARBYTES, 6),
                   PlainField("Notes", TYPE_BLOB, 0, SUBTYPE_MEMO),
                   PlainField("Photo", TYPE_BLOB, 0, SUBTYPE_GRAPHIC),
                   PlainField("Serial", TYPE_INT32, 0, SUBTYPE_AUTOINC)};
  // Defaults, the minimum, the maximum and Required are set after the list because PlainField
  // takes none of them.
  auto& f = schema.Fields;
  f[kName - 1].Default = kNameDefault;
  f[kBorn - 1].Default = kBornDefault;
  f[kBorn - 1].Minimum = kBornMinimum;
  f[kAt - 1].Default = kAtDefault;
  f[kStamp - 1].Default = kStampDefault;
  f[kActive - 1].Default = "TRUE";
  f[kRate - 1].Default = kRateDefault;
  f[kAmount - 1].Default = kAmountDefault;
  f[kAmount - 1].Maximum = kAmountMaximum;
  f[kName - 1].Required = true;
  // The primary index has no name and is unique on Code alone.
  schema.PrimaryIndex = Index("", {kCode}, true);
  TIndexDefinition byName = Index("ByName", {kName});
  // Index takes no case or direction flags, so they are set on the copy before it is stored.
  byName.KeyCaseInsensitive = true;
  byName.KeyDescending = true;
  schema.SecondaryIndexes = {byName, Index("ByBorn", {kBorn, kCode})};
  return schema;
}

// The values of record i (from 1).
inline std::vector<TOldValue> EveryTypeValues(int i) {
  // Born for record 1 is one day after 1931-12-31, and each further record is one day later; At
  // for record 3 is 3250.
  const int32_t born = Day(1931, 12, 31) + i;
  const int32_t at = i * 1000 + 250;
  // Built with an explicit length because the bytes contain zeros; the two-byte units end with the
  // digit i mod 10 and a zero high byte.
  std::string wide = std::string("\xF1\0i\0", 4);
  wide += static_cast<char>('0' + i % 10);
  wide += '\0';
  // Six bytes with embedded zeros, so the length is given rather than taken from the literal.
  std::string var = std::string("\x03\0xyz\0", 6);
  // Per record: Code is i*10, the Guid's last group ends in the two digits 10 + i mod 90 (record 1
  // gives 11), Active alternates 1 and 0, Big is i times 2^40, and the memo for record 1 is 187
  // bytes; Photo is null for records 3, 6 and 9.
  return {TOldValue::Integer(i * 10),
          TOldValue::String("name" + std::to_string(i)),
          TOldValue::String("AB"),
          TOldValue::String("{01234567-89AB-CDEF-0123-4567890ABC" + std::to_string(10 + i % 90) + "}"),
          TOldValue::String(wide),
          TOldValue::Date(born),
          TOldValue::Time(at),
          TOldValue::TimeStamp(EncodeTimeStamp(born, at)),
          TOldValue::Integer(i % 2),
          TOldValue::Integer(-i),
          TOldValue::Integer(65535 - i),
          TOldValue::Integer(1099511627776LL * i),
          TOldValue::Float(i + 0.25),
          // Four decimals in a field of two: the old values kept four.
          TOldValue::BCD(125000 + i),
          TOldValue::Bytes(std::string("\x00\xFF\x01", 3) + static_cast<char>(i)),
          TOldValue::Bytes(var),
          // Records 4 and 8 have no memo; the others one of several blocks.
          i % 4 == 0 ? TOldValue::Null() : TOldValue::Bytes(Pattern(150 + 37 * static_cast<size_t>(i), i)),
          i % 3 == 0 ? TOldValue::Null() : TOldValue::Bytes(Pattern(40, 100 + i)),
          // A null auto-increment value takes the record's identifier.
          i == 6 ? TOldValue::Integer(600) : TOldValue::Null()};
}

// Records 1..count; the slots in `deleted` are deleted.
inline std::vector<TOldRecord> EveryTypeRecords(int count, const std::vector<int>& deleted) {
  // Record numbers match slot numbers from 1; an entry in deleted that is repeated or outside
  // 1..count changes nothing.
  std::vector<TOldRecord> records;
  for (int i = 1; i <= count; ++i) {
    TOldRecord record;
    record.Values = EveryTypeValues(i);
    // Deleted is ORed over the whole list, so a slot is deleted if any entry names it.
    for (int d : deleted) record.Deleted = record.Deleted || d == i;
    records.push_back(std::move(record));
  }
  return records;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  // Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Truncates first, so the file holds exactly these bytes afterwards.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What one upgrade reported.
struct TRun {
  // Every log line of the run, in the order reported.
  std::vector<std::string> Lines;
  // Every progress call as (step, percent), in order.
  std::vector<std::pair<std::string, int>> Progress;

  // Exact, whole-line match only.
  bool HasLine(const std::string& line) const {
    for (const std::string& l : Lines) {
      if (l == line) return true;
    }
    return false;
  }
  // The step names in the order they started.
  std::vector<std::string> Steps() const {
    // A step counts as started when it reports 0 percent; a step that reports 0 twice appears
    // twice.
    std::vector<std::string> steps;
    for (const auto& [step, percent] : Progress) {
      if (percent == 0) steps.push_back(step);
    }
    return steps;
  }
};

class UpgradeTest : public ::testing::Test {
 protected:
  // The private directory is set on the session before the table directory is opened; Session can
  // take Engine here because Engine is declared, and so built, first.
  UpgradeTest() : Session(Engine) {
    Session.FPrivateDirectory = Private.Path();
    Directory = &Session.OpenDirectory(Dir.Path());
  }
  // The directory is closed while the session still exists, then the session and engine settings
  // that tests may change are reset through the two Forget helpers.
  ~UpgradeTest() override {
    if (Directory) Session.CloseDirectory(*Directory);
    ForgetSessionCursorSettings(Session);
    ForgetMaintenanceSettings(Engine);
  }

  // Writes an old-format table into the table directory.
  TOldTableImage WriteOld(const std::string& name, const TOldTableSchema& schema,
                          const std::vector<TOldRecord>& records, TOldTableOptions options) {
    // The image is returned so a test can later check with ExpectOldTable that the old files were
    // left byte for byte.
    TOldTableImage image = BuildOldTable(name, schema, records, options);
    WriteOldTable(Dir.Path(), name, image);
    return image;
  }

  // Upgrades a table; `progress` and `log` run before the report is taken
  // (a test may throw from them).
  TRun Upgrade(const std::string& name,
               const std::function<void(const std::string& step, int percent)>& progress = {},
               const std::function<void(const std::string& line)>& log = {}) {
    // A thin wrapper; a test whose callback throws calls UpgradeInto with its own TRun so the
    // lines gathered before the throw survive.
    TRun run;
    UpgradeInto(run, name, progress, log);
    return run;
  }
  void UpgradeInto(TRun& run, const std::string& name,
                   const std::function<void(const std::string& step, int percent)>& progress = {},
                   const std::function<void(const std::string& line)>& log = {}) {
    // The upgrade works on an exclusive cursor over the named table.
    TDataCursor cursor(*Directory, name);
    cursor.SetExclusive(true);
    TRepairCallbacks callbacks;
    // The test's callback runs before the line is stored, so if it throws, that line is missing
    // from run.Lines.
    callbacks.Log = [&](void*, const std::string& line) {
      if (log) log(line);
      run.Lines.push_back(line);
    };
    // Same order as the log: a throwing progress callback leaves its own call out of run.Progress.
    callbacks.Progress = [&](void*, const std::string& step, int percent) {
      if (progress) progress(step, percent);
      run.Progress.emplace_back(step, percent);
    };
    UpgradeTable(cursor, true, true, callbacks);
  }

  // Verify (or repair) log lines between the started and completed lines;
  // empty for a clean table.
  std::vector<std::string> Faults(const std::string& name, bool verifyOnly = true) {
    // Only the log callback is set, so progress from the check is not collected.
    std::vector<std::string> lines;
    TDataCursor cursor(*Directory, name);
    cursor.SetExclusive(true);
    TRepairCallbacks callbacks;
    callbacks.Log = [&](void*, const std::string& line) { lines.push_back(line); };
    RepairTable(cursor, verifyOnly, false, true, true, false, false, callbacks);
    // With fewer than two lines there is no started and completed pair to strip, so the lines are
    // returned whole.
    if (lines.size() < 2) return lines;
    // Drops the first and last line, leaving only what lies between them.
    return std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
  }

  // ---- the upgraded table ----

  // A field's value in the old writer's terms (BLOB values as bytes).
  static TOldValue ValueOf(TDataCursor& c, std::vector<uint8_t>& record, uint16_t fieldNum) {
    using namespace coding;
    // BLOB fields are read through the BLOB calls; every other type is copied out of the record
    // buffer.
    const TFieldDefinition& field = c.GetFieldDefinition(fieldNum);
    if (field.DataType == TYPE_BLOB) {
      int32_t size = 0;
      // Opening read-only yields the BLOB's size; the whole BLOB is then read in one call from
      // offset 0 and freed.
      c.OpenBlob(fieldNum, record.data(), BLOB_OPENREADONLY, false, false, size);
      std::string bytes(static_cast<size_t>(size), '\0');
      int32_t actual = 0;
      if (size > 0) c.GetBlob(fieldNum, record.data(), 0, reinterpret_cast<uint8_t*>(bytes.data()), size, actual);
      c.FreeBlob(fieldNum, record.data());
      // A BLOB of size 0 comes back as Null, so an empty BLOB and an absent one compare the same.
      return size == 0 ? TOldValue::Null() : TOldValue::Bytes(bytes);
    }
    bool blank = false;
    // The buffer is the field's full DataSize, which bounds each string scan below.
    std::vector<uint8_t> value(field.DataSize, 0);
    c.GetField(fieldNum, record.data(), blank, value.data());
    if (blank) return TOldValue::Null();
    const uint8_t* v = value.data();
    switch (field.DataType) {
      case TYPE_ZSTRING: {
        size_t n = 0;
        // Unicode text ends at the first two-byte zero unit; other text at the first zero byte, or
        // at the buffer's end if none, so "AB" in the five-byte Fixed field reads back as "AB".
        if (field.SubType == SUBTYPE_UNICODE) {
          while (n + 1 < value.size() && (v[n] != 0 || v[n + 1] != 0)) n += 2;
        } else {
          while (n < value.size() && v[n] != 0) ++n;
        }
        return TOldValue::String(std::string(reinterpret_cast<const char*>(v), n));
      }
      case TYPE_DATE: return TOldValue::Date(GetI32(v));
      case TYPE_TIME: return TOldValue::Time(GetI32(v));
      case TYPE_TIMESTAMP: return TOldValue::TimeStamp(GetF64(v));
      case TYPE_BOOL:
      // BOOL is read as a 16-bit unsigned integer, matching the writer's Integer(i % 2).
      case TYPE_UINT16: return TOldValue::Integer(GetU16(v));
      case TYPE_INT16: return TOldValue::Integer(GetI16(v));
      case TYPE_INT32: return TOldValue::Integer(GetI32(v));
      case TYPE_INT64: return TOldValue::Integer(GetI64(v));
      case TYPE_FLOAT: return TOldValue::Float(GetF64(v));
      case TYPE_BCD: {
        int64_t fixed = 0;
        // The BCD bytes become a fixed-point integer; a failed conversion is a non-fatal failure
        // and the value stays 0.
        EXPECT_TRUE(BCDToCurrency(v, fixed));
        return TOldValue::BCD(fixed);
      }
      // Bytes and VarBytes fields come back as all DataSize bytes, unused tail included.
      default: return TOldValue::Bytes(std::string(reinterpret_cast<const char*>(v), value.size()));
    }
  }

  struct TRow {
    // The engine's identifier for the record, read from the record buffer.
    int32_t RecordID = 0;
    std::vector<TOldValue> Values;
  };

  // The live records in physical order, read through a cursor opened the
  // normal way (header checks included).
  std::vector<TRow> Rows(const std::string& name) {
    // Opened without SetExclusive, with the ordinary open, so the upgraded headers must pass the
    // normal checks.
    TDataCursor c(*Directory, name);
    c.OpenCursor();
    c.SetIndexPos(PHYSICAL_INDEX_POS);
    std::vector<TRow> rows;
    // One buffer of the record size is reused for every record; each field value is copied out
    // before the next read.
    std::vector<uint8_t> record(c.GetRecordSize(), 0);
    c.SetToBegin();
    // Reading stops at the first nonzero result from GetNextRecord.
    while (c.GetNextRecord(record.data()) == 0) {
      TRow row;
      row.RecordID = c.GetRecordID(record.data());
      for (uint16_t f = 1; f <= c.GetFieldCount(); ++f) row.Values.push_back(ValueOf(c, record, f));
      rows.push_back(std::move(row));
    }
    c.CloseCursor();
    return rows;
  }

  // ---- files ----

  std::string PathOf(const std::string& name, const char* extension) const { return Dir.File(name + extension); }
  static bool Exists(const std::string& path) { return os::FileExists(path); }
  // Names of the files in a directory.
  static std::vector<std::string> Files(const std::string& directory) {
    std::vector<std::string> names;
    // The pattern is directory followed directly by *, and only each entry's name is kept.
    for (const os::FindEntry& entry : os::FindFiles(directory + "*", false)) names.push_back(entry.Name);
    return names;
  }

  // The old files are exactly the ones written.
  void ExpectOldTable(const std::string& name, const TOldTableImage& image) {
    // Each old file must still be byte for byte what WriteOld wrote.
    EXPECT_EQ(ReadFile(PathOf(name, ".dat")), image.Data);
    EXPECT_EQ(ReadFile(PathOf(name, ".idx")), image.Index);
    // The BLOB file is checked only when the image has one.
    if (image.HasBlobFile) {
      EXPECT_EQ(ReadFile(PathOf(name, ".blb")), image.Blob);
    }
    // None of the three files with these extensions may remain beside the old table.
    for (const char* extension : {".dup", ".iup", ".bup"}) EXPECT_FALSE(Exists(PathOf(name, extension)));
  }

  TDataHeader DataHeader(const std::string& name) {
    TDataHeader header;
    // The data header is decoded from the start of the data file.
    DecodeDataHeader(ReadFile(PathOf(name, ".dat")).data(), header);
    return header;
  }
  std::vector<TFieldDefinition> Fields(const std::string& name) {
    const std::vector<uint8_t> bytes = ReadFile(PathOf(name, ".dat"));
    TDataHeader header;
    DecodeDataHeader(bytes.data(), header);
    std::vector<TFieldDefinition> fields;
    for (size_t i = 0; i < header.FieldCount; ++i) {
      // Field definitions follow the header at a fixed size each, so definition i starts at
      // HEADER_SIZE + i * FIELD_DEFINITION_SIZE.
      fields.push_back(DecodeFieldDefinition(bytes.data() + HEADER_SIZE + i * FIELD_DEFINITION_SIZE));
    }
    return fields;
  }
  // The bytes of record slot `number` of the upgraded data file.
  std::vector<uint8_t> Slot(const std::string& name, int32_t number) {
    const std::vector<uint8_t> bytes = ReadFile(PathOf(name, ".dat"));
    TDataHeader header;
    DecodeDataHeader(bytes.data(), header);
    // Slots count from 1 and begin right after the field definitions; slot n starts (n - 1) record
    // lengths after that point.
    const size_t at = DataFileHeaderSizeOf(header.FieldCount) + static_cast<size_t>(number - 1) * header.RecordLength;
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + header.RecordLength));
  }
  // The same layout rule as Fields: header plus one fixed-size definition per field.
  static size_t DataFileHeaderSizeOf(size_t fieldCount) { return HEADER_SIZE + fieldCount * FIELD_DEFINITION_SIZE; }
  TIndexHeader IndexHeader(const std::string& name) {
    TIndexHeader header;
    DecodeIndexHeader(ReadFile(PathOf(name, ".idx")).data(), header);
    return header;
  }
  TIndexDefinition IndexDefinition(const std::string& name, uint8_t pos) {
    const std::vector<uint8_t> bytes = ReadFile(PathOf(name, ".idx"));
    // Index definition pos starts at INDEX_DEFINITIONS_OFFSET + pos * INDEX_DEFINITION_SIZE in the
    // index file.
    return DecodeIndexDefinition(bytes.data() + INDEX_DEFINITIONS_OFFSET + pos * INDEX_DEFINITION_SIZE);
  }

  // Declaration order is construction order: both directories and Engine exist before Session is
  // built.
  TempDir Dir;
  TempDir Private;
  TDataEngine Engine;
  TDataSession Session;
  // Points into the session; it is set in the constructor and closed in the destructor.
  TDataDirectory* Directory = nullptr;
};

}  // namespace test
}  // namespace vorlex
