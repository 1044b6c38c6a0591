// Verify and repair of tables damaged byte by byte.
#include <algorithm>

#include "repair/repairtest.h"

namespace vorlex::test {
namespace {

// The codes that five filled records hold. Comparing against it after a repair shows that no
// record was lost and that the index order still holds.
const std::vector<int32_t> kFiveCodes{10, 20, 30, 40, 50};

// rfind with a start position of 0 can only match at index 0, so this is a prefix test that does
// not scan the rest of the text. An empty prefix always matches.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Runs verify-only and then repair on the same undamaged table. Each run must report exactly a
// start line and a completion line, give its three steps in walk order, and keep all 30 records.
TEST_F(RepairTest, CleanTableGivesOnlyStartedAndCompletedLines) {
  Create("t", StandardTable());
  Fill("t", 30, {2, 7}, 300);
  for (bool verifyOnly : {true, false}) {
    SCOPED_TRACE(verifyOnly);
    TRun run = Run("t", verifyOnly);
    EXPECT_TRUE(run.Result);
    // ASSERT ends this pass before Lines[0] and Lines[1] are read if fewer than two lines came
    // back.
    ASSERT_EQ(run.Lines.size(), 2u);
    const std::string what = verifyOnly ? "Verification of table t" : "Repair of table t";
    EXPECT_TRUE(StartsWith(run.Lines[0], what + " started at ")) << run.Lines[0];
    EXPECT_TRUE(StartsWith(run.Lines[1], what + " completed at ")) << run.Lines[1];

    // Every step starts at 0 and ends at 100, in the order of the walk.
    std::vector<std::string> steps;
    // Progress holds (step, percent) pairs in the order they were reported. A step is added
    // whenever the name changes, and its first report must be 0. A step that comes back after
    // another one would be added twice and break the comparison below.
    for (const auto& [step, percent] : run.Progress) {
      if (steps.empty() || steps.back() != step) {
        steps.push_back(step);
        EXPECT_EQ(percent, 0) << step;
      }
    }
    const std::vector<std::string> expected =
        verifyOnly ? std::vector<std::string>{STEP_VERIFY_HEADERS, STEP_VERIFY_DATA, STEP_VERIFY_INDEXES}
                   : std::vector<std::string>{STEP_REPAIR_HEADERS, STEP_REPAIR_DATA, STEP_REPAIR_INDEXES};
    EXPECT_EQ(steps, expected);
    // Only the last report of the whole run is checked for 100 here.
    EXPECT_EQ(run.Progress.back().second, 100);
  }
  EXPECT_EQ(Codes("t").size(), 30u);
}

// With FProgressSteps set to 4, the record step on 40 records must report exactly 0, 25, 50, 75
// and 100. That is five reports: one at the start and one per quarter.
TEST_F(RepairTest, RecordStepReportsInSessionSteps) {
  Create("t", StandardTable());
  Fill("t", 40);
  Session.FProgressSteps = 4;
  TRun run = Verify("t");
  std::vector<int> percents;
  for (const auto& [step, percent] : run.Progress) {
    if (step == STEP_VERIFY_DATA) percents.push_back(percent);
  }
  EXPECT_EQ(percents, (std::vector<int>{0, 25, 50, 75, 100}));
}

// Each block builds a cursor that breaks one precondition and expects its error code. The final
// byte comparison of the data file shows that none of the refused calls wrote anything.
TEST_F(RepairTest, PreconditionsAreCheckedBeforeAnythingIsTouched) {
  Create("t", StandardTable());
  Fill("t", 3);
  const std::vector<uint8_t> before = ReadFile(PathOf("t", ".dat"));
  TRepairCallbacks none;
  {
    // The cursor is not exclusive. Even a verify-only call (first argument true) is refused.
    TDataCursor cursor(*Directory, "t");
    EXPECT_EQ(RaisedCode([&] { RepairTable(cursor, true, false, false, false, false, false, none); }),
              VORLEX_NEEDEXCLACCESS);
  }
  {
    TDataCursor cursor(*Directory, "t");
    cursor.SetExclusive(true);
    // An exclusive cursor that is already open is refused with VORLEX_TABLEOPEN.
    cursor.OpenCursor();
    EXPECT_EQ(RaisedCode([&] { RepairTable(cursor, false, false, false, false, false, false, none); }),
              VORLEX_TABLEOPEN);
  }
  {
    TDataCursor cursor(*Directory, "t");
    cursor.SetExclusive(true);
    // A read-only cursor blocks a repair, but the verify-only call on the same cursor still
    // succeeds and returns true.
    cursor.SetReadOnly(true);
    EXPECT_EQ(RaisedCode([&] { RepairTable(cursor, false, false, false, false, false, false, none); }),
              VORLEX_OSEACCES);
    // Verifying needs no writes.
    EXPECT_TRUE(RepairTable(cursor, true, false, false, false, false, false, none));
  }
  {
    // A repair inside a transaction is refused. The rollback ends the transaction so the later
    // blocks run outside one.
    Directory->StartTransaction();
    TDataCursor cursor(*Directory, "t");
    cursor.SetExclusive(true);
    EXPECT_EQ(RaisedCode([&] { RepairTable(cursor, false, false, false, false, false, false, none); }),
              VORLEX_TRANSLOCK);
    Directory->RollbackTransaction();
  }
  {
    // A table open elsewhere cannot be had exclusively.
    TDataCursor& other = Open("t");
    (void)other;
    // The cursor from Open keeps the table open, so this cursor cannot get it exclusively.
    // CloseAll releases it before the byte check.
    TDataCursor cursor(*Directory, "t");
    cursor.SetExclusive(true);
    EXPECT_EQ(RaisedCode([&] { RepairTable(cursor, false, false, false, false, false, false, none); }),
              VORLEX_OSEACCES);
    CloseAll();
  }
  EXPECT_EQ(ReadFile(PathOf("t", ".dat")), before);
}

// Ten bytes of 0x5A after the last slot leave the file length off the record-size grid. Verify
// only reports it and keeps the file at size + 10. Repair cuts it back to the original size and
// keeps all five records.
TEST_F(RepairTest, TrailingBytesAfterTheLastRecordAreCut) {
  Create("t", StandardTable());
  Fill("t", 5);
  const size_t size = ReadFile(PathOf("t", ".dat")).size();
  Patch("t", ".dat", [](std::vector<uint8_t>& bytes) { bytes.insert(bytes.end(), 10, 0x5A); });

  TRun verify = Verify("t");
  EXPECT_FALSE(verify.Result);
  EXPECT_EQ(verify.Faults(),
            std::vector<std::string>{"Physical records not aligned on even record size boundaries"});
  EXPECT_EQ(ReadFile(PathOf("t", ".dat")).size(), size + 10);

  TRun repair = Repair("t");
  // Result stays false even when every fault was fixed. In these tests it is true only when the
  // run found nothing to report.
  EXPECT_FALSE(repair.Result);
  EXPECT_EQ(repair.Faults(), std::vector<std::string>{
                                 "Physical records not aligned on even record size boundaries, error fixed"});
  EXPECT_EQ(ReadFile(PathOf("t", ".dat")).size(), size);
  ExpectClean("t");
  EXPECT_EQ(Codes("t"), kFiveCodes);
}

// Slots 2 and 4 both carry ID 2. Repair keeps ID 2 on the earlier slot and gives slot 4 ID 6, one
// past the highest ID in use (5). It also moves the header's LastRecordID to 6.
TEST_F(RepairTest, SecondRecordWithAnIdentifierGetsANewOne) {
  Create("t", StandardTable());
  Fill("t", 5);
  // Slot 4 takes the identifier of slot 2.
  PatchSlot("t", 4, [](std::span<uint8_t> slot) { SetRecordID(slot, 2); });

  TRun verify = Verify("t");
  EXPECT_FALSE(verify.Result);
  EXPECT_TRUE(verify.HasLine("Record ID 2 for physical record # 4 is invalid"));

  TRun repair = Repair("t");
  EXPECT_TRUE(repair.HasLine("Record ID 2 for physical record # 4 is invalid, error fixed"));
  // Keys of non-unique indexes end in the identifier: they are rebuilt.
  EXPECT_TRUE(repair.HasLine("Invalid indexes fixed"));
  EXPECT_EQ(GetRecordID(std::span<const uint8_t>(Slot("t", 4))), 6);
  EXPECT_EQ(GetRecordID(std::span<const uint8_t>(Slot("t", 2))), 2);
  EXPECT_EQ(DataHeader("t").LastRecordID, 6);
  ExpectClean("t");
  EXPECT_EQ(Codes("t"), kFiveCodes);
}

// Slot 1 gets ID 0, and the header counter is set back to 3 while slots 4 and 5 still hold 4 and
// 5. Repair must skip past those: slot 1 gets 6, not 4, and the counter ends at 6.
TEST_F(RepairTest, IdentifiersOfLaterSlotsAreNotTakenByNewOnes) {
  Create("t", StandardTable());
  Fill("t", 5);
  // Slot 1 loses its identifier while the header's counter fell behind
  // slot 5's: the new identifier must not be one that slot 5 still holds.
  PatchSlot("t", 1, [](std::span<uint8_t> slot) { SetRecordID(slot, 0); });
  // The header is decoded, changed and encoded back in place, so only LastRecordID differs from
  // the filled file.
  Patch("t", ".dat", [](std::vector<uint8_t>& bytes) {
    TDataHeader header;
    DecodeDataHeader(bytes.data(), header);
    header.LastRecordID = 3;
    EncodeDataHeader(header, bytes.data());
  });
  TRun repair = Repair("t");
  EXPECT_TRUE(repair.HasLine("Record ID 0 for physical record # 1 is invalid, error fixed"));
  EXPECT_TRUE(repair.HasLine("Invalid next available record ID of 3, error fixed"));
  EXPECT_EQ(GetRecordID(std::span<const uint8_t>(Slot("t", 1))), 6);
  EXPECT_EQ(GetRecordID(std::span<const uint8_t>(Slot("t", 5))), 5);
  EXPECT_EQ(DataHeader("t").LastRecordID, 6);
  ExpectClean("t");
}

// One byte inside slot 3's stored hash is flipped. Repair recomputes the checksum but must leave
// the field bytes after the record header as they were.
TEST_F(RepairTest, RecordWithAWrongHashKeepsItsData) {
  Create("t", StandardTable());
  Fill("t", 5);
  PatchSlot("t", 3, [](std::span<uint8_t> slot) { slot[rec::kRecordHash + 4] ^= 0xFF; });
  // Taken after the patch, so this copy has the damaged hash but intact field data.
  const std::vector<uint8_t> data = Slot("t", 3);

  TRun verify = Verify("t");
  EXPECT_EQ(
      verify.Faults(),
      std::vector<std::string>{"Checksum for physical record # 3 (logical record ID of 3) is invalid and the "
                               "data is most likely corrupted"});
  TRun repair = Repair("t");
  EXPECT_EQ(
      repair.Faults(),
      std::vector<std::string>{"Checksum for physical record # 3 (logical record ID of 3) is invalid and the "
                               "data is most likely corrupted, error fixed"});
  const std::vector<uint8_t> after = Slot("t", 3);
  // The comparison starts past RECORD_HEADER_SIZE because the repair rewrites the hash, which
  // lives in the record header.
  EXPECT_TRUE(std::equal(after.begin() + RECORD_HEADER_SIZE, after.end(), data.begin() + RECORD_HEADER_SIZE));
  ExpectClean("t");
  EXPECT_EQ(Codes("t"), kFiveCodes);
}

TEST_F(RepairTest, BlobChainLoopingBackIsCutAndItsSizeCorrected) {
  Create("t", StandardTable());
  Fill("t", 3, {2}, 120);  // 46 + 46 + 28 bytes in three blocks
  const int32_t first = NotesBlock("t", 2);
  // The block that follows the memo's first block. The ASSERT makes sure the chain has at least
  // two blocks to form a loop.
  const int32_t second = Block("t", first).NextNumber;
  ASSERT_NE(second, 0);
  // The second block leads back to the first.
  Patch("t", ".blb", [&](std::vector<uint8_t>& bytes) {
    // Writes the first block's number into the second block's next pointer, so the chain runs
    // first, second, first, and so on.
    coding::PutI32(bytes.data() + BlockOffset(second) + blk::kNextNumber, first);
  });

  TRun verify = Verify("t");
  EXPECT_EQ(verify.Faults(),
            (std::vector<std::string>{
                "Recursive intra-block pointer in BLOB file for physical record # 2 (logical record ID of 2)",
                "BLOB size mismatch in BLOB file for physical record # 2 (logical record ID of 2)"}));
  TRun repair = Repair("t");
  EXPECT_EQ(
      repair.Faults(),
      (std::vector<std::string>{"Recursive intra-block pointer in BLOB file for physical record # 2 (logical "
                                "record ID of 2), error fixed",
                                "BLOB size mismatch in BLOB file for physical record # 2 (logical record ID "
                                "of 2), error fixed"}));
  // The loop is cut where it closes. The second block now ends the chain, and the third block (28
  // bytes) is no longer reached.
  EXPECT_EQ(Block("t", second).NextNumber, 0);
  // The two kept blocks give 46 + 46 = 92 bytes, so the length in the first block is set to what
  // the shortened chain holds.
  EXPECT_EQ(Block("t", first).TotalLength, 92);
  ExpectClean("t");

  // What was before the loop is still there.
  TDataCursor& c = Open("t");
  std::vector<uint8_t> r(c.GetRecordSize());
  c.SetToBegin();
  // The second record read is the one with the memo on slot 2. The first call only steps past
  // record 1.
  c.GetNextRecord(r.data());
  c.GetNextRecord(r.data());
  int32_t size = 0;
  c.OpenBlob(F_NOTES, r.data(), BLOB_OPENREADONLY, false, false, size);
  std::string text(static_cast<size_t>(size), '\0');
  int32_t actual = 0;
  c.GetBlob(F_NOTES, r.data(), 0, reinterpret_cast<uint8_t*>(text.data()), size, actual);
  // The value now reads as the first 92 characters of the original 120-character text.
  EXPECT_EQ(text, NotesText(2, 120).substr(0, 92));
}

TEST_F(RepairTest, BlobReferencesThatCannotBeFollowedAreDropped) {
  Create("t", StandardTable());
  Fill("t", 4, {1, 2, 3}, 60);
  // Field numbers start at 1, so F_NOTES - 1 indexes the definition list. The offset locates the
  // memo reference inside a slot.
  const uint16_t notes = Fields("t")[F_NOTES - 1].Offset;
  // Slot 1 points past the file, slot 2 at a block of another chain, slot 3
  // keeps its chain but carries another signature.
  const int32_t third = NotesBlock("t", 3);
  // Offset + 1 holds the first block number. Here slot 1 points at block 999, far past the end of
  // a file holding three short memos.
  PatchSlot("t", 1, [&](std::span<uint8_t> slot) { coding::PutI32(&slot[notes + 1], 999); });
  // Slot 2 now points at the first block of slot 3's chain, which belongs to another record.
  PatchSlot("t", 2, [&](std::span<uint8_t> slot) { coding::PutI32(&slot[notes + 1], third); });
  // Offset + 5 holds the reference's signature. Slot 3 keeps its block number but no longer
  // matches the signature stored in its block.
  PatchSlot("t", 3, [&](std::span<uint8_t> slot) { coding::PutI32(&slot[notes + 5], 12345); });

  TRun verify = Verify("t");
  EXPECT_EQ(verify.Faults(),
            (std::vector<std::string>{
                "Invalid BLOB offset into BLOB file for physical record # 1 (logical record ID of 1)",
                "Invalid BLOB offset in BLOB file for physical record # 2 (logical record ID of 2)",
                "Invalid BLOB offset in BLOB file for physical record # 3 (logical record ID of 3)"}));
  // Each of the three references is dropped, with the same fault text plus ", error fixed".
  TRun repair = Repair("t");
  EXPECT_EQ(
      repair.Faults(),
      (std::vector<std::string>{
          "Invalid BLOB offset into BLOB file for physical record # 1(logical record ID of 1), error fixed",
          "Invalid BLOB offset in BLOB file for physical record # 2 (logical record ID of 2), error fixed",
          "Invalid BLOB offset in BLOB file for physical record # 3 (logical record ID of 3), error fixed"}));
  ExpectClean("t");
  // All four records stay. Only their memo references were cut.
  EXPECT_EQ(Codes("t"), (std::vector<int32_t>{10, 20, 30, 40}));
}

// With the last flag of Run set, the mismatched signature 777 is written into the block instead of
// the reference being dropped. The table then verifies clean and the run reports nothing.
TEST_F(RepairTest, AdoptedSignaturesKeepTheValue) {
  Create("t", StandardTable());
  Fill("t", 2, {1}, 60);
  const uint16_t notes = Fields("t")[F_NOTES - 1].Offset;
  PatchSlot("t", 1, [&](std::span<uint8_t> slot) { coding::PutI32(&slot[notes + 5], 777); });
  TRun repair = Run("t", false, false, false, true);
  EXPECT_TRUE(repair.Result);
  EXPECT_EQ(Block("t", NotesBlock("t", 1)).Signature, 777);
  ExpectClean("t");
}

TEST_F(RepairTest, IndexMissingAKeyIsRebuilt) {
  Create("t", StandardTable());
  Fill("t", 5);
  // The primary index is one leaf: it forgets its last key.
  const int32_t root = IndexHeader("t").RootPages[0];
  ASSERT_NE(root, 0);
  Patch("t", ".idx", [&](std::vector<uint8_t>& bytes) {
    // Pages are numbered from 1 and are 1024 bytes each after INDEX_PAGES_OFFSET. For example,
    // root page 3 starts at INDEX_PAGES_OFFSET + 2048.
    uint8_t* page = bytes.data() + INDEX_PAGES_OFFSET + static_cast<size_t>(root - 1) * 1024;
    // Lowering the key count hides the last key without erasing its bytes. The index then holds
    // four keys for five records.
    coding::PutU16(page + phdr::kNumberOfKeys,
                   static_cast<uint16_t>(coding::GetU16(page + phdr::kNumberOfKeys) - 1));
  });

  TRun verify = Verify("t");
  EXPECT_FALSE(verify.Result);
  EXPECT_EQ(verify.Faults(), std::vector<std::string>{"Indexes do not match record data and are invalid"});
  TRun repair = Repair("t");
  EXPECT_FALSE(repair.Result);
  EXPECT_EQ(repair.Faults(), (std::vector<std::string>{
                                 "Indexes do not match record data and are invalid, starting to fix indexes",
                                 "Invalid indexes fixed"}));
  bool rebuilt = false;
  // The rebuild shows up as a STEP_FIX_INDEXES step in the progress reports.
  for (const auto& [step, percent] : repair.Progress) rebuilt = rebuilt || step == STEP_FIX_INDEXES;
  EXPECT_TRUE(rebuilt);
  ExpectClean("t");
  EXPECT_EQ(Codes("t"), kFiveCodes);
}

// Every key is still there, but two entries name each other's slots: the
// membership check of the record pass (made in key order) still finds that
// the index does not match the records, in a unique and a non-unique index.
TEST_F(RepairTest, IndexEntriesNamingAnotherSlotAreFound) {
  struct TCase {
    const char* Name;
    uint8_t Pos;
    // On the leaf, each entry is KeySize bytes of key followed by a 4-byte slot number. The
    // primary key takes 5 bytes and the ByCity key 15.
    size_t KeySize;  // the leaf stores key and slot number uncompressed
  };
  for (const TCase& c : {TCase{"primary", 0, 5}, TCase{"by city", 2, 15}}) {
    SCOPED_TRACE(c.Name);
    // The index position is added to the name (t0, t2), so each case has its own files.
    const std::string name = std::string("t") + std::to_string(c.Pos);
    Create(name, StandardTable());
    Fill(name, 5);
    const int32_t root = IndexHeader(name).RootPages[c.Pos];
    ASSERT_NE(root, 0);
    Patch(name, ".idx", [&](std::vector<uint8_t>& bytes) {
      uint8_t* page = bytes.data() + INDEX_PAGES_OFFSET + static_cast<size_t>(root - 1) * 1024;
      // An ASSERT inside the lambda only returns from the lambda, but the failure is still
      // recorded. BOTH_NODE means the root is also the leaf, so its entries hold slot numbers.
      ASSERT_EQ(page[phdr::kPageType], BOTH_NODE);
      ASSERT_GE(coding::GetU16(page + phdr::kNumberOfKeys), 2);
      // Skipping the first key leads to the first entry's slot number. The second entry's slot
      // number lies one full entry (KeySize + 4) further on.
      uint8_t* first = page + PAGE_HEADER_SIZE + c.KeySize;
      uint8_t* second = first + c.KeySize + 4;
      const int32_t a = coding::GetI32(first);
      // The slot numbers of the first two entries are swapped. Every key remains, but each now
      // names the other record.
      coding::PutI32(first, coding::GetI32(second));
      coding::PutI32(second, a);
    });
    TRun verify = Verify(name);
    EXPECT_FALSE(verify.Result);
    EXPECT_EQ(verify.Faults(), std::vector<std::string>{"Indexes do not match record data and are invalid"});
    TRun repair = Repair(name);
    EXPECT_FALSE(repair.Result);
    ExpectClean(name);
    EXPECT_EQ(Codes(name), kFiveCodes);
  }
}

TEST_F(RepairTest, UniqueDuplicatesLeaveOneLineEach) {
  Create("t", StandardTable());
  Fill("t", 5);
  // Slots 3 and 5 take slot 2's code, with hashes that match.
  for (int32_t number : {3, 5}) {
    // The Code value starts one byte into the field, at RECORD_HEADER_SIZE + 1. Slots 3 and 5 get
    // code 20, which slot 2 already holds in the unique primary index.
    PatchSlot(
        "t", number, [](std::span<uint8_t> slot) { coding::PutI32(&slot[RECORD_HEADER_SIZE + 1], 20); },
        true);
  }
  TRun verify = Verify("t");
  EXPECT_EQ(verify.Faults(), std::vector<std::string>{"Indexes do not match record data and are invalid"});

  // The first holder of code 20 (slot 2) keeps it. Slots 3 and 5 are deleted, and the header count
  // of 5 is corrected to the 3 records left.
  TRun repair = Repair("t");
  EXPECT_EQ(
      repair.Faults(),
      (std::vector<std::string>{
          "Indexes do not match record data and are invalid, starting to fix indexes",
          "Error rebuilding index keys for physical record # 3 (logical record ID of 3), error fixed but "
          "physical record deleted",
          "Error rebuilding index keys for physical record # 5 (logical record ID of 5), error fixed but "
          "physical record deleted",
          "Invalid indexes fixed", "Invalid total record count of 5, error fixed"}));
  ExpectClean("t");
  EXPECT_EQ(Codes("t"), (std::vector<int32_t>{10, 20, 40}));
  EXPECT_EQ(DataHeader("t").RecordCount, 3);
  // The deleted records kept their data.
  EXPECT_EQ(GetRecordStatus(std::span<const uint8_t>(Slot("t", 3))), RECORD_DELETED);
  // Deletion only changed the status. Slot 3 still holds code 20.
  EXPECT_EQ(coding::GetI32(Slot("t", 3).data() + RECORD_HEADER_SIZE + 1), 20);
}

TEST_F(RepairTest, RecoverDeletedRecordsBringsThemBack) {
  Create("t", StandardTable());
  Fill("t", 5, {2}, 100);
  {
    // Deletes the first two records in order (codes 10 and 20) through a normal cursor.
    // ExpectClean then shows that deleted slots alone are no fault.
    TDataCursor& c = Open("t");
    std::vector<uint8_t> r(c.GetRecordSize());
    c.SetToBegin();
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(c.GetNextRecord(r.data()), 0);
      c.DeleteRecord(r.data());
    }
    CloseAll();
  }
  EXPECT_EQ(Codes("t"), (std::vector<int32_t>{30, 40, 50}));
  ExpectClean("t");

  // The second argument asks the repair to take deleted records back. The count is adjusted to 5,
  // the indexes are rebuilt, and no free slot remains, so NextFreeRecord is 0.
  TRun repair = Repair("t", true);
  EXPECT_FALSE(repair.Result);
  EXPECT_EQ(repair.Faults(), std::vector<std::string>{"Record count adjusted to reflect undeleted records"});
  bool rebuilt = false;
  for (const auto& [step, percent] : repair.Progress) rebuilt = rebuilt || step == STEP_REBUILD_INDEXES;
  EXPECT_TRUE(rebuilt);
  EXPECT_EQ(Codes("t"), kFiveCodes);
  EXPECT_EQ(DataHeader("t").RecordCount, 5);
  EXPECT_EQ(DataHeader("t").NextFreeRecord, 0);
  ExpectClean("t");
}

TEST_F(RepairTest, EmptyFieldNameBecomesRepairedField) {
  Create("t", StandardTable());
  Fill("t", 3);
  Patch("t", ".dat", [](std::vector<uint8_t>& bytes) {
    // Zeroing the first byte of field 3's name leaves it blank. The repair names it Repaired_Fld3,
    // using the field's number.
    bytes[HEADER_SIZE + 2 * FIELD_DEFINITION_SIZE + fdef::kFieldName] = 0;  // field 3, City
  });
  // A normal open refuses the table.
  EXPECT_EQ(RaisedCode([&] { Open("t"); }), VORLEX_HEADERCORRUPT);
  // Closes what the failed Open left before verifying, since verify and repair need the table to
  // themselves (see the precondition test).
  CloseAll();

  TRun verify = Verify("t");
  EXPECT_EQ(verify.Faults(),
            std::vector<std::string>{"Invalid field name (blank) for field # 3 in table header"});
  TRun repair = Repair("t");
  EXPECT_EQ(repair.Faults(), std::vector<std::string>{
                                 "Invalid field name (blank) for field # 3 in table header, error fixed"});
  EXPECT_EQ(Fields("t")[2].FieldName, "Repaired_Fld3");
  ExpectClean("t");
  EXPECT_EQ(Codes("t"), (std::vector<int32_t>{10, 20, 30}));
}

TEST_F(RepairTest, MissingIndexFileVerifyLeavesItMissingRepairMakesIt) {
  Create("t", StandardTable());
  Fill("t", 4);
  std::remove(PathOf("t", ".idx").c_str());

  TRun verify = Verify("t");
  EXPECT_FALSE(verify.Result);
  EXPECT_TRUE(verify.HasLine("Invalid primary index definition"));
  // Verify does not create the missing index file.
  EXPECT_FALSE(Engine.FileExists(PathOf("t", ".idx"), false));

  // An index file too short for its descriptors is kept as it was too.
  const std::vector<uint8_t> stub(300, 0x11);
  WriteFile(PathOf("t", ".idx"), stub);
  // A 300-byte file of 0x11 is too short to hold the descriptors. Verify fails on it and leaves
  // its bytes unchanged.
  EXPECT_FALSE(Verify("t").Result);
  EXPECT_EQ(ReadFile(PathOf("t", ".idx")), stub);

  // Repair recreates the index file from the records, keeping all four.
  TRun repair = Repair("t");
  EXPECT_TRUE(repair.HasLine("Invalid primary index definition, error fixed"));
  EXPECT_TRUE(repair.HasLine("Invalid indexes fixed"));
  ExpectClean("t");
  EXPECT_EQ(Codes("t").size(), 4u);
}

TEST_F(RepairTest, VerifyWritesNothing) {
  Create("t", StandardTable());
  // Damage spread over all three files: a slot hash, a duplicate record ID, a trailing data byte,
  // a changed field name and a trailing BLOB byte. Verify must report at least five faults and
  // change none of the files.
  Fill("t", 8, {1, 4}, 200);
  PatchSlot("t", 2, [](std::span<uint8_t> slot) { slot[rec::kRecordHash] ^= 1; });
  PatchSlot("t", 6, [](std::span<uint8_t> slot) { SetRecordID(slot, 1); });
  Patch("t", ".dat", [](std::vector<uint8_t>& bytes) {
    bytes.push_back(1);
    bytes[HEADER_SIZE + fdef::kFieldName + 1] = '9';  // "9ode"
  });
  Patch("t", ".blb", [](std::vector<uint8_t>& bytes) { bytes.push_back(7); });
  std::vector<std::vector<uint8_t>> before;
  for (const char* extension : {".dat", ".idx", ".blb"}) before.push_back(ReadFile(PathOf("t", extension)));
  TRun verify = Verify("t");
  EXPECT_FALSE(verify.Result);
  EXPECT_GE(verify.Faults().size(), 5u);
  size_t i = 0;
  for (const char* extension : {".dat", ".idx", ".blb"})
    EXPECT_EQ(ReadFile(PathOf("t", extension)), before[i++]);

  // After the read-only pass, a repair on the same damage must still end clean with all 8 records.
  Repair("t");
  ExpectClean("t");
  EXPECT_EQ(Codes("t").size(), 8u);
}

// ---- header damage -------------------------------------------------------------------------------

struct THeaderCase {
  const char* Name;
  // Changes the decoded data header before it is encoded back into the file.
  std::function<void(TDataHeader&)> Data;
  // The exact fault lines Verify must give. Repair must give each one with ", error fixed"
  // appended.
  std::vector<std::string> Lines;
};

TEST_F(RepairTest, DataHeaderCountersAreSet) {
  // After Fill of 4, both counters are 4 (see the next test). An auto-increment counter of 1 is
  // below values the records hold. A record-ID counter of 2147483647 is wrong because no record
  // holds that value.
  const std::vector<THeaderCase> cases{
      {"ending record",
       [](TDataHeader& h) { h.NextEndingRecord = 9; },
       {"Physical record count not correct"}},
      {"free record", [](TDataHeader& h) { h.NextFreeRecord = 40; }, {"Invalid next free record pointer"}},
      {"free record on live slot",
       [](TDataHeader& h) { h.NextFreeRecord = 2; },
       {"Invalid next free record pointer"}},
      {"record length",
       [](TDataHeader& h) { h.RecordLength = 96; },
       {"Invalid physical record length in table header"}},
      {"BLOB fields",
       [](TDataHeader& h) { h.BlobFieldCount = 2; },
       {"Invalid BLOB field count in table header"}},
      {"record count", [](TDataHeader& h) { h.RecordCount = 2; }, {"Invalid total record count of 2"}},
      {"record ID",
       [](TDataHeader& h) { h.LastRecordID = 2147483647; },
       {"Invalid next available record ID of 2147483647"}},
      {"auto-increment",
       [](TDataHeader& h) { h.LastAutoIncID = 1; },
       {"Invalid next available auto-increment value of 1"}},
  };
  for (const THeaderCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Create("h", StandardTable());
    Fill("h", 4, {1}, 50);
    Patch("h", ".dat", [&](std::vector<uint8_t>& bytes) {
      TDataHeader header;
      DecodeDataHeader(bytes.data(), header);
      c.Data(header);
      EncodeDataHeader(header, bytes.data());
    });
    TRun verify = Verify("h");
    EXPECT_EQ(verify.Faults(), c.Lines);
    TRun repair = Repair("h");
    std::vector<std::string> fixed;
    for (const std::string& line : c.Lines) fixed.push_back(line + ", error fixed");
    EXPECT_EQ(repair.Faults(), fixed);
    ExpectClean("h");
    EXPECT_EQ(Codes("h"), (std::vector<int32_t>{10, 20, 30, 40}));
    // Removes the table so the next case starts from a fresh Create.
    Directory->DeleteDataTable("h");
  }
}

// A record holding the largest identifier or auto-increment value: the
// repair raises the counter to it, and the table then verifies clean (the
// counter at the largest value is a fault only when no record holds it).
TEST_F(RepairTest, CountersReachTheLargestValueARecordHolds) {
  constexpr int32_t kLargest = 2147483647;
  struct TCase {
    const char* Name;
    std::function<void(std::span<uint8_t>, const std::vector<TFieldDefinition>&)> Change;
    std::string Line;
    std::function<int32_t(const TDataHeader&)> Counter;
  };
  // The counters are 4 after Fill of 4. One record holding 2147483647 makes 4 too low, and the
  // repair must raise the counter to that value.
  const std::vector<TCase> cases{
      {"record ID", [](std::span<uint8_t> slot, const auto&) { SetRecordID(slot, kLargest); },
       "Invalid next available record ID of 4, error fixed", [](const TDataHeader& h) { return h.LastRecordID; }},
      {"auto-increment",
       [](std::span<uint8_t> slot, const std::vector<TFieldDefinition>& fields) {
         // As with Code, the value is stored one byte into the field, at its offset + 1.
         coding::PutI32(&slot[fields[F_SERIAL - 1].Offset + 1], kLargest);
       },
       "Invalid next available auto-increment value of 4, error fixed",
       [](const TDataHeader& h) { return h.LastAutoIncID; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Create("m", StandardTable());
    Fill("m", 4);
    const std::vector<TFieldDefinition> fields = Fields("m");
    // Uses the same trailing flag as the duplicate-key test, where the changed slots keep matching
    // hashes. Only the counter is then at fault.
    PatchSlot("m", 3, [&](std::span<uint8_t> slot) { c.Change(slot, fields); }, true);

    TRun repair = Repair("m");
    EXPECT_TRUE(repair.HasLine(c.Line));
    EXPECT_EQ(c.Counter(DataHeader("m")), kLargest);
    ExpectClean("m");
    EXPECT_EQ(Codes("m"), (std::vector<int32_t>{10, 20, 30, 40}));
    Directory->DeleteDataTable("m");
  }
}

struct TDescriptorCase {
  const char* Name;
  // The 1-based number of the field whose stored descriptor is altered.
  uint16_t Field;
  std::function<void(TFieldDefinition&)> Change;
  std::string Line;
};

TEST_F(RepairTest, FieldDescriptorsAreFixed) {
  const std::vector<TDescriptorCase> cases{
      {"first character", F_CITY, [](TFieldDefinition& d) { d.FieldName = "9City"; },
       "Invalid field name (first character) for field 9City in table header"},
      {"duplicate", F_CITY, [](TFieldDefinition& d) { d.FieldName = "NAME"; },
       "Invalid field name (duplicate) for field NAME in table header"},
      {"length", F_CITY, [](TFieldDefinition& d) { d.Length = 700; },
       "Invalid field length for field City in table header (700)"},
      {"other length", F_SERIAL, [](TFieldDefinition& d) { d.Length = 4; },
       "Invalid field length for field Serial in table header"},
      {"default", F_SERIAL, [](TFieldDefinition& d) { d.Default = "x"; },
       "Invalid default value for field Serial in table header"},
      {"maximum", F_CODE, [](TFieldDefinition& d) { d.Maximum = "1.5.5"; },
       "Invalid maximum value for field Code in table header"},
      {"decimals", F_CITY, [](TFieldDefinition& d) { d.Decimals = 2; },
       "Invalid field decimals for field City in table header"},
      {"offset", F_CITY, [](TFieldDefinition& d) { d.Offset = 7; },
       "Invalid field offset for field City in table header"},
      {"number", F_CITY, [](TFieldDefinition& d) { d.FieldNum = 9; },
       "Invalid field number for field City in table header"},
  };
  for (const TDescriptorCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Create("f", StandardTable());
    Fill("f", 3);
    Patch("f", ".dat", [&](std::vector<uint8_t>& bytes) {
      // Field descriptors follow the table header, FIELD_DEFINITION_SIZE bytes each. Field numbers
      // start at 1, hence c.Field - 1.
      uint8_t* stored = bytes.data() + HEADER_SIZE + (c.Field - 1) * FIELD_DEFINITION_SIZE;
      TFieldDefinition d = DecodeFieldDefinition(stored);
      c.Change(d);
      EncodeFieldDefinition(d, stored);
    });
    // Every one of these changes makes a normal open refuse the table before any repair is run.
    EXPECT_EQ(RaisedCode([&] { Open("f"); }), VORLEX_HEADERCORRUPT);
    CloseAll();
    TRun verify = Verify("f");
    EXPECT_EQ(verify.Faults(), std::vector<std::string>{c.Line});
    TRun repair = Repair("f");
    EXPECT_EQ(repair.Faults(), std::vector<std::string>{c.Line + ", error fixed"});
    ExpectClean("f");
    EXPECT_EQ(Codes("f"), (std::vector<int32_t>{10, 20, 30}));
    Directory->DeleteDataTable("f");
  }
}

TEST_F(RepairTest, UnknownFieldTypeCannotBeFixed) {
  Create("t", StandardTable());
  Fill("t", 2);
  Patch("t", ".dat", [](std::vector<uint8_t>& bytes) {
    // Overwrites the stored data type of the Serial descriptor with TYPE_UNKNOWN.
    bytes[HEADER_SIZE + (F_SERIAL - 1) * FIELD_DEFINITION_SIZE + fdef::kDataType] = TYPE_UNKNOWN;
  });
  TRun repair = Repair("t");
  EXPECT_TRUE(
      repair.HasLine("Invalid field data type (Unknown) for field Serial in table header, error cannot be "
                     "fixed"));
  // A second repair still fails, so the first one left the fault in place.
  EXPECT_FALSE(Repair("t").Result);
}

TEST_F(RepairTest, IndexDescriptorsAreFixed) {
  struct TCase {
    const char* Name;
    std::function<void(TIndexHeader&, std::array<TIndexDefinition, INDEX_SLOT_COUNT>&)> Change;
    std::vector<std::string> Lines;
    // The number of indexes IndexCount must show after the repair.
    int Indexes;
  };
  const std::vector<TCase> cases{
      {"name start",
       [](TIndexHeader&, auto& d) { d[1].IndexName = "1ByName"; },
       {"Invalid index name for index 1ByName"},
       2},
      {"duplicate name",
       [](TIndexHeader&, auto& d) { d[2].IndexName = "BYNAME"; },
       {"Duplicate index name for index BYNAME"},
       2},
      {"primary",
       [](TIndexHeader&, auto& d) { d[0].KeyUnique = false; },
       {"Invalid primary index definition", "Indexes do not match record data and are invalid"},
       2},
      {"field number",
       [](TIndexHeader&, auto& d) { d[2].KeyFields[1] = 77; },
       {"Invalid field number 77 in index ByCity", "Indexes do not match record data and are invalid"},
       2},
      {"key field count",
       [](TIndexHeader&, auto& d) { d[2].KeyFieldCount = 3; },
       {"Invalid key field count of 3 for index ByCity", "Indexes do not match record data and are invalid"},
       2},
      {"gap",
       [](TIndexHeader&, auto& d) { d[2].KeyFields[2] = F_NAME; },
       {"Invalid field number 2 in index ByCity", "Indexes do not match record data and are invalid"},
       2},
      {"key size",
       [](TIndexHeader&, auto& d) { d[1].KeySize = 12; },
       {"Invalid key size of 12 for index ByName", "Indexes do not match record data and are invalid"},
       2},
      {"index removed",
       [](TIndexHeader&, auto& d) { d[1].KeyFields = {}; },
       {"Invalid key size of 0 for index ByName", "Indexes do not match record data and are invalid"},
       1},
      {"root",
       [](TIndexHeader& h, auto&) { h.RootPages[1] = 5000; },
       {"Invalid root page pointer for index ByName", "Indexes do not match record data and are invalid"},
       2},
      {"free page",
       [](TIndexHeader& h, auto&) { h.NextFreePage = -3; },
       {"Invalid free index page pointer", "Indexes do not match record data and are invalid"},
       2},
      {"text index",
       [](TIndexHeader&, auto& d) { d[TEXT_INDEX_POS].KeySize = 3; },
       {"Invalid index definition for index Sys Text"},
       2},
      {"text field",
       [](TIndexHeader&, auto& d) { d[TEXT_INDEX_POS].KeyFields[0] = F_CODE; },
       {"Invalid field type 6 in index Sys Text"},
       2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Create("x", StandardTable());
    Fill("x", 6);
    Patch("x", ".idx", [&](std::vector<uint8_t>& bytes) {
      TIndexHeader header;
      DecodeIndexHeader(bytes.data(), header);
      std::array<TIndexDefinition, INDEX_SLOT_COUNT> d;
      // All INDEX_SLOT_COUNT definitions are decoded and then encoded back. Only the field the
      // case changes differs from the built file.
      for (size_t i = 0; i < INDEX_SLOT_COUNT; ++i) {
        d[i] = DecodeIndexDefinition(bytes.data() + INDEX_DEFINITIONS_OFFSET + i * INDEX_DEFINITION_SIZE);
      }
      c.Change(header, d);
      EncodeIndexHeader(header, bytes.data());
      for (size_t i = 0; i < INDEX_SLOT_COUNT; ++i) {
        EncodeIndexDefinition(d[i], bytes.data() + INDEX_DEFINITIONS_OFFSET + i * INDEX_DEFINITION_SIZE);
      }
    });
    TRun verify = Verify("x");
    EXPECT_EQ(verify.Faults(), c.Lines);
    TRun repair = Repair("x");
    EXPECT_FALSE(repair.Result);
    for (const std::string& line : c.Lines) {
      // The mismatch line is skipped because the repair reports it in another wording ("starting
      // to fix indexes").
      if (StartsWith(line, "Indexes do not match")) continue;
      // A bad field number or field type is fixed by dropping that field from the index. A key
      // size of 0 on ByName drops the whole index. Everything else takes the plain suffix.
      const char* suffix =
          StartsWith(line, "Invalid field number")           ? ", error fixed and field removed from index"
          : line == "Invalid key size of 0 for index ByName" ? ", error fixed and index removed"
          : StartsWith(line, "Invalid field type")           ? ", error fixed and field removed from index"
                                                             : ", error fixed";
      EXPECT_TRUE(repair.HasLine(line + suffix)) << line;
    }
    ExpectClean("x");
    EXPECT_EQ(IndexHeader("x").IndexCount, c.Indexes);
    EXPECT_EQ(Codes("x"), (std::vector<int32_t>{10, 20, 30, 40, 50, 60}));
    Directory->DeleteDataTable("x");
  }
}

TEST_F(RepairTest, BlobHeaderIsFixed) {
  Create("t", StandardTable());
  Fill("t", 3, {1, 3}, 100);
  Patch("t", ".blb", [](std::vector<uint8_t>& bytes) {
    // Five extra bytes break the block-size grid. NextEndingBlock 2 is too few for two memos of
    // 100 bytes, and NextFreeBlock 99 is a block that does not exist.
    bytes.insert(bytes.end(), 5, 0);
    TBlobHeader header;
    DecodeBlobHeader(bytes.data(), header);
    header.NextEndingBlock = 2;
    header.NextFreeBlock = 99;
    EncodeBlobHeader(header, bytes.data());
  });
  TRun verify = Verify("t");
  EXPECT_EQ(verify.Faults(),
            (std::vector<std::string>{"BLOB blocks not aligned on even block size boundaries",
                                      "Physical BLOB block count not correct",
                                      "Invalid free BLOB block pointer in header"}));
  TRun repair = Repair("t");
  // Only the number of fixed lines is checked, one for each of the three faults.
  EXPECT_EQ(repair.Faults().size(), 3u);
  ExpectClean("t");
}

TEST_F(RepairTest, TableWithoutBlobsAndEmptyTables) {
  TCreateTableParams p;
  // A table without any BLOB field, whose files include no BLOB file to check.
  p.FieldDefinitions = {Field("Id", TYPE_INT32), Field("Text", TYPE_ZSTRING, 8)};
  LayoutFields(p.FieldDefinitions);
  p.NewIndexPageSize = 1024;
  Create("plain", p);
  ExpectClean("plain");
  // The BLOB-less table is repaired with Run's fourth flag set and still reports nothing. An empty
  // standard table verifies and repairs clean as well.
  TRun repair = Run("plain", false, false, true);
  EXPECT_TRUE(repair.Result);
  ExpectClean("plain");
  Create("t", StandardTable());
  ExpectClean("t");
  EXPECT_TRUE(Repair("t").Result);
}

}  // namespace
}  // namespace vorlex::test

namespace vorlex::test {
namespace {

TEST_F(RepairTest, DamagedBlobLengthIsNotTakenAsTheValueSize) {
  Create("t", StandardTable());
  Fill("t", 2, {1}, 60);
  const int32_t first = NotesBlock("t", 1);
  Patch("t", ".blb", [&](std::vector<uint8_t>& bytes) {
    // A length just under 2^31 in the first block of a 60-byte memo.
    coding::PutI32(bytes.data() + BlockOffset(first) + blk::kTotalLength, 0x7FFFFFF0);
  });
  // Reading the value fails at once instead of making room for 2 GB.
  TDataCursor& c = Open("t");
  std::vector<uint8_t> r(c.GetRecordSize());
  c.SetToBegin();
  ASSERT_EQ(c.GetNextRecord(r.data()), 0);
  int32_t size = 0;
  // Opening the value fails with VORLEX_MEMOCORRUPT instead of allocating room for the stored
  // length.
  EXPECT_EQ(RaisedCode([&] { c.OpenBlob(F_NOTES, r.data(), BLOB_OPENREADONLY, false, false, size); }),
            VORLEX_MEMOCORRUPT);
  CloseAll();

  TRun repair = Repair("t");
  // The last block holds less than a full block while more is expected.
  EXPECT_EQ(
      repair.Faults(),
      (std::vector<std::string>{
          "Invalid block size in BLOB file for physical record # 1 (logical record ID of 1), error fixed",
          "BLOB size mismatch in BLOB file for physical record # 1 (logical record ID of 1), error fixed"}));
  ExpectClean("t");
  TDataCursor& again = Open("t");
  again.SetToBegin();
  ASSERT_EQ(again.GetNextRecord(r.data()), 0);
  again.OpenBlob(F_NOTES, r.data(), BLOB_OPENREADONLY, false, false, size);
  // The length is restored to the 60 bytes the chain actually holds.
  EXPECT_EQ(size, 60);
}

}  // namespace
}  // namespace vorlex::test

namespace vorlex::test {
namespace {

TEST_F(RepairTest, StepIntoAnEmptiedLeafEndsWithAnError) {
  Create("t", StandardTable());
  // Three hundred records give the primary index more than one level, with a ROOT_NODE at the top.
  Fill("t", 300);
  // The primary index has upper pages; its second leaf loses its keys.
  const int32_t root = IndexHeader("t").RootPages[0];
  auto page = [&](std::vector<uint8_t>& bytes, int32_t number) {
    return bytes.data() + INDEX_PAGES_OFFSET + static_cast<size_t>(number - 1) * 1024;
  };
  Patch("t", ".idx", [&](std::vector<uint8_t>& bytes) {
    uint8_t* top = page(bytes, root);
    ASSERT_EQ(top[phdr::kPageType], ROOT_NODE);
    // An upper entry is a 5-byte key followed by a 4-byte child page number. Following the first
    // entry at each level leads down to the leftmost leaf.
    int32_t leaf = coding::GetI32(top + PAGE_HEADER_SIZE + 5);  // first entry: key (5 bytes), child
    while (page(bytes, leaf)[phdr::kPageType] != EXTERNAL_NODE)
      leaf = coding::GetI32(page(bytes, leaf) + PAGE_HEADER_SIZE + 5);
    // kRightNumber links a leaf to the next leaf in key order. Its second leaf gets a key count of
    // 0.
    const int32_t second = coding::GetI32(page(bytes, leaf) + phdr::kRightNumber);
    ASSERT_NE(second, 0);
    coding::PutU16(page(bytes, second) + phdr::kNumberOfKeys, 0);
  });
  {
    TDataCursor& c = Open("t");
    std::vector<uint8_t> r(c.GetRecordSize());
    c.SetToBegin();
    // Reading on until GetNextRecord returns nonzero must instead raise VORLEX_INDEXCORRUPT when
    // it steps into the emptied leaf.
    EXPECT_EQ(RaisedCode([&] {
                while (c.GetNextRecord(r.data()) == 0) {
                }
              }),
              VORLEX_INDEXCORRUPT);
    CloseAll();
  }
  TRun repair = Repair("t");
  // The repair rebuilds the primary index and keeps all 300 records.
  EXPECT_TRUE(repair.HasLine("Invalid indexes fixed"));
  ExpectClean("t");
  EXPECT_EQ(Codes("t").size(), 300u);
}

}  // namespace
}  // namespace vorlex::test
