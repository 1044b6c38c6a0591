// Fixture of the verify and repair tests: a scratch directory with a small
// table (integer primary key, a case-insensitive name index, a city index,
// a memo and an auto-increment field), helpers that damage its files byte by
// byte, and a runner that collects the log lines and progress reports of one
// verify or repair.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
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
#include "engine/maintenance/repair.h"
#include "engine/format/pages.h"
#include "engine/format/records.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"
#include "engine/storage/datatable.h"

namespace vorlex::test {

inline TIndexDefinition Index(const std::vector<TFieldDefinition>& fields, const std::string& name,
                              std::vector<uint16_t> keyFields, bool unique, bool caseInsensitive = false,
                              uint8_t compression = NO_COMPRESS) {
  TIndexDefinition d;
  d.IndexName = name;
  d.KeyUnique = unique;
  d.KeyCaseInsensitive = caseInsensitive;
  d.KeyCompressionType = compression;
  d.KeyFieldCount = static_cast<uint8_t>(keyFields.size());
  uint32_t size = 0;
  for (size_t i = 0; i < keyFields.size(); ++i) {
    d.KeyFields[i] = keyFields[i];
    const TFieldDefinition& f = fields[keyFields[i] - 1];
    size += (f.DataType == TYPE_BCD ? 8u : f.DataSize) + 1u;
  }
  d.KeySize = static_cast<uint16_t>(size + (unique ? 0 : KEY_RECORDID_SUFFIX_SIZE));
  return d;
}

inline constexpr uint16_t F_CODE = 1;
inline constexpr uint16_t F_NAME = 2;
inline constexpr uint16_t F_CITY = 3;
inline constexpr uint16_t F_NOTES = 4;
inline constexpr uint16_t F_SERIAL = 5;

// Code INTEGER (primary), Name VARCHAR(20) (ByName: case-insensitive,
// non-unique, compressed), City VARCHAR(10) (ByCity: non-unique), Notes MEMO,
// Serial AUTOINC. Pages of 1024 bytes and BLOB blocks of 64 bytes (46 bytes
// of data each), so that a few records make several pages and chains.
inline TCreateTableParams StandardTable() {
  TCreateTableParams p;
  p.FieldDefinitions = {Field("Code", TYPE_INT32), Field("Name", TYPE_ZSTRING, 20),
                        Field("City", TYPE_ZSTRING, 10), Field("Notes", TYPE_BLOB, 0, SUBTYPE_MEMO),
                        Field("Serial", TYPE_INT32, 0, SUBTYPE_AUTOINC)};
  LayoutFields(p.FieldDefinitions);
  p.NewIndexPageSize = 1024;
  p.NewBlobBlockSize = 64;
  p.IndexDefinitions[0] = Index(p.FieldDefinitions, "", {F_CODE}, true);
  p.IndexDefinitions[1] = Index(p.FieldDefinitions, "ByName", {F_NAME}, false, true, BOTH_COMPRESS);
  p.IndexDefinitions[2] = Index(p.FieldDefinitions, "ByCity", {F_CITY}, false);
  p.IndexCount = 2;
  return p;
}

// What one verify or repair reported.
struct TRun {
  bool Result = false;
  std::vector<std::string> Lines;
  std::vector<std::pair<std::string, int>> Progress;

  // The lines between the started and the completed line.
  std::vector<std::string> Faults() const {
    if (Lines.size() < 2) return Lines;
    return std::vector<std::string>(Lines.begin() + 1, Lines.end() - 1);
  }
  bool HasLine(const std::string& line) const {
    for (const std::string& l : Lines) {
      if (l == line) return true;
    }
    return false;
  }
};

class RepairTest : public ::testing::Test {
 protected:
  RepairTest() : Session(Engine), Directory(&Session.OpenDirectory(Dir.Path())) {}
  ~RepairTest() override {
    Cursors.clear();
    if (Directory) Session.CloseDirectory(*Directory);
    ForgetSessionCursorSettings(Session);
  }

  void Create(const std::string& name, const TCreateTableParams& params) {
    TDataTable& table = Directory->CreateDataTable(name, params);
    Directory->CloseDataTable(table, false, false);
  }

  TDataCursor& Open(const std::string& name) {
    auto cursor = std::make_unique<TDataCursor>(*Directory, name);
    cursor->OpenCursor();
    Cursors.push_back(std::move(cursor));
    return *Cursors.back();
  }

  void CloseAll() { Cursors.clear(); }

  // Records 1..count: code i * 10, name "name<i>", city "city<i % 3>", and
  // every record whose number is in `withNotes` a memo of notesLength bytes.
  void Fill(const std::string& name, int count, const std::vector<int>& withNotes = {},
            int notesLength = 120) {
    TDataCursor& c = Open(name);
    for (int i = 1; i <= count; ++i) {
      std::vector<uint8_t> r(c.GetRecordSize(), 0);
      c.InitRecord(r.data());
      c.PutInt32(F_CODE, r.data(), i * 10);
      c.PutString(F_NAME, r.data(), "name" + std::to_string(i));
      c.PutString(F_CITY, r.data(), "city" + std::to_string(i % 3));
      for (int n : withNotes) {
        if (n != i) continue;
        int32_t size = 0;
        c.OpenBlob(F_NOTES, r.data(), BLOB_OPENREADWRITE, false, false, size);
        const std::string text = NotesText(i, notesLength);
        c.PutBlob(F_NOTES, r.data(), 0, reinterpret_cast<const uint8_t*>(text.data()),
                  static_cast<int32_t>(text.size()));
      }
      c.AppendRecord(r.data());
    }
    CloseAll();
  }

  static std::string NotesText(int record, int length) {
    std::string text;
    for (int i = 0; static_cast<int>(text.size()) < length; ++i)
      text += static_cast<char>('a' + (record + i) % 26);
    return text;
  }

  TRun Run(const std::string& name, bool verifyOnly, bool recoverDeleted = false, bool forceRebuild = false,
           bool fixSignatures = false) {
    TRun run;
    TDataCursor cursor(*Directory, name);
    cursor.SetExclusive(true);
    TRepairCallbacks callbacks;
    callbacks.Log = [&](void*, const std::string& line) { run.Lines.push_back(line); };
    callbacks.Progress = [&](void*, const std::string& step, int percent) {
      run.Progress.emplace_back(step, percent);
    };
    run.Result =
        RepairTable(cursor, verifyOnly, fixSignatures, true, true, forceRebuild, recoverDeleted, callbacks);
    return run;
  }
  TRun Verify(const std::string& name) { return Run(name, true); }
  TRun Repair(const std::string& name, bool recoverDeleted = false) {
    return Run(name, false, recoverDeleted);
  }

  // A table that verifies clean: result true and only the started and
  // completed lines.
  void ExpectClean(const std::string& name) {
    TRun run = Verify(name);
    EXPECT_TRUE(run.Result);
    EXPECT_EQ(run.Faults(), std::vector<std::string>{});
  }

  // Codes of the records in primary index order, read through a cursor
  // opened the normal way (header checks included).
  std::vector<int32_t> Codes(const std::string& name) {
    TDataCursor& c = Open(name);
    std::vector<int32_t> codes;
    std::vector<uint8_t> r(c.GetRecordSize());
    c.SetToBegin();
    while (c.GetNextRecord(r.data()) == 0) {
      int32_t code = 0;
      c.GetInt32(F_CODE, r.data(), code);
      codes.push_back(code);
    }
    CloseAll();
    return codes;
  }

  // ---- files ----

  std::string PathOf(const std::string& name, const char* extension) const {
    return Dir.File(name + extension);
  }

  static std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Applies change to the bytes of one file of the table.
  void Patch(const std::string& name, const char* extension,
             const std::function<void(std::vector<uint8_t>&)>& change) {
    std::vector<uint8_t> bytes = ReadFile(PathOf(name, extension));
    change(bytes);
    WriteFile(PathOf(name, extension), bytes);
  }

  TDataHeader DataHeader(const std::string& name) {
    TDataHeader header;
    DecodeDataHeader(ReadFile(PathOf(name, ".dat")).data(), header);
    return header;
  }
  TIndexHeader IndexHeader(const std::string& name) {
    TIndexHeader header;
    DecodeIndexHeader(ReadFile(PathOf(name, ".idx")).data(), header);
    return header;
  }
  std::vector<TFieldDefinition> Fields(const std::string& name) {
    const std::vector<uint8_t> bytes = ReadFile(PathOf(name, ".dat"));
    TDataHeader header;
    DecodeDataHeader(bytes.data(), header);
    std::vector<TFieldDefinition> fields;
    for (size_t i = 0; i < header.FieldCount; ++i) {
      fields.push_back(DecodeFieldDefinition(bytes.data() + HEADER_SIZE + i * FIELD_DEFINITION_SIZE));
    }
    return fields;
  }

  // Offset of record slot `number` in the data file.
  size_t SlotOffset(const std::string& name, int32_t number) {
    const TDataHeader header = DataHeader(name);
    return static_cast<size_t>(DataFileHeaderSize(header.FieldCount)) +
           static_cast<size_t>(number - 1) * header.RecordLength;
  }
  // Changes one record slot; with rehash the stored hash follows the data.
  void PatchSlot(const std::string& name, int32_t number,
                 const std::function<void(std::span<uint8_t>)>& change, bool rehash = false) {
    const size_t offset = SlotOffset(name, number);
    const uint16_t length = DataHeader(name).RecordLength;
    const std::vector<TFieldDefinition> fields = Fields(name);
    Patch(name, ".dat", [&](std::vector<uint8_t>& bytes) {
      std::span<uint8_t> slot(bytes.data() + offset, length);
      change(slot);
      if (rehash) SetRecordHash(slot, CalcRecordHash(slot, fields));
    });
  }
  std::vector<uint8_t> Slot(const std::string& name, int32_t number) {
    const size_t offset = SlotOffset(name, number);
    const std::vector<uint8_t> bytes = ReadFile(PathOf(name, ".dat"));
    return std::vector<uint8_t>(
        bytes.begin() + static_cast<std::ptrdiff_t>(offset),
        bytes.begin() + static_cast<std::ptrdiff_t>(offset + DataHeader(name).RecordLength));
  }
  // First block of a record's memo.
  int32_t NotesBlock(const std::string& name, int32_t number) {
    const std::vector<TFieldDefinition> fields = Fields(name);
    return coding::GetI32(Slot(name, number).data() + fields[F_NOTES - 1].Offset + 1);
  }
  // Offset of BLOB block `number` (blocks of 64 bytes).
  static size_t BlockOffset(int32_t number) { return HEADER_SIZE + static_cast<size_t>(number - 1) * 64; }
  TBlockHeader Block(const std::string& name, int32_t number) {
    return DecodeBlockHeader(ReadFile(PathOf(name, ".blb")).data() + BlockOffset(number));
  }

  TempDir Dir;
  TDataEngine Engine;
  TDataSession Session;
  TDataDirectory* Directory;
  std::vector<std::unique_ptr<TDataCursor>> Cursors;
};

}  // namespace vorlex::test
