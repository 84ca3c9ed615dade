// Ordered and indexed views: key order kept through insertions and key
// changes, look-ups on the keys alone, data out of order, the index map
// made, reused, rebuilt when damaged and refused, and what the unique flag
// of an index governs.

#include "engine/derived/ordered.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "engine/storage.h"
#include "tests/derived_rows.h"

using namespace derived_rows;

namespace {

const c4_IntProp pI("_I");

std::string Narrow(const c4_View& v, const c4_RowRef& key) {
  int pos = 0, n = v.GetSize();
  if (!v.Sequence()->NarrowSearch(&key, pos, n)) return "none";
  return std::to_string(pos) + "+" + std::to_string(n);
}

std::string MapRows(const c4_View& map) {
  std::string out;
  for (int i = 0; i < map.GetSize(); ++i) out += (i ? " " : "") + std::to_string((int)pI(map[i]));
  return out;
}

c4_OrderedViewer* OrderedOf(const c4_View& v) {
  return dynamic_cast<c4_OrderedViewer*>(&dynamic_cast<c4_CustomSeq*>(v.Sequence())->Viewer());
}

TEST(OrderedTest, InsertionsGoToTheirKeyAndReplaceEqualKeys) {
  c4_View data = View(pA, pB, {{2, "two"}, {5, "five"}});
  c4_View o = data.Ordered();
  o.InsertAt(0, Row(pA, 7, pB, "seven"));
  o.Append(Row(pA, 1, pB, "one"));
  o.InsertAt(2, Row(pA, 5, pB, "FIVE"));
  EXPECT_EQ("1,one 2,two 5,FIVE 7,seven", Dump(data));
  EXPECT_EQ("2+1", Narrow(o, pA[5]));
  EXPECT_EQ("none", Narrow(o, pA[6]));
  EXPECT_EQ("0+4", Narrow(o, pB["two"])) << "a key row without the key: scan";
  o.InsertAt(0, pB["nokey"]);  // the default key 0 goes first
  EXPECT_EQ("0,nokey 1,one 2,two 5,FIVE 7,seven", Dump(o));
}

TEST(OrderedTest, AKeyChangeMovesTheRowOrReplacesAnother) {
  c4_View data = View(pA, pB, {{1, "a"}, {3, "b"}, {5, "c"}, {7, "d"}});
  c4_View o = data.Ordered();
  pA(o[0]) = 6;
  EXPECT_EQ("3,b 5,c 6,a 7,d", Dump(o));
  pA(o[1]) = 4;  // still between its neighbours
  EXPECT_EQ("3,b 4,c 6,a 7,d", Dump(o));
  pA(o[0]) = 7;
  EXPECT_EQ("4,c 6,a 7,b", Dump(o)) << "onto an existing key: that row is replaced";
  pB(o[1]) = "x";
  EXPECT_EQ("4,c 6,x 7,b", Dump(o));
  o[2] = Row(pA, 1, pB, "whole");
  EXPECT_EQ("1,whole 4,c 6,x", Dump(o));
  o.RemoveAt(1, 5);
  EXPECT_EQ("1,whole", Dump(o));
}

TEST(OrderedTest, LookUpsCompareTheKeysOnly) {
  // Rows whose other values lie below their default: a comparison over all
  // properties would miss the row with key 2.
  c4_View data = View(pA, pB, {{1, "a"}, {2, ""}, {3, "c"}});
  c4_View keyed;
  keyed.AddColumn(pA);
  keyed.AddColumn(pC);
  for (int k = 1; k <= 3; ++k) {
    c4_StandaloneRow r;
    pA(r) = k;
    pC(r) = -k;
    keyed.Append(r);
  }
  c4_View o = keyed.Ordered();
  EXPECT_EQ("1+1", Narrow(o, pA[2]));
  o.Append(pA[2]);  // replaces, rather than adding a second key 2
  EXPECT_EQ("1,-1 2,0 3,-3", Dump(keyed));
  c4_View two = data.Ordered(2);
  EXPECT_EQ("1+1", Narrow(two, Row(pA, 2, pB, "")));
}

TEST(OrderedTest, RowsOutOfKeyOrderAreScanned) {
  c4_View data = Ints(pA, {3, 1, 2});
  c4_View o = data.Ordered();
  EXPECT_FALSE(OrderedOf(o)->InOrder());
  EXPECT_EQ("0+3", Narrow(o, pA[1]));
  o.Append(pA[1]);  // the equal key is found by scanning
  EXPECT_EQ("3 1 2", Dump(data));
  EXPECT_TRUE(OrderedOf(Ints(pA, {1, 1, 2}).Ordered())->InOrder()) << "equal keys are in order";
  EXPECT_EQ("0+2", Narrow(Ints(pA, {1, 1, 2}).Ordered(), pA[1]));
}

TEST(IndexedTest, TheMapHoldsTheDataRowsInKeyOrder) {
  c4_View data = View(pA, pB, {{1, "pear"}, {2, "apple"}, {3, "fig"}, {4, "Apple"}});
  c4_View map(pI);
  c4_View x = data.Indexed(map, c4_View(pB), false);
  EXPECT_EQ("1 3 2 0", MapRows(map)) << "equal keys by the other properties";
  EXPECT_EQ("1,pear 2,apple 3,fig 4,Apple", Dump(x)) << "the rows keep their own order";
  EXPECT_EQ("1+3", Narrow(x, pB["APPLE"])) << "rows 1 and 3 hold the key";
  EXPECT_EQ("2+1", Narrow(x, pB["fig"]));
  EXPECT_EQ("none", Narrow(x, pB["kiwi"]));
  EXPECT_EQ("0+4", Narrow(x, pA[2])) << "not a key property: scan";

  x.InsertAt(1, Row(pA, 5, pB, "banana"));
  EXPECT_EQ("1,pear 5,banana 2,apple 3,fig 4,Apple", Dump(x));
  EXPECT_EQ("2 4 1 3 0", MapRows(map));
  pB(x[0]) = "aardvark";
  EXPECT_EQ("0 2 4 1 3", MapRows(map));
  x.RemoveAt(2, 2);
  EXPECT_EQ("1,aardvark 5,banana 4,Apple", Dump(x));
  EXPECT_EQ("0 2 1", MapRows(map));
  EXPECT_EQ("1+1", Narrow(x, pB["banana"]));
}

// A data view that drops insertions (a slice with a step) takes none
// through the indexed view either: the map would otherwise gain an entry
// for a row the data never got and renumber rows that did not move.
TEST(IndexedTest, DataThatDropsInsertionsTakesNoneThroughTheView) {
  c4_View data = View(pA, pB, {{1, "d"}, {2, "x"}, {3, "b"}, {4, "y"}, {5, "c"}});
  c4_View map(pI);
  c4_View x = data.Slice(0, -1, 2).Indexed(map, c4_View(pB), false);
  EXPECT_EQ("1 2 0", MapRows(map));
  EXPECT_EQ(0, x.Takes());
  x.InsertAt(0, Row(pA, 9, pB, "a"));
  EXPECT_EQ("1,d 2,x 3,b 4,y 5,c", Dump(data));
  EXPECT_EQ("1 2 0", MapRows(map));
  EXPECT_EQ("1+1", Narrow(x, pB["b"]));
}

// A data view that keeps an order of its own (an ordered view on a, while
// the index is on b) puts inserted rows at their place and moves rows whose
// a changes: the map follows where the rows went.
TEST(IndexedTest, DataThatMovesItsRowsKeepsTheMapRight) {
  std::mt19937 rng(3);
  c4_View rows = View(pA, pB, {});
  c4_View data = rows.Ordered(1);
  c4_View map(pI);
  c4_View x = data.Indexed(map, c4_View(pB), false);
  for (int step = 0; step < 200; ++step) {
    const int n = x.GetSize();
    const int what = (int)(rng() % 5);
    const int r = n > 0 ? (int)(rng() % (unsigned)n) : 0;
    const std::string text = std::to_string(rng() % 30);
    if (what < 2 || n == 0)
      x.InsertAt(r, Row(pA, (int)(rng() % 50), pB, text.c_str()));
    else if (what == 2)
      pA(x[r]) = (int)(rng() % 50);
    else if (what == 3)
      pB(x[r]) = text.c_str();
    else
      x.RemoveAt(r);
    SCOPED_TRACE(step);
    // Each row's b narrows to a stretch that holds the row.
    for (int k = 0; k < x.GetSize(); ++k) {
      int pos = 0, count = x.GetSize();
      c4_StandaloneRow key;
      pB(key) = (const char*)pB(data[k]);
      ASSERT_TRUE(x.Sequence()->NarrowSearch(&key, pos, count)) << "row " << k;
      ASSERT_TRUE(pos <= k && k < pos + count) << "row " << k << " in " << pos << "+" << count;
    }
  }
}

TEST(IndexedTest, TheUniqueFlagGovernsEqualKeys) {
  struct Case {
    bool unique;
    const char* afterInsert;     // inserting (9, apple) at 0
    const char* afterKeyChange;  // then row 0's key set to "fig"
    const char* afterCopies;     // then 2 copies of (8, kiwi) at 1
    const char* map;
  };
  const Case cases[] = {
      {true, "1,pear 9,apple 3,fig", "1,fig 9,apple", "1,fig 8,kiwi 9,apple", "2 0 1"},
      {false, "9,apple 1,pear 2,apple 3,fig", "9,fig 1,pear 2,apple 3,fig",
       "9,fig 8,kiwi 8,kiwi 1,pear 2,apple 3,fig", "4 5 0 1 2 3"},
  };
  for (const Case& c : cases) {
    c4_View data = View(pA, pB, {{1, "pear"}, {2, "apple"}, {3, "fig"}});
    c4_View map;
    c4_View x = data.Indexed(map, c4_View(pB), c.unique);
    x.InsertAt(0, Row(pA, 9, pB, "apple"));
    EXPECT_EQ(c.afterInsert, Dump(x)) << c.unique;
    pB(x[0]) = "fig";
    EXPECT_EQ(c.afterKeyChange, Dump(x)) << c.unique;
    x.InsertAt(1, Row(pA, 8, pB, "kiwi"), 2);
    EXPECT_EQ(c.afterCopies, Dump(x)) << c.unique;
    EXPECT_EQ(c.map, MapRows(map)) << c.unique;
    EXPECT_EQ("1+" + std::to_string(c.unique ? 1 : 2), Narrow(x, pB["kiwi"])) << c.unique;
  }
}

TEST(IndexedTest, ADamagedOrForeignMapIsMadeAgain) {
  c4_View data = View(pA, pB, {{1, "c"}, {2, "a"}, {3, "b"}});
  struct Case {
    const char* name;
    std::vector<int> map;
  };
  const Case cases[] = {
      {"sound", {1, 2, 0}},
      {"too short", {1, 2}},
      {"a row that does not exist", {1, 2, 3}},
      {"a negative row", {1, -1, 0}},
      {"a row twice", {1, 1, 0}},
      {"out of key order", {0, 1, 2}},
  };
  for (const Case& c : cases) {
    c4_View map = Ints(pI, c.map);
    c4_View x = data.Indexed(map, c4_View(pB), true);
    EXPECT_EQ("1 2 0", MapRows(map)) << c.name;
    EXPECT_EQ("2+1", Narrow(x, pB["b"])) << c.name;
  }
}

// A map changed directly may name a row far past the data's end: an
// insertion in front renumbers the entries without wrapping that one round.
TEST(IndexedTest, AnEntryFarPastTheEndStaysPastIt) {
  for (const bool unique : {true, false}) {
    c4_View data = Ints(pA, {2, 1});
    c4_View map;
    c4_View x = data.Indexed(map, c4_View(pA), unique);
    pI(map[0]) = INT32_MAX;
    x.InsertAt(0, pA[5]);
    EXPECT_EQ("5 2 1", Dump(data)) << unique;
    EXPECT_EQ(INT32_MAX, (int)pI(map[0])) << unique;
  }
}

TEST(IndexedTest, MapsThatCannotHoldRowNumbersAreRefused) {
  c4_View data = Ints(pA, {2, 1});
  struct Case {
    c4_View map;
    const char* refusal;
  };
  const Case cases[] = {
      {c4_View(pB), "index map's first property must be an integer"},
      {data, "index map must be a view of its own"},
      {c4_View(pI).ReadOnly(), "index map view takes no changes"},
      // A map computed from the data would write its row numbers into it.
      {data.Project(c4_View(pA)), "index map must be a view of its own"},
      {data.Slice(0, -1, 1), "index map view takes no changes"},
  };
  for (const Case& c : cases) {
    c4_View x = data.Indexed(c.map, c4_View(pA), true);
    EXPECT_STREQ(c.refusal, KeyedViewRefusal(x));
    EXPECT_EQ("2 1", Dump(x));
    EXPECT_EQ("0+2", Narrow(x, pA[1]));
    x.Append(pA[5]);
    pA(x[0]) = 7;
    x.RemoveAt(0);
    EXPECT_EQ("2 1", Dump(data)) << c.refusal;
  }
  c4_View map;
  EXPECT_EQ(nullptr, KeyedViewRefusal(data.Indexed(map, c4_View(pA), true)));
  EXPECT_EQ(nullptr, KeyedViewRefusal(data.Ordered())) << "not a view with a map";
  EXPECT_EQ(nullptr, KeyedViewRefusal(data));
}

TEST(IndexedTest, AStoredMapIsReused) {
  const char* file = "ordered_test.db";
  unlink(file);
  {
    c4_Storage st(file, 1);
    st.SetLayout("data[a:I,b:S],idx[r:I]");
    c4_View data = st.View("data");
    c4_View map = st.View("idx");
    c4_IntProp pRow("r");
    for (int k = 0; k < 5; ++k) data.Append(Row(pA, k, pB, k % 2 ? "odd" : "even"));
    data.Indexed(map, c4_View(pB), false);
    // Stored in another order than a rebuild gives: reuse leaves it.
    pRow(map[0]) = 4;
    pRow(map[2]) = 0;
    ASSERT_TRUE(st.Commit());
  }
  c4_Storage st(file, 0);
  c4_View data = st.View("data");
  c4_View map = st.View("idx");
  c4_IntProp pRow("r");
  c4_View x = data.Indexed(map, c4_View(pB), false);
  std::string rows;
  for (int i = 0; i < map.GetSize(); ++i) rows += std::to_string((int)pRow(map[i])) + " ";
  EXPECT_EQ("4 2 0 1 3 ", rows);
  EXPECT_EQ("1+3", Narrow(x, pB["odd"]));
  unlink(file);
}

}  // namespace
