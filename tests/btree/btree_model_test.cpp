// Random sequences of insertions, deletions, updates and searches checked
// against a sorted reference and the tree's structural rules, for every key
// compression, unique and non-unique keys, with and without key statistics,
// on small pages with large keys so that trees grow and shrink several levels.
// Failures are injected into page fetches and allocations along the way.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <sstream>

#include "btree/memstore.h"
#include "engine/index/btree.h"

namespace vorlex::test {
namespace {

constexpr uint8_t kPos = 2;

struct TModelConfig {
  uint16_t FieldBytes;  // key bytes before the record suffix
  bool Unique;
  uint8_t Compression;
  bool NoStatistics;
  uint32_t PageSize;
  int Operations;
  // Keys the index grows to first; it then empties, grows to two thirds of
  // that and empties again.
  size_t Target = 260;
};

std::string ConfigName(const ::testing::TestParamInfo<TModelConfig>& info) {
  const TModelConfig& c = info.param;
  std::ostringstream s;
  s << "Key" << c.FieldBytes << (c.Unique ? "Unique" : "NonUnique") << "Compression" << int(c.Compression)
    << (c.NoStatistics ? "NoStats" : "") << "Page" << c.PageSize;
  return s.str();
}

class BTreeModelTest : public ::testing::TestWithParam<TModelConfig> {
 protected:
  BTreeModelTest()
      : FConfig(GetParam()),
        FKeySize(static_cast<uint16_t>(FConfig.FieldBytes + (FConfig.Unique ? 0 : KEY_RECORDID_SUFFIX_SIZE))),
        FStore(FConfig.PageSize, MakeIndex(FKeySize, FConfig.Unique, FConfig.Compression, FConfig.NoStatistics), kPos),
        FTree(FStore),
        FChecker(FStore, kPos),
        FRng(1234u + FConfig.FieldBytes * 7u + FConfig.Compression * 131u + (FConfig.Unique ? 1u : 0u) +
             (FConfig.NoStatistics ? 17u : 0u)) {
    FTree.SetIndex(kPos, FStore.Definitions().GetKeyDescription(kPos), "ByName");
  }

  uint32_t Random(uint32_t bound) { return std::uniform_int_distribution<uint32_t>(0, bound - 1)(FRng); }

  // Keys with shared prefixes and runs of trailing zeros, so that both
  // compressions have something to work on; a small value space so that a
  // unique index meets duplicates.
  TKey NewKey(int32_t recordId) {
    TKey key(FKeySize, 0);
    key[0] = 1;
    if (FConfig.FieldBytes > 1) key[1] = static_cast<uint8_t>(0x10 * (1 + Random(3)));
    const uint32_t room = FConfig.FieldBytes > 2 ? FConfig.FieldBytes - 2u : 0u;
    uint32_t length = 0;
    switch (Random(4)) {
      case 0:
        length = room;  // no trailing zeros
        break;
      case 1:
        length = std::min<uint32_t>(room, 1 + Random(3));
        break;
      default:
        length = room ? Random(room + 1) : 0;
        break;
    }
    for (uint32_t i = 0; i < length; ++i) key[2 + i] = static_cast<uint8_t>('a' + Random(i < 6 ? 3 : 26));
    if (!FConfig.Unique) {
      for (int i = 0; i < 4; ++i) {
        key[FConfig.FieldBytes + i] = static_cast<uint8_t>(static_cast<uint32_t>(recordId) >> (8 * (3 - i)));
      }
      if (Random(8) == 0) std::fill(key.end() - 4, key.end(), 0);  // a zero suffix is stored whole
    }
    return key;
  }

  std::map<TKey, int32_t>::iterator RandomEntry() {
    auto it = FExpected.begin();
    std::advance(it, Random(static_cast<uint32_t>(FExpected.size())));
    return it;
  }

  void Insert() {
    const int32_t record = ++FNextRecord;
    const TKey key = NewKey(record);
    if (FExpected.count(key)) {
      EXPECT_EQ(RaisedCode([&] { FTree.AddIndexKey(key.data(), record); }),
                FConfig.Unique ? VORLEX_KEYVIOL : VORLEX_INDEXCORRUPT);
      return;
    }
    EXPECT_FALSE(FTree.CheckForKeyViolation(key.data()));
    FTree.AddIndexKey(key.data(), record);
    FExpected[key] = record;
  }

  void Remove() {
    if (FExpected.empty()) return;
    const auto it = RandomEntry();
    FTree.RemoveIndexKey(it->first.data());
    FExpected.erase(it);
  }

  void RemoveMissing() {
    const TKey key = NewKey(++FNextRecord);
    if (FExpected.count(key)) return;
    EXPECT_EQ(RaisedCode([&] { FTree.RemoveIndexKey(key.data()); }), VORLEX_INDEXCORRUPT);
  }

  void Update() {
    if (FExpected.empty()) return;
    const auto it = RandomEntry();
    const TKey oldKey = it->first;
    const int32_t record = it->second;
    TKey newKey = NewKey(record);
    if (!FConfig.Unique) std::copy(oldKey.end() - 4, oldKey.end(), newKey.end() - 4);
    if (newKey == oldKey) return;
    if (FExpected.count(newKey)) {
      EXPECT_EQ(RaisedCode([&] { FTree.UpdateIndexKey(oldKey.data(), newKey.data(), record); }),
                FConfig.Unique ? VORLEX_KEYVIOL : VORLEX_INDEXCORRUPT);
      return;
    }
    FTree.UpdateIndexKey(oldKey.data(), newKey.data(), record);
    FExpected.erase(oldKey);
    FExpected[newKey] = record;
  }

  void Search() {
    if (!FExpected.empty() && Random(2) == 0) {
      EXPECT_TRUE(FTree.SearchIndexKeys(RandomEntry()->first.data()));
    } else {
      const TKey key = NewKey(++FNextRecord);
      EXPECT_EQ(FTree.SearchIndexKeys(key.data()), FExpected.count(key) == 1);
    }
  }

  // Runs an insertion or deletion with a failure injected after `after`
  // page operations; every page must be released whatever happens. A failure
  // before the leaf is reached must leave the tree as it was. The store is
  // put back as it was afterwards.
  void InjectFailure() {
    int height = 0;
    for (int32_t number = FStore.GetRootPage(kPos); number != 0; ++height) {
      const TPageData& page = FStore.Page(number);
      number = page.IsLeaf() ? 0 : page.GetRecordNumber(1);
    }
    const TMemoryPageStore saved = FStore;
    const uint32_t after = Random(static_cast<uint32_t>(3 * height + 8));
    const bool insert = FExpected.empty() || Random(2) == 0;
    const TKey key = insert ? NewKey(++FNextRecord) : RandomEntry()->first;
    if (insert && FExpected.count(key)) return;
    FStore.FailAfter(after);
    const uint16_t code = RaisedCode([&] {
      if (insert) {
        FTree.AddIndexKey(key.data(), FNextRecord);
      } else {
        FTree.RemoveIndexKey(key.data());
      }
    });
    FStore.FailAfter(-1);
    EXPECT_EQ(FStore.PinnedPages(), 0) << "after a failure at operation " << after;
    EXPECT_TRUE(code == 0 || code == VORLEX_READERR) << code;
    if (code == VORLEX_READERR && int(after) < height) FChecker.Check(FExpected);
    FStore = saved;
  }

  const TModelConfig FConfig;
  const uint16_t FKeySize;
  TMemoryPageStore FStore;
  TIndexTree FTree;
  TTreeChecker FChecker;
  std::mt19937 FRng;
  std::map<TKey, int32_t> FExpected;
  int32_t FNextRecord = 0;
};

TEST_P(BTreeModelTest, RandomOperationsKeepTheTreeSound) {
  // The index grows to `target` keys and is then emptied, twice over, with
  // mixed operations all the way.
  const size_t targets[] = {FConfig.Target, 0, FConfig.Target * 2 / 3, 0};
  size_t phase = 0;
  int maxHeight = 0;
  int height = 0;
  bool emptied = false;
  for (int op = 1; op <= FConfig.Operations; ++op) {
    const size_t target = targets[phase % std::size(targets)];
    const bool growing = FExpected.size() < target;
    const uint32_t r = Random(100);
    SCOPED_TRACE(::testing::Message() << "operation " << op << " kind " << r << " keys " << FExpected.size());
    if (r < (growing ? 60u : 25u)) {
      Insert();
    } else if (r < 88) {
      Remove();
    } else if (r < 93) {
      Update();
    } else if (r < 96) {
      RemoveMissing();
    } else {
      Search();
    }
    if ((growing && FExpected.size() >= target) || (!growing && FExpected.size() <= target)) {
      if (target == 0 && FExpected.empty()) {
        EXPECT_EQ(FStore.GetRootPage(kPos), 0);
        emptied = true;
      }
      ++phase;
    }
    if (op % 5 == 0) {
      height = FChecker.Check(FExpected);
      maxHeight = std::max(maxHeight, height);
    }
    if (op % 37 == 0) InjectFailure();
    if (HasFailure()) FAIL() << "after operation " << op;
  }
  FChecker.Check(FExpected);
  EXPECT_GE(maxHeight, 3) << "the tree never grew past two levels";
  EXPECT_TRUE(emptied);
}

INSTANTIATE_TEST_SUITE_P(
    , BTreeModelTest,
    ::testing::Values(
        // Mid-size keys: leaves and upper pages of 6 entries without compression.
        TModelConfig{150, true, NO_COMPRESS, false, MIN_PAGE_SIZE, 2500},
        TModelConfig{150, false, NO_COMPRESS, false, MIN_PAGE_SIZE, 2500},
        TModelConfig{150, true, DUPBYTE_COMPRESS, false, MIN_PAGE_SIZE, 2500},
        TModelConfig{150, false, DUPBYTE_COMPRESS, false, MIN_PAGE_SIZE, 2500},
        TModelConfig{150, true, TRAILBYTE_COMPRESS, false, MIN_PAGE_SIZE, 2500},
        TModelConfig{150, false, TRAILBYTE_COMPRESS, false, MIN_PAGE_SIZE, 2500},
        TModelConfig{150, true, BOTH_COMPRESS, false, MIN_PAGE_SIZE, 2500},
        TModelConfig{150, false, BOTH_COMPRESS, false, MIN_PAGE_SIZE, 2500},
        // Smaller keys: wider pages, more keys per leaf.
        TModelConfig{40, true, NO_COMPRESS, false, MIN_PAGE_SIZE, 6000, 700},
        TModelConfig{40, false, BOTH_COMPRESS, false, MIN_PAGE_SIZE, 6000, 700},
        TModelConfig{40, true, DUPBYTE_COMPRESS, true, MIN_PAGE_SIZE, 6000, 700},
        TModelConfig{40, false, TRAILBYTE_COMPRESS, true, MIN_PAGE_SIZE, 6000, 700},
        // The largest keys a 1024-byte page allows: upper pages of 2 entries,
        // leaves of 2 or 3.
        TModelConfig{333, true, NO_COMPRESS, false, MIN_PAGE_SIZE, 2000},
        TModelConfig{333, false, NO_COMPRESS, false, MIN_PAGE_SIZE, 2000},
        TModelConfig{333, true, BOTH_COMPRESS, false, MIN_PAGE_SIZE, 2000},
        TModelConfig{333, false, DUPBYTE_COMPRESS, false, MIN_PAGE_SIZE, 2000},
        TModelConfig{333, false, TRAILBYTE_COMPRESS, true, MIN_PAGE_SIZE, 2000},
        // A default page size.
        TModelConfig{300, false, BOTH_COMPRESS, false, DEFAULT_PAGE_SIZE, 2000}),
    ConfigName);

}  // namespace
}  // namespace vorlex::test
