// Fuzz target of the earlier formats: arbitrary bytes become the three files
// of a table (see fuzztable.h), which the old-format reader reads through
// and the upgrade then brings to the current format, in memory.
//
// Nothing may crash, hang, leak or read out of bounds, and the only error
// either may raise is the engine's. Beyond that:
// - an upgrade that fails leaves the old files exactly as they were, and
//   no temporary file behind: it does not fail in its final repair, after
//   the new files took the table's place (what the reader reads, the
//   upgrade writes as a sound table);
// - an upgrade that succeeds on a table of an earlier version gives a table
//   that opens, reads to the end and verifies clean, and, unless its log
//   reports the record, every live record the reader reads comes back with
//   the same identifier and values (a damaged table is an error or a
//   report, never a silent success with other data), and its repair found
//   nothing it could not fix.
// A data file whose version byte says current or later is left alone by the
// upgrade; it is only read.
#include <cstdint>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine/format/coding.h"
#include "engine/cursor/datacursor.h"
#include "engine/errors/errors.h"
#include "engine/format/fielddefs.h"
#include "engine/maintenance/oldformats.h"
#include "engine/maintenance/upgrade.h"
#include "engine/platform/osfile.h"
#include "engine/format/records.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"
#include "fuzz/fuzztable.h"
#include "fuzz/tablecheck.h"

namespace vorlex::fuzz {
namespace {

using namespace coding;

struct TFuzzEngine {
  TDataEngine Engine;
  TDataSession Session{Engine};
  TDataDirectory* Directory = nullptr;
  TFuzzEngine() { Directory = &Session.OpenDirectory("Memory"); }
};

TFuzzEngine& FuzzEngine() {
  // Kept for the life of the process.
  static TFuzzEngine* engine = new TFuzzEngine;
  return *engine;
}

// What the old-format reader reads of the input.
struct TOldTable {
  bool Read = false;  // every part was read without error
  std::vector<TOldFieldDefinition> Fields;
  // The live records by identifier; identifiers that occur twice are left
  // out (the repair gives one of them a new identifier).
  std::map<int32_t, std::vector<TOldValue>> Live;
  size_t LiveCount = 0;
};

std::unique_ptr<TOldFile> MemoryFile(const std::vector<uint8_t>& bytes) {
  return bytes.empty() ? nullptr : MakeOldMemoryFile(bytes);
}

TOldTable ReadOld(const TTableFiles& files) {
  TOldTable old;
  if (files.Data.empty()) return old;
  try {
    TOldTableReader reader(MemoryFile(files.Data), MemoryFile(files.Index), MemoryFile(files.Blob), kTableName);
    old.Fields = reader.Fields();
    if (reader.HasIndexFile()) {
      reader.IndexHeader();
      reader.ReadTextIndexPages();
    }
    if (reader.DataHeader().BlobFieldCount > 0 && reader.HasBlobFile()) {
      reader.BlobHeader();
      for (int32_t n = 1; n <= reader.BlobBlockCount(); ++n) reader.ReadBlobBlock(n);
    }
    std::set<int32_t> twice;
    for (int32_t n = 1; n <= reader.SlotCount(); ++n) {
      const TOldRecordSlot slot = reader.ReadSlot(n);
      if (slot.Deleted()) continue;
      ++old.LiveCount;
      std::vector<TOldValue> values = reader.GetValues(slot);
      if (!old.Live.emplace(slot.RecordID, std::move(values)).second) twice.insert(slot.RecordID);
    }
    for (int32_t id : twice) old.Live.erase(id);
    old.Read = true;
  } catch (const EVORLEXEngineError&) {
  }
  return old;
}

// A field's value in the reader's terms (BLOB values as bytes, an empty
// one as null).
TOldValue ValueOf(TDataCursor& c, std::vector<uint8_t>& record, uint16_t fieldNum) {
  const TFieldDefinition& field = c.GetFieldDefinition(fieldNum);
  if (field.DataType == TYPE_BLOB) {
    int32_t size = 0;
    c.OpenBlob(fieldNum, record.data(), BLOB_OPENREADONLY, false, false, size);
    std::string bytes(static_cast<size_t>(std::max(size, 0)), '\0');
    int32_t actual = 0;
    if (size > 0) c.GetBlob(fieldNum, record.data(), 0, reinterpret_cast<uint8_t*>(bytes.data()), size, actual);
    c.FreeBlob(fieldNum, record.data());
    return bytes.empty() ? TOldValue::Null() : TOldValue::Bytes(bytes);
  }
  bool blank = false;
  std::vector<uint8_t> value(field.DataSize, 0);
  c.GetField(fieldNum, record.data(), blank, value.data());
  if (blank) return TOldValue::Null();
  const uint8_t* v = value.data();
  switch (field.DataType) {
    case TYPE_ZSTRING: {
      size_t n = 0;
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
    case TYPE_UINT16: return TOldValue::Integer(GetU16(v));
    case TYPE_INT16: return TOldValue::Integer(GetI16(v));
    case TYPE_INT32: return TOldValue::Integer(GetI32(v));
    case TYPE_INT64: return TOldValue::Integer(GetI64(v));
    case TYPE_FLOAT: return TOldValue::Float(GetF64(v));
    case TYPE_BCD: {
      int64_t fixed = 0;
      if (!BCDToCurrency(v, fixed)) return TOldValue::Bytes(std::string(reinterpret_cast<const char*>(v), value.size()));
      return TOldValue::BCD(fixed);
    }
    default: return TOldValue::Bytes(std::string(reinterpret_cast<const char*>(v), value.size()));
  }
}

bool SameValue(const TOldValue& a, const TOldValue& b) {
  auto empty = [](const TOldValue& v) { return v.IsNull() || (v.Kind == TOldValue::TKind::Bytes && v.Data.empty()); };
  if (empty(a) || empty(b)) return empty(a) && empty(b);
  if (a.Kind != b.Kind) return false;
  // Floating-point values compare by their bits (a NaN stays a NaN).
  if (a.Kind == TOldValue::TKind::Float || a.Kind == TOldValue::TKind::TimeStamp)
    return std::memcmp(&a.Real, &b.Real, sizeof a.Real) == 0;
  return a == b;
}

// What the upgrade's log says about the records.
struct TReported {
  std::set<int32_t> RecordIDs;
  bool AnyRecord = false;  // some line names a record
  bool AnyBlob = false;    // some line is about BLOB values or blocks
  bool Unfixable = false;
};

TReported ReportedIn(const std::vector<std::string>& lines) {
  static const std::regex kLogical("logical record ID of (-?[0-9]+)");
  static const std::regex kRecordID("Record ID (-?[0-9]+) for physical record");
  TReported r;
  for (const std::string& line : lines) {
    std::smatch m;
    if (std::regex_search(line, m, kLogical) || std::regex_search(line, m, kRecordID)) {
      r.RecordIDs.insert(static_cast<int32_t>(std::stoll(m[1].str())));
    }
    if (line.find("physical record #") != std::string::npos) r.AnyRecord = true;
    if (line.find("BLOB") != std::string::npos) r.AnyBlob = true;
    if (line.find("cannot be fixed") != std::string::npos) r.Unfixable = true;
  }
  return r;
}

std::string Describe(int32_t id, size_t field, const TOldValue& was, const TOldValue& is) {
  return "record " + std::to_string(id) + ", field " + std::to_string(field + 1) + ": was " + OldValueToString(was) +
         ", is " + OldValueToString(is);
}

// The upgraded table against what the reader read.
void CompareRecords(TDataDirectory& directory, const TOldTable& old, const std::vector<std::string>& log) {
  const TReported reported = ReportedIn(log);
  TDataCursor c(directory, kTableName);
  c.OpenCursor();
  if (c.GetFieldCount() != old.Fields.size()) {
    Finding("the upgraded table has other fields", log,
            std::to_string(old.Fields.size()) + " fields became " + std::to_string(c.GetFieldCount()));
  }
  c.SetIndexPos(PHYSICAL_INDEX_POS);
  std::vector<uint8_t> record(c.GetRecordSize(), 0);
  std::map<int32_t, std::vector<TOldValue>> rows;
  size_t count = 0;
  c.SetToBegin();
  while (c.GetNextRecord(record.data()) == 0) {
    ++count;
    std::vector<TOldValue> values;
    for (uint16_t f = 1; f <= c.GetFieldCount(); ++f) values.push_back(ValueOf(c, record, f));
    rows.emplace(c.GetRecordID(record.data()), std::move(values));
  }
  c.CloseCursor();

  if (!reported.AnyRecord && count != old.LiveCount) {
    Finding("the upgrade changed the number of records without a word", log,
            std::to_string(old.LiveCount) + " live records became " + std::to_string(count));
  }
  for (const auto& [id, was] : old.Live) {
    if (reported.RecordIDs.count(id)) continue;
    const auto it = rows.find(id);
    if (it == rows.end()) {
      if (reported.AnyRecord) continue;
      Finding("a record went missing in the upgrade without a word", log, "record " + std::to_string(id));
    }
    const std::vector<TOldValue>& is = it->second;
    for (size_t f = 0; f < was.size() && f < is.size(); ++f) {
      const TOldFieldDefinition& field = old.Fields[f];
      // A null auto-increment value is given one.
      if (field.DataType == TYPE_INT32 && field.SubType == SUBTYPE_AUTOINC && was[f].IsNull()) continue;
      if (field.DataType == TYPE_BLOB && reported.AnyBlob) continue;
      if (!SameValue(was[f], is[f])) {
        Finding("the upgrade changed a value without a word", log, Describe(id, f, was[f], is[f]));
      }
    }
  }
}

// The files of the in-memory store but the directory's lock file.
std::set<std::string> MemoryFiles(TDataDirectory& directory) {
  TDataEngine& engine = directory.FDataEngine;
  std::vector<std::string> names;
  engine.GetFileNames(true, os::IncludeTrailingBackslash(directory.FDirectoryName) + "*", names);
  std::set<std::string> files;
  for (std::string& name : names)
    if (!os::SameName(name, engine.FLockFileName)) files.insert(std::move(name));
  return files;
}

std::string Names(const std::set<std::string>& files) {
  std::string text;
  for (const std::string& name : files) text += (text.empty() ? "" : " ") + name;
  return text;
}

}  // namespace
}  // namespace vorlex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlex;
  using namespace vorlex::fuzz;
  TFuzzEngine& fuzz = FuzzEngine();
  TDataDirectory& directory = *fuzz.Directory;
  const std::set<std::string> filesBefore = MemoryFiles(directory);
  const TTableFiles input = Unpack(data, size);

  const TOldTable old = ReadOld(input);

  PlaceTable(directory, input);
  const std::set<std::string> filesPlaced = MemoryFiles(directory);
  std::vector<std::string> log;
  bool repairStarted = false;
  bool completed = false;
  std::string error;
  {
    TDataCursor cursor(directory, kTableName);
    cursor.SetExclusive(true);
    TRepairCallbacks callbacks;
    callbacks.Log = [&](void*, const std::string& line) {
      log.push_back(line);
      if (line.rfind("Repair of table ", 0) == 0) repairStarted = true;
    };
    try {
      UpgradeTable(cursor, false, true, callbacks);
      completed = true;
    } catch (const EDatabaseError& e) {
      error = e.what();
    }
  }

  const bool earlierVersion = input.Data.size() > 8 && input.Data[8] < VERSION_NUMBER;
  if (!completed && !repairStarted) {
    const TTableFiles after = ReadTable(directory);
    if (after.Data != input.Data || after.Index != input.Index || after.Blob != input.Blob) {
      Finding("a failed upgrade changed the old files", log, error);
    }
    if (const std::set<std::string> now = MemoryFiles(directory); now != filesPlaced) {
      Finding("a failed upgrade left files behind", log, error + "\nfiles: " + Names(now));
    }
  } else if (!completed) {
    Finding("the upgrade put in place a table its repair cannot handle", log, error);
  } else if (earlierVersion) {
    const TReported reported = ReportedIn(log);
    if (reported.Unfixable) Finding("the upgrade succeeded on a table its repair could not fix", log, "");
    {
      const TRunResult verify = RunRepair(directory, true);
      if (!verify.Completed) Finding("the upgraded table cannot be verified", log, verify.Error);
      if (!verify.Result) {
        std::string lines;
        for (const std::string& line : verify.Lines) lines += "  " + line + "\n";
        Finding("the upgraded table does not verify clean", log, lines);
      }
      try {
        ReadAll(directory, true);
        if (old.Read) CompareRecords(directory, old, log);
      } catch (const EDatabaseError& e) {
        Finding("the upgraded table cannot be read", log, e.what());
      }
    }
  }
  RemoveTableFiles(directory);
  if (const std::set<std::string> now = MemoryFiles(directory); now != filesBefore) {
    Finding("the upgrade left files behind", log, error + "\nfiles: " + Names(now));
  }
  return 0;
}
