// Fixture and helpers of the cursor tests: an engine, a session and a
// scratch directory, table definitions built from short field lists, and
// record buffers filled and read by field name.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/testfields.h"
#include "common/raisedcode.h"
#include "common/testutil.h"
#include "engine/format/coding.h"
#include "engine/cursor/datacursor.h"
#include "engine/errors/errors.h"
#include "engine/format/fielddefs.h"
#include "engine/format/indexdefs.h"
#include "engine/format/keys.h"
#include "engine/format/records.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"
#include "engine/storage/datatable.h"

namespace vorlex::test {

// prefix followed by the number ("n7").
inline std::string Numbered(const char* prefix, int64_t number) {
  // Thirty-two bytes hold a short prefix and the up-to-20 characters of a signed 64-bit number;
  // snprintf cuts a longer result short rather than overrunning. Numbered("t", 3) gives "t3".
  char text[32];
  std::snprintf(text, sizeof text, "%s%lld", prefix, static_cast<long long>(number));
  return text;
}

// An index over fields given by number; KeySize computed from the fields.
inline TIndexDefinition Index(const std::vector<TFieldDefinition>& fields, const std::string& name,
                              std::vector<uint16_t> keyFields, bool unique, bool caseInsensitive = false,
                              uint8_t compression = NO_COMPRESS) {
  // Fields are given by 1-based number, as in F_CODE..F_NOTES, which is why the definition is read
  // at keyFields[i] - 1.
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
    // Each key field takes its DataSize plus one byte, except BCD, which always takes 8 plus one;
    // two fields of sizes 11 and 21 give 12 + 22 = 34.
    size += (f.DataType == TYPE_BCD ? 8u : f.DataSize) + 1u;
  }
  // Only non-unique indexes get the record-ID suffix, which is what lets equal names keep a fixed
  // order (lower RecordID first, as the ByName searches expect).
  d.KeySize = static_cast<uint16_t>(size + (unique ? 0 : KEY_RECORDID_SUFFIX_SIZE));
  return d;
}

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, since both iterators then compare equal.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The standard table: Code INTEGER (primary), Name VARCHAR(20) (ByName,
// case-insensitive, non-unique), City VARCHAR(10), Notes MEMO; ByCityName
// over City and Name.
inline TCreateTableParams StandardTable(int32_t pageSize = 1024, int32_t blockSize = 64) {
  TCreateTableParams p;
  p.FieldDefinitions = {Field("Code", TYPE_INT32), Field("Name", TYPE_ZSTRING, 20), Field("City", TYPE_ZSTRING, 10),
                        Field("Notes", TYPE_BLOB, 0, SUBTYPE_MEMO)};
  LayoutFields(p.FieldDefinitions);
  p.NewIndexPageSize = pageSize;
  p.NewBlobBlockSize = blockSize;
  p.IndexDefinitions[0] = Index(p.FieldDefinitions, "", {1}, true);
  p.IndexDefinitions[1] = Index(p.FieldDefinitions, "ByName", {2}, false, true, BOTH_COMPRESS);
  p.IndexDefinitions[2] = Index(p.FieldDefinitions, "ByCityName", {3, 2}, false);
  // The tests also select ByCityName, and a table rebuilt with only its primary index reports an
  // index count of 0, so this 2 counts the two secondary indexes besides the primary one.
  p.IndexCount = 2;
  return p;
}

// Field numbers follow the order of the fields in StandardTable, starting at 1.
inline constexpr uint16_t F_CODE = 1;
inline constexpr uint16_t F_NAME = 2;
inline constexpr uint16_t F_CITY = 3;
inline constexpr uint16_t F_NOTES = 4;

class CursorTest : public ::testing::Test {
 protected:
  // The initialisers rely on declaration order: Dir and Engine are built before Session and
  // Directory use them, so reordering the members below would hand uninitialised objects to the
  // session.
  CursorTest() : Session(Engine), Directory(&Session.OpenDirectory(Dir.Path())) {}
  ~CursorTest() override {
    // The cursors refer to *Directory, so they are destroyed before the directory is closed; the
    // other members then go in reverse order, removing the scratch directory last.
    Cursors.clear();
    if (Directory) Session.CloseDirectory(*Directory);
  }

  void Create(const std::string& name, const TCreateTableParams& params) {
    TDataTable& table = Directory->CreateDataTable(name, params);
    // The table is closed at once, so each test reaches it only through cursors opened afterwards.
    Directory->CloseDataTable(table, false, false);
  }

  TDataCursor& Open(const std::string& name, bool exclusive = false) {
    // Each cursor sits behind a unique_ptr, so the returned reference stays valid as the vector
    // grows, until CloseAll or the end of the fixture.
    auto cursor = std::make_unique<TDataCursor>(*Directory, name);
    cursor->SetExclusive(exclusive);
    cursor->OpenCursor();
    Cursors.push_back(std::move(cursor));
    return *Cursors.back();
  }

  void CloseAll() { Cursors.clear(); }

  std::string PathOf(const std::string& file) const { return Dir.File(file); }

  // The three files of a table, concatenated.
  std::vector<uint8_t> TableBytes(const std::string& name) {
    std::vector<uint8_t> all;
    for (const char* ext : {".dat", ".idx", ".blb"}) {
      auto bytes = ReadWholeFile(PathOf(name + ext));
      all.insert(all.end(), bytes.begin(), bytes.end());
      // The 0xEE after each file makes bytes moving from one file to another change the result; a
      // missing file adds only the separator.
      all.push_back(0xEE);
    }
    return all;
  }

  // No block of the table's three caches is still pinned.
  static bool NothingPinned(TDataTable& table) {
    for (TBufferedFile* file : {static_cast<TBufferedFile*>(table.FDataFile.get()),
                                static_cast<TBufferedFile*>(table.FIndexFile.get()),
                                static_cast<TBufferedFile*>(table.FBlobFile.get())}) {
      // Every block in each cache's MRU list is looked up; a block not found is skipped, and any
      // use count above zero counts as pinned.
      for (int32_t number : file->GetMRUOrder()) {
        if (TBuffer* b = file->FindCachedBuffer(number); b && b->FUseCount > 0) return false;
      }
    }
    return true;
  }

  // A record buffer of the cursor's size, initialised with defaults.
  static std::vector<uint8_t> NewRecord(TDataCursor& c) {
    // Zero-filled first, so any byte InitRecord leaves alone is 0.
    std::vector<uint8_t> r(c.GetRecordSize(), 0);
    c.InitRecord(r.data());
    return r;
  }

  static std::vector<uint8_t> Record(TDataCursor& c, int32_t code, const std::string& name,
                                     const std::string& city = "") {
    std::vector<uint8_t> r = NewRecord(c);
    c.PutInt32(F_CODE, r.data(), code);
    c.PutString(F_NAME, r.data(), name);
    c.PutString(F_CITY, r.data(), city);
    return r;
  }

  static int32_t CodeOf(TDataCursor& c, const std::vector<uint8_t>& r) {
    // Starts at 0, the value returned if nothing is written into v.
    int32_t v = 0;
    c.GetInt32(F_CODE, r.data(), v);
    return v;
  }

  // Codes of every record in the cursor's order, first to last.
  static std::vector<int32_t> Codes(TDataCursor& c) {
    std::vector<int32_t> out;
    std::vector<uint8_t> r(c.GetRecordSize());
    // Moves the cursor: it ends past the last record; reading stops at the first nonzero return,
    // EOF or otherwise.
    c.SetToBegin();
    while (c.GetNextRecord(r.data()) == 0) out.push_back(CodeOf(c, r));
    return out;
  }

  static std::vector<int32_t> CodesBackwards(TDataCursor& c) {
    std::vector<int32_t> out;
    std::vector<uint8_t> r(c.GetRecordSize());
    c.SetToEnd();
    while (c.GetPriorRecord(r.data()) == 0) out.push_back(CodeOf(c, r));
    return out;
  }

  static void WriteBlobText(TDataCursor& c, std::vector<uint8_t>& r, const std::string& text) {
    int32_t size = 0;
    // The BLOB is opened for writing and emptied before the text goes in, so shorter text never
    // leaves old bytes behind; an empty text leaves an empty BLOB.
    c.OpenBlob(F_NOTES, r.data(), BLOB_OPENREADWRITE, false, false, size);
    c.TruncateBlob(F_NOTES, r.data(), 0);
    if (!text.empty()) {
      c.PutBlob(F_NOTES, r.data(), 0, reinterpret_cast<const uint8_t*>(text.data()),
                static_cast<int32_t>(text.size()));
    }
  }

  static std::string ReadBlobText(TDataCursor& c, std::vector<uint8_t>& r) {
    int32_t size = 0;
    c.OpenBlob(F_NOTES, r.data(), BLOB_OPENREADONLY, false, false, size);
    // The size OpenBlob reports sets the buffer length; GetBlob is skipped for an empty BLOB, and
    // FreeBlob runs either way.
    std::string text(static_cast<size_t>(size), '\0');
    int32_t actual = 0;
    if (size > 0) c.GetBlob(F_NOTES, r.data(), 0, reinterpret_cast<uint8_t*>(text.data()), size, actual);
    c.FreeBlob(F_NOTES, r.data());
    return text;
  }

  TempDir Dir;
  TDataEngine Engine;
  TDataSession Session;
  TDataDirectory* Directory;
  std::vector<std::unique_ptr<TDataCursor>> Cursors;
};

}  // namespace vorlex::test
