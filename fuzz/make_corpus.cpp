// Writes the seed corpora of the fuzz targets of the engine, one folder each
// in DIRECTORY:
//   repair/   a few small valid tables, each packed into one input
//             (fuzztable.h);
//   upgrade/  small tables of each earlier format, packed the same way;
//   lockfile/ lock files listing a few tables.
//
//   make_corpus DIRECTORY
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/datacursor.h"
#include "engine/errors/errors.h"
#include "engine/format/fielddefs.h"
#include "engine/format/indexdefs.h"
#include "engine/maintenance/oldformats.h"
#include "engine/format/records.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"
#include "engine/storage/datatable.h"
#include "fuzz/fuzztable.h"

namespace vorlex::fuzz {
namespace {

// Builds one field definition from its name, type, length and subtype, then lets UpdateFieldSize
// and UpdateFieldDecimals derive the rest. Field number and offset stay unset until Layout runs
// over the whole list.
TFieldDefinition Field(const std::string& name, uint8_t type, uint16_t length = 0, uint8_t subType = 0) {
  TFieldDefinition d;
  d.FieldName = name;
  d.DataType = type;
  d.Length = length;
  d.SubType = subType;
  UpdateFieldSize(d);
  UpdateFieldDecimals(d);
  return d;
}

// Numbers the fields from 1 in list order and places them one after another after the record
// header, each taking its DataSize plus one byte. For example, with a header of H bytes and
// DataSizes 4 and 21, the offsets come out as H and H+5. Run it again after changing any field
// that affects its size.
void Layout(std::vector<TFieldDefinition>& fields) {
  uint32_t running = RECORD_HEADER_SIZE;
  for (size_t i = 0; i < fields.size(); ++i) {
    fields[i].FieldNum = static_cast<uint16_t>(i + 1);
    fields[i].Offset = static_cast<uint16_t>(running);
    running += fields[i].DataSize + 1u;
  }
}

// Fills an index definition and computes its key size from the fields it keys on. keyFields holds
// 1-based field numbers as Layout assigned them, so each must be at most fields.size() unless it
// is RECORDID_FIELD_NUM.
TIndexDefinition Index(const std::vector<TFieldDefinition>& fields, const std::string& name,
                       const std::vector<uint16_t>& keyFields, bool unique, bool caseInsensitive = false,
                       uint8_t compression = NO_COMPRESS, bool descending = false) {
  TIndexDefinition d;
  d.IndexName = name;
  d.KeyUnique = unique;
  d.KeyCaseInsensitive = caseInsensitive;
  d.KeyCompressionType = compression;
  d.KeyFieldCount = static_cast<uint8_t>(keyFields.size());
  uint32_t size = 0;
  for (size_t i = 0; i < keyFields.size(); ++i) {
    d.KeyFields[i] = keyFields[i];
    // Only the first key field is marked descending, and only when descending is set.
    d.KeyDescendingFields[i] = descending && i == 0;
    if (keyFields[i] == RECORDID_FIELD_NUM) {
      size += RECORDID_KEY_SIZE;
      continue;
    }
    const TFieldDefinition& f = fields[keyFields[i] - 1];
    // A record-id part adds RECORDID_KEY_SIZE with no extra byte. A BCD field counts as 8 bytes
    // and any other field as its DataSize, each plus one byte.
    size += (f.DataType == TYPE_BCD ? 8u : f.DataSize) + 1u;
  }
  // A non-unique index adds KEY_RECORDID_SUFFIX_SIZE to the key. For example, one 4-byte field
  // gives 5 bytes when unique and 5 plus the suffix otherwise.
  d.KeySize = static_cast<uint16_t>(size + (unique ? 0 : KEY_RECORDID_SUFFIX_SIZE));
  return d;
}

// One table to create, fill and write as a repair seed. Records is how many records main appends,
// numbered from 1. DeleteEvery set to 0 deletes none.
struct TSeed {
  const char* Name;
  TCreateTableParams Params;
  int Records;
  // Fills record i (from 1); the cursor is open on the table.
  std::function<void(TDataCursor&, std::vector<uint8_t>&, int)> Fill;
  // Records (in primary order, from 1) deleted afterwards.
  int DeleteEvery = 0;
};

// Writes text as the whole content of a BLOB field in the record buffer r. The size filled in by
// OpenBlob is not used.
void PutText(TDataCursor& c, uint16_t field, std::vector<uint8_t>& r, const std::string& text) {
  int32_t size = 0;
  c.OpenBlob(field, r.data(), BLOB_OPENREADWRITE, false, false, size);
  c.PutBlob(field, r.data(), 0, reinterpret_cast<const uint8_t*>(text.data()),
            static_cast<int32_t>(text.size()));
}

// Returns exactly length lowercase letters, or an empty string when length is 0 or less. Letter i
// is (seed*7 + i) mod 26, so Text(1, 3) gives "hij".
std::string Text(int seed, int length) {
  std::string text;
  for (int i = 0; static_cast<int>(text.size()) < length; ++i)
    text += static_cast<char>('a' + (seed * 7 + i) % 26);
  return text;
}

std::vector<TSeed> Seeds() {
  std::vector<TSeed> seeds;

  // Integer key, names, cities and memos over several 64-byte blocks.
  TCreateTableParams standard;
  standard.FieldDefinitions = {Field("Code", TYPE_INT32), Field("Name", TYPE_ZSTRING, 20),
                               Field("City", TYPE_ZSTRING, 10), Field("Notes", TYPE_BLOB, 0, SUBTYPE_MEMO),
                               Field("Serial", TYPE_INT32, 0, SUBTYPE_AUTOINC)};
  Layout(standard.FieldDefinitions);
  standard.NewIndexPageSize = 1024;
  standard.NewBlobBlockSize = 64;
  standard.IndexDefinitions[0] = Index(standard.FieldDefinitions, "", {1}, true);
  standard.IndexDefinitions[1] = Index(standard.FieldDefinitions, "ByName", {2}, false, true, BOTH_COMPRESS);
  standard.IndexDefinitions[2] = Index(standard.FieldDefinitions, "ByCity", {3, 2}, false);
  standard.IndexCount = 2;
  // Code is i*10 and City cycles through four values. Field 5 is never written. A memo goes only
  // on records 1, 4, 7 and so on, with length 30 + 25*(i%5): record 1 gets 55 letters and record 4
  // gets 130, more than two 64-byte blocks.
  auto fillStandard = [](TDataCursor& c, std::vector<uint8_t>& r, int i) {
    c.PutInt32(1, r.data(), i * 10);
    c.PutString(2, r.data(), "name" + std::to_string(i));
    c.PutString(3, r.data(), "city" + std::to_string(i % 4));
    if (i % 3 == 1) PutText(c, 4, r, Text(i, 30 + 25 * (i % 5)));
  };
  // Twenty-four records with every fifth deleted, so records 5, 10, 15 and 20 go.
  seeds.push_back({"standard", standard, 24, fillStandard, 5});

  TCreateTableParams empty = standard;
  // Same definition as standard with no records, so fillStandard is never called.
  seeds.push_back({"empty", empty, 0, fillStandard, 0});

  TCreateTableParams encrypted = standard;
  encrypted.NewEncrypted = true;
  // main adds kPassword to the session, which is what lets the cursor open this table.
  encrypted.NewPassword = kPassword;
  seeds.push_back({"encrypted", encrypted, 10, fillStandard, 4});

  // No BLOB fields and enough records for index pages of two levels.
  TCreateTableParams plain;
  plain.FieldDefinitions = {Field("Id", TYPE_INT32), Field("Word", TYPE_ZSTRING, 12)};
  Layout(plain.FieldDefinitions);
  plain.NewIndexPageSize = 1024;
  // The primary index keys on the record id rather than on a field.
  plain.IndexDefinitions[0] = Index(plain.FieldDefinitions, "", {RECORDID_FIELD_NUM}, true);
  plain.IndexDefinitions[1] =
      Index(plain.FieldDefinitions, "ByWord", {2}, false, false, DUPBYTE_COMPRESS, true);
  plain.IndexCount = 1;
  seeds.push_back({"plain", plain, 120,
                   [](TDataCursor& c, std::vector<uint8_t>& r, int i) {
                     c.PutInt32(1, r.data(), i);
                     // Since 37 and 101 share no factor, records 1 to 101 get distinct words.
                     // Records 102 to 120 repeat the words of records 1 to 19 (102*37 mod 101 =
                     // 37), so the non-unique ByWord index holds duplicates.
                     c.PutString(2, r.data(), "w" + std::to_string((i * 37) % 101));
                   },
                   9});

  // Most field types, a locale, defaults and bounds, a compressed memo.
  TCreateTableParams types;
  types.FieldDefinitions = {Field("Id", TYPE_INT32, 0, SUBTYPE_AUTOINC),
                            Field("Amount", TYPE_BCD),
                            Field("Day", TYPE_DATE),
                            Field("At", TYPE_TIME),
                            Field("Stamp", TYPE_TIMESTAMP),
                            Field("Flag", TYPE_BOOL),
                            Field("Ratio", TYPE_FLOAT),
                            Field("Big", TYPE_INT64),
                            Field("Small", TYPE_INT16),
                            Field("Raw", TYPE_BYTES, 6),
                            Field("Wide", TYPE_ZSTRING, 8, SUBTYPE_UNICODE),
                            Field("Memo", TYPE_BLOB, 0, SUBTYPE_MEMO),
                            Field("Picture", TYPE_BLOB, 0, SUBTYPE_GRAPHIC)};
  // Decimals is set after Field has run, so UpdateFieldDecimals is called again to match.
  types.FieldDefinitions[1].Decimals = 2;
  UpdateFieldDecimals(types.FieldDefinitions[1]);
  types.FieldDefinitions[2].Default = "CURRENT_DATE";
  types.FieldDefinitions[6].Minimum = "-1000";
  types.FieldDefinitions[6].Maximum = "1000";
  types.FieldDefinitions[11].Compression = 6;
  // Layout comes after the per-field changes above, and field numbers follow the list: 11 is Wide,
  // 12 is Memo and 13 is Picture.
  Layout(types.FieldDefinitions);
  types.NewLocaleID = 0x0C0A;
  types.NewIndexPageSize = 1024;
  types.NewBlobBlockSize = 128;
  types.IndexDefinitions[0] = Index(types.FieldDefinitions, "", {1}, true);
  // Amount is BCD, so Index counts 8 + 1 bytes for it plus Day's DataSize + 1.
  types.IndexDefinitions[1] = Index(types.FieldDefinitions, "ByAmount", {2, 3}, false);
  types.IndexDefinitions[2] = Index(types.FieldDefinitions, "ByWide", {11}, false, true, TRAILBYTE_COMPRESS);
  types.IndexCount = 2;
  seeds.push_back({"types", types, 12,
                   [](TDataCursor& c, std::vector<uint8_t>& r, int i) {
                     // Only Wide and the two BLOBs are written; every other field keeps what
                     // InitRecord gave it. Memo gets 300 letters on even records and Picture 200
                     // on every fifth.
                     c.PutString(11, r.data(), "w" + std::to_string(i % 3));
                     if (i % 2 == 0) PutText(c, 12, r, Text(i, 300));
                     if (i % 5 == 0) PutText(c, 13, r, Text(i + 1, 200));
                   },
                   6});
  return seeds;
}


// ---- earlier formats --------------------------------------------------------------------------

struct TOldSeed {
  const char* Name;
  TOldTableSchema Schema;
  std::vector<TOldRecord> Records;
  TOldTableOptions Options;
  bool WithoutIndexFile = false;
};

// Unlike Field, this sets no size, offset or field number. The definition reaches BuildOldTable as
// given.
TFieldDefinition OldField(const std::string& name, uint8_t type, uint16_t length = 0, uint8_t subType = 0,
                          uint8_t decimals = 0) {
  TFieldDefinition d;
  d.FieldName = name;
  d.DataType = type;
  d.Length = length;
  d.SubType = subType;
  d.Decimals = decimals;
  return d;
}

// Computes no key size, unlike Index.
TIndexDefinition OldIndex(const std::string& name, std::vector<uint16_t> keyFields, bool unique = false) {
  TIndexDefinition d;
  d.IndexName = name;
  d.KeyUnique = unique;
  d.KeyFieldCount = static_cast<uint8_t>(keyFields.size());
  for (size_t k = 0; k < keyFields.size(); ++k) d.KeyFields[k] = keyFields[k];
  return d;
}

// Code, Name, Amount (BCD), Day, Notes (memo), Serial (auto-increment),
// Rate, Raw; a primary index on Code and one on Name.
TOldTableSchema OldSchema(bool withBlob) {
  TOldTableSchema schema;
  // Numbered in list order, Serial is field 5 and Raw is field 7. Notes is appended last, as field
  // 8, only when withBlob is set; the text index in OldSeeds keys on fields 2 and 8.
  schema.Fields = {OldField("Code", TYPE_INT32),        OldField("Name", TYPE_ZSTRING, 12),
                   OldField("Amount", TYPE_BCD, 0, 0, 2), OldField("Day", TYPE_DATE),
                   OldField("Serial", TYPE_INT32, 0, SUBTYPE_AUTOINC), OldField("Rate", TYPE_FLOAT),
                   OldField("Raw", TYPE_BYTES, 3)};
  schema.Fields[1].Default = "abc";
  schema.Fields[2].Maximum = "999.5";
  if (withBlob) schema.Fields.push_back(OldField("Notes", TYPE_BLOB, 0, SUBTYPE_MEMO));
  schema.PrimaryIndex = OldIndex("", {1}, true);
  TIndexDefinition byName = OldIndex("ByName", {2});
  byName.KeyCaseInsensitive = true;
  schema.SecondaryIndexes = {byName};
  return schema;
}

std::vector<TOldRecord> OldRecords(int count, bool withBlob, int deleteEvery) {
  std::vector<TOldRecord> records;
  for (int i = 1; i <= count; ++i) {
    TOldRecord r;
    // Every deleteEvery-th record is flagged deleted; 0 flags none.
    r.Deleted = deleteEvery > 0 && i % deleteEvery == 0;
    // Values follow the schema's field order. Serial is null except on record 2, and Raw is three
    // bytes whose last is the record number.
    r.Values = {TOldValue::Integer(i * 10),
                TOldValue::String("name" + std::to_string(i)),
                TOldValue::BCD(12345 * i),
                TOldValue::Date(730000 + i),
                i == 2 ? TOldValue::Integer(200) : TOldValue::Null(),
                TOldValue::Float(i + 0.5),
                TOldValue::Bytes(std::string("\x01\x00", 2) + static_cast<char>(i))};
    // The memo is null on every third record. Otherwise it has 40 + 30*(i%4) letters, for example
    // 70 for record 1.
    if (withBlob) r.Values.push_back(i % 3 == 0 ? TOldValue::Null() : TOldValue::Bytes(Text(i, 40 + 30 * (i % 4))));
    records.push_back(std::move(r));
  }
  return records;
}

std::vector<TOldSeed> OldSeeds() {
  std::vector<TOldSeed> seeds;
  auto options = [](uint8_t version, int32_t blockSize, uint32_t locale = 0) {
    TOldTableOptions o;
    o.Version = version;
    o.BlobBlockSize = blockSize;
    o.LocaleID = locale;
    o.Description = "old";
    o.LastUpdated = 45000.5;
    return o;
  };
  // Versions 0 to 5 each get at least one seed, with BLOB block sizes that vary between them.
  seeds.push_back({"v0-memo", OldSchema(true), OldRecords(6, true, 4), options(0, 100)});
  seeds.push_back({"v1-plain", OldSchema(false), OldRecords(5, false, 0), options(1, 64, 0x0C0A)});
  // main writes this seed with an empty index file.
  seeds.push_back({"v2-no-index-file", OldSchema(true), OldRecords(3, true, 0), options(2, 64), true});
  TOldTableSchema noPrimary = OldSchema(true);
  // No primary index; only the ByName secondary index remains.
  noPrimary.PrimaryIndex.reset();
  seeds.push_back({"v3-no-primary", noPrimary, OldRecords(5, true, 2), options(3, 130, 0x0C0A)});
  seeds.push_back({"v4-memo", OldSchema(true), OldRecords(6, true, 5), options(4, 72)});
  TOldTableSchema text = OldSchema(true);
  text.TextIndex = OldIndex(TEXT_INDEX_NAME, {2, 8});
  // Two identical 512-byte pages, all zero except the first byte, set to BOTH_NODE, and byte 100.
  std::vector<uint8_t> page(512, 0);
  page[0] = BOTH_NODE;
  page[100] = 0x11;
  text.TextIndexPages = {page, page};
  seeds.push_back({"v5-text-index", text, OldRecords(4, true, 3), options(5, 64)});
  // A version-5 table with no records and no BLOB field.
  seeds.push_back({"v5-empty", OldSchema(false), {}, options(5, 512)});
  return seeds;
}

// ---- lock files -------------------------------------------------------------------------------

std::vector<uint8_t> LockFile(int32_t updateCount, const std::vector<std::string>& names) {
  // The first 8 bytes are a header, filled after the names. Each name follows as a one-byte length
  // and its characters, so a name over 255 bytes would get a wrapped length.
  std::vector<uint8_t> bytes(8);
  for (const std::string& name : names) {
    bytes.push_back(static_cast<uint8_t>(name.size()));
    bytes.insert(bytes.end(), name.begin(), name.end());
  }
  coding::PutU32(bytes.data(), static_cast<uint32_t>(updateCount));
  // The second word counts every byte after the first four, itself included. For "fuzzed" and
  // "other" the file is 8 + 7 + 6 = 21 bytes, and this word is 17.
  coding::PutU32(bytes.data() + 4, static_cast<uint32_t>(bytes.size() - 4));
  return bytes;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteSeed(const std::string& path, const TTableFiles& files) {
  // Packs the three files into one input with Pack and overwrites any file already at path.
  const std::vector<uint8_t> input = Pack(files);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
}

}  // namespace
}  // namespace vorlex::fuzz

int main(int argc, char** argv) {
  using namespace vorlex;
  using namespace vorlex::fuzz;
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus DIRECTORY\n");
    return 2;
  }
  // Seeds are written under DIRECTORY/repair, DIRECTORY/upgrade and DIRECTORY/lockfile;
  // create_directories also makes any missing parents.
  const std::string root = std::string(argv[1]) + "/";
  for (const char* folder : {"repair", "upgrade", "lockfile"}) std::filesystem::create_directories(root + folder);
  const std::string out = root + "repair/";
  TDataEngine engine;
  TDataSession session(engine);
  // The session must hold kPassword before the encrypted seed is created and reopened.
  session.AddPassword(kPassword);
  TDataDirectory& directory = session.OpenDirectory("Memory");
  try {
    for (TSeed& seed : Seeds()) {
      // Each seed starts from no table files, so nothing carries over from the previous one.
      RemoveTableFiles(directory);
      TDataTable& table = directory.CreateDataTable(kTableName, seed.Params);
      // The table is closed right after it is made, and the cursor below opens it by name.
      directory.CloseDataTable(table, false, false);
      {
        TDataCursor cursor(directory, kTableName);
        cursor.OpenCursor();
        for (int i = 1; i <= seed.Records; ++i) {
          // A fresh zeroed buffer, prepared by InitRecord, is used for each record, so fields Fill
          // leaves alone hold no values from the previous record.
          std::vector<uint8_t> r(cursor.GetRecordSize(), 0);
          cursor.InitRecord(r.data());
          seed.Fill(cursor, r, i);
          cursor.AppendRecord(r.data());
        }
        if (seed.DeleteEvery > 0) {
          std::vector<uint8_t> r(cursor.GetRecordSize(), 0);
          cursor.SetToBegin();
          // Records are walked in primary order from the start, and n counts each record read.
          // Every DeleteEvery-th one is deleted; the walk ends when GetNextRecord returns nonzero.
          for (int n = 1; cursor.GetNextRecord(r.data()) == 0; ++n) {
            if (n % seed.DeleteEvery == 0) cursor.DeleteRecord(r.data());
          }
        }
        cursor.CloseCursor();
      }
      // The cursor's scope has ended by here, so the files are read after it is closed.
      WriteSeed(out + seed.Name, ReadTable(directory));
    }
  } catch (const EDatabaseError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  // Clears the last repair seed's files from the directory.
  RemoveTableFiles(directory);

  try {
    for (TOldSeed& seed : OldSeeds()) {
      // Each earlier-format seed is built directly as file images, with no engine table involved.
      const TOldTableImage image = BuildOldTable(kTableName, seed.Schema, seed.Records, seed.Options);
      WriteSeed(root + "upgrade/" + seed.Name,
                {image.Data, seed.WithoutIndexFile ? std::vector<uint8_t>{} : image.Index, image.Blob});
    }
  } catch (const EDatabaseError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  // The lock-file target opens the tables "fuzzed" and "other".
  WriteBytes(root + "lockfile/two-tables", LockFile(3, {"fuzzed", "other"}));
  // 2147483647 is the largest int32_t update count. Neither listed name matches "fuzzed" in case,
  // though "FUZZED" differs only in case.
  WriteBytes(root + "lockfile/others-first", LockFile(2147483647, {"a", "b", "FUZZED", "c"}));
  // With no names the file is the 8-byte header alone, and its length word is 4.
  WriteBytes(root + "lockfile/empty-list", LockFile(1, {}));
  return 0;
}
