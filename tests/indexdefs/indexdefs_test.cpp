/*
 * Tests the index descriptor layer. It covers three things: key sizes worked out from key fields
 * through a field-lookup callback, the fixed-size encoding of a single index descriptor, and
 * TIndexDefinitions. TIndexDefinitions keeps the primary in slot 0, secondaries in slots 1 to 30
 * and the text index in slot TEXT_INDEX_POS, along with their root pages and the header's page
 * counters. A fixture builds table "items" holding the automatic primary and the text index; tests
 * then add, delete and replace descriptors. CheckHeader reports every inconsistency as
 * VORLEX_HEADERCORRUPT, and thrown EVORLEXEngineError values are checked for code, table, index
 * and field names.
 */
#include "engine/format/indexdefs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/format/coding.h"
#include "engine/errors/errors.h"
#include "engine/format/headers.h"

namespace vorlex {
namespace {

using namespace coding;

// Special field numbers for record-id and record-hash keys. They are not in Fields(), yet
// ComputeKeyLength accepts them: the key-size cases give them 4 and 16 indexed bytes.
constexpr uint16_t kRecordId = 65535;
constexpr uint16_t kRecordHash = 65534;

// Fields of the test table.
enum : uint16_t { fCode = 1, fName, fPhoto, fAmount, fNotes, fBytes336, fBytes337, fFlag };

// Each entry gives the field number, two type codes, the size and the name. Photo and Notes share
// the first code and differ only in the second, and key building rejects both. The text index
// accepts Notes and rejects Photo.
const std::vector<TKeyFieldInfo>& Fields() {
  static const std::vector<TKeyFieldInfo> fields = {
      {fCode, 6, 0, 4, "Code"},        // INTEGER
      {fName, 1, 0, 31, "Name"},       // VARCHAR(30)
      {fPhoto, 3, 26, 8, "Photo"},     // GRAPHIC BLOB
      {fAmount, 8, 0, 34, "Amount"},   // BCD
      {fNotes, 3, 22, 8, "Notes"},     // MEMO
      {fBytes336, 9, 0, 336, "B336"},  // BYTES(336)
      {fBytes337, 9, 0, 337, "B337"},  // BYTES(337)
      {fFlag, 4, 0, 2, "Flag"},        // BOOLEAN
  };
  return fields;
}

// A linear search that returns null for numbers not in the table, such as 99 and 77. The tests use
// these to provoke unknown-field errors.
const TKeyFieldInfo* Lookup(uint16_t fieldNum) {
  for (const auto& f : Fields()) {
    if (f.FieldNum == fieldNum) return &f;
  }
  return nullptr;
}

const TKeyFieldLookup kLookup = Lookup;

// KeySize comes from the same ComputeKeyLength call, so the stored size always agrees with the
// fields and CheckHeader accepts it unless a case alters it. keyFields must have no more entries
// than the KeyFields array, and unused slots stay zero.
TIndexDefinition Index(std::string name, std::vector<uint16_t> keyFields, bool unique) {
  TIndexDefinition d;
  d.IndexName = std::move(name);
  d.KeyUnique = unique;
  for (size_t i = 0; i < keyFields.size(); ++i) d.KeyFields[i] = keyFields[i];
  d.KeyFieldCount = static_cast<uint8_t>(keyFields.size());
  d.KeySize = static_cast<uint16_t>(ComputeKeyLength(d, kLookup).KeySize(unique));
  return d;
}

// Runs f and returns the engine error it throws. Exceptions of any other type propagate. If
// nothing is thrown, the test is marked failed and a blank error is returned, so the caller's
// field checks fail as well.
template <class F>
EVORLEXEngineError Raised(F&& f) {
  try {
    f();
  } catch (const EVORLEXEngineError& e) {
    return e;
  }
  ADD_FAILURE() << "no engine error raised";
  return EVORLEXEngineError({});
}

// ---- key size ----------------------------------------------------------------

TEST(KeySize, SumsIndexedSizesPlusIndicatorAndSuffix) {
  // Each key field contributes its indexed size plus one indicator byte, and a non-unique key adds
  // a 4-byte suffix. Example: INTEGER + VARCHAR(30) non-unique gives (4+1) + (31+1) + 4 = 41. BCD
  // indexes 8 bytes whatever its stored size.
  struct Case {
    const char* what;
    std::vector<uint16_t> fields;
    bool unique;
    uint32_t keySize;
  } cases[] = {
      {"unique INTEGER", {fCode}, true, 5},
      {"non-unique INTEGER", {fCode}, false, 9},
      {"BCD takes 8 bytes", {fAmount}, true, 9},
      {"RecordID", {kRecordId}, true, 5},
      {"RecordHash", {kRecordHash}, true, 17},
      {"INTEGER + VARCHAR(30), non-unique", {fCode, fName}, false, 5 + 32 + 4},
      {"BOOLEAN", {fFlag}, true, 3},
  };
  for (const auto& c : cases) {
    const TKeyLength length = ComputeKeyLength(Index("X", c.fields, c.unique), kLookup);
    EXPECT_EQ(length.Problem, TKeyFieldProblem::None) << c.what;
    EXPECT_EQ(length.FieldCount, c.fields.size()) << c.what;
    EXPECT_EQ(length.KeySize(c.unique), c.keySize) << c.what;
  }
}

// Slot 1 is empty while slots 0 and 2 are set. The reported position is 3, the 1-based position of
// the field found after the gap.
TEST(KeySize, ReportsTheFirstBadKeyField) {
  TIndexDefinition gap;
  gap.KeyFields[0] = fCode;
  gap.KeyFields[2] = fName;
  TKeyLength length = ComputeKeyLength(gap, kLookup);
  EXPECT_EQ(length.Problem, TKeyFieldProblem::Gap);
  EXPECT_EQ(length.ProblemPosition, 3);

  length = ComputeKeyLength(Index("X", {fCode, 99}, true), kLookup);
  EXPECT_EQ(length.Problem, TKeyFieldProblem::UnknownField);
  EXPECT_EQ(length.ProblemFieldNum, 99);

  // For a BLOB the result points at the lookup's own entry, so the caller can put the field name
  // into an error.
  length = ComputeKeyLength(Index("X", {fCode, fPhoto}, true), kLookup);
  EXPECT_EQ(length.Problem, TKeyFieldProblem::BlobField);
  ASSERT_NE(length.ProblemField, nullptr);
  EXPECT_EQ(length.ProblemField->FieldName, "Photo");
}

// ---- descriptor codec ------------------------------------------------------------

TEST(IndexDefinitionCodec, FieldsSitAtTheirOffsetsAndRoundTrip) {
  // Every member is set, including the last element of each array. A wrong offset or array length
  // therefore moves some byte the checks below look at.
  TIndexDefinition d;
  d.IndexName = "ByCustomer";
  d.KeySize = 0x1234;
  d.KeyDescending = true;
  d.KeyCaseInsensitive = true;
  d.KeyUnique = false;
  d.KeyCompressionType = BOTH_COMPRESS;
  d.KeyFieldCount = 2;
  d.KeyFields[0] = 0x0102;
  d.KeyFields[127] = 0xFFFE;
  d.KeyDescendingFields[1] = true;
  d.KeyDescendingFields[127] = true;
  d.NoKeyStatistics = true;
  d.IndexChanged = true;
  d.RemoveIndex = true;
  d.EmptySpace[249] = 0x5A;

  // The checks trace this layout: name length at 0 and name bytes from 1 (60 bytes at most),
  // KeySize at 61, flags at 126 to 128, compression at 129, field count at 130, 128 per-field
  // descending flags at 131 to 258, 128 uint16 field numbers at 259 to 514, three flags at 515 to
  // 517, and EmptySpace from 518 to 767.
  std::vector<uint8_t> b(INDEX_DEFINITION_SIZE, 0xEE);
  EncodeIndexDefinition(d, b.data());
  EXPECT_EQ(b[0], 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[1]), 10), "ByCustomer");
  EXPECT_EQ(b[11], 0);
  EXPECT_EQ(GetU16(&b[61]), 0x1234);
  EXPECT_EQ(b[63], 0);
  EXPECT_EQ(b[126], 1);
  EXPECT_EQ(b[127], 1);
  EXPECT_EQ(b[128], 0);
  EXPECT_EQ(b[129], 3);
  EXPECT_EQ(b[130], 2);
  EXPECT_EQ(b[131], 0);
  EXPECT_EQ(b[132], 1);
  EXPECT_EQ(b[258], 1);
  EXPECT_EQ(GetU16(&b[259]), 0x0102);
  EXPECT_EQ(GetU16(&b[259 + 254]), 0xFFFE);
  EXPECT_EQ(b[515], 1);
  EXPECT_EQ(b[516], 1);
  EXPECT_EQ(b[517], 1);
  EXPECT_EQ(b[767], 0x5A);

  EXPECT_EQ(DecodeIndexDefinition(b.data()), d);
}

// The stored length 200 is larger than the 60-byte name field, so the decoder takes only 60 bytes.
TEST(IndexDefinitionCodec, OverlongStoredNameIsCutToTheField) {
  std::vector<uint8_t> b(INDEX_DEFINITION_SIZE, 'A');
  b[0] = 200;
  EXPECT_EQ(DecodeIndexDefinition(b.data()).IndexName, std::string(60, 'A'));
}

TEST(IndexDefinitionCodec, DefaultDescriptors) {
  // The automatic primary is unnamed, unique and keyed on the record id. Its key size is 5, which
  // is 4 bytes plus the indicator.
  const TIndexDefinition primary = MakeAutoPrimaryIndexDefinition();
  EXPECT_TRUE(primary.IndexName.empty());
  EXPECT_TRUE(primary.KeyUnique);
  EXPECT_EQ(primary.KeyFieldCount, 1);
  EXPECT_EQ(primary.KeyFields[0], kRecordId);
  EXPECT_EQ(primary.KeyFields[1], 0);
  EXPECT_EQ(primary.KeySize, 5);
  EXPECT_EQ(primary.KeyCompressionType, NO_COMPRESS);
  EXPECT_FALSE(primary.NoKeyStatistics);

  // The text index has a fixed name, key size 68, compression BOTH_COMPRESS and no statistics. It
  // starts with no key fields.
  const TIndexDefinition text = MakeTextIndexDefinition();
  EXPECT_EQ(text.IndexName, "Sys Text");
  EXPECT_EQ(text.KeySize, 68);
  EXPECT_EQ(text.KeyCompressionType, BOTH_COMPRESS);
  EXPECT_TRUE(text.NoKeyStatistics);
  EXPECT_EQ(text.KeyFields[0], 0);
}

// ---- index descriptors of a file ----------------------------------------------

class IndexDefinitionsTest : public ::testing::Test {
 protected:
  // The table name is set before anything else, so every error raised afterwards carries "items".
  // Clear empties the slots; then the two fixed slots are installed. Tests that loop over cases
  // call this again to reset.
  void SetUp() override {
    defs.SetTableName("items");
    defs.Clear();
    defs.SetIndexDefinition(0, MakeAutoPrimaryIndexDefinition());
    defs.SetIndexDefinition(TEXT_INDEX_POS, MakeTextIndexDefinition());
  }

  // Secondary indexes "Idx1".."IdxN" with roots 10 + i and data roots 20 + i.
  void AddSecondaries(int n) {
    // With the end page at 100, roots 11 and up and 21 and up lie inside the file. The roots are
    // set after each add because AddSecondaryIndex leaves them at 0.
    defs.SetNextEndingPage(100);
    for (int i = 1; i <= n; ++i) {
      defs.AddSecondaryIndex(Index("Idx" + std::to_string(i), {fCode}, false), kLookup);
      defs.SetRootPageNumber(static_cast<uint8_t>(i), 10 + i);
      defs.SetDataRootPageNumber(static_cast<uint8_t>(i), 20 + i);
    }
  }

  // Returns the error code, or 0 if the header passes. The page size defaults to 4096.
  uint16_t CheckCode(uint32_t pageSize = 4096) {
    try {
      defs.CheckHeader(kLookup, pageSize);
    } catch (const EVORLEXEngineError& e) {
      return e.ErrorCode();
    }
    return 0;
  }

  TIndexDefinitions defs;
};

TEST_F(IndexDefinitionsTest, AddPrimaryAndSecondaryErrors) {
  struct Case {
    const char* what;
    std::function<void(TIndexDefinitions&)> act;
    uint16_t code;
    std::string indexName;
    std::string fieldName;
  };
  // When an error is raised for the primary index, the index name carries "Primary". Limit errors
  // carry no index or field name.
  const Case cases[] = {
      {"second declared primary",
       [](TIndexDefinitions& d) {
         d.AddPrimaryIndex(Index("", {fCode}, true), kLookup);
         d.AddPrimaryIndex(Index("", {fName}, true), kLookup);
       },
       VORLEX_PRIMARYKEYREDEFINE, "Primary", ""},
      {"primary with 129 key fields",
       [](TIndexDefinitions& d) {
         // 129 is one more than the 128 KeyFields slots.
         TIndexDefinition x = Index("", {fCode}, true);
         x.KeyFieldCount = 129;
         d.AddPrimaryIndex(x, kLookup);
       },
       VORLEX_INDEXLIMIT, "", ""},
      {"primary on a BLOB",
       [](TIndexDefinitions& d) {
         d.AddPrimaryIndex(Index("", {fCode, fPhoto}, true), kLookup);
       },
       VORLEX_SEARCHCOLREQD, "Primary", "Photo"},
      {"31st secondary index",
       [](TIndexDefinitions& d) {
         // Slots 1 to 30 hold 30 secondaries, so only the 31st add fails.
         for (int i = 0; i < 31; ++i) {
           d.AddSecondaryIndex(Index("I" + std::to_string(i), {fCode}, true), kLookup);
         }
       },
       VORLEX_INDEXLIMIT, "", ""},
      {"secondary with 129 key fields",
       [](TIndexDefinitions& d) {
         TIndexDefinition x = Index("Wide", {fCode}, true);
         x.KeyFieldCount = 129;
         d.AddSecondaryIndex(x, kLookup);
       },
       VORLEX_INDEXLIMIT, "", ""},
      {"empty name", [](TIndexDefinitions& d) { d.AddSecondaryIndex(Index("", {fCode}, true), kLookup); },
       VORLEX_INDEXNAMEREQUIRED, "", ""},
      {"blank name", [](TIndexDefinitions& d) { d.AddSecondaryIndex(Index("   ", {fCode}, true), kLookup); },
       VORLEX_INDEXNAMEREQUIRED, "", ""},
      {"name starting with a digit",
       [](TIndexDefinitions& d) { d.AddSecondaryIndex(Index("1st", {fCode}, true), kLookup); },
       VORLEX_INVALIDINDEXNAME, "1st", ""},
      {"name starting with a blank",
       [](TIndexDefinitions& d) { d.AddSecondaryIndex(Index(" Code", {fCode}, true), kLookup); },
       VORLEX_INVALIDINDEXNAME, " Code", ""},
      {"same name, other case and blanks",
       [](TIndexDefinitions& d) {
         // Names match case-insensitively and ignore trailing blanks. A blank-only name counts as
         // empty, while a leading blank makes a name invalid.
         d.AddSecondaryIndex(Index("ByCode", {fCode}, true), kLookup);
         d.AddSecondaryIndex(Index("BYCODE  ", {fName}, true), kLookup);
       },
       VORLEX_INDEXEXISTS, "BYCODE  ", ""},
      {"names equal in their first 60 characters",
       [](TIndexDefinitions& d) {
         // Names are compared by their first 60 characters, the stored field length. The error
         // reports the cut name.
         d.AddSecondaryIndex(Index(std::string(60, 'N') + "1", {fCode}, true), kLookup);
         d.AddSecondaryIndex(Index(std::string(60, 'N') + "2", {fName}, true), kLookup);
       },
       VORLEX_INDEXEXISTS, std::string(60, 'N'), ""},
      {"secondary on a memo",
       [](TIndexDefinitions& d) { d.AddSecondaryIndex(Index("ByNotes", {fNotes}, false), kLookup); },
       VORLEX_SEARCHCOLREQD, "ByNotes", "Notes"},
      {"secondary on an unknown field",
       [](TIndexDefinitions& d) {
         // An unknown field is reported by its number written as text, since the lookup has no
         // name for it.
         d.AddSecondaryIndex(Index("ByGhost", {fCode, 77}, false), kLookup);
       },
       VORLEX_INVALIDIDXDESC, "ByGhost", "77"},
  };
  // Calling SetUp again gives every case a fresh fixture.
  for (const auto& c : cases) {
    SetUp();
    const EVORLEXEngineError e = Raised([&] { c.act(defs); });
    EXPECT_EQ(e.ErrorCode(), c.code) << c.what;
    EXPECT_EQ(e.ErrorTableName(), "items") << c.what;
    EXPECT_EQ(e.ErrorIndexName(), c.indexName) << c.what;
    EXPECT_EQ(e.ErrorFieldName(), c.fieldName) << c.what;
  }
}

// The dirty flags are cleared first, so the checks below show that AddPrimaryIndex set them
// itself.
TEST_F(IndexDefinitionsTest, AddPrimaryReplacesTheAutomaticOneAndForcesUnique) {
  defs.SetNextEndingPage(10);
  defs.SetRootPageNumber(0, 3);
  defs.SetDataRootPageNumber(0, 4);
  ASSERT_TRUE(defs.GetAutoPrimaryIndex());
  defs.ClearHeaderDirty();
  defs.ClearIndexesDirty();

  // The definition passed in is named and non-unique. The slot ends up unnamed and unique, and its
  // roots are reset, because the old tree belonged to the automatic primary.
  TIndexDefinition primary = Index("Named", {fCode, fName}, false);
  defs.AddPrimaryIndex(primary, kLookup);
  const TIndexDefinition& slot = defs.GetIndexDefinition(0);
  EXPECT_TRUE(slot.IndexName.empty());
  EXPECT_TRUE(slot.KeyUnique);
  EXPECT_EQ(slot.KeyFields[1], fName);
  EXPECT_FALSE(defs.GetAutoPrimaryIndex());
  EXPECT_EQ(defs.GetRootPageNumber(0), 0);
  EXPECT_EQ(defs.GetDataRootPageNumber(0), 0);
  EXPECT_TRUE(defs.HeaderDirty());
  EXPECT_TRUE(defs.IndexesDirty());
}

// The count includes neither slot 0 nor the text slot, so a new secondary goes into slot count +
// 1. IndexExists ignores case.
TEST_F(IndexDefinitionsTest, AddSecondaryAppendsWithEmptyRoots) {
  AddSecondaries(2);
  defs.AddSecondaryIndex(Index("_Third", {fName}, true), kLookup);
  EXPECT_EQ(defs.GetIndexCount(), 3);
  EXPECT_EQ(defs.GetIndexDefinition(3).IndexName, "_Third");
  EXPECT_EQ(defs.GetRootPageNumber(3), 0);
  EXPECT_EQ(defs.GetDataRootPageNumber(3), 0);
  EXPECT_TRUE(defs.IndexExists("_THIRD"));
  EXPECT_TRUE(defs.IndexExists("idx1"));
  EXPECT_FALSE(defs.IndexExists("Idx4"));
}

// Deleting slot 2 of 4 moves slots 3 and 4 down together with their roots. Slot 4 is left zeroed,
// and the text slot is not touched.
TEST_F(IndexDefinitionsTest, DeletingSecondaryMovesLaterIndexesDownWithTheirRoots) {
  AddSecondaries(4);
  defs.DeleteIndex(2, true);
  EXPECT_EQ(defs.GetIndexCount(), 3);
  EXPECT_EQ(defs.GetIndexDefinition(1).IndexName, "Idx1");
  EXPECT_EQ(defs.GetIndexDefinition(2).IndexName, "Idx3");
  EXPECT_EQ(defs.GetIndexDefinition(3).IndexName, "Idx4");
  EXPECT_EQ(defs.GetRootPageNumber(2), 13);
  EXPECT_EQ(defs.GetRootPageNumber(3), 14);
  EXPECT_EQ(defs.GetDataRootPageNumber(2), 23);
  EXPECT_EQ(defs.GetDataRootPageNumber(3), 24);
  EXPECT_EQ(defs.GetIndexDefinition(4), TIndexDefinition{});
  EXPECT_EQ(defs.GetRootPageNumber(4), 0);
  EXPECT_EQ(defs.GetIndexDefinition(TEXT_INDEX_POS).IndexName, "Sys Text");

  // Deleting the last one, then a position past the end, leaves the count
  // consistent with the slots.
  defs.DeleteIndex(3, true);
  // Trace of the count: 3 becomes 2 after deleting slot 3. Deleting 5, past the end, keeps 2.
  // Three deletes of slot 1 then give 1, 0, 0.
  defs.DeleteIndex(5, true);
  EXPECT_EQ(defs.GetIndexCount(), 2);
  defs.DeleteIndex(1, true);
  defs.DeleteIndex(1, true);
  defs.DeleteIndex(1, true);
  EXPECT_EQ(defs.GetIndexCount(), 0);
}

// Without adjustment the slot and the count stay as they are, and only this index's two roots are
// emptied.
TEST_F(IndexDefinitionsTest, DeletingWithoutAdjustmentEmptiesTheRoot) {
  AddSecondaries(2);
  defs.DeleteIndex(1, false);
  EXPECT_EQ(defs.GetIndexCount(), 2);
  EXPECT_EQ(defs.GetIndexDefinition(1).IndexName, "Idx1");
  EXPECT_EQ(defs.GetRootPageNumber(1), 0);
  EXPECT_EQ(defs.GetDataRootPageNumber(1), 0);
  EXPECT_EQ(defs.GetRootPageNumber(2), 12);
}

TEST_F(IndexDefinitionsTest, DeletingDeclaredPrimaryLeavesTheAutomaticPrimary) {
  defs.SetNextEndingPage(10);
  defs.AddPrimaryIndex(Index("", {fCode}, true), kLookup);
  defs.SetRootPageNumber(0, 7);
  defs.DeleteIndex(0, true);
  EXPECT_TRUE(defs.GetAutoPrimaryIndex());
  // Deleting the declared primary puts the automatic definition back with an empty root.
  EXPECT_EQ(defs.GetIndexDefinition(0), MakeAutoPrimaryIndexDefinition());
  EXPECT_EQ(defs.GetRootPageNumber(0), 0);

  // The automatic primary itself keeps its tree.
  defs.SetRootPageNumber(0, 8);
  defs.DeleteIndex(0, false);
  EXPECT_EQ(defs.GetRootPageNumber(0), 8);
}

// UpdateIndexDefinition takes the name and key fields but keeps KeyUnique, compression and roots.
// SetIndexDefinition replaces the whole descriptor, clears IndexChanged, RemoveIndex, KeyForeign
// and EmptySpace, and resets the root to 0.
TEST_F(IndexDefinitionsTest, SetAndUpdateDefinition) {
  defs.SetNextEndingPage(10);
  AddSecondaries(1);
  TIndexDefinition d = Index("Renamed", {fName}, true);
  d.IndexChanged = true;
  d.RemoveIndex = true;
  d.KeyForeign = true;
  d.EmptySpace[0] = 9;
  d.KeyCompressionType = DUPBYTE_COMPRESS;
  defs.UpdateIndexDefinition(1, d);
  EXPECT_EQ(defs.GetIndexDefinition(1).IndexName, "Renamed");
  EXPECT_EQ(defs.GetIndexDefinition(1).KeyFields[0], fName);
  EXPECT_FALSE(defs.GetIndexDefinition(1).KeyUnique);  // not replaced
  EXPECT_EQ(defs.GetIndexDefinition(1).KeyCompressionType, NO_COMPRESS);
  EXPECT_EQ(defs.GetRootPageNumber(1), 11);

  defs.SetIndexDefinition(1, d);
  const TIndexDefinition& slot = defs.GetIndexDefinition(1);
  EXPECT_TRUE(slot.KeyUnique);
  EXPECT_EQ(slot.KeyCompressionType, DUPBYTE_COMPRESS);
  EXPECT_FALSE(slot.IndexChanged);
  EXPECT_FALSE(slot.RemoveIndex);
  EXPECT_FALSE(slot.KeyForeign);
  EXPECT_EQ(slot.EmptySpace[0], 0);
  EXPECT_EQ(defs.GetRootPageNumber(1), 0);

  // Positions without a descriptor read as zero.
  EXPECT_EQ(defs.GetIndexDefinition(PHYSICAL_INDEX_POS), TIndexDefinition{});
  EXPECT_EQ(defs.GetKeyDescription(NULL_INDEX_POS), TKeyDescription{});
}

// Setters mark the header dirty only when the value changes. Writing 0 to fresh fields, or 1 to
// the end page, leaves it clean, which shows those are the values after Clear.
TEST_F(IndexDefinitionsTest, HeaderFieldSettersMarkDirtyOnlyOnChange) {
  defs.SetRootPageNumber(3, 0);
  defs.ClearHeaderDirty();
  defs.SetRootPageNumber(3, 0);
  defs.SetDataRootPageNumber(31, 0);
  defs.SetNextFreePage(0);
  defs.SetNextEndingPage(1);
  defs.SetIndexCount(0);
  EXPECT_FALSE(defs.HeaderDirty());
  defs.SetDataRootPageNumber(31, 2);
  EXPECT_TRUE(defs.HeaderDirty());
  defs.ClearHeaderDirty();
  defs.SetRootPageNumber(3, 5);
  EXPECT_TRUE(defs.HeaderDirty());

  // Round trip through the file header.
  TIndexHeader header;
  defs.SetNextFreePage(4);
  defs.CopyToHeader(header);
  EXPECT_EQ(header.RootPages[3], 5);
  EXPECT_EQ(header.DataRootPages[31], 2);
  EXPECT_EQ(header.NextFreePage, 4);
  // Loading from the header mirrors the file, so it leaves the copy clean.
  TIndexDefinitions other;
  other.CopyFromHeader(header);
  EXPECT_EQ(other.HeaderFields(), defs.HeaderFields());
  EXPECT_FALSE(other.HeaderDirty());
}

// A free page number of 0 means no free page, so the end page is returned instead.
TEST_F(IndexDefinitionsTest, NextFreePageNumberFallsBackToTheEnd) {
  defs.SetNextEndingPage(9);
  EXPECT_EQ(defs.GetNextFreePageNumber(), 9);
  defs.SetNextFreePage(4);
  EXPECT_EQ(defs.GetNextFreePageNumber(), 4);
}

// Descriptors are 768 bytes apart, and the text slot is at 31 × 768 = 23808. The area therefore
// follows the 512-byte file header.
TEST_F(IndexDefinitionsTest, DescriptorAreaHoldsOnlyUsedSlots) {
  AddSecondaries(2);
  // A stale descriptor beyond the count is not written.
  defs.SetIndexDefinition(5, Index("Stale", {fCode}, true));
  // Only slots 0 to count and the text slot are written. Everything else is zeroed, including slot
  // 5, which holds a stale descriptor.
  std::vector<uint8_t> area(INDEX_DEFINITIONS_SIZE, 0xCC);
  defs.EncodeDescriptors(area.data());
  EXPECT_EQ(area[0], 0);  // primary: empty name
  EXPECT_EQ(GetU16(&area[0 + 259]), kRecordId);
  EXPECT_EQ(area[768 * 2 + 1], 'I');  // Idx2
  for (size_t i = 768 * 3; i < 768 * 31; ++i) ASSERT_EQ(area[i], 0) << i;
  EXPECT_EQ(area[23808], 8);  // "Sys Text" (file offset 24320)
  EXPECT_EQ(GetU16(&area[23808 + 61]), 68);

  // Reading honours the count held in the header and zeroes the rest.
  std::vector<uint8_t> dirty = area;
  EncodeIndexDefinition(Index("Ghost", {fCode}, true), &dirty[768 * 4]);
  TIndexDefinitions read;
  // Decoding reads the index count from the header fields, so they must be set first. The ghost
  // descriptor in slot 4 is ignored.
  read.SetHeaderFields(defs.HeaderFields());
  read.DecodeDescriptors(dirty.data());
  EXPECT_EQ(read.GetIndexDefinition(2).IndexName, "Idx2");
  EXPECT_EQ(read.GetIndexDefinition(4), TIndexDefinition{});
  EXPECT_EQ(read.GetIndexDefinition(TEXT_INDEX_POS), defs.GetIndexDefinition(TEXT_INDEX_POS));
  EXPECT_FALSE(read.IndexesDirty());
  EXPECT_EQ(read.GetIndexDefinition(1), defs.GetIndexDefinition(1));
}

// 337 key bytes fit a 1024-byte page and 338 do not. A 1032-byte page accepts 338, so the limit
// rises with the page size.
TEST_F(IndexDefinitionsTest, KeyLengthLimitFollowsThePageSize) {
  defs.AddSecondaryIndex(Index("Big", {fBytes336}, true), kLookup);  // 337 bytes
  EXPECT_EQ(CheckCode(1024), 0);
  defs.DeleteIndex(1, true);
  defs.AddSecondaryIndex(Index("Big", {fBytes337}, true), kLookup);  // 338 bytes
  EXPECT_EQ(CheckCode(1024), VORLEX_HEADERCORRUPT);
  EXPECT_EQ(CheckCode(1032), 0);
}

TEST_F(IndexDefinitionsTest, HeaderCheckRules) {
  using Mutation = std::function<void(TIndexDefinitions&)>;
  // SetIndexDefinition resets the root to 0, so the helper saves the root and puts it back. That
  // way each case tests only its own change.
  auto slot = [](TIndexDefinitions& d, uint8_t pos, const std::function<void(TIndexDefinition&)>& change) {
    TIndexDefinition x = d.GetIndexDefinition(pos);
    const int32_t root = d.GetRootPageNumber(pos);
    change(x);
    d.SetIndexDefinition(pos, x);
    d.SetRootPageNumber(pos, root);
  };
  struct Case {
    const char* what;
    Mutation change;
    bool valid;
  };
  const Case cases[] = {
      {"as set up", [](TIndexDefinitions&) {}, true},
      {"memo and string text-index fields",
       [&](TIndexDefinitions& d) {
         slot(d, 31, [](TIndexDefinition& x) {
           x.KeyFields[0] = fNotes;
           x.KeyFields[1] = fName;
         });
       },
       true},
      {"declared primary",
       [](TIndexDefinitions& d) {
         d.AddPrimaryIndex(Index("", {fCode, kRecordHash}, true), kLookup);
       },
       true},
      {"primary with a name", [&](TIndexDefinitions& d) { slot(d, 0, [](auto& x) { x.IndexName = "P"; }); },
       false},
      {"primary not unique", [&](TIndexDefinitions& d) { slot(d, 0, [](auto& x) { x.KeyUnique = false; }); },
       false},
      {"primary without key fields",
       [&](TIndexDefinitions& d) {
         slot(d, 0, [](auto& x) {
           x = {};
           x.KeyUnique = true;
         });
       },
       false},
      {"secondary name starting with a digit",
       [&](TIndexDefinitions& d) { slot(d, 1, [](auto& x) { x.IndexName = "9x"; }); }, false},
      {"two secondaries with the same name",
       [&](TIndexDefinitions& d) { slot(d, 2, [](auto& x) { x.IndexName = " byCODE"; }); }, false},
      {"no key fields", [&](TIndexDefinitions& d) { slot(d, 1, [](auto& x) { x.KeyFieldCount = 0; }); },
       false},
      {"key field count disagrees with the list",
       [&](TIndexDefinitions& d) { slot(d, 1, [](auto& x) { x.KeyFieldCount = 2; }); }, false},
      {"gap in the key fields",
       [&](TIndexDefinitions& d) { slot(d, 1, [](auto& x) { x.KeyFields[2] = fName; }); }, false},
      {"unknown key field", [&](TIndexDefinitions& d) { slot(d, 1, [](auto& x) { x.KeyFields[0] = 99; }); },
       false},
      {"BLOB key field", [&](TIndexDefinitions& d) { slot(d, 1, [](auto& x) { x.KeyFields[0] = fPhoto; }); },
       false},
      {"stored key size disagrees with the fields",
       [&](TIndexDefinitions& d) { slot(d, 1, [](auto& x) { x.KeySize += 1; }); }, false},
      {"unknown compression type",
       [&](TIndexDefinitions& d) { slot(d, 1, [](auto& x) { x.KeyCompressionType = 4; }); }, false},
      {"root beyond the last page", [](TIndexDefinitions& d) { d.SetRootPageNumber(2, 50); }, false},
      {"negative data root", [](TIndexDefinitions& d) { d.SetDataRootPageNumber(0, -1); }, false},
      {"free page beyond the last page", [](TIndexDefinitions& d) { d.SetNextFreePage(50); }, false},
      {"roots in a file without pages", [](TIndexDefinitions& d) { d.SetNextEndingPage(1); }, false},
      {"text slot renamed", [&](TIndexDefinitions& d) { slot(d, 31, [](auto& x) { x.IndexName = "Text"; }); },
       false},
      {"text slot key size", [&](TIndexDefinitions& d) { slot(d, 31, [](auto& x) { x.KeySize = 69; }); },
       false},
      {"text slot compression",
       [&](TIndexDefinitions& d) { slot(d, 31, [](auto& x) { x.KeyCompressionType = 1; }); }, false},
      {"text slot with key statistics",
       [&](TIndexDefinitions& d) { slot(d, 31, [](auto& x) { x.NoKeyStatistics = false; }); }, false},
      {"text slot on an INTEGER",
       [&](TIndexDefinitions& d) { slot(d, 31, [](auto& x) { x.KeyFields[0] = fCode; }); }, false},
      {"text slot on a graphic BLOB",
       [&](TIndexDefinitions& d) { slot(d, 31, [](auto& x) { x.KeyFields[3] = fPhoto; }); }, false},
      {"text root beyond the last page", [](TIndexDefinitions& d) { d.SetDataRootPageNumber(31, 40); },
       false},
      {"index count over 30",
       [](TIndexDefinitions& d) {
         TIndexHeaderFields h = d.HeaderFields();
         h.IndexCount = 31;
         d.SetHeaderFields(h);
       },
       false},
  };
  // The baseline has 20 pages, roots 1, 5 and 19, and free page 7, so pages 50 or 40 fall outside
  // it. Setting the end page to 1 puts every root past the end.
  for (const auto& c : cases) {
    SetUp();
    defs.SetNextEndingPage(20);
    defs.AddSecondaryIndex(Index("ByCode", {fCode}, false), kLookup);
    defs.AddSecondaryIndex(Index("ByName", {fName, fCode}, true), kLookup);
    defs.SetRootPageNumber(0, 1);
    defs.SetRootPageNumber(1, 5);
    defs.SetRootPageNumber(2, 19);
    defs.SetNextFreePage(7);
    c.change(defs);
    EXPECT_EQ(CheckCode(), c.valid ? 0 : VORLEX_HEADERCORRUPT) << c.what;
  }
  // 512 and 32768 lie outside the accepted page sizes; 1024, 1032 and 4096 were accepted above.
  // Errors raised by CheckHeader also carry the table name.
  SetUp();
  EXPECT_EQ(CheckCode(512), VORLEX_HEADERCORRUPT) << "page size below the minimum";
  EXPECT_EQ(CheckCode(32768), VORLEX_HEADERCORRUPT) << "page size above the maximum";
  const EVORLEXEngineError e = Raised([&] { defs.CheckHeader(kLookup, 100); });
  EXPECT_EQ(e.ErrorTableName(), "items");
}

}  // namespace
}  // namespace vorlex
