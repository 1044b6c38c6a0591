// Fixture of the whole-table operation tests: an engine, a session and a
// scratch directory, a table with a primary key, two secondary indexes, an
// auto-increment field and a memo, and record snapshots that compare
// everything a copy must keep (identifier, hash, values, memo text).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/testfields.h"
#include "common/raisedcode.h"
#include "common/testutil.h"
#include "engine/cursor/datacursor.h"
#include "engine/errors/errors.h"
#include "engine/format/fielddefs.h"
#include "engine/format/indexdefs.h"
#include "engine/maintenance/copyops.h"
#include "engine/platform/osfile.h"
#include "engine/format/records.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"
#include "engine/storage/datatable.h"

namespace vorlex::test {

inline TIndexDefinition Index(const std::vector<TFieldDefinition>& fields, const std::string& name,
                              std::vector<uint16_t> keyFields, bool unique) {
  TIndexDefinition d;
  d.IndexName = name;
  d.KeyUnique = unique;
  d.KeyFieldCount = static_cast<uint8_t>(keyFields.size());
  uint32_t size = 0;
  for (size_t i = 0; i < keyFields.size(); ++i) {
    d.KeyFields[i] = keyFields[i];
    size += fields[keyFields[i] - 1].DataSize + 1u;
  }
  d.KeySize = static_cast<uint16_t>(size + (unique ? 0 : KEY_RECORDID_SUFFIX_SIZE));
  return d;
}

inline constexpr uint16_t F_CODE = 1;
inline constexpr uint16_t F_NAME = 2;
inline constexpr uint16_t F_CITY = 3;
inline constexpr uint16_t F_NOTES = 4;
inline constexpr uint16_t F_SEQ = 5;

// Code INTEGER (primary), Name VARCHAR(20) (ByName), City VARCHAR(10)
// (ByCityName over City and Name), Notes MEMO, Seq AUTOINC.
inline TCreateTableParams StandardTable() {
  TCreateTableParams p;
  p.FieldDefinitions = {Field("Code", TYPE_INT32), Field("Name", TYPE_ZSTRING, 20),
                        Field("City", TYPE_ZSTRING, 10), Field("Notes", TYPE_BLOB, 0, SUBTYPE_MEMO),
                        Field("Seq", TYPE_INT32, 0, SUBTYPE_AUTOINC)};
  LayoutFields(p.FieldDefinitions);
  p.NewIndexPageSize = 1024;
  p.NewBlobBlockSize = 64;
  p.NewDescription = "customers";
  p.NewUserMajorVersion = 7;
  p.NewUserMinorVersion = 3;
  p.IndexDefinitions[0] = Index(p.FieldDefinitions, "", {F_CODE}, true);
  p.IndexDefinitions[1] = Index(p.FieldDefinitions, "ByName", {F_NAME}, false);
  p.IndexDefinitions[2] = Index(p.FieldDefinitions, "ByCityName", {F_CITY, F_NAME}, false);
  p.IndexCount = 2;
  return p;
}

// Code INTEGER and Name VARCHAR(20) only: no BLOB file.
inline TCreateTableParams PlainTable() {
  TCreateTableParams p;
  p.FieldDefinitions = {Field("Code", TYPE_INT32), Field("Name", TYPE_ZSTRING, 20)};
  LayoutFields(p.FieldDefinitions);
  p.NewIndexPageSize = 1024;
  p.IndexDefinitions[0] = Index(p.FieldDefinitions, "", {F_CODE}, true);
  return p;
}

// Everything about one record that a copy keeps.
struct TRow {
  int32_t RecordID = 0;
  TMD5Digest Hash;
  int32_t Code = 0;
  std::string Name;
  std::string City;
  std::string Notes;
  int32_t Seq = 0;
  bool operator==(const TRow&) const = default;
};

inline void PrintTo(const TRow& r, std::ostream* os) {
  *os << "{id " << r.RecordID << ", code " << r.Code << ", " << r.Name << ", " << r.City << ", '" << r.Notes
      << "', seq " << r.Seq << "}";
}

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CopyOpsTest : public ::testing::Test {
 protected:
  CopyOpsTest() : Session(Engine), Directory(&Session.OpenDirectory(Dir.Path())) {
    Session.FLockWait = 1;
    Session.FLockRetries = 2;
  }
  ~CopyOpsTest() override {
    Cursors.clear();
    for (TDataDirectory* other : Others) Session.CloseDirectory(*other);
    Session.CloseDirectory(*Directory);
    ForgetSessionCursorSettings(Session);
  }

  void Create(const std::string& name, const TCreateTableParams& params,
              TDataDirectory* directory = nullptr) {
    TDataDirectory& d = directory ? *directory : *Directory;
    TDataTable& table = d.CreateDataTable(name, params);
    d.CloseDataTable(table, false, false);
  }

  TDataDirectory& OpenDirectory(const std::string& path) {
    Others.push_back(&Session.OpenDirectory(path));
    return *Others.back();
  }

  // A cursor of the fixture; opened unless open is false.
  TDataCursor& Cursor(const std::string& name, bool exclusive = false, bool open = true,
                      TDataDirectory* directory = nullptr) {
    auto cursor = std::make_unique<TDataCursor>(directory ? *directory : *Directory, name);
    cursor->SetExclusive(exclusive);
    if (open) cursor->OpenCursor();
    Cursors.push_back(std::move(cursor));
    return *Cursors.back();
  }

  void CloseAll() { Cursors.clear(); }

  static void Append(TDataCursor& c, int32_t code, const std::string& name, const std::string& city,
                     const std::string& notes) {
    std::vector<uint8_t> r(c.GetRecordSize(), 0);
    c.InitRecord(r.data());
    c.PutInt32(F_CODE, r.data(), code);
    c.PutString(F_NAME, r.data(), name);
    if (!city.empty()) c.PutString(F_CITY, r.data(), city);
    if (!notes.empty()) {
      int32_t size = 0;
      c.OpenBlob(F_NOTES, r.data(), BLOB_OPENREADWRITE, false, false, size);
      c.PutBlob(F_NOTES, r.data(), 0, reinterpret_cast<const uint8_t*>(notes.data()),
                static_cast<int32_t>(notes.size()));
    }
    c.AppendRecord(r.data());
  }

  // Deletes the record with that code (primary index).
  static void Delete(TDataCursor& c, int32_t code) {
    std::vector<uint8_t> key(c.GetRecordSize(), 0), r(c.GetRecordSize(), 0);
    c.InitRecord(key.data());
    c.PutInt32(F_CODE, key.data(), code);
    const uint8_t pos = c.GetIndexPos();
    c.SetIndexPos(0);
    ASSERT_TRUE(c.Find(false, key.data(), 1, false, 0, r.data()));
    c.DeleteRecord(r.data());
    c.SetIndexPos(pos);
  }

  // Names differ in order from codes: code i gets name "n" + (97 - 7i mod 97)
  // and every third record a memo several blocks long.
  static std::string NameOf(int32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "n%03d", 97 - (7 * code) % 97);
    return text;
  }
  static std::string CityOf(int32_t code) { return code % 2 ? "Sevilla" : "Bilbao"; }
  static std::string NotesOf(int32_t code) {
    return code % 3 == 0 ? std::string(static_cast<size_t>(150 + code), static_cast<char>('a' + code % 26))
                         : "";
  }

  // A standard table with codes 1..count, then the listed codes deleted.
  void Fill(const std::string& name, int32_t count, const std::vector<int32_t>& deleted = {}) {
    Create(name, StandardTable());
    TDataCursor c(*Directory, name);
    c.OpenCursor();
    for (int32_t code = 1; code <= count; ++code) Append(c, code, NameOf(code), CityOf(code), NotesOf(code));
    for (int32_t code : deleted) Delete(c, code);
    c.CloseCursor();
  }

  static TRow RowOf(TDataCursor& c, std::vector<uint8_t>& r) {
    TRow row;
    row.RecordID = c.GetRecordID(r.data());
    row.Hash = c.GetRecordHash(r.data());
    c.GetInt32(F_CODE, r.data(), row.Code);
    row.Name = c.GetString(F_NAME, r.data());
    row.City = c.GetString(F_CITY, r.data());
    if (c.GetFieldCount() >= F_SEQ) {
      int32_t size = 0;
      c.OpenBlob(F_NOTES, r.data(), BLOB_OPENREADONLY, false, false, size);
      row.Notes.assign(static_cast<size_t>(size), '\0');
      int32_t actual = 0;
      if (size > 0)
        c.GetBlob(F_NOTES, r.data(), 0, reinterpret_cast<uint8_t*>(row.Notes.data()), size, actual);
      c.FreeBlob(F_NOTES, r.data());
      c.GetInt32(F_SEQ, r.data(), row.Seq);
    }
    return row;
  }

  // The records of an open cursor in the order of an index position
  // (PHYSICAL_INDEX_POS: slot order).
  static std::vector<TRow> Rows(TDataCursor& c, uint8_t indexPos) {
    c.SetIndexPos(indexPos);
    std::vector<TRow> rows;
    std::vector<uint8_t> r(c.GetRecordSize(), 0);
    c.SetToBegin();
    while (c.GetNextRecord(r.data()) == 0) rows.push_back(RowOf(c, r));
    return rows;
  }

  // The records of a closed table in slot order.
  std::vector<TRow> TableRows(const std::string& name, TDataDirectory* directory = nullptr) {
    TDataCursor c(directory ? *directory : *Directory, name);
    c.OpenCursor();
    return Rows(c, PHYSICAL_INDEX_POS);
  }

  std::string PathOf(const std::string& file) const { return Dir.File(file); }
  bool FileThere(const std::string& file) const { return os::FileExists(PathOf(file)); }

  // The bytes of a table's three files (absent files as empty).
  std::vector<uint8_t> TableBytes(const std::string& name) {
    std::vector<uint8_t> all;
    for (const char* ext : {".dat", ".idx", ".blb"}) {
      auto bytes = ReadWholeFile(PathOf(name + ext));
      all.insert(all.end(), bytes.begin(), bytes.end());
      all.push_back(0xEE);
    }
    return all;
  }

  // Files of the scratch directory whose name does not start with '.'.
  std::vector<std::string> DirectoryFiles() {
    std::vector<std::string> names;
    for (const os::FindEntry& e : os::FindFiles(Dir.Path() + "*", false)) names.push_back(e.Name);
    return names;
  }

  TempDir Dir;
  TDataEngine Engine;
  TDataSession Session;
  TDataDirectory* Directory;
  std::vector<TDataDirectory*> Others;
  std::vector<std::unique_ptr<TDataCursor>> Cursors;
};

}  // namespace vorlex::test
