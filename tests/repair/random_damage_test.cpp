// Random damage: bytes of a table's files changed at random, then verified
// and repaired. A repair that reports nothing it could not fix must leave a
// table that opens the normal way, reads to the end and verifies clean, and
// it must keep the records whose slots the damage did not touch.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>

#include "repair/repairtest.h"

namespace vorlex::test {
namespace {

class RandomDamageTest : public RepairTest {
 protected:
  // The pristine table: records with memos of several blocks, a few deleted
  // and a few changed.
  void Build() {
    Create("t", StandardTable());
    std::vector<int> notes;
    for (int i = 1; i <= 60; i += 3) notes.push_back(i);
    Fill("t", 60, notes, 150);
    TDataCursor& c = Open("t");
    std::vector<uint8_t> r(c.GetRecordSize());
    c.SetToBegin();
    int n = 0;
    while (c.GetNextRecord(r.data()) == 0) {
      ++n;
      if (n % 7 == 0) {
        c.DeleteRecord(r.data());
      } else if (n % 5 == 0) {
        c.GetCurrentRecord(r.data(), true);
        c.PutString(F_CITY, r.data(), "moved");
        c.ModifyRecord(r.data());
      }
    }
    CloseAll();
    for (const char* extension : {".dat", ".idx", ".blb"})
      Pristine[extension] = ReadFile(PathOf("t", extension));
  }

  void Restore() {
    for (const auto& [extension, bytes] : Pristine) WriteFile(PathOf("t", extension.c_str()), bytes);
  }

  // Reads every record through a normally opened cursor, in primary index
  // order and physically, with its memo.
  size_t ReadAll() {
    TDataCursor& c = Open("t");
    std::vector<uint8_t> r(c.GetRecordSize());
    size_t count = 0;
    for (uint8_t pos : {uint8_t{0}, uint8_t{1}, uint8_t{2}, PHYSICAL_INDEX_POS}) {
      c.SetIndexPos(pos);
      c.SetToBegin();
      size_t seen = 0;
      while (c.GetNextRecord(r.data()) == 0) {
        ++seen;
        int32_t size = 0;
        c.OpenBlob(F_NOTES, r.data(), BLOB_OPENREADONLY, false, false, size);
        c.FreeBlob(F_NOTES, r.data());
      }
      if (pos == 0) count = seen;
      EXPECT_EQ(seen, count) << "index " << int(pos);
    }
    EXPECT_EQ(static_cast<int32_t>(count), c.GetRecordCount());
    CloseAll();
    return count;
  }

  std::map<std::string, std::vector<uint8_t>> Pristine;
};

TEST_F(RandomDamageTest, RepairedTablesOpenVerifyCleanAndKeepIntactRecords) {
  Build();
  const TDataHeader header = DataHeader("t");
  const size_t slotsStart = static_cast<size_t>(DataFileHeaderSize(header.FieldCount));
  const size_t recordLength = header.RecordLength;
  const std::vector<TFieldDefinition> fields = Fields("t");
  // VORLEX_DAMAGE_ROUNDS and VORLEX_DAMAGE_SEED run longer soaks locally.
  const char* rounds = std::getenv("VORLEX_DAMAGE_ROUNDS");
  const char* seed = std::getenv("VORLEX_DAMAGE_SEED");
  const int roundCount = rounds ? std::atoi(rounds) : 120;
  std::mt19937 random(seed ? static_cast<uint32_t>(std::atoi(seed)) : 20240611u);
  int repaired = 0;
  for (int round = 0; round < roundCount; ++round) {
    SCOPED_TRACE(round);
    Restore();
    // Where the damage goes: record slots, index pages, BLOB blocks, or the
    // headers and descriptors.
    const int target = round % 6;
    const char* extension = target <= 1 ? ".dat" : target <= 3 ? ".idx" : target == 4 ? ".blb" : ".dat";
    std::vector<uint8_t> bytes = Pristine[extension];
    size_t from = 0, to = bytes.size();
    if (target == 0) from = slotsStart;
    if (target == 1 || target == 5) to = slotsStart;
    if (target == 2) from = INDEX_PAGES_OFFSET;
    if (target == 3) to = INDEX_PAGES_OFFSET;
    if (target == 4) from = HEADER_SIZE;
    std::vector<bool> touched(bytes.size() / recordLength + 2, false);
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) {
      const size_t at = from + random() % (to - from);
      bytes[at] = static_cast<uint8_t>(random());
      if (target == 0) touched[(at - slotsStart) / recordLength + 1] = true;
    }
    WriteFile(PathOf("t", extension), bytes);

    TRun repair;
    try {
      Verify("t");
      repair = Repair("t");
    } catch (const EVORLEXEngineError&) {
      continue;  // a table no repair can read
    }
    bool unfixable = false;
    for (const std::string& line : repair.Lines) {
      unfixable = unfixable || line.find("cannot be fixed") != std::string::npos;
    }
    if (unfixable) continue;
    ++repaired;
    TRun again = Verify("t");
    EXPECT_TRUE(again.Result);
    EXPECT_EQ(again.Faults(), std::vector<std::string>{});
    ReadAll();

    if (target != 0) continue;
    // Records the damage did not touch keep their data; a slot a damaged
    // one beat to a unique key keeps it too, deleted, with a line saying so.
    const std::vector<uint8_t> after = ReadFile(PathOf("t", ".dat"));
    const std::vector<uint8_t>& before = Pristine[".dat"];
    for (size_t n = 1; slotsStart + n * recordLength <= before.size(); ++n) {
      const uint8_t* old = before.data() + slotsStart + (n - 1) * recordLength;
      if (touched[n] || old[rec::kStatus] == RECORD_DELETED) continue;
      const uint8_t* now = after.data() + slotsStart + (n - 1) * recordLength;
      for (const TFieldDefinition& f : fields) {
        if (f.DataType == TYPE_BLOB) continue;
        EXPECT_TRUE(std::equal(old + f.Offset, old + f.Offset + 1 + f.DataSize, now + f.Offset))
            << "slot " << n << " field " << f.FieldName;
      }
      if (now[rec::kStatus] == RECORD_DELETED) {
        EXPECT_TRUE(repair.HasLine("Error rebuilding index keys for physical record # " + std::to_string(n) +
                                   " (logical record ID of " +
                                   std::to_string(coding::GetI32(now + rec::kRecordID)) +
                                   "), error fixed but physical record deleted"))
            << "slot " << n;
      }
    }
  }
  EXPECT_GT(repaired, roundCount / 2);
}

}  // namespace
}  // namespace vorlex::test

namespace vorlex::test {
namespace {

// The walk's checks hold for every tree the engine builds: many random
// appends, changes and deletions (pages splitting, merging, levels coming
// and going) leave a table that verifies clean.
TEST_F(RepairTest, TablesAfterRandomEditsVerifyClean) {
  Create("t", StandardTable());
  std::mt19937 random(77);
  TDataCursor& c = Open("t");
  std::vector<uint8_t> r(c.GetRecordSize());
  int32_t nextCode = 1;
  for (int step = 0; step < 1500; ++step) {
    const uint32_t what = random() % 10;
    if (what < 5 || c.GetRecordCount() < 20) {
      c.InitRecord(r.data());
      c.PutInt32(F_CODE, r.data(), static_cast<int32_t>(random() % 100000) * 100 + nextCode++ % 100);
      c.PutString(F_NAME, r.data(), "n" + std::to_string(random() % 500));
      c.PutString(F_CITY, r.data(), "c" + std::to_string(random() % 7));
      if (what == 0) {
        int32_t size = 0;
        c.OpenBlob(F_NOTES, r.data(), BLOB_OPENREADWRITE, false, false, size);
        const std::string text = NotesText(step, static_cast<int>(random() % 300));
        c.PutBlob(F_NOTES, r.data(), 0, reinterpret_cast<const uint8_t*>(text.data()),
                  static_cast<int32_t>(text.size()));
      }
      try {
        c.AppendRecord(r.data());
      } catch (const EVORLEXEngineError& e) {
        ASSERT_EQ(e.ErrorCode(), VORLEX_KEYVIOL);
        c.CancelRecord();
      }
      continue;
    }
    c.SetIndexPos(static_cast<uint8_t>(random() % 3));
    c.SetToBegin();
    c.SkipIndexKeys(static_cast<int32_t>(random() % static_cast<uint32_t>(c.GetRecordCount())) + 1);
    if (c.GetCurrentRecord(r.data()) != 0) continue;
    if (what < 8) {
      c.DeleteRecord(r.data());
    } else {
      c.GetCurrentRecord(r.data(), true);
      c.PutString(F_NAME, r.data(), "m" + std::to_string(random() % 500));
      c.ModifyRecord(r.data());
    }
  }
  CloseAll();
  ExpectClean("t");
  EXPECT_TRUE(Repair("t").Result);
}

}  // namespace
}  // namespace vorlex::test
