// Navigation: ends, stepping, record numbers, keyed search, ranges,
// bookmarks, index selection, re-positioning and the rebuilt index.
#include <algorithm>
#include <cstdio>

#include "cursor/cursortest.h"

namespace vorlex::test {
namespace {

class NavigationTest : public CursorTest {
 protected:
  // Codes 1..n named after their letter ("A".."F"...), cities alternating.
  TDataCursor& Letters(int n, const std::string& name = "t") {
    // Codes 1..n are named "A", "B"…; odd codes are in Lima and even codes in Oslo (i = 0 gives
    // code 1, Lima).
    Create(name, StandardTable());
    TDataCursor& c = Open(name);
    for (int i = 0; i < n; ++i) {
      auto r = Record(c, i + 1, std::string(1, static_cast<char>('A' + i)), i % 2 ? "Oslo" : "Lima");
      c.AppendRecord(r.data());
    }
    return c;
  }
  std::vector<uint8_t> NameKey(TDataCursor& c, const std::string& name, const std::string& city = "") {
    // Only name and city are set; the code keeps its default, for searches on ByName and
    // ByCityName.
    auto r = NewRecord(c);
    c.PutString(F_NAME, r.data(), name);
    c.PutString(F_CITY, r.data(), city);
    return r;
  }
};

TEST_F(NavigationTest, EmptyTable) {
  Create("t", StandardTable());
  TDataCursor& c = Open("t");
  std::vector<uint8_t> r(c.GetRecordSize());
  c.SetToBegin();
  // On an empty table the start is at once BOF and EOF.
  EXPECT_TRUE(c.IsBOF() && c.IsEOF());
  EXPECT_EQ(c.GetNextRecord(r.data()), VORLEX_EOF);
  EXPECT_EQ(c.GetPriorRecord(r.data()), VORLEX_BOF);
  EXPECT_EQ(c.GetRecordCount(), 0);
  EXPECT_EQ(c.GetRecordNumber(), 0);
  EXPECT_FALSE(c.SetToRecordNumber(1));
  auto key = Record(c, 1, "x");
  // A soft seek on an empty table reports not found, with no buffer to fill.
  EXPECT_FALSE(c.Find(false, key.data(), 0, true, 0, nullptr));
}

TEST_F(NavigationTest, EndsAndStepping) {
  TDataCursor& c = Letters(6);
  std::vector<uint8_t> r(c.GetRecordSize());
  c.SetToBegin();
  EXPECT_TRUE(c.IsBOF());
  EXPECT_FALSE(c.IsEOF());
  ASSERT_EQ(c.GetNextRecord(r.data()), 0);
  EXPECT_EQ(CodeOf(c, r), 1);
  // Stepping back from the first record gives BOF and zero-fills the buffer, as the next check
  // shows.
  EXPECT_EQ(c.GetPriorRecord(r.data()), VORLEX_BOF);
  EXPECT_TRUE(c.IsBOF());
  EXPECT_EQ(r, std::vector<uint8_t>(c.GetRecordSize(), 0));
  ASSERT_EQ(c.GetNextRecord(r.data()), 0);
  EXPECT_EQ(CodeOf(c, r), 1);
  // From record 1, three keys forward lands on code 4.
  c.SkipIndexKeys(3);
  ASSERT_EQ(c.GetCurrentRecord(r.data()), 0);
  EXPECT_EQ(CodeOf(c, r), 4);
  EXPECT_EQ(c.GetRecordNumber(), 4);
  c.SkipIndexKeys(10);
  EXPECT_TRUE(c.IsEOF());
  // Skipping past the end leaves EOF with the record number at the count, 6.
  EXPECT_EQ(c.GetRecordNumber(), 6);
  ASSERT_EQ(c.GetPriorRecord(r.data()), 0);
  EXPECT_EQ(CodeOf(c, r), 6);
  c.SkipIndexKeys(-10);
  EXPECT_TRUE(c.IsBOF());
}

// SetToEndWithoutReading leaves the cursor where SetToEnd does, as every
// later step sees it: in each order, over an empty table, under a range, and
// after another cursor's writes.
TEST_F(NavigationTest, EndWithoutReadingBehavesAsTheEnd) {
  // Each case builds its own table through Letters.
  struct TCase {
    const char* Name;
    uint8_t IndexPos;  // PHYSICAL_INDEX_POS or a position
    bool Range;        // codes 2..10 only
    int Records;
    int32_t Last;      // code of the last record; 0: none
  };
  const TCase cases[] = {
      {"primary", 0, false, 6, 6},        {"by name", 1, false, 6, 6}, {"physical", PHYSICAL_INDEX_POS, false, 6, 6},
      {"range", 0, true, 6, 6},           {"empty", 0, false, 0, 0},   {"empty physical", PHYSICAL_INDEX_POS, false, 0, 0},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    // The case index gives names t0..t5, so each case gets a fresh table.
    const std::string name = Numbered("t", static_cast<int64_t>(&k - cases));
    TDataCursor& c = Letters(k.Records, name);
    c.SetIndexPos(k.IndexPos);
    if (k.Range) {
      auto low = Record(c, 2, "");
      auto high = Record(c, 10, "");
      // One key field at each end: codes 2..10, which still includes the last code, 6.
      c.SetRange(false, low.data(), 1, high.data(), 1);
    }
    std::vector<uint8_t> r(c.GetRecordSize());
    c.SetToEndWithoutReading();
    EXPECT_EQ(c.IsBOF(), k.Last == 0);
    EXPECT_TRUE(c.IsEOF());
    // With no records there is no current record at all; otherwise the cursor reports EOF.
    EXPECT_EQ(c.GetCurrentRecord(r.data()), k.Last == 0 ? VORLEX_NOCURRREC : VORLEX_EOF);
    // Forwards there is nothing, however often it is asked.
    EXPECT_EQ(c.GetNextRecord(r.data()), VORLEX_EOF);
    EXPECT_EQ(c.GetNextRecord(r.data()), VORLEX_EOF);
    if (k.Last == 0) {
      EXPECT_EQ(c.GetPriorRecord(r.data()), VORLEX_BOF);
      continue;
    }
    // A step back finds the last record, with its record number.
    ASSERT_EQ(c.GetPriorRecord(r.data()), 0);
    EXPECT_EQ(CodeOf(c, r), k.Last);
    EXPECT_EQ(c.GetRecordNumber(), c.GetRecordCount());
    // Another cursor's write while this one stands at the end: still at the
    // end, and the step back sees the new last record.
    c.SetToEndWithoutReading();
    TDataCursor& other = Open(name);
    auto added = Record(other, 7, "Z");
    // Code 7 named "Z" comes last in every case here: 7 > 6 in primary order and in the 2..10
    // range, "Z" > "F" in ByName, and a new slot in physical order.
    other.AppendRecord(added.data());
    EXPECT_EQ(c.GetNextRecord(r.data()), VORLEX_EOF);
    ASSERT_EQ(c.GetPriorRecord(r.data()), 0);
    EXPECT_EQ(CodeOf(c, r), 7);
    // Skipping back from the end counts the last record as the first step.
    c.SetToEndWithoutReading();
    // The first step back lands on the last record, the second on the one before, so the record
    // number is count - 1.
    c.SkipIndexKeys(-2);
    ASSERT_EQ(c.GetCurrentRecord(r.data()), 0);
    EXPECT_EQ(c.GetRecordNumber(), c.GetRecordCount() - 1);
  }
}

TEST_F(NavigationTest, SearchesOnNonUniqueAndPartialKeys) {
  Create("t", StandardTable());
  TDataCursor& c = Open("t");
  for (auto [code, name] : {std::pair{1, "maria"}, {2, "marta"}, {3, "maria"}, {4, "luis"}, {5, "zoe"}}) {
    auto r = Record(c, code, name);
    c.AppendRecord(r.data());
  }
  c.SetIndexName("ByName");
  std::vector<uint8_t> r(c.GetRecordSize());
  // Equal names: the lower RecordID comes first.
  ASSERT_TRUE(c.Find(false, NameKey(c, "MARIA").data(), 0, false, 0, r.data()));
  EXPECT_EQ(CodeOf(c, r), 1);
  // Two leading characters.
  ASSERT_TRUE(c.Find(false, NameKey(c, "mart").data(), 0, false, 2, r.data()));
  EXPECT_EQ(CodeOf(c, r), 1);
  ASSERT_TRUE(c.Find(false, NameKey(c, "mart").data(), 0, false, 4, r.data()));
  EXPECT_EQ(CodeOf(c, r), 2);
  // Asking for 3 characters of a two-letter key matches neither maria nor marta.
  EXPECT_FALSE(c.Find(false, NameKey(c, "ma").data(), 0, false, 3, r.data()));
  EXPECT_FALSE(c.Find(false, NameKey(c, "mb").data(), 0, false, 0, r.data()));
  // Not found by a nearest search: on the next key.
  EXPECT_EQ(CodeOf(c, r), 5);

  c.SetIndexPos(0);
  auto key = Record(c, 99, "");
  // Soft seek above every key: the last record.
  EXPECT_FALSE(c.Find(false, key.data(), 0, true, 0, r.data()));
  EXPECT_EQ(CodeOf(c, r), 5);
  EXPECT_FALSE(c.IsEOF());
  // A missed exact search leaves the position where it was.
  c.SetToBegin();
  // Two steps from the start: record 2.
  c.SkipIndexKeys(2);
  EXPECT_FALSE(c.Find(false, key.data(), 0, false, 0, r.data()));
  EXPECT_EQ(c.GetRecordNumber(), 2);
  key = Record(c, 3, "");
  EXPECT_TRUE(c.ExactFind(key.data(), r.data()));
  EXPECT_EQ(c.GetString(F_NAME, r.data()), "maria");
  c.SetIndexName("ByName");
  EXPECT_TRUE(c.ExactFind(NameKey(c, "marta").data(), r.data()));
  EXPECT_EQ(CodeOf(c, r), 2);
  // ExactFind needs the whole key, so the prefix "mart" does not match "marta".
  EXPECT_FALSE(c.ExactFind(NameKey(c, "mart").data(), r.data()));
  // CompareFind: found or not above.
  EXPECT_TRUE(c.CompareFind(NameKey(c, "luis").data(), 0));
  // The 0 here compares the whole key, so "lu" is not "luis".
  EXPECT_FALSE(c.CompareFind(NameKey(c, "lu").data(), 0));
}

TEST_F(NavigationTest, LocateWithAndWithoutAnIndex) {
  TDataCursor& c = Letters(6);
  std::vector<uint8_t> r(c.GetRecordSize());
  // City and Name lead ByCityName: the index is used.
  const uint16_t byCity[] = {F_CITY, F_NAME};
  // Code 4 is "D" in Oslo; Locate finds it without switching the cursor's index, which stays 0.
  ASSERT_TRUE(c.Locate(2, byCity, NameKey(c, "D", "Oslo").data(), false, 0, r.data()));
  EXPECT_EQ(CodeOf(c, r), 4);
  EXPECT_EQ(c.GetIndexPos(), 0);
  ASSERT_EQ(c.GetCurrentRecord(r.data()), 0);
  EXPECT_EQ(CodeOf(c, r), 4);
  // D is in Oslo, so Lima with D matches nothing.
  EXPECT_FALSE(c.Locate(2, byCity, NameKey(c, "D", "Lima").data(), false, 0, r.data()));
  // Name alone is case-insensitive in ByName; asked case-sensitively the
  // records are scanned.
  const uint16_t byName[] = {F_NAME};
  // The boolean after the key makes the match case-insensitive: "e" finds "E" with true and
  // nothing with false.
  ASSERT_TRUE(c.Locate(1, byName, NameKey(c, "e").data(), true, 0, r.data()));
  EXPECT_EQ(CodeOf(c, r), 5);
  EXPECT_FALSE(c.Locate(1, byName, NameKey(c, "e").data(), false, 0, r.data()));
  ASSERT_TRUE(c.Locate(1, byName, NameKey(c, "E").data(), false, 0, r.data()));
  EXPECT_EQ(CodeOf(c, r), 5);
  // City alone leads ByCityName; the last field matched partially.
  const uint16_t city[] = {F_CITY};
  // Comparing 2 characters of "Osxx" gives "Os"; the first Oslo entry in ByCityName is B, code 2.
  ASSERT_TRUE(c.Locate(1, city, NameKey(c, "", "Osxx").data(), false, 2, r.data()));
  EXPECT_EQ(CodeOf(c, r), 2);
}

TEST_F(NavigationTest, RangesOnPartialKeysAndRecordNumbers) {
  TDataCursor& c = Letters(6);
  std::vector<uint8_t> r(c.GetRecordSize());
  c.SetIndexName("ByName");
  // Ends B and D are included: codes 2, 3 and 4.
  c.SetRange(false, NameKey(c, "B").data(), 0, NameKey(c, "D").data(), 0);
  EXPECT_EQ(c.GetRecordCount(), 3);
  EXPECT_EQ(Codes(c), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(CodesBackwards(c), (std::vector<int32_t>{4, 3, 2}));
  c.SetToBegin();
  for (int32_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(c.GetNextRecord(r.data()), 0);
    EXPECT_EQ(c.GetRecordNumber(), n);
  }
  // Record numbers count within the range: number 2 is C, code 3.
  EXPECT_TRUE(c.SetToRecordNumber(2));
  ASSERT_EQ(c.GetCurrentRecord(r.data()), 0);
  EXPECT_EQ(CodeOf(c, r), 3);
  EXPECT_FALSE(c.SetToRecordNumber(4));
  EXPECT_TRUE(c.IsEOF());
  // Searches stay inside the range.
  EXPECT_FALSE(c.Find(false, NameKey(c, "F").data(), 0, false, 0, r.data()));
  EXPECT_EQ(CodeOf(c, r), 4);
  // An empty range.
  c.SetRange(false, NameKey(c, "D").data(), 0, NameKey(c, "B").data(), 0);
  EXPECT_EQ(c.GetRecordCount(), 0);
  EXPECT_EQ(Codes(c), std::vector<int32_t>{});
  c.ResetRange();
  EXPECT_EQ(c.GetRecordCount(), 6);

  // Two-field index: the first field alone, then a longer begin key.
  c.SetIndexName("ByCityName");
  c.SetRange(false, NameKey(c, "", "Oslo").data(), 1, NameKey(c, "", "Oslo").data(), 1);
  // The city field alone matches the Oslo entries, even codes 2, 4 and 6.
  EXPECT_EQ(Codes(c), (std::vector<int32_t>{2, 4, 6}));
  EXPECT_EQ(c.GetRecordCount(), 3);
  c.SetRange(false, NameKey(c, "C", "Lima").data(), 2, NameKey(c, "", "Oslo").data(), 1);
  // Lima entries run A(1), C(3), E(5) and the begin key starts at C; Oslo adds 2, 4, 6, giving
  // five records with code 2 as number 3.
  EXPECT_EQ(Codes(c), (std::vector<int32_t>{3, 5, 2, 4, 6}));
  EXPECT_EQ(c.GetRecordCount(), 5);
  EXPECT_TRUE(c.SetToRecordNumber(3));
  ASSERT_EQ(c.GetCurrentRecord(r.data()), 0);
  EXPECT_EQ(CodeOf(c, r), 2);
  // Open ends.
  c.SetRange(false, nullptr, 0, NameKey(c, "", "Lima").data(), 1);
  EXPECT_EQ(Codes(c), (std::vector<int32_t>{1, 3, 5}));
  // A one-field lower key "M" begins after Lima, leaving only Oslo.
  c.SetRange(false, NameKey(c, "", "M").data(), 1, nullptr, 0);
  EXPECT_EQ(Codes(c), (std::vector<int32_t>{2, 4, 6}));
  // A change of index cancels the range.
  c.SetIndexPos(0);
  EXPECT_FALSE(c.RangeInEffect());
  EXPECT_EQ(c.GetRecordCount(), 6);

  // A soft seek inside the range whose next key lies beyond it ends on the
  // last record of the range.
  auto key = Record(c, 4, "");
  ASSERT_TRUE(c.Find(false, key.data(), 0, false, 0, r.data()));
  // With code 4 deleted, the range 2..4 holds only codes 2 and 3.
  c.DeleteRecord(r.data());
  auto low = Record(c, 2, ""), high = Record(c, 4, "");
  c.SetRange(false, low.data(), 0, high.data(), 0);
  EXPECT_EQ(c.GetRecordCount(), 2);
  // The soft seek for 4 finds nothing; the next key, 5, is outside the range, so the cursor stays
  // on code 3 and not at EOF.
  EXPECT_FALSE(c.Find(false, high.data(), 0, true, 0, r.data()));
  EXPECT_EQ(CodeOf(c, r), 3);
  EXPECT_FALSE(c.IsEOF());
}

TEST_F(NavigationTest, BookmarksOfANonUniqueIndex) {
  Create("t", StandardTable());
  TDataCursor& c = Open("t");
  for (int32_t code = 1; code <= 4; ++code) {
    // In ByName, OTHER (codes 3, 4) sorts before SAME (codes 1, 2).
    auto r = Record(c, code, code <= 2 ? "same" : "other");
    c.AppendRecord(r.data());
  }
  c.SetIndexName("ByName");
  std::vector<uint8_t> r(c.GetRecordSize());
  // Find lands on code 1, the lower RecordID, and one step on reaches code 2.
  ASSERT_TRUE(c.Find(false, NameKey(c, "same").data(), 0, false, 0, r.data()));
  c.SkipIndexKeys(1);
  ASSERT_EQ(c.GetCurrentRecord(r.data()), 0);
  ASSERT_EQ(CodeOf(c, r), 2);
  std::vector<uint8_t> mark(c.GetBookmarkSize()), first(c.GetBookmarkSize());
  c.GetBookmark(mark.data());
  c.SkipIndexKeys(-1);
  c.GetBookmark(first.data());
  EXPECT_EQ(c.CompareBookmarks(first.data(), mark.data()), CMP_LESS);
  EXPECT_EQ(c.CompareBookmarks(mark.data(), mark.data()), CMP_EQUAL);
  c.SetToBegin();
  EXPECT_TRUE(c.SetToBookmark(mark.data()));
  ASSERT_EQ(c.GetCurrentRecord(r.data()), 0);
  EXPECT_EQ(CodeOf(c, r), 2);
  // The bookmarked record deleted: not found, near the place it had.
  c.DeleteRecord(r.data());
  EXPECT_FALSE(c.SetToBookmark(mark.data()));
  // The NearSet option accepts the position where the deleted record was.
  EXPECT_TRUE(c.SetToBookmark(mark.data(), {.NearSet = true}));
  // Physical order: record numbers.
  c.SetIndexPos(PHYSICAL_INDEX_POS);
  // In physical order a bookmark is four bytes holding the slot number: two steps from the start
  // is slot 3.
  EXPECT_EQ(c.GetBookmarkSize(), 4u);
  c.SetToBegin();
  c.SkipIndexKeys(2);
  std::vector<uint8_t> slot(4);
  c.GetBookmark(slot.data());
  EXPECT_EQ(coding::GetI32(slot.data()), 3);
  c.SetToBegin();
  EXPECT_TRUE(c.SetToBookmark(slot.data()));
  EXPECT_EQ(c.GetPhysicalRecordNumber(), 3);
}

TEST_F(NavigationTest, IndexSelection) {
  TDataCursor& c = Letters(3);
  std::vector<uint8_t> r(c.GetRecordSize());
  c.SetIndexName("ByName");
  c.SetToBegin();
  // ByName A, B, C: two steps reach B, code 2.
  c.SkipIndexKeys(2);
  const int64_t sequence = c.GetSequenceNumber();
  c.SetIndexName("ByName");
  c.SetIndexName("BYNAME");
  // Selecting the same index again, in any spelling, leaves the sequence number unchanged; the
  // stored spelling is kept.
  EXPECT_EQ(c.GetSequenceNumber(), sequence);
  EXPECT_EQ(c.GetIndexName(), "ByName");
  EXPECT_EQ(RaisedCode([&] { c.SetIndexName("Missing"); }), VORLEX_INVALIDINDEXNAME);
  // The current record stays current in the new order.
  c.SetIndexName("ByCityName");
  // ByCityName order is A(1), C(3) in Lima, then B(2) in Oslo, so code 2 stays current as record
  // 3.
  ASSERT_EQ(c.GetCurrentRecord(r.data()), 0);
  EXPECT_EQ(CodeOf(c, r), 2);
  EXPECT_EQ(c.GetRecordNumber(), 3);
  // The empty name selects the primary index, where code 2 is record 2.
  c.SetIndexName("");
  EXPECT_EQ(c.GetIndexPos(), 0);
  EXPECT_EQ(c.GetRecordNumber(), 2);
}

TEST_F(NavigationTest, ChangesOfAnotherCursor) {
  TDataCursor& a = Letters(6);
  TDataCursor& b = Open("t");
  std::vector<uint8_t> ra(a.GetRecordSize()), rb(b.GetRecordSize());
  b.SetToBegin();
  // Three steps from the start: code 3.
  b.SkipIndexKeys(3);
  ASSERT_EQ(b.GetCurrentRecord(rb.data()), 0);
  ASSERT_EQ(CodeOf(b, rb), 3);
  // a deletes b's current record: b continues with the record after it.
  auto key = Record(a, 3, "");
  ASSERT_TRUE(a.Find(false, key.data(), 0, false, 0, ra.data()));
  a.DeleteRecord(ra.data());
  ASSERT_EQ(b.GetNextRecord(rb.data()), 0);
  EXPECT_EQ(CodeOf(b, rb), 4);
  EXPECT_EQ(b.GetRecordCount(), 5);
  // Going back from the successor reaches the record before the deleted one.
  key = Record(a, 4, "");
  ASSERT_TRUE(a.Find(false, key.data(), 0, false, 0, ra.data()));
  a.DeleteRecord(ra.data());
  // b was on code 4, which is now deleted: a step back finds code 2, and a step forward from there
  // finds code 5.
  ASSERT_EQ(b.GetPriorRecord(rb.data()), 0);
  EXPECT_EQ(CodeOf(b, rb), 2);
  ASSERT_EQ(b.GetNextRecord(rb.data()), 0);
  EXPECT_EQ(CodeOf(b, rb), 5);
  // Put back what the rest of the test expects.
  auto four = Record(a, 4, "D", "Oslo");
  a.AppendRecord(four.data());
  ASSERT_EQ(b.GetCurrentRecord(rb.data()), 0);
  EXPECT_EQ(CodeOf(b, rb), 5);
  // a adds records before b's position; b's record number follows.
  for (int32_t code : {-2, -1}) {
    auto r = Record(a, code, "new");
    a.AppendRecord(r.data());
  }
  EXPECT_EQ(b.GetRecordNumber(), 6);
  ASSERT_EQ(b.GetPriorRecord(rb.data()), 0);
  EXPECT_EQ(CodeOf(b, rb), 4);
  // Physical order sees new slots too.
  b.SetIndexPos(PHYSICAL_INDEX_POS);
  EXPECT_EQ(b.GetRecordCount(), 7);
  auto r = Record(a, 50, "late");
  a.AppendRecord(r.data());
  EXPECT_EQ(b.GetRecordCount(), 8);
  EXPECT_EQ(Codes(b).size(), 8u);
  // and goes on after a deleted current slot with the next one.
  b.SetToBegin();
  ASSERT_EQ(b.GetNextRecord(rb.data()), 0);
  ASSERT_EQ(b.GetNextRecord(rb.data()), 0);
  const int32_t deleted = b.GetPhysicalRecordNumber();
  // rb holds b's record, used as a key on a's primary index, so a deletes the slot b stands on.
  ASSERT_TRUE(a.Find(false, rb.data(), 0, false, 0, ra.data()));
  a.DeleteRecord(ra.data());
  ASSERT_EQ(b.GetNextRecord(rb.data()), 0);
  EXPECT_GT(b.GetPhysicalRecordNumber(), deleted);
  // Only the first live slot lies before b, so b is record 2.
  EXPECT_EQ(b.GetRecordNumber(), 2);
}

TEST_F(NavigationTest, DeepTreesRecordNumbersAndRanges) {
  Create("t", StandardTable());
  TDataCursor& c = Open("t", true);
  std::vector<int32_t> codes;
  // 7919 is prime and does not divide 2000, so i * 7919 % 2000 visits every code 0..1999 once, in
  // scattered order.
  for (int32_t i = 0; i < 2000; ++i) codes.push_back((i * 7919) % 2000);
  for (int32_t code : codes) {
    char name[16];
    std::snprintf(name, sizeof name, "n%05d", code);
    auto r = Record(c, code, name, code % 3 ? "Lima" : "Oslo");
    c.AppendRecord(r.data());
  }
  // More than 100 index pages with 1024-byte pages, so the index trees are several levels deep.
  EXPECT_GT(c.GetDataTable().FIndexFile->FIndexes.GetNextEndingPage(), 100);
  std::vector<uint8_t> r(c.GetRecordSize());
  for (uint8_t pos : {0, 1}) {
    c.SetIndexPos(pos);
    for (int32_t n = 1; n <= 2000; n += 37) {
      ASSERT_TRUE(c.SetToRecordNumber(n));
      ASSERT_EQ(c.GetCurrentRecord(r.data()), 0);
      // Zero-padded names sort like their codes, so in both orders record n is code n - 1.
      ASSERT_EQ(CodeOf(c, r), n - 1) << int(pos);
    }
  }
  c.SetIndexName("ByCityName");
  c.SetRange(false, NameKey(c, "n00500", "Oslo").data(), 2, NameKey(c, "n01499", "Oslo").data(), 2);
  int32_t expected = 0;
  // Oslo holds the codes divisible by 3; from 500 to 1499 those run 501..1497, 333 codes, with
  // 1497 last.
  for (int32_t code = 500; code <= 1499; ++code) expected += code % 3 == 0;
  EXPECT_EQ(c.GetRecordCount(), expected);
  EXPECT_EQ(static_cast<int32_t>(Codes(c).size()), expected);
  EXPECT_TRUE(c.SetToRecordNumber(expected));
  ASSERT_EQ(c.GetCurrentRecord(r.data()), 0);
  EXPECT_EQ(CodeOf(c, r), 1497);
  EXPECT_TRUE(NothingPinned(c.GetDataTable()));
}

TEST_F(NavigationTest, WritesWithoutRepositioning) {
  Create("t", StandardTable());
  TDataCursor& c = Open("t");
  for (int32_t code = 40; code >= 1; --code) {
    auto r = Record(c, code, "n");
    // Appended from 40 down to 1; without refreshing, the cursor stands on the last one appended,
    // code 1, which is also record 1.
    c.AppendRecord(r.data(), {.RefreshFilter = false});
  }
  std::vector<uint8_t> r(c.GetRecordSize());
  ASSERT_EQ(c.GetCurrentRecord(r.data()), 0);
  EXPECT_EQ(CodeOf(c, r), 1);
  EXPECT_EQ(c.GetRecordNumber(), 1);
  EXPECT_EQ(c.GetRecordCount(), 40);
  ASSERT_EQ(c.GetNextRecord(r.data()), 0);
  EXPECT_EQ(CodeOf(c, r), 2);
  // Deleting with false keeps the cursor in place, so the next step still reaches code 3.
  c.DeleteRecord(r.data(), false);
  ASSERT_EQ(c.GetNextRecord(r.data()), 0);
  EXPECT_EQ(CodeOf(c, r), 3);
  EXPECT_EQ(c.GetRecordCount(), 39);
}

TEST_F(NavigationTest, IndexWithoutKeyStatistics) {
  TCreateTableParams p = StandardTable();
  // ByName is built without key statistics; record numbers, range counts and positions must still
  // be exact.
  p.IndexDefinitions[1].NoKeyStatistics = true;
  Create("t", p);
  TDataCursor& c = Open("t");
  for (int32_t code = 0; code < 400; ++code) {
    char name[16];
    std::snprintf(name, sizeof name, "n%04d", code);
    auto r = Record(c, code, name);
    c.AppendRecord(r.data());
  }
  c.SetIndexName("ByName");
  std::vector<uint8_t> r(c.GetRecordSize());
  for (int32_t n = 1; n <= 400; n += 23) {
    ASSERT_TRUE(c.SetToRecordNumber(n));
    ASSERT_EQ(c.GetCurrentRecord(r.data()), 0);
    EXPECT_EQ(CodeOf(c, r), n - 1);
    EXPECT_EQ(c.GetRecordNumber(), n);
  }
  c.SetRange(false, NameKey(c, "n0100").data(), 0, NameKey(c, "n0299").data(), 0);
  EXPECT_EQ(c.GetRecordCount(), 200);
  EXPECT_EQ(Codes(c).size(), 200u);
  EXPECT_TRUE(c.Find(false, NameKey(c, "n0150").data(), 0, false, 0, r.data()));
  // Names n0100..n0149 come before n0150, so it is the 51st record of the range.
  EXPECT_EQ(c.GetRecordNumber(), 51);
}

TEST_F(NavigationTest, DataReadAheadFollowsTheCursor) {
  TDataCursor& c = Letters(12);
  std::vector<uint8_t> r(c.GetRecordSize());
  // Index order: the entries of the current leaf whose slots follow on.
  c.SetToBegin();
  ASSERT_EQ(c.GetNextRecord(r.data()), 0);
  // The third argument caps the answer: 8 when it is 8, all 12 records when it is 50.
  EXPECT_EQ(c.GetNumReadAheadRecords(1, READ_FORWARD, 8), 8);
  EXPECT_EQ(c.GetNumReadAheadRecords(1, READ_FORWARD, 50), 12);
  EXPECT_EQ(c.GetNumReadAheadRecords(1, READ_BACKWARD, 50), 1);
  EXPECT_EQ(c.GetNumReadAheadRecords(5, READ_FORWARD, 50), 1);
  c.SetIndexName("ByCityName");
  c.SetToBegin();
  ASSERT_EQ(c.GetNextRecord(r.data()), 0);
  // ByCityName visits odd codes first, whose slots are not next to one another, so only one record
  // qualifies.
  EXPECT_EQ(c.GetNumReadAheadRecords(1, READ_FORWARD, 50), 1);
  // Physical order: live slots, short gaps stepped over, long gaps end it.
  auto key = Record(c, 0, "");
  c.SetIndexPos(0);
  for (int32_t code : {3, 6, 7, 8, 9, 10}) {
    c.PutInt32(F_CODE, key.data(), code);
    ASSERT_TRUE(c.Find(false, key.data(), 0, false, 0, r.data()));
    c.DeleteRecord(r.data());
  }
  c.SetIndexPos(PHYSICAL_INDEX_POS);
  // The deletions leave live slots 1, 2, 4, 5, 11 and 12: six in all, and slots 1..8 hold four of
  // them.
  EXPECT_EQ(c.GetNumReadAheadRecords(1, READ_FORWARD, 40), 6);
  EXPECT_EQ(c.GetNumReadAheadRecords(1, READ_FORWARD, 8), 4);
  EXPECT_EQ(c.GetNumReadAheadRecords(12, READ_BACKWARD, 40), 6);
  EXPECT_EQ(c.GetNumReadAheadRecords(1, READ_CURRENT, 40), 1);
}

TEST_F(NavigationTest, LostIndexFileIsRebuiltWithThePrimaryIndexOnly) {
  {
    TDataCursor& c = Letters(5);
    std::vector<uint8_t> r(c.GetRecordSize());
    auto key = Record(c, 2, "");
    ASSERT_TRUE(c.Find(false, key.data(), 0, false, 0, r.data()));
    c.DeleteRecord(r.data());
    CloseAll();
  }
  // Only the index file is removed; the data and BLOB files stay.
  ASSERT_EQ(std::remove(PathOf("t.idx").c_str()), 0);
  TDataCursor& c = Open("t");
  TDataCursor& second = Open("t");
  EXPECT_EQ(c.GetIndexCount(), 0);
  // The rebuilt table has only the primary index, with the key size AUTO_PRIMARYKEY_SIZE, and no
  // secondary indexes.
  EXPECT_EQ(c.GetKeyInformation().KeySize, AUTO_PRIMARYKEY_SIZE);
  EXPECT_EQ(c.GetDataTable().FIndexFile->GetIndexDefinition(TEXT_INDEX_POS).IndexName, TEXT_INDEX_NAME);
  EXPECT_EQ(c.GetRecordCount(), 4);
  // The record deleted before the rebuild (code 2) stays gone.
  EXPECT_EQ(Codes(c), (std::vector<int32_t>{1, 3, 4, 5}));
  EXPECT_EQ(Codes(second), (std::vector<int32_t>{1, 3, 4, 5}));
  EXPECT_EQ(RaisedCode([&] { c.SetIndexName("ByName"); }), VORLEX_INVALIDINDEXNAME);
  CloseAll();
  TDataCursor& reopened = Open("t");
  EXPECT_EQ(Codes(reopened), (std::vector<int32_t>{1, 3, 4, 5}));
  auto r = Record(reopened, 9, "I");
  // After reopening, the rebuilt table still takes new records.
  reopened.AppendRecord(r.data());
  EXPECT_EQ(reopened.GetRecordCount(), 5);
}

}  // namespace
}  // namespace vorlex::test
