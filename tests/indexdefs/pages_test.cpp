/*
 * Tests the index page format: a 13-byte header followed by an entry area whose layout depends on
 * the page type and the key's compression. The helpers build pages the way tree code does: insert
 * a key, set its numbers and counts, then add its compressed size. They encode the result into a
 * buffer and compare decoded copies field by field. Engine failures are observed as error codes
 * through ErrorCodeOf, and damaged input is expected to yield VORLEX_INDEXCORRUPT and nothing
 * else. The last group drives the free-page chain of TIndexDefinitions through ReleasePage and
 * TakeFreePage.
 */
#include "engine/format/pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/format/coding.h"
#include "engine/errors/errors.h"

namespace vorlex {
namespace {

using namespace coding;
using Bytes = std::vector<uint8_t>;

// Runs f and returns the code of an EVORLEXEngineError thrown from it, or 0 when f returns
// normally; exceptions of any other type propagate and fail the test.
template <class F>
uint16_t ErrorCodeOf(F&& f) {
  try {
    f();
  } catch (const EVORLEXEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// The noStats flag defaults to false, so pages keep lower-key counts unless a test asks otherwise.
TKeyDescription Key(uint16_t keySize, bool unique, uint8_t compression, bool noStats = false) {
  return {
      .KeySize = keySize, .KeyUnique = unique, .KeyCompressionType = compression, .NoKeyStatistics = noStats};
}

// A page of the given type holding the keys in order, each with record
// number 100 + position and the compression bookkeeping done as the tree code
// does it.
TPageData MakePage(const TKeyDescription& key, uint8_t type, const std::vector<Bytes>& keys,
                   uint32_t pageSize = 1024) {
  TPageData page(pageSize);
  page.Initialize(key);
  page.SetPageType(type);
  for (const Bytes& k : keys) {
    // Starting from the current count appends after the last key; InsertKey then sets at to the
    // new entry's 1-based position, which the following setters use.
    int32_t at = page.GetNumberOfKeys();
    page.InsertKey(k.data(), at);
    page.SetRecordNumber(at, 100 + at);
    // On leaf pages this setter changes nothing, and GetLowerKeyCount reports 1 per key, as the
    // lower-key count test shows.
    page.SetLowerKeyCount(at, 1000 + at);
    // With true the entry's size is added after insertion; the removal counterpart (false) is
    // always called before DeleteKey, while the entry is still on the page.
    page.CalculateCompressedSize(at, true);
  }
  return page;
}

Bytes Encoded(const TPageData& page) {
  // The 0xEE fill exposes any byte Encode leaves unwritten, so comparing two encodings byte for
  // byte also checks the unused end of the area.
  Bytes b(page.PageSize(), 0xEE);
  page.Encode(b.data(), b.size());
  return b;
}

// Positions are 1-based; GetKey throws VORLEX_INDEXCORRUPT outside 1..count and on data pages.
Bytes KeyOf(const TPageData& page, int32_t k) {
  return Bytes(page.GetKey(k), page.GetKey(k) + page.KeySize());
}

// Both pages hold the same entries (keys, numbers and, on upper pages, the
// lower-key counts) and header.
void ExpectSamePage(const TPageData& a, const TPageData& b, const std::string& what) {
  // ASSERT rather than EXPECT, so the loop below never reads past the end of the shorter page.
  ASSERT_EQ(a.GetNumberOfKeys(), b.GetNumberOfKeys()) << what;
  EXPECT_EQ(a.GetPageType(), b.GetPageType()) << what;
  EXPECT_EQ(a.GetLeftNumber(), b.GetLeftNumber()) << what;
  EXPECT_EQ(a.GetRightNumber(), b.GetRightNumber()) << what;
  EXPECT_EQ(a.GetCompressedSize(), b.GetCompressedSize()) << what;
  for (int32_t k = 1; k <= a.GetNumberOfKeys(); ++k) {
    ASSERT_EQ(KeyOf(a, k), KeyOf(b, k)) << what << " key " << k;
    ASSERT_EQ(a.GetRecordNumber(k), b.GetRecordNumber(k)) << what << " key " << k;
    ASSERT_EQ(a.GetLowerKeyCount(k), b.GetLowerKeyCount(k)) << what << " key " << k;
  }
}

// ---- header ---------------------------------------------------------------------

TEST(PageHeader, FieldsSitAtTheirOffsets) {
  const TPageHeader h{.PageType = 3,
                      .NumberOfKeys = 0x0102,
                      .LeftNumber = -2,
                      .RightNumber = 0x0A0B0C0D,
                      .CompressedSize = 0xBEEF};
  // Offsets: type at 0, key count at 1, left number at 3, right number at 7, compressed size at
  // 11, 13 bytes in all; later tests index entries from offset 13 for this reason.
  uint8_t b[PAGE_HEADER_SIZE];
  EncodePageHeader(h, b);
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(GetU16(b + 1), 0x0102);
  EXPECT_EQ(GetI32(b + 3), -2);
  EXPECT_EQ(GetI32(b + 7), 0x0A0B0C0D);
  EXPECT_EQ(GetU16(b + 11), 0xBEEF);
  EXPECT_EQ(DecodePageHeader(b), h);
}

// ---- compression examples ----------------------------------------------------------

TEST(LeafCompression, DuplicateBytesShareThePreviousKey) {
  // Unique 3-byte keys: the first entry stores count 0, all 3 bytes and record 101, giving 1+3+4 =
  // 8 bytes; the second shares 10,20 and stores count 2, byte 31 and record 102, giving 1+1+4 = 6;
  // 14 in total.
  TPageData page = MakePage(Key(3, true, DUPBYTE_COMPRESS), EXTERNAL_NODE, {{10, 20, 30}, {10, 20, 31}});
  EXPECT_EQ(page.GetDuplicateByteCount(1), 0);
  EXPECT_EQ(page.GetDuplicateByteCount(2), 2);
  EXPECT_EQ(page.GetCompressedSize(), (3 + 5) + (1 + 5));
  const Bytes b = Encoded(page);
  const Bytes area(b.begin() + 13, b.begin() + 13 + 14);
  EXPECT_EQ(area, (Bytes{0, 10, 20, 30, 101, 0, 0, 0, 2, 31, 102, 0, 0, 0}));
  // The header's compressed size field holds the 14 bytes of the entry area.
  EXPECT_EQ(GetU16(&b[11]), 14);

  TPageData read(1024);
  read.Initialize(Key(3, true, DUPBYTE_COMPRESS));
  read.Decode(b.data(), b.size());
  ExpectSamePage(page, read, "type 1");
  // Reading a page from its stored form leaves it clean.
  EXPECT_FALSE(read.Dirty());
}

TEST(LeafCompression, FirstEntryDuplicateByteIsIgnoredOnReading) {
  TPageData page = MakePage(Key(3, true, DUPBYTE_COMPRESS), EXTERNAL_NODE, {{1, 2, 3}});
  Bytes b = Encoded(page);
  // With duplicate-byte compression alone, the first entry's count byte is skipped on reading, so
  // 77 there still decodes to the stored key with a count of 0.
  b[13] = 77;
  TPageData read(1024);
  read.Initialize(Key(3, true, DUPBYTE_COMPRESS));
  read.Decode(b.data(), b.size());
  EXPECT_EQ(KeyOf(read, 1), (Bytes{1, 2, 3}));
  EXPECT_EQ(read.GetDuplicateByteCount(1), 0);
}

TEST(LeafCompression, TrailingZerosOfUniqueKeysAreDropped) {
  const Bytes key = {1, 2, 3, 0, 0, 0, 0, 0};
  // The key {1,2,3,0,0,0,0,0} ends in 5 zeros: it is stored as count 5, bytes 1,2,3 and record
  // 101, which is 8 - 5 + 5 = 8 bytes.
  TPageData page = MakePage(Key(8, true, TRAILBYTE_COMPRESS), BOTH_NODE, {key});
  EXPECT_EQ(page.GetTrailingByteCount(1), 5);
  const Bytes b = Encoded(page);
  EXPECT_EQ(Bytes(b.begin() + 13, b.begin() + 21), (Bytes{5, 1, 2, 3, 101, 0, 0, 0}));
  EXPECT_EQ(page.GetCompressedSize(), 8 - 5 + 5);

  TPageData read(1024);
  read.Initialize(Key(8, true, TRAILBYTE_COMPRESS));
  read.Decode(b.data(), b.size());
  EXPECT_EQ(KeyOf(read, 1), key);
}

// For non-unique keys the last four bytes are always stored, and only zeros before them are
// dropped.
TEST(LeafCompression, RecordSuffixOfNonUniqueKeysIsKeptWhole) {
  struct Case {
    uint8_t compression;
    Bytes key;
    Bytes stored;  // after the count bytes, before the number
    uint8_t trailing;
  } cases[] = {
      // zeros before the suffix are dropped, the zero suffix is not
      {TRAILBYTE_COMPRESS, {7, 0, 0, 0, 0, 0, 0, 0, 0}, {7, 0, 0, 0, 0}, 4},
      {TRAILBYTE_COMPRESS, {7, 8, 0, 0, 0, 0, 0, 0, 9}, {7, 8, 0, 0, 0, 9}, 3},
      {BOTH_COMPRESS, {7, 0, 0, 0, 0, 0, 0, 0, 0}, {7, 0, 0, 0, 0}, 4},
  };
  for (const auto& c : cases) {
    const TKeyDescription desc = Key(9, false, c.compression);
    TPageData page = MakePage(desc, EXTERNAL_NODE, {c.key});
    EXPECT_EQ(page.GetTrailingByteCount(1), c.trailing);
    const Bytes b = Encoded(page);
    // With both compressions there are two count bytes, duplicate first and trailing second, so
    // the trailing count is the last of them.
    const size_t counts = c.compression == BOTH_COMPRESS ? 2 : 1;
    EXPECT_EQ(b[13 + counts - 1], c.trailing);
    EXPECT_EQ(Bytes(b.begin() + 13 + counts, b.begin() + 13 + counts + c.stored.size()), c.stored);
    TPageData read(1024);
    read.Initialize(desc);
    read.Decode(b.data(), b.size());
    EXPECT_EQ(KeyOf(read, 1), c.key);
  }
}

TEST(LeafCompression, ShortTailAfterSharedBytesDropsNothing) {
  // Equal field values: the keys differ only in the suffix, so fewer than 5
  // bytes remain after the shared ones and no trailing byte is dropped.
  const TKeyDescription desc = Key(9, false, BOTH_COMPRESS);
  TPageData page = MakePage(desc, EXTERNAL_NODE, {{1, 0, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 0, 0, 1, 0}});
  // The keys share bytes 0 to 6; only 2 of 9 remain, which is too few for any trailing zero to be
  // dropped.
  EXPECT_EQ(page.GetDuplicateByteCount(2), 7);
  EXPECT_EQ(page.GetTrailingByteCount(2), 0);
  TPageData read(1024);
  read.Initialize(desc);
  const Bytes b = Encoded(page);
  read.Decode(b.data(), b.size());
  ExpectSamePage(page, read, "short tail");
}

TEST(LeafCompression, DuplicateCountIsCappedAt254) {
  // The two 300-byte keys share 299 bytes, but the count byte stops at 254; the remaining 46 bytes
  // are stored with the second entry.
  Bytes a(300, 0x41);
  Bytes b = a;
  b[299] = 0x42;
  for (uint8_t compression : {DUPBYTE_COMPRESS, BOTH_COMPRESS}) {
    TPageData page = MakePage(Key(300, true, compression), EXTERNAL_NODE, {a, b});
    EXPECT_EQ(page.GetDuplicateByteCount(2), 254);
    TPageData read(1024);
    read.Initialize(Key(300, true, compression));
    const Bytes stored = Encoded(page);
    read.Decode(stored.data(), stored.size());
    ExpectSamePage(page, read, "cap");
  }
}

TEST(LeafCompression, CountsAreCalculatedOnlyWhereTheTypeUsesThem) {
  // b shares two leading bytes with a, and ends in one zero; the keys are unique, so that zero may
  // be dropped.
  const Bytes a = {5, 5, 0, 0}, b = {5, 5, 5, 0};
  struct Case {
    uint8_t type;
    uint8_t compression;
    uint8_t d, t;
  } cases[] = {
      {EXTERNAL_NODE, NO_COMPRESS, 0, 0},        {EXTERNAL_NODE, DUPBYTE_COMPRESS, 2, 0},
      {EXTERNAL_NODE, TRAILBYTE_COMPRESS, 0, 1}, {EXTERNAL_NODE, BOTH_COMPRESS, 2, 1},
      {INTERNAL_NODE, BOTH_COMPRESS, 0, 0},
  };
  for (const auto& c : cases) {
    TPageData page = MakePage(Key(4, true, c.compression), c.type, {a, b});
    EXPECT_EQ(page.CalculateDuplicateByteCount(2), c.d) << int(c.compression);
    // Trailing zeros are counted only among bytes not already shared, so the duplicate count is
    // passed in.
    EXPECT_EQ(page.CalculateTrailingByteCount(2, page.CalculateDuplicateByteCount(2)), c.t)
        << int(c.compression);
    EXPECT_EQ(page.GetDuplicateByteCount(2), c.d);
    EXPECT_EQ(page.GetTrailingByteCount(2), c.t);
  }
}

// ---- property: encode / decode and bookkeeping ----------------------------------------

// Keys drawn so that neighbours often share leading bytes and end in zeros.
Bytes RandomKey(std::mt19937& rng, uint16_t keySize) {
  Bytes k(keySize, 0);
  std::uniform_int_distribution<int> small(0, 3);
  std::uniform_int_distribution<int> any(0, 255);
  // A random leading part of the key is filled and the rest left zero. Three in four bytes are
  // drawn from 0..3, the other from 0..255, so neighbours often match.
  const int used = std::uniform_int_distribution<int>(0, keySize)(rng);
  for (int i = 0; i < used; ++i) k[i] = static_cast<uint8_t>(small(rng) == 0 ? any(rng) : small(rng));
  // One key in three gets random last four bytes. For keys shorter than four the start index is
  // negative, the loop condition fails at once and nothing is overwritten.
  if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
    for (int i = keySize - 4; i >= 0 && i < keySize; ++i) k[i] = static_cast<uint8_t>(any(rng));
  }
  return k;
}

struct Layout {
  uint8_t type;
  uint8_t compression;
  bool unique;
  bool noStats;
};

std::vector<Layout> AllLayouts() {
  std::vector<Layout> all;
  for (uint8_t type : {ROOT_NODE, INTERNAL_NODE, EXTERNAL_NODE, BOTH_NODE}) {
    // The compression loop covers every value from 0 through BOTH_COMPRESS.
    for (uint8_t compression = 0; compression <= BOTH_COMPRESS; ++compression) {
      for (bool unique : {true, false}) {
        for (bool noStats : {false, true}) all.push_back({type, compression, unique, noStats});
      }
    }
  }
  return all;
}

std::string Describe(const Layout& l, uint16_t keySize) {
  return "type " + std::to_string(l.type) + " compression " + std::to_string(l.compression) +
         (l.unique ? " unique" : " non-unique") + (l.noStats ? " no-stats" : "") + " key " +
         std::to_string(keySize);
}

TEST(PageProperty, FullPagesRoundTripInEveryLayout) {
  // A fixed seed makes every failure reproducible.
  std::mt19937 rng(12345);
  for (const Layout& l : AllLayouts()) {
    for (uint16_t keySize : {1, 3, 5, 9, 37, 300}) {
      // Non-unique layouts are tried only with keys of 5 bytes or more.
      if (!l.unique && keySize < 5) continue;
      const TKeyDescription desc = Key(keySize, l.unique, l.compression, l.noStats);
      const std::string what = Describe(l, keySize);
      std::vector<Bytes> keys;
      for (int i = 0; i < 400; ++i) keys.push_back(RandomKey(rng, keySize));
      // Sorting makes neighbours share leading bytes, so duplicate counts are exercised as on a
      // real page.
      std::sort(keys.begin(), keys.end());

      TPageData page(1024);
      page.Initialize(desc);
      page.SetPageType(l.type);
      // Nonzero links check that both header numbers survive the round trip.
      page.SetLeftNumber(17);
      page.SetRightNumber(-3);
      // Fill until the page overflows, then take the last key back out.
      for (const Bytes& k : keys) {
        int32_t at = page.GetNumberOfKeys();
        page.InsertKey(k.data(), at);
        page.SetRecordNumber(at, static_cast<int32_t>(rng()));
        page.SetLowerKeyCount(at, static_cast<int32_t>(rng()));
        page.CalculateCompressedSize(at, true);
        if (page.PageDataOverflowed()) {
          // Undoing the last insert takes its size back first, then removes the entry, leaving the
          // page just under full.
          page.CalculateCompressedSize(at, false);
          page.DeleteKey(at);
          break;
        }
      }
      ASSERT_FALSE(page.PageDataOverflowed()) << what;
      ASSERT_GT(page.GetNumberOfKeys(), 0) << what;

      const Bytes stored = Encoded(page);
      TPageData read(1024);
      read.Initialize(desc);
      read.Decode(stored.data(), stored.size());
      ExpectSamePage(page, read, what);
      // The compressed size in the header is compared only on pages that compress.
      if (page.IsCompressing()) {
        EXPECT_EQ(GetU16(&stored[11]), page.GetCompressedSize()) << what;
      }
      // Re-encoding the decoded page must reproduce every byte, including the unused end of the
      // area.
      EXPECT_EQ(Encoded(read), stored) << what;
    }
  }
}

// Keeps a sorted vector as a model and checks, after each step, that the incrementally kept
// compressed size matches a full recalculation.
TEST(PageProperty, CompressedSizeFollowsRandomInsertsAndDeletes) {
  std::mt19937 rng(777);
  for (uint8_t compression = DUPBYTE_COMPRESS; compression <= BOTH_COMPRESS; ++compression) {
    for (bool unique : {true, false}) {
      const uint16_t keySize = 12;
      const TKeyDescription desc = Key(keySize, unique, compression);
      TPageData page(4096);
      page.Initialize(desc);
      page.SetPageType(EXTERNAL_NODE);
      std::vector<Bytes> model;
      for (int step = 0; step < 1500; ++step) {
        // A delete needs a key, so an empty model always inserts. An overflowed page always
        // deletes; otherwise inserts win six times in ten, which holds the page near full.
        const bool insert = model.empty() ||
                            (!page.PageDataOverflowed() && std::uniform_int_distribution<int>(0, 9)(rng) < 6);
        if (insert) {
          const Bytes k = RandomKey(rng, keySize);
          // The lower_bound offset is the number of smaller keys, which is the position after
          // which InsertKey puts the new key.
          const auto pos = std::lower_bound(model.begin(), model.end(), k);
          int32_t at = static_cast<int32_t>(pos - model.begin());
          model.insert(pos, k);
          page.InsertKey(k.data(), at);
          page.CalculateCompressedSize(at, true);
        } else {
          // Page positions are 1-based, so the model index is one less.
          int32_t at = std::uniform_int_distribution<int32_t>(1, static_cast<int32_t>(model.size()))(rng);
          model.erase(model.begin() + (at - 1));
          page.CalculateCompressedSize(at, false);
          page.DeleteKey(at);
        }
        // A deletion changes what the next entry shares with its new neighbour, so every entry's
        // stored counts are checked against fresh calculations, not only the total.
        TPageData check = page;
        check.RecalculateTotalCompressedSize();
        ASSERT_EQ(page.GetCompressedSize(), check.GetCompressedSize()) << "step " << step;
        for (int32_t k = 1; k <= page.GetNumberOfKeys(); ++k) {
          const uint8_t d = page.CalculateDuplicateByteCount(k);
          ASSERT_EQ(page.GetDuplicateByteCount(k), d) << "step " << step << " key " << k;
          ASSERT_EQ(page.GetTrailingByteCount(k), page.CalculateTrailingByteCount(k, d));
        }
      }
      // The page must hold the model's keys in the same order.
      ASSERT_EQ(page.GetNumberOfKeys(), model.size());
      for (size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(KeyOf(page, int32_t(i + 1)), model[i]);
      }
      const Bytes stored = Encoded(page);
      EXPECT_EQ(GetU16(&stored[11]), page.GetCompressedSize());
    }
  }
}

// ---- damaged pages ----------------------------------------------------------------------

class DamagedPage : public ::testing::Test {
 protected:
  // Decodes into a fresh page and returns 0 on success or the engine's error code.
  uint16_t DecodeCode(const TKeyDescription& desc, const Bytes& stored) {
    TPageData page(1024);
    page.Initialize(desc);
    return ErrorCodeOf([&] { page.Decode(stored.data(), stored.size()); });
  }
};

TEST_F(DamagedPage, CountsAndLengthsOutsideTheKeyOrAreaAreRefused) {
  const TKeyDescription type1 = Key(6, true, DUPBYTE_COMPRESS);
  const TKeyDescription type3 = Key(10, false, BOTH_COMPRESS);
  TPageData one = MakePage(type1, EXTERNAL_NODE, {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 7}});
  TPageData three =
      MakePage(type3, EXTERNAL_NODE, {{1, 1, 1, 0, 0, 0, 0, 0, 0, 1}, {1, 2, 0, 0, 0, 0, 0, 0, 0, 2}});
  const Bytes goodOne = Encoded(one);
  const Bytes goodThree = Encoded(three);
  ASSERT_EQ(DecodeCode(type1, goodOne), 0);
  ASSERT_EQ(DecodeCode(type3, goodThree), 0);
  // Second entry of the type-1 page starts at 13 + 1 + 6 + 4 = 24.
  ASSERT_EQ(goodOne[24], 5);
  // Second entry of the type-3 page starts at 13 + 2 + (10 - 3) + 4 = 26.
  ASSERT_EQ(goodThree[26], 1);

  struct Case {
    const char* what;
    TKeyDescription desc;
    Bytes base;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"duplicate count above the key size", type1, goodOne, [](Bytes& b) { b[24] = 7; }},
      {"trailing count above the key size", type3, goodThree, [](Bytes& b) { b[27] = 11; }},
      {"counts together above the key size", type3, goodThree,
       [](Bytes& b) {
         b[26] = 5;
         b[27] = 6;
       }},
      {"trailing zeros reaching into the suffix", type3, goodThree, [](Bytes& b) { b[27] = 6; }},
      {"first entry sharing bytes", type3, goodThree, [](Bytes& b) { b[13] = 1; }},
      {"more keys than the area holds", type1, goodOne, [](Bytes& b) { PutU16(&b[1], 60000); }},
      // Entries of at least 5 bytes could fit, but the zeros after the two
      // real entries decode as full 11-byte entries.
      {"last entry running past the area", type1, goodOne, [](Bytes& b) { PutU16(&b[1], (1024 - 13) / 5); }},
      {"unknown page type with keys", type1, goodOne, [](Bytes& b) { b[0] = 9; }},
  };
  for (const auto& c : cases) {
    Bytes b = c.base;
    c.damage(b);
    EXPECT_EQ(DecodeCode(c.desc, b), VORLEX_INDEXCORRUPT) << c.what;
  }
}

TEST_F(DamagedPage, UnknownCompressionTypeIsRefused) {
  TPageData page = MakePage(Key(4, true, NO_COMPRESS), EXTERNAL_NODE, {{1, 2, 3, 4}});
  const Bytes stored = Encoded(page);
  // Compression type 7 is outside the known types.
  EXPECT_EQ(DecodeCode(Key(4, true, 7), stored), VORLEX_INDEXCORRUPT);
}

TEST_F(DamagedPage, FailedDecodeLeavesThePageAsItWas) {
  const TKeyDescription desc = Key(4, true, NO_COMPRESS);
  TPageData page = MakePage(desc, EXTERNAL_NODE, {{1, 2, 3, 4}});
  Bytes stored = Encoded(page);
  // 500 entries of 4-byte keys with 4-byte numbers need 4000 bytes, which is far more than the
  // 1011-byte area.
  PutU16(&stored[1], 500);
  TPageData copy = page;
  EXPECT_EQ(ErrorCodeOf([&] { page.Decode(stored.data(), stored.size()); }), VORLEX_INDEXCORRUPT);
  // The page still holds its single key and header after the failed decode.
  ExpectSamePage(copy, page, "after failure");
}

TEST_F(DamagedPage, RandomBytesNeverReadOutsideThePage) {
  std::mt19937 rng(99);
  for (const Layout& l : AllLayouts()) {
    const TKeyDescription desc = Key(9, l.unique, l.compression, l.noStats);
    for (int round = 0; round < 40; ++round) {
      Bytes b(1024);
      // Mostly bytes 0 to 2, so counts and shared lengths often look plausible; page types 0 to 5
      // and counts under 300.
      for (auto& x : b) x = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 3);
      b[0] = static_cast<uint8_t>(rng() % 6);
      PutU16(&b[1], static_cast<uint16_t>(rng() % 300));
      TPageData page(1024);
      page.Initialize(desc);
      const uint16_t code = ErrorCodeOf([&] { page.Decode(b.data(), b.size()); });
      // Random bytes may decode or be refused, but no other error is allowed.
      EXPECT_TRUE(code == 0 || code == VORLEX_INDEXCORRUPT);
      if (code == 0 && !page.IsDataPage()) {
        // Whatever decoded encodes again within the page.
        Bytes out(1024);
        // Encode throws on an overflowed page, so this checks that every page accepted by Decode
        // fits its area again.
        page.Encode(out.data(), out.size());
      }
    }
  }
}

TEST_F(DamagedPage, OverfullPageIsNotWritten) {
  const TKeyDescription desc = Key(100, true, NO_COMPRESS);
  TPageData page(1024);
  page.Initialize(desc);
  page.SetPageType(EXTERNAL_NODE);
  Bytes k(100, 1);
  for (int i = 0; i < 10; ++i) {
    int32_t at = page.GetNumberOfKeys();
    page.InsertKey(k.data(), at);
  }
  // Each entry is a 100-byte key plus 4 bytes, so 1011 / 104 = 9 fit, and the tenth overflows by
  // count.
  EXPECT_EQ(page.GetMaximumKeys(), 1011 / 104);
  EXPECT_TRUE(page.PageDataOverflowed());
  Bytes out(1024);
  // Encode refuses an overflowed page instead of writing past its area.
  EXPECT_EQ(ErrorCodeOf([&] { page.Encode(out.data(), out.size()); }), VORLEX_INDEXCORRUPT);
}

// ---- entry operations ----------------------------------------------------------------------

TEST(PageEntries, InsertAndDeletePositions) {
  TPageData page(1024);
  page.Initialize(Key(2, true, NO_COMPRESS));
  page.SetPageType(BOTH_NODE);
  // Record number 1 of an empty page reads as 0 rather than throwing.
  EXPECT_EQ(page.GetRecordNumber(1), 0);  // empty page

  const uint8_t a[] = {1, 1}, b[] = {2, 2}, c[] = {3, 3};
  int32_t at = 0;
  // Position 0 inserts in front; at comes back as 1.
  page.InsertKey(c, at);
  EXPECT_EQ(at, 1);
  at = 0;
  page.InsertKey(a, at);
  EXPECT_EQ(at, 1);
  // Inserting after position 1 puts b second and sets at to 2.
  page.InsertKey(b, at);
  EXPECT_EQ(at, 2);
  ASSERT_EQ(page.GetNumberOfKeys(), 3);
  EXPECT_EQ(KeyOf(page, 1), (Bytes{1, 1}));
  EXPECT_EQ(KeyOf(page, 2), (Bytes{2, 2}));
  EXPECT_EQ(KeyOf(page, 3), (Bytes{3, 3}));
  EXPECT_EQ(page.GetRecordNumber(2), 0);  // only the key is copied

  // Inserting a copy of one of the page's own keys.
  at = 3;
  // The source points into the page's own storage, and the copy must still give its bytes once
  // entries shift.
  page.InsertKey(page.GetKey(1), at);
  EXPECT_EQ(KeyOf(page, 4), (Bytes{1, 1}));

  at = 4;
  page.DeleteKey(at);
  // Deleting the last entry leaves at equal to the new count.
  EXPECT_EQ(at, 3);  // clamped to the new count
  at = 1;
  page.DeleteKey(at);
  EXPECT_EQ(at, 1);
  EXPECT_EQ(KeyOf(page, 1), (Bytes{2, 2}));

  // Writing the same bytes reports no change; different bytes report true.
  EXPECT_FALSE(page.UpdateKey(b, 1));
  EXPECT_TRUE(page.UpdateKey(a, 1));
  EXPECT_EQ(KeyOf(page, 1), (Bytes{1, 1}));

  // With two keys only positions 1 and 2 are valid.
  for (int32_t bad : {0, 3, -1}) {
    EXPECT_EQ(ErrorCodeOf([&] { page.GetKey(bad); }), VORLEX_INDEXCORRUPT) << bad;
    EXPECT_EQ(ErrorCodeOf([&] { page.SetRecordNumber(bad, 1); }), VORLEX_INDEXCORRUPT) << bad;
  }
  at = 3;
  // Inserting after position 3 of a two-key page throws and leaves the count at 2.
  EXPECT_EQ(ErrorCodeOf([&] { page.InsertKey(a, at); }), VORLEX_INDEXCORRUPT);
  EXPECT_EQ(page.GetNumberOfKeys(), 2);
}

TEST(PageEntries, LowerKeyCounts) {
  const std::vector<Bytes> keys = {{1}, {2}, {3}};
  TPageData upper = MakePage(Key(1, true, NO_COMPRESS), ROOT_NODE, keys);
  // MakePage set counts 1001, 1002, 1003.
  EXPECT_EQ(upper.GetTotalLowerKeyCount(), 3006);
  EXPECT_EQ(upper.GetPageKeyCount(1), 0);
  EXPECT_EQ(upper.GetPageKeyCount(3), 2003);
  EXPECT_EQ(upper.GetPageKeyCount(9), 3006);
  EXPECT_TRUE(upper.IncLowerKeyCount(2));
  EXPECT_TRUE(upper.DecLowerKeyCount(3));
  EXPECT_EQ(upper.GetLowerKeyCount(2), 1003);
  EXPECT_EQ(upper.GetLowerKeyCount(3), 1002);

  TPageData leaf = MakePage(Key(1, true, NO_COMPRESS), EXTERNAL_NODE, keys);
  // Leaf pages report a count of 1 for each key and refuse changes, so the total equals the number
  // of keys.
  EXPECT_EQ(leaf.GetLowerKeyCount(2), 1);
  EXPECT_FALSE(leaf.SetLowerKeyCount(2, 50));
  EXPECT_FALSE(leaf.IncLowerKeyCount(2));
  EXPECT_EQ(leaf.GetTotalLowerKeyCount(), 3);
  EXPECT_EQ(leaf.GetPageKeyCount(3), 2);

  TPageData noStats = MakePage(Key(1, true, NO_COMPRESS, true), INTERNAL_NODE, keys);
  // Without statistics an upper page keeps no counts: 0 everywhere and every change refused.
  EXPECT_EQ(noStats.GetLowerKeyCount(1), 0);
  EXPECT_FALSE(noStats.IncLowerKeyCount(1));
  EXPECT_EQ(noStats.GetTotalLowerKeyCount(), 0);

  TPageData empty(1024);
  empty.Initialize(Key(1, true, NO_COMPRESS));
  EXPECT_FALSE(empty.IncLowerKeyCount(1));
  EXPECT_EQ(empty.GetLowerKeyCount(1), 0);
  EXPECT_EQ(empty.GetTotalLowerKeyCount(), 0);
}

// The sum of the lower-key counts is kept along with the changes; every
// position's count of the entries before it must stay what a plain sum over
// the page gives, through inserts, removals, count changes, copies and
// decodes, whichever side of the page the position lies on.
TEST(PageEntries, KeptCountTotalsFollowEveryChange) {
  std::mt19937 rng(13);
  const TKeyDescription key = Key(2, true, NO_COMPRESS);
  TPageData page(4096);
  page.Initialize(key);
  page.SetPageType(INTERNAL_NODE);
  auto plainSum = [&](int32_t before) {
    int64_t sum = 0;
    for (int32_t k = 1; k <= before && k <= page.GetNumberOfKeys(); ++k) sum += page.GetLowerKeyCount(k);
    return sum;
  };
  for (int step = 0; step < 3000; ++step) {
    const int32_t n = page.GetNumberOfKeys();
    const int op = static_cast<int>(rng() % 6);
    // Deletes and count changes need a key, so an empty page always inserts.
    if (op <= 1 || n == 0) {
      // Insert at a random place (keys need not be ordered for the counts).
      const Bytes k = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
      int32_t at = n == 0 ? 0 : static_cast<int32_t>(rng() % (n + 1));
      // Inserts stop at 200 entries, which keeps the page within its 4096 bytes.
      if (n < 200) {
        page.InsertKey(k.data(), at);
        page.SetLowerKeyCount(at, static_cast<int32_t>(rng() % 1000));
      }
    } else if (op == 2) {
      int32_t at = 1 + static_cast<int32_t>(rng() % n);
      page.DeleteKey(at);
    } else if (op == 3) {
      const int32_t at = 1 + static_cast<int32_t>(rng() % n);
      if (rng() % 2) {
        page.IncLowerKeyCount(at);
      } else {
        page.DecLowerKeyCount(at);
      }
    } else if (op == 4) {
      page.SetLowerKeyCount(1 + static_cast<int32_t>(rng() % n), static_cast<int32_t>(rng() % 100000));
    } else {
      // A copy, and the stored form read back, carry the same counts.
      TPageData copy = page;
      ASSERT_EQ(copy.GetTotalLowerKeyCount(), page.GetTotalLowerKeyCount());
      TPageData read(4096);
      read.Initialize(key);
      read.Decode(Encoded(page).data(), 4096);
      // n is the count before this step, and this branch changes nothing, so it still matches the
      // page.
      ASSERT_EQ(read.GetTotalLowerKeyCount(), plainSum(n));
    }
    const int32_t count = page.GetNumberOfKeys();
    ASSERT_EQ(page.GetTotalLowerKeyCount(), plainSum(count)) << "step " << step;
    // The positions probe both halves, both ends, one past the end (the whole total) and a random
    // one; on an empty page all sums are 0.
    for (int32_t k : {1, count / 2, count / 2 + 1, count, count + 1, 1 + static_cast<int32_t>(rng() % (count + 1))}) {
      ASSERT_EQ(page.GetPageKeyCount(k), plainSum(k - 1)) << "step " << step << ", position " << k;
    }
  }
}

// A page's change stamp tells a holder of a copy whether its copy is still
// current: a copy has its source's stamp, every change and every decode
// gives a new one, and pages built alike still differ.
TEST(PageEntries, ChangeStampsTellWhetherACopyIsCurrent) {
  const std::vector<Bytes> keys = {{1}, {2}, {3}};
  TPageData page = MakePage(Key(1, true, NO_COMPRESS), EXTERNAL_NODE, keys);
  const TPageData twin = MakePage(Key(1, true, NO_COMPRESS), EXTERNAL_NODE, keys);
  // Two pages built alike still carry different stamps.
  EXPECT_NE(page.ChangeStamp(), twin.ChangeStamp());
  const std::vector<std::pair<const char*, std::function<bool(TPageData&)>>> changes = {
      {"record number", [](TPageData& p) { return p.SetRecordNumber(2, 77); }},
      {"key", [](TPageData& p) { const uint8_t k = 9; return p.UpdateKey(&k, 3); }},
      {"insert", [](TPageData& p) { const uint8_t k = 4; int32_t at = 3; p.InsertKey(&k, at); return true; }},
      {"delete", [](TPageData& p) { int32_t at = 1; p.DeleteKey(at); return true; }},
      {"right link", [](TPageData& p) { return p.SetRightNumber(12); }},
      {"left link", [](TPageData& p) { return p.SetLeftNumber(11); }},
      {"key count", [](TPageData& p) { return p.SetNumberOfKeys(1); }},
      {"decode", [](TPageData& p) { const Bytes stored = Encoded(p); p.Decode(stored.data(), stored.size()); return true; }},
      {"marked", [](TPageData& p) { p.MarkDirty(); return true; }},
  };
  // The changes apply in turn to the same page; each must report a real change, including
  // SetNumberOfKeys(1) after the earlier inserts and deletes.
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    const TPageData copy = page;
    EXPECT_EQ(copy.ChangeStamp(), page.ChangeStamp());
    ASSERT_TRUE(change(page));
    EXPECT_NE(copy.ChangeStamp(), page.ChangeStamp());
  }
  // A setter that changes nothing keeps the stamp.
  const uint64_t stamp = page.ChangeStamp();
  EXPECT_FALSE(page.SetRightNumber(page.GetRightNumber()));
  EXPECT_EQ(page.ChangeStamp(), stamp);
}

TEST(PageEntries, CapacityAndOverflow) {
  struct Case {
    uint8_t type;
    bool noStats;
    int32_t maximum;
  } cases[] = {
      {ROOT_NODE, false, 1011 / 28},
      {INTERNAL_NODE, true, 1011 / 24},
      {EXTERNAL_NODE, false, 1011 / 24},
      {BOTH_NODE, true, 1011 / 24},
  };
  for (const auto& c : cases) {
    TPageData page(1024);
    page.Initialize(Key(20, true, NO_COMPRESS, c.noStats));
    page.SetPageType(c.type);
    EXPECT_EQ(page.GetMaximumKeys(), c.maximum);
    // Setting the count directly checks overflow by count alone, with no keys written.
    page.SetNumberOfKeys(static_cast<uint16_t>(c.maximum));
    EXPECT_FALSE(page.PageDataOverflowed());
    page.SetNumberOfKeys(static_cast<uint16_t>(c.maximum + 1));
    EXPECT_TRUE(page.PageDataOverflowed());
  }
  // A compressing leaf overflows by bytes, not by count.
  TPageData page(1024);
  page.Initialize(Key(20, true, TRAILBYTE_COMPRESS));
  page.SetPageType(EXTERNAL_NODE);
  Bytes zero(20, 0);
  for (int i = 0; i < 150; ++i) {
    int32_t at = page.GetNumberOfKeys();
    page.InsertKey(zero.data(), at);
    page.CalculateCompressedSize(at, true);
  }
  // A 20-byte all-zero key drops all 20 bytes, so each entry is 5 bytes: 150 × 5 = 750 fits in
  // 1011, although it is well past 42 entries.
  EXPECT_EQ(page.GetCompressedSize(), 150 * 5);  // t = 20: count byte + number
  EXPECT_FALSE(page.PageDataOverflowed());
  for (int i = 0; i < 60; ++i) {
    int32_t at = page.GetNumberOfKeys();
    page.InsertKey(zero.data(), at);
    page.CalculateCompressedSize(at, true);
  }
  // 210 × 5 = 1050 bytes exceed the 1011-byte area.
  EXPECT_TRUE(page.PageDataOverflowed());
}

TEST(PageEntries, SettersReportChangesAndMarkDirty) {
  TPageData page = MakePage(Key(2, true, NO_COMPRESS), EXTERNAL_NODE, {{1, 2}});
  const Bytes stored = Encoded(page);
  // Decoding clears the dirty flag, so the checks below start from a clean page.
  page.Decode(stored.data(), stored.size());
  EXPECT_FALSE(page.Dirty());
  // Each of these values equals what the page already holds, so nothing changes and the page stays
  // clean.
  EXPECT_FALSE(page.SetLeftNumber(0));
  EXPECT_FALSE(page.SetRecordNumber(1, 101));
  EXPECT_FALSE(page.SetPageType(EXTERNAL_NODE));
  EXPECT_FALSE(page.Dirty());
  EXPECT_TRUE(page.SetRightNumber(8));
  EXPECT_TRUE(page.Dirty());
  page.ClearDirty();
  EXPECT_TRUE(page.SetRecordNumber(1, 5));
  EXPECT_TRUE(page.Dirty());
}

TEST(PageEntries, DataPagesKeepTheirAreaByteForByte) {
  TPageData page(1024);
  page.Initialize(Key(68, false, BOTH_COMPRESS, true));
  page.SetPageType(DATA_NODE);
  // A data page's area is the whole 1011 bytes after the header, whatever key description is set.
  ASSERT_EQ(page.DataArea().size(), 1011u);
  for (size_t i = 0; i < 1011; ++i) page.DataArea()[i] = static_cast<uint8_t>(i * 7);
  page.SetNumberOfKeys(3);
  const Bytes stored = Encoded(page);
  EXPECT_EQ(stored[0], DATA_NODE);
  // The area's last byte, at offset 13 + 1010, is stored as given.
  EXPECT_EQ(stored[13 + 1010], static_cast<uint8_t>(1010 * 7));
  TPageData read(1024);
  read.Initialize(Key(68, false, BOTH_COMPRESS, true));
  read.Decode(stored.data(), stored.size());
  EXPECT_EQ(read.GetNumberOfKeys(), 3);
  EXPECT_TRUE(std::equal(read.DataArea().begin(), read.DataArea().end(), page.DataArea().begin()));
  // A data page has no key entries, so asking for one is refused.
  EXPECT_EQ(ErrorCodeOf([&] { read.GetKey(1); }), VORLEX_INDEXCORRUPT);
}

// ---- free-page chain ---------------------------------------------------------------------------

TEST(FreePages, FreedPagesAreReusedLastFreedFirst) {
  TIndexDefinitions defs;
  defs.Clear();
  defs.SetNextEndingPage(2);  // one page in the file
  const TKeyDescription desc = Key(5, true, NO_COMPRESS);
  TPageData p1 = MakePage(desc, BOTH_NODE, {{1, 2, 3, 4, 5}});

  // Releasing pushes page 1 onto the chain: it becomes the head, is emptied and links to the old
  // head, 0, which ends the chain.
  ReleasePage(defs, 1, p1);
  EXPECT_EQ(defs.GetNextFreePage(), 1);
  EXPECT_EQ(p1.GetRightNumber(), 0);
  EXPECT_EQ(p1.GetNumberOfKeys(), 0);
  EXPECT_EQ(defs.GetNextFreePageNumber(), 1);
  // A page already at the head of the chain cannot be released a second time.
  EXPECT_EQ(ErrorCodeOf([&] { ReleasePage(defs, 1, p1); }), VORLEX_INDEXCORRUPT);  // twice

  TakeFreePage(defs, 1, p1, desc);
  EXPECT_EQ(defs.GetNextFreePage(), 0);
  // With the chain empty, the next page handed out is the ending page, 2.
  EXPECT_EQ(defs.GetNextFreePageNumber(), 2);
  // Taking a free page sets its key description to the one passed.
  EXPECT_EQ(p1.KeyDescription(), desc);

  defs.SetNextEndingPage(4);
  TPageData p2(1024), p3(1024);
  ReleasePage(defs, 2, p2);
  ReleasePage(defs, 3, p3);
  // Page 3 links to the previous head, page 2.
  EXPECT_EQ(p3.GetRightNumber(), 2);
  EXPECT_EQ(defs.GetNextFreePageNumber(), 3);
  TakeFreePage(defs, 3, p3, desc);
  EXPECT_EQ(defs.GetNextFreePageNumber(), 2);
  TakeFreePage(defs, 2, p2, desc);
  // Pages come back last freed first, and then the ending page, 4, is handed out.
  EXPECT_EQ(defs.GetNextFreePageNumber(), 4);
}

TEST(FreePages, DamagedChainIsRefused) {
  const TKeyDescription desc = Key(5, true, NO_COMPRESS);
  struct Case {
    const char* what;
    int32_t right;
    bool withKeys;
  } cases[] = {
      {"head still holds keys", 0, true},
      {"head links past the end", 9, false},
      {"head links to itself", 2, false},
      {"head links to a negative page", -4, false},
  };
  for (const auto& c : cases) {
    TIndexDefinitions defs;
    defs.Clear();
    // Valid links lie between 0 and the ending page 5, and must not point to the head itself.
    defs.SetNextEndingPage(5);
    defs.SetNextFreePage(2);
    TPageData head = c.withKeys ? MakePage(desc, EXTERNAL_NODE, {{1, 1, 1, 1, 1}}) : TPageData(1024);
    head.SetRightNumber(c.right);
    EXPECT_EQ(ErrorCodeOf([&] { TakeFreePage(defs, 2, head, desc); }), VORLEX_INDEXCORRUPT) << c.what;
    // A refused take leaves the chain's head where it was.
    EXPECT_EQ(defs.GetNextFreePage(), 2) << c.what;
  }
}

}  // namespace
}  // namespace vorlex
