// Searching views: Find with criteria rows of every shape and the ranges
// that narrowing leaves, Search and Locate on sorted views (against a
// brute-force count on random data), row positions through derived views.

#include "engine/derived/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/derived/cellvalue.h"
#include "engine/derived/custom.h"
#include "engine/handler.h"
#include "engine/storage.h"
#include "tests/counting_viewer.h"
#include "tests/derived_rows.h"

using namespace derived_rows;

namespace {

// Rows 0..n-1 whose a is ten times the row. It narrows every search to a
// fixed range (first -1: it cannot narrow) and counts its reads.
class NarrowingViewer : public c4_CustomViewer {
 public:
  NarrowingViewer(int rows, int first, int count, int* reads)
      : _rows(rows), _first(first), _count(count), _reads(reads) {}
  c4_View GetStructure() override { return Props({&pA}); }
  int RowCount() override { return _rows; }
  int LookupKey(c4_Cursor, int& count) override {
    count = _count;
    return _first;
  }
  bool GetCellAt(int row, int, c4_Bytes& out) override {
    ++*_reads;
    _value = row * 10;
    out = c4_Bytes(&_value, sizeof _value);
    return true;
  }

 private:
  int _rows, _first, _count;
  int* _reads;
  int32_t _value = 0;
};

TEST(SearchTest, LowerBoundIsTheFirstPositionNotBelow) {
  std::vector<int> v = {1, 3, 3, 3, 7};
  for (int key = 0; key <= 8; ++key) {
    int expected = (int)(std::lower_bound(v.begin(), v.end(), key) - v.begin());
    EXPECT_EQ(expected, LowerBound((int)v.size(), [&](int i) { return v[(size_t)i] < key; }));
  }
  EXPECT_EQ(0, LowerBound(0, [](int) { return true; }));
  EXPECT_EQ(0, LowerBound(-3, [](int) { return true; }));
}

TEST(SearchTest, FindMatchesOnTheCriteriaPropertiesFromTheStartRow) {
  c4_View v = View(pA, pB, {{1, "x"}, {2, "y"}, {1, "X"}, {3, "z"}});
  c4_StandaloneRow none;
  struct Case {
    c4_StandaloneRow criteria;
    int start;
    int expected;
  } cases[] = {
      {pA[1], 0, 0},
      {pA[1], 1, 2},
      {pA[1], 3, -1},
      {pA[1], 4, -1},
      {pA[1], 99, -1},
      {pA[1], -5, 0},
      {Row(pA, 1, pB, "x"), 1, 2},  // texts ignore case
      {Row(pA, 2, pB, "x"), 0, -1},
      {pB["Z"], 0, 3},
      {none, 2, 2},   // no properties: the first row examined
      {pC[0], 1, 1},  // a property the view lacks reads as its default
      {pC[5], 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, v.Find(c.criteria, c.start))
        << Dump(c.criteria.Container()) << " from " << c.start;
}

TEST(SearchTest, FindTakesARowOfTheSameView) {
  c4_View v = View(pA, pB, {{1, "x"}, {2, "y"}, {1, "X"}});
  EXPECT_EQ(0, v.Find(v[2]));
  EXPECT_EQ(2, v.Find(v[2], 1));
  // Through a custom view, whose values share one scratch buffer.
  c4_View slice = v.Slice(0);
  EXPECT_EQ(1, slice.Find(slice[1]));
}

TEST(SearchTest, FindExaminesOnlyTheNarrowedRows) {
  struct Case {
    int first, count;  // the viewer's candidates
    int key;
    int expected;
    int reads;
  } cases[] = {
      {5, 3, 60, 6, 2},     // rows 5 and 6
      {5, 3, 10, -1, 3},    // row 1 holds 10, but is no candidate
      {5, 0, 60, -1, 0},    // no candidate at all: nothing is read
      {-1, 0, 30, 3, 4},    // cannot narrow: rows 0 to 3
      {18, 9, 190, 19, 2},  // candidates past the end are cut at it
  };
  for (const Case& c : cases) {
    int reads = 0;
    c4_View v(new NarrowingViewer(20, c.first, c.count, &reads));
    EXPECT_EQ(c.expected, v.Find(pA[c.key])) << c.first << "+" << c.count << " key " << c.key;
    EXPECT_EQ(c.reads, reads) << c.first << "+" << c.count << " key " << c.key;
  }
}

TEST(SearchTest, CountingViewerSeesFindReadNothingForAKeyWithNoCandidates) {
  int inner = 0, outer = 0;
  c4_View keyed(new NarrowingViewer(20, 4, 0, &inner));
  c4_View counted(new CountingViewer(keyed, &outer));
  EXPECT_EQ(-1, counted.Find(pA[40]));
  EXPECT_EQ(0, outer);
  EXPECT_EQ(0, inner);
  c4_View plain(new CountingViewer(Ints(pA, {5, 6, 7}), &outer));
  EXPECT_EQ(2, plain.Find(pA[7]));
  EXPECT_EQ(3, outer);
}

TEST(SearchTest, NarrowSearchAnswersWhetherAnyRowCanMatch) {
  int reads = 0;
  c4_View v = Ints(pA, {1, 2, 3});
  int pos = 1, count = 2;
  EXPECT_EQ(0, v.NarrowSearch(pA[2], pos, count));
  EXPECT_EQ(1, pos);
  EXPECT_EQ(2, count);
  c4_View keyed(new NarrowingViewer(20, 4, 3, &reads));
  pos = 0, count = 20;
  EXPECT_EQ(0, keyed.NarrowSearch(pA[40], pos, count));
  EXPECT_EQ(4, pos);
  EXPECT_EQ(3, count);
  c4_View missing(new NarrowingViewer(20, 4, 0, &reads));
  pos = 0, count = 20;
  EXPECT_EQ(-1, missing.NarrowSearch(pA[40], pos, count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(0, reads);
}

TEST(SearchTest, SearchBisectsInTheViewsOwnOrder) {
  c4_View v = Ints(pA, {20, 10, 30, 20});
  c4_View up = v.Sort();
  c4_View down = v.SortByKeysReversing(Props({&pA}), Props({&pA}));
  struct Case {
    int key, up, down;
  } cases[] = {{5, 0, 4}, {10, 0, 3}, {20, 1, 1}, {25, 3, 1}, {30, 3, 0}, {40, 4, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.up, up.Search(pA[c.key])) << c.key;
    EXPECT_EQ(c.down, down.Search(pA[c.key])) << c.key;
  }
  EXPECT_EQ(0, c4_View(pA).Search(pA[1]));
}

TEST(SearchTest, LocateCountsTheRowsEqualOnTheKeysProperties) {
  c4_View v = View(pA, pB, {{2, "b"}, {1, "a"}, {3, "a"}, {2, "c"}, {2, "a"}}).Sort();
  ASSERT_EQ("1,a 2,a 2,b 2,c 3,a", Dump(v));
  struct Case {
    c4_StandaloneRow key;
    int count, pos;
  } cases[] = {
      {pA[2], 3, 1},
      {Row(pA, 2, pB, "B"), 1, 2},
      {Row(pA, 2, pB, "bb"), 0, 3},
      {pA[0], 0, 0},
      {pA[4], 0, 5},
      {pC[0], 5, 0},  // every row reads c as its default, 0
      {pC[1], 0, 5},
  };
  for (const Case& c : cases) {
    int pos = -1;
    EXPECT_EQ(c.count, v.Locate(c.key, &pos)) << Dump(c.key.Container());
    EXPECT_EQ(c.pos, pos) << Dump(c.key.Container());
    EXPECT_EQ(c.count, v.Locate(c.key));
  }
  int pos = -1;
  EXPECT_EQ(0, c4_View(pA).Locate(pA[1], &pos));
  EXPECT_EQ(0, pos);
}

TEST(SearchTest, LocateAndSearchAgreeWithACountOnRandomSortedViews) {
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    std::vector<int> values((size_t)(rng() % 40));
    for (int& x : values) x = (int)(rng() % 10);
    c4_View sorted = Ints(pA, values).Sort();
    std::sort(values.begin(), values.end());
    for (int key = -1; key <= 10; ++key) {
      auto lo = std::lower_bound(values.begin(), values.end(), key);
      auto hi = std::upper_bound(values.begin(), values.end(), key);
      int pos = -1;
      ASSERT_EQ(hi - lo, sorted.Locate(pA[key], &pos)) << "round " << round << " key " << key;
      ASSERT_EQ(lo - values.begin(), pos);
      ASSERT_EQ(lo - values.begin(), sorted.Search(pA[key]));
    }
  }
}

// A key in a stored row is compared value by value through typed reads; a
// key in any other row through its own sequence's comparison. Both must
// answer alike.
TEST(SearchTest, LocateAnswersAlikeForStoredAndDerivedKeyRows) {
  std::mt19937 rng(17);
  const c4_ViewProp pV("c");  // c under the other kind: compares as default
  for (int round = 0; round < 30; ++round) {
    c4_View v = Props({&pA, &pB});
    int n = (int)(rng() % 30);
    for (int i = 0; i < n; ++i) v.Append(Row(pA, (int)(rng() % 5), pB, rng() % 2 ? "x" : "Y"));
    c4_View sorted = v.Sort();
    c4_View keys = Props({&pB, &pA, &pC});
    for (int k = 0; k < 12; ++k) {
      c4_StandaloneRow key;
      pB(key) = k % 3 == 0 ? "y" : "X";
      pA(key) = (int)(rng() % 6) - 1;
      if (k % 4 == 1) pC(key) = (int)(rng() % 2);
      keys.Append(key);
    }
    c4_View derived = keys.Slice(0);
    for (int k = 0; k < keys.GetSize(); ++k) {
      int p1 = -1, p2 = -1;
      ASSERT_EQ(sorted.Locate(derived[k], &p1), sorted.Locate(keys[k], &p2)) << round << "/" << k;
      ASSERT_EQ(p1, p2);
    }
    // The view has no subview c: every row reads c as an empty subview.
    c4_StandaloneRow empty, full;
    pV(empty) = Props({&pA});
    pV(full) = Ints(pA, {1});
    int pos = -1;
    EXPECT_EQ(sorted.GetSize(), sorted.Locate(empty, &pos));
    EXPECT_EQ(0, pos);
    EXPECT_EQ(0, sorted.Locate(full, &pos));
    EXPECT_EQ(sorted.GetSize(), pos);
  }
}

// The slow forms Find and Locate stand for: the criteria copied into a
// standalone row, every cell fetched and compared through the copy's
// handlers; two whole bisections through the copy's row comparison.
int SlowFind(const c4_View& v, const c4_RowRef& criteria, int start) {
  c4_StandaloneRow key(criteria);
  c4_Sequence& ks = *(&key)._seq;
  c4_Sequence& seq = *v.Sequence();
  c4_Bytes value;
  for (int r = start < 0 ? 0 : start; r < v.GetSize(); ++r) {
    int c = 0;
    for (; c < ks.NumHandlers(); ++c) {
      c4_Handler& h = ks.NthHandler(c);
      FetchComparable(seq, r, h, value);
      if (h.Compare(0, value) != 0) break;
    }
    if (c == ks.NumHandlers()) return r;
  }
  return -1;
}

int SlowLocate(const c4_View& v, const c4_RowRef& criteria, int& first) {
  c4_StandaloneRow key(criteria);
  c4_Cursor k = &key;
  int n = v.GetSize();
  first = LowerBound(n, [&](int mid) { return k._seq->Compare(k._index, &v[mid]) > 0; });
  if (first == n || k._seq->Compare(k._index, &v[first]) != 0) return 0;
  return LowerBound(n, [&](int mid) { return k._seq->Compare(k._index, &v[mid]) >= 0; }) - first;
}

// Find and Locate hold the criteria's values and read the view's cells
// typed; on random views of every plain type, sorted or not, derived or
// stored, and criteria of every shape (other types, properties the view
// lacks, rows of the view itself and of derived views), they answer as the
// slow forms do.
TEST(SearchTest, FindAndLocateAgreeWithTheSlowFormsOnRandomViews) {
  std::mt19937 rng(23);
  const c4_LongProp pL("l");
  const c4_DoubleProp pD("d");
  const c4_BytesProp pX("x");
  const c4_StringProp pAsText("a");  // a, held as a text
  const c4_IntProp pBAsInt("b");     // b, held as a number
  const char* texts[] = {"", "x", "X", "xy", "Y", "y"};
  const int64_t longs[] = {INT64_MIN, -1, 0, 1, 1LL << 40, INT64_MAX};
  const double doubles[] = {-1.5, -0.0, 0.0, 2.25, NAN};
  for (int round = 0; round < 40; ++round) {
    c4_Storage storage;
    c4_View v = storage.ViewByDescription("t[a:I,b:S,l:L,d:D,x:B]");
    int n = (int)(rng() % 40);
    for (int i = 0; i < n; ++i) {
      c4_StandaloneRow row;
      pA(row) = (int)(rng() % 5) - 2;
      pB(row) = texts[rng() % 6];
      pL(row) = longs[rng() % 6];
      pD(row) = doubles[rng() % 5];
      char bytes[2] = {(char)(rng() % 2), (char)(rng() % 3)};
      pX(row) = c4_Bytes(bytes, (int)(rng() % 3));
      v.Append(row);
    }
    c4_View sortedOnA = v.SortByKeys(Props({&pA}));
    const c4_View views[] = {v, v.Sort(), sortedOnA, v.Slice(0), sortedOnA.Slice(0, -1, 1)};
    // Criteria: random subsets of the properties, some under other types.
    c4_View derived = v.Slice(0, -1, -1);
    for (int k = 0; k < 30; ++k) {
      c4_StandaloneRow key;
      int pick = (int)rng();
      if (pick & 1) pA(key) = (int)(rng() % 5) - 2;
      if (pick & 2) pB(key) = texts[rng() % 6];
      if (pick & 4) pL(key) = longs[rng() % 6];
      if (pick & 8) pD(key) = doubles[rng() % 5];
      if (pick & 16) pC(key) = (int)(rng() % 2);
      if ((pick & 96) == 32) pAsText(key) = rng() % 2 ? "1" : "";
      if ((pick & 96) == 64) pBAsInt(key) = (int)(rng() % 2);
      auto check = [&](const c4_View& view, const c4_RowRef& c, const char* what) {
        int start = (int)(rng() % (n + 2)) - 1;
        ASSERT_EQ(SlowFind(view, c, start), view.Find(c, start))
            << "round " << round << " key " << k << what;
        int slowFirst = -1, first = -1;
        ASSERT_EQ(SlowLocate(view, c, slowFirst), view.Locate(c, &first))
            << "round " << round << " key " << k << what;
        ASSERT_EQ(slowFirst, first) << "round " << round << " key " << k << what;
      };
      for (const c4_View& view : views) {
        check(view, key, " standalone");
        if (n == 0) continue;
        check(view, v[(int)(rng() % n)], " of the stored view");
        check(view, derived[(int)(rng() % n)], " of a derived view");
      }
    }
  }
}

TEST(SearchTest, IndexOfRowFollowsADerivedRowBackToThisView) {
  c4_View v = Ints(pA, {30, 10, 20});
  c4_View sorted = v.Sort();
  EXPECT_EQ(1, v.IndexOfRow(sorted[0]));
  EXPECT_EQ(0, v.IndexOfRow(sorted[2]));
  EXPECT_EQ(2, sorted.IndexOfRow(sorted[2]));
  c4_View window = sorted.SelectBetween(pA[15], pA[40]);
  ASSERT_EQ("20 30", Dump(window));
  EXPECT_EQ(2, v.IndexOfRow(window[0]));
  EXPECT_EQ(1, sorted.IndexOfRow(window[0]));
  EXPECT_EQ(-1, v.IndexOfRow(Ints(pA, {1})[0])) << "a view not derived from this one";
  EXPECT_EQ(-1, window.IndexOfRow(v[0])) << "a view this one is derived from";
}

}  // namespace
