// Data read-ahead through the reading cursor: a scan of a table that is not
// in the cache reads its records in windows of several records, in index and
// in physical order, and sees the same records as without read-ahead.
#include <algorithm>
#include <cstdio>
#include <set>

#include "cursor/cursortest.h"

namespace vorlex::test {
namespace {

constexpr int32_t kRecords = 1500;
// Slots deleted: every 25th, and one run longer than any gap physical order
// steps over.
constexpr int32_t kDeleteEvery = 25;
constexpr int32_t kRunFirst = 700;
constexpr int32_t kRunLast = 799;

// Names that put the records in an order unrelated to their slots.
std::string NameOf(int32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "n%05d", static_cast<int>(code * 7919 % 10007));
  return text;
}

class ReadAheadTest : public CursorTest {
 protected:
  void SetUp() override {
    Create("t", StandardTable());
    TDataCursor& c = Open("t");
    for (int32_t code = 1; code <= kRecords; ++code) {
      auto r = Record(c, code, NameOf(code));
      c.AppendRecord(r.data(), {.RefreshFilter = false});
    }
    std::vector<uint8_t> r(c.GetRecordSize());
    for (int32_t code = 1; code <= kRecords; ++code) {
      const bool deleted = code % kDeleteEvery == 0 || (code >= kRunFirst && code <= kRunLast);
      if (!deleted) {
        Live.push_back(code);
        continue;
      }
      auto key = Record(c, code, "");
      ASSERT_TRUE(c.Find(false, key.data(), 0, false, 0, r.data()));
      c.DeleteRecord(r.data(), false);
    }
    // The last cursor closes the table, and its caches go with it.
    CloseAll();
  }

  std::vector<int32_t> Live;
};

TEST_F(ReadAheadTest, ColdScansReadWindowsOfRecords) {
  struct TCase {
    const char* Name;
    const char* Index;  // nullptr: physical order
    bool Forward;
    // Records read per data file read, on average, at least.
    int32_t MinRecordsPerRead;
  };
  const TCase cases[] = {
      {"primary forward", "", true, 10},
      {"primary backward", "", false, 10},
      {"physical forward", nullptr, true, 10},
      {"physical backward", nullptr, false, 10},
      // Slots in no particular order: nothing to read ahead, same records.
      {"by name", "ByName", true, 0},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TDataCursor& c = Open("t");
    TDataFile& data = *c.GetDataTable().FDataFile;
    ASSERT_GT(data.FReadAheadBuffers, 8) << "the cache allows windows";
    const int64_t readsBefore = data.GetReads();
    if (test.Index) {
      c.SetIndexName(test.Index);
    } else {
      c.SetIndexPos(PHYSICAL_INDEX_POS);
    }
    std::vector<int32_t> seen;
    std::vector<uint8_t> r(c.GetRecordSize());
    if (test.Forward) {
      c.SetToBegin();
      while (c.GetNextRecord(r.data()) == 0) {
        seen.push_back(CodeOf(c, r));
        ASSERT_EQ(c.GetString(F_NAME, r.data()), NameOf(seen.back()));
      }
    } else {
      c.SetToEnd();
      while (c.GetPriorRecord(r.data()) == 0) {
        seen.push_back(CodeOf(c, r));
        ASSERT_EQ(c.GetString(F_NAME, r.data()), NameOf(seen.back()));
      }
    }
    std::vector<int32_t> expected = Live;
    if (!test.Forward) std::reverse(expected.begin(), expected.end());
    if (test.Index && std::string(test.Index) == "ByName") {
      std::sort(expected.begin(), expected.end(), [](int32_t a, int32_t b) { return NameOf(a) < NameOf(b); });
    }
    EXPECT_EQ(seen, expected);
    const int64_t reads = data.GetReads() - readsBefore;
    EXPECT_GT(reads, 0);
    EXPECT_GE(static_cast<int64_t>(Live.size()), reads * test.MinRecordsPerRead)
        << reads << " reads for " << Live.size() << " records";
    EXPECT_GT(c.GetReadAheadCount(), 0);
    EXPECT_TRUE(NothingPinned(c.GetDataTable()));
    CloseAll();
  }
}

TEST_F(ReadAheadTest, WindowsGiveWayToAnotherProcessesChanges) {
  // The reader's first record brings a window of the following ones into
  // its cache; another process then changes records inside and beyond that
  // window. Under strict change detection the rest of the scan sees them.
  Session.FStrictChangeDetection = true;
  TDataCursor& reader = Open("t");
  std::vector<uint8_t> r(reader.GetRecordSize());
  reader.SetToBegin();
  ASSERT_EQ(reader.GetNextRecord(r.data()), 0);
  ASSERT_NE(reader.GetDataTable().FDataFile->FindCachedBuffer(3), nullptr);
  const std::set<int32_t> changed = {2, 3, 20, 1201};
  ASSERT_EQ(RunInChild([&] {
              TDataEngine engine;
              TDataSession session(engine);
              TDataDirectory& directory = session.OpenDirectory(Dir.Path());
              int result = 0;
              {
                TDataCursor writer(directory, "t");
                writer.OpenCursor();
                std::vector<uint8_t> key(writer.GetRecordSize()), w(writer.GetRecordSize());
                for (int32_t code : changed) {
                  writer.InitRecord(key.data());
                  writer.PutInt32(F_CODE, key.data(), code);
                  if (!writer.Find(false, key.data(), 0, false, 0, w.data())) result = 1;
                  if (result == 0 && writer.GetCurrentRecord(w.data(), true) != 0) result = 2;
                  if (result != 0) break;
                  writer.PutString(F_CITY, w.data(), "changed");
                  writer.ModifyRecord(w.data());
                }
              }
              session.CloseDirectory(directory);
              return result;
            }),
            0);
  size_t count = 1;
  while (reader.GetNextRecord(r.data()) == 0) {
    ++count;
    const int32_t code = CodeOf(reader, r);
    EXPECT_EQ(reader.GetString(F_CITY, r.data()), changed.count(code) ? "changed" : "") << code;
  }
  EXPECT_EQ(count, Live.size());
}

}  // namespace
}  // namespace vorlex::test
