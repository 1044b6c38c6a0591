// Upgrades of old-format tables written by the old-format writer: every
// earlier version with every field type, the version check, encrypted
// tables, reserved field names, BLOB references and signatures, BCD values,
// indexes, and tables without BLOB fields, records or index file.
#include <algorithm>
#include <random>

#include "upgrade/upgradetest.h"

namespace vorlex::test {
namespace {

using namespace coding;

// Prefixes of the first and last upgrade lines, which go on with a time; UpgradeLines cuts those
// lines down to these prefixes.
const std::string kStarted = "Upgrade of table T to version 4.00 started at ";
const std::string kCompleted = "Upgrade of table T to version 4.00 completed at ";
// Ending of each stage's summary line, for example "12 records of T upgraded to latest table
// version 4.00".
const std::string kTail = " upgraded to latest table version 4.00";

// rfind starting at position 0 can only match at the beginning of the text.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The lines of a run that are not the repair's, the started and completed
// lines without their times.
std::vector<std::string> UpgradeLines(const TRun& run) {
  // Keeps the lines outside the repair's section. A "Repair of table ..." line containing "
  // started at " opens the section, and any other line with that prefix closes it; neither is
  // kept. Started and completed upgrade lines are cut to their prefixes, so the result does not
  // depend on the clock.
  std::vector<std::string> lines;
  bool inRepair = false;
  for (const std::string& line : run.Lines) {
    if (StartsWith(line, "Repair of table ")) {
      inRepair = line.find(" started at ") != std::string::npos;
      continue;
    }
    if (inRepair) continue;
    lines.push_back(StartsWith(line, kStarted) ? kStarted : StartsWith(line, kCompleted) ? kCompleted : line);
  }
  return lines;
}

// Counts the old BLOB blocks from the file's length; for example, a header plus 3 x 100 bytes with
// 100-byte blocks gives 3. Integer division drops any partial block.
int32_t BlobBlocksOf(const TOldTableImage& image, int32_t blockSize) {
  return static_cast<int32_t>((image.Blob.size() - OLD_BLOB_HEADER_SIZE) / static_cast<size_t>(blockSize));
}

// ---- every version ------------------------------------------------------------------------------

struct TVersionCase {
  // Old format version, 0 to 5.
  uint8_t Version;
  int32_t BlockSize;  // those that are not a multiple of 8 grow
  uint32_t LocaleID;  // Spanish writes decimal commas and day-first dates
};

// gtest uses this to name a parameter in its test output and failure messages.
void PrintTo(const TVersionCase& c, std::ostream* os) {
  *os << "version " << int(c.Version) << ", blocks of " << c.BlockSize << ", locale " << c.LocaleID;
}

class EveryVersionTest : public UpgradeTest, public ::testing::WithParamInterface<TVersionCase> {};

// One case per old version. Blocks of 100 and 130 bytes grow to 104 and 136; 64, 512 and 72 are
// already multiples of 8. The locale alternates between none and 0x0C0A.
INSTANTIATE_TEST_SUITE_P(Versions, EveryVersionTest,
                         ::testing::Values(TVersionCase{0, 100, 0}, TVersionCase{1, 64, 0x0C0A},
                                           TVersionCase{2, 512, 0}, TVersionCase{3, 130, 0x0C0A},
                                           TVersionCase{4, 100, 0}, TVersionCase{5, 72, 0x0C0A}));

TEST_P(EveryVersionTest, EveryRecordComesBackFieldByFieldAndTheTableVerifiesClean) {
  const TVersionCase c = GetParam();
  TOldTableOptions options;
  options.Version = c.Version;
  options.BlobBlockSize = c.BlockSize;
  options.LocaleID = c.LocaleID;
  options.Description = "old customers";
  options.UserMajorVersion = 3;
  options.UserMinorVersion = 7;
  // Records 3, 7 and 12 are deleted, leaving 9 of 12 live. Because 12 is the last record, the last
  // record ID is still 12 afterwards.
  const std::vector<int> deleted = {3, 7, 12};
  const std::vector<TOldRecord> records = EveryTypeRecords(12, deleted);
  const TOldTableImage image = WriteOld("T", EveryTypeSchema(), records, options);
  // Only versions below LAST_OLD_VERSION with a locale store defaults in that locale's formats,
  // for example "2,5" and "03/02/2001". These checks make sure the upgrade really has locale texts
  // to convert back to the standard forms checked below.
  if (c.Version < LAST_OLD_VERSION && c.LocaleID != 0) {
    // The old descriptors hold the texts in the locale's formats.
    const auto reader = TOldTableReader::FromImage(image, "T");
    EXPECT_EQ(reader->Fields()[kRate - 1].Default, "2,5");
    EXPECT_EQ(reader->Fields()[kBorn - 1].Default, "03/02/2001");
    EXPECT_EQ(reader->Fields()[kStamp - 1].Default, "NOW");
  }

  const TRun run = Upgrade("T");

  // One summary line per stage, in the order fields, records, indexes, BLOB header, BLOB blocks;
  // the block count comes from the old image's length.
  const std::vector<std::string> expectedLines = {
      kStarted,
      "Field definitions of T" + kTail,
      "12 records of T" + kTail,
      "Index definitions of T" + kTail,
      "BLOB header of T" + kTail,
      std::to_string(BlobBlocksOf(image, c.BlockSize)) + " BLOB blocks of T" + kTail,
      kCompleted};
  EXPECT_EQ(UpgradeLines(run), expectedLines);
  // The total record count of 0 comes from the final repair's lines;
  // TheRecordCountIsRepairedOnlyForATableWithRecords shows this line appears only when live
  // records exist.
  EXPECT_TRUE(run.HasLine("Invalid total record count of 0, error fixed"));
  const std::vector<std::string> steps = run.Steps();
  ASSERT_GE(steps.size(), 5u);
  // The four upgrade steps in their fixed order, followed by the repair's header step.
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 5),
            (std::vector<std::string>{"Upgrading field definitions for T", "Upgrading records for T",
                                      "Upgrading index definitions for T", "Upgrading BLOB blocks for T",
                                      STEP_REPAIR_HEADERS}));
  // Every progress report, from every step, stays within 0 to 100 percent.
  for (const auto& [step, percent] : run.Progress) EXPECT_TRUE(percent >= 0 && percent <= 100) << step;

  // The records, field by field, with what was written.
  const std::vector<TRow> rows = Rows("T");
  ASSERT_EQ(rows.size(), 9u);
  size_t row = 0;
  // Rows come in record ID order, so `row` advances only for live IDs while i walks over all 12,
  // deleted ones included.
  for (int i = 1; i <= 12; ++i) {
    if (std::find(deleted.begin(), deleted.end(), i) != deleted.end()) continue;
    std::vector<TOldValue> expected = EveryTypeValues(i);
    // A null auto-increment value in the written record comes back as the record's ID.
    if (expected[kSerial - 1].IsNull()) expected[kSerial - 1] = TOldValue::Integer(i);
    // Version 5 stored BCD values as today, in the field's two decimals;
    // the earlier fixed-point values keep all four.
    if (c.Version == LAST_OLD_VERSION) {
      // Version 5 keeps two decimals of the four-decimal fixed-point value. For example, 123456
      // becomes 123456 - 56 = 123400. C++ % keeps the sign of the dividend, so -123456 becomes
      // -123400, which also truncates toward zero.
      const int64_t amount = expected[kAmount - 1].Int;
      expected[kAmount - 1] = TOldValue::BCD(amount - amount % 100);
    }
    EXPECT_EQ(rows[row].RecordID, i);
    ASSERT_EQ(rows[row].Values.size(), expected.size());
    for (size_t f = 0; f < expected.size(); ++f) {
      EXPECT_EQ(rows[row].Values[f], expected[f]) << "record " << i << ", field " << f + 1;
    }
    ++row;
  }

  const TDataHeader h = DataHeader("T");
  EXPECT_EQ(h.VersionNum, VERSION_NUMBER);
  EXPECT_EQ(h.RecordCount, 9);
  EXPECT_EQ(h.LastRecordID, 12);
  EXPECT_EQ(h.LocaleID, static_cast<int32_t>(c.LocaleID));
  // The block size is rounded up to a multiple of 8 and raised to at least MIN_BLOCK_SIZE: (130 +
  // 7) / 8 * 8 = 136, and (100 + 7) / 8 * 8 = 104.
  EXPECT_EQ(h.BlobBlockSize, std::max((c.BlockSize + 7) / 8 * 8, MIN_BLOCK_SIZE));
  EXPECT_EQ(h.IndexPageSize, 4096);
  EXPECT_EQ(h.Description, "old customers");
  EXPECT_EQ(h.UserMajorVersion, 3);
  EXPECT_EQ(h.UserMinorVersion, 7);
  // The upgraded header carries the engine's signature digest, the mark of a current table.
  EXPECT_EQ(h.FileSignature, Engine.GetSignatureDigest());

  // The texts in the standard formats whatever the old table's locale.
  const std::vector<TFieldDefinition> fields = Fields("T");
  ASSERT_EQ(fields.size(), static_cast<size_t>(kFieldCount));
  EXPECT_EQ(fields[kName - 1].Default, kNameDefault);
  EXPECT_TRUE(fields[kName - 1].Required);
  EXPECT_EQ(fields[kBorn - 1].Default, kBornDefault);
  EXPECT_EQ(fields[kBorn - 1].Minimum, kBornMinimum);
  EXPECT_EQ(fields[kAt - 1].Default, kAtDefault);
  EXPECT_EQ(fields[kStamp - 1].Default, kStampDefault);
  EXPECT_EQ(fields[kActive - 1].Default, "TRUE");
  EXPECT_EQ(fields[kRate - 1].Default, kRateDefault);
  EXPECT_EQ(fields[kAmount - 1].Default, kAmountDefault);
  EXPECT_EQ(fields[kAmount - 1].Maximum, kAmountMaximum);
  EXPECT_EQ(fields[kAmount - 1].Decimals, 2);
  EXPECT_EQ(fields[kNotes - 1].SubType, SUBTYPE_MEMO);
  EXPECT_EQ(fields[kPhoto - 1].SubType, SUBTYPE_GRAPHIC);

  // The indexes as they were declared, the descending one on every field.
  EXPECT_EQ(IndexDefinition("T", 0).KeyFields[0], kCode);
  // ByName at position 1 is descending as a whole, with per-field flags: its first key field is
  // descending and its second is not.
  const TIndexDefinition byName = IndexDefinition("T", 1);
  EXPECT_EQ(byName.IndexName, "ByName");
  EXPECT_TRUE(byName.KeyDescending);
  EXPECT_TRUE(byName.KeyDescendingFields[0]);
  EXPECT_FALSE(byName.KeyDescendingFields[1]);
  EXPECT_TRUE(byName.KeyCaseInsensitive);
  EXPECT_EQ(IndexDefinition("T", 2).KeyFieldCount, 2);
  // The full-text index keeps its fixed position and name.
  EXPECT_EQ(IndexDefinition("T", TEXT_INDEX_POS).IndexName, TEXT_INDEX_NAME);

  EXPECT_EQ(Faults("T"), std::vector<std::string>{});

  // The old files are kept, byte for byte, under the upgrade extensions;
  // nothing is left in the temporary place.
  EXPECT_EQ(ReadFile(PathOf("T", ".dup")), image.Data);
  EXPECT_EQ(ReadFile(PathOf("T", ".iup")), image.Index);
  EXPECT_EQ(ReadFile(PathOf("T", ".bup")), image.Blob);
  EXPECT_EQ(Files(Private.Path()), std::vector<std::string>{});

  // The table goes on from its counters: the next identifier and
  // auto-increment value follow the highest ones.
  TDataCursor cursor(*Directory, "T");
  cursor.OpenCursor();
  // The buffer is sized from the cursor and initialised before Code and Name are put, so every
  // other field holds its initial state, including a null Serial for the table to assign.
  std::vector<uint8_t> record(cursor.GetRecordSize(), 0);
  cursor.InitRecord(record.data());
  cursor.PutInt32(kCode, record.data(), 1000);
  cursor.PutString(kName, record.data(), "new");
  cursor.AppendRecord(record.data());
  // Nine live records plus the appended one.
  EXPECT_EQ(cursor.GetRecordCount(), 10);
  cursor.CloseCursor();
  const std::vector<TRow> after = Rows("T");
  ASSERT_EQ(after.size(), 10u);
  // The new row is found by its Code rather than by position.
  const auto added = std::find_if(after.begin(), after.end(), [](const TRow& r) {
    return r.Values[kCode - 1] == TOldValue::Integer(1000);
  });
  ASSERT_NE(added, after.end());
  // The next identifier follows the header's last record ID of 12.
  EXPECT_EQ(added->RecordID, 13);
  EXPECT_EQ(added->Values[kSerial - 1], TOldValue::Integer(601));
}

// ---- the version check --------------------------------------------------------------------------

TCreateTableParams CurrentTable() {
  // A minimal current-format table with a single int32 field, Code, placed right after the record
  // header and covered by the automatic primary index.
  TCreateTableParams p;
  TFieldDefinition code = PlainField("Code", TYPE_INT32);
  UpdateFieldSize(code);
  code.FieldNum = 1;
  code.Offset = RECORD_HEADER_SIZE;
  p.FieldDefinitions = {code};
  p.IndexDefinitions[0] = MakeAutoPrimaryIndexDefinition();
  return p;
}

TEST_F(UpgradeTest, ATableAtTheCurrentVersionOrALaterOneIsLeftAloneWithOneLine) {
  struct TCase {
    std::string Name;
    uint8_t Version;
    std::string Line;
  };
  // The current version gets the "highest version" line; the next version and 255 get the "higher
  // version" line, in the wording the code produces.
  const TCase cases[] = {
      {"V6", VERSION_NUMBER, "V6 is already at the highest table version of 4.00, upgrade aborted"},
      {"V7", VERSION_NUMBER + 1,
       "V7 is already at a higher table version then the current engine version, upgrade aborted"},
      {"V255", 255, "V255 is already at a higher table version then the current engine version, upgrade aborted"},
  };
  for (const TCase& c : cases) {
    // Created at the current version and closed, then the version byte in the data header is
    // patched to the case's value.
    TDataTable& table = Directory->CreateDataTable(c.Name, CurrentTable());
    Directory->CloseDataTable(table, false, false);
    std::vector<uint8_t> data = ReadFile(PathOf(c.Name, ".dat"));
    data[hdr::kVersionNum] = c.Version;
    WriteFile(PathOf(c.Name, ".dat"), data);
    // The index file and the directory listing are recorded so the test can show that nothing was
    // touched.
    const std::vector<uint8_t> index = ReadFile(PathOf(c.Name, ".idx"));
    const std::vector<std::string> before = Files(Dir.Path());

    const TRun run = Upgrade(c.Name);

    // Exactly one line, no progress, and both files and the directory listing unchanged.
    EXPECT_EQ(run.Lines, std::vector<std::string>{c.Line});
    EXPECT_TRUE(run.Progress.empty());
    EXPECT_EQ(ReadFile(PathOf(c.Name, ".dat")), data);
    EXPECT_EQ(ReadFile(PathOf(c.Name, ".idx")), index);
    EXPECT_EQ(Files(Dir.Path()), before);
  }
}

// A data file that is no table of a known version is refused (12036) before
// anything is logged or written, whatever its version byte says: current and
// later tables carry the signature, earlier ones a header that agrees with
// itself, with the file and with the version of their index and BLOB files.
TEST_F(UpgradeTest, AFileThatIsNoTableIsRefusedWithoutALine) {
  TOldTableOptions options;
  options.Version = 3;
  const TOldTableImage old = BuildOldTable("T", EveryTypeSchema(), EveryTypeRecords(3, {}), options);
  ASSERT_TRUE(old.HasBlobFile);
  // A fixed seed makes the noise the same on every run.
  std::mt19937 random(5);
  std::vector<uint8_t> noise(40000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  // Takes the bytes by value, so each case gets its own copy with one byte changed.
  auto withByte = [](std::vector<uint8_t> bytes, size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
  };
  struct TCase {
    const char* What;
    std::vector<uint8_t> Data;
    std::vector<uint8_t> Index;
    std::vector<uint8_t> Blob;
  };
  // Noise fails whatever its version byte says, and so does a file too short for a header. Each
  // old-format case alters one byte of an otherwise valid table: the encryption flag, the slot
  // count, or the version of the index or BLOB file.
  const std::vector<TCase> cases = {
      {"noise of version 3", withByte(noise, hdr::kVersionNum, 3), {}, {}},
      {"noise of version 6", withByte(noise, hdr::kVersionNum, 6), {}, {}},
      {"noise of version 9", withByte(noise, hdr::kVersionNum, 9), {}, {}},
      {"a file of 20 bytes", std::vector<uint8_t>(noise.begin(), noise.begin() + 20), {}, {}},
      {"an old header with an encryption flag of 2", withByte(old.Data, olddata::kEncrypted, 2), old.Index,
       old.Blob},
      {"an old header counting more slots than the file has", withByte(old.Data, olddata::kNextEndingRecord, 90),
       old.Index, old.Blob},
      {"an old data file with an index file of another version", old.Data,
       withByte(old.Index, hdr::kVersionNum, 4), old.Blob},
      {"an old data file with a BLOB file of another version", old.Data, old.Index,
       withByte(old.Blob, hdr::kVersionNum, 6)},
  };
  for (const TCase& c : cases) {
    WriteFile(PathOf("T", ".dat"), c.Data);
    // An empty Index stands for 8192 bytes of noise written as the index file.
    WriteFile(PathOf("T", ".idx"), c.Index.empty() ? std::vector<uint8_t>(noise.begin(), noise.begin() + 8192) : c.Index);
    // BLOB files appear only in the later cases, so earlier cases run with no BLOB file beside the
    // data file.
    if (!c.Blob.empty()) WriteFile(PathOf("T", ".blb"), c.Blob);
    const std::vector<std::string> before = Files(Dir.Path());
    TRun run;
    // Every case is refused with the bad-signature code before a single line is logged, and the
    // data file and directory listing stay unchanged.
    EXPECT_EQ(RaisedCode([&] { UpgradeInto(run, "T"); }), VORLEX_BADSIGNATURE) << c.What;
    EXPECT_EQ(run.Lines, std::vector<std::string>{}) << c.What;
    EXPECT_EQ(ReadFile(PathOf("T", ".dat")), c.Data) << c.What;
    EXPECT_EQ(Files(Dir.Path()), before) << c.What;
  }
  // The same old table, whole, upgrades.
  WriteOldTable(Dir.Path(), "T", old);
  const TRun run = Upgrade("T");
  ASSERT_FALSE(run.Lines.empty());
  EXPECT_TRUE(StartsWith(run.Lines.front(), kStarted));
}

// Unlike a bad signature, an encrypted table is refused after the started line has been logged,
// but still before any file is written or moved.
TEST_F(UpgradeTest, AnEncryptedOldTableIsRefusedBeforeAnythingIsWritten) {
  TOldTableOptions options;
  options.Version = 3;
  options.Encrypted = true;
  const TOldTableImage image = WriteOld("T", EveryTypeSchema(), EveryTypeRecords(3, {}), options);
  const std::vector<std::string> before = Files(Dir.Path());
  TRun run;
  EXPECT_EQ(RaisedCode([&] { UpgradeInto(run, "T"); }), VORLEX_NOTSUFFTABLERIGHTS);
  ASSERT_EQ(run.Lines.size(), 1u);
  EXPECT_TRUE(StartsWith(run.Lines[0], kStarted));
  ExpectOldTable("T", image);
  EXPECT_EQ(Files(Dir.Path()), before);
  EXPECT_EQ(Files(Private.Path()), std::vector<std::string>{});
}

TEST_F(UpgradeTest, ATableWhoseRecordsOutgrowTheCurrentFormatIsRefused) {
  // Old BCD values took 8 bytes, today's take 34: a record close to the
  // largest size does not fit any more.
  TOldTableSchema schema;
  // 250 strings of 254 bytes bring the old record close to the limit. By the comment above, the
  // 100 BCD fields each grow by 26 bytes, which is 2600 more in total.
  for (int i = 0; i < 250; ++i) schema.Fields.push_back(PlainField("S" + std::to_string(i), TYPE_ZSTRING, 254));
  for (int i = 0; i < 100; ++i) schema.Fields.push_back(PlainField("B" + std::to_string(i), TYPE_BCD, 0, 0, 2));
  TOldTableOptions options;
  options.Version = 4;
  // No records are needed: the refusal follows from the field layout alone.
  const TOldTableImage image = WriteOld("T", schema, {}, options);
  TRun run;
  EXPECT_EQ(RaisedCode([&] { UpgradeInto(run, "T"); }), VORLEX_RECTOOBIG);
  ExpectOldTable("T", image);
  EXPECT_EQ(Files(Private.Path()), std::vector<std::string>{});
}

// The upgrade needs a closed cursor with exclusive, writable access; each failing condition raises
// its own code and leaves the old table as it was.
TEST_F(UpgradeTest, TheCursorMustBeClosedExclusiveAndWritable) {
  TOldTableOptions options;
  options.Version = 3;
  const TOldTableImage image = WriteOld("T", EveryTypeSchema(), EveryTypeRecords(2, {}), options);
  struct TCase {
    const char* What;
    std::function<void(TDataCursor&)> SetUp;
    uint16_t Code;
  };
  const TCase cases[] = {
      {"shared", [](TDataCursor& c) { c.SetExclusive(false); }, VORLEX_NEEDEXCLACCESS},
      {"read-only", [](TDataCursor& c) { c.SetReadOnly(true); }, VORLEX_OSEACCES},
  };
  for (const TCase& c : cases) {
    // Each case starts from an exclusive cursor and changes one setting.
    TDataCursor cursor(*Directory, "T");
    cursor.SetExclusive(true);
    c.SetUp(cursor);
    EXPECT_EQ(RaisedCode([&] { UpgradeTable(cursor, false, false); }), c.Code) << c.What;
  }
  // An open cursor cannot upgrade, and a table in use elsewhere cannot be
  // taken exclusively.
  TDataTable& table = Directory->CreateDataTable("Other", CurrentTable());
  Directory->CloseDataTable(table, false, false);
  TDataCursor other(*Directory, "Other");
  other.OpenCursor();
  EXPECT_EQ(RaisedCode([&] { UpgradeTable(other, false, false); }), VORLEX_TABLEOPEN);
  TDataCursor cursor(*Directory, "Other");
  cursor.SetExclusive(true);
  EXPECT_EQ(RaisedCode([&] { UpgradeTable(cursor, false, false); }), VORLEX_OSEACCES);
  other.CloseCursor();
  // None of the refused attempts changed table T.
  ExpectOldTable("T", image);
}

// ---- the data file ------------------------------------------------------------------------------

TEST_F(UpgradeTest, ReservedFieldNamesGetAnUnderscoreAndKeepTheirValues) {
  TOldTableSchema schema;
  // Both reserved names are caught, whatever their case, and each gets an underscore in front
  // while the rest of its spelling is kept.
  schema.Fields = {PlainField("Code", TYPE_INT32), PlainField("RecordHash", TYPE_INT32), PlainField("recordid", TYPE_ZSTRING, 8)};
  schema.PrimaryIndex = Index("", {1}, true);
  std::vector<TOldRecord> records(2);
  records[0].Values = {TOldValue::Integer(1), TOldValue::Integer(77), TOldValue::String("first")};
  // Record 2 holds a null in a renamed field, which must stay null.
  records[1].Values = {TOldValue::Integer(2), TOldValue::Null(), TOldValue::String("second")};
  TOldTableOptions options;
  options.Version = 3;
  WriteOld("T", schema, records, options);

  const TRun run = Upgrade("T");

  EXPECT_TRUE(run.HasLine("Field name 'RecordHash' is a reserved field name and has been changed to '_RecordHash'"));
  EXPECT_TRUE(run.HasLine("Field name 'recordid' is a reserved field name and has been changed to '_recordid'"));
  const std::vector<TFieldDefinition> fields = Fields("T");
  EXPECT_EQ(fields[1].FieldName, "_RecordHash");
  EXPECT_EQ(fields[2].FieldName, "_recordid");
  const std::vector<TRow> rows = Rows("T");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Values[1], TOldValue::Integer(77));
  EXPECT_EQ(rows[0].Values[2], TOldValue::String("first"));
  EXPECT_EQ(rows[1].Values[1], TOldValue::Null());
  EXPECT_EQ(Faults("T"), std::vector<std::string>{});
}

TEST_F(UpgradeTest, DescriptorsFollowTheCurrentRules) {
  // Case folding came with version 4; BLOB subtypes other than memo and
  // graphic are not kept.
  for (uint8_t version : {uint8_t{3}, uint8_t{4}}) {
    SCOPED_TRACE(int(version));
    TOldTableSchema schema;
    schema.Fields = {PlainField("Code", TYPE_INT32), PlainField("Name", TYPE_ZSTRING, 10),
                     PlainField("Formatted", TYPE_BLOB, 0, SUBTYPE_FMTMEMO), PlainField("Other", TYPE_BLOB, 0, 99)};
    // Upper case set on Name; the version 3 table comes back with NO_CHANGE instead.
    schema.Fields[1].CharCase = UPPER_CASE;
    schema.PrimaryIndex = Index("", {1}, true);
    std::vector<TOldRecord> records(1);
    records[0].Values = {TOldValue::Integer(1), TOldValue::String("ABC"), TOldValue::String("text"),
                         TOldValue::Bytes(std::string("\1\2", 2))};
    TOldTableOptions options;
    options.Version = version;
    const std::string name = "D" + std::to_string(version);
    WriteOld(name, schema, records, options);
    Upgrade(name);
    const std::vector<TFieldDefinition> fields = Fields(name);
    EXPECT_EQ(fields[1].CharCase, version == 4 ? UPPER_CASE : NO_CHANGE);
    EXPECT_EQ(fields[2].SubType, 0);
    EXPECT_EQ(fields[3].SubType, 0);
    const std::vector<TRow> rows = Rows(name);
    ASSERT_EQ(rows.size(), 1u);
    // The formatted memo's text stays and is read back as plain bytes.
    EXPECT_EQ(rows[0].Values[2], TOldValue::Bytes("text"));
    EXPECT_EQ(Faults(name), std::vector<std::string>{});
  }
}

// Code, then two BLOB fields; blocks of 100 bytes (82 of data, growing to
// 104), so that a value of 200 bytes takes blocks 1 to 3.
TOldTableSchema TwoBlobSchema() {
  TOldTableSchema schema;
  schema.Fields = {PlainField("Code", TYPE_INT32), PlainField("Notes", TYPE_BLOB, 0, SUBTYPE_MEMO),
                   PlainField("Photo", TYPE_BLOB, 0, SUBTYPE_GRAPHIC)};
  schema.PrimaryIndex = Index("", {1}, true);
  return schema;
}

TEST_F(UpgradeTest, BlobOffsetsBecomeBlockNumbersAndReferencesBelowVersion4GetTheirSignatures) {
  std::vector<TOldRecord> records(10);
  for (int i = 0; i < 10; ++i) {
    // Every record gets a picture of 5 + i bytes and a null memo, except where the two lines below
    // change it.
    records[i].Values = {TOldValue::Integer(i + 1), TOldValue::Null(), TOldValue::Bytes(Pattern(5 + i, i))};
  }
  // Record 1's 200-byte memo uses blocks 1 to 3, and its picture is null.
  records[0].Values[1] = TOldValue::Bytes(Pattern(200, 1));
  records[0].Values[2] = TOldValue::Null();
  records[1].Values[1] = TOldValue::Bytes(Pattern(10, 2));
  TOldTableOptions options;
  options.Version = 2;
  options.BlobBlockSize = 100;
  const TOldTableImage image = WriteOld("T", TwoBlobSchema(), records, options);
  const auto reader = TOldTableReader::FromImage(image, "T");
  // Version 2 stores a byte offset: record 2's memo begins after 512 bytes plus the three 100-byte
  // blocks of record 1's memo.
  ASSERT_EQ(reader->GetBlobReference(reader->ReadSlot(2), 1).StoredFirst, 512 + 3 * 100);

  Upgrade("T");

  const std::vector<TFieldDefinition> fields = Fields("T");
  const std::vector<uint8_t> second = Slot("T", 2);
  // After the field's leading byte, the first int32 is now a block number: 4, the block after 1 to
  // 3.
  EXPECT_EQ(GetI32(second.data() + fields[1].Offset + 1), 4);
  // Slot 10 of a table with 2 BLOB fields: (10 - 1) x 2 + k.
  const std::vector<uint8_t> tenth = Slot("T", 10);
  // The int32 after the block number is the signature: for slot 10, (10 - 1) x 2 + 1 = 19 for the
  // first BLOB field and + 2 = 20 for the second.
  EXPECT_EQ(GetI32(tenth.data() + fields[1].Offset + 5), 19);
  EXPECT_EQ(GetI32(tenth.data() + fields[2].Offset + 5), 20);
  // The last signature handed out is 20, for 10 slots of 2 BLOB fields each.
  EXPECT_EQ(DataHeader("T").LastBlobSignature, 20);
  // The chain carries the record's signature.
  const int32_t block = GetI32(tenth.data() + fields[2].Offset + 1);
  const std::vector<uint8_t> blob = ReadFile(PathOf("T", ".blb"));
  // Block numbers count from 1, and each block now takes 104 bytes, 100 rounded up to a multiple
  // of 8.
  const size_t at = HEADER_SIZE + static_cast<size_t>(block - 1) * 104;
  ASSERT_LE(at + BLOCK_HEADER_SIZE, blob.size());
  EXPECT_EQ(DecodeBlockHeader(blob.data() + at).Signature, 20);

  const std::vector<TRow> rows = Rows("T");
  ASSERT_EQ(rows.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    // Nulls and values alike read back as written.
    EXPECT_EQ(rows[i].Values[1], records[i].Values[1]) << i;
    EXPECT_EQ(rows[i].Values[2], records[i].Values[2]) << i;
  }
  EXPECT_EQ(Faults("T"), std::vector<std::string>{});
}

// A block size that is not a multiple of 8 grows, and with it every block's
// data area: the values are spread anew over their chains, so that no byte
// is lost to the repair, whichever way the old format named its blocks.
// Lengths around the old and the new data area, and a value over several
// blocks; after the upgrade each value grows over its chain and reads back.
TEST_F(UpgradeTest, BlobValuesKeepEveryByteWhenTheBlockSizeGrowsToAMultipleOf8) {
  struct TCase {
    uint8_t Version;  // 2: byte offsets; 4: references with byte offsets; 5: block numbers
    int32_t BlockSize;
  };
  // The block sizes grow as (size + 7) / 8 * 8: 100 to 104, 259 to 264, and 65535 to 65536.
  const TCase cases[] = {{2, 100}, {4, 259}, {5, 100}, {5, 65535}};
  for (const TCase& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.Version) + ", blocks of " + std::to_string(c.BlockSize));
    // The data area of one block before and after the growth.
    const size_t oldArea = GetBlobBlockBufferSize(c.BlockSize);
    const size_t newArea = GetBlobBlockBufferSize((c.BlockSize + 7) / 8 * 8);
    // Lengths on both sides of each area's edge, and one value that spans more than three old
    // blocks.
    const size_t lengths[] = {1, oldArea - 1, oldArea, oldArea + 1, newArea, newArea + 1, 3 * oldArea + 5};
    std::vector<TOldRecord> records;
    for (size_t i = 0; i < std::size(lengths); ++i) {
      TOldRecord record;
      const int code = static_cast<int>(i) + 1;
      // Photo takes the lengths in reverse order, so each record pairs a short value with a long
      // one.
      record.Values = {TOldValue::Integer(code), TOldValue::Bytes(Pattern(lengths[i], code)),
                       TOldValue::Bytes(Pattern(lengths[std::size(lengths) - 1 - i], 50 + code))};
      records.push_back(std::move(record));
    }
    TOldTableOptions options;
    options.Version = c.Version;
    options.BlobBlockSize = c.BlockSize;
    const std::string name = "B" + std::to_string(c.Version) + "_" + std::to_string(c.BlockSize);
    WriteOld(name, TwoBlobSchema(), records, options);

    const TRun run = Upgrade(name);

    // The final repair finds nothing to say about the BLOB values.
    for (const std::string& line : run.Lines) {
      // A line that mentions BLOB must be one of the upgrade's stage lines; any repair complaint
      // about a BLOB would fail here.
      EXPECT_TRUE(line.find("BLOB") == std::string::npos || line.ends_with(kTail)) << line;
    }
    EXPECT_EQ(DataHeader(name).BlobBlockSize, (c.BlockSize + 7) / 8 * 8);
    std::vector<TRow> rows = Rows(name);
    ASSERT_EQ(rows.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(rows[i].Values[1], records[i].Values[1]) << "record " << i + 1;
      EXPECT_EQ(rows[i].Values[2], records[i].Values[2]) << "record " << i + 1;
    }
    EXPECT_EQ(Faults(name), std::vector<std::string>{});

    // Each value grows by a block and a half over the chain it has now.
    {
      TDataCursor cursor(*Directory, name);
      cursor.OpenCursor();
      // Records are read in physical order, which the checks below take to be record 1 to 7.
      cursor.SetIndexPos(PHYSICAL_INDEX_POS);
      std::vector<uint8_t> record(cursor.GetRecordSize(), 0);
      cursor.SetToBegin();
      int n = 0;
      while (cursor.GetNextRecord(record.data()) == 0) {
        ++n;
        cursor.GetCurrentRecord(record.data(), true);
        // The new length is the old one plus one and a half new data areas, so each chain has to
        // take on further blocks.
        const std::string grown = Pattern(lengths[n - 1] + newArea + newArea / 2, 100 + n);
        int32_t size = 0;
        // Field 2 (Notes) is opened for writing and overwritten from offset 0, and ModifyRecord
        // stores the change.
        cursor.OpenBlob(2, record.data(), BLOB_OPENREADWRITE, false, false, size);
        cursor.PutBlob(2, record.data(), 0, reinterpret_cast<const uint8_t*>(grown.data()),
                       static_cast<int32_t>(grown.size()));
        cursor.ModifyRecord(record.data());
      }
      cursor.CloseCursor();
    }
    rows = Rows(name);
    ASSERT_EQ(rows.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      const int n = static_cast<int>(i) + 1;
      EXPECT_EQ(rows[i].Values[1], TOldValue::Bytes(Pattern(lengths[i] + newArea + newArea / 2, 100 + n)))
          << "record " << n;
      // Only Notes was rewritten, so Photo must be unchanged.
      EXPECT_EQ(rows[i].Values[2], records[i].Values[2]) << "record " << n;
    }
    EXPECT_EQ(Faults(name), std::vector<std::string>{});
  }
}

TEST_F(UpgradeTest, OldFixedPointBcdValuesKeepTheirFourDecimals) {
  // Versions 0 to 4 stored BCD values as fixed point with four decimals.
  for (uint8_t version = 0; version <= 4; ++version) {
    SCOPED_TRACE(int(version));
    TOldTableSchema schema;
    schema.Fields = {PlainField("Code", TYPE_INT32), PlainField("Amount", TYPE_BCD, 0, 0, 2)};
    schema.PrimaryIndex = Index("", {1}, true);
    std::vector<TOldRecord> records(3);
    // In that fixed point, 125000 is 12.5; it must come back with its four places and the same
    // fixed value.
    records[0].Values = {TOldValue::Integer(1), TOldValue::BCD(125000)};
    records[1].Values = {TOldValue::Integer(2), TOldValue::BCD(-12345678)};
    records[2].Values = {TOldValue::Integer(3), TOldValue::Null()};
    TOldTableOptions options;
    options.Version = version;
    const std::string name = "B" + std::to_string(version);
    WriteOld(name, schema, records, options);

    Upgrade(name);

    const uint16_t offset = Fields(name)[1].Offset;
    const std::vector<uint8_t> first = Slot(name, 1);
    // The value starts after the field's leading byte.
    const uint8_t* value = first.data() + offset + 1;
    EXPECT_EQ(value[bcd::kSignSpecialPlaces] & bcd::kPlacesMask, 4);
    int64_t fixed = 0;
    EXPECT_TRUE(BCDToCurrency(value, fixed));
    EXPECT_EQ(fixed, 125000);
    const std::vector<uint8_t> third = Slot(name, 3);
    // A null BCD value is stored as its leading byte plus BCD_SIZE bytes, all zero.
    EXPECT_EQ(std::vector<uint8_t>(third.begin() + offset, third.begin() + offset + 1 + BCD_SIZE),
              std::vector<uint8_t>(1 + BCD_SIZE, 0));
    const std::vector<TRow> rows = Rows(name);
    ASSERT_EQ(rows.size(), 3u);
    // A negative value with all four decimals in use reads back unchanged.
    EXPECT_EQ(rows[1].Values[1], TOldValue::BCD(-12345678));
    EXPECT_EQ(Faults(name), std::vector<std::string>{});
  }
}

// The BLOB block size is set, but with no BLOB field there is no BLOB stage, no BLOB file and no
// .bup copy, while .dup and .iup are still kept.
TEST_F(UpgradeTest, ATableWithoutBlobFieldsHasNoBlobStage) {
  TOldTableSchema schema;
  schema.Fields = {PlainField("Code", TYPE_INT32), PlainField("Name", TYPE_ZSTRING, 10)};
  schema.PrimaryIndex = Index("", {1}, true);
  std::vector<TOldRecord> records(2);
  records[0].Values = {TOldValue::Integer(1), TOldValue::String("a")};
  records[1].Values = {TOldValue::Integer(2), TOldValue::String("b")};
  TOldTableOptions options;
  options.Version = 3;
  options.BlobBlockSize = 100;
  WriteOld("T", schema, records, options);

  const TRun run = Upgrade("T");

  for (const std::string& line : run.Lines) EXPECT_EQ(line.find("BLOB"), std::string::npos) << line;
  for (const std::string& step : run.Steps()) EXPECT_NE(step, "Upgrading BLOB blocks for T");
  EXPECT_FALSE(Exists(PathOf("T", ".bup")));
  EXPECT_FALSE(Exists(PathOf("T", ".blb")));
  EXPECT_TRUE(Exists(PathOf("T", ".dup")));
  EXPECT_TRUE(Exists(PathOf("T", ".iup")));
  EXPECT_EQ(Rows("T").size(), 2u);
  EXPECT_EQ(Faults("T"), std::vector<std::string>{});
}

TEST_F(UpgradeTest, TheRecordCountIsRepairedOnlyForATableWithRecords) {
  struct TCase {
    int Records;
    std::vector<int> Deleted;
    bool CountLine;
  };
  // An empty table and a table with only deleted records get no count line; 3 records with 1
  // deleted do.
  const TCase cases[] = {{0, {}, false}, {2, {1, 2}, false}, {3, {2}, true}};
  int n = 0;
  for (const TCase& c : cases) {
    const std::string name = "T" + std::to_string(++n);
    TOldTableOptions options;
    options.Version = 4;
    WriteOld(name, EveryTypeSchema(), EveryTypeRecords(c.Records, c.Deleted), options);
    const TRun run = Upgrade(name);
    EXPECT_EQ(run.HasLine("Invalid total record count of 0, error fixed"), c.CountLine) << name;
    // The header counts live records: written minus deleted, for example 3 - 1 = 2.
    EXPECT_EQ(DataHeader(name).RecordCount, c.Records - static_cast<int>(c.Deleted.size()));
    EXPECT_EQ(Faults(name), std::vector<std::string>{}) << name;
  }
}

// ---- the index file -----------------------------------------------------------------------------

TEST_F(UpgradeTest, ATableWithoutPrimaryKeyGetsTheAutomaticPrimaryIndex) {
  // For old tables without a primary key, index 0 becomes the automatic primary index and the
  // other indexes keep their positions, ByBorn among them at 2.
  for (uint8_t version : {uint8_t{0}, uint8_t{3}, uint8_t{5}}) {
    SCOPED_TRACE(int(version));
    TOldTableSchema schema = EveryTypeSchema();
    schema.PrimaryIndex.reset();
    TOldTableOptions options;
    options.Version = version;
    const std::string name = "P" + std::to_string(version);
    WriteOld(name, schema, EveryTypeRecords(4, {}), options);
    Upgrade(name);
    EXPECT_EQ(IndexDefinition(name, 0), MakeAutoPrimaryIndexDefinition());
    EXPECT_EQ(IndexDefinition(name, 2).IndexName, "ByBorn");
    EXPECT_EQ(Rows(name).size(), 4u);
    EXPECT_EQ(Faults(name), std::vector<std::string>{});
  }
}

TEST_F(UpgradeTest, Version5KeepsItsFullTextIndex) {
  TOldTableSchema schema = EveryTypeSchema();
  TIndexDefinition text = Index(TEXT_INDEX_NAME, {kName, kNotes});
  schema.TextIndex = text;
  // Two 4096-byte pages with marker bytes at offset 100; the first is flagged as a node with
  // BOTH_NODE.
  std::vector<uint8_t> page1(4096, 0), page2(4096, 0);
  page1[0] = BOTH_NODE;
  page1[100] = 0x11;
  page2[100] = 0x22;
  schema.TextIndexPages = {page1, page2};
  TOldTableOptions options;
  options.Version = 5;
  // Without records the repair has nothing to rebuild and the pages stay.
  WriteOld("T", schema, {}, options);

  Upgrade("T");

  const TIndexDefinition d = IndexDefinition("T", TEXT_INDEX_POS);
  EXPECT_EQ(d.IndexName, TEXT_INDEX_NAME);
  EXPECT_EQ(d.KeySize, TEXT_KEY_SIZE);
  EXPECT_EQ(d.KeyCompressionType, BOTH_COMPRESS);
  EXPECT_TRUE(d.NoKeyStatistics);
  EXPECT_EQ(d.KeyFieldCount, 2);
  EXPECT_EQ(d.KeyFields[0], kName);
  EXPECT_EQ(d.KeyFields[1], kNotes);
  const TIndexHeader h = IndexHeader("T");
  // The pages now sit at page numbers 1 and 2, so the next free page is 3, and the text index's
  // root is page 1.
  EXPECT_EQ(h.NextEndingPage, 3);
  EXPECT_EQ(h.RootPages[TEXT_INDEX_POS], 1);
  const std::vector<uint8_t> index = ReadFile(PathOf("T", ".idx"));
  // The file holds the header area plus exactly the two carried-over pages, with their marker
  // bytes in place.
  ASSERT_EQ(index.size(), INDEX_PAGES_OFFSET + 2 * 4096);
  EXPECT_EQ(index[INDEX_PAGES_OFFSET + 100], 0x11);
  EXPECT_EQ(index[INDEX_PAGES_OFFSET + 4096 + 100], 0x22);
  // Linked in their new places.
  EXPECT_EQ(GetI32(&index[INDEX_PAGES_OFFSET + 7]), 2);
  EXPECT_EQ(GetI32(&index[INDEX_PAGES_OFFSET + 4096 + 3]), 1);
  EXPECT_EQ(GetI32(&index[INDEX_PAGES_OFFSET + 4096 + 7]), 0);
  EXPECT_EQ(Faults("T"), std::vector<std::string>{});
}

// Before version 5 the full-text descriptor comes back under its name, but with no key fields.
TEST_F(UpgradeTest, TheFullTextDescriptorOfEarlierVersionsHasNoFields) {
  TOldTableOptions options;
  options.Version = 4;
  WriteOld("T", EveryTypeSchema(), EveryTypeRecords(2, {}), options);
  Upgrade("T");
  const TIndexDefinition d = IndexDefinition("T", TEXT_INDEX_POS);
  EXPECT_EQ(d.IndexName, TEXT_INDEX_NAME);
  EXPECT_EQ(d.KeyFieldCount, 0);
  EXPECT_EQ(d.KeyFields[0], 0);
}

// Version 1 without an index file: there is no index stage and no .iup copy, and the final repair
// writes a new .idx from the records.
TEST_F(UpgradeTest, ATableWithoutIndexFileGetsItsIndexesFromTheRepair) {
  TOldTableOptions options;
  options.Version = 1;
  WriteOld("T", EveryTypeSchema(), EveryTypeRecords(3, {}), options);
  ASSERT_EQ(os::DeleteFile(PathOf("T", ".idx")), 0);

  const TRun run = Upgrade("T");

  for (const std::string& step : run.Steps()) EXPECT_NE(step, "Upgrading index definitions for T");
  EXPECT_FALSE(Exists(PathOf("T", ".iup")));
  EXPECT_TRUE(Exists(PathOf("T", ".idx")));
  EXPECT_EQ(Rows("T").size(), 3u);
  EXPECT_EQ(Faults("T"), std::vector<std::string>{});
}

// ---- the in-memory store ------------------------------------------------------------------------

TEST_F(UpgradeTest, AnInMemoryTableIsUpgradedInMemoryAndKeepsNoOldFiles) {
  TOldTableOptions options;
  options.Version = 3;
  options.BlobBlockSize = 100;
  const TOldTableImage image = BuildOldTable("M", EveryTypeSchema(), EveryTypeRecords(5, {2}), options);
  // Writes an image file into the engine's in-memory store under a "Memory\\" name, which the
  // directory opened below reads from.
  auto put = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    TEngineFile file(Engine);
    file.FInMemory = true;
    file.FFileName = name;
    file.CreateFile();
    file.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    file.CloseFile();
  };
  put("Memory\\M.dat", image.Data);
  put("Memory\\M.idx", image.Index);
  put("Memory\\M.blb", image.Blob);
  TDataDirectory& memory = Session.OpenDirectory("Memory");
  {
    TDataCursor cursor(memory, "M");
    cursor.SetExclusive(true);
    std::vector<std::string> lines;
    TRepairCallbacks callbacks;
    callbacks.Log = [&](void*, const std::string& line) { lines.push_back(line); };
    // The Log callback collects the upgrade's lines; the completed line shows the whole upgrade
    // ran inside the in-memory store.
    UpgradeTable(cursor, false, true, callbacks);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(StartsWith(lines.back(), "Upgrade of table M to version 4.00 completed at "));

    TDataCursor reader(memory, "M");
    reader.OpenCursor();
    EXPECT_EQ(reader.GetRecordCount(), 4);
    std::vector<uint8_t> record(reader.GetRecordSize(), 0);
    reader.SetToBegin();
    ASSERT_EQ(reader.GetNextRecord(record.data()), 0);
    EXPECT_EQ(ValueOf(reader, record, kNotes), EveryTypeValues(1)[kNotes - 1]);
    reader.CloseCursor();
  }
  // No .dup, .iup or .bup copies are made in memory.
  for (const char* name : {"Memory\\M.dup", "Memory\\M.iup", "Memory\\M.bup"}) {
    EXPECT_FALSE(Engine.FileExists(name, true)) << name;
  }
  Session.CloseDirectory(memory);
  // The in-memory files are deleted after the directory is closed.
  for (const char* name : {"Memory\\M.dat", "Memory\\M.idx", "Memory\\M.blb"}) Engine.DeleteFile(name, true);
}

}  // namespace
}  // namespace vorlex::test
