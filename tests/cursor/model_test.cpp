// A cursor driven through random appends, modifies, deletes, BLOB writes
// and searches, every read compared with a reference model; a second cursor
// on the same table checks that it sees every change.
#include <algorithm>
#include <fstream>
#include <map>
#include <random>

#include "cursor/cursortest.h"

namespace vorlex::test {
namespace {

// Expected contents of one record, stored in Model under its code; RecordID is the value the
// append gave the record.
struct TRow {
  std::string Name;
  std::string City;
  std::string Notes;
  int32_t RecordID = 0;
};

std::string Upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

class ModelTest : public CursorTest {
 protected:
  // Keyed by Code; std::map keeps codes ascending, the order of the primary index.
  std::map<int32_t, TRow> Model;
  // A fixed seed makes every run take the same steps; the child process reseeds with 999.
  std::mt19937 Random{12345};
  // Codes this driver uses: Base + 1 .. Base + 400.
  int32_t Base = 0;
  // Another process writes the same table: file bytes and name searches
  // also reflect its records.
  bool Concurrent = false;

  // Returns 0..n-1 and needs n > 0; ExistingCode reaches it with Model.size() only when Step has
  // found Model non-empty.
  int Pick(int n) { return static_cast<int>(Random() % static_cast<unsigned>(n)); }
  std::string RandomName() {
    static const char* letters = "abcde";
    std::string s;
    // Names of one to three letters from five, so equal names are common and the non-unique ByName
    // index gets duplicates.
    const int length = 1 + Pick(3);
    for (int i = 0; i < length; ++i) s += letters[Pick(5)];
    return s;
  }
  std::string RandomCity() {
    static const char* cities[] = {"", "Lima", "Oslo", "Rome"};
    return cities[Pick(4)];
  }
  std::string RandomNotes() {
    const int kind = Pick(4);
    if (kind == 0) return "";
    // Lengths: kind 1 gives 1..20, kind 2 gives 40..239, kind 3 gives 300..999, the longer ones
    // spanning several 64-byte BLOB blocks.
    const size_t length = kind == 1 ? 1 + Pick(20) : (kind == 2 ? 40 + Pick(200) : 300 + Pick(700));
    std::string s(length, ' ');
    for (char& ch : s) ch = static_cast<char>('A' + Pick(26));
    return s;
  }
  int32_t ExistingCode() {
    auto it = Model.begin();
    std::advance(it, Pick(static_cast<int>(Model.size())));
    return it->first;
  }

  // Hides the fixture's TableBytes(name), fixed to the table "stock".
  std::vector<uint8_t> TableBytes() {
    std::vector<uint8_t> all;
    for (const char* ext : {".dat", ".idx", ".blb"}) {
      auto bytes = ReadWholeFile(PathOf(std::string("stock") + ext));
      all.insert(all.end(), bytes.begin(), bytes.end());
      all.push_back(0xEE);
    }
    return all;
  }

  // Positions the cursor on the record with that code (primary index).
  bool Seek(TDataCursor& c, int32_t code, std::vector<uint8_t>& out) {
    c.SetIndexPos(0);
    auto key = NewRecord(c);
    c.PutInt32(F_CODE, key.data(), code);
    // An exact search by code on the primary index, reading the found record into out.
    return c.Find(false, key.data(), 0, false, 0, out.data());
  }

  // Builds each index's order from the model: ByName by upper-cased name, then RecordID;
  // ByCityName by city, then name as stored, then RecordID. For example, "b"(ID 5), "A"(ID 9),
  // "a"(ID 2) sort to a(2), A(9), b(5).
  std::vector<int32_t> ExpectedOrder(uint8_t indexPos) {
    std::vector<std::pair<std::tuple<std::string, std::string, int32_t>, int32_t>> keyed;
    for (auto& [code, row] : Model) {
      if (indexPos == 1) keyed.push_back({{Upper(row.Name), "", row.RecordID}, code});
      if (indexPos == 2) keyed.push_back({{row.City, row.Name, row.RecordID}, code});
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<int32_t> out;
    for (auto& k : keyed) out.push_back(k.second);
    return out;
  }

  void VerifyAll(TDataCursor& c) {
    std::vector<int32_t> codes;
    for (auto& [code, row] : Model) codes.push_back(code);
    c.SetIndexPos(0);
    ASSERT_EQ(c.GetRecordCount(), static_cast<int32_t>(Model.size()));
    ASSERT_EQ(Codes(c), codes);
    // The backward walk must give the same codes reversed.
    std::vector<int32_t> backwards(codes.rbegin(), codes.rend());
    ASSERT_EQ(CodesBackwards(c), backwards);
    for (uint8_t pos : {1, 2}) {
      c.SetIndexPos(pos);
      ASSERT_EQ(Codes(c), ExpectedOrder(pos)) << "index " << int(pos);
    }
    // Every record with its values, its record number and its BLOB.
    c.SetIndexPos(0);
    std::vector<uint8_t> r(c.GetRecordSize());
    c.SetToBegin();
    int32_t number = 0;
    while (c.GetNextRecord(r.data()) == 0) {
      ++number;
      const int32_t code = CodeOf(c, r);
      const TRow& row = Model.at(code);
      // Record numbers run 1, 2, 3… in primary order.
      ASSERT_EQ(c.GetRecordNumber(), number);
      ASSERT_EQ(c.GetString(F_NAME, r.data()), row.Name);
      ASSERT_EQ(c.GetString(F_CITY, r.data()), row.City);
      ASSERT_EQ(c.GetRecordID(r.data()), row.RecordID);
      ASSERT_EQ(ReadBlobText(c, r), row.Notes) << "code " << code;
    }
    // Record numbers lead back to the same records.
    for (int32_t n = 1; n <= static_cast<int32_t>(codes.size()); n += 7) {
      ASSERT_TRUE(c.SetToRecordNumber(n));
      c.GetCurrentRecord(r.data());
      ASSERT_EQ(CodeOf(c, r), codes[n - 1]);
    }
    c.SetIndexPos(PHYSICAL_INDEX_POS);
    auto physical = Codes(c);
    // Physical order need not follow the codes, so only the set is compared, after sorting.
    std::sort(physical.begin(), physical.end());
    ASSERT_EQ(physical, codes);
    c.SetIndexPos(0);
  }

  void Step(TDataCursor& c) {
    // Chances of 4/10 append, 3/10 modify, 2/10 delete, 1/10 search; an empty model always
    // appends, so ExistingCode is never reached with no records.
    const int op = Model.empty() ? 0 : Pick(10);
    if (op <= 3) {
      // Append; a code already there is refused without touching the files.
      const int32_t code = Base + 1 + Pick(400);
      auto r = Record(c, code, RandomName(), RandomCity());
      const std::string notes = RandomNotes();
      WriteBlobText(c, r, notes);
      if (Model.count(code)) {
        // With another process writing, the files change on their own, so the bytes are compared
        // only when working alone.
        const auto before = Concurrent ? std::vector<uint8_t>{} : TableBytes();
        ASSERT_EQ(RaisedCode([&] { c.AppendRecord(r.data()); }), VORLEX_KEYVIOL);
        if (!Concurrent) {
          ASSERT_EQ(TableBytes(), before);
        }
        // The BLOB written for the refused record is cancelled and released before the next step.
        c.CancelAllBlobs(r.data());
        c.FreeAllBlobs(true);
        return;
      }
      c.AppendRecord(r.data());
      // Name and city are read back from the buffer, so the model holds what the record actually
      // holds; the RecordID is read from r after AppendRecord.
      Model[code] = {c.GetString(F_NAME, r.data()), c.GetString(F_CITY, r.data()), notes, c.GetRecordID(r.data())};
      // The cursor stands on the new record.
      std::vector<uint8_t> current(c.GetRecordSize());
      ASSERT_EQ(c.GetCurrentRecord(current.data()), 0);
      ASSERT_EQ(CodeOf(c, current), code);
    } else if (op <= 6) {
      // Modify: new name, city, code or notes.
      const int32_t code = ExistingCode();
      std::vector<uint8_t> r(c.GetRecordSize());
      ASSERT_TRUE(Seek(c, code, r));
      ASSERT_EQ(c.GetCurrentRecord(r.data(), true), 0);
      TRow row = Model[code];
      int32_t newCode = code;
      const int what = Pick(4);
      if (what == 0) {
        row.Name = RandomName();
        c.PutString(F_NAME, r.data(), row.Name);
      } else if (what == 1) {
        row.City = RandomCity();
        c.PutString(F_CITY, r.data(), row.City);
      } else if (what == 2) {
        newCode = Base + 1 + Pick(400);
        c.PutInt32(F_CODE, r.data(), newCode);
      } else {
        row.Notes = RandomNotes();
        WriteBlobText(c, r, row.Notes);
      }
      // Only a change of code can collide with another record in the unique primary index.
      if (newCode != code && Model.count(newCode)) {
        const auto before = Concurrent ? std::vector<uint8_t>{} : TableBytes();
        ASSERT_EQ(RaisedCode([&] { c.ModifyRecord(r.data()); }), VORLEX_KEYVIOL);
        if (!Concurrent) {
          ASSERT_EQ(TableBytes(), before);
        }
        // A refused modify is cancelled and its BLOB changes dropped, leaving the stored record as
        // the model has it.
        c.CancelRecord();
        c.FreeAllBlobs(true);
        return;
      }
      c.ModifyRecord(r.data());
      // Erasing and then inserting handles both cases: a new code moves the row, and an unchanged
      // code puts it back under the same key.
      Model.erase(code);
      Model[newCode] = row;
    } else if (op <= 8) {
      const int32_t code = ExistingCode();
      std::vector<uint8_t> r(c.GetRecordSize());
      ASSERT_TRUE(Seek(c, code, r));
      c.DeleteRecord(r.data());
      Model.erase(code);
    } else {
      // Searches: exact by code, partial by name, soft seek.
      const int32_t code = Base + 1 + Pick(400);
      std::vector<uint8_t> r(c.GetRecordSize());
      const bool found = Seek(c, code, r);
      ASSERT_EQ(found, Model.count(code) == 1);
      if (found) {
        ASSERT_EQ(CodeOf(c, r), code);
      }
      c.SetIndexName("ByName");
      const std::string prefix = RandomName().substr(0, 1);
      auto key = NewRecord(c);
      c.PutString(F_NAME, key.data(), prefix);
      // The last argument 1 asks for one leading character, so any name starting with that letter,
      // in any case, matches.
      const bool any = c.Find(false, key.data(), 0, false, 1, r.data());
      bool expected = false;
      for (auto& [k, row] : Model) expected = expected || Upper(row.Name).rfind(Upper(prefix), 0) == 0;
      if (Concurrent) {
        // Names the other process adds can make a match the model does not know, so only a match
        // the model expects is required.
        ASSERT_TRUE(any || !expected);
      } else {
        ASSERT_EQ(any, expected);
      }
      if (any) {
        ASSERT_EQ(Upper(c.GetString(F_NAME, r.data())).substr(0, 1), Upper(prefix));
      }
      // Back to the primary index, which the other steps assume.
      c.SetIndexPos(0);
    }
  }
};

TEST_F(ModelTest, RandomOperationsAgreeWithTheModel) {
  Create("stock", StandardTable());
  TDataCursor& c = Open("stock");
  TDataCursor& other = Open("stock");
  // 1500 steps, with a full check of both cursors after every hundred.
  for (int i = 0; i < 1500; ++i) {
    ASSERT_NO_FATAL_FAILURE(Step(c)) << "step " << i;
    if (i % 100 == 99) {
      ASSERT_NO_FATAL_FAILURE(VerifyAll(c)) << "step " << i;
      // The second cursor sees every change made through the first.
      ASSERT_NO_FATAL_FAILURE(VerifyAll(other)) << "step " << i;
    }
  }
  ASSERT_NO_FATAL_FAILURE(VerifyAll(c));
  // Reopened from disk, the table still agrees.
  CloseAll();
  // Opened afresh after every cursor is closed, so the check reads what was written to disk.
  TDataCursor& again = Open("stock");
  ASSERT_NO_FATAL_FAILURE(VerifyAll(again));
}

// The model as text lines, for a child process to hand its model back.
void SaveModel(const std::map<int32_t, TRow>& model, const std::string& path) {
  std::ofstream out(path, std::ios::trunc);
  for (const auto& [code, row] : model) {
    // One tab-separated line per record; the generated names, cities and notes hold only letters,
    // so no field contains a tab or a newline.
    out << code << '\t' << row.Name << '\t' << row.City << '\t' << row.Notes << '\t' << row.RecordID << '\n';
  }
}

std::map<int32_t, TRow> LoadModel(const std::string& path) {
  std::map<int32_t, TRow> model;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      parts.push_back(line.substr(start, tab - start));
    }
    parts.push_back(line.substr(start));
    // A line that does not split into exactly five fields is skipped.
    if (parts.size() != 5) continue;
    model[std::stoi(parts[0])] = {parts[1], parts[2], parts[3], std::stoi(parts[4])};
  }
  return model;
}

TEST_F(ModelTest, TwoProcessesWorkingOnTheSameTable) {
  Create("stock", StandardTable());
  Concurrent = true;
  const std::string modelFile = Dir.File("child.model");
  ChildProcess child([&] {
    // The child's own engine and session; the fixture's state is the
    // parent's copy and left alone.
    TDataEngine engine;
    TDataSession session(engine);
    session.FStrictChangeDetection = true;
    TDataDirectory& directory = session.OpenDirectory(Dir.Path());
    int result = 0;
    {
      TDataCursor cursor(directory, "stock");
      cursor.OpenCursor();
      // The child starts from an empty model with its own code range and seed, so it tracks only
      // the records it writes.
      Model.clear();
      Base = 1000;
      Random.seed(999);
      // Stops at the first failure; the model is saved either way, so the parent can still read
      // it.
      for (int i = 0; i < 400 && !::testing::Test::HasFailure(); ++i) Step(cursor);
      result = ::testing::Test::HasFailure() ? 1 : 0;
      SaveModel(Model, modelFile);
    }
    session.CloseDirectory(directory);
    return result;
  });
  TDataCursor& c = Open("stock");
  for (int i = 0; i < 400; ++i) ASSERT_NO_FATAL_FAILURE(Step(c)) << "step " << i;
  ASSERT_EQ(child.Ready(), 0);
  ASSERT_EQ(child.Finish(), 0);
  const auto childModel = LoadModel(modelFile);
  // Both sides must end with more than 50 records, so both really wrote to the table.
  EXPECT_GT(childModel.size(), 50u);
  EXPECT_GT(Model.size(), 50u);
  // The code ranges do not overlap, so merging never overwrites a row.
  for (auto& [code, row] : childModel) Model[code] = row;
  // The child has finished, so exact byte and search checks apply again.
  Concurrent = false;
  Session.FStrictChangeDetection = true;
  ASSERT_NO_FATAL_FAILURE(VerifyAll(c));
  CloseAll();
  TDataCursor& again = Open("stock");
  ASSERT_NO_FATAL_FAILURE(VerifyAll(again));
}

}  // namespace
}  // namespace vorlex::test
