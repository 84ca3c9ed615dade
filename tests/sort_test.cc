// Sorted views: the merge sort and its exchange sequences, keys and
// descending properties, the decisive width, and following changes.

#include "engine/derived/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tests/derived_rows.h"

using namespace derived_rows;

namespace {

c4_SortSeq& SortOf(const c4_View& v) { return *dynamic_cast<c4_SortSeq*>(v.Sequence()); }

// The underlying rows in sorted order.
std::vector<int> Order(const c4_View& sorted) {
  std::vector<int> rows;
  for (int i = 0; i < sorted.GetSize(); ++i) rows.push_back(SortOf(sorted).RowAt(i));
  return rows;
}

// Every arrangement of small runs, with duplicates, sorted by the exchange
// sequences (2, 3, 4) and by merging (5 and up) into the stable order.
TEST(SortTest, EveryArrangementOfSmallRunsSortsStably) {
  for (int n = 0; n <= 7; ++n) {
    std::vector<int> keys((size_t)n);
    for (int i = 0; i < n; ++i) keys[(size_t)i] = i / 2;  // pairs of equal keys
    do {
      c4_View v = Ints(pA, keys);
      std::vector<int> expected((size_t)n);
      std::iota(expected.begin(), expected.end(), 0);
      std::stable_sort(expected.begin(), expected.end(),
                       [&](int x, int y) { return keys[(size_t)x] < keys[(size_t)y]; });
      ASSERT_EQ(expected, Order(v.Sort())) << "n=" << n;
      std::stable_sort(expected.begin(), expected.end(),
                       [&](int x, int y) { return keys[(size_t)x] > keys[(size_t)y]; });
      ASSERT_EQ(expected, Order(v.SortByKeysReversing(pA, pA))) << "n=" << n;
    } while (std::next_permutation(keys.begin(), keys.end()));
  }
}

TEST(SortTest, ReverseMapGivesSortedPositions) {
  c4_View v = Ints(pA, {30, 10, 20});
  c4_View s = v.Sort();
  EXPECT_EQ("10 20 30", Dump(s));
  EXPECT_EQ(2, SortOf(s).PositionOf(0));
  EXPECT_EQ(0, SortOf(s).PositionOf(1));
  EXPECT_EQ(1, SortOf(s).PositionOf(2));
  EXPECT_EQ(0, SortOf(s).IndexIn(2, v.Sequence()));
}

TEST(SortTest, KeysThenTheOtherPropertiesThenRowOrder) {
  c4_View v = View(pA, pB, {{2, "b"}, {1, "B"}, {2, "a"}, {1, "b"}, {1, "a"}});
  EXPECT_EQ("1,a 1,B 1,b 2,a 2,b", Dump(v.Sort())) << "texts ignore case; ties keep order";
  c4_View byB = v.SortByKeys(pB);
  EXPECT_EQ("b,a", Names(byB));
  EXPECT_EQ("a,1 a,2 B,1 b,1 b,2", Dump(byB));
  // A key the view lacks is skipped.
  c4_View byCB = v.SortByKeys(Props({&pC, &pB}));
  EXPECT_EQ("b,a", Names(byCB));
  EXPECT_EQ("a,1 a,2 B,1 b,1 b,2", Dump(byCB));
}

TEST(SortTest, DescendingPropertiesReverseAlsoAsTieBreakers) {
  c4_View v = View(pA, pB, {{2, "b"}, {1, "c"}, {2, "a"}, {1, "a"}});
  EXPECT_EQ("2,a 2,b 1,a 1,c", Dump(v.SortByKeysReversing(pA, pA))) << "only the key descends";
  c4_View s = v.SortByKeysReversing(pA, Props({&pA, &pB}));
  EXPECT_EQ("2,b 2,a 1,c 1,a", Dump(s));
  c4_View t = v.SortByKeysReversing(pA, pB);  // b descends only where a ties
  EXPECT_EQ("1,c 1,a 2,b 2,a", Dump(t));
  EXPECT_TRUE(SortOf(t).IsDescending(1));
  EXPECT_FALSE(SortOf(t).IsDescending(0));
}

TEST(SortTest, StaysSortedAsRowsArrive) {
  c4_View v = View(pA, pB, {});
  c4_View s = v.SortByKeysReversing(pA, pA);
  const std::vector<std::pair<int, const char*>> arrivals = {
      {5, "first"}, {7, "x"}, {5, "second"}, {1, "y"}, {7, "z"}};
  for (const auto& r : arrivals) v.Append(Row(pA, r.first, pB, r.second));
  EXPECT_EQ("7,x 7,z 5,first 5,second 1,y", Dump(s));
  v.InsertAt(0, Row(pA, 6, pB, "w"), 2);
  EXPECT_EQ("7,x 7,z 6,w 6,w 5,first 5,second 1,y", Dump(s));
  // An arriving row goes before the rows equal to it (a fresh sort would
  // keep row order: 2 before 7).
  v.Append(Row(pA, 5, pB, "first"));
  EXPECT_EQ((std::vector<int>{3, 6, 0, 1, 7, 2, 4, 5}), Order(s));
}

TEST(SortTest, DecisiveWidthBoundsWhatCanMoveARow) {
  c4_View v;
  v.AddColumn(pA);
  v.AddColumn(pB);
  v.AddColumn(pC);
  for (int i : {3, 1, 2}) {
    c4_StandaloneRow r = Row(pA, i, pB, "same");
    pC(r) = 10 - i;
    v.Append(r);
  }
  c4_View s = v.Sort();
  EXPECT_EQ(0, SortOf(s).DecisiveWidth()) << "a decided every comparison";
  EXPECT_EQ("1,same,9 2,same,8 3,same,7", Dump(s));

  pC(v[1]) = 100;  // c never decided anything: the row keeps its place
  EXPECT_EQ("1,same,100 2,same,8 3,same,7", Dump(s));
  EXPECT_EQ(0, SortOf(s).DecisiveWidth()) << "a skipped change leaves the width";
  pB(v[1]) = "zzz";  // beyond the width too
  EXPECT_EQ("1,zzz,100 2,same,8 3,same,7", Dump(s));

  pA(v[1]) = 5;  // a key change moves it and widens the width
  EXPECT_EQ("2,same,8 3,same,7 5,zzz,100", Dump(s));
  EXPECT_EQ(3, SortOf(s).DecisiveWidth());
  pC(v[0]) = -1;  // now c counts, but a still orders these rows
  EXPECT_EQ("2,same,8 3,same,-1 5,zzz,100", Dump(s));

  c4_View ties = Ints(pA, {4, 4});
  EXPECT_EQ(1, SortOf(ties.Sort()).DecisiveWidth()) << "a full tie counts every property";
  EXPECT_EQ(-1, SortOf(Ints(pA, {4}).Sort()).DecisiveWidth());
}

TEST(SortTest, FollowsRemovalsAssignmentsAndMoves) {
  c4_View v = Ints(pA, {50, 10, 40, 20, 30});
  c4_View s = v.Sort();
  v.RemoveAt(1, 3);  // 10, 40 and 20: scattered in sorted order
  EXPECT_EQ("30 50", Dump(s));
  v.InsertAt(1, pA[45]);
  v[0] = pA[5];
  EXPECT_EQ("5 30 45", Dump(s));
  v.Sequence()->MoveRow(2, 0);
  EXPECT_EQ("30 5 45", Dump(v));
  EXPECT_EQ("5 30 45", Dump(s));
  EXPECT_EQ(1, SortOf(s).RowAt(0));
  pA(v[1]) = 31;
  EXPECT_EQ("30 31 45", Dump(s));
}

TEST(SortTest, DependentsOfASortFollowIt) {
  c4_View v = Ints(pA, {50, 10, 40, 20, 30});
  c4_View s = v.Sort();
  c4_View top = s.SelectBetween(pA[25], pA[100]);
  c4_View twice = s.Sort();
  EXPECT_EQ("30 40 50", Dump(top));
  v.RemoveAt(1, 3);  // told as two separate removals
  EXPECT_EQ("30 50", Dump(top));
  v.Append(pA[35]);
  pA(v[0]) = 1;  // moves from the end to the front
  EXPECT_EQ("30 35", Dump(top));
  EXPECT_EQ("1 30 35", Dump(twice));
  v[1] = pA[99];
  EXPECT_EQ("35 99", Dump(top));
  EXPECT_EQ("1 35 99", Dump(twice));
}

TEST(SortTest, ComparesWithRowsOfOtherViews) {
  c4_View v = View(pA, pB, {{1, "a"}, {2, "b"}, {2, "c"}});
  c4_View s = v.SortByKeysReversing(pA, pA);  // 2,b 2,c 1,a (b ascends)
  c4_SortSeq& seq = SortOf(s);
  EXPECT_EQ(0, seq.Compare(0, &Row(pA, 2, pB, "B")));
  EXPECT_GT(seq.Compare(1, &Row(pA, 2, pB, "B")), 0);
  EXPECT_LT(seq.Compare(0, &pA[1]), 0) << "a descends: 2 sorts before 1";
  EXPECT_GT(seq.Compare(2, &pA[2]), 0);
  EXPECT_EQ(1, seq.MapPosition(&Row(pA, 2, pB, "c"))) << "before the rows equal to it";
  EXPECT_EQ(3, seq.MapPosition(&Row(pA, 0, pB, "")));
}

// The row order of a sort on keys, taken without making the sorted view,
// is the view's: for keys the view has and lacks, in either order, with
// few and many key values.
TEST(SortTest, SortedRowsByKeysAreTheSortedViewsOrder) {
  std::mt19937 rng(8);
  const std::vector<c4_View> keySets = {Props({&pA}), Props({&pB}), Props({&pC, &pA}),
                                        Props({&pB, &pA}), Props({})};
  for (int round = 0; round < 40; ++round) {
    c4_View v = Props({&pA, &pB});
    int n = (int)(rng() % 200);
    int values = round % 2 == 0 ? 5 : 1000;
    const char* texts[] = {"x", "X", "y", ""};
    for (int i = 0; i < n; ++i) v.Append(Row(pA, (int)(rng() % values) - 2, pB, texts[rng() % 4]));
    for (const c4_View& keys : keySets) {
      std::vector<int32_t> rows;
      SortedRowsByKeys(*v.Sequence(), keys, rows);
      c4_View sorted = v.SortByKeys(keys);
      std::vector<int32_t> expected;
      for (int i = 0; i < sorted.GetSize(); ++i)
        expected.push_back(sorted.Sequence()->IndexIn(i, v.Sequence()));
      ASSERT_EQ(expected, rows) << "round " << round << " keys " << Names(keys) << ": " << Dump(v);
    }
  }
}

TEST(SortTest, WritesThroughTheViewChangeNothing) {
  c4_View v = Ints(pA, {3, 1, 2});
  c4_View s = v.Sort();
  s.InsertAt(0, pA[0]);
  s.RemoveAt(0, 1);
  pA(s[0]) = 42;
  s[1] = pA[7];
  EXPECT_EQ("1 2 3", Dump(s));
  EXPECT_EQ("3 1 2", Dump(v));
}

}  // namespace
