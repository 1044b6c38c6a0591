/*
 * Appends five people out of code order, then reads their codes back through each index and the
 * physical order, forwards and backwards, to check each ordering.
 */
#include "cursor/cursortest.h"

namespace vorlex::test {
namespace {

TEST_F(CursorTest, AppendAndWalkInEveryOrder) {
  Create("people", StandardTable());
  TDataCursor& c = Open("people");
  const std::vector<std::pair<int32_t, std::string>> rows = {{5, "eve"}, {1, "ann"}, {3, "carl"}, {2, "bob"},
                                                             {4, "dan"}};
  for (auto& [code, name] : rows) {
    auto r = Record(c, code, name, code % 2 ? "Oslo" : "Lima");
    c.AppendRecord(r.data());
  }
  EXPECT_EQ(c.GetRecordCount(), 5);
  EXPECT_EQ(Codes(c), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(CodesBackwards(c), (std::vector<int32_t>{5, 4, 3, 2, 1}));
  c.SetIndexName("ByName");
  EXPECT_EQ(Codes(c), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  c.SetIndexName("ByCityName");
  // Even codes got Lima and odd codes got Oslo. Sorted by city and then by name, that gives bob 2
  // and dan 4, then ann 1, carl 3 and eve 5.
  EXPECT_EQ(Codes(c), (std::vector<int32_t>{2, 4, 1, 3, 5}));
  c.SetIndexPos(PHYSICAL_INDEX_POS);
  // Physical order is the order of appending: 5, 1, 3, 2, 4.
  EXPECT_EQ(Codes(c), (std::vector<int32_t>{5, 1, 3, 2, 4}));
}

}  // namespace
}  // namespace vorlex::test
