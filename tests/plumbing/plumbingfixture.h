// Fixtures of the tests that run the update's steps over real tables: tables
// made, filled and read back through the table component (the demo
// installation's table writer), and a test base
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
#include "demo/DemoTables.h"

namespace vorlex::test {

// Tables are made, filled and read back as the demo installation writes
// them.
using TColumn = demo::TFieldDesign;
using demo::TRow;
using demo::AppendRows;
using demo::CreateTable;
using demo::ReadRows;

// The fourteen connection fields of the company registry.
inline const std::vector<TColumn> kConexion = {
    {"FE_TIPOCONEXION", ftBoolean},   {"FE_HOSTNAME", ftString, 60},   {"FE_MAINPORT", ftInteger},
    {"FE_MAINIP", ftString, 20},      {"FE_ADMINPORT", ftInteger},     {"FE_ADMINIP", ftString, 20},
    {"FE_TIMEOUT", ftInteger},        {"FE_ACTIVEPING", ftBoolean},    {"FE_PINGINTERVAL", ftInteger},
    {"FE_COMPRESSION", ftString, 10}, {"FE_USERADM", ftString, 20},    {"FE_PASSWORDADM", ftString, 20},
    {"FE_USERBD", ftString, 20},      {"FE_PASSWORDBD", ftString, 20},
};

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
