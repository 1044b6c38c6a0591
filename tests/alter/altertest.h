// Fixture of the create and alter tests: an engine and session with a data
// directory and a separate private directory, structures built from short
// field lists, records written and read by field name, and a recorder of
// the progress and data-lost callbacks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/raisedcode.h"
#include "common/testutil.h"
#include "engine/format/coding.h"
#include "engine/cursor/datacursor.h"
#include "engine/errors/errors.h"
#include "engine/maintenance/createalter.h"
#include "engine/maintenance/dataloss.h"
#include "engine/maintenance/fieldconversion.h"
#include "engine/format/records.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"
#include "engine/storage/datatable.h"

namespace vorlex::test {

// Only number, name, type, length and subtype are set here. DataSize and decimals are not derived,
// so callers that need them call UpdateFieldSize themselves, as Typed in the conversion tests
// does.
inline TFieldDefinition Field(uint16_t number, const std::string& name, uint8_t type, uint16_t length = 0,
                              uint8_t subType = 0) {
  TFieldDefinition d;
  d.FieldNum = number;
  d.FieldName = name;
  d.DataType = type;
  d.Length = length;
  d.SubType = subType;
  return d;
}

// Key field numbers are written into KeyFields in order from slot 0. Slots past the end of the
// list are not touched.
inline TIndexDefinition Index(const std::string& name, std::vector<uint16_t> keyFields, bool unique,
                              bool caseInsensitive = false) {
  TIndexDefinition d;
  d.IndexName = name;
  d.KeyUnique = unique;
  d.KeyCaseInsensitive = caseInsensitive;
  for (size_t i = 0; i < keyFields.size(); ++i) d.KeyFields[i] = keyFields[i];
  return d;
}

// A file that cannot be opened gives an empty vector, because the stream reads nothing. TableBytes
// relies on this for a table file that does not exist.
inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the callbacks of one alteration saw.
struct TCallbackLog {
  // Every progress value the callback received, in the order it arrived.
  std::vector<uint16_t> Percents;
  // One entry per DataLost call. Its size is the running 1-based loss number that StopAt and
  // QuietAfter are compared against.
  std::vector<std::pair<TDataLossCause, std::string>> Losses;
  // The record of each loss, as the engine handed it.
  std::vector<TDataLossDetail> Records;
  // Handed to the engine as LossDetail. At each loss the callback copies it into Records, so
  // Records[i] belongs to Losses[i].
  TDataLossDetail Detail;
  // Answers: Continue is cleared at loss number StopAt (1-based, 0 never);
  // StopAsking is set at loss number QuietAfter (0 never).
  size_t StopAt = 0;
  size_t QuietAfter = 0;

  // The lambdas capture this and LossDetail points at Detail. The log must therefore stay in place
  // and outlive every alteration that uses these options.
  TAlterOptions Options(bool suppressBackups = false) {
    TAlterOptions o;
    o.SuppressBackups = suppressBackups;
    o.Progress = [this](void*, uint16_t percent) { Percents.push_back(percent); };
    o.LossDetail = &Detail;
    // The answers are only cleared or set, never reset, so unless StopAt or QuietAfter is reached
    // the engine's own starting values stand. For example, with StopAt = 3 the first two losses
    // leave go alone and the third clears it.
    o.DataLost = [this](void*, TDataLossCause cause, const std::string& context, bool& go, bool& stopAsking) {
      Losses.emplace_back(cause, context);
      Records.push_back(Detail);
      if (StopAt != 0 && Losses.size() == StopAt) go = false;
      if (QuietAfter != 0 && Losses.size() == QuietAfter) stopAsking = true;
    };
    return o;
  }
  // Counts the recorded losses whose cause matches.
  size_t Count(TDataLossCause cause) const {
    size_t n = 0;
    for (const auto& loss : Losses) n += loss.first == cause;
    return n;
  }
};

// Members are initialised in declaration order: Dir and Private, then Engine, then Session. Both
// temporary directories therefore exist before the session uses them, and they are removed only
// after the session is gone.
class AlterTest : public ::testing::Test {
 protected:
  // The private directory is set before the data directory is opened, so everything the session
  // does afterwards sees it.
  AlterTest() : Session(Engine) {
    Session.FPrivateDirectory = Private.Path();
    Directory = &Session.OpenDirectory(Dir.Path());
  }
  // Cursors are released before their directory is closed, then the session's cursor settings and
  // the engine's maintenance settings are forgotten, so that nothing carries over to the next
  // test.
  ~AlterTest() override {
    Cursors.clear();
    if (Directory) Session.CloseDirectory(*Directory);
    ForgetSessionCursorSettings(Session);
    ForgetMaintenanceSettings(Engine);
  }

  // Code INTEGER, Name VARCHAR(20), City VARCHAR(10); primary on Code,
  // ByName on Name (non-unique).
  static TNewTableStructure People() {
    TNewTableStructure s;
    s.FieldDefinitions = {Field(1, "Code", TYPE_INT32), Field(2, "Name", TYPE_ZSTRING, 20),
                          Field(3, "City", TYPE_ZSTRING, 10)};
    // NumberOfIndexes says one index. The non-unique ByName definition sits in slot 1 but is
    // counted only if a test raises the number.
    s.NewIndexPageSize = 1024;
    s.NewBlobBlockSize = 64;
    s.IndexDefinitions[0] = Index("", {1}, true);
    s.IndexDefinitions[1] = Index("ByName", {2}, false);
    s.NumberOfIndexes = 1;
    return s;
  }

  // The cursor is exclusive and not opened. It is not kept in Cursors, so it is freed when the
  // caller's use of it ends.
  std::unique_ptr<TDataCursor> NewCursor(const std::string& name) {
    auto cursor = std::make_unique<TDataCursor>(*Directory, name);
    cursor->SetExclusive(true);
    return cursor;
  }

  void Create(const std::string& name, TNewTableStructure s) {
    auto cursor = NewCursor(name);
    // Creates the table through the engine with the given structure. The two false flags are
    // passed as they stand.
    CreateTable(*cursor, s, false, false);
  }

  // The result is the engine's own. The cursor is released as soon as this returns, so the table
  // is free again for Open.
  TAlterResult Alter(const std::string& name, TNewTableStructure s, const TAlterOptions& options = {}) {
    auto cursor = NewCursor(name);
    return AlterTable(*cursor, s, options);
  }

  // Opened cursors stay in Cursors, so the returned reference remains valid until CloseAll, Rows'
  // pop or the destructor. Holding them through unique_ptr keeps each address fixed while the
  // vector grows.
  TDataCursor& Open(const std::string& name) {
    auto cursor = std::make_unique<TDataCursor>(*Directory, name);
    cursor->OpenCursor();
    Cursors.push_back(std::move(cursor));
    return *Cursors.back();
  }
  void CloseAll() { Cursors.clear(); }

  // Appends one record with values given as texts by field name; an empty
  // text leaves the field null. BLOB fields get the text as their value.
  void Append(TDataCursor& c, const std::map<std::string, std::string>& values) {
    // The buffer is zeroed and then initialised by the cursor before any field is put.
    std::vector<uint8_t> r(c.GetRecordSize(), 0);
    c.InitRecord(r.data());
    // A std::map iterates in name order, so fields are put alphabetically rather than in the order
    // the caller wrote them.
    for (const auto& [name, text] : values) Put(c, r, name, text);
    c.AppendRecord(r.data());
  }

  static void Put(TDataCursor& c, std::vector<uint8_t>& r, const std::string& name, const std::string& text) {
    const uint16_t n = c.GetFieldNumber(name);
    const TFieldDefinition& f = c.GetFieldDefinition(n);
    if (text.empty()) {
      c.PutField(n, r.data(), nullptr);
      return;
    }
    // A BLOB is opened read-write on this record buffer and its whole text is written at offset 0.
    if (f.DataType == TYPE_BLOB) {
      int32_t size = 0;
      c.OpenBlob(n, r.data(), BLOB_OPENREADWRITE, false, false, size);
      c.PutBlob(n, r.data(), 0, reinterpret_cast<const uint8_t*>(text.data()),
                static_cast<int32_t>(text.size()));
      return;
    }
    // Other types go through the conversion routine from a text field just long enough for the
    // text and its terminator. For example, "42" gives Length 3.
    TFieldDefinition textField;
    textField.DataType = TYPE_ZSTRING;
    textField.Length = static_cast<uint16_t>(text.size() + 1);
    UpdateFieldSize(textField);
    std::vector<uint8_t> value;
    // Inside a void helper, a failed ASSERT returns only from Put and not from the test. The field
    // is then left as InitRecord set it.
    ASSERT_TRUE(ConvertFieldValue(
        textField, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1),
        f, value))
        << name << " = " << text;
    c.PutField(n, r.data(), value.data());
  }

  // A field's value as text ("" for null).
  static std::string Get(TDataCursor& c, const std::vector<uint8_t>& r, const std::string& name) {
    const uint16_t n = c.GetFieldNumber(name);
    const TFieldDefinition& f = c.GetFieldDefinition(n);
    bool blank = true;
    // The buffer is one byte past DataSize and never smaller than 9 bytes.
    std::vector<uint8_t> value(std::max<size_t>(f.DataSize, 8) + 1, 0);
    c.GetField(n, r.data(), blank, value.data());
    if (blank) return "";
    if (f.DataType == TYPE_BLOB) {
      // The BLOB is opened and freed on a copy of the record, so the caller's const buffer is
      // never touched.
      std::vector<uint8_t> copy = r;
      int32_t size = 0;
      c.OpenBlob(n, copy.data(), BLOB_OPENREADONLY, false, false, size);
      std::string text(static_cast<size_t>(size), '\0');
      int32_t actual = 0;
      if (size > 0) c.GetBlob(n, copy.data(), 0, reinterpret_cast<uint8_t*>(text.data()), size, actual);
      c.FreeBlob(n, copy.data());
      return text;
    }
    // "?" marks a value that would not convert, which keeps it apart from "" for a null field.
    TFieldDefinition textField;
    textField.DataType = TYPE_ZSTRING;
    textField.Length = 200;
    UpdateFieldSize(textField);
    std::vector<uint8_t> out;
    if (!ConvertFieldValue(f, std::span<const uint8_t>(value.data(), f.DataSize), textField, out)) return "?";
    return std::string(reinterpret_cast<const char*>(out.data()));
  }

  // Every record in primary-index order as "field=value" rows of the given
  // fields, joined by "|".
  std::vector<std::string> Rows(const std::string& table, const std::vector<std::string>& fields) {
    // Open pushes this cursor last, and the pop_back below closes exactly that cursor, provided
    // nothing else is opened in between.
    TDataCursor& c = Open(table);
    std::vector<std::string> rows;
    std::vector<uint8_t> r(c.GetRecordSize());
    c.SetToBegin();
    // The loop ends at the first nonzero return from GetNextRecord.
    while (c.GetNextRecord(r.data()) == 0) {
      std::string row;
      // Only the values are joined. For example, fields {"Code","Name"} on a record 1 named Ann
      // give "1|Ann", and a null Name gives "1|".
      for (const std::string& name : fields) row += (row.empty() ? "" : "|") + Get(c, r, name);
      rows.push_back(row);
    }
    Cursors.pop_back();
    return rows;
  }

  std::string PathOf(const std::string& file) const { return Dir.File(file); }
  bool Exists(const std::string& file) const { return std::filesystem::exists(PathOf(file)); }

  // The three files of a table, concatenated.
  std::vector<uint8_t> TableBytes(const std::string& name) {
    std::vector<uint8_t> all;
    // Each file's bytes are followed by a 0xEE marker, so bytes moving from one file to another
    // still change the result. A missing file contributes only its marker.
    for (const char* ext : {".dat", ".idx", ".blb"}) {
      auto bytes = ReadWholeFile(PathOf(name + ext));
      all.insert(all.end(), bytes.begin(), bytes.end());
      all.push_back(0xEE);
    }
    return all;
  }

  // Files left in a directory (the lock file aside).
  static std::vector<std::string> FilesIn(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      const std::string name = entry.path().filename().string();
      // Skips the lock file, and the sort makes the listing independent of directory iteration
      // order.
      if (name != "vorlex.lck") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir Dir;
  TempDir Private;
  TDataEngine Engine;
  TDataSession Session;
  // Set from OpenDirectory in the constructor and closed in the destructor whenever it is set.
  TDataDirectory* Directory = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> Cursors;
};

}  // namespace vorlex::test
