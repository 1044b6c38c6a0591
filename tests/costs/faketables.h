// An in-memory stand-in for the table component behind the cost steps: tables
// of rows of values (BLOBs as bytes) keyed by directory and name, with a
// ".DAT" file on disk for each table so that the backup naming sees them, a
// log of the operations and a hook that can make any of them fail.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/CostosTables.h"
#include "driver/VexorLibrary.h"
#include "engine/platform/osfile.h"

namespace vorlex::test {

using TCostosRow = std::map<std::string, TVariant>;

struct TFakeCostosData {
  std::vector<TCostosField> Fields;
  std::vector<TCostosRow> Rows;
};

class TFakeCostosTables : public TCostosTables {
 public:
  // Every operation as "Op:Table" (table name without directory or ".DAT").
  std::vector<std::string> Log;
  // Called before each operation with the same text; raising makes it fail.
  std::function<void(const std::string& op)> OnOperation;

  // Drops the directory and a trailing extension that os::SameName matches to ".DAT" by cutting
  // its four characters, so "dir\Costos.DAT" and "Costos" both give "Costos".
  static std::string BaseName(const std::string& name) {
    std::string base = os::ExtractFileName(name);
    if (os::SameName(os::ExtractFileExt(base), ".DAT")) base.resize(base.size() - 4);
    return base;
  }
  // Upper-cases the directory with a trailing backslash plus the base name, so ("d", "Costos.DAT")
  // and ("D\", "COSTOS") both give "D\COSTOS" and name one table.
  static std::string Key(const std::string& dir, const std::string& name) {
    return UpperCase(os::IncludeTrailingBackslash(dir)) + UpperCase(BaseName(name));
  }

  // Replaces any table already under the same key, and creates or truncates an empty "<base>.DAT"
  // in dir; the ASSERT_EQ returns from this function if the file cannot be made. Create does not
  // log.
  void Create(const std::string& dir, const std::string& name, TFakeCostosData data) {
    FTables[Key(dir, name)] = std::make_shared<TFakeCostosData>(std::move(data));
    os::File file;
    ASSERT_EQ(os::File::CreateAlways(os::IncludeTrailingBackslash(dir) + BaseName(name) + ".DAT",
                                     os::Share::Shared, file),
              0);
  }
  std::shared_ptr<TFakeCostosData> Find(const std::string& dir, const std::string& name) const {
    auto it = FTables.find(Key(dir, name));
    return it == FTables.end() ? nullptr : it->second;
  }

  // Logs the entry before calling the hook, so an operation the hook makes fail still appears in
  // Log.
  void Step(const std::string& op, const std::string& table) {
    std::string entry = op + ":" + BaseName(table);
    Log.push_back(entry);
    if (OnOperation) OnOperation(entry);
  }

  // Each operation calls Step before it changes anything, so a throwing OnOperation leaves the
  // tables as they were.
  std::unique_ptr<TCostosTable> Table(const std::string& DatabaseName, const std::string& TableName) override;

  // The rows are copied by value, so the copy changes independently of the source; an existing
  // table named newName is silently replaced.
  void CopyTable(const std::string& dir, const std::string& name, const std::string& newName) override {
    Step("Copy", name);
    auto data = Need(dir, name);
    Create(dir, newName, *data);
  }
  void EmptyTable(const std::string& dir, const std::string& name) override {
    Step("Empty", name);
    Need(dir, name)->Rows.clear();
  }
  // Refuses an existing target, then moves the file before touching the map, so a failed move
  // leaves the table under its old name. The same shared data moves to the new key, so tables
  // already opened under the old name keep seeing its rows.
  void RenameTable(const std::string& dir, const std::string& name, const std::string& newName) override {
    Step("Rename", name);
    auto data = Need(dir, name);
    if (Find(dir, newName)) throw std::runtime_error("table exists: " + newName);
    const std::string path = os::IncludeTrailingBackslash(dir);
    if (int rc = os::MoveFile(path + BaseName(name) + ".DAT", path + BaseName(newName) + ".DAT"))
      throw std::runtime_error("cannot rename " + name + " (" + std::to_string(rc) + ")");
    FTables.erase(Key(dir, name));
    FTables[Key(dir, newName)] = data;
  }

  // Find that throws instead of returning null for an unknown table.
  std::shared_ptr<TFakeCostosData> Need(const std::string& dir, const std::string& name) const {
    auto data = Find(dir, name);
    if (!data) throw std::runtime_error("table not found: " + name);
    return data;
  }

 private:
  // Keyed by Key(dir, name); the data is shared with every open table, so rows posted through one
  // are seen by the others and by Find.
  std::map<std::string, std::shared_ptr<TFakeCostosData>> FTables;
};

// A cursor over one table: FData is null until Open and again after Close, and Data() throws while
// it is null; FPos indexes Rows; FPending is the row built by Insert or Edit until Post.
class TFakeCostosTable : public TCostosTable {
 public:
  TFakeCostosTable(TFakeCostosTables& owner, std::string dir, std::string name)
      : FOwner(owner), FDir(std::move(dir)), FName(std::move(name)) {}

  // Looks the table up by name only here, so a rename after Open does not affect this cursor;
  // reopening resets the position.
  void Open() override {
    FOwner.Step("Open", FName);
    FData = FOwner.Need(FDir, FName);
    FPos = 0;
  }
  void Close() override {
    // Closing a table that was never opened does nothing and logs nothing; pending changes are
    // dropped.
    if (!FData) return;
    FOwner.Step("Close", FName);
    FPending.reset();
    FData.reset();
  }
  void First() override { FPos = 0; }
  void Next() override { ++FPos; }
  // True at once on an empty table, since FPos 0 is not below size 0.
  bool Eof() override { return FPos >= Data().Rows.size(); }
  int64_t RecordCount() override { return static_cast<int64_t>(Data().Rows.size()); }
  std::vector<TCostosField> Fields() override { return Data().Fields; }

  // An unknown field name throws in CheckField; a known field the row never set reads as an empty
  // TVariant.
  TVariant GetValue(const std::string& field) override {
    const TCostosRow& row = Current(field);
    auto it = row.find(field);
    return it == row.end() ? TVariant() : it->second;
  }
  // Only changes the pending row, so Insert or Edit must come first or this throws "not editing".
  void SetValue(const std::string& field, const TVariant& value) override { Pending(field)[field] = value; }
  // A null value reads as no bytes, and a value holding anything but TBytes makes std::get throw;
  // longer blobs are cut to maxBytes.
  TBytes ReadBlob(const std::string& field, size_t maxBytes) override {
    TVariant v = GetValue(field);
    TBytes bytes = VarIsNull(v) ? TBytes() : std::get<TBytes>(v);
    if (bytes.size() > maxBytes) bytes.resize(maxBytes);
    return bytes;
  }
  void WriteBlob(const std::string& field, const TBytes& bytes) override { Pending(field)[field] = bytes; }

  void Insert() override {
    FPending = TCostosRow();
    FEditing = false;
  }
  // Copies the current row, so Edit needs a current record; the empty field name skips the field
  // check.
  void Edit() override {
    FPending = Current("");
    FEditing = true;
  }
  // An edited row overwrites Rows[FPos], and at() throws if the rows shrank meanwhile, e.g.
  // through EmptyTable; an inserted row is appended. The pending row is cleared, so a second Post
  // throws.
  void Post() override {
    if (!FPending) throw std::runtime_error("not editing");
    FOwner.Step("Post", FName);
    if (FEditing) {
      Data().Rows.at(FPos) = *FPending;
    } else {
      Data().Rows.push_back(*FPending);
    }
    FPending.reset();
  }

 private:
  TFakeCostosData& Data() {
    if (!FData) throw std::runtime_error("table closed: " + FName);
    return *FData;
  }
  void CheckField(const std::string& field) {
    // An empty name passes; otherwise the name must equal a field's name exactly, letter case
    // included.
    if (field.empty()) return;
    for (const TCostosField& f : Data().Fields) {
      if (f.Name == field) return;
    }
    throw std::runtime_error("no field " + field + " in " + FName);
  }
  const TCostosRow& Current(const std::string& field) {
    CheckField(field);
    if (FPos >= Data().Rows.size()) throw std::runtime_error("no current record");
    return Data().Rows[FPos];
  }
  TCostosRow& Pending(const std::string& field) {
    CheckField(field);
    if (!FPending) throw std::runtime_error("not editing");
    return *FPending;
  }

  TFakeCostosTables& FOwner;
  std::string FDir, FName;
  std::shared_ptr<TFakeCostosData> FData;
  size_t FPos = 0;
  std::optional<TCostosRow> FPending;
  bool FEditing = false;
};

// Defined after TFakeCostosTable is complete; it neither opens nor logs, so callers must call
// Open.
inline std::unique_ptr<TCostosTable> TFakeCostosTables::Table(const std::string& DatabaseName,
                                                         const std::string& TableName) {
  return std::make_unique<TFakeCostosTable>(*this, DatabaseName, TableName);
}

}  // namespace vorlex::test
