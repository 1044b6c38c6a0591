// Creating, opening, checking, flushing and emptying a table's three files.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>

#include "engine/format/coding.h"
#include "engine/format/headers.h"
#include "engine/crypto/passwords.h"
#include "tables/tabletest.h"

namespace vorlex::test {
namespace {

using namespace coding;

// Offsets of the data header fields the tests patch.
constexpr size_t kVersion = 8;
// The version is a single byte; the signature's bytes follow it, and the corruption cases flip one
// of them to make it foreign.
constexpr size_t kSignature = 9;
constexpr size_t kNextFreeRecord = 25;
// The index and BLOB headers use this same offset, for their next-page and next-block fields, as
// the corruption cases patch it in those files too.
constexpr size_t kNextEndingRecord = 29;
// Record length, field count and BLOB field count are 16-bit and are patched with PutU16; the
// block and page sizes are 32-bit.
constexpr size_t kRecordLength = 45;
constexpr size_t kFieldCount = 47;
constexpr size_t kBlobFieldCount = 49;
constexpr size_t kBlobBlockSize = 51;
constexpr size_t kIndexPageSize = 59;
// The encrypted flag is one byte. The locale ID is 32-bit.
constexpr size_t kEncrypted = 172;
constexpr size_t kLocaleID = 189;
// Index and BLOB header fields.
constexpr size_t kIndexCount = 33;
// Each index slot has one 32-bit root page number, so slot 1's root is at kRootPages + 4. The BLOB
// header's next free block sits at the same offset as the data file's next free record.
constexpr size_t kRootPages = 34;
constexpr size_t kNextFreeBlock = 25;
// First field descriptor.
constexpr size_t kFirstDescriptor = 512;

using TablesFiles = TableTest;

// Each pass creates a table, closes it, checks which files exist on disk, then reopens it and
// compares the header, descriptors and index slots with what was asked for.
TEST_F(TablesFiles, CreateCloseReopenKeepsHeadersAndDescriptors) {
  for (bool withBlob : {false, true}) {
    SCOPED_TRACE(withBlob ? "with BLOB" : "without BLOB");
    const std::string name = withBlob ? "withblob" : "plain";
    TCreateTableParams params = SampleTable(withBlob);
    TDataTable& created = Directory->CreateDataTable(name, params);
    // The header is copied before closing so the reopened stamp can be compared with it: closing
    // and opening leave the stamp unchanged.
    const TDataHeader createdHeader = created.GetDataHeader();
    Close(created);

    EXPECT_TRUE(DiskFileExists(PathOf(name + ".dat")));
    EXPECT_TRUE(DiskFileExists(PathOf(name + ".idx")));
    // A .blb file is made only when the table has a BLOB field.
    EXPECT_EQ(DiskFileExists(PathOf(name + ".blb")), withBlob);

    TDataTable& table = Open(name);
    const TDataHeader h = table.GetDataHeader();
    EXPECT_EQ(h.VersionNum, VERSION_NUMBER);
    EXPECT_EQ(h.FileSignature, Engine.GetSignatureDigest());
    EXPECT_EQ(h.FieldCount, params.FieldDefinitions.size());
    EXPECT_EQ(h.BlobFieldCount, withBlob ? 1 : 0);
    EXPECT_EQ(h.RecordLength, withBlob ? 64 : 56);  // 25 + 5 + 22 (+ 9), to a multiple of 8
    // Record slots are numbered from 1, so a next ending record of 1 means the table has no
    // records yet.
    EXPECT_EQ(h.NextEndingRecord, 1);
    EXPECT_EQ(h.Description, "Sample table");
    EXPECT_EQ(h.UserMajorVersion, 3);
    EXPECT_EQ(h.UserMinorVersion, 7);
    EXPECT_EQ(h.LastAutoIncID, 41);
    EXPECT_EQ(h.IndexPageSize, 4096);
    EXPECT_EQ(h.BlobBlockSize, 512);
    EXPECT_FALSE(h.Encrypted);
    EXPECT_EQ(h.UpdateStamp, createdHeader.UpdateStamp);
    // The descriptors are compared by position with the definitions, whose offsets LayoutFields
    // filled in.
    for (size_t i = 0; i < params.FieldDefinitions.size(); ++i) {
      const TFieldDefinition* d = table.FDataFile->GetFieldDefinitionByPos(static_cast<int>(i));
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->FieldName, params.FieldDefinitions[i].FieldName);
      EXPECT_EQ(d->Offset, params.FieldDefinitions[i].Offset);
      EXPECT_EQ(d->DataSize, params.FieldDefinitions[i].DataSize);
    }
    TIndexFile& index = *table.FIndexFile;
    // The count is the IndexCount of 1 given in SampleTable, although both slot 0 and slot 1 hold
    // definitions.
    EXPECT_EQ(index.GetIndexCount(), 1);
    // Key fields are numbered from 1, so 1 names Code at position 0.
    EXPECT_EQ(index.GetIndexDefinition(0).KeyFields[0], 1);
    EXPECT_TRUE(index.GetIndexDefinition(0).KeyUnique);
    EXPECT_EQ(index.GetIndexDefinition(1).IndexName, "ByName");
    // 26 is the 22 + 4 set in SampleTable.
    EXPECT_EQ(index.GetIndexDefinition(1).KeySize, 26);
    // The text-index slot gets its default descriptor.
    EXPECT_EQ(index.GetIndexDefinition(TEXT_INDEX_POS), MakeTextIndexDefinition());
    EXPECT_FALSE(table.FMissingIndex);
    // The BLOB file object exists either way and is open only when the table has a BLOB field.
    EXPECT_EQ(table.FBlobFile->FIsOpen, withBlob);
    Close(table);
  }
  // After both passes, every physical file has been closed.
  EXPECT_EQ(Engine.PhysicalFileCount(), 0u);
}

TEST_F(TablesFiles, TableWithoutPrimaryKeyGetsTheAutomaticOne) {
  // Slot 0 is reset to an empty definition, so the table is created without a primary key.
  CreateSample("auto", false, [](TCreateTableParams& p) { p.IndexDefinitions[0] = TIndexDefinition{}; });
  TDataTable& table = Open("auto");
  EXPECT_TRUE(table.FIndexFile->GetAutoPrimaryIndex());
  Close(table);
}

TEST_F(TablesFiles, EncryptedTableStoresOnlyTheDataHeaderInClear) {
  CreateSample("secret", true, [](TCreateTableParams& p) {
    p.NewEncrypted = true;
    p.NewPassword = "Abc123";
  });
  {
    TDataTable& table = Open("secret");
    // The append stays in the cache of the exclusive open until Close writes it.
    AppendRecord(table, 7, "PLAINTEXTNAME");
    Close(table);
  }
  const std::vector<uint8_t> data = ReadWholeFile(PathOf("secret.dat"));
  TDataHeader header;
  // The data header decodes with no password, so it is stored in clear.
  DecodeDataHeader(data.data(), header);
  EXPECT_TRUE(header.Encrypted);
  EXPECT_EQ(header.FieldCount, 3);
  // One appended record moves the next ending record from 1 to 2.
  EXPECT_EQ(header.NextEndingRecord, 2);
  // Descriptors and records are enciphered: the names appear nowhere.
  const std::string text(data.begin(), data.end());
  // The raw bytes are searched for a field name and the record's text.
  EXPECT_EQ(text.find("Code"), std::string::npos);
  EXPECT_EQ(text.find("PLAINTEXTNAME"), std::string::npos);

  // The index and BLOB headers are stored enciphered, and decipher to
  // what the engine holds.
  TPasswordList list(Engine.FCipherHooks);
  list.AddPassword("Abc123");
  TDataPassword* password = list.GetDataPassword("Abc123");
  std::vector<uint8_t> index = ReadWholeFile(PathOf("secret.idx"));
  // 25088 bytes is the size of the index file right after creation in the other tests here.
  ASSERT_GE(index.size(), 25088u);
  // In the raw, enciphered file the version byte does not read as the engine's version.
  EXPECT_NE(index[kVersion], VERSION_NUMBER);
  // Only the first 512 bytes are deciphered, which hold the header fields decoded below.
  password->Decrypt(index.data(), 512);
  TIndexHeader indexHeader;
  DecodeIndexHeader(index.data(), indexHeader);
  EXPECT_EQ(indexHeader.VersionNum, VERSION_NUMBER);
  EXPECT_EQ(indexHeader.IndexCount, 1);
  EXPECT_EQ(indexHeader.FileSignature, Engine.GetSignatureDigest());
  std::vector<uint8_t> blob = ReadWholeFile(PathOf("secret.blb"));
  // No block was written, so the BLOB file is only its 512-byte header.
  ASSERT_EQ(blob.size(), 512u);
  password->Decrypt(blob.data(), 512);
  TBlobHeader blobHeader;
  DecodeBlobHeader(blob.data(), blobHeader);
  EXPECT_EQ(blobHeader.VersionNum, VERSION_NUMBER);
  EXPECT_EQ(blobHeader.NextEndingBlock, 1);

  // Reopened with the password known, the record reads back.
  TDataTable& table = Open("secret");
  EXPECT_TRUE(table.GetEncrypted());
  EXPECT_EQ(table.GetPassword(), "Abc123");
  EXPECT_EQ(NameAt(table, 1), "PLAINTEXTNAME");
  EXPECT_EQ(table.FDataFile->GetFieldDefinitionByPos(1)->FieldName, "Name");
  Close(table);
}

TEST_F(TablesFiles, EncryptedTableRefusesUnknownPasswords) {
  CreateSample("secret", false, [](TCreateTableParams& p) {
    p.NewEncrypted = true;
    p.NewPassword = "right";
  });
  // Clearing the session's passwords removes the one given at creation, so the next open has
  // nothing to try.
  Session.DeleteAllPasswords();
  EXPECT_EQ(RaisedCode([&] { Open("secret"); }), VORLEX_NOTSUFFTABLERIGHTS);
  Session.AddPassword("wrong");
  // "RIGHT" differs from the real password only in case, and it still does not open the table.
  Session.AddPassword("RIGHT");
  EXPECT_EQ(RaisedCode([&] { Open("secret"); }), VORLEX_NOTSUFFTABLERIGHTS);
  // The failed opens leave no table registered and no file open.
  EXPECT_EQ(Directory->GetDataTableCount(), 0u);
  EXPECT_EQ(Engine.PhysicalFileCount(), 0u);

  // A password supplied when asked opens it.
  Session.FPasswords.SetPasswordCallback([](TPasswordList& list) {
    list.AddPassword("right");
    return true;
  });
  TDataTable& table = Open("secret");
  EXPECT_EQ(table.GetPassword(), "right");
  Close(table);
}

TEST_F(TablesFiles, ErrorsNameTheTableAndTheDirectory) {
  CreateSample("orders", false);
  std::vector<uint8_t> data = ReadWholeFile(PathOf("orders.dat"));
  // A version byte of 7 is later than the engine's, which the corruption cases show raises
  // BADSIGNATURE.
  data[kVersion] = 7;
  WriteWholeFile(PathOf("orders.dat"), data);
  TOpenTableOptions options;
  try {
    // The second argument is the name errors report, so "Pedidos" appears instead of the file name
    // "orders".
    Directory->OpenDataTable("orders", "Pedidos", options);
    FAIL() << "open did not fail";
  } catch (const EVORLEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VORLEX_BADSIGNATURE);
    EXPECT_EQ(e.ErrorTableName(), "Pedidos");
    EXPECT_EQ(e.ErrorDatabaseName(), Directory->FDirectoryName);
  }
  // Descriptor errors raised below the table carry the directory too.
  CreateSample("cust", false);
  data = ReadWholeFile(PathOf("cust.dat"));
  // The byte at offset 2 of a descriptor is the field name's length, as the cases below that set
  // it to 0 and 200 show.
  data[kFirstDescriptor + 2] = 0;  // empty first field name
  WriteWholeFile(PathOf("cust.dat"), data);
  try {
    Open("cust");
    FAIL() << "open did not fail";
  } catch (const EVORLEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VORLEX_HEADERCORRUPT);
    // Open passes an empty table name, so the error falls back to the file name "cust".
    EXPECT_EQ(e.ErrorTableName(), "cust");
    EXPECT_EQ(e.ErrorDatabaseName(), Directory->FDirectoryName);
  }
}

TEST_F(TablesFiles, SignaturesOfOtherEnginesAreRefusedButTheDefaultIsAccepted) {
  // A table stamped with the default signature opens under another setting.
  CreateSample("common", false);
  // The table was stamped with the default signature before the engine switched to another one.
  Engine.SetSignature("OTHER_SIGNATURE");
  TDataTable& table = Open("common");
  Close(table);

  // A table stamped by an engine with its own signature is foreign to one
  // using the default.
  CreateSample("foreign", false);
  Engine.SetSignature(DEFAULT_SIGNATURE);
  EXPECT_EQ(RaisedCode([&] { Open("foreign"); }), VORLEX_BADSIGNATURE);
  // A code of 0 means no error was raised.
  EXPECT_EQ(RaisedCode([&] { Open("common"); }), 0);
}

// A file patched after creation, and the error opening it raises.
struct TCorruption {
  // Shown through SCOPED_TRACE, so a failure names its case.
  const char* Name;
  const char* Extension;
  // A null Patch means the file is deleted instead of patched.
  std::function<void(std::vector<uint8_t>&)> Patch;
  uint16_t Code;
};

// Writes a 32-bit value with the encoding in coding.h at a byte offset in a file image.
void PutI32At(std::vector<uint8_t>& bytes, size_t offset, int32_t value) { PutI32(bytes.data() + offset, value); }

const std::vector<TCorruption>& Corruptions() {
  // Earlier versions raise OLDVERSION and later ones BADSIGNATURE. Reads that run past the end of
  // the file raise READERR: a field count of 1000 passes the limit, but its descriptors run past
  // the file, while 2000 is rejected first as HEADERCORRUPT. Values that disagree with each other
  // or with the file size are HEADERCORRUPT; the sample table with BLOB has a record length of 64,
  // so 72 disagrees.
  static const std::vector<TCorruption> cases = {
      {"earlier version", ".dat", [](auto& b) { b[kVersion] = 4; }, VORLEX_OLDVERSION},
      {"version 0", ".dat", [](auto& b) { b[kVersion] = 0; }, VORLEX_OLDVERSION},
      {"later version", ".dat", [](auto& b) { b[kVersion] = 7; }, VORLEX_BADSIGNATURE},
      {"version 255", ".dat", [](auto& b) { b[kVersion] = 255; }, VORLEX_BADSIGNATURE},
      {"foreign signature", ".dat", [](auto& b) { b[kSignature + 3] ^= 0x55; }, VORLEX_BADSIGNATURE},
      {"index of earlier version", ".idx", [](auto& b) { b[kVersion] = 5; }, VORLEX_OLDVERSION},
      {"BLOB file of later version", ".blb", [](auto& b) { b[kVersion] = 9; }, VORLEX_BADSIGNATURE},
      {"BLOB foreign signature", ".blb", [](auto& b) { b[kSignature] ^= 1; }, VORLEX_BADSIGNATURE},
      {"data file shorter than its header", ".dat", [](auto& b) { b.resize(100); }, VORLEX_READERR},
      {"descriptors cut short", ".dat", [](auto& b) { b.resize(900); }, VORLEX_READERR},
      {"empty data file", ".dat", [](auto& b) { b.clear(); }, VORLEX_READERR},
      {"partial record", ".dat", [](auto& b) { b.insert(b.end(), 3, 0); }, VORLEX_HEADERCORRUPT},
      {"next record disagrees with the size", ".dat", [](auto& b) { PutI32At(b, kNextEndingRecord, 5); },
       VORLEX_HEADERCORRUPT},
      {"next record 0", ".dat", [](auto& b) { PutI32At(b, kNextEndingRecord, 0); }, VORLEX_HEADERCORRUPT},
      {"free record past the end", ".dat", [](auto& b) { PutI32At(b, kNextFreeRecord, 2); }, VORLEX_HEADERCORRUPT},
      {"negative free record", ".dat", [](auto& b) { PutI32At(b, kNextFreeRecord, -1); }, VORLEX_HEADERCORRUPT},
      {"field count above the limit", ".dat", [](auto& b) { PutU16(b.data() + kFieldCount, 2000); },
       VORLEX_HEADERCORRUPT},
      {"field count beyond the file", ".dat", [](auto& b) { PutU16(b.data() + kFieldCount, 1000); }, VORLEX_READERR},
      {"record length 0", ".dat", [](auto& b) { PutU16(b.data() + kRecordLength, 0); }, VORLEX_HEADERCORRUPT},
      {"record length disagrees", ".dat", [](auto& b) { PutU16(b.data() + kRecordLength, 72); },
       VORLEX_HEADERCORRUPT},
      {"BLOB count disagrees", ".dat", [](auto& b) { PutU16(b.data() + kBlobFieldCount, 0); }, VORLEX_HEADERCORRUPT},
      {"BLOB block size nonsense", ".dat", [](auto& b) { PutI32At(b, kBlobBlockSize, INT32_MAX); },
       VORLEX_HEADERCORRUPT},
      {"BLOB block size 0", ".dat", [](auto& b) { PutI32At(b, kBlobBlockSize, 0); }, VORLEX_HEADERCORRUPT},
      {"page size 0", ".dat", [](auto& b) { PutI32At(b, kIndexPageSize, 0); }, VORLEX_HEADERCORRUPT},
      {"page size negative", ".dat", [](auto& b) { PutI32At(b, kIndexPageSize, -4096); }, VORLEX_HEADERCORRUPT},
      {"unknown locale", ".dat", [](auto& b) { PutI32At(b, kLocaleID, 123456); }, VORLEX_CANNOTLOADLDDRV},
      {"encrypted flag without digest", ".dat", [](auto& b) { b[kEncrypted] = 1; }, VORLEX_NOTSUFFTABLERIGHTS},
      {"empty field name", ".dat", [](auto& b) { b[kFirstDescriptor + 2] = 0; }, VORLEX_HEADERCORRUPT},
      {"field name length beyond its field", ".dat", [](auto& b) { b[kFirstDescriptor + 2] = 200; },
       VORLEX_HEADERCORRUPT},
      {"field type 0", ".dat", [](auto& b) { b[kFirstDescriptor + 164] = 0; }, VORLEX_HEADERCORRUPT},
      {"field offset wrong", ".dat", [](auto& b) { PutU16(b.data() + kFirstDescriptor + 172, 26); },
       VORLEX_HEADERCORRUPT},
      {"index count above the limit", ".idx", [](auto& b) { b[kIndexCount] = 200; }, VORLEX_HEADERCORRUPT},
      {"index count names empty slots", ".idx", [](auto& b) { b[kIndexCount] = 5; }, VORLEX_HEADERCORRUPT},
      {"root page beyond the file", ".idx", [](auto& b) { PutI32At(b, kRootPages, 3); }, VORLEX_HEADERCORRUPT},
      {"negative root page", ".idx", [](auto& b) { PutI32At(b, kRootPages + 4, -2); }, VORLEX_HEADERCORRUPT},
      {"next page 0", ".idx", [](auto& b) { PutI32At(b, kNextEndingRecord, 0); }, VORLEX_HEADERCORRUPT},
      {"primary key size disagrees", ".idx", [](auto& b) { PutU16(b.data() + 512 + 61, 9); }, VORLEX_HEADERCORRUPT},
      {"text index slot wiped", ".idx", [](auto& b) { std::fill(b.begin() + 24320, b.begin() + 25088, 0); },
       VORLEX_HEADERCORRUPT},
      {"free BLOB block past the end", ".blb", [](auto& b) { PutI32At(b, kNextFreeBlock, 1); },
       VORLEX_HEADERCORRUPT},
      {"next BLOB block 0", ".blb", [](auto& b) { PutI32At(b, kNextEndingRecord, 0); }, VORLEX_HEADERCORRUPT},
      {"BLOB file shorter than its header", ".blb", [](auto& b) { b.resize(10); }, VORLEX_READERR},
      {"BLOB file missing", ".blb", nullptr, VORLEX_OSENOENT},
  };
  return cases;
}

TEST_F(TablesFiles, DamagedFilesRaiseTheirErrorAndLeaveNothingOpen) {
  // Every case damages one file of a table built with a BLOB field, then expects the open to fail
  // with that case's code and leave nothing open.
  for (const TCorruption& c : Corruptions()) {
    SCOPED_TRACE(c.Name);
    // The table is recreated on each pass because the pass ends by deleting it.
    CreateSample("damaged", true);
    const std::string path = PathOf(std::string("damaged") + c.Extension);
    if (c.Patch) {
      std::vector<uint8_t> bytes = ReadWholeFile(path);
      c.Patch(bytes);
      WriteWholeFile(path, bytes);
    } else {
      std::remove(path.c_str());
    }
    EXPECT_EQ(RaisedCode([&] { Open("damaged"); }), c.Code);
    EXPECT_EQ(Directory->GetDataTableCount(), 0u);
    EXPECT_EQ(Engine.PhysicalFileCount(), 0u);
    // The files were closed: they can be replaced.
    EXPECT_EQ(RaisedCode([&] { Directory->DeleteDataTable("damaged"); }), 0);
  }
}

TEST_F(TablesFiles, TableWithAnOperatingSystemLocaleOpens) {
  CreateSample("spanish", true);
  const std::string path = PathOf("spanish.dat");
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  // A locale ID the operating system knows is accepted, unlike the 123456 of the "unknown locale"
  // case.
  PutI32At(bytes, kLocaleID, 0x0C0A);
  WriteWholeFile(path, bytes);
  EXPECT_EQ(RaisedCode([&] { Open("spanish"); }), 0);
}

TEST_F(TablesFiles, HeaderChecksCanBeSkipped) {
  CreateSample("loose", false);
  std::vector<uint8_t> data = ReadWholeFile(PathOf("loose.dat"));
  // Each of these values fails a header check when checks are on.
  PutI32At(data, kNextEndingRecord, 5);
  PutI32At(data, kIndexPageSize, INT32_MAX);
  PutI32At(data, kBlobBlockSize, -1);
  WriteWholeFile(PathOf("loose.dat"), data);
  EXPECT_EQ(RaisedCode([&] { Open("loose"); }), VORLEX_HEADERCORRUPT);
  // The third argument turns the header checks off. The false next ending record is then kept as
  // read.
  TDataTable& table = Open("loose", true, false);
  EXPECT_EQ(table.GetDataHeader().NextEndingRecord, 5);
  // Sizes taken unchecked are still not used to size reads or buffers.
  TPage* page = nullptr;
  // The INT32_MAX page size is not used to size this read, and the page fails as index corruption
  // instead.
  EXPECT_EQ(RaisedCode([&] { table.GetPage(nullptr, 0, 1, page); }), VORLEX_INDEXCORRUPT);
  TBlock* block = nullptr;
  // The block size of -1 does not size this read either; block 1 raises memo corruption.
  EXPECT_EQ(RaisedCode([&] { table.GetBlock(nullptr, 1, false, 0, block); }), VORLEX_MEMOCORRUPT);
  // The record the header claims beyond the end of the file is not there.
  TRecord* record = nullptr;
  // The header claims 5 slots, but slot 3 is past the end of the file.
  EXPECT_EQ(RaisedCode([&] { table.GetRecord(nullptr, 3, false, 0, record); }), VORLEX_FILECORRUPT);
  table.FreeBuffers(false, false, false);
  Close(table);
}

// Random damage anywhere in the three files: every open, and every read of
// what an open lets through, either succeeds or raises an engine error.
TEST_F(TablesFiles, RandomlyDamagedFilesNeverCrash) {
  // The table is given records, one index page with keys and one BLOB block, so the damage lands
  // on real content as well as on headers.
  CreateSample("fuzz", true);
  {
    TDataTable& table = Open("fuzz");
    for (int i = 0; i < 5; ++i) AppendRecord(table, i, "name" + std::to_string(i));
    TPage* page = nullptr;
    // This asks for page 1 of index slot 1, the ByName index.
    ASSERT_TRUE(table.GetPage(nullptr, 1, 1, page));
    page->SetPageType(BOTH_NODE);
    for (int i = 0; i < 5; ++i) {
      // The 26-byte key matches ByName's KeySize.
      uint8_t key[26] = {1, static_cast<uint8_t>('a' + i)};
      int32_t counter = i;
      page->InsertKey(key, counter);
      // Key i is tied to record i + 1, one of the five appended above.
      page->SetRecordNumber(counter, i + 1);
    }
    table.PutPage(page);
    // Page 1 becomes the root of index 1, so the index header points at real content.
    table.FIndexFile->SetRootPageNumber(1, 1);
    TBlock* block = nullptr;
    ASSERT_TRUE(table.GetBlock(nullptr, 1, false, 0, block));
    uint8_t bytes[100] = {7};
    block->PutBlockData(0, sizeof bytes, bytes);
    block->SetTotalLength(sizeof bytes);
    table.PutBlock(block);
    Close(table);
  }
  const std::vector<uint8_t> data = ReadWholeFile(PathOf("fuzz.dat"));
  const std::vector<uint8_t> index = ReadWholeFile(PathOf("fuzz.idx"));
  const std::vector<uint8_t> blob = ReadWholeFile(PathOf("fuzz.blb"));
  // The fixed seed makes every run damage the same bytes in the same order.
  std::mt19937 random(12345);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> d = data, x = index, b = blob;
    // The rounds take the data, index and BLOB files in turn.
    std::vector<uint8_t>* target = round % 3 == 0 ? &d : round % 3 == 1 ? &x : &b;
    const size_t span = target->size();
    // Each round overwrites between 1 and 8 random bytes.
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int f = 0; f < flips; ++f) (*target)[random() % span] = static_cast<uint8_t>(random());
    // About one round in ten also cuts the file to a random length from 0 up to its full size.
    if (random() % 10 == 0) target->resize(random() % (target->size() + 1));
    // All three files are rewritten from clean copies, so damage from one round never carries into
    // the next.
    WriteWholeFile(PathOf("fuzz.dat"), d);
    WriteWholeFile(PathOf("fuzz.idx"), x);
    WriteWholeFile(PathOf("fuzz.blb"), b);
    try {
      TDataTable& table = Open("fuzz");
      // Whatever the checks let through reads as blocks or raises.
      for (int32_t n = 1; n < table.GetDataHeader().NextEndingRecord; ++n) {
        TRecord* record = nullptr;
        try {
          if (table.GetRecord(nullptr, n, true, READ_FORWARD, record)) table.PutRecord(record);
        } catch (const EVORLEXEngineError&) {
        }
      }
      // Pages and blocks stop at 9, so a damaged header that claims a huge count cannot make a
      // round run long.
      for (int32_t n = 1; n < table.GetIndexHeader().NextEndingPage && n < 10; ++n) {
        TPage* page = nullptr;
        try {
          if (table.GetPage(nullptr, 1, n, page)) table.PutPage(page);
        } catch (const EVORLEXEngineError&) {
        }
      }
      for (int32_t n = 1; n < table.GetBlobHeader().NextEndingBlock && n < 10; ++n) {
        TBlock* block = nullptr;
        try {
          if (table.GetBlock(nullptr, n, false, READ_CURRENT, block)) table.PutBlock(block);
        } catch (const EVORLEXEngineError&) {
        }
      }
      Close(table);
    } catch (const EVORLEXEngineError&) {
    }
    // Whether the open succeeded or raised, nothing may stay registered or open. ASSERT stops at
    // the first failing round.
    ASSERT_EQ(Directory->GetDataTableCount(), 0u) << "round " << round;
    ASSERT_EQ(Engine.PhysicalFileCount(), 0u) << "round " << round;
  }
}

TEST_F(TablesFiles, MissingOrTruncatedIndexFileIsRecreatedEmpty) {
  for (bool truncate : {false, true}) {
    SCOPED_TRACE(truncate ? "truncated" : "missing");
    CreateSample("lost", false);
    {
      TDataTable& table = Open("lost");
      AppendRecord(table, 1, "one");
      Close(table);
    }
    if (truncate) {
      std::vector<uint8_t> index = ReadWholeFile(PathOf("lost.idx"));
      // 3000 bytes is well short of the 25088-byte index header, so the cut file cannot be read as
      // an index.
      index.resize(3000);
      WriteWholeFile(PathOf("lost.idx"), index);
    } else {
      std::remove(PathOf("lost.idx").c_str());
    }
    TDataTable& table = Open("lost");
    EXPECT_TRUE(table.FMissingIndex);
    // The recreated index has no definitions, so even the primary key slot is empty.
    EXPECT_EQ(table.FIndexFile->GetIndexCount(), 0);
    EXPECT_EQ(table.FIndexFile->GetIndexDefinition(0), TIndexDefinition{});
    EXPECT_EQ(table.GetIndexHeader().NextEndingPage, 1);
    // The data file is unaffected and still reads.
    EXPECT_EQ(NameAt(table, 1), "one");
    Close(table);
    // On close, the recreated index is written out with its full header.
    EXPECT_EQ(ReadWholeFile(PathOf("lost.idx")).size(), 25088u);
    // The table is deleted so the next pass creates it again.
    Directory->DeleteDataTable("lost");
  }
}

TEST_F(TablesFiles, UpdateStampMovesOnEveryWriteAndWraps) {
  TDataTable& table = Directory->CreateDataTable("stamps", SampleTable(true));
  for (TBufferedFile* file : std::initializer_list<TBufferedFile*>{table.FDataFile.get(), table.FIndexFile.get(),
                                                                   table.FBlobFile.get()}) {
    const int32_t before = file->GetLastUpdateStamp();
    // WriteHeader(false) writes only a dirty header and returns whether it wrote.
    EXPECT_FALSE(file->WriteHeader(false)) << "a clean header is not written";
    EXPECT_EQ(file->GetLastUpdateStamp(), before);
    // A forced write moves the stamp by one.
    EXPECT_TRUE(file->WriteHeader(true));
    EXPECT_EQ(file->GetLastUpdateStamp(), before + 1);
    // UpdateHeaderStamp both raises the stamp and marks the header dirty, so the unforced write
    // below does write and raises it once more, to before + 3.
    file->UpdateHeaderStamp();
    EXPECT_EQ(file->GetLastUpdateStamp(), before + 2);
    EXPECT_TRUE(file->WriteHeader(false));
    EXPECT_EQ(file->GetLastUpdateStamp(), before + 3);
  }
  // A clean header leaves the file untouched.
  const std::vector<uint8_t> before = ReadWholeFile(PathOf("stamps.dat"));
  EXPECT_FALSE(table.FDataFile->WriteHeader(false));
  EXPECT_EQ(ReadWholeFile(PathOf("stamps.dat")), before);

  // Moving the stamp past INT32_MAX wraps it to INT32_MIN, both in memory and on disk.
  table.FDataFile->FHeader.UpdateStamp = INT32_MAX;
  EXPECT_TRUE(table.FDataFile->WriteHeader(true));
  EXPECT_EQ(table.GetLastDataUpdateStamp(), INT32_MIN);
  TDataHeader onDisk;
  DecodeDataHeader(ReadWholeFile(PathOf("stamps.dat")).data(), onDisk);
  EXPECT_EQ(onDisk.UpdateStamp, INT32_MIN);
  Close(table);
}

TEST_F(TablesFiles, FlushOfIndexPagesAloneMovesTheDataHeaderStamp) {
  TDataTable& table = Directory->CreateDataTable("pages", SampleTable(false));
  // This first flush writes whatever creation left pending, so the stamp read next is the
  // baseline.
  table.FlushBuffers(false, false, false, false, false);
  TDataHeader before;
  DecodeDataHeader(ReadWholeFile(PathOf("pages.dat")).data(), before);

  TPage* page = nullptr;
  ASSERT_TRUE(table.GetPage(nullptr, 0, 1, page));
  page->SetPageType(BOTH_NODE);
  // The 5-byte key matches the primary key's KeySize.
  uint8_t key[5] = {1, 0, 0, 0, 1};
  int32_t counter = 0;
  page->InsertKey(key, counter);
  page->SetRecordNumber(counter, 1);
  table.PutPage(page);
  table.FIndexFile->SetRootPageNumber(0, 1);
  // The data header is clean, yet the flush below still moves its stamp.
  EXPECT_FALSE(table.FDataFile->FHeader.IsDirty);
  table.FlushBuffers(false, false, false, false, false);

  TDataHeader after;
  DecodeDataHeader(ReadWholeFile(PathOf("pages.dat")).data(), after);
  EXPECT_EQ(after.UpdateStamp, before.UpdateStamp + 1);
  // The index file grows by exactly one 4096-byte page.
  EXPECT_EQ(ReadWholeFile(PathOf("pages.idx")).size(), 25088u + 4096u);
  // Nothing left to write: a second flush writes nothing.
  table.FlushBuffers(false, false, false, false, false);
  DecodeDataHeader(ReadWholeFile(PathOf("pages.dat")).data(), after);
  EXPECT_EQ(after.UpdateStamp, before.UpdateStamp + 1);
  Close(table);

  TDataTable& reopened = Open("pages");
  TPage* read = nullptr;
  ASSERT_TRUE(reopened.GetPage(nullptr, 0, 1, read));
  EXPECT_EQ(read->GetNumberOfKeys(), 1);
  // Key 1 leads to record 1, as set above.
  EXPECT_EQ(read->GetRecordNumber(1), 1);
  reopened.PutPage(read);
  Close(reopened);
}

TEST_F(TablesFiles, ExclusiveTableWritesItsCacheWhenClosed) {
  CreateSample("cached", false);
  {
    TDataTable& table = Open("cached");
    for (int i = 1; i <= 3; ++i) AppendRecord(table, i, "n" + std::to_string(i));
    // Nothing reached the file yet.
    EXPECT_EQ(ReadWholeFile(PathOf("cached.dat")).size(), 512u + 2 * 768u);
    Close(table);
  }
  TDataTable& table = Open("cached");
  // Three appends starting at slot 1 leave the next ending record at 4.
  EXPECT_EQ(table.GetDataHeader().NextEndingRecord, 4);
  EXPECT_EQ(table.GetDataHeader().RecordCount, 3);
  EXPECT_EQ(table.GetDataHeader().LastRecordID, 3);
  EXPECT_EQ(NameAt(table, 2), "n2");
  Close(table);
}

TEST_F(TablesFiles, AppendedSlotLeftUntouchedStillKeepsTheFileConsistent) {
  CreateSample("gap", false);
  {
    TDataTable& table = Open("gap");
    TRecord* record = nullptr;
    // Slot 1 is fetched at the end of the empty table and handed back with no changes.
    ASSERT_TRUE(table.GetRecord(nullptr, 1, false, 0, record));
    table.PutRecord(record);
    Close(table);
  }
  TDataTable& table = Open("gap");
  // The untouched slot still counts, so the next ending record and the file size stay in
  // agreement.
  EXPECT_EQ(table.GetDataHeader().NextEndingRecord, 2);
  Close(table);
}

TEST_F(TablesFiles, FreeBuffersDropsQueuedWrites) {
  CreateSample("dropped", false);
  TDataTable& table = Open("dropped");
  AppendRecord(table, 1, "kept");
  // The flush puts "kept" on disk before the change.
  table.FlushBuffers(false, false, false, false, false);
  TRecord* record = nullptr;
  ASSERT_TRUE(table.GetRecord(nullptr, 1, false, 0, record));
  PutStringField(record->Bytes(), *table.FDataFile->GetFieldDefinitionByPos(1), "changed", {}, "");
  record->MarkDirty();
  table.PutRecord(record);
  // The queued change is discarded instead of written, so both the open table and a reopen still
  // read "kept".
  table.FreeBuffers(false, true, false);
  EXPECT_EQ(NameAt(table, 1), "kept");
  Close(table);
  TDataTable& reopened = Open("dropped");
  EXPECT_EQ(NameAt(reopened, 1), "kept");
  Close(reopened);
}

TEST_F(TablesFiles, EmptyTableCutsEveryFileToItsHeader) {
  CreateSample("emptied", true);
  TDataTable& table = Open("emptied");
  for (int i = 1; i <= 4; ++i) AppendRecord(table, i, "x");
  TBlock* block = nullptr;
  ASSERT_TRUE(table.GetBlock(nullptr, 1, false, 0, block));
  uint8_t bytes[3] = {1, 2, 3};
  block->PutBlockData(0, 3, bytes);
  table.PutBlock(block);
  // The flush makes the BLOB file grow past its header before the table is emptied.
  table.FlushBuffers(false, true, true, true, false);
  EXPECT_GT(ReadWholeFile(PathOf("emptied.blb")).size(), 512u);

  table.EmptyTable();
  // The data file keeps its header and the descriptors of the three fields: 512 + 3 * 768.
  EXPECT_EQ(ReadWholeFile(PathOf("emptied.dat")).size(), 512u + 3 * 768u);
  EXPECT_EQ(ReadWholeFile(PathOf("emptied.idx")).size(), 25088u);
  EXPECT_EQ(ReadWholeFile(PathOf("emptied.blb")).size(), 512u);
  // Emptying resets every file's update stamp to 0.
  EXPECT_EQ(table.GetDataHeader().UpdateStamp, 0);
  EXPECT_EQ(table.GetDataHeader().NextEndingRecord, 1);
  EXPECT_EQ(table.GetDataHeader().RecordCount, 0);
  EXPECT_EQ(table.GetIndexHeader().UpdateStamp, 0);
  EXPECT_EQ(table.GetIndexHeader().NextEndingPage, 1);
  EXPECT_EQ(table.GetBlobHeader().UpdateStamp, 0);
  EXPECT_EQ(table.GetBlobHeader().NextEndingBlock, 1);
  // The structure stays.
  EXPECT_EQ(table.GetDataHeader().FieldCount, 3);
  EXPECT_EQ(table.FIndexFile->GetIndexCount(), 1);
  Close(table);

  TDataTable& reopened = Open("emptied");
  EXPECT_EQ(reopened.GetDataHeader().NextEndingRecord, 1);
  EXPECT_EQ(reopened.GetDataHeader().FieldCount, 3);
  EXPECT_EQ(reopened.FIndexFile->GetIndexDefinition(1).IndexName, "ByName");
  Close(reopened);
}

TEST_F(TablesFiles, EmptyIndexKeepsTheDescriptors) {
  TDataTable& table = Directory->CreateDataTable("idx", SampleTable(false));
  TPage* page = nullptr;
  ASSERT_TRUE(table.GetPage(nullptr, 0, 1, page));
  page->SetPageType(BOTH_NODE);
  table.PutPage(page);
  table.FIndexFile->SetRootPageNumber(0, 1);
  table.FlushBuffers(false, false, false, false, false);
  // Emptying cuts the index file back to its header and sets the root page to 0, but keeps the
  // definitions.
  table.EmptyIndex();
  EXPECT_EQ(ReadWholeFile(PathOf("idx.idx")).size(), 25088u);
  EXPECT_EQ(table.FIndexFile->GetRootPageNumber(0), 0);
  EXPECT_EQ(table.FIndexFile->GetIndexDefinition(1).IndexName, "ByName");
  Close(table);
  TDataTable& reopened = Open("idx");
  EXPECT_EQ(reopened.GetIndexHeader().NextEndingPage, 1);
  Close(reopened);
}

TEST_F(TablesFiles, UpdateDataHeaderSetsTheTableProperties) {
  TDataTable& table = Directory->CreateDataTable("props", SampleTable(false));
  // -1 keeps the last autoinc ID at 41. 1024 and 8192 are the BLOB block and index page sizes. The
  // 150-character description is cut to 100, and setting a password puts a nonzero digest in the
  // header and adds the password to the session.
  table.UpdateDataHeader(0, 9, -1, 1024, 8192, std::string(150, 'd'), "pw", true, 4);
  TDataHeader h = table.GetDataHeader();
  EXPECT_TRUE(h.IsDirty);
  EXPECT_EQ(h.UserMajorVersion, 9);
  EXPECT_EQ(h.UserMinorVersion, 4);
  EXPECT_EQ(h.LastAutoIncID, 41);
  EXPECT_EQ(h.Description.size(), 100u);
  EXPECT_TRUE(h.Encrypted);
  EXPECT_NE(h.Digest, (std::array<uint8_t, 16>{}));
  EXPECT_TRUE(Session.CheckForPassword("pw"));
  // Turning encryption off clears the digest, and 5 replaces the autoinc ID.
  table.UpdateDataHeader(0, 9, 5, 1024, 8192, "", "", false, 4);
  EXPECT_EQ(table.GetDataHeader().Digest, (std::array<uint8_t, 16>{}));
  EXPECT_EQ(table.GetDataHeader().LastAutoIncID, 5);
  // Back to the original layout before it is written.
  table.UpdateDataHeader(0, 9, 5, 512, 4096, "", "", false, 4);
  Close(table);
}

TEST_F(TablesFiles, FailedCreateRemovesOnlyTheFilesItMade) {
  // A BLOB field in a key fails after the data and index files were made.
  TCreateTableParams bad = SampleTable(true);
  // Field 3 is the Notes BLOB field, which a key may not use.
  bad.IndexDefinitions[1].KeyFields[0] = 3;
  EXPECT_EQ(RaisedCode([&] { Directory->CreateDataTable("bad", bad); }), VORLEX_SEARCHCOLREQD);
  EXPECT_FALSE(DiskFileExists(PathOf("bad.dat")));
  EXPECT_FALSE(DiskFileExists(PathOf("bad.idx")));
  EXPECT_FALSE(DiskFileExists(PathOf("bad.blb")));
  EXPECT_EQ(Directory->GetDataTableCount(), 0u);

  // A create over a table whose data file cannot be replaced leaves the
  // existing table alone.
  CreateSample("kept", true);
  // The data file is made read-only, so a create over it fails.
  ASSERT_EQ(os::SetReadOnly(PathOf("kept.dat"), true), 0);
  // The failure leaves the existing table's other files in place, and the table still opens
  // afterwards.
  EXPECT_NE(RaisedCode([&] { Directory->CreateDataTable("kept", SampleTable(false)); }), 0);
  EXPECT_TRUE(DiskFileExists(PathOf("kept.idx")));
  EXPECT_TRUE(DiskFileExists(PathOf("kept.blb")));
  ASSERT_EQ(os::SetReadOnly(PathOf("kept.dat"), false), 0);
  TDataTable& table = Open("kept");
  Close(table);
}

TEST_F(TablesFiles, CreateRefusesPageAndBlockSizesNoTableCanHave) {
  EXPECT_EQ(RaisedCode([&] {
              TCreateTableParams p = SampleTable(false);
              // A page size of 100 raises INDEXLIMIT, and a block size of 20 raises BLOBLIMIT.
              p.NewIndexPageSize = 100;
              Directory->CreateDataTable("small", p);
            }),
            VORLEX_INDEXLIMIT);
  EXPECT_EQ(RaisedCode([&] {
              TCreateTableParams p = SampleTable(true);
              p.NewBlobBlockSize = 20;
              Directory->CreateDataTable("small", p);
            }),
            VORLEX_BLOBLIMIT);
  // Neither refused create left a data file behind.
  EXPECT_FALSE(DiskFileExists(PathOf("small.dat")));
}

TEST_F(TablesFiles, ReadOnlyFilesOpenTheTableReadOnly) {
  CreateSample("ro", false);
  ASSERT_EQ(os::SetReadOnly(PathOf("ro.dat"), true), 0);
  // The open is not exclusive. The read-only data file makes the table both read-only and marked
  // read-only.
  TDataTable& table = Open("ro", false);
  EXPECT_TRUE(table.FReadOnly);
  EXPECT_TRUE(table.FMarkedReadOnly);
  Close(table);
  // The file is made writable again, so the scratch directory can be cleared.
  ASSERT_EQ(os::SetReadOnly(PathOf("ro.dat"), false), 0);
}

}  // namespace
}  // namespace vorlex::test
