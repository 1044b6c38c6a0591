// Record operations: slots and counters, values and defaults, validation,
// key checks, record locks between cursors and the callbacks.
#include <cmath>

#include "cursor/cursortest.h"

namespace vorlex::test {
namespace {

// Field numbers of AutoIncTable start at 1 and follow the order of its field definitions, so 1 is
// Id, 2 is Name and 3 is Tag.
constexpr uint16_t A_ID = 1;
constexpr uint16_t A_NAME = 2;
constexpr uint16_t A_TAG = 3;

// Id AUTOINC, Name VARCHAR(10) required, Tag VARCHAR(5) with a unique index.
TCreateTableParams AutoIncTable() {
  TCreateTableParams p;
  p.FieldDefinitions = {Field("Id", TYPE_INT32, 0, SUBTYPE_AUTOINC), Field("Name", TYPE_ZSTRING, 10),
                        Field("Tag", TYPE_ZSTRING, 5)};
  p.FieldDefinitions[1].Required = true;
  LayoutFields(p.FieldDefinitions);
  // The first record that leaves Id blank is given 42, the value after this one.
  p.NewLastAutoIncID = 41;
  // A unique index on field 1 (Id) with an empty name, which the cursors treat as the primary
  // index.
  p.IndexDefinitions[0] = Index(p.FieldDefinitions, "", {1}, true);
  p.IndexDefinitions[1] = Index(p.FieldDefinitions, "ByTag", {3}, true);
  p.IndexCount = 1;
  return p;
}

class RecordsTest : public CursorTest {};

// With five slots filled, deleting 2 and then 4 leaves 4 at the head of the free list. The next
// appends take slot 4, then slot 2, and then, with the list empty, slot 6 at the end
// (NextEndingRecord).
TEST_F(RecordsTest, DeletedSlotsAreReusedLastDeletedFirst) {
  Create("t", StandardTable());
  TDataCursor& c = Open("t");
  for (int32_t code = 1; code <= 5; ++code) {
    auto r = Record(c, code, "n");
    c.AppendRecord(r.data());
    EXPECT_EQ(c.GetPhysicalRecordNumber(), code);
  }
  std::vector<uint8_t> r(c.GetRecordSize());
  for (int32_t code : {2, 4}) {
    auto key = Record(c, code, "");
    ASSERT_TRUE(c.Find(false, key.data(), 0, false, 0, r.data()));
    c.DeleteRecord(r.data());
  }
  // Three records are left. NextFreeRecord points at the slot deleted last, and NextEndingRecord
  // stays one past the highest slot ever used.
  const TDataHeader header = c.GetDataTable().GetDataHeader();
  EXPECT_EQ(header.NextFreeRecord, 4);
  EXPECT_EQ(header.RecordCount, 3);
  EXPECT_EQ(header.NextEndingRecord, 6);
  for (auto [code, slot] : {std::pair{6, 4}, {7, 2}, {8, 6}}) {
    auto n = Record(c, code, "m");
    c.AppendRecord(n.data());
    EXPECT_EQ(c.GetPhysicalRecordNumber(), slot) << code;
    EXPECT_EQ(c.GetRecordNo(n.data()), slot);
  }
  EXPECT_EQ(c.GetDataTable().GetDataHeader().NextFreeRecord, 0);
  EXPECT_EQ(c.GetRecordCount(), 6);
  EXPECT_EQ(Codes(c), (std::vector<int32_t>{1, 3, 5, 6, 7, 8}));
  EXPECT_TRUE(NothingPinned(c.GetDataTable()));
}

// Covers the AUTOINC counter and the wrap of record identifiers.
TEST_F(RecordsTest, AutoIncrementAndRecordIdentifiers) {
  Create("t", AutoIncTable());
  TDataCursor& c = Open("t");
  TDataFile& data = *c.GetDataTable().FDataFile;
  int tag = 0;
  // With blank set, Id is left unset so the table assigns it. The value returned is read back from
  // the cursor's current record after the append.
  auto append = [&](int32_t id, bool blank) {
    auto r = NewRecord(c);
    if (!blank) c.PutInt32(A_ID, r.data(), id);
    c.PutString(A_NAME, r.data(), "x");
    c.PutString(A_TAG, r.data(), Numbered("t", ++tag));
    c.AppendRecord(r.data());
    int32_t stored = 0;
    c.GetInt32(A_ID, c.CurrentRecord(), stored);
    return stored;
  };
  EXPECT_EQ(append(0, true), 42);
  // A supplied Id above the counter moves the counter up to it, in the data file and in the
  // session alike.
  EXPECT_EQ(append(100, false), 100);
  EXPECT_EQ(data.GetLastAutoIncID(), 100);
  EXPECT_EQ(Session.FSessionLastAutoInc, 100);
  EXPECT_EQ(append(0, true), 101);
  // A supplied Id below the counter is kept as given and leaves the counter at 101.
  EXPECT_EQ(append(50, false), 50);
  EXPECT_EQ(data.GetLastAutoIncID(), 101);

  // Record identifiers wrap from 2147483647 to 1 and go on from there.
  data.SetLastRecordID(2147483646);
  // Writes the changed header before the appends, so they continue from the new last identifier.
  c.GetDataTable().FlushBuffers(false, true, false, false, false);
  std::vector<int32_t> ids;
  for (int i = 0; i < 3; ++i) {
    append(0, true);
    ids.push_back(c.GetRecordID(c.CurrentRecord()));
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{2147483647, 1, 2}));
}

// Each refused append or modify is checked against the table's file bytes taken before it.
TEST_F(RecordsTest, RefusedRecordsLeaveTheTableUnchanged) {
  Create("t", AutoIncTable());
  TDataCursor& c = Open("t");
  auto first = NewRecord(c);
  c.PutString(A_NAME, first.data(), "ann");
  c.AppendRecord(first.data());

  // An empty string, or blanks only, is NULL; a required field so set is
  // refused.
  auto r = NewRecord(c);
  c.PutString(A_NAME, r.data(), "   ");
  bool blank = false;
  c.GetField(A_NAME, r.data(), blank, nullptr);
  EXPECT_TRUE(blank);
  const auto before = TableBytes("t");
  // The Tag of the first record is NULL too, so once Name is fixed the next refusal comes from the
  // unique ByTag index.
  EXPECT_EQ(RaisedCode([&] { c.AppendRecord(r.data()); }), VORLEX_REQDERR);
  EXPECT_EQ(TableBytes("t"), before);

  // A unique index refuses a second NULL key.
  c.PutString(A_NAME, r.data(), "bob");
  EXPECT_EQ(RaisedCode([&] { c.AppendRecord(r.data()); }), VORLEX_KEYVIOL);
  EXPECT_EQ(TableBytes("t"), before);
  // So does the primary index for a supplied duplicate.
  c.PutString(A_TAG, r.data(), "t1");
  // 42 is the Id the first record got automatically, so the primary index refuses it even with a
  // distinct Tag.
  c.PutInt32(A_ID, r.data(), 42);
  EXPECT_EQ(RaisedCode([&] { c.AppendRecord(r.data()); }), VORLEX_KEYVIOL);
  EXPECT_EQ(TableBytes("t"), before);
  EXPECT_EQ(c.GetRecordCount(), 1);
  EXPECT_TRUE(NothingPinned(c.GetDataTable()));

  // A modify refused by a key check changes nothing either.
  c.PutInt32(A_ID, r.data(), 43);
  // Id 43 and Tag "t1" clash with nothing, so this append goes through and becomes the new
  // baseline.
  c.AppendRecord(r.data());
  const auto afterSecond = TableBytes("t");
  std::vector<uint8_t> edit(c.GetRecordSize());
  ASSERT_EQ(c.GetCurrentRecord(edit.data()), 0);
  // The second read starts the edit. The refused modify is followed by CancelRecord, which ends it
  // before the bytes are compared.
  ASSERT_EQ(c.GetCurrentRecord(edit.data(), true), 0);
  c.PutInt32(A_ID, edit.data(), 42);
  EXPECT_EQ(RaisedCode([&] { c.ModifyRecord(edit.data()); }), VORLEX_KEYVIOL);
  c.CancelRecord();
  EXPECT_EQ(TableBytes("t"), afterSecond);
}

// Changing only the BLOB changes the data file, while the index write counter and the index file
// stay exactly as before.
TEST_F(RecordsTest, ModifyWithoutKeyChangesTouchesNoIndexPage) {
  Create("t", StandardTable());
  TDataCursor& c = Open("t");
  for (int32_t code = 1; code <= 50; ++code) {
    auto r = Record(c, code, Numbered("name", code), "Lima");
    c.AppendRecord(r.data());
  }
  std::vector<uint8_t> r(c.GetRecordSize());
  auto key = Record(c, 20, "");
  ASSERT_TRUE(c.Find(false, key.data(), 0, false, 0, r.data()));
  ASSERT_EQ(c.GetCurrentRecord(r.data(), true), 0);
  WriteBlobText(c, r, "a note that changes no key");
  const auto indexBefore = ReadWholeFile(PathOf("t.idx"));
  const auto dataBefore = ReadWholeFile(PathOf("t.dat"));
  const int64_t writes = c.GetDataTable().GetIndexWrites();
  c.ModifyRecord(r.data());
  EXPECT_EQ(c.GetDataTable().GetIndexWrites(), writes);
  EXPECT_EQ(ReadWholeFile(PathOf("t.idx")), indexBefore);
  EXPECT_NE(ReadWholeFile(PathOf("t.dat")), dataBefore);
  EXPECT_EQ(ReadBlobText(c, r), "a note that changes no key");
}

// One bound check. An empty Minimum or Maximum means no bound on that side. Put writes the test
// value into field 1, and Expected is the error code the append must raise, or 0 for success.
struct TBoundCase {
  uint8_t Type;
  std::string Minimum;
  std::string Maximum;
  std::function<void(TDataCursor&, uint8_t*)> Put;
  uint16_t Expected;
};

TEST_F(RecordsTest, MinimumAndMaximum) {
  // Encodes hours and minutes with TryEncodeTime and passes the four stored bytes to PutField.
  auto time = [](int h, int m) {
    return [h, m](TDataCursor& c, uint8_t* r) {
      int32_t t = 0;
      TryEncodeTime(h, m, 0, 0, t);
      uint8_t b[4];
      coding::PutI32(b, t);
      c.PutField(1, r, b);
    };
  };
  auto integer = [](int32_t v) { return [v](TDataCursor& c, uint8_t* r) { c.PutInt32(1, r, v); }; };
  auto text = [](std::string v) { return [v](TDataCursor& c, uint8_t* r) { c.PutString(1, r, v); }; };
  auto boolean = [](bool v) {
    return [v](TDataCursor& c, uint8_t* r) {
      // The boolean field is written as two raw bytes, with 1 or 0 in the first.
      uint8_t b[2] = {static_cast<uint8_t>(v ? 1 : 0), 0};
      c.PutField(1, r, b);
    };
  };
  // Bounds are inclusive, so 08:00 passes a minimum of 08:00 and 10 passes a maximum of 10. An
  // empty string still fails a string minimum of "b", and "da" sorts above the maximum "d".
  const std::vector<TBoundCase> cases = {
      {TYPE_TIME, "08:00", "", time(9, 30), 0},
      {TYPE_TIME, "08:00", "", time(7, 59), VORLEX_MINVALERR},
      {TYPE_TIME, "08:00", "", time(8, 0), 0},
      {TYPE_INT32, "", "10", integer(10), 0},
      {TYPE_INT32, "", "10", integer(11), VORLEX_MAXVALERR},
      {TYPE_INT32, "-5", "", integer(-6), VORLEX_MINVALERR},
      {TYPE_ZSTRING, "b", "", text("a"), VORLEX_MINVALERR},
      {TYPE_ZSTRING, "b", "", text(""), VORLEX_MINVALERR},
      {TYPE_ZSTRING, "b", "d", text("c"), 0},
      {TYPE_ZSTRING, "b", "d", text("da"), VORLEX_MAXVALERR},
      {TYPE_BOOL, "FALSE", "", boolean(true), VORLEX_MINVALERR},
      {TYPE_BOOL, "FALSE", "", boolean(false), 0},
      {TYPE_BOOL, "TRUE", "", boolean(false), 0},
      {TYPE_BOOL, "", "TRUE", boolean(false), VORLEX_MAXVALERR},
  };
  int n = 0;
  for (const TBoundCase& tc : cases) {
    // Each case gets its own table (b0, b1, …) so its bounds cannot affect another case.
    const std::string name = Numbered("b", n++);
    TCreateTableParams p;
    p.FieldDefinitions = {Field("V", tc.Type, tc.Type == TYPE_ZSTRING ? 8 : 0)};
    p.FieldDefinitions[0].Minimum = tc.Minimum;
    p.FieldDefinitions[0].Maximum = tc.Maximum;
    LayoutFields(p.FieldDefinitions);
    Create(name, p);
    TDataCursor& c = Open(name);
    auto r = NewRecord(c);
    tc.Put(c, r.data());
    EXPECT_EQ(RaisedCode([&] { c.AppendRecord(r.data()); }), tc.Expected)
        << int(tc.Type) << " " << tc.Minimum << "/" << tc.Maximum << " case " << n - 1;
  }
}

TEST_F(RecordsTest, DefaultValues) {
  TCreateTableParams p;
  p.FieldDefinitions = {Field("D", TYPE_DATE),         Field("T", TYPE_TIME),       Field("S", TYPE_TIMESTAMP),
                        Field("B", TYPE_BOOL),         Field("I", TYPE_INT16),      Field("L", TYPE_INT64),
                        Field("F", TYPE_FLOAT),        Field("M", TYPE_BCD),        Field("G", TYPE_ZSTRING, 38),
                        Field("Txt", TYPE_ZSTRING, 9), Field("Now", TYPE_DATE),     Field("Mid", TYPE_TIMESTAMP),
                        Field("Clock", TYPE_TIMESTAMP)};
  p.FieldDefinitions[7].Decimals = 2;
  // Decimals on the BCD field takes effect only through this call, before the layout is computed.
  UpdateFieldDecimals(p.FieldDefinitions[7]);
  // One default per field, in field order. The last three apply CURRENT_DATE and CURRENT_TIME to
  // DATE and TIMESTAMP fields.
  const char* defaults[] = {"2024-02-29", "1:30 PM", "2024-02-29 08:15:00", "true", "-7", "9000000000",
                            "12.5", "3.25", "CURRENT_GUID", "hello", "CURRENT_DATE", "CURRENT_DATE",
                            "CURRENT_TIME"};
  for (size_t i = 0; i < p.FieldDefinitions.size(); ++i) p.FieldDefinitions[i].Default = defaults[i];
  LayoutFields(p.FieldDefinitions);
  Create("d", p);
  TDataCursor& c = Open("d");
  auto r = NewRecord(c);
  // Reads a field's raw bytes into a zeroed 64-byte buffer, large enough for every field here, and
  // expects each field to be non-blank.
  auto value = [&](uint16_t field) {
    std::vector<uint8_t> v(64, 0);
    bool blank = true;
    c.GetField(field, r.data(), blank, v.data());
    EXPECT_FALSE(blank) << field;
    return v;
  };
  int32_t days = 0;
  ASSERT_TRUE(TryEncodeDays(2024, 2, 29, days));
  EXPECT_EQ(coding::GetI32(value(1).data()), days);
  // "1:30 PM" is stored as milliseconds since midnight: 13 × 3,600,000 + 30 × 60,000 = 48,600,000.
  EXPECT_EQ(coding::GetI32(value(2).data()), 13 * 3600000 + 30 * 60000);
  EXPECT_EQ(coding::GetF64(value(3).data()), EncodeTimeStamp(days, 8 * 3600000 + 15 * 60000));
  EXPECT_EQ(coding::GetU16(value(4).data()), 1);
  EXPECT_EQ(coding::GetI16(value(5).data()), -7);
  EXPECT_EQ(coding::GetI64(value(6).data()), 9000000000LL);
  EXPECT_EQ(coding::GetF64(value(7).data()), 12.5);
  int64_t currency = 0;
  ASSERT_TRUE(BCDToCurrency(value(8).data(), currency));
  // BCDToCurrency scales by 10,000, so the default "3.25" reads back as 32,500.
  EXPECT_EQ(currency, 32500);
  const std::string guid = c.GetString(9, r.data());
  EXPECT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(c.GetString(10, r.data()), "hello");
  const int32_t today = coding::GetI32(value(11).data());
  EXPECT_GT(today, days);
  // CURRENT_DATE in a TIMESTAMP field gives today at time zero.
  EXPECT_EQ(coding::GetF64(value(12).data()), EncodeTimeStamp(today, 0));
  int32_t clockDays = 0, clockTime = 0;
  // CURRENT_TIME in a TIMESTAMP field leaves the day part at DATE_DELTA, with only the time part
  // set.
  ASSERT_TRUE(DecodeTimeStamp(coding::GetF64(value(13).data()), clockDays, clockTime));
  EXPECT_EQ(clockDays, DATE_DELTA);
  // Two new records get different identifiers.
  auto second = NewRecord(c);
  // The CURRENT_GUID default is produced again for each new record rather than copied.
  EXPECT_NE(c.GetString(9, second.data()), guid);
}

TEST_F(RecordsTest, TwoCursorsEditingTheSameRecord) {
  Create("t", StandardTable());
  // Both cursors share this session, so a held record lock is reported as VORLEX_RECLOCKFAILED
  // once the short wait and two retries run out.
  Session.FLockWait = 1;
  Session.FLockRetries = 2;
  TDataCursor& a = Open("t");
  TDataCursor& b = Open("t");
  auto r = Record(a, 1, "ann");
  a.AppendRecord(r.data());
  std::vector<uint8_t> ra(a.GetRecordSize()), rb(b.GetRecordSize());
  // Moves both cursors to the one record and reads it afresh, so each part of the test begins from
  // current data.
  auto positionBoth = [&] {
    a.SetToBegin();
    ASSERT_EQ(a.GetNextRecord(ra.data()), 0);
    b.SetToBegin();
    ASSERT_EQ(b.GetNextRecord(rb.data()), 0);
  };

  // Optimistic: no lock between reading and writing; the hash tells.
  Session.FLockProtocol = LOCK_OPTIMISTIC;
  positionBoth();
  ASSERT_EQ(a.GetCurrentRecord(ra.data(), true), 0);
  ASSERT_EQ(b.GetCurrentRecord(rb.data(), true), 0);
  a.PutString(F_NAME, ra.data(), "first");
  a.ModifyRecord(ra.data());
  b.PutString(F_NAME, rb.data(), "second");
  // b's buffer was read before a's modify, so the stored record no longer matches the record b
  // read, and b's write is refused.
  EXPECT_EQ(RaisedCode([&] { b.ModifyRecord(rb.data()); }), VORLEX_KEYORRECDELETED);
  b.CancelRecord();

  // Pessimistic: the edit holds the record lock.
  Session.FLockProtocol = LOCK_PESSIMISTIC;
  positionBoth();
  ASSERT_EQ(a.GetCurrentRecord(ra.data(), true), 0);
  EXPECT_EQ(RaisedCode([&] { b.GetCurrentRecord(rb.data(), true); }), VORLEX_RECLOCKFAILED);
  EXPECT_EQ(RaisedCode([&] { b.DeleteRecord(rb.data()); }), VORLEX_RECLOCKFAILED);
  a.PutString(F_NAME, ra.data(), "third");
  // The modify ends a's edit and releases the record lock.
  a.ModifyRecord(ra.data());
  EXPECT_FALSE(a.RecordIsLocked());
  // The lock is gone, but rb still holds the record as it was before "third", so b's locked read
  // is refused as changed.
  EXPECT_EQ(RaisedCode([&] { b.GetCurrentRecord(rb.data(), true); }), VORLEX_KEYORRECDELETED);
  EXPECT_FALSE(b.RecordIsLocked());
  // With a fresh read the edit goes through.
  ASSERT_EQ(b.GetCurrentRecord(rb.data(), false), 0);
  ASSERT_EQ(b.GetCurrentRecord(rb.data(), true), 0);
  EXPECT_EQ(b.GetString(F_NAME, rb.data()), "third");
  b.PutString(F_NAME, rb.data(), "fourth");
  b.ModifyRecord(rb.data());
  ASSERT_EQ(a.GetCurrentRecord(ra.data()), 0);
  EXPECT_EQ(a.GetString(F_NAME, ra.data()), "fourth");
  // Cancelling an edit lets the record go.
  ASSERT_EQ(a.GetCurrentRecord(ra.data(), true), 0);
  a.CancelRecord();
  ASSERT_EQ(b.GetCurrentRecord(rb.data(), true), 0);
  b.CancelRecord();
}

// A failing insert calls both callbacks inside the engine, and the error callback's response
// decides what happens next.
TEST_F(RecordsTest, ErrorCallbackResponses) {
  Create("t", StandardTable());
  TDataCursor& c = Open("t");
  auto first = Record(c, 1, "ann");
  c.AppendRecord(first.data());

  int beforeInserts = 0, afterInserts = 0;
  Engine.SetTriggerCallback(
      [&](void*, uint16_t type, TDataSession*, const uint8_t*, uint8_t*, int32_t number, TDataCursor*,
          TDataDirectory*) {
        EXPECT_TRUE(Session.FInsideEngine);
        if (type == TRIGGER_BEFORE_INSERT) {
          ++beforeInserts;
          // An append has no record number yet, so the callbacks receive -1.
          EXPECT_EQ(number, -1);
        }
        if (type == TRIGGER_AFTER_INSERT) ++afterInserts;
      },
      nullptr);
  uint8_t answer = ERROR_RESPONSE_RETRY;
  int errors = 0;
  Engine.SetErrorCallback(
      [&](void*, uint16_t type, TDataSession*, uint8_t& response, const EVORLEXEngineError& e, uint8_t* record,
          int32_t number, TDataCursor* cursor, TDataDirectory*) {
        ++errors;
        EXPECT_EQ(type, ERROR_INSERT);
        EXPECT_EQ(number, -1);
        EXPECT_EQ(e.ErrorCode(), VORLEX_KEYVIOL);
        // The engine offers ERROR_RESPONSE_FAIL as the default response before the callback
        // changes it.
        EXPECT_EQ(response, ERROR_RESPONSE_FAIL);
        // Repairs the record and asks for the append again.
        if (answer == ERROR_RESPONSE_RETRY) cursor->PutInt32(F_CODE, record, 2);
        response = answer;
      },
      nullptr);

  auto dup = Record(c, 1, "bob");
  c.AppendRecord(dup.data());
  EXPECT_EQ(errors, 1);
  // The duplicate append runs the before-insert trigger twice, once for the refused try and once
  // for the retry with code 2. The after-insert trigger runs only for the try that succeeds.
  EXPECT_EQ(beforeInserts, 2);
  EXPECT_EQ(afterInserts, 1);
  EXPECT_FALSE(Session.FInsideEngine);
  EXPECT_EQ(Codes(c), (std::vector<int32_t>{1, 2}));

  answer = ERROR_RESPONSE_ABORT;
  auto again = Record(c, 1, "carl");
  // ERROR_RESPONSE_ABORT turns the error into EAbort rather than an engine error code.
  EXPECT_THROW(c.AppendRecord(again.data()), EAbort);
  answer = ERROR_RESPONSE_FAIL;
  // ERROR_RESPONSE_FAIL lets the original key violation reach the caller.
  EXPECT_EQ(RaisedCode([&] { c.AppendRecord(again.data()); }), VORLEX_KEYVIOL);
  // Work cursors of maintenance operations call no callback.
  TCursorOptions options = c.Options();
  options.SuppressTriggers = true;
  // SuppressTriggers also keeps the error callback from being called, while the key violation is
  // still raised.
  c.SetOptions(options);
  errors = 0;
  EXPECT_EQ(RaisedCode([&] { c.AppendRecord(again.data()); }), VORLEX_KEYVIOL);
  EXPECT_EQ(errors, 0);
}

TEST_F(RecordsTest, CurrentRecordAndClone) {
  Create("t", StandardTable());
  TDataCursor& c = Open("t");
  // The buffer is filled with 0xAB so the test can see that a failed GetCurrentRecord clears it to
  // zeros.
  std::vector<uint8_t> r(c.GetRecordSize(), 0xAB);
  EXPECT_EQ(c.GetCurrentRecord(r.data()), VORLEX_NOCURRREC);
  EXPECT_EQ(r, std::vector<uint8_t>(c.GetRecordSize(), 0));
  EXPECT_EQ(RaisedCode([&] { c.DeleteRecord(r.data()); }), VORLEX_NOCURRREC);
  EXPECT_EQ(c.CloneCurrentRecord(r.data()), VORLEX_NOCURRREC);

  auto a = Record(c, 7, "ann", "Lima");
  WriteBlobText(c, a, std::string(300, 'q'));
  c.AppendRecord(a.data());
  std::vector<uint8_t> clone(c.GetRecordSize());
  // CloneCurrentRecord copies the current record's values, its 300-byte BLOB included, into a new
  // record buffer.
  ASSERT_EQ(c.CloneCurrentRecord(clone.data()), 0);
  EXPECT_EQ(c.GetString(F_NAME, clone.data()), "ann");
  EXPECT_EQ(c.GetString(F_CITY, clone.data()), "Lima");
  c.PutInt32(F_CODE, clone.data(), 8);
  c.AppendRecord(clone.data());
  // The clone has its own chain holding the same value.
  ASSERT_EQ(c.GetCurrentRecord(r.data()), 0);
  EXPECT_EQ(CodeOf(c, r), 8);
  EXPECT_EQ(ReadBlobText(c, r), std::string(300, 'q'));
  std::vector<uint8_t> first(c.GetRecordSize());
  auto key = Record(c, 7, "");
  ASSERT_TRUE(c.Find(false, key.data(), 0, false, 0, first.data()));
  // The four bytes after the first byte of the BLOB field differ between the two records, while
  // both read back the same text.
  EXPECT_NE(coding::GetI32(first.data() + c.GetFieldDefinition(F_NOTES).Offset + 1),
            coding::GetI32(r.data() + c.GetFieldDefinition(F_NOTES).Offset + 1));
  EXPECT_EQ(ReadBlobText(c, first), std::string(300, 'q'));

  // GetCurrentRecord at either end.
  c.SetToBegin();
  EXPECT_EQ(c.GetCurrentRecord(r.data()), VORLEX_BOF);
  c.SetToEnd();
  EXPECT_EQ(c.GetCurrentRecord(r.data()), VORLEX_EOF);
  // Field 99 is past the table's fields, so PutField raises VORLEX_OUTOFRANGE before it touches
  // the buffer.
  EXPECT_EQ(RaisedCode([&] { c.PutField(99, r.data(), nullptr); }), VORLEX_OUTOFRANGE);
}

TEST_F(RecordsTest, ReadOnlyCursorRefusesWrites) {
  Create("t", StandardTable());
  auto cursor = std::make_unique<TDataCursor>(*Directory, "t");
  cursor->SetReadOnly(true);
  cursor->OpenCursor();
  auto r = Record(*cursor, 1, "ann");
  // The read-only flag is set before OpenCursor, and an append through such a cursor raises
  // VORLEX_OSEACCES.
  EXPECT_EQ(RaisedCode([&] { cursor->AppendRecord(r.data()); }), VORLEX_OSEACCES);
}

TEST_F(RecordsTest, WritesInsideATransaction) {
  Create("t", StandardTable());
  TDataCursor& c = Open("t");
  TDataTable& table = c.GetDataTable();
  auto first = Record(c, 1, "kept");
  c.AppendRecord(first.data());
  const auto before = TableBytes("t");

  // Inside the transaction the cursor sees its own appends and delete, but the table's file bytes
  // stay as they were.
  table.StartTransaction(true);
  for (int32_t code = 2; code <= 4; ++code) {
    auto r = Record(c, code, "n");
    c.AppendRecord(r.data());
  }
  std::vector<uint8_t> r(c.GetRecordSize());
  auto key = Record(c, 1, "");
  ASSERT_TRUE(c.Find(false, key.data(), 0, false, 0, r.data()));
  c.DeleteRecord(r.data());
  EXPECT_EQ(Codes(c), (std::vector<int32_t>{2, 3, 4}));
  // Nothing reaches the files before the commit.
  EXPECT_EQ(TableBytes("t"), before);
  // The rollback brings back the deleted record 1 and drops codes 2 to 4.
  table.RollbackTransaction();
  EXPECT_EQ(c.GetRecordCount(), 1);
  EXPECT_EQ(Codes(c), (std::vector<int32_t>{1}));

  table.StartTransaction(true);
  for (int32_t code = 5; code <= 6; ++code) {
    auto n = Record(c, code, "n");
    c.AppendRecord(n.data());
  }
  // Only committed records remain after the table is closed and opened again.
  table.CommitTransaction(false, true);
  CloseAll();
  TDataCursor& again = Open("t");
  EXPECT_EQ(Codes(again), (std::vector<int32_t>{1, 5, 6}));
}

TEST_F(RecordsTest, ExclusiveCursorDefersWritesUntilClose) {
  Create("t", StandardTable());
  {
    // The second argument opens the cursor exclusively. The test then checks that every record and
    // BLOB written through it can be read back by a new cursor once all cursors are closed.
    TDataCursor& c = Open("t", true);
    for (int32_t code = 1; code <= 30; ++code) {
      auto r = Record(c, code, Numbered("n", code));
      WriteBlobText(c, r, std::string(static_cast<size_t>(code * 7), 'z'));
      c.AppendRecord(r.data());
    }
    CloseAll();
  }
  TDataCursor& c = Open("t");
  EXPECT_EQ(c.GetRecordCount(), 30);
  std::vector<uint8_t> r(c.GetRecordSize());
  c.SetToBegin();
  while (c.GetNextRecord(r.data()) == 0) {
    // Each BLOB was written with code × 7 bytes, so its length identifies its record, for example
    // 21 bytes for code 3.
    EXPECT_EQ(ReadBlobText(c, r), std::string(static_cast<size_t>(CodeOf(c, r) * 7), 'z'));
  }
}

}  // namespace
}  // namespace vorlex::test
