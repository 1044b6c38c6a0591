// Fixture and helpers shared by the table file set tests: an engine with a
// session, a scratch directory opened as a database, and a small table
// definition (code, name, an optional memo) with a primary and a secondary
// index.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/testfields.h"
#include "common/raisedcode.h"
#include "common/testutil.h"
#include "engine/errors/errors.h"
#include "engine/format/fielddefs.h"
#include "engine/format/indexdefs.h"
#include "engine/format/records.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/datasession.h"
#include "engine/storage/datatable.h"
#include "engine/storage/dataengine.h"

namespace vorlex::test {

// Code INTEGER (primary key), Name VARCHAR(20) (secondary index "ByName"),
// and with withBlob a memo field Notes.
inline TCreateTableParams SampleTable(bool withBlob) {
  TCreateTableParams p;
  p.FieldDefinitions = {Field("Code", TYPE_INT32), Field("Name", TYPE_ZSTRING, 20)};
  if (withBlob) p.FieldDefinitions.push_back(Field("Notes", TYPE_BLOB, 0, SUBTYPE_MEMO));
  LayoutFields(p.FieldDefinitions);
  p.NewDescription = "Sample table";
  p.NewUserMajorVersion = 3;
  p.NewUserMinorVersion = 7;
  p.NewLastAutoIncID = 41;

  TIndexDefinition& primary = p.IndexDefinitions[0];
  primary.KeyUnique = true;
  primary.KeyFieldCount = 1;
  primary.KeyFields[0] = 1;
  primary.KeySize = 5;

  TIndexDefinition& byName = p.IndexDefinitions[1];
  byName.IndexName = "ByName";
  byName.KeyCaseInsensitive = true;
  byName.KeyFieldCount = 1;
  byName.KeyFields[0] = 2;
  byName.KeySize = 22 + 4;
  byName.KeyCompressionType = BOTH_COMPRESS;
  p.IndexCount = 1;
  return p;
}

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool DiskFileExists(const std::string& path) { return std::ifstream(path).good(); }

class TableTest : public ::testing::Test {
 protected:
  TableTest() : Session(Engine), Directory(&Session.OpenDirectory(Dir.Path())) {}
  ~TableTest() override {
    if (Directory) Session.CloseDirectory(*Directory);
  }

  // Path on disk of a file of the table.
  std::string PathOf(const std::string& fileName) const { return Dir.File(fileName); }

  // Creates the sample table and closes it.
  void CreateSample(const std::string& name, bool withBlob, const std::function<void(TCreateTableParams&)>& edit = {}) {
    TCreateTableParams p = SampleTable(withBlob);
    if (edit) edit(p);
    TDataTable& table = Directory->CreateDataTable(name, p);
    Directory->CloseDataTable(table, false, false);
  }

  TDataTable& Open(const std::string& name, bool exclusive = true, bool doHeaderChecks = true) {
    TOpenTableOptions options;
    options.Exclusive = exclusive;
    options.DoHeaderChecks = doHeaderChecks;
    return Directory->OpenDataTable(name, "", options);
  }

  void Close(TDataTable& table) { Directory->CloseDataTable(table, false, false); }

  // Appends a record with the given code and name; returns its slot.
  int32_t AppendRecord(TDataTable& table, int32_t code, const std::string& name) {
    TDataFile& data = *table.FDataFile;
    const int32_t number = data.GetNextEndingRecord();
    TRecord* record = nullptr;
    EXPECT_TRUE(table.GetRecord(nullptr, number, false, 0, record));
    record->SetStatus(RECORD_VALID);
    record->SetOriginalNumber(number);
    record->SetID(data.GetNextRecordID());
    const TFieldDefinition& codeField = *data.GetFieldDefinitionByPos(0);
    const TFieldDefinition& nameField = *data.GetFieldDefinitionByPos(1);
    uint8_t value[4] = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8),
                        static_cast<uint8_t>(code >> 16), static_cast<uint8_t>(code >> 24)};
    PutRawField(record->Bytes(), codeField, value, table.FTableName);
    PutStringField(record->Bytes(), nameField, name, {}, table.FTableName);
    table.PutRecord(record);
    data.IncRecordCount();
    return number;
  }

  // The name stored in a record slot.
  std::string NameAt(TDataTable& table, int32_t number) {
    TRecord* record = nullptr;
    EXPECT_TRUE(table.GetRecord(nullptr, number, false, 0, record));
    std::string name = GetStringField(record->Bytes(), *table.FDataFile->GetFieldDefinitionByPos(1), "");
    table.PutRecord(record);
    return name;
  }

  TDataEngine Engine;
  TempDir Dir;
  TDataSession Session;
  TDataDirectory* Directory;
};

}  // namespace vorlex::test
