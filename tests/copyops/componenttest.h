// Fixture of the tests of the table component's whole-table entries and of
// the table tool's subcommands over them: the default session and a scratch
// directory holding "Customers" (Code, Name, Notes) with ten records.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/vorlexdb.h"
#include "access/vorlextb.h"
#include "common/testutil.h"
#include "engine/errors/errors.h"
#include "engine/platform/osfile.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/datasession.h"
#include "engine/storage/datatable.h"

namespace vorlex::test {

// Builds one field definition from name, type, length and subtype, then lets UpdateFieldSize and
// UpdateFieldDecimals fill the derived members, among them the DataSize that Customers reads for
// its layout.
inline TFieldDefinition ComponentField(const std::string& name, uint8_t type, uint16_t length = 0,
                                       uint8_t subType = 0) {
  TFieldDefinition d;
  d.FieldName = name;
  d.DataType = type;
  d.Length = length;
  d.SubType = subType;
  UpdateFieldSize(d);
  UpdateFieldDecimals(d);
  return d;
}

// Code INTEGER (primary), Name VARCHAR(20) (ByName), Notes MEMO.
inline TCreateTableParams Customers() {
  TCreateTableParams p;
  p.FieldDefinitions = {ComponentField("Code", TYPE_INT32), ComponentField("Name", TYPE_ZSTRING, 20),
                        ComponentField("Notes", TYPE_BLOB, 0, SUBTYPE_MEMO)};
  // Fields follow the record header back to back, each taking its DataSize plus one byte: Code
  // starts at RECORD_HEADER_SIZE, and Name starts at RECORD_HEADER_SIZE plus Code's DataSize plus
  // one.
  uint32_t running = RECORD_HEADER_SIZE;
  for (size_t i = 0; i < p.FieldDefinitions.size(); ++i) {
    p.FieldDefinitions[i].FieldNum = static_cast<uint16_t>(i + 1);
    p.FieldDefinitions[i].Offset = static_cast<uint16_t>(running);
    running += p.FieldDefinitions[i].DataSize + 1u;
  }
  p.NewIndexPageSize = 1024;
  p.NewBlobBlockSize = 64;
  p.IndexDefinitions[0].KeyUnique = true;
  p.IndexDefinitions[0].KeyFieldCount = 1;
  p.IndexDefinitions[0].KeyFields[0] = 1;
  p.IndexDefinitions[0].KeySize = 5;
  p.IndexDefinitions[1].IndexName = "ByName";
  p.IndexDefinitions[1].KeyFieldCount = 1;
  p.IndexDefinitions[1].KeyFields[0] = 2;
  // ByName is not unique, so its key size includes the record-identifier suffix.
  p.IndexDefinitions[1].KeySize = 22 + KEY_RECORDID_SUFFIX_SIZE;
  // Two definitions are filled but the count is one: position 0 holds the primary index, and the
  // count covers only ByName.
  p.IndexCount = 1;
  return p;
}

// Returns the code of an EVORLEXEngineError, -1 for any other exception, and 0 when the body
// finishes normally.
inline int EngineCodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EVORLEXEngineError& e) {
    return e.ErrorCode();
  } catch (...) {
    return -1;
  }
  return 0;
}

// Only EDatabaseError is caught and turned into its message; any other exception leaves the
// function, and a normal return gives "(no error)".
inline std::string ErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "(no error)";
}

class ComponentTest : public ::testing::Test {
 protected:
  // Creates Customers through the storage layer and closes both the table and the directory before
  // the component opens it, then appends the ten records.
  ComponentTest() {
    TDataSession& session = Session().DataSession();
    TDataDirectory& dir = session.OpenDirectory(Dir.Path());
    TDataTable& table = dir.CreateDataTable("Customers", Customers());
    dir.CloseDataTable(table, false, false);
    session.CloseDirectory(dir);
    auto t = NewTable();
    t->Open();
    // Codes 1..10 with names in the reverse order.
    for (int32_t code = 1; code <= 10; ++code) {
      t->Append();
      t->FieldByName("Code").SetAsInteger(code);
      // One-letter names run from 'j' for code 1 down to 'a' for code 10, so ByName orders the
      // codes backwards.
      t->FieldByName("Name").SetAsString(std::string(1, static_cast<char>('k' - code)));
      // Odd codes get a memo of 100 plus the code characters, so the BLOB file holds data.
      if (code % 2) t->FieldByName("Notes").SetAsString(std::string(100 + code, 'n'));
      t->Post();
    }
    t->Close();
  }
  ~ComponentTest() override {
    // A destructor must not throw, so errors while closing the session are swallowed.
    try {
      Session().Close();
    } catch (...) {
    }
  }

  std::unique_ptr<TVORLEXTable> NewTable(const std::string& name = "Customers", const std::string& dir = {}) {
    auto table = std::make_unique<TVORLEXTable>();
    // An empty dir means the scratch directory's path; any other value, such as an alias or
    // "Memory", is passed on as the database name.
    table->SetDatabaseName(dir.empty() ? Dir.Path() : dir);
    table->SetTableName(name);
    return table;
  }

  static std::vector<int32_t> Codes(TVORLEXTable& table) {
    std::vector<int32_t> out;
    // Walks from First to Eof in the current index order and leaves the table at Eof.
    for (table.First(); !table.Eof(); table.Next()) out.push_back(table.FieldByName("Code").AsInteger());
    return out;
  }

  // A fresh component on its default index reads the codes in primary-key order.
  std::vector<int32_t> CodesOf(const std::string& name, const std::string& dir = {}) {
    auto t = NewTable(name, dir);
    t->Open();
    auto codes = Codes(*t);
    t->Close();
    return codes;
  }

  bool FileThere(const std::string& file) const { return os::FileExists(Dir.File(file)); }

  TempDir Dir;
};

inline const std::vector<int32_t> kAllCustomers = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

}  // namespace vorlex::test
