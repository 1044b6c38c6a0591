// Tables for the tests of the table component and of the table tool: field
// and index descriptors built from short lists, tables created directly
// through the engine, and a fixture with a scratch directory holding the
// standard table "Customers".
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/testfields.h"
#include "access/vorlexdb.h"
#include "access/vorlextb.h"
#include "common/testutil.h"
#include "engine/errors/errors.h"
#include "engine/format/fielddefs.h"
#include "engine/format/indexdefs.h"
#include "engine/format/keys.h"
#include "engine/format/records.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/datasession.h"
#include "engine/storage/datatable.h"

namespace vorlex::test {

// An index over fields given by number, with its key size.
inline TIndexDefinition Index(const std::vector<TFieldDefinition>& fields, const std::string& name,
                              std::vector<uint16_t> keyFields, bool unique, bool caseInsensitive = false) {
  TIndexDefinition d;
  d.IndexName = name;
  d.KeyUnique = unique;
  d.KeyCaseInsensitive = caseInsensitive;
  d.KeyFieldCount = static_cast<uint8_t>(keyFields.size());
  uint32_t size = 0;
  for (size_t i = 0; i < keyFields.size(); ++i) {
    d.KeyFields[i] = keyFields[i];
    const TFieldDefinition& f = fields[keyFields[i] - 1u];
    size += (f.DataType == TYPE_BCD ? 8u : f.DataSize) + 1u;
  }
  d.KeySize = static_cast<uint16_t>(size + (unique ? 0 : KEY_RECORDID_SUFFIX_SIZE));
  return d;
}

// Creates a table through the engine session of the default session.
inline void CreateEngineTable(const std::string& directory, const std::string& name,
                              const TCreateTableParams& params) {
  TDataSession& session = Session().DataSession();
  TDataDirectory& dir = session.OpenDirectory(directory);
  try {
    TDataTable& table = dir.CreateDataTable(name, params);
    dir.CloseDataTable(table, false, false);
  } catch (...) {
    session.CloseDirectory(dir);
    throw;
  }
  session.CloseDirectory(dir);
}

// Field numbers of the standard table.
enum : uint16_t {
  F_CODE = 1,
  F_NAME,
  F_CITY,
  F_AMOUNT,
  F_BORN,
  F_ACTIVE,
  F_NOTES,
  F_PHOTO,
  F_RATE,
  F_COUNT,
  F_BIG,
  F_STAMP,
  F_AT,
  F_RAW,
  F_WORD,
  F_PRICE,
};

// Customers: a field of every type the product uses. Primary index on
// Code; ByName (case-insensitive) on Name; ByCityName on City and Name.
inline TCreateTableParams StandardTable() {
  TCreateTableParams p;
  p.FieldDefinitions = {Field("Code", TYPE_INT32),
                        Field("Name", TYPE_ZSTRING, 20),
                        Field("City", TYPE_ZSTRING, 10),
                        Field("Amount", TYPE_BCD, 0, 0, 2),
                        Field("Born", TYPE_DATE),
                        Field("Active", TYPE_BOOL),
                        Field("Notes", TYPE_BLOB, 0, SUBTYPE_MEMO),
                        Field("Photo", TYPE_BLOB),
                        Field("Rate", TYPE_FLOAT),
                        Field("Count", TYPE_INT16),
                        Field("Big", TYPE_INT64),
                        Field("Stamp", TYPE_TIMESTAMP),
                        Field("At", TYPE_TIME),
                        Field("Raw", TYPE_BYTES, 4),
                        Field("Word", TYPE_UINT16),
                        Field("Price", TYPE_FLOAT, 0, SUBTYPE_MONEY)};
  LayoutFields(p.FieldDefinitions);
  p.NewIndexPageSize = 1024;
  p.NewBlobBlockSize = 64;
  p.IndexDefinitions[0] = Index(p.FieldDefinitions, "", {F_CODE}, true);
  p.IndexDefinitions[1] = Index(p.FieldDefinitions, "ByName", {F_NAME}, false, true);
  p.IndexDefinitions[2] = Index(p.FieldDefinitions, "ByCityName", {F_CITY, F_NAME}, false);
  p.IndexCount = 2;
  return p;
}

inline std::string ErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "(no error)";
}

inline uint16_t EngineCodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EVORLEXEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

class TableTest : public ::testing::Test {
 protected:
  TableTest() { CreateEngineTable(Dir.Path(), "Customers", StandardTable()); }
  // Every table of the test is closed by now: the default session lets go of
  // its databases so that the next test starts afresh.
  ~TableTest() override {
    try {
      Session().Close();
    } catch (...) {
    }
  }

  std::unique_ptr<TVORLEXTable> NewTable(const std::string& name = "Customers") {
    auto table = std::make_unique<TVORLEXTable>();
    table->SetDatabaseName(Dir.Path());
    table->SetTableName(name);
    return table;
  }

  // Appends a record with a code, a name and a city.
  static void AddCustomer(TVORLEXTable& table, int32_t code, const std::string& name,
                          const std::string& city = "") {
    table.Append();
    table.FieldByName("Code").SetAsInteger(code);
    table.FieldByName("Name").SetAsString(name);
    if (!city.empty()) table.FieldByName("City").SetAsString(city);
    table.Post();
  }

  // Codes in the table's current order.
  static std::vector<int32_t> Codes(TVORLEXTable& table) {
    std::vector<int32_t> out;
    for (table.First(); !table.Eof(); table.Next()) out.push_back(table.FieldByName("Code").AsInteger());
    return out;
  }

  TempDir Dir;
};

}  // namespace vorlex::test
