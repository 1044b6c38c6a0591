// Old-format tables written by the writer and read back by the reader: every
// version with every field type, the layouts the upgrade relies on, damaged
// files and definitions the old layouts cannot hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/testfields.h"
#include "common/raisedcode.h"
#include "common/testutil.h"
#include "engine/format/coding.h"
#include "engine/errors/errors.h"
#include "engine/maintenance/oldformats.h"
#include "engine/platform/osfile.h"
#include "engine/format/records.h"

namespace vorlex {

// Writes old-format tables with BuildOldTable, reads them back through TOldTableReader, and checks
// every header, descriptor, record slot, BLOB chain and index header against what was written. An
// image holds the data, index and BLOB files as byte vectors. A reader comes either from the image
// in memory through FromImage, or from files that WriteOldTable put in a temporary directory
// through Open, and the two must agree. Other tests pin layouts of particular versions, the schema
// checks that make the writer refuse a table, and the engine errors the reader raises on damaged
// or randomly mutated files. PrintTo lets gtest print a TOldValue in failure messages.
void PrintTo(const TOldValue& value, std::ostream* os) { *os << OldValueToString(value); }

namespace {

using namespace coding;
using test::PlainField;
using test::RaisedCode;

// Key fields are 1-based field numbers; KeyFieldCount is taken from the list's size.
TIndexDefinition Index(const std::string& name, std::vector<uint16_t> keyFields, bool unique = false) {
  TIndexDefinition d;
  d.IndexName = name;
  d.KeyUnique = unique;
  d.KeyFieldCount = static_cast<uint8_t>(keyFields.size());
  for (size_t k = 0; k < keyFields.size(); ++k) d.KeyFields[k] = keyFields[k];
  return d;
}

// Gives the day number TryEncodeDays makes of a calendar date; an invalid date fails the current
// test and gives 0.
int32_t Day(int y, int m, int d) {
  int32_t days = 0;
  EXPECT_TRUE(TryEncodeDays(y, m, d, days));
  return days;
}

// Deterministic filler: byte i is (i × 31 + seed) mod 251, so seed 7 starts 7, 38, 69, and zero
// bytes can occur.
std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) % 251);
  return s;
}

// ---- a table with every field type ------------------------------------------

enum : uint16_t {
  // Field numbers, 1-based in the schema's order. A field's index in a vector is its number minus
  // 1, and kFieldCount is 19.
  kCodigo = 1,
  kNombre,
  kFijo,
  kAncho,
  kGuid,
  kAlta,
  kNota,
  kFoto,
  kActivo,
  kCorto,
  kContador,
  kPrecio,
  kImporte,
  kClave,
  kHora,
  kMomento,
  kPalabra,
  kVarios,
  kGrande,
  kFieldCount = kGrande
};

// One field of each type used in these tests, some with a default, limits, a description or a
// character case. It has a unique primary key on Codigo and two secondary indexes. The texts are
// in the standard forms.
TOldTableSchema EveryTypeSchema() {
  TOldTableSchema s;
  s.Fields = {
      PlainField("Codigo", TYPE_INT32),
      PlainField("Nombre", TYPE_ZSTRING, 20),
      PlainField("Fijo", TYPE_ZSTRING, 5, SUBTYPE_FIXED),
      PlainField("Ancho", TYPE_ZSTRING, 6, SUBTYPE_UNICODE),
      PlainField("Guid", TYPE_ZSTRING, TYPE_GUID_LENGTH, SUBTYPE_GUID),
      PlainField("Alta", TYPE_DATE),
      PlainField("Nota", TYPE_BLOB, 0, SUBTYPE_MEMO),
      PlainField("Foto", TYPE_BLOB, 0, SUBTYPE_GRAPHIC),
      PlainField("Activo", TYPE_BOOL),
      PlainField("Corto", TYPE_INT16),
      PlainField("Contador", TYPE_INT32, 0, SUBTYPE_AUTOINC),
      PlainField("Precio", TYPE_FLOAT, 0, SUBTYPE_MONEY),
      PlainField("Importe", TYPE_BCD, 0, 0, 2),
      PlainField("Clave", TYPE_BYTES, 4),
      PlainField("Hora", TYPE_TIME),
      PlainField("Momento", TYPE_TIMESTAMP),
      PlainField("Palabra", TYPE_UINT16),
      PlainField("Varios", TYPE_VARBYTES, 6),
      PlainField("Grande", TYPE_INT64),
  };
  auto& f = s.Fields;
  f[kCodigo - 1].Required = true;
  f[kNombre - 1].Default = "sin nombre";
  f[kNombre - 1].Description = "Nombre del cliente";
  f[kNombre - 1].CharCase = UPPER_CASE;
  // Texts go in in standard form; below version 5 the writer stores them in the locale's form, and
  // the checks convert them back.
  f[kAlta - 1].Default = "CURRENT_DATE";
  f[kAlta - 1].Minimum = "2000-01-01";
  f[kAlta - 1].Maximum = "2099-12-31";
  f[kActivo - 1].Default = "TRUE";
  f[kCorto - 1].Minimum = "-100";
  f[kCorto - 1].Maximum = "100";
  f[kPrecio - 1].Default = "12.5";
  f[kImporte - 1].Default = "1234.56";
  f[kImporte - 1].Maximum = "99999.99";
  f[kHora - 1].Default = "CURRENT_TIME";
  f[kHora - 1].Minimum = "08:00";
  f[kHora - 1].Maximum = "20:30:15";
  f[kMomento - 1].Default = "CURRENT_TIMESTAMP";
  f[kMomento - 1].Minimum = "2000-01-01 00:00";
  f[kGrande - 1].Default = "-9000000000";

  // The primary index is unnamed; a secondary index needs a name, as the writer's refusals show.
  s.PrimaryIndex = Index("", {kCodigo}, true);
  TIndexDefinition byName = Index("PorNombre", {kNombre, kCodigo});
  byName.KeyCaseInsensitive = true;
  byName.KeyCompressionType = BOTH_COMPRESS;
  TIndexDefinition byDate = Index("PorAlta", {kAlta, kImporte});
  byDate.KeyDescending = true;
  // Both key fields of PorAlta descend; only layouts from version 3 keep the per-field flags (see
  // KeyDescendingFields in the checks).
  byDate.KeyDescendingFields[0] = byDate.KeyDescendingFields[1] = true;
  s.SecondaryIndexes = {byName, byDate};
  return s;
}

// Twelve records; slots 3, 7 and 10 are deleted. The memo of slot 2 and the
// graphic of slot 5 span several blocks of 512 bytes.
std::vector<TOldRecord> EveryTypeRecords() {
  std::vector<TOldRecord> records;
  for (int i = 1; i <= 12; ++i) {
    TOldRecord r;
    r.Deleted = i == 3 || i == 7 || i == 10;
    // A RecordID of 0 takes the number after the previous slot's. Slots 1..5 get 1..5, slot 6 gets
    // 40, and slots 7..12 get 41..46; deleted slots use up a number too.
    r.RecordID = i == 6 ? 40 : 0;  // then 41, 42, ...
    std::vector<TOldValue>& v = r.Values;
    v.resize(kFieldCount);
    v[kCodigo - 1] = TOldValue::Integer(i * 10);
    v[kNombre - 1] = TOldValue::String("CLIENTE " + std::to_string(i));
    v[kFijo - 1] = TOldValue::String("ab  ");
    // Four UTF-16LE characters in eight bytes, for the six-character Unicode field.
    v[kAncho - 1] = TOldValue::String(std::string("h\0o\0l\0a\0", 8));
    v[kGuid - 1] = TOldValue::String("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F" + std::to_string(i % 10) + "}");
    v[kAlta - 1] = TOldValue::Date(Day(2020 + i, i, 28));
    v[kActivo - 1] = TOldValue::Integer(i % 2);
    v[kCorto - 1] = TOldValue::Integer(-i);
    // Only every fourth record gives its counter a value; a null counter reads back as the
    // record's ID (see Expected).
    v[kContador - 1] = i % 4 == 0 ? TOldValue::Integer(1000 + i) : TOldValue::Null();
    v[kPrecio - 1] = TOldValue::Float(i * 1.25);
    // BCD values are in ten-thousandths: 125000 is 12.5, and -i × 1234500 is -123.45 × i.
    v[kImporte - 1] = TOldValue::BCD(i == 4 ? 125000 : -i * 1234500);
    v[kClave - 1] = TOldValue::Bytes(std::string("\x01\x00\x02\x00", 4));
    // Times count milliseconds: i hours plus 123 ms.
    v[kHora - 1] = TOldValue::Time(i * 3600000 + 123);
    v[kMomento - 1] = TOldValue::TimeStamp(EncodeTimeStamp(Day(2001, 2, 3), i * 1000));
    v[kPalabra - 1] = TOldValue::Integer(65535 - i);
    v[kVarios - 1] = TOldValue::Bytes(std::string("\x05\x00\x00\x07\x08\x09", 6));
    v[kGrande - 1] = TOldValue::Integer(-9000000000LL * i);
    // Memos go to i = 1, 2, 4, 5, 7, 8, 10 and 11, eight values, with slot 2's replaced by 1500
    // bytes. Graphics go only to slots 5 and 10, of 2005 and 2010 bytes.
    if (i % 3 != 0) v[kNota - 1] = TOldValue::Bytes("memo del registro " + std::to_string(i));
    if (i == 2) v[kNota - 1] = TOldValue::Bytes(Pattern(1500, 7));
    if (i == 5 || i == 10) v[kFoto - 1] = TOldValue::Bytes(Pattern(2000 + i, i));
    if (i == 8) {
      // Nulls everywhere the type allows.
      for (uint16_t f : {kNombre, kFijo, kAlta, kActivo, kPrecio, kImporte, kClave, kHora, kMomento, kGrande})
        v[f - 1] = TOldValue::Null();
    }
    records.push_back(std::move(r));
  }
  return records;
}

// What the reader returns for a value the writer took.
TOldValue Expected(const TOldRecord& record, int32_t recordID, uint16_t field) {
  // A counter left null reads back as the ID the record got; every other value reads back as
  // written.
  TOldValue v = record.Values[field - 1];
  if (field == kContador && v.IsNull()) return TOldValue::Integer(recordID);
  return v;
}

// Runs over the old versions 0 to 5.
class OldTableVersions : public testing::TestWithParam<uint8_t> {};

void CheckEveryTypeTable(TOldTableReader& reader, uint8_t version, const TOldTableSchema& schema,
                         const std::vector<TOldRecord>& records) {
  const TOldDataHeader& h = reader.DataHeader();
  EXPECT_EQ(h.VersionNum, version);
  EXPECT_EQ(h.FieldCount, kFieldCount);
  EXPECT_EQ(h.BlobFieldCount, 2);
  EXPECT_EQ(h.BlobBlockSize, 512);
  // Twelve slots were written, so the next one would be 13; the last ID is slot 12's 46.
  EXPECT_EQ(h.NextEndingRecord, 13);
  EXPECT_EQ(h.LastRecordID, 46);
  EXPECT_EQ(h.Description, "Clientes");
  EXPECT_EQ(h.UserMajorVersion, 7);
  EXPECT_EQ(h.UserMinorVersion, 3);
  EXPECT_EQ(h.LanguageID, 0x0C0A);
  EXPECT_EQ(h.SortID, 0);
  EXPECT_EQ(reader.LocaleID(), 0x0C0Au);
  EXPECT_FALSE(h.Encrypted);
  EXPECT_EQ(h.LastUpdated, 44000.5);
  // Each version records a fixed engine version, looked up here by the version number.
  constexpr int64_t kEngineVersions[] = {10000, 10200, 10400, 10800, 20000, 30000};
  EXPECT_EQ(h.LastEngineVersion, kEngineVersions[version]);

  // Descriptors: the stored texts are in the locale's formats below version
  // 5 and read back as the standard texts they were written from.
  const auto& fields = reader.Fields();
  ASSERT_EQ(fields.size(), size_t{kFieldCount});
  const TOldLocaleFormats formats = reader.LocaleFormats();
  // Fields follow the record header; each takes its value size plus one null-flag byte, and
  // RecordLength must equal the total.
  uint32_t offset = OLD_RECORD_HEADER_SIZE;
  for (size_t i = 0; i < fields.size(); ++i) {
    const TOldFieldDefinition& d = fields[i];
    const TFieldDefinition& f = schema.Fields[i];
    SCOPED_TRACE(f.FieldName);
    EXPECT_EQ(d.FieldNum, i + 1);
    EXPECT_EQ(d.FieldName, f.FieldName);
    EXPECT_EQ(d.Description, f.Description);
    EXPECT_EQ(d.DataType, f.DataType);
    EXPECT_EQ(d.SubType, f.SubType);
    EXPECT_EQ(d.Length, f.Length);
    EXPECT_EQ(d.Decimals, f.Decimals);
    EXPECT_EQ(d.Required, f.Required);
    EXPECT_EQ(d.Offset, offset);
    const uint32_t size = reader.FieldDataSize(i);
    EXPECT_EQ(size, OldFieldDataSize(version, f.DataType, f.SubType, f.Length));
    // Only layouts from version 3 store DataSize and DataDecimals, and only those from version 4
    // store CharCase; older ones read back 0.
    if (version >= 3) {
      EXPECT_EQ(d.DataSize, size);
      EXPECT_EQ(d.DataDecimals, f.Decimals);
    }
    EXPECT_EQ(d.CharCase, version >= 4 ? f.CharCase : 0);
    offset += size + 1;
    const std::pair<const std::string*, const std::string*> texts[] = {
        {&d.Default, &f.Default}, {&d.Minimum, &f.Minimum}, {&d.Maximum, &f.Maximum}};
    // Below version 5, stored texts convert back with the table's own formats; an empty text stays
    // empty.
    for (auto [stored, written] : texts) {
      std::string standard = *stored;
      if (version < 5) {
        ASSERT_TRUE(OldLocaleTextToStandard(d.DataType, *stored, formats, standard)) << *stored;
      }
      EXPECT_EQ(standard, *written);
    }
  }
  EXPECT_EQ(h.RecordLength, offset);
  const auto& alta = fields[kAlta - 1];
  const auto& precio = fields[kPrecio - 1];
  // The 0x0C0A formats store dates as dd/MM/yyyy and use a decimal comma, with constants as DATE
  // and NOW.
  EXPECT_EQ(alta.Default, version < 5 ? "DATE" : "CURRENT_DATE");
  EXPECT_EQ(alta.Minimum, version < 5 ? "01/01/2000" : "2000-01-01");
  EXPECT_EQ(precio.Default, version < 5 ? "12,5" : "12.5");
  EXPECT_EQ(fields[kMomento - 1].Default, version < 5 ? "NOW" : "CURRENT_TIMESTAMP");

  // Records, field by field, deleted slots included.
  ASSERT_EQ(reader.SlotCount(), 12);
  int32_t nextID = 0;
  for (int32_t slotNumber = 1; slotNumber <= 12; ++slotNumber) {
    SCOPED_TRACE("slot " + std::to_string(slotNumber));
    const TOldRecord& record = records[slotNumber - 1];
    // IDs follow the same rule the writer used, counted over deleted slots too.
    const int32_t id = record.RecordID != 0 ? record.RecordID : nextID + 1;
    nextID = id;
    TOldRecordSlot slot = reader.ReadSlot(slotNumber);
    EXPECT_EQ(slot.Deleted(), record.Deleted);
    EXPECT_EQ(slot.RecordID, id);
    if (!record.Deleted) {
      // A live slot's NextFreeNumber holds its own slot number; in a deleted slot it links the
      // free chain.
      EXPECT_EQ(slot.NextFreeNumber, slotNumber);
    }
    std::vector<TOldValue> values = reader.GetValues(slot);
    for (uint16_t f = 1; f <= kFieldCount; ++f)
      EXPECT_EQ(values[f - 1], Expected(record, id, f)) << schema.Fields[f - 1].FieldName;
  }
  // The free chain: the last deleted slot first.
  EXPECT_EQ(h.NextFreeRecord, 10);
  EXPECT_EQ(reader.ReadSlot(10).NextFreeNumber, 7);
  EXPECT_EQ(reader.ReadSlot(7).NextFreeNumber, 3);
  EXPECT_EQ(reader.ReadSlot(3).NextFreeNumber, 0);

  // BLOB references and blocks: below version 5 the links are byte offsets.
  // Slot 1's memo is the first value written, in block 1; slot 2's memo of
  // 1500 bytes follows in blocks 2..5 (494 bytes each).
  TOldBlobReference first = reader.GetBlobReference(reader.ReadSlot(1), kNota - 1);
  EXPECT_FALSE(first.IsNull);
  EXPECT_EQ(first.FirstBlock, 1);
  TOldBlobReference memo = reader.GetBlobReference(reader.ReadSlot(2), kNota - 1);
  EXPECT_EQ(memo.FirstBlock, 2);
  // Below version 5 a link is a byte offset, with block n at 512 + (n - 1) × 512, so block 2 is
  // stored as 1024; version 5 stores the number 2.
  EXPECT_EQ(memo.StoredFirst, version < 5 ? 512 + 512 : 2);
  // Signatures exist from version 4 and count BLOB values in writing order; slot 2's memo is the
  // second value written.
  EXPECT_EQ(memo.Signature, version >= 4 ? 2 : 0);
  TOldBlobBlock b2 = reader.ReadBlobBlock(2);
  EXPECT_EQ(b2.Header.TotalLength, 1500);
  // Each 512-byte block keeps 18 bytes of header, leaving 494 for data. Only the first block of a
  // value carries TotalLength and the signature, and the last block holds 1500 - 3 × 494 = 18
  // bytes.
  EXPECT_EQ(b2.Header.Length, 494);
  EXPECT_EQ(b2.Header.Signature, memo.Signature);
  EXPECT_EQ(b2.PrevBlock, 0);
  EXPECT_EQ(b2.NextBlock, 3);
  EXPECT_EQ(b2.Header.NextNumber, version < 5 ? 512 + 2 * 512 : 3);
  TOldBlobBlock b5 = reader.ReadBlobBlock(5);
  EXPECT_EQ(b5.PrevBlock, 4);
  EXPECT_EQ(b5.NextBlock, 0);
  EXPECT_EQ(b5.Header.Length, 1500 - 3 * 494);
  EXPECT_EQ(b5.Header.TotalLength, 0);
  EXPECT_EQ(b5.Header.Signature, 0);
  TOldBlobReference none = reader.GetBlobReference(reader.ReadSlot(3), kNota - 1);
  EXPECT_TRUE(none.IsNull);
  EXPECT_EQ(none.StoredFirst, 0);

  // Eight memos (one block each, four for slot 2) and two graphics of five
  // blocks each.
  EXPECT_EQ(reader.BlobBlockCount(), 7 + 4 + 5 + 5);
  EXPECT_EQ(reader.BlobNextFreeBlock(), 0);
  const TOldBlobHeader& bh = reader.BlobHeader();
  EXPECT_EQ(bh.VersionNum, version);
  EXPECT_EQ(bh.NextEndingBlock, version < 5 ? 512 + 21 * 512 : 22);
  EXPECT_EQ(bh.NextFreeBlock, 0);
  // Ten BLOB values were written, the values of deleted slots included, so the last signature is
  // 10.
  EXPECT_EQ(h.LastBlobSignature, version >= 4 ? 10 : 0);

  // Index header.
  ASSERT_TRUE(reader.HasIndexFile());
  const TOldIndexHeader& ih = reader.IndexHeader();
  EXPECT_EQ(ih.VersionNum, version);
  EXPECT_EQ(ih.IndexCount, 2);
  // Nine of the twelve slots are live.
  EXPECT_EQ(ih.RecordCount, 9);
  EXPECT_FALSE(ih.NoPrimaryIndex);
  // Below version 3 the header records the file size: 2560, a header with no pages. Later ones
  // record the next page, which is 1 when only the header page exists.
  if (version < 3) {
    EXPECT_EQ(ih.FileSize, 2560);
  } else {
    EXPECT_EQ(ih.NextEndingPage, 1);
  }
  const TOldIndexDefinition& primary = ih.Indexes[0];
  EXPECT_EQ(primary.IndexName, "");
  EXPECT_TRUE(primary.KeyUnique);
  EXPECT_EQ(primary.KeyFieldCount, 1);
  EXPECT_EQ(primary.KeyFields[0], kCodigo);
  // 4 bytes of INT32 plus its null byte.
  EXPECT_EQ(primary.KeySize, 5);
  const TOldIndexDefinition& byName = ih.Indexes[1];
  EXPECT_EQ(byName.IndexName, "PorNombre");
  EXPECT_TRUE(byName.KeyCaseInsensitive);
  EXPECT_FALSE(byName.KeyUnique);
  EXPECT_EQ(byName.KeyFieldCount, 2);
  EXPECT_EQ(byName.KeyFields[0], kNombre);
  EXPECT_EQ(byName.KeyFields[1], kCodigo);
  // Nombre's 21 bytes and null byte, Codigo's 5, and 4 more bytes that the secondary key carries.
  EXPECT_EQ(byName.KeySize, 21 + 1 + 5 + 4);
  EXPECT_EQ(byName.KeyCompressionType, version >= 3 ? BOTH_COMPRESS : 0);
  const TOldIndexDefinition& byDate = ih.Indexes[2];
  EXPECT_EQ(byDate.IndexName, "PorAlta");
  EXPECT_TRUE(byDate.KeyDescending);
  EXPECT_EQ(byDate.KeyDescendingFields[1], version >= 3);
  // Alta's 4 + 1, Importe's 8 + 1, and the same 4 extra bytes.
  EXPECT_EQ(byDate.KeySize, 5 + 9 + 4);  // BCD keys take 8 bytes
  // Unused entries, and the text index entry of a table without a text index, decode as empty
  // definitions.
  EXPECT_EQ(ih.Indexes[3], TOldIndexDefinition{});
  EXPECT_EQ(ih.Indexes[OLD_TEXT_INDEX_ENTRY], TOldIndexDefinition{});
}

TEST_P(OldTableVersions, EveryFieldTypeReadsBackFieldByField) {
  const uint8_t version = GetParam();
  const TOldTableSchema schema = EveryTypeSchema();
  const std::vector<TOldRecord> records = EveryTypeRecords();
  TOldTableOptions options;
  options.Version = version;
  options.LocaleID = 0x0C0A;
  options.Description = "Clientes";
  options.UserMajorVersion = 7;
  options.UserMinorVersion = 3;
  options.LastUpdated = 44000.5;
  // The image holds all three files. FromImage reads it in memory, while WriteOldTable and Open go
  // through the disk, and both readers must pass the same checks.
  const TOldTableImage image = BuildOldTable("Clientes", schema, records, options);
  ASSERT_TRUE(image.HasBlobFile);

  {
    SCOPED_TRACE("in memory");
    auto reader = TOldTableReader::FromImage(image, "Clientes");
    CheckEveryTypeTable(*reader, version, schema, records);
  }
  {
    SCOPED_TRACE("on disk");
    test::TempDir dir;
    WriteOldTable(dir.Path(), "Clientes", image);
    EXPECT_TRUE(os::FileExists(dir.File("Clientes.dat")));
    EXPECT_TRUE(os::FileExists(dir.File("Clientes.idx")));
    EXPECT_TRUE(os::FileExists(dir.File("Clientes.blb")));
    auto reader = TOldTableReader::Open(dir.Path(), "Clientes");
    CheckEveryTypeTable(*reader, version, schema, records);
  }
}

// Tests are named Version0 to Version5.
INSTANTIATE_TEST_SUITE_P(Versions, OldTableVersions, testing::Values(0, 1, 2, 3, 4, 5),
                         [](const testing::TestParamInfo<uint8_t>& info) {
                           return "Version" + std::to_string(info.param);
                         });

// ---- layouts the upgrade relies on --------------------------------------------

TEST(OldTableLayouts, Version2MemoAtTheFourthBlockIsAByteOffset) {
  // Block size 100: 82 bytes per block. Slot 1's memo fills blocks 1..3, so
  // slot 2's memo starts at 512 + 3 x 100.
  TOldTableSchema schema;
  schema.Fields = {PlainField("Id", TYPE_INT32), PlainField("Nota", TYPE_BLOB, 0, SUBTYPE_MEMO)};
  std::vector<TOldRecord> records(2);
  records[0].Values = {TOldValue::Integer(1), TOldValue::Bytes(Pattern(3 * 82, 1))};
  records[1].Values = {TOldValue::Integer(2), TOldValue::Bytes("hola")};
  TOldTableOptions options;
  options.Version = 2;
  options.BlobBlockSize = 100;
  const TOldTableImage image = BuildOldTable("Notas", schema, records, options);

  // The raw record: header, Id (1 + 4), then the memo's null byte and its
  // 4-byte offset; the record has no room for a signature.
  const size_t recordLength = 9 + 5 + 5;
  const size_t slot2 = OLD_DATA_HEADER_SIZE + 2 * OLD_V1_FIELD_DEFINITION_SIZE + recordLength;
  ASSERT_EQ(image.Data.size(), slot2 + recordLength);
  // Byte 14 of the slot is the memo's null flag (1 for a value), and bytes 15..18 hold its offset,
  // 512 + 3 × 100 = 812.
  EXPECT_EQ(image.Data[slot2 + 14], 1);
  EXPECT_EQ(GetI32(&image.Data[slot2 + 15]), 512 + 3 * 100);

  auto reader = TOldTableReader::FromImage(image, "Notas");
  EXPECT_EQ(reader->DataHeader().RecordLength, recordLength);
  TOldBlobReference ref = reader->GetBlobReference(reader->ReadSlot(2), 1);
  EXPECT_EQ(ref.StoredFirst, 512 + 3 * 100);
  EXPECT_EQ(ref.FirstBlock, 4);
  EXPECT_EQ(ref.Signature, 0);
  EXPECT_EQ(reader->GetValue(reader->ReadSlot(2), 1), TOldValue::Bytes("hola"));
  // Blocks 1..3 are linked by byte offsets.
  EXPECT_EQ(GetI32(&image.Blob[512 + 4]), 512 + 100);
  EXPECT_EQ(GetI32(&image.Blob[512 + 100]), 512);
  EXPECT_EQ(reader->ReadBlobBlock(3).PrevBlock, 2);
  // The BLOB header's next ending block, at byte 13, is the offset just past four blocks.
  EXPECT_EQ(GetI32(&image.Blob[13]), 512 + 4 * 100);
  EXPECT_EQ(reader->BlobBlockCount(), 4);
}

TEST(OldTableLayouts, Version4BCDIsEightByteFixedPoint) {
  TOldTableSchema schema;
  schema.Fields = {PlainField("Importe", TYPE_BCD, 0, 0, 4), PlainField("Nota", TYPE_BLOB, 0, SUBTYPE_MEMO)};
  std::vector<TOldRecord> records(1);
  records[0].Values = {TOldValue::BCD(125000), TOldValue::Bytes("x")};
  TOldTableOptions options;
  options.Version = 4;
  const TOldTableImage image = BuildOldTable("Importes", schema, records, options);

  // Slot 1 starts right after the header and two 768-byte descriptors.
  const size_t slot1 = OLD_DATA_HEADER_SIZE + 2 * OLD_V123_FIELD_DEFINITION_SIZE;
  // Null flag at 9, then the 8-byte fixed-point value at 10..17, in ten-thousandths.
  EXPECT_EQ(image.Data[slot1 + 9], 1);
  EXPECT_EQ(GetI64(&image.Data[slot1 + 10]), 125000);
  // Version 4 BLOB references are 8 bytes: the byte offset, then the signature.
  EXPECT_EQ(GetI32(&image.Data[slot1 + 19]), 512);
  EXPECT_EQ(GetI32(&image.Data[slot1 + 23]), 1);
  auto reader = TOldTableReader::FromImage(image, "Importes");
  EXPECT_EQ(reader->Fields()[0].DataSize, 8);
  TOldValue value = reader->GetValue(reader->ReadSlot(1), 0);
  EXPECT_EQ(value, TOldValue::BCD(125000));
  // In the current 34-byte form with the field's 4 decimals: 12.5000.
  uint8_t bcd[BCD_SIZE];
  CurrencyToBCD(value.Int, 4, bcd);
  // 32 digits in the first 16 bytes of the fraction: ...0012 5000.
  EXPECT_EQ(bcd[0], BCD_PRECISION);
  EXPECT_EQ(bcd[1], 4);
  EXPECT_EQ(bcd[2 + 13], 0x12);
  EXPECT_EQ(bcd[2 + 14], 0x50);
  EXPECT_EQ(bcd[2 + 15], 0x00);
  // Converting back must give the same ten-thousandths.
  int64_t back = 0;
  ASSERT_TRUE(BCDToCurrency(bcd, back));
  EXPECT_EQ(back, 125000);

  // Version 5 writes today's BCD form.
  options.Version = 5;
  const TOldTableImage v5 = BuildOldTable("Importes", schema, records, options);
  // At the same offset, version 5 stores exactly those 34 bytes.
  const size_t v5slot = OLD_DATA_HEADER_SIZE + 2 * OLD_V123_FIELD_DEFINITION_SIZE;
  EXPECT_EQ(std::vector<uint8_t>(v5.Data.begin() + v5slot + 10, v5.Data.begin() + v5slot + 10 + BCD_SIZE),
            std::vector<uint8_t>(bcd, bcd + BCD_SIZE));
}

TEST(OldTableLayouts, NoBlobFileWithoutBlobFields) {
  TOldTableSchema schema;
  schema.Fields = {PlainField("Id", TYPE_INT32)};
  std::vector<TOldRecord> records(3);
  for (int i = 0; i < 3; ++i) records[i].Values = {TOldValue::Integer(i)};
  // With no BLOB field the image has no BLOB file.
  const TOldTableImage image = BuildOldTable("Simple", schema, records, {.Version = 3});
  EXPECT_FALSE(image.HasBlobFile);
  EXPECT_TRUE(image.Blob.empty());

  test::TempDir dir;
  // A BLOB file left from an earlier table of that name goes away.
  {
    os::File stale;
    ASSERT_EQ(os::File::CreateAlways(dir.File("Simple.blb"), os::Share::Exclusive, stale), 0);
  }
  WriteOldTable(dir.Path(), "Simple", image);
  EXPECT_TRUE(os::FileExists(dir.File("Simple.dat")));
  EXPECT_TRUE(os::FileExists(dir.File("Simple.idx")));
  EXPECT_FALSE(os::FileExists(dir.File("Simple.blb")));
  auto reader = TOldTableReader::Open(dir.Path(), "Simple");
  EXPECT_FALSE(reader->HasBlobFile());
  EXPECT_EQ(reader->GetValue(reader->ReadSlot(3), 0), TOldValue::Integer(2));
  // Asking for the BLOB header of a table without a BLOB file raises the missing-file error.
  EXPECT_EQ(RaisedCode([&] { reader->BlobHeader(); }), VORLEX_OSENOENT);
}

TEST(OldTableLayouts, MissingPrimaryKeyByVersion) {
  TOldTableSchema schema;
  schema.Fields = {PlainField("Nombre", TYPE_ZSTRING, 10)};
  for (uint8_t version : {0, 2, 3, 5}) {
    SCOPED_TRACE(int(version));
    // An empty table with no primary index, built for versions below and from 3.
    auto reader = TOldTableReader::FromImage(BuildOldTable("T", schema, {}, {.Version = version}), "T");
    const TOldIndexHeader& h = reader->IndexHeader();
    EXPECT_EQ(h.IndexCount, 0);
    if (version < 3) {
      // No flag in these headers: the primary entry is the record identifier.
      EXPECT_EQ(h.Indexes[0].KeyFields[0], RECORDID_FIELD_NUM);
      EXPECT_EQ(h.Indexes[0].KeySize, AUTO_PRIMARYKEY_SIZE);
      EXPECT_TRUE(h.Indexes[0].KeyUnique);
    } else {
      // From version 3 a flag says so, and the primary entry stays empty.
      EXPECT_TRUE(h.NoPrimaryIndex);
      EXPECT_EQ(h.Indexes[0], TOldIndexDefinition{});
    }
  }
}

TEST(OldTableLayouts, Version5TextIndexWithItsPages) {
  TOldTableSchema schema;
  schema.Fields = {PlainField("Titulo", TYPE_ZSTRING, 40), PlainField("Texto", TYPE_BLOB, 0, SUBTYPE_MEMO)};
  TIndexDefinition text;
  text.KeyFields[0] = 1;
  text.KeyFields[1] = 2;
  schema.TextIndex = text;
  for (int p = 0; p < 3; ++p) {
    // Pages of full size, 1000 and 2000 bytes shorter; the reader returns each padded to
    // OLD_INDEX_PAGE_SIZE.
    std::vector<uint8_t> page(OLD_INDEX_PAGE_SIZE - p * 1000, 0);
    page[0] = DATA_NODE;
    // Content starts at byte 13; bytes 3..6 and 7..10 come back holding the page links, as the
    // expected pages below show.
    for (size_t i = 13; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * (p + 3));
    schema.TextIndexPages.push_back(page);
  }
  const TOldTableImage image = BuildOldTable("Textos", schema, {}, {.Version = 5});
  // One header page plus three text pages.
  EXPECT_EQ(image.Index.size(), 4 * OLD_INDEX_PAGE_SIZE);
  auto reader = TOldTableReader::FromImage(image, "Textos");
  const TOldIndexHeader& h = reader->IndexHeader();
  EXPECT_EQ(h.NextEndingPage, 4);
  const TOldIndexDefinition& entry = h.Indexes[OLD_TEXT_INDEX_ENTRY];
  EXPECT_EQ(entry.IndexName, "Sys Text");
  EXPECT_EQ(entry.KeySize, TEXT_KEY_SIZE);
  EXPECT_EQ(entry.KeyCompressionType, BOTH_COMPRESS);
  EXPECT_TRUE(entry.NoKeyStatistics);
  EXPECT_EQ(entry.KeyFieldCount, 2);
  EXPECT_EQ(entry.KeyFields[1], 2);
  // The first text page follows the header page.
  EXPECT_EQ(entry.RootPage, 1);

  auto pages = reader->ReadTextIndexPages();
  ASSERT_EQ(pages.size(), 3u);
  for (int p = 0; p < 3; ++p) {
    std::vector<uint8_t> expected = schema.TextIndexPages[p];
    expected.resize(OLD_INDEX_PAGE_SIZE, 0);
    // Text page p is file page p + 1. Byte 3 holds its predecessor p (0 for the first), and byte 7
    // the next page p + 2, or 0 on the last.
    PutI32(&expected[3], p);
    PutI32(&expected[7], p < 2 ? p + 2 : 0);
    EXPECT_EQ(pages[p], expected) << p;
  }

  // A loop through the right links is damage, not an endless walk.
  TOldTableImage looped = image;
  // The last page, file page 3, now links back to page 1.
  PutI32(&looped.Index[3 * OLD_INDEX_PAGE_SIZE + 7], 1);
  EXPECT_EQ(RaisedCode([&] { TOldTableReader::FromImage(looped, "Textos")->ReadTextIndexPages(); }),
            VORLEX_INDEXCORRUPT);
  TOldTableImage outside = image;
  // File page 2 now links to page 9, past the four pages the file has.
  PutI32(&outside.Index[2 * OLD_INDEX_PAGE_SIZE + 7], 9);
  EXPECT_EQ(RaisedCode([&] { TOldTableReader::FromImage(outside, "Textos")->ReadTextIndexPages(); }),
            VORLEX_INDEXCORRUPT);
}

TEST(OldTableLayouts, EncryptedTablesAreRecognisedButNotRead) {
  TOldTableSchema schema;
  schema.Fields = {PlainField("Id", TYPE_INT32), PlainField("Nota", TYPE_BLOB, 0, SUBTYPE_MEMO)};
  std::vector<TOldRecord> records(1);
  records[0].Values = {TOldValue::Integer(1), TOldValue::Bytes("secreto")};
  auto reader = TOldTableReader::FromImage(
      BuildOldTable("Cifrada", schema, records, {.Version = 3, .Encrypted = true}), "Cifrada");
  EXPECT_TRUE(reader->DataHeader().Encrypted);
  EXPECT_EQ(reader->Version(), 3);
  // The header reads, so the table is recognised, but each of these reads raises the rights error.
  for (auto body :
       std::vector<std::function<void()>>{[&] { reader->Fields(); }, [&] { reader->ReadSlot(1); },
                                          [&] { reader->IndexHeader(); }, [&] { reader->BlobBlockCount(); }})
    EXPECT_EQ(RaisedCode(body), VORLEX_NOTSUFFTABLERIGHTS);
}

TEST(OldTableLayouts, ValuesInOtherKindsAndTheirLimits) {
  TOldTableSchema schema;
  schema.Fields = {PlainField("Fecha", TYPE_DATE),          PlainField("Real", TYPE_FLOAT),
                   PlainField("Dinero", TYPE_BCD, 0, 0, 2), PlainField("Bits", TYPE_BYTES, 3),
                   PlainField("Texto", TYPE_ZSTRING, 4),    PlainField("Nota", TYPE_BLOB),
                   PlainField("Logico", TYPE_BOOL)};
  std::vector<TOldRecord> records(1);
  // These values are of other kinds than their fields: integers for the date, float and BCD, a
  // string for bytes, a too-long string, an empty BLOB and a Boolean of 7.
  records[0].Values = {TOldValue::Integer(700000), TOldValue::Integer(3),        TOldValue::Integer(-2),
                       TOldValue::String("ab"),    TOldValue::String("abcdefg"), TOldValue::String(""),
                       TOldValue::Integer(7)};
  auto reader = TOldTableReader::FromImage(BuildOldTable("T", schema, records, {.Version = 1}), "T");
  auto values = reader->GetValues(reader->ReadSlot(1));
  EXPECT_EQ(values[0], TOldValue::Date(700000));
  EXPECT_EQ(values[1], TOldValue::Float(3));
  // An integer for BCD counts whole units: -2 becomes -20000 ten-thousandths.
  EXPECT_EQ(values[2], TOldValue::BCD(-20000));
  EXPECT_EQ(values[3], TOldValue::Bytes(std::string("ab\0", 3)));  // padded to its length
  EXPECT_EQ(values[4], TOldValue::String("abcd"));                 // cut to its length
  EXPECT_EQ(values[5], TOldValue::Null());                         // an empty BLOB is null
  EXPECT_EQ(values[6], TOldValue::Integer(1));                     // a Boolean is 0 or 1

  struct Case {
    const char* Name;
    size_t Field;
    TOldValue Value;
  } misuse[] = {
      {"string for a date", 0, TOldValue::String("2020-01-01")},
      {"float for BCD", 2, TOldValue::Float(1.5)},
      {"BCD overflow", 2, TOldValue::Integer(INT64_MAX / 100)},
      {"integer for a string", 4, TOldValue::Integer(5)},
      {"date out of int32", 0, TOldValue::Integer(int64_t{1} << 40)},
  };
  // Mismatched kinds are refused. INT64_MAX / 100 overflows once scaled to ten-thousandths, and
  // 2^40 days does not fit a 32-bit date.
  for (const Case& c : misuse) {
    std::vector<TOldRecord> bad = records;
    bad[0].Values[c.Field] = c.Value;
    EXPECT_THROW(BuildOldTable("T", schema, bad, {.Version = 1}), std::invalid_argument) << c.Name;
  }
  std::vector<TOldRecord> short_ = records;
  short_[0].Values.pop_back();
  // A record with fewer values than fields is refused.
  EXPECT_THROW(BuildOldTable("T", schema, short_, {}), std::invalid_argument);
  // Versions stop at 5.
  EXPECT_THROW(BuildOldTable("T", schema, records, {.Version = 6}), std::invalid_argument);
}

// ---- definitions the old layouts cannot hold ------------------------------------

TEST(OldTableWriter, RefusesWhatTheOldLayoutsCannotHold) {
  // The base table: Id, a 20-character Nombre and a BLOB Nota, as fields 1..3.
  auto base = [] {
    TOldTableSchema s;
    s.Fields = {PlainField("Id", TYPE_INT32), PlainField("Nombre", TYPE_ZSTRING, 20), PlainField("Nota", TYPE_BLOB)};
    return s;
  };
  struct Case {
    const char* Name;
    uint8_t Version;
    std::function<void(TOldTableSchema&, TOldTableOptions&)> Change;
    uint16_t Code;
  } cases[] = {
      {"31-character field name", 5, [](auto& s, auto&) { s.Fields[1].FieldName = std::string(31, 'n'); },
       VORLEX_INVALIDFIELDNAME},
      {"empty field name", 5, [](auto& s, auto&) { s.Fields[1].FieldName.clear(); }, VORLEX_INVALIDFIELDNAME},
      {"duplicate field name", 5, [](auto& s, auto&) { s.Fields[1].FieldName = "ID"; },
       VORLEX_INVALIDFIELDNAME},
      {"type that tables do not hold", 5, [](auto& s, auto&) { s.Fields[0].DataType = TYPE_UINT32; },
       VORLEX_INVALIDFLDTYPE},
      {"string longer than the length byte", 2, [](auto& s, auto&) { s.Fields[1].Length = 256; },
       VORLEX_INVALIDFLDTYPE},
      {"string size beyond the size byte", 3, [](auto& s, auto&) { s.Fields[1].Length = 255; },
       VORLEX_INVALIDFLDTYPE},
      {"integer with a length", 5, [](auto& s, auto&) { s.Fields[0].Length = 4; }, VORLEX_INVALIDFLDTYPE},
      {"five decimals", 5, [](auto& s, auto&) { s.Fields.push_back(PlainField("B", TYPE_BCD, 0, 0, 5)); },
       VORLEX_INVALIDFLDTYPE},
      {"default in a locale format", 4,
       [](auto& s, auto&) {
         // Defaults must be given in standard form; a locale-form date is refused even for version
         // 4, which stores the locale form.
         s.Fields.push_back(PlainField("F", TYPE_DATE));
         s.Fields.back().Default = "31/12/2023";
       },
       VORLEX_INVALIDVCHKSTRUCT},
      {"default longer than 50", 5, [](auto& s, auto&) { s.Fields[1].Default = std::string(51, 'x'); },
       VORLEX_INVALIDVCHKSTRUCT},
      {"BLOB default", 5, [](auto& s, auto&) { s.Fields[2].Default = "x"; }, VORLEX_INVALIDVCHKSTRUCT},
      {"unknown locale", 5, [](auto&, auto& o) { o.LocaleID = 0x7F7F; }, VORLEX_CANNOTLOADLDDRV},
      {"block size 32", 5, [](auto&, auto& o) { o.BlobBlockSize = 32; }, VORLEX_BLOBLIMIT},
      {"1025 fields", 5,
       [](auto& s, auto&) {
         // 3 base fields plus 1022 make 1025, one over 1024.
         for (int i = 0; i < 1022; ++i) s.Fields.push_back(PlainField("F" + std::to_string(i), TYPE_BOOL));
       },
       VORLEX_FLDLIMIT},
      {"record too long", 5,
       [](auto& s, auto&) {
         // 300 fields of 250 bytes plus a null byte each make a record longer than the limit.
         for (int i = 0; i < 300; ++i) s.Fields.push_back(PlainField("S" + std::to_string(i), TYPE_BYTES, 250));
       },
       VORLEX_RECTOOBIG},
      {"17 key fields", 5,
       [](auto& s, auto&) {
         TIndexDefinition d = Index("Muchas", {});
         for (int k = 0; k < 17; ++k) d.KeyFields[k] = 1;
         s.SecondaryIndexes.push_back(d);
       },
       VORLEX_INDEXLIMIT},
      {"BLOB key field", 5, [](auto& s, auto&) { s.SecondaryIndexes.push_back(Index("PorNota", {3})); },
       VORLEX_SEARCHCOLREQD},
      {"key field of no field", 5, [](auto& s, auto&) { s.SecondaryIndexes.push_back(Index("X", {9})); },
       VORLEX_INVALIDIDXDESC},
      {"unnamed secondary index", 5, [](auto& s, auto&) { s.SecondaryIndexes.push_back(Index("", {1})); },
       VORLEX_INDEXNAMEREQUIRED},
      {"index name starting with a digit", 5,
       [](auto& s, auto&) { s.SecondaryIndexes.push_back(Index("1x", {1})); }, VORLEX_INVALIDINDEXNAME},
      {"duplicate index name", 5,
       [](auto& s, auto&) {
         s.SecondaryIndexes.push_back(Index("Doble", {1}));
         // Index names compare without regard to case.
         s.SecondaryIndexes.push_back(Index("DOBLE", {2}));
       },
       VORLEX_INDEXEXISTS},
      {"key longer than the size byte", 2,
       [](auto& s, auto&) {
         // A 255-character key takes 256 bytes plus its null byte, beyond a one-byte KeySize.
         s.Fields.push_back(PlainField("Largo", TYPE_ZSTRING, 255));
         s.SecondaryIndexes.push_back(Index("PorLargo", {4}));
       },
       VORLEX_INDEXLIMIT},
  };
  // Each case changes a fresh base schema or its options, and BuildOldTable with no records must
  // raise that case's engine code.
  for (const Case& c : cases) {
    TOldTableSchema schema = base();
    TOldTableOptions options;
    options.Version = c.Version;
    c.Change(schema, options);
    EXPECT_EQ(RaisedCode([&] { BuildOldTable("T", schema, {}, options); }), c.Code) << c.Name;
  }
  // The same string of 255 characters fits the layout of version 2.
  TOldTableSchema schema = base();
  // Version 2 keeps the length in one byte and has no size byte, so 255 passes where version 3
  // refused it.
  schema.Fields[1].Length = 255;
  EXPECT_EQ(RaisedCode([&] { BuildOldTable("T", schema, {}, {.Version = 2}); }), 0);
  // A text index needs version 5.
  schema.TextIndex = TIndexDefinition{};
  // This check throws std::invalid_argument rather than an engine error.
  EXPECT_THROW(BuildOldTable("T", schema, {}, {.Version = 4}), std::invalid_argument);
}

// ---- damaged files ----------------------------------------------------------------

// Version 4, block size 64 (46 bytes per block): three records whose memos
// take three blocks each. Data: header, 3 descriptors of 768 bytes, slots of
// 9 + 5 + 9 + 12 = 35 bytes; the memo's null byte is at 14 of a slot.
constexpr size_t kDamageDescriptors = OLD_DATA_HEADER_SIZE;
// Records start after the header and three descriptors.
constexpr size_t kDamageRecords = OLD_DATA_HEADER_SIZE + 3 * OLD_V123_FIELD_DEFINITION_SIZE;
constexpr size_t kDamageRecordLength = 35;
constexpr size_t kDamageMemo = 14;

// Each 100-byte memo takes 46 + 46 + 8 bytes, three blocks, so slot 1 uses blocks 1..3, slot 2
// uses 4..6 and slot 3 uses 7..9.
TOldTableImage DamageBase() {
  TOldTableSchema schema;
  schema.Fields = {PlainField("Id", TYPE_INT32), PlainField("Nota", TYPE_BLOB, 0, SUBTYPE_MEMO),
                   PlainField("Nombre", TYPE_ZSTRING, 10)};
  schema.SecondaryIndexes = {Index("PorNombre", {3})};
  std::vector<TOldRecord> records(3);
  for (int i = 0; i < 3; ++i)
    records[i].Values = {TOldValue::Integer(i), TOldValue::Bytes(Pattern(100, i)), TOldValue::String("n")};
  return BuildOldTable("Dañada", schema, records, {.Version = 4, .BlobBlockSize = 64});
}

// Byte offset of block n with 64-byte blocks: 512 + (n - 1) × 64.
int64_t BlockAt(int n) { return OldBlobBlockOffset(n, 64); }

TEST(OldTableReader, DamagedFilesRaiseEngineErrors) {
  using Image = TOldTableImage;
  using Reader = TOldTableReader;
  // Reads slot 2's memo, whose chain starts at block 4.
  auto readMemo = [](Reader& r) { r.GetValue(r.ReadSlot(2), 1); };
  struct Case {
    const char* Name;
    std::function<void(Image&)> Damage;
    std::function<void(Reader&)> Use;
    uint16_t Code;
  } cases[] = {
      {"data file shorter than its header", [](Image& i) { i.Data.resize(100); }, nullptr, VORLEX_READERR},
      {"descriptors cut", [](Image& i) { i.Data.resize(kDamageDescriptors + 1000); },
       [](Reader& r) { r.Fields(); }, VORLEX_READERR},
      {"records cut", [](Image& i) { i.Data.resize(kDamageRecords + 2 * kDamageRecordLength + 5); },
       [](Reader& r) { r.Fields(); }, VORLEX_HEADERCORRUPT},
      {"field count beyond 1024", [](Image& i) { PutU16(&i.Data[olddata::kFieldCount], 60000); },
       [](Reader& r) { r.Fields(); }, VORLEX_HEADERCORRUPT},
      {"more fields than the file holds", [](Image& i) { PutU16(&i.Data[olddata::kFieldCount], 1000); },
       [](Reader& r) { r.Fields(); }, VORLEX_READERR},
      {"huge slot count", [](Image& i) { PutI32(&i.Data[olddata::kNextEndingRecord], INT32_MAX); },
       [](Reader& r) { r.SlotCount(); }, VORLEX_HEADERCORRUPT},
      {"negative slot count", [](Image& i) { PutI32(&i.Data[olddata::kNextEndingRecord], -5); },
       [](Reader& r) { r.SlotCount(); }, VORLEX_HEADERCORRUPT},
      {"record shorter than its header", [](Image& i) { PutU16(&i.Data[olddata::kRecordLength], 3); },
       [](Reader& r) { r.Fields(); }, VORLEX_HEADERCORRUPT},
      {"record shorter than its fields", [](Image& i) { PutU16(&i.Data[olddata::kRecordLength], 20); },
       [](Reader& r) { r.Fields(); }, VORLEX_HEADERCORRUPT},
      {"free chain head outside", [](Image& i) { PutI32(&i.Data[olddata::kNextFreeRecord], 99); },
       [](Reader& r) { r.Fields(); }, VORLEX_HEADERCORRUPT},
      {"BLOB field count disagrees", [](Image& i) { PutU16(&i.Data[olddata::kBlobFieldCount], 7); },
       [](Reader& r) { r.Fields(); }, VORLEX_HEADERCORRUPT},
      {"unknown field type",
       [](Image& i) {
         // Descriptor 2, Nota, gets type 77.
         i.Data[kDamageDescriptors + OLD_V123_FIELD_DEFINITION_SIZE + oldv123field::kDataType] = 77;
       },
       [](Reader& r) { r.Fields(); }, VORLEX_HEADERCORRUPT},
      // It would take one byte, its terminator, and the upgrade would write
      // a table whose string field the current format cannot have.
      {"string field of no length",
       [](Image& i) { i.Data[kDamageDescriptors + 2 * OLD_V123_FIELD_DEFINITION_SIZE + oldv123field::kLength] = 0; },
       [](Reader& r) { r.Fields(); }, VORLEX_HEADERCORRUPT},
      {"field offset outside the record",
       [](Image& i) { PutU16(&i.Data[kDamageDescriptors + oldv123field::kOffset], 40); },
       [](Reader& r) { r.Fields(); }, VORLEX_HEADERCORRUPT},
      {"version 6 is no old table", [](Image& i) { i.Data[olddata::kVersionNum] = 6; },
       [](Reader& r) { r.Fields(); }, VORLEX_BADSIGNATURE},
      {"version 200", [](Image& i) { i.Data[olddata::kVersionNum] = 200; },
       [](Reader& r) { r.IndexHeader(); }, VORLEX_BADSIGNATURE},
      {"index header cut", [](Image& i) { i.Index.resize(100); }, [](Reader& r) { r.IndexHeader(); },
       VORLEX_READERR},
      {"index count 200", [](Image& i) { i.Index[oldv23index::kIndexCount] = 200; },
       [](Reader& r) { r.IndexHeader(); }, VORLEX_HEADERCORRUPT},
      {"99 key fields",
       [](Image& i) { i.Index[oldv23index::kIndexesList + 120 + oldv23index::kKeyFieldCount] = 99; },
       [](Reader& r) { r.IndexHeader(); }, VORLEX_HEADERCORRUPT},
      {"BLOB header cut", [](Image& i) { i.Blob.resize(200); }, [](Reader& r) { r.BlobHeader(); },
       VORLEX_READERR},
      {"blocks missing from the BLOB file", [](Image& i) { i.Blob.resize(BlockAt(9) + 10); },
       [](Reader& r) { r.BlobBlockCount(); }, VORLEX_HEADERCORRUPT},
      {"next ending block far away",
       [](Image& i) { PutI32(&i.Blob[oldblob::kNextEndingBlock], INT32_MAX - 63); },
       [](Reader& r) { r.BlobBlockCount(); }, VORLEX_HEADERCORRUPT},
      {"next ending block not at a block", [](Image& i) { PutI32(&i.Blob[oldblob::kNextEndingBlock], 513); },
       [](Reader& r) { r.BlobBlockCount(); }, VORLEX_HEADERCORRUPT},
      {"next ending block inside the header",
       [](Image& i) { PutI32(&i.Blob[oldblob::kNextEndingBlock], 100); },
       [](Reader& r) { r.BlobBlockCount(); }, VORLEX_HEADERCORRUPT},
      {"next free block outside", [](Image& i) { PutI32(&i.Blob[oldblob::kNextFreeBlock], BlockAt(20)); },
       [](Reader& r) { r.BlobBlockCount(); }, VORLEX_HEADERCORRUPT},
      {"block size 0", [](Image& i) { PutI32(&i.Data[olddata::kBlobBlockSize], 0); },
       [](Reader& r) { r.BlobBlockCount(); }, VORLEX_HEADERCORRUPT},
      {"block size of 10 MB", [](Image& i) { PutI32(&i.Data[olddata::kBlobBlockSize], 10 << 20); },
       [](Reader& r) { r.BlobBlockCount(); }, VORLEX_HEADERCORRUPT},
      {"memo beyond the file",
       [](Image& i) {
         // Slot 2's memo offset now points at block 50, beyond the nine blocks.
         PutI32(&i.Data[kDamageRecords + kDamageRecordLength + kDamageMemo + 1],
                static_cast<int32_t>(BlockAt(50)));
       },
       readMemo, VORLEX_MEMOCORRUPT},
      {"memo offset inside a block",
       [](Image& i) {
         // An offset 8 bytes into block 4 is not the start of a block.
         PutI32(&i.Data[kDamageRecords + kDamageRecordLength + kDamageMemo + 1],
                static_cast<int32_t>(BlockAt(4) + 8));
       },
       readMemo, VORLEX_MEMOCORRUPT},
      {"chain loops back", [](Image& i) { PutI32(&i.Blob[BlockAt(5) + blk::kNextNumber], BlockAt(4)); },
       readMemo, VORLEX_MEMOCORRUPT},
      {"chain ends early", [](Image& i) { PutI32(&i.Blob[BlockAt(5) + blk::kNextNumber], 0); }, readMemo,
       VORLEX_ENDOFBLOB},
      {"value longer than the file",
       [](Image& i) { PutI32(&i.Blob[BlockAt(4) + blk::kTotalLength], INT32_MAX); }, readMemo,
       VORLEX_MEMOCORRUPT},
      {"negative value length", [](Image& i) { PutI32(&i.Blob[BlockAt(4) + blk::kTotalLength], -1); },
       readMemo, VORLEX_MEMOCORRUPT},
      {"block length beyond the block", [](Image& i) { PutU16(&i.Blob[BlockAt(4) + blk::kLength], 60000); },
       readMemo, VORLEX_MEMOCORRUPT},
      {"index file missing", [](Image& i) { i.Index.clear(); }, [](Reader& r) { r.IndexHeader(); },
       VORLEX_OSENOENT},
      {"BLOB file missing", [](Image& i) { i.HasBlobFile = false; }, readMemo, VORLEX_OSENOENT},
  };
  // The undamaged table reads.
  {
    const Image image = DamageBase();
    // Three 35-byte slots follow the descriptors.
    ASSERT_EQ(image.Data.size(), kDamageRecords + 3 * kDamageRecordLength);
    auto r = Reader::FromImage(image, "Dañada");
    EXPECT_EQ(r->GetValue(r->ReadSlot(2), 1), TOldValue::Bytes(Pattern(100, 1)));
    EXPECT_EQ(r->GetBlobReference(r->ReadSlot(2), 1).FirstBlock, 4);
  }
  for (const Case& c : cases) {
    Image image = DamageBase();
    c.Damage(image);
    uint16_t code = RaisedCode([&] {
      // An emptied index file means no index file: the reader is built directly with nullptr for
      // it, and also for the BLOB file when HasBlobFile is false.
      std::unique_ptr<Reader> reader =
          image.Index.empty() ? std::make_unique<Reader>(
                                    MakeOldMemoryFile(image.Data), nullptr,
                                    image.HasBlobFile ? MakeOldMemoryFile(image.Blob) : nullptr, "Dañada")
                              : Reader::FromImage(image, "Dañada");
      // Cases with no Use must raise while the reader is being made.
      if (c.Use) c.Use(*reader);
    });
    EXPECT_EQ(code, c.Code) << c.Name;
  }
}

// Random damage anywhere in the three files: every read either succeeds or
// raises an engine error; nothing crashes, loops or asks for absurd memory.
TEST(OldTableReader, RandomDamageNeverEscapesAsAnythingButEngineErrors) {
  std::vector<TOldTableImage> bases;
  bases.push_back(DamageBase());
  {
    TOldTableSchema schema = EveryTypeSchema();
    TIndexDefinition text;
    text.KeyFields[0] = kNombre;
    schema.TextIndex = text;
    schema.TextIndexPages = {std::vector<uint8_t>(100, 1), std::vector<uint8_t>(200, 2)};
    // Next to the damage base, a version-5 table with a text index and 200-byte blocks, and a
    // version-1 table with 100-byte blocks.
    bases.push_back(BuildOldTable("Todo", schema, EveryTypeRecords(), {.Version = 5, .BlobBlockSize = 200}));
    schema.TextIndex.reset();
    schema.TextIndexPages.clear();
    bases.push_back(BuildOldTable("Todo", schema, EveryTypeRecords(), {.Version = 1, .BlobBlockSize = 100}));
  }
  // The seed is fixed, so every run applies the same damage.
  std::mt19937 random(20240611);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  size_t raised = 0;
  for (int round = 0; round < 1500; ++round) {
    TOldTableImage image = bases[round % bases.size()];
    std::vector<uint8_t>* files[] = {&image.Data, &image.Index, &image.Blob};
    // One to four changes per round, each in a randomly chosen file; an empty file is skipped.
    for (int m = 0, count = 1 + static_cast<int>(pick(4)); m < count; ++m) {
      std::vector<uint8_t>& file = *files[pick(3)];
      if (file.empty()) continue;
      // One change in ten cuts the file to a random shorter length.
      if (pick(10) == 0) {
        file.resize(pick(file.size()));
        continue;
      }
      // Headers and descriptors most of the time, anywhere otherwise.
      const size_t limit = pick(4) != 0 ? std::min<size_t>(file.size(), 4200) : file.size();
      const size_t at = pick(limit);
      // Half the changes write a random byte, the other half flip one bit.
      if (pick(2) == 0)
        file[at] = static_cast<uint8_t>(random());
      else
        file[at] ^= static_cast<uint8_t>(1u << pick(8));
    }
    try {
      auto reader = TOldTableReader::FromImage(image, "Azar");
      // Nested attempts count an error in one value or part without skipping the rest; any
      // exception other than an engine error fails the test.
      auto attempt = [&](const std::function<void()>& body) {
        try {
          body();
        } catch (const EVORLEXEngineError&) {
          ++raised;
        }
      };
      attempt([&] {
        for (int32_t n = 1; n <= reader->SlotCount(); ++n) {
          TOldRecordSlot slot = reader->ReadSlot(n);
          for (size_t f = 0; f < reader->Fields().size(); ++f) attempt([&] { reader->GetValue(slot, f); });
        }
      });
      attempt([&] {
        reader->IndexHeader();
        reader->ReadTextIndexPages();
      });
      attempt([&] {
        for (int32_t b = 1; b <= reader->BlobBlockCount(); ++b) reader->ReadBlobBlock(b);
      });
    } catch (const EVORLEXEngineError&) {
      ++raised;
    }
  }
  // More than 100 raised errors shows the damage was detected and not merely survived.
  EXPECT_GT(raised, 100u);
}

// The reader keeps a window of each file in memory; reads in any order, and
// chains that lead back and forth across windows, give what the files hold.
TEST(OldTableReader, ReadsInAnyOrderAcrossItsWindows) {
  TOldTableSchema schema;
  schema.Fields = {PlainField("Codigo", TYPE_INT32), PlainField("Nombre", TYPE_ZSTRING, 250),
                   PlainField("Nota", TYPE_BLOB, 0, SUBTYPE_MEMO)};
  schema.PrimaryIndex = Index("", {1}, true);
  // About 1 MB of slots and 1.5 MB of BLOB blocks of 100 bytes: several
  // windows of each file.
  std::vector<TOldRecord> records;
  // 4000 records, every 97th deleted and every fifth memo null, with names of 1..250 characters
  // and memos of up to 1500 bytes.
  for (int i = 1; i <= 4000; ++i) {
    TOldRecord r;
    r.Deleted = i % 97 == 0;
    r.Values = {TOldValue::Integer(i), TOldValue::String(Pattern(1 + i % 250, i)),
                i % 5 == 0 ? TOldValue::Null() : TOldValue::Bytes(Pattern(1 + (i * 37) % 1500, i))};
    // A zero byte would end a ZSTRING early, so it becomes 'x'.
    for (char& c : r.Values[1].Data)
      if (c == 0) c = 'x';
    records.push_back(std::move(r));
  }
  TOldTableOptions options;
  options.Version = 3;
  options.BlobBlockSize = 100;
  const TOldTableImage image = BuildOldTable("Ventanas", schema, records, options);
  test::TempDir dir;
  WriteOldTable(dir.Path(), "Ventanas", image);
  auto memory = TOldTableReader::FromImage(image, "Ventanas");
  auto disk = TOldTableReader::Open(dir.Path(), "Ventanas");
  ASSERT_EQ(disk->SlotCount(), memory->SlotCount());
  ASSERT_EQ(disk->BlobBlockCount(), memory->BlobBlockCount());
  // More than 10000 blocks of 100 bytes.
  ASSERT_GT(disk->BlobBlockCount(), 10000);

  // Slot or block numbers 1..count, forward, reversed, or shuffled with a fixed seed.
  auto order = [](int32_t count, int kind) {
    std::vector<int32_t> numbers(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) numbers[static_cast<size_t>(i)] = i + 1;
    if (kind == 1) std::reverse(numbers.begin(), numbers.end());
    if (kind == 2) std::shuffle(numbers.begin(), numbers.end(), std::mt19937(20));
    return numbers;
  };
  for (int kind : {0, 1, 2}) {
    SCOPED_TRACE(kind == 0 ? "forward" : kind == 1 ? "backward" : "shuffled");
    for (int32_t n : order(disk->SlotCount(), kind)) {
      const TOldRecordSlot a = disk->ReadSlot(n);
      ASSERT_EQ(a.Bytes, memory->ReadSlot(n).Bytes) << "slot " << n;
      // The disk slot's reference is followed on both readers; since the slot bytes are equal,
      // this compares the two copies of each chain.
      ASSERT_EQ(disk->ReadBlobValue(disk->GetBlobReference(a, 2)),
                memory->ReadBlobValue(memory->GetBlobReference(a, 2)))
          << "memo of slot " << n;
    }
    for (int32_t n : order(disk->BlobBlockCount(), kind)) {
      ASSERT_EQ(disk->ReadBlobBlock(n).Bytes, memory->ReadBlobBlock(n).Bytes) << "block " << n;
    }
  }
}

TEST(OldTableReader, ErrorsNameTheTableAndMissingFilesRaise) {
  test::TempDir dir;
  try {
    // With no files of that name, Open raises the missing-file error carrying the table's name.
    TOldTableReader::Open(dir.Path(), "Nadie");
    FAIL() << "no error";
  } catch (const EVORLEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VORLEX_OSENOENT);
    EXPECT_EQ(e.ErrorTableName(), "Nadie");
  }
  TOldTableImage image = DamageBase();
  // A field count of 60000 is beyond 1024.
  PutU16(&image.Data[olddata::kFieldCount], 60000);
  auto reader = TOldTableReader::FromImage(image, "Rota");
  try {
    reader->Fields();
    FAIL() << "no error";
  } catch (const EVORLEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VORLEX_HEADERCORRUPT);
    EXPECT_EQ(e.ErrorTableName(), "Rota");
    // The message names the table as well.
    EXPECT_EQ(
        std::string(e.what()).find("Header information corrupt in the table 'Rota'") != std::string::npos,
        true);
  }
  // Slots outside the table and fields that are no BLOB.
  auto good = TOldTableReader::FromImage(DamageBase(), "T");
  // Slots run from 1 to 3.
  EXPECT_EQ(RaisedCode([&] { good->ReadSlot(0); }), VORLEX_RECNOTFOUND);
  EXPECT_EQ(RaisedCode([&] { good->ReadSlot(4); }), VORLEX_RECNOTFOUND);
  // Field 0, Id, is not a BLOB.
  EXPECT_EQ(RaisedCode([&] { good->GetBlobReference(good->ReadSlot(1), 0); }), VORLEX_NOTABLOB);
  // The base BLOB file holds nine blocks.
  EXPECT_EQ(RaisedCode([&] { good->ReadBlobBlock(10); }), VORLEX_MEMOCORRUPT);
}

}  // namespace
}  // namespace vorlex
