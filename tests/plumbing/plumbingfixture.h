// Fixtures of the tests that run the update's steps over real tables: tables
// made, filled and read back through the table component, and a test base
// that lets the default session go after each test so that the next one
// starts without databases of a directory that is gone.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "access/vorlexdb.h"
#include "access/vorlextb.h"

namespace vorlex::test {

struct TColumn {
  std::string Name;
  TFieldType Type;
  int Size = 0;
};

// One record: values by field name; a field without one is null.
using TRow = std::map<std::string, TVariant>;

// Creates a table with a primary index on primaryKey (none when empty) and
// the secondary indexes given as (name, fields).
inline void CreateTable(const std::string& database, const std::string& name,
                        const std::vector<TColumn>& columns, const std::string& primaryKey,
                        const std::vector<std::pair<std::string, std::string>>& secondary = {}) {
  TVORLEXTable table;
  table.SetDatabaseName(database);
  table.SetTableName(name);
  for (const TColumn& c : columns) table.FieldDefs().Add(c.Name, c.Type, c.Size);
  if (!primaryKey.empty()) table.IndexDefs().Add("", primaryKey, {ixPrimary, ixUnique});
  for (const auto& [index, fields] : secondary) table.IndexDefs().Add(index, fields, {});
  table.CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "");
}

// Creates a table with every index given in full (name, fields, options,
// compression; the one with ixPrimary is the primary index).
inline void CreateTable(const std::string& database, const std::string& name,
                        const std::vector<TColumn>& columns,
                        const std::vector<TVORLEXIndexDefData>& indexes) {
  TVORLEXTable table;
  table.SetDatabaseName(database);
  table.SetTableName(name);
  for (const TColumn& c : columns) table.FieldDefs().Add(c.Name, c.Type, c.Size);
  for (const TVORLEXIndexDefData& index : indexes)
    table.IndexDefs().Add(index.Name, index.Fields, index.Options, index.DescFields, index.Compression,
                          index.NoKeyStatistics);
  table.CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "");
}

// The field and index definitions a table has now.
struct TStructure {
  std::vector<TVORLEXFieldDefData> Fields;
  std::vector<TVORLEXIndexDefData> Indexes;
};
inline TStructure ReadStructure(const std::string& database, const std::string& name) {
  TVORLEXTable table;
  table.SetDatabaseName(database);
  table.SetTableName(name);
  table.FieldDefs().Update();
  table.IndexDefs().Update();
  TStructure s;
  for (int i = 0; i < table.FieldDefs().Count(); ++i) s.Fields.push_back(table.FieldDefs()[i].Data());
  for (int i = 0; i < table.IndexDefs().Count(); ++i) s.Indexes.push_back(table.IndexDefs()[i].Data());
  return s;
}

inline void AppendRows(const std::string& database, const std::string& name, const std::vector<TRow>& rows) {
  TVORLEXTable table;
  table.SetDatabaseName(database);
  table.SetTableName(name);
  table.Open();
  for (const TRow& row : rows) {
    table.Append();
    for (const auto& [field, value] : row) table.FieldByName(field).SetValue(value);
    table.Post();
  }
  table.Close();
}

// Every record in primary index order, with the non-null values of every field.
inline std::vector<TRow> ReadRows(const std::string& database, const std::string& name) {
  TVORLEXTable table;
  table.SetDatabaseName(database);
  table.SetTableName(name);
  table.Open();
  std::vector<TRow> rows;
  for (table.First(); !table.Eof(); table.Next()) {
    TRow row;
    for (const auto& field : table.Fields()) {
      TVariant value = field->Value();
      if (!VarIsNull(value)) row[field->FieldName()] = std::move(value);
    }
    rows.push_back(std::move(row));
  }
  table.Close();
  return rows;
}

inline TBytes Bytes(const std::string& text) { return TBytes(text.begin(), text.end()); }

inline TBytes Pattern(size_t size, uint8_t seed) {
  TBytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed);
  return bytes;
}

class PlumbingTest : public ::testing::Test {
 protected:
  ~PlumbingTest() override {
    try {
      Session().Close();
    } catch (...) {
    }
  }
};

}  // namespace vorlex::test
