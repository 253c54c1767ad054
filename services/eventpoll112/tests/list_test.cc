/*
 * Appends Data records to a list and checks their order after sorting and what the lookups return.
 * Reading back goes by position from 0 to GetCount() - 1, so a broken link after a sort shows up
 * as a wrong key sequence.
 */
#include "list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> Keys(const List& l) {
  std::vector<int> k;
  for (int i = 0; i < l.GetCount(); ++i) k.push_back(l.GetByAbsoluteIndex(i).key);
  return k;
}

TEST(List, SortIsStableAndRelinksHeadAndTail) {
  List l;
  // The equal keys get different index values, 0 and 2, since their order could not be told from
  // the keys.
  int keys[] = {3, 1, 3, 2};
  for (uint64_t i = 0; i < 4; ++i) l.addToList(Data{keys[i], 0, i, 100 + i, nullptr});
  l.Sort();
  EXPECT_EQ(Keys(l), (std::vector<int>{1, 2, 3, 3}));
  // The two 3s keep their former order (index 0 before index 2).
  EXPECT_EQ(l.GetByAbsoluteIndex(2).index, 0u);
  EXPECT_EQ(l.GetByAbsoluteIndex(3).index, 2u);
  // The tail follows the new order: an append lands behind the last 3.
  l.addToList(Data{0, 0, 9, 0, nullptr});
  EXPECT_EQ(Keys(l), (std::vector<int>{1, 2, 3, 3, 0}));
  EXPECT_EQ(l.GetCount(), 5);
}

TEST(List, SortEdgeShapes) {
  struct Case {
    std::vector<int> in, out;
  } cases[] = {{{}, {}}, {{5}, {5}}, {{2, 1}, {1, 2}}, {{1, 2, 3}, {1, 2, 3}}, {{4, 3, 2, 1}, {1, 2, 3, 4}}};
  for (const auto& c : cases) {
    List l;
    for (int k : c.in) l.addToList(Data{k, 0, 0, 0, nullptr});
    l.Sort();
    EXPECT_EQ(Keys(l), c.out);
  }
}

TEST(List, LookupsReturnCopiesOrAllZero) {
  List l;
  int payload = 7;
  l.addToList(Data{1, 2.5, 0, 7, &payload});
  l.addToList(Data{2, 0, 1, 9, nullptr});
  l.addToList(Data{3, 0, 1, 7, nullptr});  // same index and sindex again: the first wins
  EXPECT_EQ(l.GetBySIndex(7).pointer, &payload);
  EXPECT_EQ(l.GetByIndex(1).key, 2);
  // A miss gives a zeroed Data, not an error, so key 0 alone does not tell a miss from a stored
  // record with key 0.
  Data none = l.GetByIndex(42);
  EXPECT_EQ(none.key, 0);
  EXPECT_EQ(none.pointer, nullptr);
  EXPECT_EQ(l.GetBySIndex(5).pointer, nullptr);
  // Three records take positions 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(l.GetByAbsoluteIndex(3).key, 0);
  l.delAllList();
  EXPECT_EQ(l.GetCount(), 0);
  EXPECT_EQ(l.GetByAbsoluteIndex(0).key, 0);
}

}  // namespace
